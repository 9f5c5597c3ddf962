/*
 * Queues C callbacks for other packages through doExecTovrel, turning a null function or any C++
 * exception into the id 0.
 */
#include "native_api.h"

#include "driver/loop_ops.h"

namespace {
const int kApiVersion = 100;
}

extern "C" uint64_t execTovrelNative2(void (*func)(void* data), void* data, double delaySecs,
                                      int loopId) {
  if (func == nullptr) return 0;
  try {
    ensureInitialized();
    return doExecTovrel(loopId, func, data, delaySecs, true);
  } catch (...) {
    return 0;
  }
}

extern "C" int apiVersion() { return kApiVersion; }
