// The Win32 machinery of the autorunner: a message-only window of class
// "R_TOVREL2_WINDOW_CLASS" owned by the thread that creates it, a 10 ms
// timer (id 1) that ticks while that thread processes its messages, and
// message 1125, which other threads post so that the owner starts the
// timer. Everything a tick asks of R goes through AutorunnerSeam, so
// this file knows nothing of R (and its header nothing of <windows.h>).
//
// A tick at R's top level runs the seam's callbacks, then stops the
// timer if the seam reports loop 0 idle; a tick elsewhere changes
// nothing. Arming a running timer leaves it alone, so that a stream of
// armings cannot keep pushing the next tick away. Posts coalesce: one
// is outstanding at most. Nothing thrown by the seam leaves a window
// procedure; it is reported as one line through seam.print.
#ifndef TOVREL2_DRIVER_AUTORUNNER_WINDOW_WIN32_H
#define TOVREL2_DRIVER_AUTORUNNER_WINDOW_WIN32_H

#include <exception>

namespace tovrel2 {

struct AutorunnerSeam {
  bool (*atTopLevel)();
  void (*runCallbacks)();
  bool (*idle)();
  // Whether an exception carries an R error or interrupt out of R.
  bool (*isRUnwind)(const std::exception& e);
  void (*print)(const char* text);
  // On the owner, for every wake-up posted by another thread; must not throw.
  void (*onWake)();
};

enum class WindowStart { created, noClass, noWindow };

// The owner-to-be. Registers the class and creates the window; does
// nothing (created) when the window exists already. On noWindow the
// class stays registered.
WindowStart createAutorunnerWindow(const AutorunnerSeam& seam);
// Any thread.
bool autorunnerWindowExists();
bool onAutorunnerWindowThread();
// The owner: starts the timer unless it runs. False when SetTimer failed.
bool armAutorunnerTimer();
// Any thread: posts message 1125 unless one is outstanding; does
// nothing without a window.
void postAutorunnerWake();
// The owner: stops the timer, destroys the window and unregisters the
// class, so that no message reaches code that is about to be unloaded.
void destroyAutorunnerWindow();

}  // namespace tovrel2

#endif
