test_that("readiness codes come back in record order", {
  loop <- local_loop()
  quiet <- local_pipe()
  ready <- local_pipe()
  client()$write_fd(ready[2])
  got <- NULL
  fd_wait(function(x) got <<- x, read = c(quiet[1], ready[1]), write = quiet[2], loop = loop)
  run_until(loop, function() !is.null(got))
  expect_identical(got, c(FALSE, TRUE, TRUE))
  # A vector R keeps compact (here the loop id) is read like a plain one.
  got <- NULL
  rcall("execTovrel_fd", function(x) got <<- x, ready[1], integer(), integer(), 5, loop:(loop + 1L))
  run_until(loop, function() !is.null(got))
  expect_identical(got, TRUE)
})

test_that("empty sets deliver logical(0) at once, time-outs all FALSE, bad descriptors NA", {
  loop <- local_loop()
  got <- list()
  fd_wait(function(x) got$empty <<- x, timeout = 3600, loop = loop)
  run_until(loop, function() !is.null(got$empty))
  expect_identical(got$empty, logical(0))

  quiet <- local_pipe()
  fd_wait(function(x) got$timeout <<- x, read = c(quiet[1], quiet[1]), timeout = 0.2, loop = loop)
  run_until(loop, function() !is.null(got$timeout))
  expect_identical(got$timeout, c(FALSE, FALSE))

  hungup <- client()$make_pipe()
  client()$close_fd(hungup[2])
  on.exit(client()$close_fd(hungup[1]))
  fd_wait(function(x) got$bad <<- x, read = c(hungup[1], 987654L, quiet[1]), loop = loop)
  run_until(loop, function() !is.null(got$bad))
  # end of file reads as readable; a descriptor that is not open is NA
  expect_identical(got$bad, c(TRUE, NA, FALSE))
})

test_that("cancel keeps the function from being called, once", {
  loop <- local_loop()
  p <- local_pipe()
  called <- 0
  f <- function(x) called <<- called + 1

  polling <- fd_wait(f, read = p[1], loop = loop)
  expect_false(rcall("idle", loop))
  expect_true(rcall("fd_cancel", polling))
  expect_false(rcall("fd_cancel", polling))
  client()$write_fd(p[2])
  run_until(loop, function() rcall("idle", loop))   # the thread gives up within ~1 s
  expect_equal(called, 0)

  delivered <- fd_wait(f, read = p[1], loop = loop)  # p[1] is readable now
  deadline <- Sys.time() + 20
  while (length(rcall("list_queue_", loop)) == 0 && Sys.time() < deadline) Sys.sleep(0.01)
  expect_true(rcall("fd_cancel", delivered))
  # its queued delivery went with it
  expect_true(rcall("idle", loop))
  run_loop(loop)
  expect_equal(called, 0)

  after <- fd_wait(f, read = p[1], loop = loop)
  run_until(loop, function() called == 1)
  expect_false(rcall("fd_cancel", after))
})

test_that("dropping the handle does not cancel the wait", {
  loop <- local_loop()
  p <- local_pipe()
  got <- NULL
  local(fd_wait(function(x) got <<- x, read = p[1], loop = loop))
  gc()
  client()$write_fd(p[2])
  run_until(loop, function() !is.null(got))
  expect_identical(got, TRUE)
})

test_that("a deleted loop's waits end with it, even for a loop created again under its id", {
  p <- local_pipe()
  got <- character()
  gone <- new_loop_id()
  rcall("createCallbackRegistry", gone, -1L)
  fd_wait(function(x) got <<- c(got, "gone"), read = p[1], timeout = 0.3, loop = gone)
  rcall("deleteCallbackRegistry", gone)

  again <- new_loop_id()
  rcall("createCallbackRegistry", again, -1L)
  fd_wait(function(x) got <<- c(got, "again"), read = p[1], timeout = 0.3, loop = again)
  rcall("deleteCallbackRegistry", again)
  rcall("createCallbackRegistry", again, -1L)
  on.exit(rcall("deleteCallbackRegistry", again))
  Sys.sleep(0.5)
  run_loop(again, timeout = 0.2)
  expect_identical(got, character())
  expect_true(rcall("idle", again))
})

