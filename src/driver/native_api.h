// The C-callable interface for other packages, registered under
// "tovrel2" by the library's initialisation. Every function may be called from any thread and never
// throws or jumps into its caller; failures are its documented results.
#ifndef TOVREL2_DRIVER_NATIVE_API_H
#define TOVREL2_DRIVER_NATIVE_API_H

#include <cstdint>

extern "C" {
// The new callback's id, or 0 when nothing was scheduled (no such loop,
// no function, or a failure of the library).
uint64_t execTovrelNative2(void (*func)(void* data), void* data, double delaySecs, int loopId);
int apiVersion();
}

#endif
