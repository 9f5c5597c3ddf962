\name{run_now}
\alias{run_now}
\alias{run_until_idle}
\alias{is_idle}
\alias{next_op_secs}
\title{Run what is due on a loop}
\description{
Run the due callbacks of a loop and its descendants, optionally waiting for one to become due, or until none of them has anything left; and ask about pending work.
}
\usage{
run_now(timeout = 0, all = TRUE, loop = current_loop())
run_until_idle(timeout = Inf, loop = current_loop())
is_idle(loop = current_loop())
next_op_secs(loop = current_loop())
}
\arguments{
\item{timeout}{For \code{run_until_idle}: seconds to run at most, \code{Inf} (its
default) without limit. For \code{run_now}: seconds to wait for something to
become due in the loop or its descendants: 0 (the default) does not wait; \code{Inf} waits without limit,
also when nothing is queued (so only a callback scheduled from another
thread, a descriptor wait or an interrupt ends it); a negative time-out is an
error. The wait can be interrupted.}
\item{all}{\code{TRUE} runs every due callback of the loop; \code{FALSE} runs at
most one of its own. Child loops always run all of theirs.}
\item{loop}{A loop (see \code{\link{create_loop}}).}
}
\details{
In scripts and under \code{Rscript} nothing runs by itself: \code{run_now}
is how callbacks run. At the interactive prompt the global loop also runs by
itself (see \link{tovrel2-package}); a warning raised inside a callback
run there is shown after the next top-level command, while a warning raised
inside a callback run by \code{run_now} is part of that call.

\code{run_until_idle} runs the loop and its descendants, waiting for each
callback as it becomes due, until none of them holds a queued callback or a
pending descriptor wait, including work that callbacks add meanwhile. A
callback due far ahead, a descriptor wait without a time-out or a timer of
\code{\link{schedule_every}} keeps it running until its time-out: cancel them
first.

\code{is_idle} looks at the loop alone: it is \code{TRUE} while a child loop
has callbacks due, or descriptor waits pending. Use \code{run_until_idle}
(or \code{\link{list_queue}} of each loop) to take the whole tree into account.
}
\value{
\code{run_now}: \code{TRUE} when something was due and ran, \code{FALSE} when
the time-out passed first. An error raised by a callback is raised by
\code{run_now}; the callbacks not reached stay queued. Its condition keeps
its class and message, and carries \code{callback_id} (text: the id that
\code{\link{list_queue}} and \code{\link{list_waits}} show),
\code{callback_loop} (the loop's id) and \code{callback_origin} (where the
callback came from, as \code{\link{set_error_handler}} words it). When a
callback runs a loop itself and a callback of that run fails, the fields
name the innermost one.
\code{run_until_idle}: \code{TRUE} when nothing was left in the loop and its
descendants, \code{FALSE} when the time-out passed first (what is left stays
queued). It raises what a callback raised, as \code{run_now} does, and an
error of class \code{"tovrel2_loop_destroyed"} when a callback destroyed the
loop.
\code{is_idle}: \code{TRUE} when the loop itself has no queued callback and no
pending descriptor wait; its child loops are not consulted.
\code{next_op_secs}: seconds until the earliest callback of the loop or its
descendants is due (negative when overdue, \code{Inf} when there is none).
}
\seealso{
\code{\link{schedule}} and \code{\link{wait_fd}} queue work;
\code{\link{list_queue}} shows it; \code{\link{create_loop}} and
\code{\link{with_loop}} choose the loop.
}
\examples{
loop <- create_loop()
schedule(function() cat("ran\n"), 0.05, loop = loop)
is_idle(loop)
next_op_secs(loop) > 0
run_now(timeout = 5, loop = loop)
is_idle(loop)
# A child's work keeps run_until_idle() going, not is_idle():
child <- create_loop(loop)
schedule(function() cat("child ran\n"), 0.05, loop = child)
is_idle(loop)
run_until_idle(timeout = 5, loop = loop)
destroy_loop(child)
# A failing callback's error names it:
schedule(function() stop("broken"), 0, loop = loop)
err <- tryCatch(run_now(loop = loop), error = function(e) e)
err$callback_origin
err$callback_id
destroy_loop(loop)
}
