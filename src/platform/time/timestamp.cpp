#include "timestamp.h"

#include "platform/time/timestamp_factory.h"

Timestamp::Timestamp() : p_impl(newTimestampImpl()) {}

Timestamp::Timestamp(double secs) : p_impl(newTimestampImpl(secs)) {}
