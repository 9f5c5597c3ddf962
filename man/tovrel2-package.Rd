\name{tovrel2-package}
\alias{tovrel2-package}
\alias{tovrel2}
\docType{package}
\title{Event loops for R}
\description{
Schedule R functions (and, from other packages' C code, native functions) to
run after a delay on the global loop or on private loops that form a tree.
Background threads wait on file descriptors and hand their readiness to a
callback.
}
\section{When callbacks run}{
Callbacks always run on R's main thread, one at a time, in the order of
their due times (callbacks due at the same time run in the order they were
scheduled). They run:
\itemize{
  \item by themselves, for the global loop and its descendants, while R sits
    idle at its interactive prompt: a 10 ms tick runs what is due;
  \item when R code asks a loop to run what is due, with \code{\link{run_now}}
    (optionally waiting for something to become due) or
    \code{\link{run_until_idle}} -- this is the only way in scripts,
    \code{Rscript}, and inside long computations;
  \item never by themselves in the middle of other R code: the tick does not
    run them while R evaluates a top-level expression, inside
    \code{Sys.sleep()}, \code{readline()} or \code{browser()}, or nested
    inside another callback. A callback may itself call
    \code{\link{run_now}} on a loop; that runs what is due there as usual.
}
Private loops created with \code{\link{create_loop}(parent = NULL)} are never
run by themselves: run them with \code{\link{run_now}}.

An error in a callback run by \code{\link{run_now}} is raised by that call.
A callback that fails while it runs by itself at the prompt is reported on
the error stream, and a warning raised there is shown by R after the next
top-level command has been evaluated (as deferred warnings are).
}
\section{Delays, time-outs and errors}{
A delay (\code{\link{schedule}}) is any finite number of seconds; zero or
negative means as soon as possible. A time-out (\code{\link{run_now}},
\code{\link{wait_fd}}) is zero or more seconds; \code{Inf} waits without
limit and a negative time-out is an error.

The functions check their arguments before they do anything. A wrong
argument raises an error that names the call, of class
\code{"tovrel2_error"} with a subclass for its kind:
\code{"tovrel2_invalid_argument"}, or \code{"tovrel2_loop_destroyed"} for a
loop that was destroyed. Catch them with, for instance,
\code{tryCatch(expr, tovrel2_loop_destroyed = function(e) ...)}.
}
\section{C interface}{
Other packages reach the scheduler from any thread through C-callable
functions declared in the header \file{tovrel2.h} (use \code{LinkingTo:
tovrel2} and \code{Imports: tovrel2}; the client's NAMESPACE needs no
\code{import(tovrel2)}, as \code{tovrel2_api_init()} loads the namespace);
see that header for which thread may call what and how to check the
interface version. C code names loops by the integer of
\code{\link{loop_id}}; it can cancel its callbacks by id and schedule them
with a function that frees their data when they will never run. R code
cancels a native callback with \code{\link{cancel_callback}}.
}
\seealso{\code{\link{schedule}}, \code{\link{run_now}}, \code{\link{create_loop}},
\code{\link{with_loop}}, \code{\link{list_queue}}, \code{\link{wait_fd}},
\code{\link{log_level}}}
