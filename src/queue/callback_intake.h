// Callbacks handed to one loop by other threads without the table lock:
// a few lock-free stacks (lanes; a thread always pushes onto the same
// one) that the holder of the table lock takes whole, so that producers
// never queue behind the loop's own thread, and few behind each other.
//
// push() may be called from any thread without a lock. take() and
// close() REQUIRE the table lock, or the last handle to the loop (its
// destructor): either makes them the only ones that empty or close the
// lanes. Once closed (its loop left the table), every push is refused,
// so a callback can never be stranded in a loop that is gone. A push is
// in the next take once it has returned.
#ifndef TOVREL2_QUEUE_CALLBACK_INTAKE_H
#define TOVREL2_QUEUE_CALLBACK_INTAKE_H

#include <atomic>
#include <memory>

#include "platform/memory/prefetch.h"
#include "queue/callback.h"

namespace tovrel2 {

class CallbackIntake {
 public:
  enum class Push {
    first,   // its lane was empty: the caller wakes the loop's waiter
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
  // mostly in the order they were made (the queue orders them itself).
  template <typename Each>
  void take(Each each) {
    StdFunctionCallback* tops[kLanes];
    int found = 0;
    for (Lane& lane : lanes) {
      StdFunctionCallback* top = lane.head.load(std::memory_order_seq_cst);
      if (top == nullptr || top == closedMark()) continue;
      tops[found++] = lane.head.exchange(nullptr, std::memory_order_acquire);
    }
    if (found > 0) handOver(tops, found, each);
  }

  // As take(), then refuses every later push.
  template <typename Each>
  void close(Each each) {
    StdFunctionCallback* tops[kLanes];
    int found = 0;
    for (Lane& lane : lanes) {
      StdFunctionCallback* top = lane.head.exchange(closedMark(), std::memory_order_acquire);
      if (top != nullptr && top != closedMark()) tops[found++] = top;
    }
    if (found > 0) handOver(tops, found, each);
  }

 private:
  // Producers push onto lanes of their own (a thread keeps its lane), so
  // that fewer of them contend on one head, and so that the walk below
  // follows several chains at once.
  static const int kLanes = 4;
  // How many callbacks ahead a lane's time points start loading.
  static const int kAhead = 4;
  struct alignas(64) Lane {
    std::atomic<StdFunctionCallback*> head{nullptr};
  };

  static StdFunctionCallback* closedMark() {
    return reinterpret_cast<StdFunctionCallback*>(&closedMarkByte);
  }
  static char closedMarkByte;
  static std::atomic<int> sleepers;

  template <typename Each>
  static void handOver(StdFunctionCallback** tops, int count, Each& each) {
    // Each lane is newest first. The callbacks were just made on other
    // threads, so each is a miss: a walk must take a chain's one after the
    // other, but the lanes' chains it walks side by side.
    StdFunctionCallback* oldest[kLanes] = {};
    for (int live = count; live > 0;) {
      live = 0;
      for (int k = 0; k < count; ++k) {
        StdFunctionCallback* top = tops[k];
        if (top == nullptr) continue;
        tops[k] = top->intakeNext;
        top->intakeNext = oldest[k];
        prefetchLine(top);
        oldest[k] = top;
        if (tops[k] != nullptr) ++live;
      }
    }
    // Then the lanes merge, lowest id first, which is the due order
    // whenever delays agree; the time points, which the queue reads, start
    // loading a few callbacks ahead in each lane.
    StdFunctionCallback* ahead[kLanes];
    for (int k = 0; k < count; ++k) {
      ahead[k] = oldest[k];
      for (int i = 0; i < kAhead && ahead[k] != nullptr; ++i) {
        ahead[k]->getWhen().prefetch();
        ahead[k] = ahead[k]->intakeNext;
      }
    }
    for (;;) {
      int first = -1;
      for (int k = 0; k < count; ++k) {
        if (oldest[k] == nullptr) continue;
        if (first < 0 || oldest[k]->getCallbackId() < oldest[first]->getCallbackId()) first = k;
      }
      if (first < 0) break;
      StdFunctionCallback* callback = oldest[first];
      if (ahead[first] != nullptr) {
        ahead[first]->getWhen().prefetch();
        ahead[first] = ahead[first]->intakeNext;
      }
      oldest[first] = callback->intakeNext;
      callback->intakeNext = nullptr;
      each(std::shared_ptr<Callback>(std::move(callback->intakeSelf)));
    }
  }

  Lane lanes[kLanes];
};

}  // namespace tovrel2

#endif
