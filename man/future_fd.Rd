\name{future_fd}
\alias{future_fd}
\title{A future of a one-shot descriptor wait}
\description{A future fulfilled with the readiness that a
\code{\link{wait_fd}} on the descriptors reports.}
\usage{
future_fd(readfds = integer(), writefds = integer(), exceptfds = integer(),
          timeout = Inf, loop = current_loop())
}
\arguments{
\item{readfds, writefds, exceptfds}{Descriptors, as for \code{\link{wait_fd}}.}
\item{timeout}{Seconds to wait, as for \code{\link{wait_fd}}: when it passes
the future is fulfilled with the readiness the wait reports then (not
ready), not rejected; use \code{\link{future_timeout}} for a rejection.}
\item{loop}{The loop of the future and of the wait.}
}
\details{Cancelling the future (\code{\link{future_cancel}}, also by a
\code{\link{future_timeout}} that runs out) cancels the wait, which then
leaves nothing pending on the loop.}
\value{The future.}
\seealso{\code{\link{wait_fd}}, \code{\link{create_future}}.}
\examples{
if (requireNamespace("processx", quietly = TRUE)) {
  loop <- create_loop(NULL)
  pipe <- processx::conn_create_pipepair()
  f <- future_fd(readfds = processx::conn_get_fileno(pipe[[1]]), timeout = 5, loop = loop)
  processx::conn_write(pipe[[2]], "x")
  print(run_until_complete(f, timeout = 10))
  invisible(lapply(pipe, close))
  destroy_loop(loop)
}
}
