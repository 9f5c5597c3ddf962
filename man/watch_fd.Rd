\name{watch_fd}
\alias{watch_fd}
\title{Watch a file descriptor or socket until cancelled}
\description{
Call a function on a loop each time a descriptor is ready, until the watch
is cancelled.
}
\usage{
watch_fd(fd, fn, events = "read", ..., on_end = NULL, loop = current_loop())
}
\arguments{
\item{fd}{One descriptor (a whole number, 0 or more).}
\item{fn}{A function called on R's main thread with the readiness, then the
values of \code{...}.}
\item{events}{What to watch for: one or more of \code{"read"}, \code{"write"}
and \code{"except"} (urgent data where the platform offers it; errors and
hang-ups are always reported).}
\item{...}{Further arguments for \code{fn}, evaluated now.}
\item{on_end}{\code{NULL}, or a function of no arguments called once when the
watch has ended, however it ended (its last call, a cancel, an error in
\code{fn}, its loop destroyed): queued on the watch's loop, or on the global
loop when that loop is gone, and run as its callbacks are.}
\item{loop}{The loop that runs \code{fn}.}
}
\details{
A watch is level-triggered, as the event loops of other languages are: while
the descriptor is ready, \code{fn} is called each time the loop runs. A watch
never has more than one call waiting, so a descriptor that stays ready while
R is busy is delivered once. \code{fn} receives a logical vector named by
\code{events}, each element by the rule of \code{\link{wait_fd}}: \code{TRUE}
(ready for that, end of file counting as readable), \code{FALSE}, or
\code{NA} (the descriptor reported only an error, or is not open).

What a descriptor that stays ready costs: in a run of its loop
(\code{\link{run_now}}, \code{\link{run_until_idle}}), one call per run. At
the idle prompt, a watch whose call leaves the descriptor ready and took
nothing of what waited to be read (for a watch on writing or urgent data:
whose call leaves it ready) is called again at the next tick, 10 ms later:
about 100 calls a second, a few per cent of a core. A watch whose call reads
is armed again at once and keeps the pace of its writer.

A watch ends, after one last call, when the descriptor hangs up with nothing
left to read (the writer of a pipe closed and every byte was read), reports
an error, or is not open. A reader that takes one chunk a call therefore gets
every byte written before the hang-up; the last call's vector has the
attribute \code{final} set to \code{TRUE}: read what a connection may still
hold in its own buffer there. A socket whose peer closed reads as readable
(a read returns nothing) until the watch is cancelled, as with other event
loops: cancel it when a read returns end of file. A watch also ends when
\code{fn} raises an error, which is reported as any callback's error (by
\code{\link{run_now}}, or at the prompt), and when its loop is destroyed.
Cancelling it from inside \code{fn} works. \code{on_end} tells of every end.
While it lasts the loop is not idle; \code{\link{list_waits}} lists it.

Cancel a watch before closing its descriptor. A watch whose descriptor was
closed, or whose number now refers to another file (given to a new pipe or
socket, or \code{dup2()}'d over), never hears of that file: it ends with one
last call of \code{NA}. That is found when the number is watched or waited on
again, when its old file reports through a copy, or at the first round of the
descriptor-wait thread a second after its last look; no thread wakes for that
alone, so until then the watch stays pending, quietly.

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
  # A child's every line, read a batch a call; the last call says it is the end.
  child <- processx::process$new(file.path(R.home("bin"), "Rscript"),
    c("-e", "cat(paste0('line ', 1:1000, '\\n'), sep = '')"), stdout = "|")
  con <- child$get_output_connection()
  lines <- character()
  done <- FALSE
  watch_fd(processx::conn_get_fileno(con), function(ready) {
    lines <<- c(lines, processx::conn_read_lines(con))
    if (isTRUE(attr(ready, "final"))) lines <<- c(lines, processx::conn_read_lines(con))
  }, on_end = function() done <<- TRUE, loop = loop)
  run_until_idle(timeout = 30, loop = loop)
  cat(length(lines), "lines, ended:", done, "\n")
}
destroy_loop(loop)
}
