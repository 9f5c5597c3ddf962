// Time points on the Windows performance counter, in its own ticks:
// compared as raw 64-bit readings, turned into seconds only by
// diff_secs. Now plus 3e10 seconds still fits at any counter frequency
// up to about 300 MHz (Windows reports 10 MHz).
#ifndef TOVREL2_PLATFORM_TIMESTAMP_WIN32_H
#define TOVREL2_PLATFORM_TIMESTAMP_WIN32_H

#include <cstdint>

#include "platform/time/timestamp.h"

namespace tovrel2 {

class TimestampImplWin32 : public TimestampImpl {
 public:
  TimestampImplWin32();
  explicit TimestampImplWin32(double secs);

  bool future() const override;
  bool less(const TimestampImpl* other) const override;
  bool greater(const TimestampImpl* other) const override;
  int64_t order_key() const override { return counter; }
  double diff_secs(const TimestampImpl* other) const override;

  static int64_t now();
  static int64_t frequency();
  // The tick offset for secs; the most negative count when out of range.
  static int64_t ticks(double secs);

 private:
  int64_t counter;
};

}  // namespace tovrel2

#endif
