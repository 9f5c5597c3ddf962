\name{with_loop}
\alias{with_loop}
\alias{with_temp_loop}
\title{Evaluate code with a loop current}
\description{
Evaluate code with a loop current, or with a temporary loop.
}
\usage{
with_loop(loop, expr)
with_temp_loop(expr)
}
\arguments{
\item{loop}{A loop that exists (a destroyed one raises an error of class
\code{"tovrel2_loop_destroyed"}).}
\item{expr}{Code to evaluate.}
}
\details{
While \code{expr} runs, \code{current_loop()} is \code{loop}, so functions that
default to the current loop schedule there. \code{with_temp_loop} makes a new
child of the current loop for \code{expr} and destroys it afterwards, also when
\code{expr} fails.
}
\value{The value of \code{expr}.}
\seealso{\code{\link{create_loop}}, \code{\link{current_loop}}, \code{\link{schedule}},
\code{\link{run_now}}.}
\examples{
with_temp_loop({
  schedule(function() cat("in a temporary loop\n"))
  run_now()
})
}
