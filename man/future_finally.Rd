\name{future_finally}
\alias{future_finally}
\title{Run a function however a future settles}
\description{A new future that settles as \code{future} does, once \code{fn}
has run.}
\usage{
future_finally(future, fn)
}
\arguments{
\item{future}{A future.}
\item{fn}{A function of no arguments, run when \code{future} settles either
way.}
}
\details{The new future takes \code{future}'s outcome. If \code{fn} returns a
future, that one is waited for first; if \code{fn} raises, or the future it
returns is rejected, that rejection takes the place of the outcome.}
\value{The new future.}
\seealso{\code{\link{future_then}}, \code{\link{create_future}}.}
\examples{
loop <- create_loop(NULL)
f <- future_finally(future_delay(0.01, "value", loop = loop), function() cat("cleaned up\n"))
run_until_complete(f)
destroy_loop(loop)
}
