\name{schedule}
\alias{schedule}
\alias{cancel_callback}
\title{Schedule an R function on a loop}
\description{
Schedule an R function to run on a loop after a delay, and cancel a callback
by its id.
}
\usage{
schedule(fn, delay = 0, loop = current_loop())
cancel_callback(id, loop = current_loop())
}
\arguments{
\item{fn}{A function that can be called with no arguments; it is called in
the global environment. A function that needs an argument is refused at
once.}
\item{delay}{Seconds from now until \code{fn} is due: any finite number.
Zero or a negative delay means as soon as possible (due at once).}
\item{loop}{The loop to schedule on or to cancel from (see
\code{\link{create_loop}}).}
\item{id}{The id of a callback as text, as \code{\link{list_queue}} shows it
and as the C interface of other packages returns it.}
}
\details{
Delays and time-outs mean the same in every function of the package: a
delay is any finite number of seconds (zero or negative: as soon as
possible); a time-out (\code{\link{run_now}}, \code{\link{wait_fd}}) is zero
or more seconds, \code{Inf} waits without limit, and a negative time-out is
an error. Spans longer than 3e10 seconds (about 950 years) are cut to that:
such a delay is due that far ahead, and such a time-out waits as \code{Inf}.

The callback runs on R's main thread when its loop runs (see
\code{\link{run_now}} and \link{tovrel2-package}). An error in it is raised by
\code{\link{run_now}}; at the interactive prompt it is reported on the error
stream. A warning raised inside a callback that runs by itself at the prompt
is shown by R, as \dQuote{Warning message: In (function () ...}, after the
next top-level command has been evaluated, as for any deferred warning;
messages and printed output appear at once.

\code{cancel_callback} searches the loop's own queue only (not its
children's). It also cancels native callbacks scheduled by other packages.

Wrong arguments raise errors of class \code{"tovrel2_error"} (see
\link{tovrel2-package}).
}
\value{
\code{schedule}: invisibly, a function that cancels the callback: it returns
\code{TRUE} when it removed the still-queued callback and \code{FALSE}
otherwise (already run, already cancelled).

\code{cancel_callback}: \code{TRUE} when it removed the still-queued callback,
\code{FALSE} otherwise (already run or cancelled, not in this loop, or the
loop was destroyed).
}
\seealso{
\code{\link{run_now}} runs what is due; \code{\link{list_queue}} lists the
queue with the ids; \code{\link{create_loop}} makes loops;
\code{\link{wait_fd}} schedules on readiness of descriptors.
}
\examples{
loop <- create_loop()
schedule(function() cat("second\n"), 0.02, loop = loop)
schedule(function() cat("first\n"), 0.01, loop = loop)
cancel <- schedule(function() cat("never\n"), 0.015, loop = loop)
cancel()
later <- schedule(function() cat("never either\n"), 10, loop = loop)
cancel_callback(list_queue(loop)$id[3], loop)
run_now(timeout = 1, loop = loop)
Sys.sleep(0.05)
run_now(loop = loop)
destroy_loop(loop)
}
