# Descriptor watches and waits at an idle interactive prompt, in a fresh
# R of their own so that nothing the autorunner's case left behind is
# pending.
#
# idle_wakeups_all_threads: context switches (voluntary and not) of all
# of R's threads over 10 s at the prompt, with a watch on a pipe that
# never becomes readable, a wait with a 60 s time-out and a callback 60 s
# ahead pending; none of them is due in that time, so every thread
# should sleep through it. The main thread's share and the CPU seconds
# over the same 10 s stand beside it.
#
# undrained_watch_cpu: share of one core that the process takes at the
# prompt while a watch's pipe holds a byte that its callback never reads.
#
# watch_drain_ratio: bytes per second that a watch moves at the prompt,
# its callback reading what the pipe holds (in C), while another process
# writes the pipe as fast as it can; over the same watch, callback and
# writer under run_until_idle() in a command, in turns.
#
# prompt_chain_ratio: see its block below.
source("tests/testthat/helper-interactive.R")

# Context switches of every thread of `pid`, by thread id. A thread that
# ends in between takes its count with it, so the figures only ever err
# towards fewer.
thread_switches <- function(pid) {
  files <- Sys.glob(sprintf("/proc/%d/task/*/status", pid))
  counts <- vapply(files, function(f) {
    s <- tryCatch(readLines(f), error = function(err) character())
    sum(as.numeric(sub(".*:\\s*", "", grep("^(non)?voluntary_ctxt_switches", s, value = TRUE))))
  }, 0)
  setNames(counts, basename(dirname(files)))
}
switches_since <- function(before, after) {
  old <- before[names(after)]
  sum(after - ifelse(is.na(old), 0, old))
}
cpu_secs <- function(h) sum(ps::ps_cpu_times(h)[c("user", "system")])
wall <- function() as.numeric(Sys.time())

prompt_fd <- function() {
  r <- interactive_r(environment())
  pid <- r$process$get_pid()
  h <- ps::ps_handle(pid)
  r$send("library(tovrel2client); tools <- tovrel2client:::fd_tools; now <- function() as.numeric(Sys.time())")

  r$send(paste("quiet <- make_pipe(); watch <- watch_fd(quiet[1], function(ready) NULL);",
               "wait <- wait_fd(function(ready) NULL, readfds = quiet[1], timeout = 60);",
               "later <- sched(function() NULL, 60)"))
  r$idle(1)
  s0 <- thread_switches(pid)
  c0 <- cpu_secs(h)
  r$idle(10)
  s1 <- thread_switches(pid)
  c1 <- cpu_secs(h)
  r$send("invisible(watch()); invisible(wait()); invisible(cancel_callback(later))")
  main <- as.character(pid)
  emit_line("idle_wakeups_all_threads", switches_since(s0, s1), "switches")
  emit_line("idle_wakeups_main_thread", s1[[main]] - s0[[main]], "switches")
  emit_line("idle_threads", length(s1), "threads")
  emit_line("idle_cpu_pending", c1 - c0, "s")

  r$send(paste("full <- make_pipe(); write_fd(full[2], 1); calls <- 0;",
               "watch <- watch_fd(full[1], function(ready) calls <<- calls + 1)"))
  r$idle(0.5)
  r$send("calls0 <- calls; t0 <- now()", timeout = 60)
  c0 <- cpu_secs(h)
  t0 <- wall()
  r$idle(5)
  c1 <- cpu_secs(h)
  t1 <- wall()
  r$send("cat(sprintf('CALLS %.6g\\n', (calls - calls0) / (now() - t0))); invisible(watch())", timeout = 60)
  calls <- as.numeric(sub(".*CALLS ([-0-9.e+]+).*", "\\1", r$out()))
  emit_line("undrained_watch_cpu", (c1 - c0) / (t1 - t0), "cores")
  emit_line("undrained_watch_calls_per_s", calls, "calls/s")

  # dd stops by itself: on the time-out, or when R's end of the pipe goes.
  dir <- tempfile("drain")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  r$send(sprintf(paste("fifo <- tools$fifos_open('%s', 1L); drain <- tools$drain_all;",
                       "watch <- watch_fd(fifo, function(ready) drain(fifo));",
                       "at_prompt <- script <- numeric()"), dir))
  writer <- processx::process$new("timeout", c("60", "dd", "if=/dev/zero", sprintf("of=%s/p0", dir),
                                               "bs=64k", "status=none"),
                                  stdout = NULL, stderr = NULL, cleanup_tree = TRUE)
  on.exit(writer$kill_tree(), add = TRUE)
  r$send("run_until_idle(timeout = 0.5)")
  for (turn in 1:3) {
    r$send("d0 <- tools$drained()")
    r$idle(1)
    r$send("d1 <- tools$drained(); at_prompt <- c(at_prompt, (d1[1] - d0[1]) / (d1[2] - d0[2]) * 1e9)")
    r$send(paste("d0 <- tools$drained(); run_until_idle(timeout = 1); d1 <- tools$drained();",
                 "script <- c(script, (d1[1] - d0[1]) / (d1[2] - d0[2]) * 1e9)"))
  }
  r$send("invisible(watch()); tools$close_all(fifo); cat(sprintf('RATES %.6g %.6g\\n', median(at_prompt), median(script)))")
  r$wait_for("RATES ")
  rates <- as.numeric(strsplit(sub(".*RATES ([^\n]*)\n.*", "\\1", r$out()), " ")[[1]])
  emit_line("watch_drain_prompt", rates[1] / 2^20, "MiB/s")
  emit_line("watch_drain_script", rates[2] / 2^20, "MiB/s")
  emit_line("watch_drain_ratio", rates[1] / rates[2], "x")

  # prompt_chain_ratio: a chain of 1,000 zero-delay callbacks, each
  # scheduling the next, run by itself at the prompt, over the same chain
  # under run_until_idle(); medians of 5 turns each.
  r$send(paste("chain <- function(done) { n <- 0L; t0 <- Sys.time(); step <- function() {",
               "n <<- n + 1L; if (n < 1000L) schedule(step, 0) else",
               "done(as.numeric(Sys.time() - t0, units = 'secs')) }; schedule(step, 0) }",
               "; at_prompt <- numeric(); in_run <- numeric()"))
  for (turn in 1:5) {
    r$send(sprintf("chain(function(s) { at_prompt <<- c(at_prompt, s); cat('CHAINED%d\\n') })", turn))
    r$wait_for(sprintf("CHAINED%d", turn), timeout = 60)
    r$send("chain(function(s) in_run <<- c(in_run, s)); run_until_idle(timeout = 30)")
  }
  r$send("cat(sprintf('CHAINS %.6g %.6g\\n', median(at_prompt), median(in_run)))")
  r$wait_for("CHAINS ")
  chains <- as.numeric(strsplit(sub(".*CHAINS ([^\n]*)\n.*", "\\1", r$out()), " ")[[1]])
  emit_line("prompt_chain_secs", chains[1], "s")
  emit_line("run_chain_secs", chains[2], "s")
  emit_line("prompt_chain_ratio", chains[1] / chains[2], "x")
  if (nzchar(r$err())) cat(r$err(), file = stderr())
  r$send("q('no')", wait = FALSE)
  r$process$wait(5000)
}
emit_line <- function(name, value, unit) cat(sprintf("%s %.4g %s\n", name, value, unit))
prompt_fd()
