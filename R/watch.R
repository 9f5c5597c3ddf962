# Descriptor watches, and what is pending on a loop besides its callbacks.

watch_events_names <- c("read", "write", "except")

watch_fd <- function(fd, fn, events = "read", ..., on_end = NULL, loop = current_loop()) {
  out <- .Call(`_tovrel2_start_watch`, if (missing(...)) fn else list(fn, ...), fd, events,
               if (missing(loop)) NULL else loop, if (missing(loop)) 1L else 0L, on_end,
               `_tovrel2_fd_cancel`, !missing(...))
  if (!is.null(out)) return(invisible(out))
  split <- split_loop(list(...), missing(loop))
  if (split$skip) loop <- ..1
  fn <- held_callback(fn, c(ready = "the readiness of the descriptor"), split, sys.call())
  fd <- check_descriptors(fd, "fd")
  if (length(fd) != 1L) {
    abort(sprintf("`fd` must be one file descriptor, not %s.", describe(fd)), sys.call())
  }
  if (!is.character(events) || length(events) == 0L || anyNA(events) ||
      !all(events %in% watch_events_names) || anyDuplicated(events)) {
    abort(sprintf("`events` must be some of \"read\", \"write\" and \"except\", not %s.",
                  describe(events)), sys.call())
  }
  if (!is.null(on_end)) check_function(on_end, arg = "on_end", call = sys.call())
  invisible(.Call(`_tovrel2_start_watch`, fn, fd, events, check_loop(loop), 2L, on_end,
                  `_tovrel2_fd_cancel`, FALSE))
}

list_waits <- function(loop = current_loop()) {
  w <- .Call(`_tovrel2_list_waits_`, check_loop(loop))
  data.frame(id = w$id, kind = w$kind, fds = w$fds, timeout = w$timeout,
             stringsAsFactors = FALSE)
}
