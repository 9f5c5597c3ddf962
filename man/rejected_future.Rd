\name{rejected_future}
\alias{rejected_future}
\title{A future already rejected}
\description{Make a future rejected with a condition.}
\usage{
rejected_future(condition, loop = current_loop())
}
\arguments{
\item{condition}{A condition; text is made a simple error.}
\item{loop}{The loop the future belongs to.}
}
\details{Nothing waiting on it by the end of the pass that runs its loop next
makes it reported as an unhandled rejection (see
\code{\link{create_future}}).}
\value{The future.}
\seealso{\code{\link{create_future}} (the rules every future follows), \code{\link{run_until_complete}}.}
\examples{
loop <- create_loop(NULL)
f <- future_catch(rejected_future("no", loop = loop), conditionMessage)
run_until_complete(f, loop = loop)
destroy_loop(loop)
}
