# The R functions as users call them: schedule(), its canceller and
# run_now(), on the workloads the other event loops' figures come from
# (../shared/peers: W1 call_soon, W3 schedule and cancel), and what
# schedule() (its loop given by position, by name, or not at all; with a
# value bound for fn) and an idle run_now() add to the routines they wrap,
# each as a ratio to its routine called directly in the same process.
# Usage: Rscript bench/r_api.R LIB
# Prints `name value unit` lines as bench/run.R's cases do.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) > 0) .libPaths(c(args[[1]], .libPaths()))
suppressPackageStartupMessages(library(tovrel2))
e <- asNamespace("tovrel2")
emit <- function(name, value, unit) cat(sprintf("%s %.4g %s\n", name, value, unit))
secs <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}
# Each run starts from a collected heap, as the peers' runs start with the
# last run's objects already freed.
median_of <- function(reps, fn) {
  got <- lapply(seq_len(reps), function(i) {
    gc()
    fn()
  })
  vapply(names(got[[1]]), function(k) median(vapply(got, `[[`, 0, k)), 0)
}
REPS <- 5
f <- function() NULL

# Resident memory per pending callback scheduled by schedule(), its
# canceller kept (first, on a fresh heap).
rss_bytes <- function() {
  status <- readLines("/proc/self/status")
  1024 * as.numeric(gsub("[^0-9]", "", grep("^VmRSS", status, value = TRUE)))
}
local({
  loop <- create_loop(NULL)
  n <- 100000
  cancels <- vector("list", n)
  invisible(gc())
  r0 <- rss_bytes()
  for (i in seq_len(n)) cancels[[i]] <- schedule(f, 3600, loop)
  invisible(gc())
  emit("r_api_memory_pending_with_canceller", (rss_bytes() - r0) / n, "bytes")
  invisible(destroy_loop(loop))
})

# 200k zero-delay callbacks scheduled, then run.
m <- median_of(REPS, function() {
  loop <- create_loop(NULL)
  n <- 200000
  t <- secs({
    for (i in seq_len(n)) schedule(f, 0, loop)
    run_now(loop = loop)
  })
  stopifnot(is_idle(loop))
  destroy_loop(loop)
  c(t = t / n * 1e9)
})
emit("r_api_schedule_run", m[["t"]], "ns/callback")

# 100k callbacks due in 10 s, then each cancelled by its canceller in
# random order (the order drawn before the clock starts).
m <- median_of(REPS, function() {
  loop <- create_loop(NULL)
  n <- 100000
  order <- sample(n)
  cancels <- vector("list", n)
  ts <- secs(for (i in seq_len(n)) cancels[[i]] <- schedule(f, 10, loop))
  tc <- secs(for (i in order) cancels[[i]]())
  stopifnot(is_idle(loop))
  destroy_loop(loop)
  c(ts = ts / n * 1e9, tc = tc / n * 1e9)
})
emit("r_api_schedule_pending_100000", m[["ts"]], "ns/schedule")
emit("r_api_cancel_pending_100000", m[["tc"]], "ns/cancel")

# One call's cost, as the peers' W7 measures it: a callback due in 10 s
# with one value bound for it (100k of them), and a wait and a watch for
# reading on each of 400 pipes that never become ready, also with one
# value bound; each cancelled outside the timing.
g1 <- function(i) NULL
m <- median_of(REPS, function() {
  loop <- create_loop(NULL)
  n <- 100000
  cancels <- vector("list", n)
  t <- secs(for (i in seq_len(n)) cancels[[i]] <- schedule(g1, 10, i, loop = loop))
  for (cancel in cancels) cancel()
  destroy_loop(loop)
  c(t = t / n * 1e9)
})
emit("r_api_schedule_bound_arg", m[["t"]], "ns/call")
suppressPackageStartupMessages(library(tovrel2client))
pipes <- lapply(seq_len(400), function(i) make_pipe())
reads <- vapply(pipes, `[[`, 0L, 1L)
h <- function(ready, i) NULL
for (kind in c("wait_fd", "watch_fd")) {
  # Rounds of 400, each timed apart: one round is too short for the clock.
  rounds <- 25
  m <- median_of(REPS, function() {
    loop <- create_loop(NULL)
    cancels <- vector("list", length(reads))
    t <- 0
    for (round in seq_len(rounds)) {
      t <- t + secs(if (kind == "wait_fd") {
        for (i in seq_along(reads)) {
          cancels[[i]] <- wait_fd(h, reads[[i]], timeout = 10, i = i, loop = loop)
        }
      } else {
        for (i in seq_along(reads)) cancels[[i]] <- watch_fd(reads[[i]], h, "read", i, loop = loop)
      })
      for (cancel in cancels) cancel()
    }
    destroy_loop(loop)
    c(t = t / (rounds * length(reads)) * 1e9)
  })
  emit(sprintf("r_api_%s_call", kind), m[["t"]], "ns/call")
}

n <- 100000
loop <- create_loop(NULL)
id <- loop$id
exec <- e$`_tovrel2_execTovrel`
runs <- e$`_tovrel2_execCallbacks`
g <- function(x = 1, ...) NULL
per_call <- function(body) {
  gc()
  t <- system.time(body())[["elapsed"]]
  while (.Call(runs, 0, TRUE, id)) NULL
  t / n * 1e9
}
routine <- per_call(function() for (i in seq_len(n)) .Call(exec, f, 0, id))
plain <- per_call(function() for (i in seq_len(n)) schedule(f, 0, loop))
with_args <- per_call(function() for (i in seq_len(n)) schedule(g, 0, loop))
named <- per_call(function() for (i in seq_len(n)) schedule(f, 0, loop = loop))
current <- with_loop(loop, per_call(function() for (i in seq_len(n)) schedule(f)))
# With a value bound for the callback: the R checks and the binding.
bound <- per_call(function() for (i in seq_len(n)) schedule(g, 0, i, loop = loop))
run_routine <- per_call(function() for (i in seq_len(n)) .Call(runs, 0, TRUE, id))
run_r <- per_call(function() for (i in seq_len(n)) run_now(loop = loop))
emit("r_api_schedule", plain, "ns/call")
emit("r_api_schedule_ratio", plain / routine, "x")
emit("r_api_schedule_with_args_ratio", with_args / routine, "x")
emit("r_api_schedule_named_loop_ratio", named / routine, "x")
emit("r_api_schedule_current_loop_ratio", current / routine, "x")
emit("r_api_schedule_bound_args_ratio", bound / routine, "x")
emit("r_api_run_now_idle", run_r, "ns/call")
emit("r_api_run_now_idle_ratio", run_r / run_routine, "x")
invisible(destroy_loop(loop))
