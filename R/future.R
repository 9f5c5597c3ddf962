# Futures: values that settle once, with continuations that run as
# callbacks on the future's loop.
#
# A future is the frame of the call that made it (new_future(),
# create_future(), future_then()): its fields are that call's locals,
# which costs less than filling a new.env(). It is marked by an attribute,
# not a class: with a class every field read and write is an S3 dispatch.
# The internal paths check nothing; only the exported functions check
# what users pass, once.
#
# Each loop has a queue of settled futures whose continuations are due,
# run by one drain on that loop: a callback of the loop, or, while
# run_until_complete() runs the loop, a call of its own between passes. A
# continuation is a link in the queue, not a callback of its own: a
# callback per continuation doubled the cost of a step of a chain.

# state: 0 pending, 1 fulfilled, 2 rejected. `locked` once resolve() or
# reject() was called (a future that adopts another is locked but
# pending). `handled` once anything waited on it; `queued` while it is a
# link of its loop's queue. Fields left unset read as NULL: `value`,
# `conts` (what waits on it: one entry or a list; an entry is a chained
# future, whose handlers `on_fulfilled` and `on_rejected` are NULL to
# pass the outcome on, or a function(state, value)), `nextq` (the next
# link), `adopted` (the future it takes the outcome of), `on_cancel` and
# `origin`.
new_future <- function(q, on_fulfilled = NULL, on_rejected = NULL, origin = NULL) {
  # Forced now: a promise left here would hold the caller's frame, and a
  # chain of them (each `q` read through the one before) recurse in C.
  q
  on_fulfilled
  on_rejected
  origin
  state <- 0L
  locked <- FALSE
  handled <- FALSE
  queued <- FALSE
  `attr<-`(environment(), "tovrel2_future", TRUE)
}

future_state_env <- new.env(parent = emptyenv())
future_state_env$queues <- new.env(parent = emptyenv())  # loop id -> its queue
future_state_env$last_id <- -1L
future_state_env$last_q <- NULL
# While run_until_complete() runs: the loop it runs (`driver`), and the
# queues of its tree that wait for it to drain them (`ready`). It drains
# them between its passes, with their loop current, which spares a
# callback for each drain.
future_state_env$driver <- NULL
future_state_env$ready <- list()
future_state_env$draining <- 0L  # drains running, nested in one another

