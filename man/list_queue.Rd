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
first: \code{id} (text, the callback's id, which \code{\link{cancel_callback}}
takes), \code{due_in} (seconds, negative when overdue) and \code{kind}:
\code{"R function"} (from \code{\link{schedule}}), \code{"descriptor wait"}
(the delivery of a finished \code{\link{wait_fd}}) or \code{"C/C++ function"}
(scheduled by another package's C code).
}
\seealso{
\code{\link{schedule}}, \code{\link{cancel_callback}}, \code{\link{run_now}},
\code{\link{wait_fd}}.
}
\examples{
loop <- create_loop()
schedule(function() NULL, 10, loop = loop)
schedule(function() NULL, 1, loop = loop)
list_queue(loop)
destroy_loop(loop)
}
