# Descriptor watches, and what is pending on a loop besides its callbacks.

watch_events <- c(read = 1L, write = 2L, except = 4L)

watch_fd <- function(fd, fn, events = "read", ..., on_end = NULL, loop = current_loop()) {
  split <- split_loop(list(...), missing(loop))
  if (split$skip) loop <- ..1
  bind <- binder(fn, c(ready = "the readiness of the descriptor"), split, sys.call())
  if (!is.null(bind)) fn <- if (split$skip) do.call(bind, list(...)[-1L], quote = TRUE) else bind(...)
  fd <- check_descriptors(fd, "fd")
  if (length(fd) != 1L) {
    abort(sprintf("`fd` must be one file descriptor, not %s.", describe(fd)), sys.call())
  }
  if (!is.character(events) || length(events) == 0L || anyNA(events) ||
      !all(events %in% names(watch_events)) || anyDuplicated(events)) {
    abort(sprintf("`events` must be some of \"read\", \"write\" and \"except\", not %s.",
                  describe(events)), sys.call())
  }
  if (!is.null(on_end)) check_function(on_end, arg = "on_end", call = sys.call())
  id <- check_loop(loop)
  handle <- .Call(`_tovrel2_watch_fd`, fn, fd, sum(watch_events[events]), id, on_end)
  invisible(canceller(function() .Call(`_tovrel2_fd_cancel`, handle),
                      sprintf("a watch of descriptor %d on loop %d", fd, id)))
}

list_waits <- function(loop = current_loop()) {
  w <- .Call(`_tovrel2_list_waits_`, check_loop(loop))
  data.frame(id = w$id, kind = w$kind, fds = w$fds, timeout = w$timeout,
             stringsAsFactors = FALSE)
}
