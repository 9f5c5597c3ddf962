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

# Arguments given for a callback when it is scheduled, shared by every
# function that schedules one. Their values are taken then (a closure's
# free variables would be read when it runs, after a loop has moved on),
# and reach fn through `...` of a frame made when it is called, so that
# the call an error names shows fn, not the values.

# Before these functions took `...`, `loop` could be given by position
# right where `...` now is; a loop handle there, the first of `...` and
# unnamed, is still taken as the loop when `loop` is not named. Of `args`,
# the values of a call's `...`: whether the first is the loop, and the
# rest, fn's (`values`) with their names (`given`, "" for those given by
# position).
split_loop <- function(args, loop_missing) {
  given <- names(args)
  if (is.null(given)) given <- rep("", length(args))
  skip <- loop_missing && length(args) > 0L && !nzchar(given[[1L]]) &&
    inherits(args[[1L]], "tovrel2_loop")
  if (skip) {
    given <- given[-1L]
    args <- args[-1L]
  }
  list(skip = skip, given = given, values = args)
}

# Checks fn against what it will be called with (see check_function()),
# and returns what the library holds for it: fn, or with values given
# for it (split_loop()'s), list(fn, <values>), which it calls with them
# after the `lead` arguments that it passes.
held_callback <- function(fn, lead, split, call) {
  check_function(fn, lead, split$given, call = call)
  if (length(split$values) == 0L) fn else c(list(fn), split$values)
}

values_frame <- function(...) environment()

# The routine checks the arguments itself (with values given for fn, as
# list(fn, ...): see held_callback(); a loop handle alone there is the loop, as
# split_loop() has it), queues the callback and makes its canceller; it
# leaves the rest (and every wrong argument) to the R checks. Without
# `loop` it takes the current loop itself: current_loop() would cost more
# than the rest.
schedule <- function(fn, delay = 0, ..., loop = current_loop()) {
  out <- .Call(`_tovrel2_schedule`, if (missing(...)) fn else list(fn, ...), delay,
               if (missing(loop)) NULL else loop, missing(loop), !missing(...),
               `_tovrel2_cancel_scheduled`)
  if (is.null(out)) {
    split <- split_loop(list(...), missing(loop))
    if (split$skip) loop <- ..1
    fn <- held_callback(fn, character(), split, sys.call())
    delay <- check_delay(delay)
    out <- .Call(`_tovrel2_schedule_checked`, fn, delay, check_loop(loop), `_tovrel2_cancel_scheduled`)
  }
  # Invisible as an assignment's value is: invisible() would cost more
  # than the look at `...` above.
  out <- out
}

# A timer kept in R on the loops' clock: tick k is due at start + k *
# interval, armed once the tick before has returned, so that a late or
# long tick skips the slots that passed instead of running them in a
# burst. An error in fn stops it, as the tick in progress arms no next
# one.
schedule_every <- function(fn, interval, ..., loop = current_loop()) {
  split <- split_loop(list(...), missing(loop))
  if (split$skip) loop <- ..1
  held_callback(fn, character(), split, sys.call())
  interval <- check_interval(interval)
  id <- check_loop(loop)
  # Called as schedule()'s callbacks are: bound values reach fn through
  # `...` of a frame that holds them.
  run <- as.call(list(fn))
  where <- globalenv()
  if (length(split$values) > 0L) {
    where <- do.call(values_frame, split$values, quote = TRUE)
    run <- as.call(list(fn, quote(...)))
  }
  start <- .Call(`_tovrel2_clock`)
  last <- 0
  state <- "armed"  # "running" while fn runs; "stopped" for good
  pending <- NULL
  arm <- function() {
    now <- .Call(`_tovrel2_clock`)
    last <<- max(last + 1, floor((now - start) / interval) + 1)
    pending <<- schedule(tick, start + last * interval - now, loop = loop)
  }
  stop_timer <- function() {
    state <<- "stopped"
    loop <<- NULL  # the handle no longer keeps the loop
  }
  tick <- function() {
    pending <<- NULL
    state <<- "running"
    on.exit(if (state == "running") stop_timer())
    eval(run, where)
    # fn may have destroyed the loop from another loop.
    if (state == "running" && .Call(`_tovrel2_existsCallbackRegistry`, id)) {
      arm()
      state <<- "armed"
    }
  }
  attr(tick, "tovrel2_fn") <- fn
  cancel <- function() {
    was <- state
    if (was == "stopped") return(FALSE)
    stop_timer()
    if (was == "running") return(TRUE)
    out <- pending()
    pending <<- NULL
    out
  }
  arm()
  invisible(canceller(cancel, sprintf("a timer every %s s on loop %d", format(interval), id)))
}

cancel_callback <- function(id, loop = current_loop()) {
  id <- check_string(id, "id")
  if (!grepl("^[0-9]+$", id)) {
    abort(sprintf("`id` must be a callback id (decimal digits), not %s.", describe(id)), sys.call())
  }
  .Call(`_tovrel2_cancel`, id, check_loop(loop, alive = FALSE))
}

# The routine checks plain arguments itself and runs nothing otherwise;
# the R checks then word the error. Without `loop` it takes the current
# loop itself.
run_now <- function(timeout = 0, all = TRUE, loop = current_loop()) {
  out <- .Call(`_tovrel2_run_now`, timeout, all, if (missing(loop)) NULL else loop, missing(loop))
  if (is.null(out)) {
    timeout <- check_timeout(timeout)
    all <- check_flag(all, "all")
    out <- .Call(`_tovrel2_execCallbacks`, timeout, all, check_loop(loop))
  }
  out
}

run_until_idle <- function(timeout = Inf, loop = current_loop()) {
  timeout <- check_timeout(timeout)
  id <- check_loop(loop)
  done <- .Call(`_tovrel2_runUntilIdle`, timeout, id)
  if (is.na(done)) abort(sprintf("loop %d was destroyed.", id), sys.call(), "tovrel2_loop_destroyed")
  done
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
                    timeout = Inf, ..., loop = current_loop()) {
  out <- .Call(`_tovrel2_start_wait`, if (missing(...)) fn else list(fn, ...), readfds, writefds,
               exceptfds, timeout, if (missing(loop)) NULL else loop, if (missing(loop)) 1L else 0L,
               `_tovrel2_fd_cancel`, !missing(...))
  if (is.null(out)) {
    split <- split_loop(list(...), missing(loop))
    if (split$skip) loop <- ..1
    fn <- held_callback(fn, c(ready = "the readiness of the descriptors"), split, sys.call())
    readfds <- check_descriptors(readfds, "readfds")
    writefds <- check_descriptors(writefds, "writefds")
    exceptfds <- check_descriptors(exceptfds, "exceptfds")
    timeout <- check_timeout(timeout)
    out <- .Call(`_tovrel2_start_wait`, fn, readfds, writefds, exceptfds, timeout, check_loop(loop),
                 2L, `_tovrel2_fd_cancel`, FALSE)
  }
  invisible(out)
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
