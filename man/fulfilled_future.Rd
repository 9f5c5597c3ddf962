\name{fulfilled_future}
\alias{fulfilled_future}
\title{A future already fulfilled}
\description{Make a future fulfilled with a value (or, given a future, one
that takes its outcome).}
\usage{
fulfilled_future(value = NULL, loop = current_loop())
}
\arguments{
\item{value}{Its value; a future is adopted.}
\item{loop}{The loop the future belongs to.}
}
\details{Its continuations still run later, as callbacks of its loop (see
\code{\link{create_future}}).}
\value{The future.}
\seealso{\code{\link{create_future}} (the rules every future follows), \code{\link{run_until_complete}}.}
\examples{
loop <- create_loop(NULL)
run_until_complete(fulfilled_future("ready", loop = loop), loop = loop)
destroy_loop(loop)
}
