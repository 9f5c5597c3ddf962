#include "timer_queue.h"

#include <algorithm>
#include <utility>

#include "platform/memory/prefetch.h"

namespace tovrel2 {

namespace {
// Below this many stale entries a sweep costs more than skipping them.
const size_t kMinSweep = 64;
// Heaps smaller than this many entries keep their storage.
const size_t kMinShrink = 4096;
// How far ahead in the run a pop starts loading what later pops read: the
// index slot at twice this distance, the callback itself at this one.
const size_t kAhead = 4;

void prefetchCallback(const Callback* callback) {
  // From its shared block's counts (just before it) to its last fields.
  const char* at = reinterpret_cast<const char*>(callback);
  prefetchLine(at - 16);
  prefetchLine(at + 48);
  prefetchLine(at + 96);
}
}  // namespace

void TimerQueue::push(Callback_sp callback) {
  Entry e{callback->getWhen().order_key(), callback->getCallbackId()};
  live.insert(e.id, std::move(callback));
  if (run.empty() || before(run.back(), e)) {
    run.push_back(e);
  } else {
    heapPush(e);
  }
  // A new entry is live, so a settled front stays settled.
}

bool TimerQueue::frontInRun() const {
  if (heap.empty()) return true;
  if (run.empty()) return false;
  return before(run.front(), heap.front());
}

void TimerQueue::settle() {
  if (settled) return;
  for (;;) {
    bool inRun = frontInRun();
    const Entry& e = inRun ? run.front() : heap.front();
    if (isLive(e)) break;
    if (inRun) {
      run.pop_front();
    } else {
      heapPopFront();
    }
    --stale;
  }
  settled = true;
}

const Callback& TimerQueue::front() {
  settle();
  const Entry& e = frontInRun() ? run.front() : heap.front();
  return **live.lookup(e.id);
}

int64_t TimerQueue::frontKey() {
  settle();
  return frontInRun() ? run.front().key : heap.front().key;
}

Callback_sp TimerQueue::pop() {
  settle();
  uint64_t id;
  if (frontInRun()) {
    id = run.front().id;
    run.pop_front();
    // A run filled faster than it drains has let its callbacks and index
    // slots go cold by the time they reach the front; the order of later
    // pops is known here, so their misses overlap this callback's work.
    if (run.size() > 2 * kAhead) live.prefetch(run[2 * kAhead].id);
    if (run.size() > kAhead) {
      if (const Callback_sp* ahead = live.lookup(run[kAhead].id)) prefetchCallback(ahead->get());
    }
    // Its time point is let go with it, and was made on another thread.
    if (run.size() > kAhead / 2) {
      if (const Callback_sp* near = live.lookup(run[kAhead / 2].id)) (*near)->getWhen().prefetch();
    }
  } else {
    id = heap.front().id;
    heapPopFront();
  }
  Callback_sp callback;
  live.remove(id, &callback);
  settled = stale == 0;
  return callback;
}

Callback_sp TimerQueue::take(uint64_t id) {
  Callback_sp callback;
  if (!live.remove(id, &callback)) return callback;
  ++stale;
  settled = false;
  if (stale >= kMinSweep && stale > live.size()) sweep();
  return callback;
}

void TimerQueue::sweep() {
  auto dead = [this](const Entry& e) { return !isLive(e); };
  run.erase(std::remove_if(run.begin(), run.end(), dead), run.end());
  heap.erase(std::remove_if(heap.begin(), heap.end(), dead), heap.end());
  if (heap.capacity() > kMinShrink && heap.size() < heap.capacity() / 4) heap.shrink_to_fit();
  for (size_t i = heap.size() / 4 + 1; i-- > 0;) siftDown(i);
  stale = 0;
  settled = true;
}

std::vector<Callback_sp> TimerQueue::snapshot() const {
  std::vector<Entry> entries;
  entries.reserve(live.size());
  for (const Entry& e : run) {
    if (isLive(e)) entries.push_back(e);
  }
  for (const Entry& e : heap) {
    if (isLive(e)) entries.push_back(e);
  }
  std::sort(entries.begin(), entries.end(), before);
  std::vector<Callback_sp> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.push_back(*live.lookup(e.id));
  return out;
}

void TimerQueue::clear() {
  run.clear();
  heap.clear();
  stale = 0;
  settled = true;
  live.clear();
}

void TimerQueue::abandon() {
  // Kept where nothing frees it (and leak checkers still see it), so that
  // none is destroyed.
  static std::vector<IdIndex<Callback_sp> >* kept = new std::vector<IdIndex<Callback_sp> >();
  kept->push_back(std::move(live));
  live = IdIndex<Callback_sp>();
  clear();
}

void TimerQueue::heapPush(Entry e) {
  size_t i = heap.size();
  heap.push_back(e);
  while (i > 0) {
    size_t parent = (i - 1) / 4;
    if (!before(e, heap[parent])) break;
    heap[i] = heap[parent];
    i = parent;
  }
  heap[i] = e;
}

void TimerQueue::heapPopFront() {
  heap.front() = heap.back();
  heap.pop_back();
  if (!heap.empty()) siftDown(0);
  // A burst of timers should not keep its memory once it has run.
  if (heap.capacity() > kMinShrink && heap.size() < heap.capacity() / 4) heap.shrink_to_fit();
}

void TimerQueue::siftDown(size_t i) {
  size_t n = heap.size();
  if (i >= n) return;
  Entry e = heap[i];
  for (;;) {
    size_t first = 4 * i + 1;
    if (first >= n) break;
    size_t last = std::min(first + 4, n);
    size_t least = first;
    for (size_t c = first + 1; c < last; ++c) {
      if (before(heap[c], heap[least])) least = c;
    }
    if (!before(heap[least], e)) break;
    heap[i] = heap[least];
    i = least;
  }
  heap[i] = e;
}

}  // namespace tovrel2
