// Running due callbacks of a loop and its descendants, and the queries
// about a loop's pending work. R's main thread only.
#ifndef TOVREL2_DRIVER_RUN_H
#define TOVREL2_DRIVER_RUN_H

#include <cstdint>
#include <memory>

#include "platform/time/timestamp.h"
#include "queue/callback_registry.h"

namespace tovrel2 {

extern int currentRegistryId;
extern int64_t execCallbacksDepth;

// The loop with that id; raises "CallbackRegistry does not exist." otherwise.
std::shared_ptr<CallbackRegistry> existingRegistry(int loopId);

bool execCallbacks(double timeoutSecs, bool runAll, int loopId);
// With `earliest`, also the earliest due time left in the loops it
// visited once each had run its due callbacks; what callbacks queue in
// loops visited before them is not seen.
bool execCallbacksOne(bool runAll, std::shared_ptr<CallbackRegistry> registry, Timestamp now,
                      Optional<Timestamp>* earliest = nullptr);
bool execCallbacksForTopLevel();
bool at_top_level();
int sys_nframe();
bool idle(int loopId);
double nextOpSecs(int loopId);

}  // namespace tovrel2

#endif
