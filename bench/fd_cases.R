# Descriptor-wait benchmark cases, added to `cases` by bench/cases.R.
# Each latency is set beside references measured in the same process:
# a thread blocked in poll() on a pipe (one hop), and such a thread
# passing the wake on through a condition variable (two hops, as the
# service does to R's main thread).
tools <- asNamespace("tovrel2client")$fd_tools
fd_start <- e$`_tovrel2_execTovrel_fd`
fd_cancel <- e$`_tovrel2_fd_cancel`
fd_idle <- e$`_tovrel2_idle`
watch_start <- e$`_tovrel2_watch_fd`
threads_alive <- function() {
  as.integer(gsub("[^0-9]", "", grep("^Threads:", readLines("/proc/self/status"), value = TRUE)))
}

fd_cases <- list(
  # The four are measured in turns, a block of each at a time, so that
  # each sees the machine in the same states.
  fd_latency = function(samples = 2000, delay_us = 1000, block = 100) {
    loop <- create_loop(NULL)
    p <- make_pipe()
    done <- FALSE
    f <- function(x) {
      bench$stamp_ran()
      done <<- TRUE
    }
    ours <- function(n) {
      lat <- numeric(n)
      for (i in seq_len(n)) {
        done <<- FALSE
        .Call(fd_start, f, p[1], integer(), integer(), 10, loop$id)
        bench$write_later(p[2], delay_us)  # from the one long-lived writer thread
        while (!done) run_now(timeout = 10, loop = loop)
        lat[i] <- bench$wake_sample()
        stopifnot(bench$drain_fd(p[1]) == 1)  # one byte per sample, read before the next
      }
      lat
    }
    # What a run that waited on the descriptors itself would give.
    stamp <- function() bench$stamp_ran()
    direct <- function(n) {
      lat <- numeric(n)
      for (i in seq_len(n)) {
        bench$write_later(p[2], delay_us)
        stopifnot(tools$poll_then_call(p[1], stamp))
        lat[i] <- bench$wake_sample()
        stopifnot(bench$drain_fd(p[1]) == 1)
      }
      lat
    }
    lat <- direct_lat <- one <- two <- numeric()
    for (b in seq_len(ceiling(samples / block))) {
      lat <- c(lat, ours(block))
      direct_lat <- c(direct_lat, direct(block))
      one <- c(one, tools$wake_reference(block, delay_us, 1L))
      two <- c(two, tools$wake_reference(block, delay_us, 2L))
    }
    emit("fd_latency_median", median(lat) / 1000, "us")
    emit("fd_latency_p99", q(lat, 0.99) / 1000, "us")
    emit("fd_pipe_poll_reference_median", median(one) / 1000, "us")
    emit("fd_pipe_poll_reference_p99", q(one, 0.99) / 1000, "us")
    emit("fd_two_hop_reference_median", median(two) / 1000, "us")
    emit("fd_main_thread_poll_median", median(direct_lat) / 1000, "us")
    emit("fd_main_thread_poll_p99", q(direct_lat, 0.99) / 1000, "us")
    emit("fd_latency_ratio", median(lat) / median(one), "x")
  },
  fd_wait_start = function(n = 10000) {
    loop <- create_loop(NULL)
    p <- make_pipe()
    f <- function(x) NULL
    id <- loop$id
    .Call(fd_cancel, .Call(fd_start, f, p[1], integer(), integer(), 60, id))  # the service is up
    handles <- vector("list", n)
    t <- secs(for (i in seq_len(n)) handles[[i]] <- .Call(fd_start, f, p[1], integer(), integer(), 60, id))
    for (h in handles) .Call(fd_cancel, h)
    emit("fd_wait_start", t / n * 1e6, "us/wait")
  },
  # A watch from R (its routine, as fd_wait_start), and a wait with an id
  # and a watch from C.
  fd_watch_start = function(n = 10000) {
    loop <- create_loop(NULL)
    p <- make_pipe()
    f <- function(ready) NULL
    id <- loop$id
    .Call(fd_cancel, .Call(watch_start, f, p[1], 1L, id))  # the service is up
    handles <- vector("list", n)
    t <- secs(for (i in seq_len(n)) handles[[i]] <- .Call(watch_start, f, p[1], 1L, id))
    for (h in handles) .Call(fd_cancel, h)
    emit("fd_watch_start", t / n * 1e6, "us/watch")
    # what watch_fd() adds: its checks and canceller
    t <- secs(for (i in seq_len(1000)) handles[[i]] <- watch_fd(p[1], f, loop = loop))
    for (i in seq_len(1000)) handles[[i]]()
    emit("fd_watch_fd_call", t / 1000 * 1e6, "us/watch")
    p <- make_pipe()
    tools$native_start(p[1], 10, FALSE)
    emit("fd_native_wait_start", tools$native_start(p[1], n, FALSE) / 1000, "us/wait")
    emit("fd_native_watch_start", tools$native_start(p[1], n, TRUE) / 1000, "us/watch")
  },
  # From fd_cancel until the loop's count of waits is back: the service
  # has let go of the wait's descriptors, time-out and request.
  fd_cancel_release = function(samples = 1000) {
    loop <- create_loop(NULL)
    p <- make_pipe()
    f <- function(x) NULL
    id <- loop$id
    took <- numeric(samples)
    for (i in seq_len(samples)) {
      h <- .Call(fd_start, f, p[1], integer(), integer(), 60, id)
      t0 <- Sys.time()
      .Call(fd_cancel, h)
      while (!.Call(fd_idle, id)) NULL
      took[i] <- as.numeric(Sys.time() - t0, units = "secs")
    }
    emit("fd_cancel_release_median", median(took) * 1e6, "us")
    emit("fd_cancel_release_max", max(took) * 1e6, "us")
  },
  fd_scale_10000 = function(n = 10000) {
    limits <- tools$nofile(n + 512)
    dir <- tempfile("fifos")
    dir.create(dir)
    fds <- tools$fifos_open(dir, n)
    loop <- create_loop(NULL)
    id <- loop$id
    calls <- integer(n)
    codes <- logical(n)
    fs <- lapply(seq_len(n), function(i) function(x) {
      calls[i] <<- calls[i] + 1L
      codes[i] <<- x
    })
    .Call(fd_cancel, .Call(fd_start, fs[[1]], fds[1], integer(), integer(), 60, id))
    run_now(timeout = 0, loop = loop)
    gc()
    r0 <- rss_bytes()
    handles <- vector("list", n)
    t_start <- secs(for (i in seq_len(n)) handles[[i]] <- .Call(fd_start, fs[[i]], fds[i], integer(),
                                                                  integer(), 600, id))
    Sys.sleep(0.5)  # the service has taken them all in
    gc()
    r1 <- rss_bytes()
    alive <- threads_alive()
    t_all <- secs({
      stopifnot(tools$fifos_write(dir, n) == n)
      while (!.Call(fd_idle, id)) run_now(timeout = 1, loop = loop)
    })
    stopifnot(all(calls == 1L), all(codes))
    tools$close_all(fds)
    unlink(dir, recursive = TRUE)
    emit("fd_scale_waits", n, "waits")
    emit("fd_scale_soft_limit", limits[1], "descriptors")
    emit("fd_scale_start", t_start / n * 1e6, "us/wait")
    emit("fd_scale_write_to_delivered", t_all, "s")
    emit("fd_scale_threads", alive, "threads")
    emit("fd_scale_rss_per_wait", (r1 - r0) / n, "bytes")
  }
)
cases <- c(cases, fd_cases)
