// The callbacks of one loop in due order (order key, then id), found by
// id for cancels. It owns them: popping or taking one hands it over.
//
// Callbacks that come in later than every queued one, by due time and by
// id (zero delays, equal delays, one producer), join a sorted run in
// constant time and hold their entry there themselves: the run is in id
// order too, so a cancel finds them by a search that guesses from the ids
// (a loop's ids are close to evenly spread) and works outward from the
// guess. The others go to a 4-ary heap of 16-byte entries, with an index
// by id beside it. Neither kind allocates a node per callback. A callback
// taken out by id leaves its entry behind, skipped when it reaches the
// front and swept out once such entries outnumber the live ones.
//
// Not thread-safe: the owner guards it (in a registry, with the table lock).
#ifndef TOVREL2_QUEUE_TIMER_QUEUE_H
#define TOVREL2_QUEUE_TIMER_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "queue/callback.h"
#include "queue/id_index.h"
#include "queue/ring_buffer.h"

namespace tovrel2 {

typedef std::shared_ptr<Callback> Callback_sp;

class TimerQueue {
 public:
  TimerQueue() = default;
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // REQUIRES: no callback with the same id was ever pushed before (ids
  // are drawn once per callback, and a callback is queued once).
  void push(Callback_sp callback);
  // As push(), given what it would read of the callback: its time
  // point's order key and its id.
  void push(int64_t key, uint64_t id, Callback_sp callback);
  bool empty() const { return size() == 0; }
  size_t size() const { return live.size() + runLive; }

  // The earliest callback and its order key. REQUIRES: !empty().
  const Callback& front();
  int64_t frontKey();
  // Removes the earliest callback. REQUIRES: !empty().
  Callback_sp pop();
  // Removes the callback with that id; null if it is not queued.
  Callback_sp take(uint64_t id);

  // The queued callbacks in due order (a copy of the handles).
  std::vector<Callback_sp> snapshot() const;
  // Destroys every queued callback.
  void clear();
  // Forgets every queued callback without destroying it.
  void abandon();

 private:
  struct Entry {
    int64_t key;
    uint64_t id;
  };
  // A run entry; its callback is null once taken.
  struct RunEntry {
    int64_t key;
    uint64_t id;
    Callback_sp callback;
  };
  template <typename A, typename B>
  static bool before(const A& a, const B& b) {
    return a.key != b.key ? a.key < b.key : a.id < b.id;
  }
  bool isLive(const Entry& e) const { return live.lookup(e.id) != nullptr; }
  // The run's live entry with that id, or null.
  RunEntry* findInRun(uint64_t id);
  // Whether the earliest entry comes from the run (else the heap).
  bool frontInRun() const;
  // Drops entries of taken callbacks from the front. REQUIRES: !empty().
  void settle();
  void sweep();
  void heapPush(Entry e);
  void heapPopFront();
  void siftDown(size_t i);

  RingBuffer<RunEntry> run;  // sorted, and in id order
  std::vector<Entry> heap;
  IdIndex<Callback_sp> live;  // the heap's callbacks
  size_t runLive = 0;         // the run's entries that hold one
  size_t stale = 0;           // entries whose callbacks were taken
  bool settled = true;        // the front entry is known to be live
};

}  // namespace tovrel2

#endif
