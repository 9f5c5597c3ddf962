# Every wrong argument of every exported function: the error carries the
# user's call, the class tovrel2_error with its kind, and a message that
# says what was wrong; and nothing was scheduled.
test_that("each wrong argument of each exported function raises a classed error with the call", {
  loop <- create_loop()
  on.exit(destroy_loop(loop))
  gone <- create_loop()
  destroy_loop(gone)
  gone_id <- loop_id(gone)
  f <- function() NULL
  g <- function(ready) NULL
  bad <- "tovrel2_invalid_argument"
  destroyed <- "tovrel2_loop_destroyed"
  not_loop <- "`loop` must be a loop (from global_loop(), current_loop() or create_loop()), not"
  cases <- list(
    list(quote(schedule("x", loop = loop)), bad, "`fn` must be a function, not the string \"x\"."),
    list(quote(schedule(function(x) x, loop = loop)), bad,
         "`fn` must be callable with no arguments, but it needs `x`."),
    list(quote(schedule(f, NA, loop)), bad, "`delay` must be a single number, not NA."),
    list(quote(schedule(f, NaN, loop)), bad, "`delay` must be a single number, not NaN."),
    list(quote(schedule(f, "1", loop)), bad,
         "`delay` must be a single number, not the string \"1\"."),
    list(quote(schedule(f, c(1, 2), loop)), bad,
         "`delay` must be a single number, not a double vector of length 2."),
    list(quote(schedule(f, numeric(), loop)), bad,
         "`delay` must be a single number, not an empty double vector of length 0."),
    list(quote(schedule(f, Inf, loop)), bad, "`delay` must be finite, not Inf."),
    list(quote(schedule(f, NULL, loop)), bad, "`delay` must be a single number, not NULL."),
    list(quote(schedule(f, f, loop)), bad, "`delay` must be a single number, not a function."),
    list(quote(schedule(f, 0, loop = 3)), bad, paste(not_loop, "3.")),
    list(quote(schedule(f, 0, loop = 3L)), bad, paste(not_loop, "3.")),
    list(quote(schedule(f, loop = NULL)), bad, paste(not_loop, "NULL.")),
    list(quote(schedule(f, 0, loop = gone)), destroyed, sprintf("loop %d was destroyed.", gone_id)),
    list(quote(cancel_callback(3, loop)), bad, "`id` must be a single string, not 3."),
    list(quote(cancel_callback("12 ", loop)), bad,
         "`id` must be a callback id (decimal digits), not the string \"12 \"."),
    list(quote(cancel_callback("1", list())), bad, paste(not_loop, "an object of class \"list\".")),
    list(quote(run_now(timeout = -1, loop = loop)), bad,
         "`timeout` must be 0 or more seconds (Inf: no limit), not -1."),
    list(quote(run_now(timeout = "x", loop = loop)), bad,
         "`timeout` must be a single number, not the string \"x\"."),
    list(quote(run_now(all = NA, loop = loop)), bad, "`all` must be TRUE or FALSE, not NA."),
    list(quote(run_now(all = 1, loop = loop)), bad, "`all` must be TRUE or FALSE, not 1."),
    list(quote(run_now(loop = gone)), destroyed, sprintf("loop %d was destroyed.", gone_id)),
    list(quote(is_idle(NULL)), bad, paste(not_loop, "NULL.")),
    list(quote(is_idle(gone)), destroyed, sprintf("loop %d was destroyed.", gone_id)),
    list(quote(next_op_secs(gone)), destroyed, sprintf("loop %d was destroyed.", gone_id)),
    list(quote(list_queue(0)), bad, paste(not_loop, "0.")),
    list(quote(list_queue(gone)), destroyed, sprintf("loop %d was destroyed.", gone_id)),
    list(quote(wait_fd(f, loop = loop)), bad,
         "`fn` must take one argument (the readiness of the descriptors), but it takes none."),
    list(quote(wait_fd(function(a, b) 1, loop = loop)), bad,
         "`fn` must take one argument (the readiness of the descriptors), but it needs `a`, `b`."),
    list(quote(wait_fd(1, loop = loop)), bad, "`fn` must be a function, not 1."),
    list(quote(wait_fd(g, readfds = c(1, 2.5), loop = loop)), bad,
         "`readfds` must be file descriptors (whole numbers, 0 or more), not 2.5."),
    list(quote(wait_fd(g, writefds = "3", loop = loop)), bad,
         "`writefds` must be file descriptors (whole numbers, 0 or more), not the string \"3\"."),
    list(quote(wait_fd(g, exceptfds = c(3, NA), loop = loop)), bad,
         "`exceptfds` must be file descriptors (whole numbers, 0 or more), not NA."),
    list(quote(wait_fd(g, readfds = c(3, -1), timeout = Inf, loop = loop)), bad,
         "`readfds` must be file descriptors (whole numbers, 0 or more), not -1."),
    list(quote(wait_fd(g, timeout = -1, loop = loop)), bad,
         "`timeout` must be 0 or more seconds (Inf: no limit), not -1."),
    list(quote(wait_fd(g, timeout = NULL, loop = loop)), bad,
         "`timeout` must be a single number, not NULL."),
    list(quote(wait_fd(g, loop = gone)), destroyed, sprintf("loop %d was destroyed.", gone_id)),
    list(quote(log_level(1)), bad,
         "`level` must be one of \"OFF\", \"ERROR\", \"WARN\", \"INFO\", \"DEBUG\", not 1."),
    list(quote(log_level("verbose")), bad,
         "`level` must be one of \"OFF\", \"ERROR\", \"WARN\", \"INFO\", \"DEBUG\", not the string \"verbose\"."),
    list(quote(create_loop(parent = "x")), bad,
         "`parent` must be a loop (from global_loop(), current_loop() or create_loop()), not the string \"x\"."),
    list(quote(create_loop(parent = gone)), destroyed, sprintf("loop %d was destroyed.", gone_id)),
    list(quote(destroy_loop(1L)), bad, paste(not_loop, "1.")),
    list(quote(destroy_loop(global_loop())), bad, "the global loop can't be destroyed."),
    list(quote(with_loop(loop, destroy_loop(loop))), bad,
         sprintf("loop %d is the current loop and can't be destroyed.", loop_id(loop)),
         "destroy_loop"),
    list(quote(exists_loop(TRUE)), bad, paste(not_loop, "TRUE.")),
    list(quote(loop_id("1")), bad, paste(not_loop, "the string \"1\".")),
    list(quote(with_loop(gone, 1)), destroyed, sprintf("loop %d was destroyed.", gone_id)),
    list(quote(with_loop(NA, 1)), bad, paste(not_loop, "NA."))
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = function(e) e)
    info <- deparse(case[[1]])
    expect_s3_class(err, case[[2]])
    expect_s3_class(err, "tovrel2_error")
    expect_identical(conditionMessage(err), case[[3]], info = info)
    # The user's call, as R names it in "Error in <call> :".
    fun <- if (length(case) > 3) case[[4]] else as.character(case[[1]][[1]])
    expect_identical(as.character(conditionCall(err)[[1]]), fun, info = info)
  }
  expect_identical(nrow(list_queue(loop)), 0L)
  expect_true(is_idle(loop))
})

test_that("a destroyed loop's handle still answers what it was", {
  gone <- create_loop()
  destroy_loop(gone)
  expect_false(exists_loop(gone))
  expect_false(destroy_loop(gone))
  expect_false(cancel_callback("1", gone))
  expect_match(format(gone), "(destroyed)", fixed = TRUE)
})
