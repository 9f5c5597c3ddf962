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

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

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

  // Hands each callback pushed so far to each(int64_t key, uint64_t id,
  // std::shared_ptr<Callback>&&), with its time point's order key and its
  // id, mostly in the order they were made (the queue orders them itself).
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
  // Longer lists are let go after their take.
  static const size_t kKeepWalked = 1024;
  struct alignas(64) Lane {
    std::atomic<StdFunctionCallback*> head{nullptr};
  };

  static StdFunctionCallback* closedMark() {
    return reinterpret_cast<StdFunctionCallback*>(&closedMarkByte);
  }
  static char closedMarkByte;
  static std::atomic<int> sleepers;

  // What the walk takes of a callback as it passes.
  struct Taken {
    int64_t key;  // its time point's order key
    uint64_t id;
    std::shared_ptr<Callback> callback;
  };
  // Takes a callback out of its chain.
  static Taken unlink(StdFunctionCallback* node) {
    node->intakeNext = nullptr;
    return Taken{node->getWhen().order_key(), node->getCallbackId(), std::move(node->intakeSelf)};
  }

  template <typename Each>
  void handOver(StdFunctionCallback** tops, int count, Each& each) {
    // Each lane is newest first. The callbacks were just made on other
    // threads, so each is a miss: a walk must take a chain's one after the
    // other, but the lanes' chains it walks side by side. It takes all the
    // queue needs of each callback as it passes, so that the merge below
    // reads its own lists and no callback again.
    struct Clear {
      std::vector<Taken>* lists;
      int count;
      // Also when each() throws: no entry is handed over twice, and what
      // was not handed over goes with its list.
      ~Clear() {
        for (int k = 0; k < count; ++k) {
          lists[k].clear();
          // A burst's list is let go; a short one is kept for the next take.
          if (lists[k].capacity() > kKeepWalked) std::vector<Taken>().swap(lists[k]);
        }
      }
    } clear{walked, count};
    try {
      for (int live = count; live > 0;) {
        live = 0;
        for (int k = 0; k < count; ++k) {
          StdFunctionCallback* top = tops[k];
          if (top == nullptr) continue;
          std::vector<Taken>& list = walked[k];
          // Grown before anything is taken, so that a failure loses nothing.
          if (list.size() == list.capacity()) list.reserve(std::max<size_t>(16, 2 * list.size()));
          StdFunctionCallback* next = top->intakeNext;
          if (next != nullptr) ++live;
          tops[k] = next;
          list.push_back(unlink(top));
        }
      }
    } catch (const std::bad_alloc&) {
      // No memory for the lists: what is left goes over in lane order,
      // which the queue sorts as well.
      for (int k = 0; k < count; ++k) {
        for (StdFunctionCallback* top = tops[k]; top != nullptr;) {
          StdFunctionCallback* next = top->intakeNext;
          Taken taken = unlink(top);
          each(taken.key, taken.id, std::move(taken.callback));
          top = next;
        }
      }
    }
    // Then the lanes merge, lowest id first, which is the due order
    // whenever delays agree. Each list is highest id first.
    size_t left[kLanes];
    for (int k = 0; k < count; ++k) left[k] = walked[k].size();
    for (;;) {
      int first = -1;
      for (int k = 0; k < count; ++k) {
        if (left[k] == 0) continue;
        if (first < 0 || walked[k][left[k] - 1].id < walked[first][left[first] - 1].id) first = k;
      }
      if (first < 0) break;
      Taken& taken = walked[first][--left[first]];
      each(taken.key, taken.id, std::move(taken.callback));
    }
  }

  Lane lanes[kLanes];
  // The walk's lists, kept between takes, which are the only ones to use
  // them (see take()).
  std::vector<Taken> walked[kLanes];
};

}  // namespace tovrel2

#endif
