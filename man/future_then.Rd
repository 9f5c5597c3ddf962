\name{future_then}
\alias{future_then}
\title{Chain on a future's fulfilment}
\description{A new future that settles with what a handler makes of a
future's value (or of its rejection).}
\usage{
future_then(future, on_fulfilled = NULL, on_rejected = NULL)
}
\arguments{
\item{future}{A future.}
\item{on_fulfilled}{\code{NULL}, or a function called with the value when
\code{future} is fulfilled. \code{NULL} passes the value on.}
\item{on_rejected}{\code{NULL}, or a function called with the condition when
\code{future} is rejected. \code{NULL} passes the rejection on.}
}
\details{What the handler returns fulfils the new future; a future it returns
is adopted; an error it raises rejects the new future with that condition.
The handler runs as a continuation of \code{future}, on its loop (see
\code{\link{create_future}}); the new future belongs to the same loop.
Arguments are checked to be functions or \code{NULL}; a handler that can't
take its one argument fails when called, which rejects the new future.}
\value{The new future.}
\seealso{\code{\link{future_catch}}, \code{\link{future_finally}},
\code{\link{create_future}}.}
\examples{
loop <- create_loop(NULL)
f <- future_then(future_delay(0.01, 2, loop = loop), function(v) v + 1)
run_until_complete(f, timeout = 5)
destroy_loop(loop)
}
