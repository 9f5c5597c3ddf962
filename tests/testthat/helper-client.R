# The test client package exercises the C interface as another package
# would; it is installed next to tovrel2 by the build.
has_client <- function() requireNamespace("tovrel2client", quietly = TRUE)
client <- function() {
  skip_if_not(has_client(), "test client package not installed")
  asNamespace("tovrel2client")
}

# A pipe whose descriptors are closed when the calling test ends.
local_pipe <- function(env = parent.frame()) {
  fds <- client()$make_pipe()
  withr::defer(for (fd in fds) client()$close_fd(fd), envir = env)
  fds
}

fd_wait <- function(fn, read = integer(), write = integer(), except = integer(), timeout = 5,
                    loop = 0L) {
  rcall("execTovrel_fd", fn, as.integer(read), as.integer(write), as.integer(except), timeout,
        as.integer(loop))
}

# Runs the loop until cond() holds, with a generous deadline.
run_until <- function(loop, cond, timeout = 20) {
  deadline <- Sys.time() + timeout
  while (!cond()) {
    if (Sys.time() > deadline) stop("condition not met within ", timeout, "s")
    run_loop(loop, timeout = 0.2)
  }
  invisible(TRUE)
}
