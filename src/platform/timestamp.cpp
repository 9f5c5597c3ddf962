#include "timestamp.h"

#include "timestamp_posix.h"

Timestamp::Timestamp() : p_impl(std::make_shared<const TimestampImplPosix>()) {}

Timestamp::Timestamp(double secs) : p_impl(std::make_shared<const TimestampImplPosix>(secs)) {}
