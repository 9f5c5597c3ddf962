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
// As execTovrelNative2; when the callback is let go without having run
// (cancelled, or its loop destroyed), drop(data) is called instead,
// once, on R's main thread. Never called when the result is 0.
uint64_t execTovrelNativeDrop(void (*func)(void* data), void (*drop)(void* data), void* data,
                              double delaySecs, int loopId);
// 1 when a queued callback with that id was removed from that loop's own
// queue, 0 otherwise. Never destroys the callback off R's main thread.
int cancelTovrelNative(uint64_t callbackId, int loopId);
int apiVersion();
}

#endif
