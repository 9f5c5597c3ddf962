#include "library_resident.h"

namespace tovrel2 {

// Not pinned on Windows yet: a reload there starts from fresh static
// state, which the Windows autorunner relies on to make its window again.
bool keepLibraryResident() { return false; }

}  // namespace tovrel2
