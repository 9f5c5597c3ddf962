/*
 * Turns performance-counter readings into time points. Each object stores one tick count when it
 * is made: the current reading, or that reading plus a delay converted by ticks(). The comparisons
 * and diff_secs work on stored counts alone, while future() takes a fresh reading. Their casts are
 * unchecked, so both operands must be of this class, as those from the two factory functions at
 * the end are.
 */
#include <windows.h>

#include "timestamp_win32.h"

#include <limits>

#include "platform/time/timestamp_counter.h"
#include "platform/time/timestamp_factory.h"

namespace tovrel2 {

int64_t TimestampImplWin32::now() {
  LARGE_INTEGER reading;
  QueryPerformanceCounter(&reading);
  return reading.QuadPart;
}

int64_t TimestampImplWin32::frequency() {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return f.QuadPart;
}

int64_t TimestampImplWin32::ticks(double secs) {
  // At 10 MHz, 0.25 seconds gives 2,500,000 ticks; the final cast drops any fraction towards zero.
  double t = static_cast<double>(frequency()) * secs;
  // 2^63 exactly; the comparison also rejects NaN.
  if (!(t > -9223372036854775808.0 && t < 9223372036854775808.0)) {
    // Converting a double outside the int64_t range is undefined, so the range is tested before
    // the cast.
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(t);
}

TimestampImplWin32::TimestampImplWin32() : counter(now()) {}

TimestampImplWin32::TimestampImplWin32(double secs) { counter = saturatingAdd(now(), ticks(secs)); }

bool TimestampImplWin32::future() const { return counter > now(); }

bool TimestampImplWin32::less(const TimestampImpl* other) const {
  return counter < static_cast<const TimestampImplWin32*>(other)->counter;
}

bool TimestampImplWin32::greater(const TimestampImpl* other) const {
  return counter > static_cast<const TimestampImplWin32*>(other)->counter;
}

double TimestampImplWin32::diff_secs(const TimestampImpl* other) const {
  // Far-past points lie beyond any difference; saturate, do not wrap.
  return saturatingDiffSecs(counter, static_cast<const TimestampImplWin32*>(other)->counter,
                            static_cast<double>(frequency()));
}

std::shared_ptr<const TimestampImpl> newTimestampImpl() {
  return std::make_shared<const TimestampImplWin32>();
}

std::shared_ptr<const TimestampImpl> newTimestampImpl(double secs) {
  return std::make_shared<const TimestampImplWin32>(secs);
}

}  // namespace tovrel2
