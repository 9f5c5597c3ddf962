// The directory of every event loop: loop id -> registry, the parent and
// child links, and whether R still holds a handle to each loop.
//
// Every operation holds `mutex` (recursive) for its whole duration; the
// same mutex guards every loop's queue. create, remove, pruneRegistries
// and notifyRRefDeleted run on R's main thread; exists and getRegistry
// may run on any thread.
#ifndef TOVREL2_QUEUE_REGISTRY_TABLE_H
#define TOVREL2_QUEUE_REGISTRY_TABLE_H

#include <map>
#include <memory>
#include <set>

#include "platform/thread/lock.h"
#include "queue/callback_registry.h"

namespace tovrel2 {

struct RegistryEntry {
  std::shared_ptr<CallbackRegistry> registry;
  bool rRefExists;
};

class CallbackRegistryTable {
 public:
  CallbackRegistryTable();
  ~CallbackRegistryTable();

  void create(int id, int parentId);
  bool exists(int id) const;
  std::shared_ptr<CallbackRegistry> getRegistry(int id) const;
  bool remove(int id);
  void pruneRegistries();
  bool notifyRRefDeleted(int id);

  // Queues a callback made beforehand on loop `id` through the loop's
  // intake, without the table lock while this thread keeps posting to the
  // same loop. Returns its id, or 0 when there is no such loop (the
  // callback then stays with the caller, who lets it go). Sets `wake` when
  // the caller must wake the loop's waiter: take the lock once, then
  // signal `condition` with it free. Any thread but the one that runs the
  // loop, whose own adds gain nothing here.
  uint64_t post(int id, std::shared_ptr<StdFunctionCallback>& callback, bool& wake);

  // Calls f(loop) with the lock held, loop being the loop with that id
  // or empty; the handle is let go before the lock, while the table still
  // holds the loop, so that no thread but R's main thread destroys one.
  // Any thread.
  template <typename F>
  auto withLoop(int id, F f) const -> decltype(f(std::shared_ptr<CallbackRegistry>())) {
    ScopedLock lock(mutex);
    return f(getRegistry(id));
  }

  // Calls f() with the lock held, once; f may sleep in waitForChange().
  template <typename F>
  auto locked(F f) const -> decltype(f()) {
    ScopedLock lock(mutex);
    return f();
  }
  // Calls f(loop) for every loop, with the lock held. Any thread.
  template <typename F>
  void forEachLoop(F f) const {
    ScopedLock lock(mutex);
    for (const auto& row : registries) f(row.second.registry);
  }
  // Inside locked(): releases the lock for up to secs, or until a change
  // is signalled, and holds it again. True when signalled.
  bool waitForChange(double secs) const { return condition.timedwait(secs); }
  // Any thread, without the lock: wakes a waitForChange() that began
  // before the change (whose lock this takes and gives back first).
  void signalChange() const;

  // The table's steps around fork(): held across it in the parent; made
  // anew in the child, whose loops then keep nothing of the parent's.
  void lockForFork();
  void unlockAfterFork();
  void renewInChild();

 private:
  // Erases the row and breaks the loop's links; the caller releases the
  // loop it returns (empty when there was no row). REQUIRES: mutex held.
  std::shared_ptr<CallbackRegistry> detach(int id);

  // You must hold mutex to access registries and released.
  std::map<int, RegistryEntry> registries;
  // The ids of the rows whose rRefExists is false: the only rows a pruning
  // can remove, so that it costs what R has let go of, not every loop.
  std::set<int> released;

  // In a forked child, once its locks are fresh: every loop stays, with
  // nothing of the parent's queued on it.
  void forgetQueuedInChild();

  mutable Mutex mutex;
  mutable ConditionVariable condition;
  bool lockedForFork = false;
};

// The process's table; it lives until the process ends. Exported under
// its plain name, as before the namespace.
extern "C" CallbackRegistryTable& callbackRegistryTable;

}  // namespace tovrel2

#endif
