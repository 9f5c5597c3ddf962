#include "native_api.h"

#include "driver/autorunner.h"
#include "driver/loop_ops.h"
#include "fdwait/fd_wait.h"
#include "queue/registry_table.h"

namespace {
const int kApiVersion = 100;
}

void tovrel_init(DllInfo*) {
  R_RegisterCCallable("tovrel2", "execTovrelNative2", reinterpret_cast<DL_FUNC>(
      reinterpret_cast<void (*)(void)>(&execTovrelNative2)));
  R_RegisterCCallable("tovrel2", "execTovrelFdNative", reinterpret_cast<DL_FUNC>(
      reinterpret_cast<void (*)(void)>(&execTovrelFdNative)));
  R_RegisterCCallable("tovrel2", "apiVersion",
                      reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&apiVersion)));
}

extern "C" uint64_t execTovrelNative2(void (*func)(void* data), void* data, double delaySecs,
                                      int loopId) {
  if (func == nullptr) return 0;
  uint64_t id = 0;
  try {
    ensureInitialized();
    auto callback =
        std::make_shared<StdFunctionCallback>(Timestamp(delaySecs), [func, data] { func(data); });
    ScopedLock lock(callbackRegistryTable.mutex);
    std::shared_ptr<CallbackRegistry> loop = callbackRegistryTable.getRegistry(loopId);
    if (!loop) return 0;
    id = loop->insert(std::move(callback), false);
  } catch (...) {
    return 0;
  }
  // Queued: the id holds even if the wake-up cannot be given.
  try {
    callbackRegistryTable.condition.signal();
    armAutorunnerFromAnyThread();
  } catch (...) {
  }
  return id;
}

extern "C" int apiVersion() { return kApiVersion; }
