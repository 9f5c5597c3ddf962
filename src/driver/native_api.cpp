#include "native_api.h"

#include "driver/loop_ops.h"
#include "fdwait/fd_wait.h"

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
  try {
    ensureInitialized();
    // Made before the table lock is taken, so that no allocation for it
    // happens while other threads wait on that lock.
    return queueFromAnyThread(loopId, std::make_shared<StdFunctionCallback>(
                                          Timestamp(delaySecs), [func, data] { func(data); }));
  } catch (...) {
    return 0;
  }
}

extern "C" int apiVersion() { return kApiVersion; }
