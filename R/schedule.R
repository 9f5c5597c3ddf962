canceller <- function(cancel, what) {
  force(cancel)
  out <- function() cancel()
  # Set one by one: structure() costs more than the rest of a schedule().
  attr(out, "what") <- what
  class(out) <- c("tovrel2_cancel", "function")
  out
}

print.tovrel2_cancel <- function(x, ...) {
  what <- attr(x, "what")
  # schedule()'s cancellers leave the text to be made here, from their
  # call: making it for every callback cost more than the rest of a
  # schedule().
  if (is.null(what)) {
    which <- body(x)[[3]]
    what <- sprintf("callback %s on loop %s", format(which[[1]], scientific = FALSE),
                    format(which[[2]]))
  }
  cat("<tovrel2 canceller for ", what, ">\n", sep = "")
  invisible(x)
}

# The routine checks the common arguments itself, queues the callback and
# makes its canceller; it leaves the rest (and every wrong argument) to the
# R checks. Without `loop` it takes the current loop itself: current_loop()
# would cost more than the rest.
schedule <- function(fn, delay = 0, loop = current_loop()) {
  out <- if (missing(loop)) {
    .Call(`_tovrel2_schedule`, fn, delay, NULL, 1L, `_tovrel2_cancel_scheduled`)
  } else {
    .Call(`_tovrel2_schedule`, fn, delay, loop, 0L, `_tovrel2_cancel_scheduled`)
  }
  if (is.null(out)) {
    check_function(fn, 0L)
    delay <- check_delay(delay)
    out <- .Call(`_tovrel2_schedule`, fn, delay, check_loop(loop), 2L, `_tovrel2_cancel_scheduled`)
  }
  invisible(out)
}

cancel_callback <- function(id, loop = current_loop()) {
  id <- check_string(id, "id")
  if (!grepl("^[0-9]+$", id)) {
    abort(sprintf("`id` must be a callback id (decimal digits), not %s.", describe(id)), sys.call())
  }
  .Call(`_tovrel2_cancel`, id, check_loop(loop, alive = FALSE))
}

run_now <- function(timeout = 0, all = TRUE, loop = current_loop()) {
  timeout <- check_timeout(timeout)
  all <- check_flag(all, "all")
  .Call(`_tovrel2_execCallbacks`, timeout, all, check_loop(loop))
}

is_idle <- function(loop = current_loop()) .Call(`_tovrel2_idle`, check_loop(loop))

next_op_secs <- function(loop = current_loop()) .Call(`_tovrel2_nextOpSecs`, check_loop(loop))

list_queue <- function(loop = current_loop()) {
  q <- .Call(`_tovrel2_list_queue_`, check_loop(loop))
  data.frame(
    id = vapply(q, function(x) format(x$id, scientific = FALSE), ""),
    due_in = vapply(q, function(x) x$when, 0),
    # Native callbacks describe themselves: "C/C++ function" or "descriptor wait".
    kind = vapply(q, function(x) if (is.function(x$callback)) "R function" else x$callback, ""),
    stringsAsFactors = FALSE
  )
}

wait_fd <- function(fn, readfds = integer(), writefds = integer(), exceptfds = integer(),
                    timeout = Inf, loop = current_loop()) {
  check_function(fn, 1L)
  readfds <- check_descriptors(readfds, "readfds")
  writefds <- check_descriptors(writefds, "writefds")
  exceptfds <- check_descriptors(exceptfds, "exceptfds")
  timeout <- check_timeout(timeout)
  id <- check_loop(loop)
  handle <- .Call(`_tovrel2_execTovrel_fd`, fn, readfds, writefds, exceptfds, timeout, id)
  invisible(canceller(function() .Call(`_tovrel2_fd_cancel`, handle),
                      sprintf("a descriptor wait on loop %d", id)))
}

log_levels <- c("OFF", "ERROR", "WARN", "INFO", "DEBUG")

log_level <- function(level = NULL) {
  if (is.null(level)) return(.Call(`_tovrel2_log_level`, ""))
  if (!is.character(level) || length(level) != 1L || !(level %in% log_levels)) {
    abort(sprintf("`level` must be one of %s, not %s.",
                  paste0("\"", log_levels, "\"", collapse = ", "), describe(level)), sys.call())
  }
  invisible(.Call(`_tovrel2_log_level`, level))
}
