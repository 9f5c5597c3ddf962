#include "registry_table.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/thread/tct.h"
#include "rcall/unwind.h"

namespace tovrel2 {

// Never destroyed: client threads and the descriptor-wait service may
// still schedule while the process exits, after static destruction began.
extern "C" {
CallbackRegistryTable& callbackRegistryTable = *new CallbackRegistryTable();
}

namespace {

// The intake this thread posted to last. A loop that left its table has
// closed its intake, which then refuses the push and sends this thread to
// look the loop up again.
struct PostTarget {
  const CallbackRegistryTable* table = nullptr;
  int id = 0;
  std::shared_ptr<CallbackIntake> intake;
};

void dropTarget(void* target) { delete static_cast<PostTarget*>(target); }

// Each thread's target lives in the thread layer's storage, not in a C++
// thread_local: the runtime would run a thread_local's destructor when a
// client thread ends after R unloaded the library, in code no longer
// mapped, whereas the layer's destructors end with the library.
struct TargetKey {
  tct_tss_t key;
  bool made;
  TargetKey() : made(tct_tss_create(&key, dropTarget) == tct_thrd_success) {}
};
// Never deleted: client threads may still post while the process exits.
const TargetKey targetKey;

// Null when this thread can have no storage; its posts then look the loop
// up every time.
PostTarget* ownTarget() {
  if (!targetKey.made) return nullptr;
  PostTarget* target = static_cast<PostTarget*>(tct_tss_get(targetKey.key));
  if (target != nullptr) return target;
  target = new (std::nothrow) PostTarget();
  if (target != nullptr && tct_tss_set(targetKey.key, target) != tct_thrd_success) {
    delete target;
    target = nullptr;
  }
  return target;
}

}  // namespace

CallbackRegistryTable::CallbackRegistryTable() : mutex(tct_mtx_recursive), condition(mutex) {}

CallbackRegistryTable::~CallbackRegistryTable() {
  // A parent and its child hold each other, so rows left linked outlive
  // the table: their intakes must not take callbacks any more.
  for (auto& row : registries) row.second.registry->closeIntake();
}

uint64_t CallbackRegistryTable::post(int id, std::shared_ptr<StdFunctionCallback>& callback,
                                     bool& wake) {
  uint64_t callbackId = callback->getCallbackId();
  PostTarget uncached;
  PostTarget* own = ownTarget();
  PostTarget& target = own != nullptr ? *own : uncached;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!target.intake || target.table != this || target.id != id) {
      ScopedLock lock(mutex);
      auto found = registries.find(id);
      if (found == registries.end()) {
        target.intake.reset();
        return 0;
      }
      target.table = this;
      target.id = id;
      target.intake = found->second.registry->intakeHandle();
    }
    switch (target.intake->push(callback)) {
      case CallbackIntake::Push::first:
        wake = true;
        return callbackId;
      case CallbackIntake::Push::more:
        return callbackId;
      case CallbackIntake::Push::refused:
        target.intake.reset();
        break;
    }
  }
  return 0;
}

void CallbackRegistryTable::create(int id, int parentId) {
  ScopedLock lock(mutex);
  if (exists(id)) {
    tovrel2::stop("Can't create event loop %d because it already exists.", id);
  }
  auto registry = std::make_shared<CallbackRegistry>(id, &mutex);
  if (parentId != -1) {
    auto parent = getRegistry(parentId);
    if (!parent) {
      tovrel2::stop("Can't create registry. Parent with id %d does not exist.", parentId);
    }
    registry->parent = parent;
    parent->children.push_back(registry);
  }
  registries[id] = RegistryEntry{registry, true};
}

bool CallbackRegistryTable::exists(int id) const {
  ScopedLock lock(mutex);
  return registries.find(id) != registries.end();
}

std::shared_ptr<CallbackRegistry> CallbackRegistryTable::getRegistry(int id) const {
  ScopedLock lock(mutex);
  auto found = registries.find(id);
  if (found == registries.end()) return std::shared_ptr<CallbackRegistry>();
  return found->second.registry;
}

std::shared_ptr<CallbackRegistry> CallbackRegistryTable::detach(int id) {
  auto found = registries.find(id);
  if (found == registries.end()) return std::shared_ptr<CallbackRegistry>();
  std::shared_ptr<CallbackRegistry> registry = found->second.registry;
  if (registry->parent) {
    auto& siblings = registry->parent->children;
    auto self = std::find(siblings.begin(), siblings.end(), registry);
    if (self != siblings.end()) siblings.erase(self);
  }
  for (auto& child : registry->children) child->parent.reset();
  registry->closeIntake();
  registries.erase(found);
  released.erase(id);
  return registry;
}

bool CallbackRegistryTable::remove(int id) {
  std::shared_ptr<CallbackRegistry> registry;  // destroyed after the unlock
  {
    ScopedLock lock(mutex);
    registry = detach(id);
  }
  if (!registry) return false;
  // Its waits could deliver nowhere: they end now, so that their clients
  // get their descriptors and data back.
  registry->endWaits();
  return true;
}

void CallbackRegistryTable::pruneRegistries() {
  // Destroyed after the unlock, with the callbacks they still hold.
  std::vector<std::shared_ptr<CallbackRegistry> > removed;
  {
    ScopedLock lock(mutex);
    // Ascending ids, as a walk over every row would meet them: a child
    // orphaned here is reached in this pass only when its id is greater.
    auto it = released.begin();
    while (it != released.end()) {
      int id = *it++;
      const CallbackRegistry& registry = *registries.find(id)->second.registry;
      if (registry.empty() || !registry.parent) removed.push_back(detach(id));
    }
  }
  for (auto& registry : removed) registry->endWaits();
}

bool CallbackRegistryTable::notifyRRefDeleted(int id) {
  {
    ScopedLock lock(mutex);
    auto found = registries.find(id);
    if (found == registries.end() || !found->second.rRefExists) return false;
    found->second.rRefExists = false;
    released.insert(id);
  }
  // Outside the lock, so that what the pruning removes is destroyed with
  // the lock free. Rows change only on this thread meanwhile.
  pruneRegistries();
  return true;
}

void CallbackRegistryTable::signalChange() const {
  { ScopedLock lock(mutex); }
  condition.signal();
}

void CallbackRegistryTable::lockForFork() {
  try {
    mutex.lock();
    lockedForFork = true;
  } catch (...) {
    // Not held across the fork then; the child makes it anew all the same.
  }
}

void CallbackRegistryTable::unlockAfterFork() {
  if (!lockedForFork) return;
  lockedForFork = false;
  try {
    mutex.unlock();
  } catch (...) {
    // Never held by this thread after all: nothing to give back.
  }
}

void CallbackRegistryTable::renewInChild() {
  // The copies name a thread of the parent as their owner. The table is
  // consistent: no thread changed it while the fork held the lock.
  lockedForFork = false;
  mutex.renewInChild();
  condition.renewInChild();
  forgetQueuedInChild();
}

void CallbackRegistryTable::forgetQueuedInChild() {
  ScopedLock lock(mutex);
  for (auto& row : registries) row.second.registry->forgetQueuedInChild();
}

}  // namespace tovrel2
