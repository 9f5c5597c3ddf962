// Fork handlers on pthread_atfork.
#include <pthread.h>

#include "fork_handlers.h"

namespace tovrel2 {

bool registerForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) {
  return pthread_atfork(prepare, parent, child) == 0;
}

}  // namespace tovrel2
