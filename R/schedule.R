check_function <- function(fn, arg = "fn") {
  if (!is.function(fn)) stop(sprintf("`%s` must be a function.", arg), call. = FALSE)
}

check_number <- function(x, arg, allow_inf = FALSE) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || (!allow_inf && is.infinite(x))) {
    stop(sprintf("`%s` must be a single number%s.", arg, if (allow_inf) "" else ", not infinite"),
         call. = FALSE)
  }
  as.numeric(x)
}

check_descriptors <- function(x, arg) {
  if (length(x) == 0L && (is.null(x) || is.numeric(x))) return(integer())
  if (!is.numeric(x) || anyNA(x) || any(x != trunc(x)) || any(abs(x) > .Machine$integer.max)) {
    stop(sprintf("`%s` must be a vector of whole numbers (file descriptors).", arg), call. = FALSE)
  }
  as.integer(x)
}

canceller <- function(cancel, what) {
  force(cancel)
  structure(function() cancel(), class = c("tovrel2_cancel", "function"), what = what)
}

print.tovrel2_cancel <- function(x, ...) {
  cat("<tovrel2 canceller for ", attr(x, "what"), ">\n", sep = "")
  invisible(x)
}

schedule <- function(fn, delay = 0, loop = current_loop()) {
  check_function(fn)
  delay <- check_number(delay, "delay")
  id <- check_loop(loop)
  cb <- .Call(`_tovrel2_execTovrel`, fn, delay, id)
  invisible(canceller(function() .Call(`_tovrel2_cancel`, cb, id),
                      sprintf("callback %s on loop %d", cb, id)))
}

run_now <- function(timeout = 0, all = TRUE, loop = current_loop()) {
  timeout <- check_number(timeout, "timeout", allow_inf = TRUE)
  if (!is.logical(all) || length(all) != 1L || is.na(all)) {
    stop("`all` must be TRUE or FALSE.", call. = FALSE)
  }
  .Call(`_tovrel2_execCallbacks`, timeout, all, check_loop(loop))
}

is_idle <- function(loop = current_loop()) .Call(`_tovrel2_idle`, check_loop(loop))

next_op_secs <- function(loop = current_loop()) .Call(`_tovrel2_nextOpSecs`, check_loop(loop))

list_queue <- function(loop = current_loop()) {
  q <- .Call(`_tovrel2_list_queue_`, check_loop(loop))
  data.frame(
    id = vapply(q, function(x) format(x$id, scientific = FALSE), ""),
    due_in = vapply(q, function(x) x$when, 0),
    kind = vapply(q, function(x) if (is.function(x$callback)) "R function" else x$callback, ""),
    stringsAsFactors = FALSE
  )
}

wait_fd <- function(fn, readfds = integer(), writefds = integer(), exceptfds = integer(),
                    timeout = Inf, loop = current_loop()) {
  check_function(fn)
  readfds <- check_descriptors(readfds, "readfds")
  writefds <- check_descriptors(writefds, "writefds")
  exceptfds <- check_descriptors(exceptfds, "exceptfds")
  timeout <- check_number(timeout, "timeout", allow_inf = TRUE)
  id <- check_loop(loop)
  handle <- .Call(`_tovrel2_execTovrel_fd`, fn, readfds, writefds, exceptfds, timeout, id)
  invisible(canceller(function() .Call(`_tovrel2_fd_cancel`, handle),
                      sprintf("a descriptor wait on loop %d", id)))
}

log_level <- function(level = NULL) {
  if (is.null(level)) level <- ""
  if (!is.character(level) || length(level) != 1L || is.na(level)) {
    stop('`level` must be one of "OFF", "ERROR", "WARN", "INFO", "DEBUG".', call. = FALSE)
  }
  .Call(`_tovrel2_log_level`, level)
}
