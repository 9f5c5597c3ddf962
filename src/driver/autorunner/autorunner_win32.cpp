// The autorunner on Windows: the message-only window of
// autorunner_window_win32, whose timer ticks while R processes window
// messages at its prompt, bound here to R.
#include "driver/autorunner/autorunner.h"
#include "driver/autorunner/autorunner_window_win32.h"
#include "driver/failure/callback_failure.h"
#include "driver/process/main_thread_release.h"
#include "driver/run/run.h"
#include "rcall/unwind.h"

#ifdef TOVREL2_TEST_SEAMS
// Under wine no R evaluates sys.nframe(); the test build lets the
// end-to-end test answer in its place, on the window's thread as R would.
static bool (*topLevelTest)() = tovrel2::at_top_level;
extern "C" void tovrel2_testSetTopLevel(bool (*test)()) {
  topLevelTest = test != nullptr ? test : tovrel2::at_top_level;
}
#endif

namespace tovrel2 {

namespace {

#ifdef TOVREL2_TEST_SEAMS
bool rAtTopLevel() { return topLevelTest(); }
#else
bool rAtTopLevel() { return at_top_level(); }
#endif
// A failing callback is reported here, with the line that names it.
void rRunCallbacks() {
  runReportingFailures([] { execCallbacksForTopLevel(); });
}
bool rIdle() { return idle(0); }
bool rUnwind(const std::exception& e) {
  return dynamic_cast<const cpp11::unwind_exception*>(&e) != nullptr;
}
void rPrint(const char* text) { REprintf("%s", text); }
void rWake() { releaseParkedObjects(); }

const AutorunnerSeam rSeam = {rAtTopLevel, rRunCallbacks, rIdle, rUnwind, rPrint, rWake};

}  // namespace

void ensureAutorunnerInitialized() {
  switch (createAutorunnerWindow(rSeam)) {
    case WindowStart::created:
      return;
    case WindowStart::noClass:
      tovrel2::stop("Failed to register window class");
    case WindowStart::noWindow:
      tovrel2::stop("Failed to create message-only window");
  }
}

// The window's tick is periodic: the due time does not move it.
void armAutorunner(const Timestamp&) {
  if (!autorunnerWindowExists()) return;
  if (!armAutorunnerTimer()) tovrel2::stop("Failed to schedule callback timer");
}

void armAutorunnerFromAnyThread() {
  if (onAutorunnerWindowThread()) {
    armAutorunner(Timestamp());
  } else {
    postAutorunnerWake();
  }
}

// No stand-in for readiness: the window's tick finds the deliveries.
void followServiceReadiness() {}

void shutdownAutorunner() { destroyAutorunnerWindow(); }

// The window is made anew by the fresh static state of a reload.
void reviveAutorunner() {}

}  // namespace tovrel2