# The queue of loop `id`. `armed` while a drain is requested (a callback
# queued on the loop, or a place in `ready`) or running: a running drain
# takes what is linked meanwhile.
new_queue <- function(id) {
  head <- NULL
  tail <- NULL
  armed <- FALSE
  st <- future_state_env
  covered_by <- NULL  # the driver's loop this queue was found to be under
  unhandled <- NULL   # rejected futures nothing waited on, to look at again
  request <- function() {
    armed <<- TRUE
    root <- st$driver
    if (!is.null(root) && (identical(root, covered_by) || in_tree(id, root))) {
      covered_by <<- root
      st$ready[[length(st$ready) + 1L]] <- q
    } else {
      # A destroyed loop's futures settle on the global loop, as a watch's
      # on_end does.
      .Call(`_tovrel2_execTovrel`, drain, 0, if (.Call(`_tovrel2_existsCallbackRegistry`, id)) id else 0L)
    }
  }
  push <- function(f) {
    if (is.null(tail)) head <<- f else tail$nextq <- f
    tail <<- f
    if (!armed) request()
  }
  # Runs the links until the queue is empty or `left` are done. Without
  # `caught`, its own calling handler takes the handlers' errors; with it,
  # run_until_complete()'s does. When a handler fails, future_on_error()
  # settles its future (`current`) and forces `escape`, which returns
  # from here; the exit asks for the next drain. One calling handler for
  # many handlers costs a third of a tryCatch() for each.
  drain <- function(caught = FALSE, left = 10000L, escape = return(invisible())) {
    if (!caught) return(withCallingHandlers(drain(TRUE, left), error = future_on_error))
    current <- NULL
    outer <- st$running
    st$running <- environment()
    st$draining <- st$draining + 1L
    # Also after an error or an interrupt, what is left gets its drain.
    on.exit({
      st$running <- outer
      st$draining <- st$draining - 1L
      armed <<- FALSE
      if (!is.null(head)) request()
    })
    # At most `left` links, so that the loop's other callbacks run between
    # the parts of a long chain of settled futures.
    while (!is.null(f <- head) && left > 0L) {
      left <- left - 1L
      head <<- f$nextq
      if (is.null(head)) tail <<- NULL
      f$nextq <- NULL
      f$queued <- FALSE
      cs <- f$conts
      state <- f$state
      v <- f$value
      if (is.null(cs)) {
        if (state == 2L && !f$handled) unhandled <<- c(unhandled, list(f))
        next
      }
      f$conts <- NULL
      many <- is.list(cs)
      for (j in seq_len(if (many) length(cs) else 1L)) {
        d <- if (many) cs[[j]] else cs
        if (is.function(d)) {
          d(state, v)
          next
        }
        if (d$state != 0L) next  # cancelled
        h <- if (state == 1L) d$on_fulfilled else d$on_rejected
        if (is.null(h)) {
          d$locked <- TRUE
          settle(d, state, v)
          next
        }
        d$on_fulfilled <- NULL
        d$on_rejected <- NULL
        current <- d
        r <- h(v)
        current <- NULL
        d$locked <- TRUE
        if (is.environment(r) && !is.null(attr(r, "tovrel2_future"))) {
          adopt(d, r)
        } else {
          # settle(), inline.
          d$state <- 1L
          d$value <- r
          if (!d$queued && !is.null(d$conts)) {
            d$queued <- TRUE
            d$q$push(d)
          }
        }
      }
    }
    # Reported once the links queued so far have run: those may have
    # waited on them.
    if (!is.null(unhandled) && is.null(head)) {
      lost <- unhandled
      unhandled <<- NULL
      for (f in lost) if (!f$handled) report_unhandled(f, id)
    }
    # The exit's work, done here when nothing failed: code given to
    # on.exit() is interpreted, not compiled, and cost as much as the
    # rest of a drain of one link.
    on.exit()
    st$running <- outer
    st$draining <- st$draining - 1L
    armed <<- FALSE
    if (!is.null(head)) request()
    invisible()
  }
  # The entries after the failed one run first in the next drain, before
  # any attached since.
  handler_failed <- function(frame, e) {
    d <- frame$current
    frame$current <- NULL
    if (!d$locked) {
      d$locked <- TRUE
      settle(d, 2L, e)
    }
    cs <- frame$cs
    j <- frame$j
    f <- frame$f
    if (frame$many && j < length(cs)) {
      now <- f$conts
      f$conts <- c(cs[-seq_len(j)], if (is.list(now)) now else if (!is.null(now)) list(now))
      if (!f$queued) {
        f$queued <- TRUE
        f$nextq <- head
        head <<- f
        if (is.null(tail)) tail <<- f
      }
    }
    frame$escape  # forced here: eval() would take its return()
  }
  q <- environment()
  q
}

# The calling handler of drains: the error of a handler that a run of
# links calls settles that handler's future.
future_on_error <- function(e) {
  frame <- future_state_env$running
  if (is.null(frame) || is.null(frame$current)) return()
  parent.env(frame)$handler_failed(frame, e)
}

# Whether loop `id` is `root` or under it, as the loops' handles know.
in_tree <- function(id, root) {
  if (id == root) return(TRUE)
  h <- handle_for(id)
  repeat {
    h <- parent_handle(h)
    if (is.null(h)) return(FALSE)
    if (h$id == root) return(TRUE)
  }
}

# A destroyed or dropped loop's queue is let go; its futures keep it
# while they are linked.
forget_queue <- function(id) {
  st <- future_state_env
  key <- as.character(id)
  if (exists(key, envir = st$queues, inherits = FALSE)) rm(list = key, envir = st$queues)
  if (identical(st$last_id, id)) {
    st$last_id <- -1L
    st$last_q <- NULL
  }
}

queue_for <- function(id) {
  st <- future_state_env
  if (identical(id, st$last_id)) return(st$last_q)
  key <- as.character(id)
  q <- get0(key, envir = st$queues, inherits = FALSE)
  if (is.null(q)) {
    q <- new_queue(id)
    assign(key, q, envir = st$queues)
  }
  st$last_id <- id
  st$last_q <- q
  q
}

