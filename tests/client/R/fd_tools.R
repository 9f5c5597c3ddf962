# Descriptor-wait scale and benchmark helpers (src/fd_tools.c).
fd_tools <- list(
  nofile = function(want) .Call(c_fd_tools, "nofile", as.numeric(want), NULL, NULL),
  fifos_open = function(dir, n) .Call(c_fd_tools, "fifos_open", dir, as.integer(n), NULL),
  fifos_write = function(dir, n) .Call(c_fd_tools, "fifos_write", dir, as.integer(n), NULL),
  close_all = function(fds) invisible(.Call(c_fd_tools, "close_all", as.integer(fds), NULL, NULL)),
  # hops 1: the bare pipe-and-poll wake-up; 2: a poll thread that passes
  # it on to a condition-variable waiter. Nanoseconds per sample.
  poll_then_call = function(fd, fn) .Call(c_fd_tools, "poll_then_call", as.integer(fd), fn, NULL),
  # ns per start of n native waits with ids on loop 0 (or watches), each
  # cancelled afterwards
  native_start = function(fd, n, watch = FALSE) {
    .Call(c_fd_tools, "native_start", as.integer(fd), as.integer(n), isTRUE(watch))
  },
  wake_reference = function(samples, delay_us, hops) {
    .Call(c_fd_tools, "wake_reference", as.integer(samples), as.integer(delay_us), as.integer(hops))
  },
  # R's own wake-up at its idle prompt: an input handler on a pipe, which
  # prints `tag` after `samples` wake-ups; then the result (ns per sample)
  # ends it.
  prompt_reference_start = function(samples, delay_us, tag) {
    invisible(.Call(c_fd_tools, "prompt_reference_start", as.integer(samples),
                    as.integer(delay_us), as.character(tag)))
  },
  prompt_reference_result = function() .Call(c_fd_tools, "prompt_reference_result", NULL, NULL, NULL),
  # Reads what `fd` holds, without blocking; returns the bytes read.
  # drained(): the bytes drain_all() has read so far, and the time (ns).
  drain_all = function(fd) .Call(c_fd_tools, "drain_all", fd, NULL, NULL),
  drained = function() .Call(c_fd_tools, "drained", NULL, NULL, NULL)
)
