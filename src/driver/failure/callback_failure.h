// What the autorunner does when a callback fails while R idles at its
// prompt: the three lines on R's error stream (R has printed its own
// error message before), then one that names the callback (its id, its
// loop and where it came from); or, when the user set an error handler
// on the callback's loop or an ancestor, that handler is called instead,
// with the condition and the same facts, and nothing is printed.
//
// The run notes each callback before it invokes it while reporting is
// on; the error hook of R's global calling handlers hands over the
// condition. R's main thread only.
#ifndef TOVREL2_DRIVER_CALLBACK_FAILURE_H
#define TOVREL2_DRIVER_CALLBACK_FAILURE_H

#include <cpp11/R.hpp>

#include <functional>

#include "queue/timer_queue.h"  // Callback_sp

namespace tovrel2 {

// Runs the autorunner's passes with reporting on; a failure is reported
// and ends them. Never throws.
void runReportingFailures(const std::function<void()>& passes);

// Whether the run should note what it invokes.
bool reportingFailures();
// The run is about to invoke callback on loop loopId; null: it returned.
void noteInvoking(const Callback_sp& callback, int loopId);

// From the error hook, with the condition R signals. True when an error
// handler will take it: the hook then leaves without R's message.
// `calls`: sys.calls() where it was signalled, the hook's own last.
bool conditionSignalled(SEXP condition, SEXP calls);

// The callback a run invokes now, whatever the run's mode, for the
// fields of a failure; a note lasts while it lives and restores the one
// before (runs nest).
class RunningNote {
 public:
  RunningNote(const Callback* callback, int loopId);
  ~RunningNote();
  RunningNote(const RunningNote&) = delete;
  RunningNote& operator=(const RunningNote&) = delete;

 private:
  const Callback* previous;
  int previousLoop;
};

// Runs body (a run that R code asked for) so that an error a callback
// signals in it reaches R's handlers as a copy with the fields
// callback_id, callback_loop and callback_origin, its class and message
// unchanged; an error that has them already (from an inner run) is left
// alone. Failures of body leave as they came.
bool withFailureFields(const std::function<bool()>& body);

// The package's R function that names the callback or calls the user's
// handler: function(mode, condition, id, loop, callback, calls), mode "check"
// (would a handler take it?), "handle", "name", or "lost" (the handler
// failed: the condition it was given is printed too); TRUE when a handler
// took it or would. Mode "raise" signals the condition again with the
// fields of withFailureFields().
void setFailureReporter(SEXP reporter);

}  // namespace tovrel2

#endif