# The entries of a future are linked when it settles; one that is still
# rejected with nothing waiting when its drain ends is reported.
settle <- function(f, state, value) {
  f$state <- state
  f$value <- value
  if (!f$queued && (!is.null(f$conts) || (state == 2L && !f$handled &&
                                          !inherits(value, "tovrel2_cancelled")))) {
    f$queued <- TRUE
    f$q$push(f)
  }
}

# f (locked, pending) takes the outcome of x.
adopt <- function(f, x) {
  if (identical(f, x)) {
    return(settle(f, 2L, future_error("a future can't be resolved with itself.", "tovrel2_error")))
  }
  f$adopted <- x
  wait_on(x, f)
}

wait_on <- function(x, entry) {
  x$handled <- TRUE
  cs <- x$conts
  x$conts <- if (is.null(cs)) entry else if (is.list(cs)) c(cs, list(entry)) else list(cs, entry)
  if (x$state != 0L && !x$queued) {
    x$queued <- TRUE
    x$q$push(x)
  }
}

resolve_future <- function(f, x) {
  if (f$locked) return(invisible())
  f$locked <- TRUE
  if (is.environment(x) && !is.null(attr(x, "tovrel2_future"))) adopt(f, x) else settle(f, 1L, x)
  invisible()
}

reject_future <- function(f, condition) {
  if (f$locked) return(invisible())
  f$locked <- TRUE
  settle(f, 2L, as_rejection(condition))
  invisible()
}

as_rejection <- function(x) {
  if (inherits(x, "condition")) return(x)
  msg <- if (is.character(x)) paste(x, collapse = "\n") else paste(format(x), collapse = " ")
  errorCondition(msg, call = NULL)
}

future_error <- function(message, class, call = NULL, ...) {
  errorCondition(message, ..., class = class, call = call)
}

# A rejection that nothing took is raised by a callback of its own on
# the future's loop, so that it goes where a failing callback's error
# goes: at the prompt to set_error_handler()'s handler (or printed), and
# in run_now() and the other runs, out of that call. Its source reference
# is the text that names the future's origin, as callback_origin() gives it.
report_unhandled <- function(f, id) {
  f$handled <- TRUE
  origin <- future_origin(f)
  cond <- f$value
  err <- future_error(sprintf("a future's rejection was never handled (%s): %s", origin,
                              conditionMessage(cond)),
                      c("tovrel2_unhandled_rejection", "tovrel2_error"),
                      call = conditionCall(cond), condition = cond, future = f)
  reporter <- function() stop(err)
  attr(reporter, "srcref") <- origin
  if (.Call(`_tovrel2_existsCallbackRegistry`, id)) .Call(`_tovrel2_execTovrel`, reporter, 0, id)
}

future_origin <- function(f) {
  call <- f$origin
  if (is.null(call)) return("a future")
  text <- gsub("[[:space:]]+", " ", paste(deparse(call, width.cutoff = 60L, nlines = 2L), collapse = " "))
  if (nchar(text) > 48L) text <- paste0(substr(text, 1L, 45L), "...")
  paste("future of", text)
}

# Checks of what users pass.
check_future <- function(x, arg = "future", call = sys.call(-1)) {
  if (!(is.environment(x) && !is.null(attr(x, "tovrel2_future")))) {
    abort(sprintf("`%s` must be a future (from create_future() or another future function), not %s.",
                  arg, describe(x)), call)
  }
  x
}

check_futures <- function(x, arg = "futures", call = sys.call(-1)) {
  if (!is.list(x)) {
    abort(sprintf("`%s` must be a list of futures or values, not %s.", arg, describe(x)), call)
  }
  x
}

# Only whether it is a function: a handler that can't take its argument
# fails when called, and that rejects its future.
check_handler <- function(fn, arg, call = sys.call(-1)) {
  if (!is.null(fn) && !is.function(fn)) {
    abort(sprintf("`%s` must be a function or NULL, not %s.", arg, describe(fn)), call)
  }
  fn
}

future_on <- function(loop, call = sys.call(-1)) queue_for(check_loop(loop, call = call))

# The current loop exists: it can't be destroyed while current.
current_queue <- function() queue_for(.Call(`_tovrel2_getCurrentRegistryId`))

# Exported.

