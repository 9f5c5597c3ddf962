#include "callback_registry.h"

#include "rcall/unwind.h"

namespace tovrel2 {

CallbackRegistry::CallbackRegistry(int id, Mutex* mutex)
    : id(id), intake(std::make_shared<CallbackIntake>()), fd_waits(0), mutex(mutex) {}

CallbackRegistry::~CallbackRegistry() {
  // A chain of loops that only their links keep alive would otherwise be
  // destroyed recursively, one stack frame per level. Loops whose last
  // owner is this walk give up their links first, so each is destroyed
  // without nested destructions.
  std::vector<std::shared_ptr<CallbackRegistry> > orphans = std::move(children);
  children.clear();
  if (parent) orphans.push_back(std::move(parent));
  while (!orphans.empty()) {
    std::shared_ptr<CallbackRegistry> loop = std::move(orphans.back());
    orphans.pop_back();
    if (loop.use_count() != 1) continue;
    for (auto& child : loop->children) orphans.push_back(std::move(child));
    loop->children.clear();
    if (loop->parent) orphans.push_back(std::move(loop->parent));
  }
  // Producers may still hold the intake: refuse them from now on.
  intake->close([](int64_t, uint64_t, Callback_sp&&) {});
  queue.clear();
}

void CallbackRegistry::takeIntake() const {
  intake->take([this](int64_t key, uint64_t id, Callback_sp&& callback) {
    queue.push(key, id, std::move(callback));
  });
}

void CallbackRegistry::closeIntake() {
  intake->close([this](int64_t key, uint64_t id, Callback_sp&& callback) {
    queue.push(key, id, std::move(callback));
  });
}

void CallbackRegistry::forgetQueuedInChild() {
  for (auto& entry : waits) entry.second->forgetInChild();
  // Left to leak, as the callbacks below.
  new std::unordered_map<uint64_t, std::shared_ptr<PendingWait> >(std::move(waits));
  waits.clear();
  fd_waits.store(0);
  takeIntake();
  // Left to leak: destroying them would run the parent's clients' drop
  // functions in the child.
  queue.abandon();
}

void CallbackRegistry::addWait(std::shared_ptr<PendingWait> wait) {
  ScopedLock lock(*mutex);
  uint64_t key = wait->id();
  waits.emplace(key, std::move(wait));
  fd_waits.store(static_cast<int>(waits.size()));
}

bool CallbackRegistry::removeWait(const PendingWait& wait) {
  std::shared_ptr<PendingWait> removed;  // let go after the unlock
  ScopedLock lock(*mutex);
  auto found = waits.find(wait.id());
  if (found == waits.end() || found->second.get() != &wait) return false;
  removed = std::move(found->second);
  waits.erase(found);
  fd_waits.store(static_cast<int>(waits.size()));
  return true;
}

std::shared_ptr<PendingWait> CallbackRegistry::findWait(uint64_t waitId) const {
  ScopedLock lock(*mutex);
  auto found = waits.find(waitId);
  return found == waits.end() ? std::shared_ptr<PendingWait>() : found->second;
}

std::vector<std::shared_ptr<PendingWait> > CallbackRegistry::waitsSnapshot() const {
  ScopedLock lock(*mutex);
  std::vector<std::shared_ptr<PendingWait> > out;
  out.reserve(waits.size());
  for (auto& entry : waits) out.push_back(entry.second);
  return out;
}

void CallbackRegistry::endWaits() {
  std::unordered_map<uint64_t, std::shared_ptr<PendingWait> > ending;
  {
    ScopedLock lock(*mutex);
    ending.swap(waits);
    fd_waits.store(0);
  }
  // With the lock free: ending a wait tells the descriptor-wait service.
  for (auto& entry : ending) entry.second->loopGone();
}

uint64_t CallbackRegistry::insert(Callback_sp callback) {
  uint64_t callbackId = callback->getCallbackId();
  ScopedLock lock(*mutex);
  queue.push(std::move(callback));
  return callbackId;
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
  takeIntake();  // a callback still in the intake can be cancelled too
  return queue.take(callbackId);
}

Callback_sp CallbackRegistry::pop(const Timestamp& time, Optional<Timestamp>* next) {
  ScopedLock lock(*mutex);
  // As due(time, false), without taking the recursive lock a second time
  // for every callback run.
  takeIntake();
  if (queue.empty()) return Callback_sp();
  if (queue.frontKey() > time.order_key()) {
    if (next != nullptr) *next = Optional<Timestamp>(queue.front().getWhen());
    return Callback_sp();
  }
  return queue.pop();
}

template <typename Visit>
bool CallbackRegistry::anyInSubtree(Visit visit) const {
  if (visit(*this)) return true;
  if (children.empty()) return false;
  // An explicit stack: trees may be far deeper than the C stack allows.
  // Links change only under the lock, which the caller holds.
  std::vector<const CallbackRegistry*> pending;
  for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(it->get());
  while (!pending.empty()) {
    const CallbackRegistry* loop = pending.back();
    pending.pop_back();
    if (visit(*loop)) return true;
    for (auto it = loop->children.rbegin(); it != loop->children.rend(); ++it) {
      pending.push_back(it->get());
    }
  }
  return false;
}

bool CallbackRegistry::due(const Timestamp& time, bool recursive) const {
  ScopedLock lock(*mutex);
  int64_t key = time.order_key();
  auto dueHere = [&](const CallbackRegistry& loop) {
    loop.takeIntake();
    return !loop.queue.empty() && !(loop.queue.frontKey() > key);
  };
  return recursive ? anyInSubtree(dueHere) : dueHere(*this);
}

Optional<Timestamp> CallbackRegistry::nextTimestamp(bool recursive) const {
  ScopedLock lock(*mutex);
  Optional<Timestamp> result;
  // Depth first in child order, so that on a tie the time found first stays.
  auto earliest = [&](const CallbackRegistry& loop) {
    loop.takeIntake();
    if (loop.queue.empty()) return false;
    const Timestamp& t = loop.queue.front().getWhen();
    if (!result.has_value() || t < result.value()) result = Optional<Timestamp>(t);
    return false;
  };
  if (recursive) {
    anyInSubtree(earliest);
  } else {
    earliest(*this);
  }
  return result;
}

SEXP CallbackRegistry::list() const {
  // A snapshot, so that R allocates with the lock free; the snapshot's
  // handles keep each callback, and so its R function, alive meanwhile.
  std::vector<Callback_sp> snapshot;
  {
    ScopedLock lock(*mutex);
    takeIntake();
    snapshot = queue.snapshot();
  }
  Timestamp now;
  return tovrel2::unwind_protect([&]() -> SEXP {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(snapshot.size())));
    for (size_t i = 0; i < snapshot.size(); ++i) {
      SET_VECTOR_ELT(out, static_cast<R_xlen_t>(i), snapshot[i]->rRepresentation(now));
    }
    UNPROTECT(1);
    return out;
  });
}

bool CallbackRegistry::empty() const {
  if (fd_waits.load() > 0) return false;
  ScopedLock lock(*mutex);
  takeIntake();
  return queue.empty();
}

bool CallbackRegistry::emptyInSubtree() const {
  ScopedLock lock(*mutex);
  return !anyInSubtree([](const CallbackRegistry& loop) { return !loop.empty(); });
}

size_t CallbackRegistry::size() const {
  ScopedLock lock(*mutex);
  takeIntake();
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

}  // namespace tovrel2
