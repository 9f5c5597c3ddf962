# Futures: settle once, continuations in attach order as callbacks of the
# loop, combinators, adapters, cancellation and unhandled rejections.

settle_with <- function(ops, loop) {
  f <- create_future(function(resolve, reject) {
    for (op in ops) if (op$kind == "resolve") resolve(op$value) else reject(op$value)
  }, loop = loop)
  f
}

# The model: the first call of resolve() or reject() decides, for good.
model_outcome <- function(ops) {
  first <- ops[[1]]
  if (first$kind == "resolve") list(state = "fulfilled", value = first$value) else
    list(state = "rejected", value = first$value)
}

test_that("a future settles once, as the first of resolve() and reject() decides", {
  loop <- create_loop(NULL)
  on.exit(destroy_loop(loop))
  moves <- list(list(kind = "resolve", value = "a"), list(kind = "resolve", value = "b"),
                list(kind = "reject", value = "x"))
  cases <- c(lapply(moves, list), do.call(c, lapply(moves, function(m1) lapply(moves, function(m2) list(m1, m2)))),
             list(list(moves[[3]], moves[[1]], moves[[2]])))
  for (ops in cases) {
    label <- paste(vapply(ops, function(o) paste0(o$kind, ":", o$value), ""), collapse = " ")
    want <- model_outcome(ops)
    f <- settle_with(ops, loop)
    expect_equal(future_state(f), want$state, info = label)
    got <- tryCatch(run_until_complete(f, 5, loop = loop), error = function(e) conditionMessage(e))
    expect_equal(got, want$value, info = label)
  }
})

test_that("continuations run in the order attached, as callbacks, never inside resolve()", {
  loop <- create_loop(NULL)
  on.exit(destroy_loop(loop))
  log <- character()
  res <- NULL
  f <- create_future(function(resolve, reject) res <<- resolve, loop = loop)
  for (k in 1:3) future_then(f, local({ kk <- k; function(v) log <<- c(log, paste0("then", kk)) }))
  future_finally(f, function() log <<- c(log, "finally"))
  res("v")
  expect_equal(log, character())
  expect_equal(future_state(f), "fulfilled")
  # Attached after it settled: after the others, still not at once.
  future_catch(f, function(e) log <<- c(log, "catch"))
  g <- future_then(f, function(v) {
    log <<- c(log, "late")
    current_loop()$id
  })
  expect_equal(log, character())
  expect_equal(run_until_complete(g, 5, loop = loop), loop$id)
  expect_equal(log, c("then1", "then2", "then3", "finally", "late"))
})

test_that("a destroyed loop's futures settle on the global loop, and its queue is let go", {
  queues <- get("future_state_env", envir = asNamespace("tovrel2"))$queues
  for (how in c("run_until_idle", "run_until_complete")) {
    loop <- create_loop(NULL)
    res <- NULL
    f <- create_future(function(resolve, reject) res <<- resolve, loop = loop)
    g <- future_then(f, function(v) c(v, current_loop()$id))
    expect_true(exists(as.character(loop$id), envir = queues, inherits = FALSE))
    destroy_loop(loop)
    expect_false(exists(as.character(loop$id), envir = queues, inherits = FALSE))
    res(1)
    if (how == "run_until_idle") {
      expect_true(run_until_idle(timeout = 5, loop = global_loop()))
      expect_equal(future_state(g), "fulfilled")
    } else {
      expect_equal(run_until_complete(g, 5, loop = global_loop()), c(1, 0), info = how)
    }
  }
})

