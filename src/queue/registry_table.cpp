#include "registry_table.h"

#include <algorithm>

#include "rcall/unwind.h"

CallbackRegistryTable callbackRegistryTable;

CallbackRegistryTable::CallbackRegistryTable() : mutex(tct_mtx_recursive), condition(mutex) {}

void CallbackRegistryTable::create(int id, int parentId) {
  ScopedLock lock(mutex);
  if (exists(id)) {
    tovrel2::stop("Can't create event loop %d because it already exists.", id);
  }
  auto registry = std::make_shared<CallbackRegistry>(id, &mutex, &condition);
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

bool CallbackRegistryTable::remove(int id) {
  std::shared_ptr<CallbackRegistry> registry;  // released after the lock
  ScopedLock lock(mutex);
  registry = getRegistry(id);
  if (!registry) return false;
  if (registry->parent) {
    auto& siblings = registry->parent->children;
    auto self = std::find(siblings.begin(), siblings.end(), registry);
    if (self != siblings.end()) siblings.erase(self);
  }
  for (auto& child : registry->children) child->parent.reset();
  registries.erase(id);
  return true;
}

void CallbackRegistryTable::pruneRegistries() {
  ScopedLock lock(mutex);
  auto it = registries.begin();
  while (it != registries.end()) {
    auto current = it++;
    const RegistryEntry& entry = current->second;
    if (entry.rRefExists) continue;
    if (entry.registry->empty() || !entry.registry->parent) remove(current->first);
  }
}

bool CallbackRegistryTable::notifyRRefDeleted(int id) {
  ScopedLock lock(mutex);
  auto found = registries.find(id);
  if (found == registries.end() || !found->second.rRefExists) return false;
  found->second.rRefExists = false;
  pruneRegistries();
  return true;
}
