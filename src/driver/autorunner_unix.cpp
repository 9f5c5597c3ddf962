// The autorunner on R's Unix event loop.
#include <pthread.h>

#include "driver/autorunner.h"

namespace {
pthread_t mainThread;
bool mainThreadKnown = false;
}  // namespace

void recordMainThread() {
  mainThread = pthread_self();
  mainThreadKnown = true;
}

bool onMainThread() { return mainThreadKnown && pthread_equal(mainThread, pthread_self()); }

void ensureAutorunnerInitialized() {}

void armAutorunner() {}

void armAutorunnerFromAnyThread() {}
