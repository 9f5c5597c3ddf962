\name{watch_fd}
\alias{watch_fd}
\title{Watch a file descriptor or socket until cancelled}
\description{
Call a function on a loop each time a descriptor is ready, until the watch
is cancelled.
}
\usage{
watch_fd(fd, fn, events = "read", ..., loop = current_loop())
}
\arguments{
\item{fd}{One descriptor (a whole number, 0 or more).}
\item{fn}{A function called on R's main thread with the readiness, then the
values of \code{...}.}
\item{events}{What to watch for: one or more of \code{"read"}, \code{"write"}
and \code{"except"} (urgent data where the platform offers it; errors and
hang-ups are always reported).}
\item{...}{Further arguments for \code{fn}, evaluated now.}
\item{loop}{The loop that runs \code{fn}.}
}
\details{
A watch is level-triggered, as the event loops of other languages are: while
the descriptor is ready, \code{fn} is called each time the loop runs. A watch
never has more than one call waiting, so a descriptor that stays ready while
R is busy is delivered once, and one that is never drained costs one call per
run of the loop, not a busy loop. \code{fn} receives a logical vector named by
\code{events}, each element by the rule of \code{\link{wait_fd}}: \code{TRUE}
(ready for that, end of file counting as readable), \code{FALSE}, or
\code{NA} (the descriptor reported only an error, or is not open).

A watch ends, after one last call, when the descriptor hangs up (the writer
of a pipe or the peer of a socket closed: read what is left in that call),
reports an error, or is not open. It also ends when \code{fn} raises an
error, which is reported as any callback's error (by \code{\link{run_now}},
or at the prompt), and when its loop is destroyed. Cancelling it from inside
\code{fn} works. While it lasts the loop is not idle; \code{\link{list_waits}}
lists it.

One descriptor-wait thread serves every watch and wait of the process.
}
\value{
Invisibly, a function that cancels the watch: \code{TRUE} when \code{fn} will
not be called again (a watch cancelled from inside \code{fn} ends when
\code{fn} returns), \code{FALSE} when it had ended already.
}
\seealso{
\code{\link{wait_fd}} for a one-shot wait with a time-out;
\code{\link{list_waits}}; \code{\link{run_now}}.
}
\examples{
loop <- create_loop()
if (requireNamespace("processx", quietly = TRUE)) {
  pipe <- processx::conn_create_pipepair()
  fd <- processx::conn_get_fileno(pipe[[1]])
  stop_watch <- watch_fd(fd, function(ready, con) {
    cat("read:", processx::conn_read_chars(con), "\n")
  }, "read", pipe[[1]], loop = loop)
  processx::conn_write(pipe[[2]], "hello")
  run_now(timeout = 5, loop = loop)
  stop_watch()
  invisible(lapply(pipe, close))
}
destroy_loop(loop)
}
