# Futures: a chain of 10,000 steps, each a future fulfilled by a
# zero-delay callback and chained on, run by run_until_complete() (as the
# peers' W8 awaits one future a step); and the resident memory that 1e5
# futures made, settled and collected leave behind.
# Usage: Rscript bench/future.R LIB. Prints `name value unit` lines.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) > 0) .libPaths(c(args[[1]], .libPaths()))
suppressPackageStartupMessages(library(tovrel2))
emit <- function(name, value, unit) cat(sprintf("%s %.4g %s\n", name, value, unit))
rss_bytes <- function() {
  status <- readLines("/proc/self/status")
  1024 * as.numeric(gsub("[^0-9]", "", grep("^VmRSS", status, value = TRUE)))
}

n <- 10000L
step <- function(i) {
  f <- create_future(function(resolve, reject) schedule(function() resolve(i)))
  future_then(f, function(v) if (v < n) step(v + 1L) else v)
}
invisible(run_until_complete(step(1L)))  # compiles what the JIT compiles
per_step <- vapply(1:5, function(k) {
  gc()
  t0 <- proc.time()[["elapsed"]]
  stopifnot(run_until_complete(step(1L)) == n)
  (proc.time()[["elapsed"]] - t0) / n * 1e9
}, 0)
emit("future_chain", median(per_step), "ns/step")

# 100 rounds of 1000 futures, each chained once and settled by the run.
round_of <- function(m) {
  fs <- lapply(seq_len(m), function(i) future_then(future_delay(0, i), function(v) v))
  run_until_complete(future_all(fs))
}
invisible(round_of(1000))
invisible(gc())
r0 <- rss_bytes()
for (k in 1:100) invisible(round_of(1000))
invisible(gc())
emit("future_memory_retained", (rss_bytes() - r0) / 1048576, "MiB")
