api_version <- function() .Call(c_api_version)
schedule_native <- function(loop = 0L, delay = 0) .Call(c_schedule_native, as.integer(loop), as.numeric(delay))
schedule_from_threads <- function(threads, per_thread, loop = 0L, delay = 0) {
  .Call(c_schedule_from_threads, as.integer(threads), as.integer(per_thread), as.integer(loop),
        as.numeric(delay))
}
native_counts <- function() {
  x <- .Call(c_native_counts)
  list(runs = x[1], off_main = x[2], min_runs = x[3], max_runs = x[4])
}
reset_counts <- function() invisible(.Call(c_reset_counts))
fd_wait_native <- function(fds, events, timeout, loop = 0L) {
  .Call(c_fd_wait_native, as.integer(fds), as.integer(events), as.numeric(timeout),
        as.integer(loop), FALSE)
}
fd_results <- function() .Call(c_fd_results)
make_pipe <- function() .Call(c_make_pipe)
make_socketpair <- function() .Call(c_make_socketpair)
write_fd <- function(fd, n = 1L) .Call(c_write_fd, as.integer(fd), as.integer(n))
close_fd <- function(fd) invisible(.Call(c_close_fd, as.integer(fd)))
schedule_from_thread_print <- function(loop = 0L, delay = 0) {
  invisible(.Call(c_schedule_from_thread_print, as.integer(loop), as.numeric(delay)))
}

# Benchmark helpers (see tovrel2's bench/).
bench <- list(
  runs = function() .Call(c_bench_runs),
  reset = function() invisible(.Call(c_bench_reset)),
  schedule_many = function(n, loop = 0L) invisible(.Call(c_schedule_many, as.integer(n), as.integer(loop))),
  malloc_trim = function() invisible(.Call(c_malloc_trim)),
  schedule_delays = function(delays, loop = 0L) {
    invisible(.Call(c_schedule_delays, as.numeric(delays), as.integer(loop)))
  },
  burst_async = function(threads, per_thread, loop = 0L) {
    invisible(.Call(c_burst_async, as.integer(threads), as.integer(per_thread), as.integer(loop)))
  },
  wake_start = function(loop, delay_us) invisible(.Call(c_wake_start, as.integer(loop), as.integer(delay_us))),
  wake_sample = function() .Call(c_wake_sample),
  stamp_ran = function() invisible(.Call(c_stamp_ran)),
  drain_fd = function(fd) .Call(c_drain_fd, as.integer(fd)),
  write_later = function(fd, delay_us) invisible(.Call(c_write_later, as.integer(fd), as.integer(delay_us))),
  condvar_reference = function(samples, delay_us) {
    .Call(c_condvar_reference, as.integer(samples), as.integer(delay_us))
  }
)
# A native callback that throws a std::exception ("std") or an int ("other").
schedule_throwing <- function(loop = 0L, kind = c("std", "other")) {
  kind <- match.arg(kind)
  .Call(c_schedule_throwing, as.integer(loop), if (kind == "std") 1L else 2L)
}

# A native callback that raises an R error ("error") or an interrupt
# ("interrupt") from C, a native descriptor wait on `fd` whose callback
# raises an R error ("fd_error"), or a callback due in an hour whose drop
# function raises one ("drop_error"; returns its id).
schedule_failing <- function(loop = 0L, kind = c("error", "interrupt", "fd_error", "drop_error"),
                             delay = 0, fd = -1L) {
  kind <- match(match.arg(kind), c("error", "interrupt", "fd_error", "drop_error"))
  .Call(c_schedule_failing, as.integer(loop), kind, as.numeric(delay), as.integer(fd))
}

# An echo server on 127.0.0.1 on the descriptor waits of the C interface
# (src/server.c): start() returns its port; stop() cancels its waits by
# id, on R's main thread or from a thread; their drops close the sockets.
echo <- list(
  start = function(loop = 0L, port = 0L) .Call(c_echo_start, as.integer(loop), as.integer(port)),
  stop = function(from_thread = FALSE) .Call(c_echo_stop, isTRUE(from_thread)),
  stats = function() .Call(c_echo_stats),
  reset = function() invisible(.Call(c_echo_reset))
)

# Concurrency stress (see tovrel2's test-stress.R).
stress <- list(
  start = function(threads, per_thread, stable, read_fd) {
    invisible(.Call(c_stress_start, as.integer(threads), as.integer(per_thread), as.integer(stable),
                    as.integer(read_fd)))
  },
  progress = function() .Call(c_stress_progress),
  set_loop = function(slot, loop) invisible(.Call(c_stress_set_loop, as.integer(slot), as.integer(loop))),
  candidates = function() {
    x <- .Call(c_stress_candidates)
    list(index = x[[1]], id = x[[2]], loop = x[[3]])
  },
  mark_cancelled = function(index) invisible(.Call(c_stress_mark_cancelled, as.integer(index))),
  stop = function(timeout = 30) invisible(.Call(c_stress_stop, as.integer(timeout))),
  report = function() .Call(c_stress_report)
)

# Native callbacks with drop functions, one per delay; their ids as text.
schedule_drop <- function(delays, loop = 0L) .Call(c_schedule_drop, as.integer(loop), as.numeric(delays))
drop_counts <- function() {
  x <- .Call(c_drop_counts)
  colnames(x) <- c("ran", "dropped", "off_main", "under_lock")
  x
}
cancel_native <- function(id, loop = 0L, from_thread = FALSE) {
  .Call(c_cancel_native, as.character(id), as.integer(loop), isTRUE(from_thread))
}

# The table lock and R failures at awkward points (see tovrel2's tests).
lock_probe <- list(
  schedule_returns_within = function(loop, timeout_ms = 5000L) {
    .Call(c_schedule_returns_within, as.integer(loop), as.integer(timeout_ms))
  },
  in_polled_events = function(loop, on) .Call(c_probe_lock_in_polled_events, as.integer(loop), on),
  protect_room = function() .Call(c_protect_room),
  with_protect_fill = function(fill, call) .Call(c_with_protect_fill, as.integer(fill), call)
)

# Native waits and watches that count what reaches them (see
# native_probe.c); ids as numbers, 0 when the start was refused.
native_probe <- list(
  watch = function(fd, events = 1L) .Call(c_native_probe, "watch", as.numeric(fd), as.integer(events)),
  wait = function(fd, timeout = 60) .Call(c_native_probe, "wait", as.numeric(fd), as.numeric(timeout)),
  counts = function() .Call(c_native_probe, "counts", NULL, NULL),
  reset = function() invisible(.Call(c_native_probe, "reset", NULL, NULL)),
  dup = function(fd) .Call(c_native_probe, "dup", as.integer(fd), NULL),
  dup2 = function(from, to) .Call(c_native_probe, "dup2", as.integer(from), as.integer(to)),
  read = function(fd, n) .Call(c_native_probe, "read", as.integer(fd), as.integer(n)),
  write = function(fd, n) .Call(c_native_probe, "write", as.integer(fd), as.integer(n))
)
