\name{list_queue}
\alias{list_queue}
\alias{list_waits}
\title{List a loop's queued callbacks and pending descriptor waits}
\description{
List the callbacks queued on a loop, and the descriptor waits and watches
that deliver to it.
}
\usage{
list_queue(loop = current_loop())
list_waits(loop = current_loop())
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

\code{list_queue()} shows what is queued to run, not what waits for a
descriptor. \code{list_waits()} gives one row per pending wait or watch of
the loop itself, in the order they were started: \code{id} (text; it cancels
the wait with \code{\link{cancel_callback}}, as from C), \code{kind}
(\code{"wait"} for \code{\link{wait_fd}} and one-shot waits from C,
\code{"watch"} for \code{\link{watch_fd}} and watches from C), \code{fds}
(each descriptor followed by what it is watched for: \code{r} reading,
\code{w} writing, \code{x} errors or urgent data) and \code{timeout} (seconds
left; \code{Inf} for a watch or a wait without limit). A loop with rows in
either list is not idle.
}
\seealso{
\code{\link{schedule}}, \code{\link{cancel_callback}}, \code{\link{run_now}},
\code{\link{wait_fd}}, \code{\link{watch_fd}}.
}
\examples{
loop <- create_loop()
schedule(function() NULL, 10, loop = loop)
schedule(function() NULL, 1, loop = loop)
list_queue(loop)
wait_fd(function(ready) NULL, timeout = 10, loop = loop)  # no descriptors: ends at once
list_waits(loop)
destroy_loop(loop)
}
