\name{schedule_every}
\alias{schedule_every}
\title{Run an R function repeatedly at a fixed rate}
\description{
Call a function on a loop every \code{interval} seconds until it is
cancelled.
}
\usage{
schedule_every(fn, interval, ..., loop = current_loop())
}
\arguments{
\item{fn}{A function that can be called with the arguments in \code{...}
(with none when there are none); it is called in the global environment.}
\item{interval}{Seconds between ticks: more than 0 and finite.}
\item{...}{Arguments for \code{fn}, evaluated now; every tick gets these
values (see \code{\link{schedule}}).}
\item{loop}{The loop whose runs call \code{fn} (see \code{\link{create_loop}}).}
}
\details{
The rate is fixed against the loops' monotonic clock: tick \eqn{k} is due
\eqn{k} intervals after the call, so that the time \code{fn} takes and the
lateness of each run do not add up. A tick never runs before its time. The
next tick is scheduled when \code{fn} returns, at the first of these times
still ahead: ticks missed while R was busy (a long computation, a slow
\code{fn}, a loop nobody ran) are skipped, not run one after another to
catch up.

Each tick is an ordinary callback of \code{loop}: it runs when the loop runs
(by itself at the interactive prompt for the global loop and its
descendants, or by \code{\link{run_now}}), \code{\link{list_queue}} shows the
next one, and the loop is not idle while the timer lasts.

An error in \code{fn} is reported as any callback's (raised by
\code{\link{run_now}}, or reported on the error stream at the prompt) and
stops the timer: no later tick runs. To keep a timer going through errors,
catch them in \code{fn} with \code{tryCatch()}.
}
\value{
Invisibly, a function that stops the timer: it returns \code{TRUE} when the
timer was still running (also when called from inside \code{fn}, which then
schedules no next tick) and \code{FALSE} when it had already stopped
(cancelled, stopped by an error, or its loop destroyed).
}
\seealso{
\code{\link{schedule}} for a single call; \code{\link{run_until_idle}} runs
until nothing is left, which a running timer never allows.
}
\examples{
loop <- create_loop()
n <- 0
stop_ticking <- schedule_every(function(what) {
  n <<- n + 1
  cat(what, n, "\n")
  if (n == 3) stop_ticking()
}, 0.02, "tick", loop = loop)
run_until_idle(timeout = 5, loop = loop)
destroy_loop(loop)
}
