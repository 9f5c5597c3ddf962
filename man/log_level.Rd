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
\code{"WARN"}, \code{"INFO"}, \code{"DEBUG"}.}
}
\value{The name of the level in force before the call.}
\examples{
old <- log_level("DEBUG")
log_level(old)
}
