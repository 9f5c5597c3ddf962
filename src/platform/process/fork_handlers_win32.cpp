// Windows has no fork(): there is nothing to handle.
#include "fork_handlers.h"

namespace tovrel2 {

bool registerForkHandlers(void (*)(), void (*)(), void (*)()) { return true; }

}  // namespace tovrel2