# The frame of a call is the future it makes: a call of a maker of
# futures costs as much as the rest of a step of a chain. Its resolve()
# and reject() are closures in it, which settle it without calls of
# their own on the way.
create_future <- function(executor, loop = current_loop()) {
  if (!is.function(executor)) {
    abort(sprintf("`executor` must be a function, not %s.", describe(executor)), sys.call())
  }
  q <- if (!missing(loop)) {
    future_on(loop)
  } else {
    # current_queue(), inline.
    id <- .Call(`_tovrel2_getCurrentRegistryId`)
    st <- future_state_env
    if (identical(id, st$last_id)) st$last_q else queue_for(id)
  }
  origin <- sys.call()
  state <- 0L
  locked <- FALSE
  handled <- FALSE
  queued <- FALSE
  me <- `attr<-`(environment(), "tovrel2_future", TRUE)
  resolve <- function(value) {
    if (locked) return(invisible())
    locked <<- TRUE
    if (is.environment(value) && !is.null(attr(value, "tovrel2_future"))) {
      adopt(me, value)
    } else {
      state <<- 1L
      me$value <- value
      if (!queued && !is.null(me$conts)) {
        queued <<- TRUE
        q$push(me)
      }
    }
    invisible()
  }
  reject <- function(condition) {
    if (locked) return(invisible())
    locked <<- TRUE
    settle(me, 2L, as_rejection(condition))
    invisible()
  }
  # A function it returns, such as the canceller of the schedule(),
  # wait_fd() or watch_fd() that settles it, is what cancelling calls.
  hook <- executor(resolve, reject)
  executor <- NULL  # what the future holds no longer
  if (is.function(hook) && state == 0L) on_cancel <- hook
  hook <- NULL
  me
}

fulfilled_future <- function(value = NULL, loop = current_loop()) {
  f <- new_future(if (missing(loop)) current_queue() else future_on(loop), origin = sys.call())
  resolve_future(f, value)
  f
}

rejected_future <- function(condition, loop = current_loop()) {
  f <- new_future(if (missing(loop)) current_queue() else future_on(loop), origin = sys.call())
  reject_future(f, condition)
  f
}

# Its frame is the new future (see create_future()).
future_then <- function(future, on_fulfilled = NULL, on_rejected = NULL) {
  # The checks inline: this runs for every step of a chain.
  if (!(is.environment(future) && !is.null(attr(future, "tovrel2_future")))) check_future(future)
  if (!is.function(on_fulfilled) && !is.null(on_fulfilled)) check_handler(on_fulfilled, "on_fulfilled")
  if (!is.null(on_rejected) && !is.function(on_rejected)) check_handler(on_rejected, "on_rejected")
  q <- future$q
  origin <- sys.call()
  state <- 0L
  locked <- FALSE
  handled <- FALSE
  queued <- FALSE
  d <- `attr<-`(environment(), "tovrel2_future", TRUE)
  src <- future
  future <- NULL  # a chained future does not hold the one before
  src$handled <- TRUE
  cs <- src$conts
  if (is.null(cs)) {
    src$conts <- d
    if (src$state != 0L && !src$queued) {
      src$queued <- TRUE
      src$q$push(src)
    }
  } else {
    wait_on(src, d)
  }
  src <- NULL
  cs <- NULL
  d
}

future_catch <- function(future, on_rejected) {
  check_future(future)
  check_handler(on_rejected, "on_rejected")
  d <- new_future(future$q, NULL, on_rejected, sys.call())
  wait_on(future, d)
  d
}

future_finally <- function(future, fn) {
  check_future(future)
  check_function(fn, arg = "fn")
  q <- future$q
  # fn's own future, when it returns one, is waited for; its rejection
  # takes the place of the outcome.
  after <- function(outcome) {
    r <- fn()
    if (!(is.environment(r) && !is.null(attr(r, "tovrel2_future")))) return(outcome)
    out <- new_future(q)
    wait_on(r, function(state, value) {
      out$locked <- TRUE
      if (state == 2L) settle(out, 2L, value) else resolve_future_unlocked(out, outcome)
    })
    out
  }
  d <- new_future(q, function(v) after(v), function(e) after(rejected_on(q, e)), sys.call())
  wait_on(future, d)
  d
}

