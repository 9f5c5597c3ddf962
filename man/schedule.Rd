\name{schedule}
\alias{schedule}
\title{Schedule an R function on a loop}
\description{
Schedule an R function to run on a loop after a delay.
}
\usage{
schedule(fn, delay = 0, loop = current_loop())
}
\arguments{
\item{fn}{A function, called with no arguments in the global environment.}
\item{delay}{Seconds from now until \code{fn} is due; zero or negative means at
once.}
\item{loop}{The loop to schedule on (see \code{\link{create_loop}}).}
}
\value{
Invisibly, a function that cancels the callback: it returns \code{TRUE} when
it removed the still-queued callback and \code{FALSE} otherwise (already run,
already cancelled).
}
\examples{
loop <- create_loop()
schedule(function() cat("second\n"), 0.02, loop = loop)
schedule(function() cat("first\n"), 0.01, loop = loop)
cancel <- schedule(function() cat("never\n"), 0.015, loop = loop)
cancel()
run_now(timeout = 1, loop = loop)
Sys.sleep(0.05)
run_now(loop = loop)
destroy_loop(loop)
}
