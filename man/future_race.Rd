\name{future_race}
\alias{future_race}
\title{The first of several futures to settle}
\description{A future that settles as the first of the futures given does,
fulfilled or rejected.}
\usage{
future_race(futures, loop = current_loop())
}
\arguments{
\item{futures}{A list of futures; an element that is no future has settled
already, with itself. An empty list gives a future that stays pending.}
\item{loop}{The loop the new future belongs to.}
}
\details{The others are not cancelled; their outcomes are ignored.}
\value{The new future.}
\seealso{\code{\link{future_any}}, \code{\link{future_timeout}}.}
\examples{
loop <- create_loop(NULL)
f <- future_race(list(future_delay(0.5, "slow", loop = loop),
                      future_delay(0.01, "fast", loop = loop)), loop = loop)
run_until_complete(f)
destroy_loop(loop)
}
