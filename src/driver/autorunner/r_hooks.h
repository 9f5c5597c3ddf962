// The autorunner's hooks in R: a top-level task callback and global
// calling handlers for errors and interrupts, built from R source text,
// which tell the autorunner that R has shown life (a top-level
// expression succeeded, or an error or interrupt is on its way to the
// prompt). R's main thread only; no lock. The hooks reach the library
// through a state environment that removeTopLevelTaskCallback clears, so
// that hooks R still holds after an unload do nothing.
#ifndef TOVREL2_DRIVER_R_HOOKS_H
#define TOVREL2_DRIVER_R_HOOKS_H

#include <cpp11/R.hpp>

namespace tovrel2 {

// Registers the task callback; from then on both hooks call onLife each
// time R shows life. R errors leave as tovrel2::unwind_exception.
void addTopLevelTaskCallback(void (*onLife)());

// Clears the hooks' state and removes the task callback. R errors leave
// as tovrel2::unwind_exception.
void removeTopLevelTaskCallback();

// Once the task callback exists, and once per process: R accepts global
// handlers only with no handler on the stack, as at its prompt, and they
// cannot be taken back. A failure is not tried again; R errors leave as
// tovrel2::unwind_exception.
void addGlobalHandlersOnce();
bool globalHandlersAdded();

}  // namespace tovrel2

// The entry points the hooks call through .Call.
extern "C" SEXP rShowedLife();
// True when a user's error handler takes the condition, which lets R
// skip its own message.
extern "C" SEXP rConditionHook(SEXP condition, SEXP calls);

#endif
