# autorun_latency: due time to run at an idle interactive prompt;
# idle_cpu: CPU seconds over 5 s with nothing pending (with waits and a
# watch pending, and every thread's wake-ups: bench/prompt_fd.R).
source("tests/testthat/helper-interactive.R")
n <- 300
r <- interactive_r(environment())
r$send("lat <- numeric(); now <- function() as.numeric(Sys.time())")
r$send(sprintf(paste(
  "for (d in runif(%d, 0.02, 3)) local({ due <- now() + d;",
  "sched(function() lat <<- c(lat, now() - due), d) })"), n))
r$idle(3.5)
r$send(sprintf("while (length(lat) < %d) Sys.sleep(0.1)", n))
r$send("cat(sprintf('LAT %.6f %.6f %.6f\\n', median(lat), quantile(lat, 0.99), max(lat)))")
r$wait_for("LAT ")
vals <- as.numeric(strsplit(sub(".*LAT ([^\n]*)\n.*", "\\1", r$out()), " ")[[1]])
r$idle(0.5)
h <- ps::ps_handle(r$process$get_pid())
cpu0 <- sum(ps::ps_cpu_times(h)[c("user", "system")])
r$idle(5)
cpu1 <- sum(ps::ps_cpu_times(h)[c("user", "system")])
# The prompt's latency has always been taken with these pending too.
r$send("library(tovrel2client); fds <- make_pipe()")
r$send("sched(function() NULL, 60); h <- wait_fd(function(ready) NULL, readfds = fds[1], timeout = 60)")
# fd_latency_prompt: a thread writes a pipe while R idles at its prompt
# with a descriptor wait on it; from the write until the callback runs.
# Each callback starts the next sample, so that R is back at its prompt
# between them. Two references, measured in turns with the samples, a
# block of each at a time: the bare pipe-and-poll wake-up of the same
# process, and R's own wake-up at its prompt (an input handler on a pipe,
# which reads the time in C and calls no R code). The writer pauses 1 ms
# before each write, as in fd_latency and libuv's W5 that the figure is
# set beside: after longer pauses the cores sleep deeper and every wake-up
# takes longer.
r$send(paste(
  "b <- tovrel2client::bench; fp <- make_pipe(); plat <- numeric(); pref <- numeric(); href <- numeric();",
  "go <- function(n, tag) { if (n == 0) return(cat(tag, '\\n'));",
  "wait_fd(function(ready) { b$stamp_ran(); plat <<- c(plat, b$wake_sample());",
  "b$drain_fd(fp[1]); go(n - 1, tag) }, readfds = fp[1], timeout = 10); b$write_later(fp[2], 1000) }"))
blocks <- 10
per <- 30
for (block in seq_len(blocks)) {
  r$send(sprintf("go(%d, 'SAMPLED%d')", per, block))
  r$wait_for(sprintf("SAMPLED%d", block), timeout = 60)
  r$send(sprintf(paste("pref <- c(pref, tovrel2client:::fd_tools$wake_reference(%d, 1000, 1));",
                       "cat('REFERENCED%d\\n')"), per, block))
  r$wait_for(sprintf("REFERENCED%d", block), timeout = 60)
  r$send(sprintf("tovrel2client:::fd_tools$prompt_reference_start(%d, 1000, 'HANDLED%d')", per, block))
  r$wait_for(sprintf("HANDLED%d", block), timeout = 60)
  r$send("href <- c(href, tovrel2client:::fd_tools$prompt_reference_result())")
}
r$send(paste("cat(sprintf('PLAT %.3f PREF %.3f HREF %.3f\\n', median(plat) / 1000, median(pref) / 1000,",
             "median(href) / 1000))"))
r$wait_for("HREF ", timeout = 60)
figure <- function(key) as.numeric(sub(sprintf(".*%s ([0-9.]+).*", key), "\\1", r$out()))
prompt_lat <- figure("PLAT")
prompt_ref <- figure("PREF")
handler_ref <- figure("HREF")
cat(sprintf("fd_latency_prompt_median %.2f us\n", prompt_lat))
cat(sprintf("fd_latency_prompt_reference_median %.2f us\n", prompt_ref))
cat(sprintf("fd_latency_prompt_ratio %.3f x\n", prompt_lat / prompt_ref))
cat(sprintf("fd_prompt_handler_reference_median %.2f us\n", handler_ref))
cat(sprintf("fd_prompt_handler_reference_ratio %.3f x\n", handler_ref / prompt_ref))
cat(sprintf("autorun_latency_median %.2f ms\n", vals[1] * 1000))
cat(sprintf("autorun_latency_p99 %.2f ms\n", vals[2] * 1000))
cat(sprintf("idle_cpu %.3f s\n", cpu1 - cpu0))
