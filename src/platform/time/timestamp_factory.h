// Makes the platform's time-point implementation: the one place that
// knows which clock backs a Timestamp. Each platform's timestamp source
// file defines both. Any thread.
#ifndef TOVREL2_PLATFORM_TIMESTAMP_FACTORY_H
#define TOVREL2_PLATFORM_TIMESTAMP_FACTORY_H

#include <memory>

#include "platform/time/timestamp.h"

namespace tovrel2 {

// Now.
std::shared_ptr<const TimestampImpl> newTimestampImpl();
// Now plus secs, with the range rule of Timestamp(double).
std::shared_ptr<const TimestampImpl> newTimestampImpl(double secs);

}  // namespace tovrel2

#endif
