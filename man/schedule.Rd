\name{schedule}
\alias{schedule}
\alias{cancel_callback}
\title{Schedule an R function on a loop}
\description{
Schedule an R function to run on a loop after a delay, with arguments taken
now, and cancel a callback by its id.
}
\usage{
schedule(fn, delay = 0, ..., loop = current_loop())
cancel_callback(id, loop = current_loop())
}
\arguments{
\item{fn}{A function that can be called with the arguments in \code{...}
(with none when there are none); it is called in the global environment. A
function that cannot take them, or needs more, is refused at once.}
\item{delay}{Seconds from now until \code{fn} is due: any finite number.
Zero or a negative delay means as soon as possible (due at once).}
\item{...}{Arguments for \code{fn}, by position or by name. They are
evaluated now, when the callback is scheduled, and \code{fn} gets these
values when it runs: \code{for (d in 1:3) schedule(function(x) print(x), d, d)}
prints 1, 2 and 3, where a function reading \code{d} itself would print 3
three times. See Details for a loop handle given here.}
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

Calls written before \code{schedule} took arguments for \code{fn} give the
loop by position, as \code{schedule(fn, 0.1, loop)}; they keep working: when
\code{loop} is not given by name, a loop handle given first in \code{...}
without a name is taken as \code{loop}, not as an argument for \code{fn}. To
pass a loop handle to \code{fn}, name it (\code{schedule(fn, 0, l = loop)})
or name \code{loop} too. The same holds for \code{\link{schedule_every}} and
\code{\link{wait_fd}}.

An error raised by \code{fn} names it in its call, as
\dQuote{Error in (function (x) ...)(...)}: the values given for it reach it
through \code{...}, so that they are not copied into the call.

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
\code{\link{schedule_every}} repeats a function at a fixed rate;
\code{\link{run_now}} and \code{\link{run_until_idle}} run what is due; \code{\link{list_queue}} lists the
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
# Arguments for the callback, taken now:
for (d in c(0.03, 0.01, 0.02)) schedule(function(x) cat("due at", x, "\n"), d, d, loop = loop)
run_until_idle(timeout = 5, loop = loop)
destroy_loop(loop)
}
