\name{list_queue}
\alias{list_queue}
\title{List a loop's queued callbacks}
\description{
List the callbacks queued on a loop.
}
\usage{
list_queue(loop = current_loop())
}
\arguments{
\item{loop}{A loop (see \code{\link{create_loop}}).}
}
\value{
A data frame with one row per queued callback of the loop itself, earliest
first: \code{id} (text, as the callback's id), \code{due_in} (seconds, negative
when overdue) and \code{kind} (\code{"R function"} or \code{"C/C++ function"}).
}
\examples{
loop <- create_loop()
schedule(function() NULL, 10, loop = loop)
schedule(function() NULL, 1, loop = loop)
list_queue(loop)
destroy_loop(loop)
}
