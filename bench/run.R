# Runs every benchmark case in a fresh R process, BENCH_RUNS times
# (default 3; each run takes the median of several repetitions itself),
# and prints the median over the processes of each figure: first the
# `name value unit` lines, then the table of limits, then the figures that
# compare with other event loops, each beside the peer figure it is
# measured against.
#
# The peers stay outside the package. To see the ratios, run them in the
# same session and point PEERS at their output:
#   bash ../shared/peers/run-peers.sh > peers.txt; PEERS=peers.txt make bench
# The machine's speed drifts between the peers' run and ours. Where
# PEERS_BUILD names the folder the peers were built in
# (PEERS_BUILD=DIR bash ../shared/peers/run-peers.sh), libuv's W6 also
# runs just before each thread_throughput process and its W5 before each
# fd_latency and autorun process, and the ratio of each pair is a figure
# of its own.
#
# Usage: Rscript bench/run.R LIB [case ...]
args <- commandArgs(trailingOnly = TRUE)
lib <- args[[1]]
source_cases <- function() {
  .libPaths(c(lib, .libPaths()))
  sys.source("bench/cases.R", envir = environment())
  cases
}
# thread_throughput_2cores is thread_throughput pinned to two cores.
wanted <- if (length(args) > 1) args[-1] else {
  c(names(source_cases()), "thread_throughput_2cores", "autorun", "prompt_fd", "r_api", "future")
}
runs <- as.integer(Sys.getenv("BENCH_RUNS", "3"))
rscript <- file.path(R.home("bin"), "Rscript")
cores <- parallel::detectCores()
options(width = 200)

uv_bench <- file.path(Sys.getenv("PEERS_BUILD"), "uv_bench")
uv_in_turns <- nzchar(Sys.getenv("PEERS_BUILD")) && file.exists(uv_bench)

# libuv's workload `w` (its median, where it gives percentiles), or NA.
libuv_figure <- function(w) {
  out <- suppressWarnings(system2(uv_bench, w, stdout = TRUE, stderr = FALSE))
  line <- grep(sprintf("^libuv %s(-median)? [-0-9.e+]+ ", w), out, value = TRUE)
  if (length(line) == 0) return(NA_real_)
  as.numeric(strsplit(line[[1]], " ")[[1]][3])
}

# The cases a libuv workload runs just before: the figure set beside it,
# the names of the two figures added, and libuv's unit.
beside_libuv <- list(
  thread_throughput = c(w = "W6", figure = "thread_throughput", peer = "libuv_w6_in_turns",
                        ratio = "thread_throughput_over_libuv_w6", unit = "ns/callback"),
  fd_latency = c(w = "W5", figure = "fd_latency_median", peer = "fd_latency_libuv_w5_in_turns",
                 ratio = "fd_latency_over_libuv_w5", unit = "us"),
  autorun = c(w = "W5", figure = "fd_latency_prompt_median", peer = "fd_latency_prompt_libuv_w5_in_turns",
              ratio = "fd_latency_prompt_over_libuv_w5", unit = "us")
)

run_case <- function(case) {
  pair <- beside_libuv[[case]]
  if (is.null(pair) || !uv_in_turns) return(run_case_alone(case))
  peer <- libuv_figure(pair[["w"]])
  out <- run_case_alone(case)
  ours <- grep(sprintf("^%s ", pair[["figure"]]), out, value = TRUE)
  if (is.na(peer) || length(ours) == 0) return(out)
  value <- as.numeric(strsplit(ours[[1]], " ")[[1]][2])
  c(out, sprintf("%s %.4g %s", pair[["peer"]], peer, pair[["unit"]]),
    sprintf("%s %.4g x", pair[["ratio"]], value / peer))
}

run_case_alone <- function(case) {
  pinned <- case == "thread_throughput_2cores"
  if (pinned && !nzchar(Sys.which("taskset"))) return(character())
  code <- if (case %in% c("autorun", "prompt_fd", "r_api", "future")) {
    sprintf('.libPaths(c("%s", .libPaths())); source("bench/%s.R")', lib, case)
  } else {
    sprintf('.libPaths(c("%s", .libPaths())); sys.source("bench/cases.R", envir = environment()); cases[["%s"]]()',
            lib, if (pinned) "thread_throughput" else case)
  }
  cmd <- c("--vanilla", "-e", shQuote(code))
  out <- if (pinned) {
    system2("taskset", c("-c", "0,1", rscript, cmd), stdout = TRUE, stderr = FALSE)
  } else {
    system2(rscript, cmd, stdout = TRUE, stderr = FALSE)
  }
  out <- grep("^[a-z_0-9]+ [-0-9.e+]+ [^ ]+$", out, value = TRUE)
  if (pinned) out <- sub("^thread_throughput ", "thread_throughput_2cores ", out)
  out
}

