// Reading the exported R functions' arguments without R's help, for the
// calls whose arguments are plain: each reader says yes only where the R
// checks would accept the value and read it the same, and no for
// anything else, which then goes to the R checks that word the error (or
// accept what only R can judge, such as a builtin). None raises or
// allocates. R's main thread.
#ifndef TOVREL2_RBINDING_ARGUMENTS_H
#define TOVREL2_RBINDING_ARGUMENTS_H

#include <cpp11/R.hpp>

#include <vector>

namespace tovrel2 {

// The id of a loop handle, or NA when the value is not one. It does not
// say the loop still exists.
int handleLoopId(SEXP loop);
// The loop a call names: the current one (nothing given), or a handle's
// whose loop exists; NA otherwise.
int liveLoopId(SEXP loop, bool current);
// A closure that `nargs` values fill by position: enough parameters
// before `...` (or a `...`), and every one without a default among the
// first `nargs`.
bool fitsByPosition(SEXP fn, int nargs);
// A closure that R matches a call to without error and with every
// parameter that has no default filled: `lead` values by position, then
// `given` values named by elements 1.. of `names` ("" by position; R
// NULL: all by position).
bool fitsCall(SEXP fn, int lead, SEXP names, R_xlen_t given);
// A callback that fits what it will be called with: `lead` values from
// the library, then, with `bound` TRUE, the values that list(fn,
// <values>) holds (see rcall/held_callback.h).
bool plainHeld(SEXP callback, bool bound, int lead);
// Whether the first value that list(fn, <values>) holds is a loop handle
// given by position: where the loop was given before `...`, which a call
// on the current loop must tell apart (see split_loop() in R).
bool loopAmongValues(SEXP callback);
// A plain finite number of seconds, not past the R check's clip.
bool plainDelay(SEXP delay, double& secs);
// A plain number of 0 or more seconds; past the longest wait, Inf.
bool plainTimeout(SEXP timeout, double& secs);
// TRUE or FALSE, alone and without attributes.
bool plainFlag(SEXP flag, bool& value);
// Descriptors, 0 or more, as a plain integer or whole double vector
// (NULL: none) whose one attribute may be its names.
bool plainDescriptors(SEXP fds, std::vector<int>& out);
// Some of "read", "write" and "except", each once: their PollWants bits.
bool plainEvents(SEXP events, int& bits);

}  // namespace tovrel2

#endif
