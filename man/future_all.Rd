\name{future_all}
\alias{future_all}
\title{Wait for all of several futures}
\description{A future fulfilled with the list of the values of all the
futures given, or rejected with the first of their rejections.}
\usage{
future_all(futures, loop = current_loop())
}
\arguments{
\item{futures}{A list of futures; an element that is no future counts as
already fulfilled with itself. Names are kept.}
\item{loop}{The loop the new future belongs to.}
}
\details{An empty list gives \code{list()}. After the first rejection the
others are ignored (they count as taken, so they are not reported); they are
not cancelled.}
\value{The new future.}
\seealso{\code{\link{future_race}}, \code{\link{future_any}},
\code{\link{create_future}}.}
\examples{
loop <- create_loop(NULL)
f <- future_all(list(a = future_delay(0.02, 1, loop = loop), b = 2,
                     c = future_delay(0.01, 3, loop = loop)), loop = loop)
str(run_until_complete(f))
destroy_loop(loop)
}
