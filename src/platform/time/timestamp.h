// Monotonic time points with value semantics. A Timestamp never changes
// after construction; copies share one implementation and may be read
// from any thread.
#ifndef TOVREL2_PLATFORM_TIMESTAMP_H
#define TOVREL2_PLATFORM_TIMESTAMP_H

#include <cstdint>
#include <memory>

#include "platform/memory/prefetch.h"

namespace tovrel2 {

class TimestampImpl {
 public:
  virtual ~TimestampImpl() {}
  virtual bool future() const = 0;
  virtual bool less(const TimestampImpl* other) const = 0;
  virtual bool greater(const TimestampImpl* other) const = 0;
  virtual double diff_secs(const TimestampImpl* other) const = 0;
  // A number that orders time points as less() does: what a queue keeps
  // beside each entry so that sorting it reads no implementation object.
  virtual int64_t order_key() const = 0;
};

// The longest span the system asks a time point for, about 950 years:
// "no limit" for waits and time-outs, and the cap of delays, since a
// longer one would wrap to a point in the past on some clocks.
const double kLongestSpanSecs = 3e10;

class Timestamp {
 public:
  Timestamp();
  // Now plus secs. Seconds beyond the clock's range (infinite, NaN)
  // give a time point far in the past.
  explicit Timestamp(double secs);

  bool future() const { return p_impl->future(); }
  bool operator<(const Timestamp& other) const { return p_impl->less(other.p_impl.get()); }
  bool operator>(const Timestamp& other) const { return p_impl->greater(other.p_impl.get()); }
  double diff_secs(const Timestamp& other) const { return p_impl->diff_secs(other.p_impl.get()); }
  int64_t order_key() const { return p_impl->order_key(); }
  // Starts loading the implementation, for code that reads many time
  // points another thread made.
  void prefetch() const { prefetchLine(p_impl.get()); }

 private:
  std::shared_ptr<const TimestampImpl> p_impl;
};

}  // namespace tovrel2

#endif
