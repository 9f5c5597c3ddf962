\name{future_delay}
\alias{future_delay}
\title{A future fulfilled after a delay}
\description{A future fulfilled with \code{value} after \code{secs}, by a
callback of its loop.}
\usage{
future_delay(secs, value = NULL, loop = current_loop())
}
\arguments{
\item{secs}{Seconds: any finite number (zero or less: as soon as
possible).}
\item{value}{The value it is fulfilled with.}
\item{loop}{The loop of the future and of its timer.}
}
\details{Cancelling it (\code{\link{future_cancel}}) cancels the timer.}
\value{The future.}
\seealso{\code{\link{create_future}} (the rules every future follows), \code{\link{run_until_complete}}.}
\examples{
loop <- create_loop(NULL)
run_until_complete(future_delay(0.01, "later", loop = loop))
destroy_loop(loop)
}
