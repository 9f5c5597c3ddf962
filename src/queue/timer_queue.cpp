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
// How far ahead in the run a pop starts loading the callback that a later
// pop hands over; its time point starts at half the distance.
const size_t kAhead = 8;

void prefetchCallback(const Callback* callback) {
  // From its shared block's counts (just before it) to its last fields.
  const char* at = reinterpret_cast<const char*>(callback);
  prefetchLine(at - 16);
  prefetchLine(at + 48);
  prefetchLine(at + 96);
}
}  // namespace

void TimerQueue::push(Callback_sp callback) {
  int64_t key = callback->getWhen().order_key();
  uint64_t id = callback->getCallbackId();
  push(key, id, std::move(callback));
}

void TimerQueue::push(int64_t key, uint64_t id, Callback_sp callback) {
  Entry e{key, id};
  if (run.empty() || (run.back().key <= e.key && run.back().id < e.id)) {
    run.push_back(RunEntry{e.key, e.id, std::move(callback)});
    ++runLive;
  } else {
    live.insert(e.id, std::move(callback));
    heapPush(e);
  }
  // A new entry is live, so a settled front stays settled.
}

TimerQueue::RunEntry* TimerQueue::findInRun(uint64_t id) {
  if (run.empty()) return nullptr;
  size_t last = run.size() - 1;
  uint64_t low = run[0].id, high = run[last].id;
  if (id < low || id > high) return nullptr;
  // Two guesses from the ids, the second from where the first landed,
  // then steps doubling away from it until the id is passed, then
  // halving: a few entries apart when the ids are evenly spread (the
  // first guess may be some way off once entries were swept out at
  // random), and never worse than twice a binary search when they are not.
  size_t at = 0;
  if (high != low) {
    double perId = static_cast<double>(last) / static_cast<double>(high - low);
    at = std::min(last, static_cast<size_t>(static_cast<double>(id - low) * perId));
    uint64_t landed = run[at].id;
    double off = (static_cast<double>(id) - static_cast<double>(landed)) * perId;
    double second =
        std::max(0.0, std::min(static_cast<double>(last), static_cast<double>(at) + off));
    at = static_cast<size_t>(second);
  }
  // The id, if queued, is in run[lo..hi].
  size_t lo, hi;
  size_t step = 1;
  if (run[at].id <= id) {
    for (; at + step <= last && run[at + step].id <= id; step *= 2) at += step;
    lo = at;
    hi = std::min(last, at + step - 1);
  } else {
    for (; step <= at && run[at - step].id > id; step *= 2) at -= step;
    lo = step <= at ? at - step : 0;
    hi = at;
  }
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (run[mid].id < id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (run[lo].id != id || !run[lo].callback) return nullptr;
  return &run[lo];
}

bool TimerQueue::frontInRun() const {
  if (heap.empty()) return true;
  if (run.empty()) return false;
  return before(run.front(), heap.front());
}

void TimerQueue::settle() {
  if (settled) return;
  for (;;) {
    if (frontInRun()) {
      if (run.front().callback) break;
      run.pop_front();
    } else {
      if (isLive(heap.front())) break;
      heapPopFront();
    }
    --stale;
  }
  settled = true;
}

const Callback& TimerQueue::front() {
  settle();
  if (frontInRun()) return *run.front().callback;
  return **live.lookup(heap.front().id);
}

int64_t TimerQueue::frontKey() {
  settle();
  return frontInRun() ? run.front().key : heap.front().key;
}

Callback_sp TimerQueue::pop() {
  settle();
  Callback_sp callback;
  if (frontInRun()) {
    callback = std::move(run.front().callback);
    run.pop_front();
    --runLive;
    // A run filled faster than it drains has let its callbacks go cold by
    // the time they reach the front; the order of later pops is known
    // here, so their misses overlap this callback's work.
    if (run.size() > kAhead) {
      if (const Callback* ahead = run[kAhead].callback.get()) prefetchCallback(ahead);
    }
    // Its time point is let go with it, and was made on another thread.
    if (run.size() > kAhead / 2) {
      if (const Callback* near = run[kAhead / 2].callback.get()) near->getWhen().prefetch();
    }
  } else {
    uint64_t id = heap.front().id;
    heapPopFront();
    live.remove(id, &callback);
  }
  settled = stale == 0;
  return callback;
}

Callback_sp TimerQueue::take(uint64_t id) {
  Callback_sp callback;
  if (!live.remove(id, &callback)) {
    RunEntry* entry = findInRun(id);
    if (entry == nullptr) return callback;
    callback = std::move(entry->callback);
    --runLive;
  }
  ++stale;
  settled = false;
  if (stale >= kMinSweep && stale > size()) sweep();
  return callback;
}

void TimerQueue::sweep() {
  run.removeIf([](const RunEntry& e) { return !e.callback; });
  auto dead = [this](const Entry& e) { return !isLive(e); };
  heap.erase(std::remove_if(heap.begin(), heap.end(), dead), heap.end());
  if (heap.capacity() > kMinShrink && heap.size() < heap.capacity() / 4) heap.shrink_to_fit();
  for (size_t i = heap.size() / 4 + 1; i-- > 0;) siftDown(i);
  stale = 0;
  settled = true;
}

std::vector<Callback_sp> TimerQueue::snapshot() const {
  // The run is in order already; the heap's live entries are sorted and
  // merged in.
  std::vector<Entry> entries;
  entries.reserve(live.size());
  for (const Entry& e : heap) {
    if (isLive(e)) entries.push_back(e);
  }
  std::sort(entries.begin(), entries.end(), before<Entry, Entry>);
  std::vector<Callback_sp> out;
  out.reserve(size());
  auto next = entries.begin();
  for (size_t i = 0; i < run.size(); ++i) {
    const RunEntry& e = run[i];
    if (!e.callback) continue;
    for (; next != entries.end() && before(*next, e); ++next) out.push_back(*live.lookup(next->id));
    out.push_back(e.callback);
  }
  for (; next != entries.end(); ++next) out.push_back(*live.lookup(next->id));
  return out;
}

void TimerQueue::clear() {
  run.clear();
  runLive = 0;
  heap.clear();
  stale = 0;
  settled = true;
  live.clear();
}

void TimerQueue::abandon() {
  // Kept where nothing frees it (and leak checkers still see it), so that
  // none is destroyed.
  static std::vector<IdIndex<Callback_sp> >* kept = new std::vector<IdIndex<Callback_sp> >();
  static std::vector<RingBuffer<RunEntry> >* keptRuns = new std::vector<RingBuffer<RunEntry> >();
  kept->push_back(std::move(live));
  live = IdIndex<Callback_sp>();
  keptRuns->push_back(std::move(run));
  run = RingBuffer<RunEntry>();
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
