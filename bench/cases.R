# Benchmark cases. Each prints lines `name value unit`; bench/run.R runs
# every case in a fresh R process and prints the table.
suppressPackageStartupMessages({
  library(tovrel2)
  library(tovrel2client)
})
e <- asNamespace("tovrel2")
secs <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}
emit <- function(name, value, unit) cat(sprintf("%s %.4g %s\n", name, value, unit))
run_all <- function(loop) while (.Call(e$`_tovrel2_execCallbacks`, 0, TRUE, loop$id)) NULL
rss_bytes <- function() {
  status <- readLines("/proc/self/status")
  1024 * as.numeric(gsub("[^0-9]", "", grep("^VmRSS", status, value = TRUE)))
}
q <- function(x, p) as.numeric(quantile(x, p))
# As the peers measure: the median of `reps` runs of the workload in one
# process, so that the first run's page faults do not decide the figure.
# fn() returns named figures; each is reported as its median.
median_of <- function(reps, fn) {
  got <- lapply(seq_len(reps), function(i) fn())
  vapply(names(got[[1]]), function(k) median(vapply(got, `[[`, 0, k)), 0)
}
REPS <- 5

cases <- list(
  schedule_run_r = function(n = 200000) {
    f <- function() NULL
    exec <- e$`_tovrel2_execTovrel`
    m <- median_of(REPS, function() {
      loop <- create_loop(NULL)
      id <- loop$id
      t <- secs({
        for (i in seq_len(n)) .Call(exec, f, 0, id)
        run_all(loop)
      })
      destroy_loop(loop)
      ref <- secs(for (i in seq_len(n)) f())
      c(t = t, ref = ref, ratio = t / ref)
    })
    emit("schedule_run_r", m[["t"]] / n * 1e9, "ns/callback")
    emit("schedule_run_r_reference", m[["ref"]] / n * 1e9, "ns/call")
    emit("schedule_run_r_ratio", m[["ratio"]], "x")
  },
  schedule_run_native = function(n = 200000) {
    m <- median_of(REPS, function() {
      loop <- create_loop(NULL)
      bench$reset()
      t <- secs({
        bench$schedule_many(n, loop$id)
        run_all(loop)
      })
      stopifnot(bench$runs() == n)
      destroy_loop(loop)
      c(t = t)
    })
    emit("schedule_run_native", m[["t"]] / n * 1e9, "ns/callback")
  },
  random_delays = function(n = 200000) {
    exec <- e$`_tovrel2_execTovrel`
    m <- median_of(REPS, function() {
      loop <- create_loop(NULL)
      ran <- 0
      f <- function() ran <<- ran + 1
      delays <- runif(n, 0, 0.05)
      id <- loop$id
      t <- secs({
        for (d in delays) .Call(exec, f, d, id)
        while (ran < n) run_now(timeout = 1, loop = loop)
      })
      destroy_loop(loop)
      c(t = t)
    })
    emit("random_delays_overhead", (m[["t"]] - 0.05) / n * 1e9, "ns/callback")
  },
  # The same with native callbacks, as libuv's timers are.
  random_delays_native = function(n = 200000) {
    m <- median_of(REPS, function() {
      loop <- create_loop(NULL)
      delays <- runif(n, 0, 0.05)
      bench$reset()
      t <- secs({
        bench$schedule_delays(delays, loop$id)
        while (bench$runs() < n) run_now(timeout = 1, loop = loop)
      })
      destroy_loop(loop)
      c(t = t)
    })
    emit("random_delays_native_overhead", (m[["t"]] - 0.05) / n * 1e9, "ns/callback")
  },
  cancel_heavy = function() {
    f <- function() NULL
    exec <- e$`_tovrel2_execTovrel`
    cancel <- e$`_tovrel2_cancel`
    for (n in c(10000, 100000)) {
      m <- median_of(REPS, function() {
        loop <- create_loop(NULL)
        # The loop's id, once: `$` on a classed handle looks for a method
        # every time, which is the harness's cost, not the library's.
        lid <- loop$id
        ids <- character(n)
        ts <- secs(for (i in seq_len(n)) ids[i] <- .Call(exec, f, 10, lid))
        ids <- sample(ids)
        tc <- secs(for (id in ids) .Call(cancel, id, lid))
        stopifnot(is_idle(loop))
        destroy_loop(loop)
        c(ts = ts, tc = tc)
      })
      emit(sprintf("cancel_heavy_schedule_%d", n), m[["ts"]] / n * 1e9, "ns/schedule")
      emit(sprintf("cancel_heavy_cancel_%d", n), m[["tc"]] / n * 1e9, "ns/cancel")
      if (n == 100000) emit("cancel_heavy_cancel_over_schedule", m[["tc"]] / m[["ts"]], "x")
    }
  },
  # In turns with its reference, a block of each at a time, so that both
  # see the machine in the same states.
  wake_latency = function(samples = 2000, block = 100) {
    loop <- create_loop(NULL)
    lat <- ref <- numeric()
    for (b in seq_len(ceiling(samples / block))) {
      for (i in seq_len(block)) {
        bench$wake_start(loop$id, 300)
        run_now(timeout = 10, loop = loop)
        lat <- c(lat, bench$wake_sample())
      }
      ref <- c(ref, bench$condvar_reference(block, 300))
    }
    emit("wake_latency_median", median(lat) / 1000, "us")
    emit("wake_latency_p99", q(lat, 0.99) / 1000, "us")
    emit("wake_reference_median", median(ref) / 1000, "us")
    emit("wake_reference_p99", q(ref, 0.99) / 1000, "us")
    emit("wake_latency_ratio", median(lat) / median(ref), "x")
  },
  thread_throughput = function(threads = 4, per = 50000) {
    total <- threads * per
    m <- median_of(REPS, function() {
      loop <- create_loop(NULL)
      bench$reset()
      t <- secs({
        bench$burst_async(threads, per, loop$id)
        while (bench$runs() < total) run_now(timeout = 1, loop = loop)
      })
      destroy_loop(loop)
      c(t = t)
    })
    emit("thread_throughput", m[["t"]] / total * 1e9, "ns/callback")
  },
  # Memory per pending callback, each kind in a process of its own: after
  # one kind, the other would reuse what the first left free and seem to
  # cost less, and growth steps would land on whichever came second.
  memory_r = function(n = 100000) {
    loop <- create_loop(NULL)
    f <- function() NULL
    exec <- e$`_tovrel2_execTovrel`
    lid <- loop$id
    gc()
    r0 <- rss_bytes()
    for (i in seq_len(n)) .Call(exec, f, 3600, lid)
    gc()
    emit("memory_r_callback", (rss_bytes() - r0) / n, "bytes")
  },
  memory_native = function(n = 100000) {
    loop <- create_loop(NULL)
    gc()
    r0 <- rss_bytes()
    bench$schedule_many(n, loop$id)  # due at once, but not run here
    emit("memory_native_callback", (rss_bytes() - r0) / n, "bytes")
  },
  # What a loop keeps once a burst has run: resident memory after the
  # allocator has given back what it can, so that only what the loop still
  # holds counts.
  burst_rss = function(n = 1e6) {
    loop <- create_loop(NULL)
    trimmed_rss <- function() {
      gc()
      bench$malloc_trim()
      rss_bytes()
    }
    r0 <- trimmed_rss()
    bench$reset()
    bench$schedule_many(n, loop$id)
    run_all(loop)
    stopifnot(bench$runs() == n)
    emit("burst_rss_retained", (trimmed_rss() - r0) / 2^20, "MiB")
  },
  # Many rounds of scheduled-and-run, scheduled-and-cancelled and
  # descriptor-wait callbacks; resident memory should stay flat.
  soak = function(rounds = 20, per = 10000, waits = 200) {
    loop <- create_loop(NULL)
    exec <- e$`_tovrel2_execTovrel`
    cancel <- e$`_tovrel2_cancel`
    p <- make_pipe()
    rss <- numeric(rounds)
    for (r in seq_len(rounds)) {
      lid <- loop$id
      for (i in seq_len(per)) .Call(exec, function() NULL, 0, lid)
      run_all(loop)
      ids <- vapply(seq_len(per), function(i) .Call(exec, function() NULL, 60, lid), "")
      for (id in ids) .Call(cancel, id, lid)
      for (i in seq_len(waits)) wait_fd(function(x) NULL, readfds = p[1], timeout = 0.001, loop = loop)
      while (!is_idle(loop)) run_now(timeout = 0.1, loop = loop)
      gc()
      rss[r] <- rss_bytes()
    }
    emit("soak_callbacks", rounds * (2 * per + waits), "callbacks")
    emit("soak_rss_after_first_round", rss[1] / 2^20, "MiB")
    emit("soak_rss_at_end", rss[rounds] / 2^20, "MiB")
    emit("soak_rss_growth_per_round", (rss[rounds] - rss[2]) / (rounds - 2) / 1024, "KiB")
  }
)
# The descriptor-wait cases live beside these.
sys.source("bench/fd_cases.R", envir = environment())
