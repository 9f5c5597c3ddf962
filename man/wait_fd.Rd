\name{wait_fd}
\alias{wait_fd}
\title{Wait on file descriptors or sockets}
\description{
Wait on a background thread for file descriptors or sockets to become ready, then call a function on a loop.
}
\usage{
wait_fd(fn, readfds = integer(), writefds = integer(), exceptfds = integer(),
        timeout = Inf, ..., loop = current_loop())
}
\arguments{
\item{fn}{A function that can be called with the readiness and then the
arguments in \code{...}, called on R's main thread when the loop runs after
the wait ended. A function that cannot take them, or needs more, is refused
at once.}
\item{readfds, writefds, exceptfds}{Descriptors (whole numbers, 0 or more) to watch for
reading, for writing, and for nothing but errors. Their names, if any, name
the readiness codes.}
\item{timeout}{Seconds to wait at most: zero or more, \code{Inf} (the default)
waits without limit; a negative time-out is an error. With no descriptors at
all the wait ends at once.}
\item{...}{Arguments for \code{fn} after the readiness, evaluated now, as
for \code{\link{schedule}} (which also says how a loop handle given here by
position is taken).}
\item{loop}{The loop that runs \code{fn}.}
}
\details{
A background thread waits until one of the descriptors reports or the time
passes, then queues \code{fn} on \code{loop}, where \code{\link{list_queue}}
shows it as \code{"descriptor wait"}. \code{fn} receives one logical per
descriptor, in the order read, write, except, by one rule on every platform:
\itemize{
\item \code{TRUE}: what the descriptor was watched for would not block. End of
file counts as readable: a pipe whose writer closed, or a socket whose peer
closed, is \code{TRUE} for reading (a read returns what is left, then end of
file), as is a descriptor with data.
\item \code{FALSE}: nothing was reported, or the time-out passed.
\item \code{NA}: the descriptor reported only what it was not watched for: an
error, a descriptor that is not open, or a hang-up of one watched for writing
or for errors only; also every code when the poll itself failed.
}
While the wait is pending the loop is not idle, and \code{\link{list_waits}}
lists it; once a cancel returned \code{TRUE} nothing of it is left on the loop.
Destroying the loop ends the wait: \code{fn} is never called.
For a descriptor to watch until further notice, see \code{\link{watch_fd}}.

R's own connections do not show their descriptors. Descriptors come from
packages that expose them: \code{processx::conn_get_fileno()} gives the
descriptor of a \pkg{processx} connection (a pipe from
\code{processx::conn_create_pipepair()}, or the output of a process started
by \pkg{processx}), and packages that open sockets or devices in C can hand
their descriptors to R as integers. The descriptor must stay open until
\code{fn} has been called or the wait cancelled. A wait whose descriptor
was closed anyway, or whose number now refers to another file, never hears
of that file: it ends with \code{NA} for that descriptor, once that is seen
(as for \code{\link{watch_fd}}), or at its time-out.

As with \code{\link{schedule}}, a warning raised inside \code{fn} when it runs
by itself at the interactive prompt is shown after the next top-level
command.
}
\value{
Invisibly, a function that cancels the wait: \code{TRUE} when it kept
\code{fn} from being called. Dropping it does not cancel the wait.
}
\seealso{
\code{\link{run_now}} runs the loop that delivers the readiness;
\code{\link{watch_fd}} for a watch that stays armed;
\code{\link{list_waits}} lists pending waits;
\code{\link{schedule}} for work that is due after a delay;
\code{\link{create_loop}} for private loops.
}
\examples{
loop <- create_loop()
if (requireNamespace("processx", quietly = TRUE)) {
  pipe <- processx::conn_create_pipepair()
  fd <- processx::conn_get_fileno(pipe[[1]])
  wait_fd(function(ready) cat("readable:", ready, "\n"), readfds = fd, timeout = 5,
          loop = loop)
  processx::conn_write(pipe[[2]], "hello")
  run_now(timeout = 5, loop = loop)
  invisible(lapply(pipe, close))
}
# Without descriptors the wait ends at once; with some, after the time-out.
wait_fd(function(ready) print(ready), timeout = 0.1, loop = loop)
run_now(timeout = 5, loop = loop)
destroy_loop(loop)
}
