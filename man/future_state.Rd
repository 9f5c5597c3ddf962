\name{future_state}
\alias{future_state}
\title{Whether a future has settled}
\description{The state of a future: \code{"pending"}, \code{"fulfilled"} or
\code{"rejected"}.}
\usage{
future_state(future)
}
\arguments{
\item{future}{A future.}
}
\details{A future that has taken another's outcome as its own is pending
until that one settles.}
\value{One string.}
\seealso{\code{\link{create_future}} (the rules every future follows), \code{\link{run_until_complete}}.}
\examples{
loop <- create_loop(NULL)
f <- future_delay(0.01, loop = loop)
future_state(f)
run_until_complete(f)
future_state(f)
destroy_loop(loop)
}
