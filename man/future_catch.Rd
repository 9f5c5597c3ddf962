\name{future_catch}
\alias{future_catch}
\title{Chain on a future's rejection}
\description{A new future that recovers from a rejection: the same as
\code{future_then(future, NULL, on_rejected)}.}
\usage{
future_catch(future, on_rejected)
}
\arguments{
\item{future}{A future.}
\item{on_rejected}{A function called with the condition when \code{future}
is rejected; a fulfilment passes through unchanged.}
}
\value{The new future.}
\seealso{\code{\link{future_then}}, \code{\link{create_future}}.}
\examples{
loop <- create_loop(NULL)
f <- future_then(fulfilled_future(1, loop = loop), function(v) stop("failed"))
g <- future_catch(f, function(e) paste("recovered from:", conditionMessage(e)))
run_until_complete(g)
destroy_loop(loop)
}
