test_that("the R functions check their arguments with clear messages", {
  loop <- create_loop()
  on.exit(destroy_loop(loop))
  f <- function() NULL
  cases <- list(
    list(quote(schedule(1)), "`fn` must be a function."),
    list(quote(schedule(f, "1")), "`delay` must be a single number, not infinite."),
    list(quote(schedule(f, c(1, 2))), "`delay` must be a single number, not infinite."),
    list(quote(schedule(f, NA_real_)), "`delay` must be a single number, not infinite."),
    list(quote(schedule(f, Inf)), "`delay` must be a single number, not infinite."),
    list(quote(schedule(f, 0, loop = 3)), "`loop` must be a loop"),
    list(quote(run_now("x")), "`timeout` must be a single number."),
    list(quote(run_now(all = NA)), "`all` must be TRUE or FALSE."),
    list(quote(wait_fd(f, readfds = 1.5)), "`readfds` must be a vector of whole numbers"),
    list(quote(wait_fd(f, writefds = "3")), "`writefds` must be a vector of whole numbers"),
    list(quote(wait_fd(f, exceptfds = NA)), "`exceptfds` must be a vector of whole numbers"),
    list(quote(wait_fd(f, timeout = NULL)), "`timeout` must be a single number."),
    list(quote(create_loop(parent = "x")), "`parent` must be a loop"),
    list(quote(log_level(1)), "`level` must be one of"),
    list(quote(log_level("nope")), "Unknown value for `level`")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
  expect_identical(nrow(list_queue(loop)), 0L)
})

test_that("schedule, list, cancel and run work through the R functions", {
  loop <- create_loop()
  on.exit(destroy_loop(loop))
  ran <- character()
  cancel_b <- schedule(function() ran <<- c(ran, "b"), 0.05, loop)
  schedule(function() ran <<- c(ran, "a"), 0, loop)
  q <- list_queue(loop)
  expect_identical(names(q), c("id", "due_in", "kind"))
  expect_identical(q$kind, c("R function", "R function"))
  expect_true(cancel_b())
  expect_false(cancel_b())
  expect_true(run_now(loop = loop))
  expect_identical(ran, "a")
  expect_true(is_idle(loop))
  expect_identical(next_op_secs(loop), Inf)
})

test_that("a dropped loop handle lets the library prune the loop", {
  id <- local(create_loop(parent = NULL)$id)
  gc()
  gc()
  expect_false(.Call(routine("existsCallbackRegistry"), id))
})

test_that("a child's handle does not keep its parent alive", {
  child <- local({
    parent <- create_loop(parent = NULL)
    create_loop(parent)
  })
  parent_id <- child$id - 1L
  gc()
  gc()
  expect_false(.Call(routine("existsCallbackRegistry"), parent_id))
  expect_true(exists_loop(child))
  ran <- FALSE
  schedule(function() ran <<- TRUE, 0, child)
  expect_true(run_now(loop = child))
  expect_true(ran)
  destroy_loop(child)
})

test_that("a temporary loop is current inside its code and gone afterwards, also on failure", {
  outer <- current_loop()$id
  seen <- NULL
  with_temp_loop({
    seen <- current_loop()
    expect_false(identical(seen$id, outer))
  })
  expect_false(exists_loop(seen))
  expect_identical(current_loop()$id, outer)
  expect_error(with_temp_loop({
    seen <- current_loop()
    stop("failed inside")
  }), "failed inside")
  expect_false(exists_loop(seen))
  expect_identical(current_loop()$id, outer)
})

test_that("wait_fd delivers readiness and its canceller cancels", {
  cl <- client()
  p <- local_pipe()
  loop <- create_loop()
  on.exit(destroy_loop(loop), add = TRUE)
  got <- NULL
  cancel <- wait_fd(function(x) got <<- x, readfds = p[1], timeout = 5, loop = loop)
  cl$write_fd(p[2])
  run_until(loop$id, function() !is.null(got))
  expect_identical(got, TRUE)
  expect_false(cancel())
})
