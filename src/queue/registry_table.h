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

#include "platform/lock.h"
#include "queue/callback_registry.h"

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

  // In a forked child, before it has other threads and once its locks are
  // fresh: every loop stays, with nothing of the parent's queued on it.
  void forgetQueuedInChild();

 private:
  // Erases the row and breaks the loop's links; the caller releases the
  // loop it returns (empty when there was no row). REQUIRES: mutex held.
  std::shared_ptr<CallbackRegistry> detach(int id);

  // You must hold mutex to access registries and released.
  std::map<int, RegistryEntry> registries;
  // The ids of the rows whose rRefExists is false: the only rows a pruning
  // can remove, so that it costs what R has let go of, not every loop.
  std::set<int> released;

 public:
  // Callers that look a loop up and add to it hold this across both.
  mutable Mutex mutex;
  ConditionVariable condition;
};

// The process's table; it lives until the process ends.
extern CallbackRegistryTable& callbackRegistryTable;

#endif