lines <- character()
for (case in wanted) {
  # The soak runs for long enough as it is. The autorunner's case takes
  # its own medians too, but its prompt latency swings the most of all
  # figures from one process to the next.
  n <- if (case == "soak") 1 else runs
  for (i in seq_len(n)) lines <- c(lines, run_case(case))
}
parts <- do.call(rbind, strsplit(lines, " "))
raw <- data.frame(figure = parts[, 1], value = as.numeric(parts[, 2]), unit = parts[, 3],
                  stringsAsFactors = FALSE)
figures <- unique(raw$figure)
tab <- data.frame(
  figure = figures,
  value = vapply(figures, function(f) median(raw$value[raw$figure == f]), 0),
  low = vapply(figures, function(f) min(raw$value[raw$figure == f]), 0),
  high = vapply(figures, function(f) max(raw$value[raw$figure == f]), 0),
  unit = raw$unit[match(figures, raw$figure)],
  stringsAsFactors = FALSE
)
for (i in seq_len(nrow(tab))) cat(sprintf("%s %.4g %s\n", tab$figure[i], tab$value[i], tab$unit[i]))

cat(sprintf("\ncores: %d; each figure the median of %d processes (low-high beside it)\n", cores, runs))
# The limits the figures are held against (upper bounds, in their units;
# lower bounds in `floors`).
targets <- c(schedule_run_native = 1000, schedule_run_r_ratio = 4, wake_latency_ratio = 1.2,
             fd_latency_ratio = 1.3, fd_latency_prompt_ratio = 1.5, fd_wait_start = 5, fd_watch_start = 5,
             fd_native_wait_start = 5, fd_native_watch_start = 5, fd_scale_rss_per_wait = 1024,
             fd_scale_threads = 4, thread_throughput = 1000, autorun_latency_median = 11,
             idle_cpu = 0.01, burst_rss_retained = 5,
             # At the prompt with a watch, a wait and a callback pending,
             # none due: no thread wakes in the 10 s, and idle_cpu's CPU
             # time over them. A watch whose callback leaves its byte
             # unread: share of one core.
             idle_wakeups_all_threads = 0, idle_cpu_pending = 0.02, undrained_watch_cpu = 0.1,
             prompt_chain_ratio = 1.5,
             # At most what they were before the intake and the flat id index,
             # measured the same way on this machine: memory per pending
             # callback (bytes, each kind in a fresh process), and the 4
             # producer threads pinned to 2 cores (ns).
             memory_r_callback = 341.4, memory_native_callback = 295.1,
             thread_throughput_2cores = 870, thread_throughput_over_libuv_w6 = 1.5,
             # As in the table against other event loops, with libuv's W5
             # run just before each process.
             fd_latency_over_libuv_w5 = 1.2, fd_latency_prompt_over_libuv_w5 = 1.5,
             # What 1e5 futures made, settled and collected leave resident (MiB).
             future_memory_retained = 1)
# A watch at the prompt moves at least half of what it moves under
# run_until_idle().
floors <- c(watch_drain_ratio = 0.5)
show <- tab
upper <- show$figure %in% names(targets)
lower <- show$figure %in% names(floors)
show$target <- ifelse(upper, sprintf("<= %g", targets[show$figure]),
                      ifelse(lower, sprintf(">= %g", floors[show$figure]), ""))
show$met <- ifelse(upper, ifelse(show$value <= targets[show$figure], "yes", "NO"),
                   ifelse(lower, ifelse(show$value >= floors[show$figure], "yes", "NO"), ""))
show$range <- sprintf("%.4g-%.4g", show$low, show$high)
show$value <- sprintf("%.4g", show$value)
print(show[, c("figure", "value", "range", "unit", "target", "met")], row.names = FALSE,
      right = FALSE)

