\name{run_now}
\alias{run_now}
\alias{is_idle}
\alias{next_op_secs}
\title{Run what is due on a loop}
\description{
Run the due callbacks of a loop and its descendants, optionally waiting for one to become due, and ask about pending work.
}
\usage{
run_now(timeout = 0, all = TRUE, loop = current_loop())
is_idle(loop = current_loop())
next_op_secs(loop = current_loop())
}
\arguments{
\item{timeout}{Seconds to wait for something to become due in the loop or its
descendants; 0 does not wait, \code{Inf} waits as long as it takes. The wait
can be interrupted.}
\item{all}{\code{TRUE} runs every due callback of the loop; \code{FALSE} runs at
most one of its own. Child loops always run all of theirs.}
\item{loop}{A loop (see \code{\link{create_loop}}).}
}
\value{
\code{run_now}: \code{TRUE} when something was due and ran. An error raised by
a callback is raised by \code{run_now}; the callbacks not reached stay queued.
\code{is_idle}: \code{TRUE} when the loop itself has no queued callback and no
pending descriptor wait (child loops are not consulted).
\code{next_op_secs}: seconds until the earliest callback of the loop or its
descendants is due (negative when overdue, \code{Inf} when there is none).
}
\examples{
loop <- create_loop()
schedule(function() cat("ran\n"), 0.05, loop = loop)
is_idle(loop)
next_op_secs(loop) > 0
run_now(timeout = 5, loop = loop)
is_idle(loop)
destroy_loop(loop)
}
