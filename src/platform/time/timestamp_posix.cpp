/*
 * Backs time points with CLOCK_MONOTONIC, held as a signed 64-bit count. Construction reads the
 * clock once and adds any offset with saturation; comparisons use the stored counts, and future()
 * reads the clock again. The other operand is cast unchecked, so both must come from the factory
 * functions here.
 */
#include "timestamp_posix.h"

#include <time.h>

#include <limits>

#include "platform/time/timestamp_counter.h"
#include "platform/time/timestamp_factory.h"

namespace tovrel2 {

int64_t TimestampImplPosix::now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 2 s and 3500 ns give 2000003 microseconds; the cast makes the multiplication 64-bit even where
  // time_t is narrower.
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t TimestampImplPosix::ticks(double secs) {
  double t = kTicksPerSec * secs;
  // 2^63 exactly; the comparison also rejects NaN.
  if (!(t > -9223372036854775808.0 && t < 9223372036854775808.0)) {
    // Added to the current count this stays far in the past, so future() is false even for
    // positive infinity.
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(t);
}

TimestampImplPosix::TimestampImplPosix() : counter(now()) {}

TimestampImplPosix::TimestampImplPosix(double secs) { counter = saturatingAdd(now(), ticks(secs)); }

bool TimestampImplPosix::future() const { return counter > now(); }

bool TimestampImplPosix::less(const TimestampImpl* other) const {
  return counter < static_cast<const TimestampImplPosix*>(other)->counter;
}

bool TimestampImplPosix::greater(const TimestampImpl* other) const {
  return counter > static_cast<const TimestampImplPosix*>(other)->counter;
}

double TimestampImplPosix::diff_secs(const TimestampImpl* other) const {
  // Far-past points lie beyond any difference; saturate, do not wrap.
  return saturatingDiffSecs(counter, static_cast<const TimestampImplPosix*>(other)->counter,
                            kTicksPerSec);
}

std::shared_ptr<const TimestampImpl> newTimestampImpl() {
  return std::make_shared<const TimestampImplPosix>();
}

std::shared_ptr<const TimestampImpl> newTimestampImpl(double secs) {
  return std::make_shared<const TimestampImplPosix>(secs);
}

}  // namespace tovrel2
