#include "native_api.h"

#include <atomic>
#include <memory>

#include "driver/native/client_drop.h"
#include "driver/loops/loop_ops.h"
#include "driver/process/main_thread.h"
#include "driver/process/main_thread_release.h"
#include "queue/registry_table.h"

namespace tovrel2 {
namespace {

const int kApiVersion = 101;

// A longer delay would wrap to a point in the past and run at once.
double farthest(double delaySecs) {
  return delaySecs > kLongestSpanSecs ? kLongestSpanSecs : delaySecs;
}

}  // namespace
}  // namespace tovrel2

// The C interface stays outside the namespace, under the names clients
// look up.
extern "C" uint64_t execTovrelNative2(void (*func)(void* data), void* data, double delaySecs,
                                      int loopId) {
  if (func == nullptr) return 0;
  try {
    tovrel2::ensureInitialized();
    return tovrel2::doExecTovrel(loopId, func, data, tovrel2::farthest(delaySecs), true);
  } catch (...) {
    return 0;
  }
}

extern "C" uint64_t execTovrelNativeDrop(void (*func)(void* data), void (*drop)(void* data),
                                         void* data, double delaySecs, int loopId) {
  if (func == nullptr || drop == nullptr) return 0;
  try {
    tovrel2::ensureInitialized();
    auto callback = std::make_shared<tovrel2::StdFunctionCallback>(
        tovrel2::Timestamp(tovrel2::farthest(delaySecs)), tovrel2::nativeCall(func, data));
    auto clientDrop = std::make_shared<tovrel2::ClientDrop>(drop, data);
    // The callback may be let go under the table lock, and a drop that
    // waits for the client's own scheduling threads would deadlock there.
    callback->setOnDrop(
        [clientDrop]() mutable { tovrel2::ClientDrop::letGo(std::move(clientDrop)); });
    // Our own reference keeps a refused callback alive until its drop is
    // taken back: the client still owns data when the result is 0.
    uint64_t id = tovrel2::doExecTovrel(loopId, callback, true);
    if (id == 0) callback->setOnDrop(nullptr);
    return id;
  } catch (...) {
    return 0;
  }
}

extern "C" int cancelTovrelNative(uint64_t callbackId, int loopId) {
  try {
    tovrel2::Callback_sp removed;
    std::shared_ptr<tovrel2::PendingWait> wait;
    bool found = tovrel2::callbackRegistryTable.withLoop(
        loopId, [&](std::shared_ptr<tovrel2::CallbackRegistry> loop) {
          if (!loop) return false;
          removed = loop->take(callbackId);
          if (!removed) wait = loop->findWait(callbackId);
          return true;
        });
    if (!found) return 0;
    // A descriptor wait or watch of that loop, ended with the lock free.
    if (wait) {
      int cancelled = wait->cancel() ? 1 : 0;
      if (tovrel2::onMainThread()) tovrel2::releaseParkedObjects();
      return cancelled;
    }
    if (!removed) return 0;
    // It may be an R function's callback, or one with a drop function.
    tovrel2::releaseOnMainThread(std::move(removed));
    // A client calling on R's main thread, from code of its own, gets its
    // drop function now, with the lock free, not at our next entry.
    if (tovrel2::onMainThread()) tovrel2::releaseParkedObjects();
    return 1;
  } catch (...) {
    return 0;
  }
}

extern "C" int apiVersion() { return tovrel2::kApiVersion; }
