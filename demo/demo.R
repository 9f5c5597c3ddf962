# The main job of tovrel2, end to end, on real R processes: run with
# `make demo`.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1) .libPaths(c(args[[1]], .libPaths()))
suppressPackageStartupMessages({
  library(tovrel2)
  library(tovrel2client)  # a small package that uses tovrel2's C interface
})

t0 <- Sys.time()
say <- function(fmt, ...) {
  ms <- 1000 * as.numeric(difftime(Sys.time(), t0, units = "secs"))
  cat(sprintf("  [%5.0f ms] %s\n", ms, sprintf(fmt, ...)))
}
section <- function(title) cat("\n== ", title, "\n", sep = "")
run_until_idle <- function(...) {
  loops <- list(...)
  while (!all(vapply(loops, is_idle, TRUE))) run_now(timeout = 2, loop = global_loop())
}

section("Callbacks on the global loop and on a private child loop run in due order")
child <- create_loop(global_loop())
schedule(function() say("global loop: callback due at 300 ms"), 0.3, global_loop())
schedule(function() say("child loop:  callback due at 100 ms"), 0.1, child)
schedule(function() say("global loop: callback due at 200 ms"), 0.2, global_loop())
cancel <- schedule(function() say("never printed: it was cancelled"), 0.15, child)
cat("  queue of the global loop:\n")
print(list_queue(global_loop()), row.names = FALSE)
cat("  queue of the child loop:\n")
print(list_queue(child), row.names = FALSE)
say("cancel the child's 150 ms callback: %s", cancel())
run_until_idle(global_loop(), child)

section("An error in a callback reaches the code that ran the loop")
schedule(function() stop("something went wrong in a callback"), 0, child)
schedule(function() say("the next callback still runs on the next run"), 0, child)
res <- tryCatch(run_now(loop = child), error = function(e) conditionMessage(e))
say("run_now() raised: %s", res)
invisible(run_now(loop = child))
invisible(destroy_loop(child))

section("A blocking run wakes when a callback becomes due")
t0 <- Sys.time()
schedule(function() say("callback due at 500 ms runs"), 0.5)
say("run_now(timeout = 10) blocks ...")
woke <- run_now(timeout = 10)
say("... and returns %s as soon as it ran", woke)

section("A descriptor wait on a real socket")
t0 <- Sys.time()
sp <- make_socketpair()
wait_fd(function(ready) say("socket readable: %s", ready), readfds = sp[1], timeout = 5)
schedule(function() {
  say("writing one byte to the other end of the socket")
  write_fd(sp[2], 1)
}, 0.2)
run_until_idle(global_loop())
close_fd(sp[1]); close_fd(sp[2])

section("A native callback scheduled from another thread through the C interface")
t0 <- Sys.time()
say("a thread of tovrel2client will schedule a native callback in 100 ms")
schedule_from_thread_print(0L, 0)
woke <- run_now(timeout = 5)
say("the native callback ran on R's main thread (run_now returned %s)", woke)

section("Callbacks fire by themselves at an interactive prompt")
source(file.path("tests", "testthat", "helper-interactive.R"))
r <- interactive_r(environment())
t0 <- Sys.time()
say("child R at its prompt; scheduling a callback 300 ms ahead and typing nothing")
r$send("sched(function() cat('fired by itself while R sat at its prompt\\n'), 0.3)")
r$wait_for("fired by itself")
say("child R printed: %s", "fired by itself while R sat at its prompt")
r$send("sched(function() stop('a failing callback'), 0.1)")
r$wait_for("tovrel2:", "err")
say("child R reported on stderr: %s",
    trimws(grep("tovrel2:", strsplit(r$err(), "\n")[[1]], value = TRUE)[1]))
r$send("q('no')", wait = FALSE)
cat("\nDone.\n")
