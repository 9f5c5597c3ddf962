// Callbacks handed to one loop by other threads without the table lock:
// a lock-free stack that producers push onto and that the holder of the
// table lock takes whole, so that producers never queue behind each
// other or behind the loop's own thread.
//
// push() may be called from any thread without a lock. take() and
// close() REQUIRE the table lock, or the last handle to the loop (its
// destructor): either makes them the only ones that empty or close the
// stack. Once closed (its loop left the table), every push is refused,
// so a callback can never be stranded in a loop that is gone.
#ifndef TOVREL2_QUEUE_CALLBACK_INTAKE_H
#define TOVREL2_QUEUE_CALLBACK_INTAKE_H

#include <atomic>
#include <memory>

#include "queue/callback.h"

namespace tovrel2 {

class CallbackIntake {
 public:
  enum class Push {
    first,   // the stack was empty: the caller wakes the loop's waiter
    more,    // an earlier push, not yet taken, already woke it
    refused  // closed; the callback stays the caller's
  };

  CallbackIntake() = default;
  CallbackIntake(const CallbackIntake&) = delete;
  CallbackIntake& operator=(const CallbackIntake&) = delete;
  ~CallbackIntake();

  // Moves `callback` in unless refused. Read anything you need of the
  // callback before: once pushed it may run and be gone at any moment.
  Push push(std::shared_ptr<StdFunctionCallback>& callback);

  // Counts a thread that is about to look at intakes and then sleep in
  // the table's condition variable, for as long as it exists. Made before
  // the look: a producer that saw no sleeper after its push is then seen
  // by the look. REQUIRES: the table lock.
  class Sleeper {
   public:
    Sleeper() { sleepers.fetch_add(1, std::memory_order_seq_cst); }
    ~Sleeper() { sleepers.fetch_sub(1, std::memory_order_seq_cst); }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;
  };
  // After a first push: whether a thread may sleep without having seen
  // it, so that the pusher must wake it.
  static bool anySleeper() { return sleepers.load(std::memory_order_seq_cst) > 0; }

  // Hands each callback pushed so far to each(std::shared_ptr<Callback>&&),
  // oldest first.
  template <typename Each>
  void take(Each each) {
    StdFunctionCallback* top = head.load(std::memory_order_seq_cst);
    if (top == nullptr || top == closedMark()) return;
    handOver(head.exchange(nullptr, std::memory_order_acquire), each);
  }

  // As take(), then refuses every later push.
  template <typename Each>
  void close(Each each) {
    StdFunctionCallback* top = head.exchange(closedMark(), std::memory_order_acquire);
    if (top != closedMark()) handOver(top, each);
  }

 private:
  static StdFunctionCallback* closedMark() {
    return reinterpret_cast<StdFunctionCallback*>(&closedMarkByte);
  }
  static char closedMarkByte;
  static std::atomic<int> sleepers;

  template <typename Each>
  static void handOver(StdFunctionCallback* top, Each& each) {
    // The stack is newest first; ids and due times are the callbacks' own,
    // so the order of insertion only saves the queue some rebalancing.
    // The callbacks were just made on other threads, so each is a miss.
    // The walk that reverses them must take those one after the other;
    // their time points, which the queue reads next, load together.
    StdFunctionCallback* oldest = nullptr;
    while (top != nullptr) {
      StdFunctionCallback* next = top->intakeNext;
      top->intakeNext = oldest;
      prefetchFirstLine(top);
      oldest = top;
      top = next;
    }
    StdFunctionCallback* ahead = oldest;
    for (int i = 0; i < kAhead && ahead != nullptr; ++i) {
      ahead->getWhen().prefetch();
      ahead = ahead->intakeNext;
    }
    while (oldest != nullptr) {
      if (ahead != nullptr) {
        ahead->getWhen().prefetch();
        ahead = ahead->intakeNext;
      }
      StdFunctionCallback* next = oldest->intakeNext;
      oldest->intakeNext = nullptr;
      each(std::shared_ptr<Callback>(std::move(oldest->intakeSelf)));
      oldest = next;
    }
  }

  static const int kAhead = 4;
  static void prefetchFirstLine(const StdFunctionCallback* callback) {
#if defined(__GNUC__)
    __builtin_prefetch(callback);
#else
    (void)callback;
#endif
  }

  std::atomic<StdFunctionCallback*> head{nullptr};
};

}  // namespace tovrel2

#endif
