#include "main_thread.h"

#include "platform/thread/tct.h"

namespace tovrel2 {

namespace {

// Written once while R loads the library, before other threads exist
// that could read them.
tct_thrd_t mainThread;
bool mainThreadKnown = false;

}  // namespace

void recordMainThread() {
  mainThreadKnown = tct__thrd_current_lasting(&mainThread) == tct_thrd_success;
}

bool onMainThread() { return mainThreadKnown && tct_thrd_equal(mainThread, tct_thrd_current()); }

}  // namespace tovrel2
