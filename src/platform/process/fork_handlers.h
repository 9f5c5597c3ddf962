// Handlers around fork(): prepare runs in the forking thread before the
// fork, parent and child in that thread afterwards, in the parent and in
// the child. The child has only the forking thread, so its handler may
// touch only memory and atomics. Registered once, for the life of the
// process; nothing happens where the platform cannot fork. Any thread.
#ifndef TOVREL2_PLATFORM_FORK_HANDLERS_H
#define TOVREL2_PLATFORM_FORK_HANDLERS_H

namespace tovrel2 {

// False when the platform refused to register them.
bool registerForkHandlers(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace tovrel2

#endif
