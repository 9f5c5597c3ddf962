// Time points on CLOCK_MONOTONIC, counted in microseconds: now plus
// 3e10 seconds (the longest wait the system asks for) still fits in 64
// bits, which a nanosecond count would not.
#ifndef TOVREL2_PLATFORM_TIMESTAMP_POSIX_H
#define TOVREL2_PLATFORM_TIMESTAMP_POSIX_H

#include <cstdint>

#include "platform/time/timestamp.h"

namespace tovrel2 {

class TimestampImplPosix : public TimestampImpl {
 public:
  static constexpr double kTicksPerSec = 1e6;

  TimestampImplPosix();
  explicit TimestampImplPosix(double secs);

  bool future() const override;
  bool less(const TimestampImpl* other) const override;
  bool greater(const TimestampImpl* other) const override;
  double diff_secs(const TimestampImpl* other) const override;
  int64_t order_key() const override { return counter; }

  static int64_t now();
  // The tick offset for secs; the most negative count when out of range.
  static int64_t ticks(double secs);

 private:
  int64_t counter;
};

}  // namespace tovrel2

#endif