test_that("chaining adopts returned futures and rejects with a handler's error", {
  loop <- create_loop(NULL)
  on.exit(destroy_loop(loop))
  run <- function(f) tryCatch(run_until_complete(f, 5, loop = loop), error = function(e) e)
  one <- fulfilled_future(1, loop = loop)
  cases <- alist(
    list(f = future_then(one, function(v) v + 1), want = 2),
    list(f = future_then(one, function(v) future_delay(0.01, v + 10, loop = loop)), want = 11),
    list(f = future_then(one, function(v) stop("boom")), want = "boom"),
    list(f = future_catch(future_then(one, function(v) stop("boom")), conditionMessage), want = "boom"),
    list(f = future_then(rejected_future("no", loop = loop), function(v) "skipped"), want = "no"),
    list(f = future_then(rejected_future("no", loop = loop), NULL, function(e) "caught"), want = "caught"),
    list(f = future_finally(one, function() "ignored"), want = 1),
    list(f = future_finally(one, function() stop("in finally")), want = "in finally"),
    list(f = future_finally(rejected_future("kept", loop = loop), function() future_delay(0.01, loop = loop)),
         want = "kept"),
    list(f = future_then(one, function(v) rejected_future("inner", loop = loop)), want = "inner"),
    # resolve() with a pending future adopts it; later calls change nothing.
    list(f = create_future(function(resolve, reject) {
      resolve(future_delay(0.02, "adopted", loop = loop))
      resolve("too late")
      reject("too late")
    }, loop = loop), want = "adopted")
  )
  for (i in seq_along(cases)) {
    case <- eval(cases[[i]])
    got <- run(case$f)
    want <- case$want
    if (inherits(got, "condition")) {
      expect_equal(conditionMessage(got), want, info = i)
    } else {
      expect_equal(got, want, info = i)
    }
  }
  # The condition itself reaches the handler, its class kept.
  cond <- errorCondition("typed", class = "my_error")
  got <- run(future_catch(future_then(one, function(v) stop(cond)), function(e) class(e)[[1]]))
  expect_equal(got, "my_error")
  # An executor runs at once: its error is create_future()'s.
  expect_error(create_future(function(resolve, reject) stop("sync"), loop = loop), "sync")
})

test_that("a chain of 10,000 steps settles without deep recursion", {
  loop <- create_loop(NULL)
  on.exit(destroy_loop(loop))
  n <- 10000L
  step <- function(i) {
    f <- create_future(function(resolve, reject) schedule(function() resolve(i), loop = loop), loop = loop)
    future_then(f, function(v) if (v < n) step(v + 1L) else v)
  }
  expect_equal(run_until_complete(step(1L), 60, loop = loop), n)
  p <- fulfilled_future(0, loop = loop)
  for (i in seq_len(n)) p <- future_then(p, function(v) v + 1)
  expect_equal(run_until_complete(p, 60, loop = loop), n)
  # Cancelling the head of a long chain of adoptions reaches its end.
  last <- create_future(function(resolve, reject) NULL, loop = loop)
  head <- last
  for (i in seq_len(n)) head <- local({ inner <- head; create_future(function(resolve, reject) resolve(inner), loop = loop) })
  expect_true(future_cancel(head))
  expect_equal(future_state(last), "rejected")
})

test_that("all, race, any and time-outs settle as their inputs decide", {
  loop <- create_loop(NULL)
  on.exit(destroy_loop(loop))
  d <- function(secs, value) future_delay(secs, value, loop = loop)
  r <- function(secs, msg) future_then(d(secs, NULL), function(v) stop(msg))
  outcome <- function(f) {
    tryCatch(list(ok = run_until_complete(f, 10, loop = loop)),
             error = function(e) list(err = conditionMessage(e), class = class(e)[[1]]))
  }
  # Each made when its turn comes: a rejection made before would be
  # reported as taken by nothing.
  cases <- alist(
    list(future_all(list(a = d(0.03, 1), b = 2, c = d(0.01, 3)), loop = loop), list(ok = list(a = 1, b = 2, c = 3))),
    list(future_all(list(d(0.05, 1), r(0.02, "second"), r(0.01, "first")), loop = loop),
         list(err = "first", class = "simpleError")),
    list(future_all(list(), loop = loop), list(ok = list())),
    list(future_race(list(d(0.05, "slow"), d(0.01, "fast")), loop = loop), list(ok = "fast")),
    list(future_race(list(d(0.05, "slow"), r(0.01, "quick failure")), loop = loop),
         list(err = "quick failure", class = "simpleError")),
    list(future_any(list(r(0.01, "x"), d(0.03, "late success"), r(0.02, "y")), loop = loop),
         list(ok = "late success")),
    list(future_any(list(r(0.01, "x"), r(0.02, "y")), loop = loop),
         list(err = "all 2 futures were rejected.", class = "tovrel2_all_rejected")),
    list(future_timeout(d(5, "never"), 0.02), list(err = "the future did not settle within 0.02 s.",
                                                  class = "tovrel2_timeout")),
    list(future_timeout(d(0.01, "in time"), 5), list(ok = "in time"))
  )
  for (i in seq_along(cases)) {
    case <- eval(cases[[i]])
    expect_equal(outcome(case[[1]]), case[[2]], info = i)
  }
  # any()'s rejection keeps each input's condition.
  e <- tryCatch(run_until_complete(future_any(list(r(0, "p"), r(0, "q")), loop = loop), 5, loop = loop),
                error = identity)
  expect_equal(vapply(e$conditions, conditionMessage, ""), c("p", "q"))
  # A time-out cancels the future it timed, and its own timer when that
  # settles first: nothing is left queued on the loop.
  inner <- d(5, "never")
  expect_error(run_until_complete(future_timeout(inner, 0.01), 5, loop = loop), class = "tovrel2_timeout")
  expect_equal(future_state(inner), "rejected")
  expect_error(run_until_complete(inner, 1, loop = loop), class = "tovrel2_cancelled")
  expect_equal(run_until_complete(future_timeout(d(0, "quick"), 30), 5, loop = loop), "quick")
  run_now(loop = loop)
  expect_equal(nrow(list_queue(loop)), 0)
})

