\name{run_until_complete}
\alias{run_until_complete}
\title{Run the loops until a future settles}
\description{Run loops until \code{future} settles or \code{timeout} passes;
return its value or raise its condition.}
\usage{
run_until_complete(future, timeout = Inf, loop = NULL)
}
\arguments{
\item{future}{A future.}
\item{timeout}{Seconds to run at most; \code{Inf} (the default) without
limit.}
\item{loop}{The loop to run, with its descendants. \code{NULL} (the default)
runs the topmost loop above the future's own: the global loop for a future
of the global loop or of a loop made under it.}
}
\details{Between passes over the loops, it runs the continuations of the
futures of those loops, each with its future's loop current. It takes
\code{future}'s rejection, so that one is not reported as unhandled. It may
be called inside a callback or a continuation; the inner call runs the
loops as the outer does. Errors of callbacks that run in it are raised by
it, as \code{\link{run_now}} raises them, and so are unhandled rejections
of other futures (see \code{\link{create_future}}). When \code{timeout}
passes first it raises an error of class \code{"tovrel2_timeout"} and leaves
the future pending.}
\value{The future's value.}
\seealso{\code{\link{create_future}}, \code{\link{run_now}}.}
\examples{
loop <- create_loop(NULL)
run_until_complete(future_delay(0.01, 42, loop = loop), timeout = 5)
tryCatch(run_until_complete(future_delay(30, loop = loop), timeout = 0.01),
         tovrel2_timeout = function(e) "still pending")
destroy_loop(loop)
}
