// One event loop: a time-ordered queue of callbacks, with links to a
// parent and children that the registry table maintains.
//
// Every locking operation holds the shared recursive mutex while it reads
// or changes the queue (all registries share the table's one mutex).
// Other threads may also hand callbacks over without the mutex,
// through the loop's intake; every locking operation queues those first.
// The native adds, insert, intakeHandle, the wait operations but endWaits,
// and empty() may be called from any thread; everything else is R's main
// thread only.
#ifndef TOVREL2_QUEUE_CALLBACK_REGISTRY_H
#define TOVREL2_QUEUE_CALLBACK_REGISTRY_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/thread/lock.h"
#include "queue/callback.h"
#include "queue/callback_intake.h"
#include "queue/optional.h"
#include "queue/pending_wait.h"
#include "queue/timer_queue.h"

namespace tovrel2 {

class CallbackRegistry {
 public:
  CallbackRegistry(int id, Mutex* mutex);
  ~CallbackRegistry();

  int getId() const { return id; }

  uint64_t add(void (*func)(void*), void* data, double delaySecs);
  uint64_t add(std::function<void()> func, double delaySecs);
  uint64_t add(SEXP func, double delaySecs);
  // Queues a callback made beforehand. Wakes nobody: whoever queues
  // wakes the waiters (the driver's one wake after a queue change).
  uint64_t insert(Callback_sp callback);
  bool cancel(uint64_t id);
  // Removes the queued callback with that id and hands it over (null if
  // there is none), so that the caller chooses where it is destroyed.
  Callback_sp take(uint64_t id);
  // The first callback if it is due at `time`; otherwise nothing, and
  // with `next` the time its first callback is due, under the same lock.
  Callback_sp pop(const Timestamp& time, Optional<Timestamp>* next = nullptr);
  bool due(const Timestamp& time, bool recursive) const;
  Optional<Timestamp> nextTimestamp(bool recursive) const;
  SEXP list() const;
  bool empty() const;
  // empty() for this loop and every loop below it: nothing queued and no
  // descriptor wait pending anywhere in the subtree.
  bool emptyInSubtree() const;
  size_t size() const;

  // The loop's intake, for producers on other threads (any thread).
  std::shared_ptr<CallbackIntake> intakeHandle() const { return intake; }
  // Queues what the intake holds and refuses later pushes; for the
  // registry table when the loop leaves it. REQUIRES: *mutex held.
  void closeIntake();
  // In a forked child, before it has other threads: the queued callbacks
  // (the intake's too) are the parent's, so they go without running and
  // without their drop functions. REQUIRES: *mutex held.
  void forgetQueuedInChild();

  // The pending descriptor waits delivering to this loop, by id; each
  // keeps it from being idle. Any thread; each takes the mutex.
  void addWait(std::shared_ptr<PendingWait> wait);
  // Forgets this very wait (not another under its id); false if absent.
  bool removeWait(const PendingWait& wait);
  std::shared_ptr<PendingWait> findWait(uint64_t id) const;
  std::vector<std::shared_ptr<PendingWait> > waitsSnapshot() const;
  // The loop has left the table: every wait ends. REQUIRES: *mutex not
  // held (the waits' ends take other locks).
  void endWaits();
  int fd_wait_count() const { return fd_waits.load(); }

  // Written only by the registry table, under the shared mutex.
  std::shared_ptr<CallbackRegistry> parent;
  std::vector<std::shared_ptr<CallbackRegistry> > children;

 private:
  // Whether visit(loop) is true for this loop or any loop below it, in
  // depth-first child order; stops at the first true. REQUIRES: *mutex held.
  template <typename Visit>
  bool anyInSubtree(Visit visit) const;

  // Queues what producers pushed since, so that every look at the queue
  // sees it. REQUIRES: *mutex held.
  void takeIntake() const;

  int id;
  // You must hold *mutex to access the queue. Mutable: a look at the
  // queue first moves the intake in, which changes no answer.
  mutable TimerQueue queue;
  std::shared_ptr<CallbackIntake> intake;
  // You must hold *mutex to access waits; fd_waits is its size, read
  // without the mutex by empty().
  std::unordered_map<uint64_t, std::shared_ptr<PendingWait> > waits;
  std::atomic<int> fd_waits;
  Mutex* mutex;
};

// Checks the callback ordering; raises an R error when it is broken.
void testCallbackOrdering();

}  // namespace tovrel2

#endif
