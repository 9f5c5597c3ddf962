\name{create_future}
\alias{create_future}
\title{Make a future: a value that settles once, later}
\description{
Make a future (a promise) that an executor settles: fulfilled with a value,
or rejected with a condition, once and for good.
}
\usage{
create_future(executor, loop = current_loop())
}
\arguments{
\item{executor}{A function called at once as \code{executor(resolve, reject)}.
\code{resolve(value)} fulfils the future with \code{value}, or, when
\code{value} is a future, makes it take that future's outcome when it has
one. \code{reject(condition)} rejects it with \code{condition} (text is made
a simple error). Only the first call of either counts; later ones do
nothing. If \code{executor} returns a function, such as the canceller that
\code{\link{schedule}}, \code{\link{wait_fd}} or \code{\link{watch_fd}}
return, \code{\link{future_cancel}} calls it.}
\item{loop}{The loop the future belongs to (see \code{\link{create_loop}}).}
}
\details{
\strong{Where continuations run.} A future belongs to a loop: the current
loop where it was made, or the one named by \code{loop}; a chained future
(\code{\link{future_then}}, \code{\link{future_catch}},
\code{\link{future_finally}}, \code{\link{future_timeout}}) belongs to the
loop of the future it is chained on. What waits on a future (its
continuations) runs on that loop, with that loop current, when the loop
runs: at the idle prompt by itself (for the global loop and its
descendants), in \code{\link{run_now}} and \code{\link{run_until_idle}} as a
callback of the loop, and in \code{\link{run_until_complete}} between its
passes over the loops. It never runs inside \code{resolve()} or
\code{reject()}, nor inside the call that attaches it, even when the future
has already settled. The continuations of one future run in the order they
were attached. Those of a future whose loop was destroyed run on the global
loop, as a watch's \code{on_end} does. A handler that returns a future makes the chained future take
that future's outcome; a handler that raises an error rejects the chained
future with that condition. Chains of any length settle without deep
recursion.

\strong{Errors of the executor.} The executor runs at once, inside
\code{create_future()}: an error it raises is raised by
\code{create_future()}.

\strong{Rejections nothing takes.} A future rejected while nothing waits on
it, and still so once the continuations that its loop has queued by then
have run (the end of the callback pass that rejected it), is reported once:
an error of class \code{"tovrel2_unhandled_rejection"} is raised by a
callback of the future's loop, so that it goes where a callback's error
goes. At the prompt that is the handler of \code{\link{set_error_handler}},
whose \code{info$origin} names the call that made the future (without a
handler it is printed); in \code{\link{run_now}}, \code{\link{run_until_idle}}
and \code{\link{run_until_complete}} it is raised by that call. Its
\code{condition} field holds the rejection and \code{future} the future.
Attaching any handler, \code{\link{future_then}} with only
\code{on_fulfilled} included, or running it with
\code{\link{run_until_complete}}, takes the rejection; a chained future that
passes it on is then the one reported. Cancelled futures are never
reported. Attach handlers in the same expression that makes the future:
at the prompt the loop may run between two top-level expressions.

Futures are environments marked by the attribute \code{"tovrel2_future"};
see \code{\link{future_state}}.
}
\value{The future.}
\seealso{\code{\link{fulfilled_future}}, \code{\link{future_then}},
\code{\link{future_all}}, \code{\link{future_delay}},
\code{\link{run_until_complete}}, \code{\link{future_cancel}}.}
\examples{
loop <- create_loop(NULL)
f <- create_future(function(resolve, reject) {
  schedule(function() resolve(21), 0.01, loop = loop)
}, loop = loop)
g <- future_then(f, function(v) v * 2)
run_until_complete(g, timeout = 5)
destroy_loop(loop)
}
