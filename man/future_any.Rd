\name{future_any}
\alias{future_any}
\title{The first of several futures to be fulfilled}
\description{A future fulfilled with the first value of the futures given,
or rejected, once all are rejected, with a condition of class
\code{"tovrel2_all_rejected"} whose \code{conditions} field lists their
rejections.}
\usage{
future_any(futures, loop = current_loop())
}
\arguments{
\item{futures}{A list of futures; an element that is no future is a value
at once. An empty list gives a rejected future.}
\item{loop}{The loop the new future belongs to.}
}
\value{The new future.}
\seealso{\code{\link{future_race}}, \code{\link{future_all}}.}
\examples{
loop <- create_loop(NULL)
failing <- future_then(future_delay(0, loop = loop), function(v) stop("no"))
f <- future_any(list(failing, future_delay(0.01, "yes", loop = loop)), loop = loop)
run_until_complete(f)
destroy_loop(loop)
}
