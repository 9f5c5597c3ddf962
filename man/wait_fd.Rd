\name{wait_fd}
\alias{wait_fd}
\title{Wait on file descriptors or sockets}
\description{
Wait on a background thread for file descriptors or sockets to become ready, then call a function on a loop.
}
\usage{
wait_fd(fn, readfds = integer(), writefds = integer(), exceptfds = integer(),
        timeout = Inf, loop = current_loop())
}
\arguments{
\item{fn}{A function of one argument, called on R's main thread when the loop
runs after the wait ended.}
\item{readfds, writefds, exceptfds}{Descriptors to watch for reading, for
writing, and for nothing but errors.}
\item{timeout}{Seconds to wait at most; negative means 1 s. With no
descriptors at all the wait ends at once.}
\item{loop}{The loop that runs \code{fn}.}
}
\details{
A background thread waits until one of the descriptors reports or the time
passes, then queues \code{fn} on \code{loop}. \code{fn} receives one logical per
descriptor, in the order read, write, except: \code{TRUE} (readable or writable),
\code{FALSE} (nothing, or the time-out) or \code{NA} (only an error or hang-up,
or an invalid descriptor). While the wait is pending the loop is not idle.
}
\value{
Invisibly, a function that cancels the wait: \code{TRUE} when it kept
\code{fn} from being called. Dropping it does not cancel the wait.
}
\examples{
loop <- create_loop()
wait_fd(function(ready) print(ready), timeout = 0.1, loop = loop)
run_now(timeout = 5, loop = loop)
destroy_loop(loop)
}
