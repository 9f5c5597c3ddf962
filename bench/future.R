# Futures: the resident memory that 1e5 futures made, settled and
# collected leave behind; and a chain of 10,000 steps, each a future
# fulfilled by a zero-delay callback and chained on, run by
# run_until_complete() (as the peers' W8 awaits one future a step).
# Usage: Rscript bench/future.R LIB. Prints `name value unit` lines.
# future_chain_stub_floor, last, is the same chain with futures that do
# nothing: the part of a step no future type can take away.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) > 0) .libPaths(c(args[[1]], .libPaths()))
suppressPackageStartupMessages(library(tovrel2))
emit <- function(name, value, unit) cat(sprintf("%s %.4g %s\n", name, value, unit))
rss_bytes <- function() {
  status <- readLines("/proc/self/status")
  1024 * as.numeric(gsub("[^0-9]", "", grep("^VmRSS", status, value = TRUE)))
}

# 100 rounds of 1000 futures, each chained once and settled by the run,
# collected every ten rounds. Measured first, on a heap the chain has not
# grown; after ten rounds, so that R's heap has grown to what a round
# needs; and with the allocator's free memory given back (as burst_rss
# does), so that what stays is what the futures still hold.
round_of <- function(m) {
  fs <- lapply(seq_len(m), function(i) future_then(future_delay(0, i), function(v) v))
  run_until_complete(future_all(fs))
}
trim <- if (requireNamespace("tovrel2client", quietly = TRUE)) {
  asNamespace("tovrel2client")$bench$malloc_trim
} else {
  function() NULL
}
trimmed_rss <- function() {
  invisible(gc())
  trim()
  rss_bytes()
}
for (k in 1:10) invisible(round_of(1000))
r0 <- trimmed_rss()
for (k in 1:100) {
  invisible(round_of(1000))
  if (k %% 10 == 0) invisible(gc())  # collected as they go
}
emit("future_memory_retained", (trimmed_rss() - r0) / 1048576, "MiB")

# Each step's handler makes the next step's future and returns nothing, so
# that the chain holds one step at a time, as W8's coroutine does; the
# last step fulfils the future the run waits for.
n <- 10000L
chain <- function(n) {
  create_future(function(resolve, reject) {
    step <- function(i) {
      f <- create_future(function(res, rej) schedule(function() res(i)))
      future_then(f, function(v) {
        if (v < n) step(v + 1L) else resolve(v)
        NULL
      })
    }
    step(1L)
  })
}
invisible(run_until_complete(chain(n)))  # compiles what the JIT compiles
per_step <- vapply(1:5, function(k) {
  gc()
  t0 <- proc.time()[["elapsed"]]
  stopifnot(run_until_complete(chain(n)) == n)
  (proc.time()[["elapsed"]] - t0) / n * 1e9
}, 0)
emit("future_chain", median(per_step), "ns/step")

# Context for the row above: the same step with futures that do nothing
# (a handler kept in an environment and called inside res()), run by
# run_until_idle(). What the step's own calls, schedule() and the loop's
# passes cost, whatever a future type adds to them.
stub_future <- function(executor) {
  me <- new.env(parent = emptyenv())
  executor(function(v) me$then(v), function(e) NULL)
  me
}
stub_then <- function(future, on_fulfilled) {
  future$then <- on_fulfilled
  future
}
stub_chain <- function(n) {
  step <- function(i) {
    f <- stub_future(function(res, rej) schedule(function() res(i)))
    stub_then(f, function(v) {
      if (v < n) step(v + 1L)
      NULL
    })
  }
  step(1L)
  run_until_idle()
}
invisible(stub_chain(n))
floor_step <- vapply(1:5, function(k) {
  gc()
  t0 <- proc.time()[["elapsed"]]
  stub_chain(n)
  (proc.time()[["elapsed"]] - t0) / n * 1e9
}, 0)
emit("future_chain_stub_floor", median(floor_step), "ns/step")
