// Keeps this shared library mapped until the process ends, whatever R
// unloads. Threads that outlive an unload (descriptor waits still
// polling, the tick timer until it is joined) and handlers registered
// with the C library (fork handlers cannot be taken back) then never
// call into unmapped code. Call once, on any thread; false when the
// library could not be pinned.
#ifndef TOVREL2_PLATFORM_LIBRARY_RESIDENT_H
#define TOVREL2_PLATFORM_LIBRARY_RESIDENT_H

namespace tovrel2 {

bool keepLibraryResident();

}  // namespace tovrel2

#endif
