# The main job of tovrel2, end to end, on real R processes. Installed:
# demo("demo", package = "tovrel2"); from the sources: make demo. The
# parts that need another package say so and are skipped without it.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1 && dir.exists(args[[1]])) .libPaths(c(args[[1]], .libPaths()))
suppressPackageStartupMessages(library(tovrel2))
# A small package on tovrel2's C interface, in tests/client of the sources.
client <- if (requireNamespace("tovrel2client", quietly = TRUE)) asNamespace("tovrel2client")
has_processx <- requireNamespace("processx", quietly = TRUE)

t0 <- Sys.time()
say <- function(fmt, ...) {
  ms <- 1000 * as.numeric(difftime(Sys.time(), t0, units = "secs"))
  cat(sprintf("  [%5.0f ms] %s\n", ms, sprintf(fmt, ...)))
}
section <- function(title) cat("\n== ", title, "\n", sep = "")
skipped <- function(why) cat("  (skipped: ", why, ")\n", sep = "")

section("Callbacks on the global loop and on a private child loop run in due order")
child <- create_loop(global_loop())
schedule(function() say("global loop: callback due at 300 ms"), 0.3, loop = global_loop())
schedule(function() say("child loop:  callback due at 100 ms"), 0.1, loop = child)
schedule(function() say("global loop: callback due at 200 ms"), 0.2, loop = global_loop())
cancel <- schedule(function() say("never printed: it was cancelled"), 0.15, loop = child)
cat("  queue of the global loop:\n")
print(list_queue(global_loop()), row.names = FALSE)
cat("  queue of the child loop:\n")
print(list_queue(child), row.names = FALSE)
say("cancel the child's 150 ms callback: %s", cancel())
say("is_idle(global_loop()) looks at that loop alone: %s", is_idle(global_loop()))
done <- run_until_idle(timeout = 10, loop = global_loop())
say("run_until_idle() ran it and its descendants until nothing was left: %s", done)

section("Arguments for a callback are taken when it is scheduled")
t0 <- Sys.time()
for (d in c(0.1, 0.05, 0.15)) schedule(function(x) say("scheduled with delay %s", x), d, d, loop = child)
invisible(run_until_idle(timeout = 10, loop = child))

section("A timer every 100 ms keeps its rate, skips what it missed, and stops when asked")
t0 <- Sys.time()
n <- 0
stop_ticking <- schedule_every(function(what) {
  n <<- n + 1
  say("%s %d", what, n)
  if (n == 2) {
    say("tick 2 takes 250 ms: the ticks due meanwhile are skipped, not run in a burst")
    Sys.sleep(0.25)
  }
  if (n == 4) say("stopping the timer from inside it: %s", stop_ticking())
}, 0.1, "tick", loop = child)
invisible(run_until_idle(timeout = 10, loop = child))

section("An error in a callback reaches the code that ran the loop")
schedule(function() stop("something went wrong in a callback"), 0, loop = child)
schedule(function() say("the next callback still runs on the next run"), 0, loop = child)
res <- tryCatch(run_now(loop = child), error = function(e) conditionMessage(e))
say("run_now() raised: %s", res)
invisible(run_now(loop = child))
destroy_loop(child)

section("A blocking run wakes when a callback becomes due")
t0 <- Sys.time()
schedule(function() say("callback due at 500 ms runs"), 0.5)
say("run_now(timeout = 10) blocks ...")
woke <- run_now(timeout = 10)
say("... and returns %s as soon as it ran", woke)

section("A descriptor wait on a real pipe")
if (has_processx) {
  t0 <- Sys.time()
  ends <- processx::conn_create_pipepair()
  wait_fd(function(ready) say("pipe readable: %s", ready),
          readfds = processx::conn_get_fileno(ends[[1]]), timeout = 5)
  schedule(function() {
    say("writing to the other end of the pipe")
    processx::conn_write(ends[[2]], "x")
  }, 0.2)
  invisible(run_until_idle(timeout = 10))
  invisible(lapply(ends, close))
} else {
  skipped("needs the processx package for a pipe whose descriptor R can see")
}

section("A native callback scheduled from another thread through the C interface")
if (!is.null(client)) {
  t0 <- Sys.time()
  say("a thread of tovrel2client will schedule a native callback in 100 ms")
  client$schedule_from_thread_print(0L, 0)
  woke <- run_now(timeout = 5)
  say("the native callback ran on R's main thread (run_now returned %s)", woke)
} else {
  skipped("needs the test client package tovrel2client from tests/client in tovrel2's sources")
}

section("Callbacks fire by themselves at an interactive prompt")
if (.Platform$OS.type == "unix") {
  # A child R reading its commands from a pipe, as if typed; between the
  # lines it sits at its prompt. Its error stream is ours (its output,
  # prompts included, is dropped: buffered, it would show only at its end).
  r <- pipe(sprintf("R_LIBS=%s %s --no-readline --interactive --vanilla --quiet >/dev/null",
                    shQuote(paste(.libPaths(), collapse = .Platform$path.sep)),
                    shQuote(file.path(R.home("bin"), "R"))), "w")
  type <- function(line, then = 0) {
    writeLines(line, r)
    flush(r)
    Sys.sleep(then)
  }
  # Each line must reach it alone, once it waits at its prompt: a line
  # read together with the one before would wait in its input buffer.
  ready <- tempfile()
  type(sprintf("suppressPackageStartupMessages(library(tovrel2)); invisible(file.create('%s'))", ready))
  deadline <- Sys.time() + 60
  while (!file.exists(ready) && Sys.time() < deadline) Sys.sleep(0.05)
  Sys.sleep(0.2)
  unlink(ready)
  say("child R at its prompt; scheduling a callback 300 ms ahead and typing nothing")
  type("schedule(function() message('  child R: fired by itself while R sat at its prompt'), 0.3)", 1.5)
  say("a failing callback is reported on the child's error stream:")
  type("schedule(function() stop('a failing callback'), 0.1)", 1)
  type("q('no')")
  close(r)
} else {
  skipped("drives a child R through a pipe, on Unix")
}
cat("\nDone.\n")
