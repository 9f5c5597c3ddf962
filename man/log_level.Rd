\name{log_level}
\alias{log_level}
\title{Read or set the log level}
\description{
Read or set the stored log level. The level is stored and reported; nothing is filtered by it.
}
\usage{
log_level(level = NULL)
}
\arguments{
\item{level}{\code{NULL} to read, or one of \code{"OFF"}, \code{"ERROR"},
\code{"WARN"}, \code{"INFO"}, \code{"DEBUG"} to set.}
}
\details{
The level does not change what tovrel2 prints: it prints nothing of its
own accord but the report of a callback that failed while it ran by itself
at the prompt. To see or handle those failures, use
\code{\link{set_error_handler}}; in scripts, \code{\link{run_now}} raises
them.
}
\value{
Read: the level in force. Set: invisibly, the level in force before the
call, as \code{\link{options}} does, so that it can be restored.
}
\seealso{\link{tovrel2-package}; \code{\link{run_now}}, which raises the errors of
callbacks; \code{\link{set_error_handler}}.}
\examples{
old <- log_level("DEBUG")
log_level()
log_level(old)
}