test_that("cancelling rejects a pending future and ends the timer or wait under it", {
  loop <- create_loop(NULL)
  on.exit(destroy_loop(loop))
  f <- future_delay(30, "late", loop = loop)
  seen <- NULL
  g <- future_catch(f, function(e) seen <<- class(e))
  expect_equal(nrow(list_queue(loop)), 1)
  expect_true(future_cancel(f))
  expect_false(future_cancel(f))
  run_until_complete(g, 5, loop = loop)
  expect_true("tovrel2_cancelled" %in% seen)
  expect_equal(nrow(list_queue(loop)), 0)
  # A descriptor wait, and what an executor returns (here schedule()'s canceller).
  fds <- local_pipe()
  w <- future_fd(readfds = fds[[1]], timeout = 30, loop = loop)
  expect_equal(nrow(list_waits(loop)), 1)
  future_cancel(w)
  expect_equal(nrow(list_waits(loop)), 0)
  s <- create_future(function(resolve, reject) schedule(function() resolve(1), 30, loop = loop), loop = loop)
  future_cancel(s)
  expect_equal(nrow(list_queue(loop)), 0)
  # A settled future is not changed.
  done <- fulfilled_future(1, loop = loop)
  expect_false(future_cancel(done))
  expect_equal(run_until_complete(done, 1, loop = loop), 1)
})

test_that("future_fd is fulfilled with the wait's readiness", {
  loop <- create_loop(NULL)
  on.exit(destroy_loop(loop))
  fds <- local_pipe()
  f <- future_fd(readfds = fds[[1]], timeout = 30, loop = loop)
  client()$write_fd(fds[[2]])
  expect_true(isTRUE(run_until_complete(f, 20, loop = loop)))
  expect_false(isTRUE(run_until_complete(future_fd(readfds = fds[[2]], timeout = 0.01, loop = loop), 20, loop = loop)))
})

test_that("a rejection nothing takes is raised once, where a callback's error would be", {
  loop <- create_loop(NULL)
  on.exit(destroy_loop(loop))
  lost <- rejected_future("nobody listens", loop = loop)
  taken <- future_catch(rejected_future("caught", loop = loop), function(e) NULL)
  cancelled <- future_delay(30, loop = loop)
  future_cancel(cancelled)
  e <- tryCatch(run_until_complete(future_delay(0.05, loop = loop), 5, loop = loop), error = identity)
  expect_s3_class(e, "tovrel2_unhandled_rejection")
  expect_match(conditionMessage(e), "rejected_future\\(\"nobody listens\".*: nobody listens")
  expect_identical(e$future, lost)
  # Once: the rest of the run has nothing more to say.
  expect_null(run_until_complete(future_delay(0.05, loop = loop), 5, loop = loop))
  # A handler attached in the same expression is in time.
  f <- future_then(fulfilled_future(1, loop = loop), function(v) stop("late handler"))
  g <- future_catch(f, function(e) "ok")
  expect_equal(run_until_complete(g, 5, loop = loop), "ok")
})

