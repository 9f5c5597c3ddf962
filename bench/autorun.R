# autorun_latency: due time to run at an idle interactive prompt;
# idle_cpu: CPU seconds over 5 s with nothing pending.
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
cat(sprintf("autorun_latency_median %.2f ms\n", vals[1] * 1000))
cat(sprintf("autorun_latency_p99 %.2f ms\n", vals[2] * 1000))
cat(sprintf("idle_cpu %.3f s\n", cpu1 - cpu0))