resolve_future_unlocked <- function(f, x) {
  if (is.environment(x) && !is.null(attr(x, "tovrel2_future"))) adopt(f, x) else settle(f, 1L, x)
}

rejected_on <- function(q, condition) {
  f <- new_future(q)
  f$locked <- TRUE
  f$handled <- TRUE  # whoever gets it waits on it at once
  settle(f, 2L, condition)
  f
}

# Waits on each of `futures` for `out`: the first outcome in state `first`
# (1 fulfilled, 2 rejected) settles `out` with it, as a plain value does
# for a fulfilment; the others' outcomes are collected, in order and with
# the names of `futures`, and given to done() once all have come (plain
# values count as fulfilled ones).
settle_each <- function(futures, out, first, done) {
  n <- length(futures)
  got <- vector("list", n)
  names(got) <- names(futures)
  left <- n
  take <- function(state, value) if (state == 2L) reject_future(out, value) else resolve_future(out, value)
  for (i in seq_len(n)) {
    x <- futures[[i]]
    if (!(is.environment(x) && !is.null(attr(x, "tovrel2_future")))) {
      if (first == 1L) {
        take(1L, x)
      } else {
        got[i] <- list(x)
        left <- left - 1L
      }
      next
    }
    local({
      k <- i
      wait_on(x, function(state, value) {
        if (out$locked) return()
        if (state == first) return(take(state, value))
        got[k] <<- list(value)
        left <<- left - 1L
        if (left == 0L) done(got)
      })
    })
  }
  if (left == 0L) done(got)
  out
}

future_all <- function(futures, loop = current_loop()) {
  check_futures(futures)
  out <- new_future(if (missing(loop)) current_queue() else future_on(loop), origin = sys.call())
  settle_each(futures, out, 2L, function(values) resolve_future(out, values))
}

future_race <- function(futures, loop = current_loop()) {
  check_futures(futures)
  out <- new_future(if (missing(loop)) current_queue() else future_on(loop), origin = sys.call())
  take <- function(state, value) {
    if (state == 2L) reject_future(out, value) else resolve_future(out, value)
  }
  for (x in futures) {
    if (is.environment(x) && !is.null(attr(x, "tovrel2_future"))) {
      wait_on(x, take)
    } else {
      resolve_future(out, x)
    }
  }
  out
}

future_any <- function(futures, loop = current_loop()) {
  check_futures(futures)
  out <- new_future(if (missing(loop)) current_queue() else future_on(loop), origin = sys.call())
  n <- length(futures)
  settle_each(futures, out, 1L, function(conditions) {
    reject_future(out, future_error(sprintf("all %d futures were rejected.", n),
                                    c("tovrel2_all_rejected", "tovrel2_error"),
                                    conditions = conditions))
  })
}

future_timeout <- function(future, secs) {
  check_future(future)
  secs <- check_delay(secs, "secs")
  call <- sys.call()
  out <- new_future(future$q, origin = call)
  out$adopted <- future  # cancelling out cancels it too
  cancel_timer <- NULL
  wait_on(future, function(state, value) {
    if (!is.null(cancel_timer)) cancel_timer()
    cancel_timer <<- NULL
    if (out$locked) return()
    out$locked <- TRUE
    settle(out, state, value)
  })
  out$on_cancel <- function() if (!is.null(cancel_timer)) cancel_timer()
  cancel_timer <- schedule(function() {
    cancel_timer <<- NULL
    if (out$locked) return()
    future_cancel(future)
    reject_future(out, future_error(sprintf("the future did not settle within %s s.", format(secs)),
                                    c("tovrel2_timeout", "tovrel2_error"), call = call, secs = secs))
  }, secs, loop = handle_for(future$q$id))
  out
}

future_delay <- function(secs, value = NULL, loop = current_loop()) {
  secs <- check_delay(secs, "secs")
  f <- new_future(if (missing(loop)) current_queue() else future_on(loop), origin = sys.call())
  cancel <- schedule(function() resolve_future(f, value), secs, loop = loop)
  f$on_cancel <- cancel
  f
}