test_that("an error in the function reaches the run's caller and the count is restored", {
  loop <- local_loop()
  fd_wait(function(x) stop("fd callback failed"), loop = loop)
  expect_error(run_until(loop, function() FALSE, timeout = 10), "fd callback failed", fixed = TRUE)
  expect_true(rcall("idle", loop))
  fd_wait(NULL, loop = loop)
  expect_error(run_until(loop, function() FALSE, timeout = 10), "bad_function_call", fixed = TRUE)
  expect_true(rcall("idle", loop))
})

test_that("the R function of a cancelled request is released", {
  loop <- local_loop()
  p <- local_pipe()
  env <- new.env()
  ref <- rcall("new_weakref", env)
  handle <- local({
    e <- env
    fd_wait(function(x) e, read = p[1], loop = loop)
  })
  rm(env)
  rcall("fd_cancel", handle)
  run_until(loop, function() rcall("idle", loop))
  Sys.sleep(0.1)
  rcall("idle", loop)  # any entry releases what the wait thread left behind
  gc()
  expect_null(rcall("wref_key", ref))
})

test_that("descriptor-wait arguments are checked", {
  loop <- local_loop()
  f <- function(x) NULL
  expect_error(rcall("execTovrel_fd", f, 1, integer(), integer(), 1, loop),
               "Invalid input type, expected 'integer' actual 'double'", fixed = TRUE)
  expect_error(rcall("execTovrel_fd", f, NULL, integer(), integer(), 1, loop),
               "Invalid input type, expected 'integer' actual 'NULL'", fixed = TRUE)
  expect_error(rcall("execTovrel_fd", f, integer(), integer(), integer(), 1, integer()),
               "`loopId` must hold one loop id, not none", fixed = TRUE)
  expect_error(fd_wait(f, loop = new_loop_id()), "CallbackRegistry does not exist.", fixed = TRUE)
  expect_true(rcall("idle", loop))
  expect_error(rcall("fd_cancel", 1L), "Invalid input type, expected 'externalptr' actual 'integer'",
               fixed = TRUE)
  expect_error(rcall("fd_cancel", rcall("new_weakref", new.env())),
               "Invalid input type, expected 'externalptr' actual 'weakref'", fixed = TRUE)
  foreign <- routine("idle")$address
  expect_error(rcall("fd_cancel", foreign), "Not a descriptor-wait handle", fixed = TRUE)
})

test_that("R functions of abandoned, cancelled, failed and run requests are all released", {
  p <- local_pipe()
  holding <- function(env, fail = FALSE) function(...) if (fail) stop("boom") else env
  cases <- list(
    wait_loop_deleted = function(env, loop) {
      fd_wait(holding(env), read = p[1], timeout = 0.05, loop = loop)
      rcall("deleteCallbackRegistry", loop)
      Sys.sleep(0.3)
    },
    wait_timed_out_and_run = function(env, loop) {
      fd_wait(holding(env), read = p[1], timeout = 0.01, loop = loop)
      run_until(loop, function() rcall("idle", loop))
    },
    wait_function_failed = function(env, loop) {
      fd_wait(holding(env, fail = TRUE), read = p[1], timeout = 0.01, loop = loop)
      expect_error(run_until(loop, function() rcall("idle", loop)), "boom")
    },
    callback_cancelled = function(env, loop) {
      id <- sched(holding(env), 60, loop)
      expect_true(rcall("cancel", id, loop))
    },
    callback_loop_deleted = function(env, loop) {
      sched(holding(env), 60, loop)
      rcall("deleteCallbackRegistry", loop)
    },
    callback_failed = function(env, loop) {
      sched(holding(env, fail = TRUE), 0, loop)
      expect_error(run_loop(loop), "boom")
    }
  )
  for (name in names(cases)) {
    loop <- local_loop()
    env <- new.env()
    ref <- rcall("new_weakref", env)
    cases[[name]](env, loop)
    rm(env)
    rcall("idle", 0L)  # any entry releases what wait threads left behind
    gc()
    expect_null(rcall("wref_key", ref), label = name)
  }
})
