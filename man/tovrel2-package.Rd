\name{tovrel2-package}
\alias{tovrel2-package}
\alias{tovrel2}
\docType{package}
\title{Event loops for R}
\description{
Schedule R functions (and, from other packages' C code, native functions) to
run after a delay on the global loop or on private loops that form a tree.
Background threads wait on file descriptors and hand their readiness to a
callback.
}
\section{When callbacks run}{
Callbacks always run on R's main thread, one at a time, in the order of
their due times (callbacks due at the same time run in the order they were
scheduled). They run:
\itemize{
  \item by themselves, for the global loop and its descendants, while R sits
    idle at its interactive prompt: a 10 ms tick runs what is due;
  \item when R code asks a loop to run what is due, with \code{\link{run_now}}
    (optionally waiting for something to become due) -- this is the only way
    in scripts, \code{Rscript}, and inside long computations;
  \item never in the middle of other R code: not while R evaluates a
    top-level expression, not inside \code{Sys.sleep()}, \code{readline()}
    or \code{browser()}, and not nested inside another callback.
}
Private loops created with \code{\link{create_loop}(parent = NULL)} are never
run by themselves: run them with \code{\link{run_now}}.
}
\section{C interface}{
Other packages reach the scheduler from any thread through C-callable
functions declared in the header \file{tovrel2.h} (use \code{LinkingTo:
tovrel2}); see that header for which thread may call what.
}
\seealso{\code{\link{schedule}}, \code{\link{run_now}}, \code{\link{create_loop}},
\code{\link{wait_fd}}}
