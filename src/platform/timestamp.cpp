/*
 * Builds each Timestamp on the implementation that newTimestampImpl supplies.
 */
#include "timestamp.h"

#include "timestamp_factory.h"

Timestamp::Timestamp() : p_impl(newTimestampImpl()) {}

Timestamp::Timestamp(double secs) : p_impl(newTimestampImpl(secs)) {}
