\name{set_error_handler}
\alias{set_error_handler}
\title{Handle errors of callbacks that run by themselves}
\description{
Set the function that is called when a callback of a loop, or of one of its
descendants, fails while it runs by itself at the interactive prompt.
}
\usage{
set_error_handler(handler, loop = global_loop())
}
\arguments{
\item{handler}{A function called as \code{handler(condition, info)}, or
\code{NULL} to restore the default.}
\item{loop}{The loop whose callbacks, and those of its descendants, the
handler covers.}
}
\details{
By default an error of a callback that runs by itself at the prompt is
printed: R's own error message, the line
\code{tovrel2: exception or interrupt occurred while executing callback.}
(for a C++ exception of a native callback, the line that says so and its
message), and a line that names the callback: its id, its loop, and where it
came from (its source reference, as file and line or as its text when R keeps
one, else its first line; for a native callback its kind). The callbacks
after it that were due run a tick later.

With a handler, nothing is printed: the handler receives the error's
condition (a C++ exception arrives as a simple error) and \code{info}, a list
of \code{id} (text), \code{loop} (the callback's loop), \code{origin} (the
text above), \code{callback} (the R function, or the native kind) and
\code{calls}: the calls where the error was signalled, as \code{sys.calls()}
would give them there, the library's own frames left out (an empty list for
a native callback's error and a C++ exception). The
handler of the nearest loop that has one, going up from the callback's own,
is used. An error in the handler itself is printed as above. Interrupts are
always printed.

Afterwards, handled or not, \code{traceback()} shows the calls where the
failure was signalled, without the library's frames (once R has kept a
traceback at all: before the session's first error R has none to replace).

The handler covers only the runs of the prompt; errors of callbacks run by
\code{\link{run_now}} or \code{\link{run_until_idle}} are raised by those
calls, their conditions naming the callback. \code{\link{log_level}}
filters nothing.
}
\value{
Invisibly, the handler set before on that loop, or \code{NULL}.
}
\seealso{\code{\link{schedule}}, \code{\link{run_now}}.}
\examples{
old <- set_error_handler(function(condition, info) {
  message("callback ", info$id, " failed: ", conditionMessage(condition))
})
set_error_handler(old)
}
