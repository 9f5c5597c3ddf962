// Saturating arithmetic on a clock's tick count, shared by every time
// point implementation: far points clamp to the ends of the range
// instead of wrapping. Pure functions; any thread.
#ifndef TOVREL2_PLATFORM_TIMESTAMP_COUNTER_H
#define TOVREL2_PLATFORM_TIMESTAMP_COUNTER_H

#include <cstdint>
#include <limits>

namespace tovrel2 {

inline int64_t saturatingAdd(int64_t counter, int64_t offset) {
  int64_t sum;
  if (__builtin_add_overflow(counter, offset, &sum)) {
    return offset < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return sum;
}

// (a - b) in seconds; a difference beyond the range is infinite.
inline double saturatingDiffSecs(int64_t a, int64_t b, double ticksPerSec) {
  int64_t d;
  if (__builtin_sub_overflow(a, b, &d)) {
    return a < b ? -std::numeric_limits<double>::infinity()
                 : std::numeric_limits<double>::infinity();
  }
  return static_cast<double>(d) / ticksPerSec;
}

}  // namespace tovrel2

#endif
