// The autorunner wakes R's idle prompt, which an embedded R without a
// prompt never reaches; the tests run the loops themselves.
#include "driver/autorunner/autorunner.h"

namespace tovrel2 {

void ensureAutorunnerInitialized() {}
void armAutorunner(const Timestamp&) {}
void armAutorunnerFromAnyThread() {}
void followServiceReadiness() {}
void shutdownAutorunner() {}
void reviveAutorunner() {}

}  // namespace tovrel2
