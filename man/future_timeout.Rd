\name{future_timeout}
\alias{future_timeout}
\title{Give a future a time limit}
\description{A future that settles as \code{future} does, or is rejected
with a condition of class \code{"tovrel2_timeout"} when \code{secs} pass
first.}
\usage{
future_timeout(future, secs)
}
\arguments{
\item{future}{A future.}
\item{secs}{Seconds: any finite number (zero or less: at once, once the loop
runs).}
}
\details{The timer is a callback of \code{future}'s loop, and the new
future belongs to that loop. When \code{future} settles first the timer is
cancelled. When the time is up \code{future} is cancelled (see
\code{\link{future_cancel}}: the timer or descriptor wait under it ends)
and then the new future is rejected. Cancelling the new future cancels its
timer and \code{future}. The condition's \code{secs} field holds the limit.}
\value{The new future.}
\seealso{\code{\link{future_cancel}}, \code{\link{run_until_complete}}.}
\examples{
loop <- create_loop(NULL)
f <- future_timeout(future_delay(30, loop = loop), 0.01)
tryCatch(run_until_complete(f), tovrel2_timeout = function(e) conditionMessage(e))
destroy_loop(loop)
}
