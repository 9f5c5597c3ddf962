#include "main_thread_release.h"

#include <atomic>
#include <vector>

#include "driver/autorunner/autorunner.h"
#include "driver/process/main_thread.h"
#include "platform/thread/lock.h"

namespace tovrel2 {

namespace {

Mutex& parkLock() {
  static Mutex* mutex = new Mutex(tct_mtx_plain);  // lives as long as any thread may park
  return *mutex;
}
// You must hold parkLock() to access parked.
std::vector<std::shared_ptr<void> >& parked() {
  static auto* objects = new std::vector<std::shared_ptr<void> >();
  return *objects;
}
std::atomic<bool> anyParked(false);

}  // namespace

namespace {

void park(std::shared_ptr<void> object) {
  ScopedLock lock(parkLock());
  parked().push_back(std::move(object));
  anyParked.store(true);
}

}  // namespace

void releaseOnMainThread(std::shared_ptr<void> object) {
  if (onMainThread()) return;  // released as `object` goes out of scope
  park(std::move(object));
  armAutorunnerFromAnyThread();  // wakes R's main thread
}

void releaseAfterUnlock(std::shared_ptr<void> object) {
  park(std::move(object));
  if (!onMainThread()) armAutorunnerFromAnyThread();
}

namespace {

bool parkLockedForFork = false;

void lockParkedForFork() {
  try {
    parkLock().lock();
    parkLockedForFork = true;
  } catch (...) {
    // Not held across the fork then; the child makes it anew all the same.
  }
}

void unlockParkedAfterFork() {
  if (!parkLockedForFork) return;
  parkLockedForFork = false;
  try {
    parkLock().unlock();
  } catch (...) {
    // Never held by this thread after all: nothing to give back.
  }
}

void forgetParkedInChild() {
  parkLockedForFork = false;
  parkLock().renewInChild();
  // Left to leak, as the child's copies of the parent's queued callbacks.
  (new std::vector<std::shared_ptr<void> >())->swap(parked());
  anyParked.store(false);
}

}  // namespace

ForkSteps parkedForkSteps() {
  return {lockParkedForFork, unlockParkedAfterFork, forgetParkedInChild};
}

void releaseParkedObjects() {
  // In rounds: releasing a callback may park its client's drop function.
  while (anyParked.load()) {
    std::vector<std::shared_ptr<void> > objects;
    {
      ScopedLock lock(parkLock());
      objects.swap(parked());
      anyParked.store(false);
    }
    // released here, outside the lock
  }
}

}  // namespace tovrel2
