// The library's one set of fork handlers. Every module that holds a lock
// another thread may hold when some thread forks, or state that a forked
// child must not share with its parent, gives its steps for its stage.
// Before a fork the prepare steps run in stage order, which is the lock
// order of the whole library: a stage's locks are taken only after those
// of the stages above it, by every thread. After the fork the parent
// steps run in the reverse order, releasing them; the child steps run in
// stage order, in the child's one thread, touching memory and atomics
// and making each lock anew (Mutex::renewInChild), never unlocking the
// copies, which name a thread of the parent as their owner.
//
// Steps may be given from any thread, at any time; a stage whose steps
// are not given yet is skipped. Nothing happens where the platform
// cannot fork.
#ifndef TOVREL2_DRIVER_FORK_PROTOCOL_H
#define TOVREL2_DRIVER_FORK_PROTOCOL_H

namespace tovrel2 {

enum class ForkStage {
  descriptorService,  // its work lock, then its inbox lock
  table,              // the loop table's lock (every loop's queue)
  parked,             // the list of what waits for R's main thread
  mainSleep,          // no lock: the sleep's descriptors are the parent's
  autorunner,         // no lock: its tick thread is the parent's
  count
};

struct ForkSteps {
  void (*prepare)();  // each may be null
  void (*parent)();
  void (*child)();
};

// False when the platform refused the handlers.
bool setForkSteps(ForkStage stage, ForkSteps steps);

}  // namespace tovrel2

#endif
