\name{future_cancel}
\alias{future_cancel}
\title{Cancel a pending future}
\description{Reject a pending future with a condition of class
\code{"tovrel2_cancelled"} and end what would have settled it.}
\usage{
future_cancel(future)
}
\arguments{
\item{future}{A future.}
}
\details{A cancelled future's continuations see that rejection, as callbacks
of its loop, as for any rejection; it is never reported as unhandled, and
neither are chained futures that pass it on. What runs under the future
ends: the timer of \code{\link{future_delay}} and \code{\link{future_timeout}},
the wait of \code{\link{future_fd}}, the function an executor returned
(\code{\link{create_future}}), and, along a chain of adoptions, each pending
future it was to take the outcome of. A chained future's handler that has
not run yet never runs; the future it is chained on is not cancelled.
Cancelling a settled future changes nothing.}
\value{\code{TRUE} when it was pending and is now cancelled, else \code{FALSE}.}
\seealso{\code{\link{create_future}} (the rules every future follows), \code{\link{run_until_complete}}.}
\examples{
loop <- create_loop(NULL)
f <- future_delay(30, loop = loop)
future_cancel(f)
nrow(list_queue(loop))   # the timer is gone
tryCatch(run_until_complete(f), tovrel2_cancelled = function(e) "cancelled")
destroy_loop(loop)
}