future_fd <- function(readfds = integer(), writefds = integer(), exceptfds = integer(),
                      timeout = Inf, loop = current_loop()) {
  readfds <- check_descriptors(readfds, "readfds")
  writefds <- check_descriptors(writefds, "writefds")
  exceptfds <- check_descriptors(exceptfds, "exceptfds")
  timeout <- check_timeout(timeout)
  f <- new_future(if (missing(loop)) current_queue() else future_on(loop), origin = sys.call())
  f$on_cancel <- wait_fd(function(ready) {
    f$on_cancel <- NULL
    resolve_future(f, ready)
  }, readfds, writefds, exceptfds, timeout, loop = loop)
  f
}

cancelled_condition <- function() {
  future_error("the future was cancelled.", c("tovrel2_cancelled", "tovrel2_error"))
}

# Cancels f and, along the futures it adopted, each one still pending:
# iteratively, as chains of adoptions are as long as a chain of steps.
future_cancel <- function(future) {
  check_future(future)
  f <- future
  if (f$state != 0L) return(FALSE)
  cond <- cancelled_condition()
  while (!is.null(f) && f$state == 0L) {
    next_f <- f$adopted
    f$locked <- TRUE
    f$adopted <- NULL
    # What runs under it ends before its continuations are queued.
    hook <- f$on_cancel
    f$on_cancel <- NULL
    if (!is.null(hook)) hook()
    settle(f, 2L, cond)
    f <- next_f
  }
  TRUE
}

future_state <- function(future) {
  check_future(future)
  c("pending", "fulfilled", "rejected")[[future$state + 1L]]
}

# The topmost loop above loop `id` that its handle knows of.
root_loop_id <- function(id) {
  h <- handle_for(id)
  repeat {
    parent <- parent_handle(h)
    if (is.null(parent)) return(h$id)
    h <- parent
  }
}

run_until_complete <- function(future, timeout = Inf, loop = NULL) {
  check_future(future)
  timeout <- check_timeout(timeout)
  id <- if (is.null(loop)) root_loop_id(future$q$id) else check_loop(loop)
  future$handled <- TRUE
  st <- future_state_env
  outer <- st$driver
  st$driver <- id
  on.exit({
    st$driver <- outer
    if (is.null(outer)) {
      # The queues left for this run get their drains as callbacks.
      ready <- st$ready
      st$ready <- list()
      for (q in ready) {
        q$armed <- FALSE
        if (!is.null(q$head)) q$request()
      }
    }
  })
  # Inside a drain, the queue it drains takes links without asking for
  # a drain: each pass looks at every queue.
  nested <- st$draining > 0L
  withCallingHandlers(drive(future, timeout, id, nested, sys.call()), error = future_on_error)
  if (future$state == 2L) stop(future$value)
  future$value
}

drive <- function(future, timeout, id, nested, call) {
  st <- future_state_env
  deadline <- if (is.finite(timeout)) .Call(`_tovrel2_clock`) + timeout
  cur <- .Call(`_tovrel2_getCurrentRegistryId`)
  repeat {
    while (length(st$ready) > 0L) {
      ready <- st$ready
      st$ready <- list()
      for (q in ready) if (identical(q$id, cur)) q$drain(TRUE) else drain_now(q)
    }
    if (nested) for (q in as.list(st$queues)) if (!is.null(q$head)) drain_now(q)
    if (future$state != 0L) return()
    if (.Call(`_tovrel2_execCallbacks`, 0, TRUE, id)) next
    if (is.null(deadline)) {
      .Call(`_tovrel2_execCallbacks`, Inf, TRUE, id)
    } else {
      left <- deadline - .Call(`_tovrel2_clock`)
      if (left <= 0) {
        abort(sprintf("the future did not settle within %s s.", format(timeout)), call,
              "tovrel2_timeout")
      }
      .Call(`_tovrel2_execCallbacks`, left, TRUE, id)
    }
  }
}

# A queue's drain run by run_until_complete(), its loop current as in a
# callback of that loop.
drain_now <- function(q) {
  was <- .Call(`_tovrel2_getCurrentRegistryId`)
  id <- if (.Call(`_tovrel2_existsCallbackRegistry`, q$id)) q$id else 0L
  if (was != id) {
    .Call(`_tovrel2_setCurrentRegistryId`, id)
    on.exit(.Call(`_tovrel2_setCurrentRegistryId`, was))
  }
  q$drain(TRUE)
}
