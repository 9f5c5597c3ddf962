\name{create_loop}
\alias{create_loop}
\alias{destroy_loop}
\alias{exists_loop}
\alias{global_loop}
\alias{current_loop}
\alias{loop_id}
\title{Event loops}
\description{
Create, destroy and look up event loops.
}
\usage{
global_loop()
current_loop()
create_loop(parent = current_loop())
destroy_loop(loop)
exists_loop(loop)
loop_id(loop)
}
\arguments{
\item{parent}{The loop whose runs also run the new loop, or \code{NULL} for a
loop that only runs when asked.}
\item{loop}{A loop.}
}
\details{
Loops form a tree: running a loop runs its own due callbacks, then each child
loop's, depth first. The global loop always exists. A loop whose handle R has
collected is dropped once it has nothing left to run (or at once if it has no
parent); a child's handle does not keep its parent alive.
\code{destroy_loop} refuses the global loop and the current loop; the children
of a destroyed loop become loops of their own. Callbacks still queued on a
destroyed loop never run.

Functions that use a loop raise an error of class
\code{"tovrel2_loop_destroyed"} (a \code{"tovrel2_error"}) when it was
destroyed, such as \dQuote{loop 3 was destroyed}; \code{exists_loop},
\code{destroy_loop}, \code{loop_id} and \code{\link{cancel_callback}} accept a
destroyed loop.

\code{loop_id} gives the integer id by which C code of other packages names
the loop (the \code{loopId} of the functions in the header \file{tovrel2.h});
the global loop is 0.
}
\value{
\code{create_loop}, \code{global_loop}, \code{current_loop}: a loop handle.
\code{destroy_loop}: invisibly, \code{TRUE} when the loop existed. \code{exists_loop}:
whether it exists. \code{loop_id}: an integer.
}
\seealso{
\code{\link{with_loop}} makes a loop current; \code{\link{schedule}} and
\code{\link{wait_fd}} queue work on a loop; \code{\link{run_now}} runs it;
\code{\link{list_queue}} lists it.
}
\examples{
parent <- create_loop()
child <- create_loop(parent)
loop_id(child)
schedule(function() cat("child\n"), loop = child)
schedule(function() cat("parent\n"), loop = parent)
run_now(loop = parent)
destroy_loop(parent)
exists_loop(child)
destroy_loop(child)
}
