/*
 * Keeps each stage's steps in atomic arrays, which setForkSteps fills and the three handlers read
 * around a fork.
 */
#include "fork_protocol.h"

#include <atomic>

#include "platform/process/fork_handlers.h"

namespace tovrel2 {

namespace {

// The enumerator count follows five stages, so it is 5.
const int kStages = static_cast<int>(ForkStage::count);

std::atomic<void (*)()> prepares[kStages];
std::atomic<void (*)()> parents[kStages];
std::atomic<void (*)()> children[kStages];

void prepare() {
  for (int i = 0; i < kStages; ++i) {
    if (auto step = prepares[i].load()) step();
  }
}

void parent() {
  for (int i = kStages - 1; i >= 0; --i) {
    if (auto step = parents[i].load()) step();
  }
}

void child() {
  for (int i = 0; i < kStages; ++i) {
    if (auto step = children[i].load()) step();
  }
}

}  // namespace

bool setForkSteps(ForkStage stage, ForkSteps steps) {
  // Initialised once: later calls only replace their stage's steps and return the first
  // registration's result, even a refusal.
  static const bool registered = tovrel2::registerForkHandlers(prepare, parent, child);
  int i = static_cast<int>(stage);
  prepares[i].store(steps.prepare);
  parents[i].store(steps.parent);
  children[i].store(steps.child);
  return registered;
}

}  // namespace tovrel2