# The figures that compare with other event loops: what each is measured
# against (a peer's workload from ../shared/peers, or "bench NAME", a
# figure of this run) and the limit as a multiple of it.
peer_refs <- data.frame(
  workload = c("4 threads post 50k each, run on the loop thread",
               "200k zero-delay schedule + run, native",
               "200k zero-delay schedule + run, from R",
               "schedule with 100k pending, 10 s delays, from R",
               "cancel one of 100k pending, random order, from R",
               "random delays 0-50 ms, overhead per callback, native",
               "random delays 0-50 ms, overhead per callback, from R",
               "random delays 0-50 ms, overhead per callback, from R",
               "pipe written by another thread, to the readable callback (us)",
               "pipe written by another thread, to the readable callback (us)",
               "the same, R idle at its prompt (us)",
               "the same, R idle at its prompt (us)"),
  figure = c("thread_throughput", "schedule_run_native", "schedule_run_r",
             "cancel_heavy_schedule_100000", "cancel_heavy_cancel_100000",
             "random_delays_native_overhead", "random_delays_overhead", "random_delays_overhead",
             "fd_latency_median", "fd_latency_median", "fd_latency_prompt_median",
             "fd_latency_prompt_median"),
  peer = c("libuv W6", "libuv W1-timer0", "asyncio W1-call_soon", "asyncio W3-schedule",
           "asyncio W3-cancel", "libuv W2", "libuv W2", "asyncio W2", "ref pipe-poll-wake-median",
           "libuv W5-median", "libuv W5-median", "bench fd_pipe_poll_reference_median"),
  limit = c(1.5, 1, 1, 1, 2, 2, 2, 2, 1.2, 1.2, 1.5, 1.5),
  stringsAsFactors = FALSE
)
# The same workloads through the exported R functions, as users call them.
peer_refs <- rbind(peer_refs, data.frame(
  workload = paste(peer_refs$workload[3:5], "(R functions)"),
  figure = c("r_api_schedule_run", "r_api_schedule_pending_100000", "r_api_cancel_pending_100000"),
  peer = peer_refs$peer[3:5], limit = c(1, 1, 1.5), stringsAsFactors = FALSE))
# One call's cost from R, beside the peers' W7.
peer_refs <- rbind(peer_refs, data.frame(
  workload = c("a timer 10 s ahead with one bound argument, per call (R functions)",
               "a wait for reading on a quiet pipe, one bound argument, per call (R functions)",
               "a watch for reading on a quiet pipe, one bound argument, per call (R functions)"),
  figure = c("r_api_schedule_bound_arg", "r_api_wait_fd_call", "r_api_watch_fd_call"),
  peer = c("asyncio W7-call_later_arg", "asyncio W7-add_reader", "asyncio W7-add_reader"),
  limit = c(2, 2, 2), stringsAsFactors = FALSE))
# Futures: a chain of steps, each a future fulfilled from a loop callback
# and waited on before the next is made.
peer_refs <- rbind(peer_refs, data.frame(
  workload = rep("a chain of 10,000 futures, each fulfilled by a zero-delay callback", 2),
  figure = c("future_chain", "future_chain"),
  peer = c("asyncio W8-future_chain", "tcl W8-coroutine_chain"),
  limit = c(1.5, 1.5), stringsAsFactors = FALSE))
peer_values <- numeric()
peers_file <- Sys.getenv("PEERS")
if (nzchar(peers_file) && file.exists(peers_file)) {
  pl <- grep("^[a-z]+ [A-Za-z0-9_+-]+ [-0-9.e+]+ ", readLines(peers_file), value = TRUE)
  pp <- do.call(rbind, strsplit(pl, " "))
  peer_values <- setNames(as.numeric(pp[, 3]), paste(pp[, 1], pp[, 2]))
}
peer_values <- c(peer_values, setNames(tab$value, paste("bench", tab$figure)))
peer_refs$ns <- signif(tab$value[match(peer_refs$figure, tab$figure)], 4)
peer_refs$range <- ifelse(peer_refs$figure %in% tab$figure,
                         sprintf("%.4g-%.4g", tab$low[match(peer_refs$figure, tab$figure)],
                                 tab$high[match(peer_refs$figure, tab$figure)]), "")
peer_refs$peer_ns <- unname(peer_values[peer_refs$peer])
peer_refs$ratio <- signif(peer_refs$ns / peer_refs$peer_ns, 3)
peer_refs$limit <- sprintf("<= %gx", peer_refs$limit)
peer_refs$met <- ifelse(is.na(peer_refs$ratio), "",
                        ifelse(peer_refs$ns <= as.numeric(sub("<= ([0-9.]+)x", "\\1", peer_refs$limit)) *
                                 peer_refs$peer_ns, "yes", "NO"))
cat(sprintf("\nAgainst other event loops (%s):\n",
            if (nzchar(peers_file) && file.exists(peers_file)) paste("peers from", peers_file) else
              "set PEERS to run-peers.sh output from this session for the ratios"))
print(peer_refs[, c("workload", "figure", "ns", "range", "peer", "peer_ns", "ratio", "limit", "met")],
      row.names = FALSE, right = FALSE)
mem <- tab$value[match(c("memory_r_callback", "memory_native_callback"), tab$figure)]
if (!all(is.na(mem))) {
  cat(sprintf("memory per pending callback: R %.0f bytes, native %.0f bytes\n", mem[1], mem[2]))
}
