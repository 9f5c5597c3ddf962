#include "callback_registry.h"

#include <cmath>

#include "rcall/unwind.h"

namespace {

// Waits longer than this are sliced so that user interrupts are seen.
const double kMaxWaitSlice = 2.0;
// "No limit": about 950 years, still representable as a time point.
const double kForever = 3e10;

}  // namespace

CallbackRegistry::CallbackRegistry(int id, Mutex* mutex, ConditionVariable* condvar)
    : id(id), fd_waits(0), mutex(mutex), condvar(condvar) {}

CallbackRegistry::~CallbackRegistry() {
  children.clear();
  parent.reset();
  byId.clear();
  queue.clear();
}

uint64_t CallbackRegistry::insert(Callback_sp callback, bool signal) {
  {
    ScopedLock lock(*mutex);
    // Most new callbacks are due after every queued one: the hint makes
    // that insertion constant time.
    auto placed = queue.insert(queue.end(), callback);
    byId.emplace(callback->getCallbackId(), placed);
  }
  // After the unlock, so that the waiter finds the mutex free.
  if (signal) condvar->signal();
  return callback->getCallbackId();
}

uint64_t CallbackRegistry::add(void (*func)(void*), void* data, double delaySecs) {
  return add(nativeCall(func, data), delaySecs);
}

uint64_t CallbackRegistry::add(std::function<void()> func, double delaySecs) {
  return insert(std::make_shared<StdFunctionCallback>(Timestamp(delaySecs), std::move(func)));
}

uint64_t CallbackRegistry::add(SEXP func, double delaySecs) {
  return insert(std::make_shared<cpp4rFunctionCallback>(Timestamp(delaySecs), func));
}

bool CallbackRegistry::cancel(uint64_t callbackId) {
  return take(callbackId) != nullptr;  // destroyed after the lock is released
}

Callback_sp CallbackRegistry::take(uint64_t callbackId) {
  ScopedLock lock(*mutex);
  auto found = byId.find(callbackId);
  if (found == byId.end()) return Callback_sp();
  Callback_sp removed = *found->second;
  queue.erase(found->second);
  byId.erase(found);
  return removed;
}

Callback_sp CallbackRegistry::pop(const Timestamp& time) {
  ScopedLock lock(*mutex);
  if (!due(time, false)) return Callback_sp();
  auto first = queue.begin();
  Callback_sp callback = *first;
  byId.erase(callback->getCallbackId());
  queue.erase(first);
  return callback;
}

bool CallbackRegistry::due(const Timestamp& time, bool recursive) const {
  ScopedLock lock(*mutex);
  if (!queue.empty() && !((*queue.begin())->getWhen() > time)) return true;
  if (recursive) {
    for (const auto& child : children) {
      if (child->due(time, true)) return true;
    }
  }
  return false;
}

Optional<Timestamp> CallbackRegistry::nextTimestamp(bool recursive) const {
  ScopedLock lock(*mutex);
  Optional<Timestamp> result;
  if (!queue.empty()) result = Optional<Timestamp>((*queue.begin())->getWhen());
  if (recursive) {
    for (const auto& child : children) {
      Optional<Timestamp> t = child->nextTimestamp(true);
      if (t.has_value() && (!result.has_value() || t.value() < result.value())) result = t;
    }
  }
  return result;
}

bool CallbackRegistry::wait(double timeoutSecs, bool recursive) const {
  // NaN carries no meaning; treat it as "do not wait".
  if (std::isnan(timeoutSecs)) timeoutSecs = 0;
  if (timeoutSecs == R_PosInf || timeoutSecs < 0) timeoutSecs = kForever;
  Timestamp expire(timeoutSecs);

  ScopedLock lock(*mutex);
  for (;;) {
    Timestamp end = expire;
    Optional<Timestamp> next = nextTimestamp(recursive);
    if (next.has_value() && next.value() < expire) end = next.value();
    double waitFor = end.diff_secs(Timestamp());
    if (waitFor <= 0) break;
    if (waitFor > kMaxWaitSlice) waitFor = kMaxWaitSlice;
    condvar->timedwait(waitFor);
    // An interrupt leaves as an exception, releasing the lock on the way.
    tovrel2::unwind_protect([] { R_CheckUserInterrupt(); });
  }
  return due(Timestamp(), true);
}

SEXP CallbackRegistry::list() const {
  ScopedLock lock(*mutex);
  SEXP out = tovrel2::unwind_protect(
      [&]() -> SEXP { return Rf_allocVector(VECSXP, static_cast<R_xlen_t>(queue.size())); });
  cpp11::sexp hold(out);
  R_xlen_t i = 0;
  for (const auto& callback : queue) {
    SET_VECTOR_ELT(out, i++, callback->rRepresentation());
  }
  return out;
}

bool CallbackRegistry::empty() const {
  if (fd_waits.load() > 0) return false;
  ScopedLock lock(*mutex);
  return queue.empty();
}

size_t CallbackRegistry::size() const {
  ScopedLock lock(*mutex);
  return queue.size();
}

void testCallbackOrdering() {
  Timestamp now;
  std::function<void()> nothing;
  std::vector<StdFunctionCallback> callbacks;
  for (int i = 0; i < 100; ++i) callbacks.push_back(StdFunctionCallback(now, nothing));
  for (size_t i = 1; i < callbacks.size(); ++i) {
    const StdFunctionCallback& a = callbacks[i - 1];
    const StdFunctionCallback& b = callbacks[i];
    if (b < a) tovrel2::stop("Callback ordering is broken [1]");
    if (!(b > a)) tovrel2::stop("Callback ordering is broken [2]");
    if (a > b) tovrel2::stop("Callback ordering is broken [3]");
    if (!(a < b)) tovrel2::stop("Callback ordering is broken [4]");
  }
  for (size_t i = callbacks.size() - 1; i >= 1; --i) {
    if (callbacks[i] < callbacks[i - 1]) tovrel2::stop("Callback ordering is broken [2]");
  }
}
