// An R callback as the library holds it: an R function, or
// list(fn, <values>) for one scheduled with values bound. The values are
// passed after what the library passes (a wait's readiness), by position
// or by their names, and reach fn through `...` of a frame made for the
// call, so that the call an error names shows fn and `...`, never the
// values. Keeping only the list costs R's collector two objects a
// pending callback; the frame is made when it runs. R's main thread.
#ifndef TOVREL2_RCALL_HELD_CALLBACK_H
#define TOVREL2_RCALL_HELD_CALLBACK_H

#include <cpp11/R.hpp>

namespace tovrel2 {

// The function a held callback calls (what lists and reports show).
SEXP heldFunction(SEXP held);
// How many values a held callback binds (0 for a plain function).
R_xlen_t heldValueCount(SEXP held);
// Calls the held callback in R's global environment, with `lead` first
// unless it is NULL. REQUIRES: inside tovrel2::unwind_protect.
void callHeld(SEXP held, SEXP lead);

}  // namespace tovrel2

#endif
