#include "loop_ops.h"

#include <atomic>
#include <charconv>
#include <sstream>
#include <string>

#include "driver/autorunner/autorunner.h"
#include "driver/process/fork_protocol.h"
#include "driver/process/main_thread_release.h"
#include "driver/process/main_thread.h"
#include "driver/run/run.h"
#include "driver/sleep/main_sleep.h"
#include "queue/registry_table.h"
#include "rcall/unwind.h"

namespace tovrel2 {

namespace {

// Atomic because native callers on other threads read it.
std::atomic<bool> initialized(false);

void lockTableForFork() { callbackRegistryTable.lockForFork(); }
void unlockTableAfterFork() { callbackRegistryTable.unlockAfterFork(); }
void renewTableInChild() { callbackRegistryTable.renewInChild(); }

}  // namespace

void ensureInitialized() {
  if (initialized.load()) return;
  // The autorunner belongs to the thread that sets it up, and only R's
  // main thread may run callbacks.
  if (!onMainThread()) return;
  currentRegistryId = 0;
  setForkSteps(ForkStage::table, {lockTableForFork, unlockTableAfterFork, renewTableInChild});
  setForkSteps(ForkStage::parked, parkedForkSteps());
  ensureAutorunnerInitialized();
  initialized.store(true);
}

uint64_t queueRCallback(SEXP callback, double delaySecs, int loopId) {
  ensureInitialized();
  auto registry = callbackRegistryTable.getRegistry(loopId);
  if (!registry) return 0;
  return doExecTovrel(registry, callback, delaySecs, true);
}

std::string execTovrel(SEXP callback, double delaySecs, int loopId) {
  uint64_t id = queueRCallback(callback, delaySecs, loopId);
  if (id == 0) tovrel2::stop("CallbackRegistry does not exist.");
  return std::to_string(id);
}

void wakeAfterQueueChange(const Timestamp& due, bool autorunner) {
  try {
    if (onMainThread()) {
      // The one thread that runs loops is this one, awake: only its
      // autorunner needs to know when to look.
      if (autorunner) armAutorunner(due);
      return;
    }
    // Only a waiter that may have looked before the change needs it.
    if (CallbackIntake::anySleeper()) callbackRegistryTable.signalChange();
    tovrel2::wakeRun();
    if (autorunner) armAutorunnerFromAnyThread();
  } catch (...) {
    // The queue holds the callback; a later wake or tick finds it.
  }
}

uint64_t doExecTovrel(std::shared_ptr<CallbackRegistry> registry, SEXP callback, double delaySecs,
                      bool resetTimer) {
  auto made = std::make_shared<cpp4rFunctionCallback>(Timestamp(delaySecs), callback);
  // The callback's own: the tick must not come before it.
  Timestamp due = made->getWhen();
  uint64_t id = registry->insert(std::move(made));
  if (resetTimer) armAutorunner(due);
  return id;
}

uint64_t doExecTovrel(int loopId, Callback_sp callback, bool resetTimer) {
  uint64_t id = 0;
  Timestamp due = callback->getWhen();
  std::shared_ptr<StdFunctionCallback> native;
  // Off R's main thread every callback is native.
  if (!onMainThread()) native = std::dynamic_pointer_cast<StdFunctionCallback>(callback);
  if (native) {
    // Producers hand over through the loop's intake and only the first
    // since the loop last looked wakes it, so that they neither queue on
    // the table lock nor wake the loop once per callback.
    callback.reset();
    bool wake = false;
    id = callbackRegistryTable.post(loopId, native, wake);
    if (wake) wakeAfterQueueChange(due, resetTimer);
    return id;
  }
  id = callbackRegistryTable.withLoop(loopId, [&](std::shared_ptr<CallbackRegistry> loop) {
    return loop ? loop->insert(std::move(callback)) : uint64_t(0);
  });
  if (id == 0) return 0;
  // After the unlock: a run woken under the lock would only block on it
  // again.
  wakeAfterQueueChange(due, resetTimer);
  return id;
}

uint64_t doExecTovrel(int loopId, void (*func)(void*), void* data, double delaySecs,
                      bool resetTimer) {
  // Made before the table lock is taken, so that no allocation for it
  // happens while other threads wait on that lock.
  return doExecTovrel(
      loopId, std::make_shared<StdFunctionCallback>(Timestamp(delaySecs), nativeCall(func, data)),
      resetTimer);
}

bool cancel(const std::string& callbackId, int loopId) {
  uint64_t id = 0;
  const char* end = callbackId.data() + callbackId.size();
  auto parsed = std::from_chars(callbackId.data(), end, id);
  // The ids handed out are plain digits, read here several times faster
  // than by a stream; the stream decides the other spellings.
  if (parsed.ec != std::errc() || parsed.ptr != end) {
    std::istringstream in(callbackId);
    in >> id;
    if (in.fail() || !in.eof()) return false;
  }
  return cancel(id, loopId);
}

bool cancel(uint64_t callbackId, int loopId) {
  auto registry = callbackRegistryTable.getRegistry(loopId);
  if (!registry) return false;
  if (registry->cancel(callbackId)) return true;
  // Descriptor waits and watches share the callbacks' ids.
  std::shared_ptr<PendingWait> wait = registry->findWait(callbackId);
  return wait && wait->cancel();
}

void createCallbackRegistry(int id, int parentId) { callbackRegistryTable.create(id, parentId); }

bool deleteCallbackRegistry(int loopId) {
  if (loopId == 0) tovrel2::stop("Can't destroy global loop.");
  if (loopId == currentRegistryId) tovrel2::stop("Can't destroy current loop.");
  return callbackRegistryTable.remove(loopId);
}

bool existsCallbackRegistry(int loopId) { return callbackRegistryTable.exists(loopId); }

void setCurrentRegistryId(int id) { currentRegistryId = id; }

int getCurrentRegistryId() { return currentRegistryId; }

std::shared_ptr<CallbackRegistry> getGlobalRegistry() {
  auto registry = callbackRegistryTable.getRegistry(0);
  if (!registry) tovrel2::stop("Global registry does not exist.");
  return registry;
}

bool notifyRRefDeleted(int loopId) {
  if (loopId == 0) tovrel2::stop("Can't notify that reference to global loop is deleted.");
  if (loopId == currentRegistryId) {
    tovrel2::stop("Can't notify that reference to current loop is deleted.");
  }
  return callbackRegistryTable.notifyRRefDeleted(loopId);
}

SEXP list_queue_(int loopId) { return existingRegistry(loopId)->list(); }

}  // namespace tovrel2