test_that("run_until_complete() raises a time-out and wrong arguments are named", {
  loop <- create_loop(NULL)
  on.exit(destroy_loop(loop))
  f <- create_future(function(resolve, reject) NULL, loop = loop)
  expect_error(run_until_complete(f, 0.02, loop = loop), class = "tovrel2_timeout")
  expect_equal(future_state(f), "pending")
  bad <- list(
    quote(create_future(1)), quote(future_then(1, identity)), quote(future_then(f, 1)),
    quote(future_catch(f, "x")), quote(future_finally(f, NULL)), quote(future_all(f)),
    quote(future_timeout(f, NA)), quote(future_delay(Inf)), quote(future_fd(readfds = -1)),
    quote(run_until_complete(f, -1)), quote(future_state(NULL)), quote(future_cancel(list()))
  )
  for (call in bad) {
    e <- tryCatch(eval(call), error = identity)
    expect_s3_class(e, "tovrel2_error")
    expect_equal(conditionCall(e)[[1]], call[[1]], info = deparse(call))
  }
})

# Twenty children, each read through watch_fd() until it hangs up; those
# still running after the time-out are killed.
children_job <- '
run_child <- function(secs) {
  p <- processx::process$new("sh", c("-c", sprintf("sleep %s; echo done %s", secs, secs)), stdout = "|")
  con <- p$get_output_connection()
  out <- ""
  f <- create_future(function(resolve, reject) {
    watch_fd(processx::conn_get_fileno(con), function(ready) out <<- paste0(out, processx::conn_read_chars(con)),
             "read", on_end = function() resolve(trimws(out)))
  })
  future_catch(future_timeout(f, 3), function(e) {
    p$kill()
    if (inherits(e, "tovrel2_timeout")) "timed out" else stop(e)
  })
}
secs <- c(rep(c(0, 0.1, 0.2, 0.3), 4), 30, 30, 30, 30)
jobs <- future_all(lapply(secs, run_child))
'

test_that("twenty children settle or time out, in a script", {
  skip_if_not(nzchar(Sys.which("sh")) && nzchar(Sys.which("sleep")))
  res <- run_in_rscript(paste(children_job, 'got <- run_until_complete(jobs, timeout = 60)',
                              'cat(sprintf("RESULT %s\\n", paste(unlist(got), collapse = ",")))',
                              'cat("WAITS", nrow(list_waits()), "\\n")', sep = "\n"), timeout = 120)
  want <- c(sprintf("done %s", rep(c(0, 0.1, 0.2, 0.3), 4)), rep("timed out", 4))
  expect_match(res$stdout, paste0("RESULT ", paste(want, collapse = ",")), fixed = TRUE)
  expect_match(res$stdout, "WAITS 0 ", fixed = TRUE)
})

test_that("twenty children settle or time out by themselves at the idle prompt", {
  skip_on_os("windows")
  skip_if_not(nzchar(Sys.which("sh")) && nzchar(Sys.which("sleep")))
  r <- interactive_r()
  # One line, whose prompt is waited for: lines sent together may wait in
  # R's input buffer, unread, until more input comes.
  r$send(sprintf("eval(parse(text = %s))", deparse1(children_job)))
  r$send('invisible(future_then(jobs, function(v) cat(sprintf("RESULT %s\\n", paste(unlist(v), collapse = ",")))))')
  want <- c(sprintf("done %s", rep(c(0, 0.1, 0.2, 0.3), 4)), rep("timed out", 4))
  r$wait_for(paste0("RESULT ", paste(want, collapse = ",")), timeout = 60)
})

test_that("futures settle at the idle prompt, and a rejection nothing took goes to the handler", {
  skip_on_os("windows")
  skip_if_not(nzchar(Sys.which("sh")) && nzchar(Sys.which("sleep")))
  r <- interactive_r()
  r$send(sprintf("eval(parse(text = %s))", deparse1(sub("secs <- c\\(rep[^\n]*", "secs <- c(0, 30)", children_job))))
  r$send('invisible(future_then(jobs, function(v) cat(sprintf("RESULT %s\\n", paste(unlist(v), collapse = ",")))))')
  r$wait_for("RESULT done 0,timed out", timeout = 60)
  r$send('set_error_handler(function(condition, info) cat("HANDLED", class(condition)[[1]], info$origin, "\\n"))')
  r$send('x <- future_then(fulfilled_future(1), function(v) stop("nobody"))')
  r$wait_for("HANDLED tovrel2_unhandled_rejection future of future_then(fulfilled_future(1)", timeout = 30)
  r$idle(0.5)
  expect_equal(lengths(regmatches(r$out(), gregexpr("HANDLED", r$out(), fixed = TRUE))), 1)
})
