/*
 * Builds each Timestamp on the implementation that the platform's factory functions return.
 */
#include "timestamp.h"

#include "platform/time/timestamp_factory.h"

namespace tovrel2 {

Timestamp::Timestamp() : p_impl(newTimestampImpl()) {}

Timestamp::Timestamp(double secs) : p_impl(newTimestampImpl(secs)) {}

}  // namespace tovrel2
