test_that("routine arguments are converted or refused with the binding's messages", {
  loop <- local_loop()
  f <- function() NULL
  cases <- list(
    list("execTovrel", list(f, TRUE, loop), "Expected single double value"),
    list("execTovrel", list(f, c(1, 2), loop), "Expected single double value"),
    list("execTovrel", list(f, "1", loop), "Expected single double value"),
    list("idle", list(1.5), "Expected single integer value"),
    list("idle", list(c(1L, 2L)), "Expected single integer value"),
    list("idle", list("1"), "Expected single integer value"),
    list("execCallbacks", list(0, 1, loop), "Expected single logical value"),
    list("cancel", list(1, loop), "Expected string vector of length 1"),
    list("cancel", list(c("1", "2"), loop), "Expected string vector of length 1"),
    list("log_level", list(NULL), "Expected string vector of length 1")
  )
  for (case in cases) {
    before <- length(rcall("list_queue_", loop))
    expect_error(do.call(rcall, c(case[[1]], case[[2]])), case[[3]], fixed = TRUE,
                 info = paste(case[[1]], deparse(case[[2]][-1])))
    expect_length(rcall("list_queue_", loop), before)
  }
})

test_that("a canceller's routine cancels only the callback its pair names", {
  loop <- local_loop()
  id <- sched(function() NULL, 10, loop)
  cases <- list(
    list(c(-1, loop), FALSE), list(c(NaN, loop), FALSE), list(c(1e300, loop), FALSE),
    list(c(as.numeric(id), -1), FALSE), list(c(as.numeric(id), 1e10), FALSE),
    list(c(id, "x"), FALSE), list(c(id, "1e3"), FALSE), list(c("abc", loop), FALSE),
    list(c(id, as.character(loop)), TRUE), list(c(as.numeric(id), loop), FALSE)
  )
  for (case in cases) {
    expect_identical(rcall("cancel_scheduled", case[[1]]), case[[2]], info = deparse(case[[1]]))
  }
  expect_error(rcall("cancel_scheduled", "1"), "A canceller's callback is an id and a loop.",
               fixed = TRUE)
  expect_error(rcall("cancel_scheduled", list(1, 2)))
})

test_that("accepted conversions reach the operation", {
  loop <- local_loop()
  id <- rcall("execTovrel", function() NULL, 2L, loop)
  q <- rcall("list_queue_", loop)
  expect_equal(q[[1]]$when, 2, tolerance = 0.5)
  # 2.0 names loop 2, which does not exist: the operation's own error
  expect_error(rcall("idle", 999999.0), "CallbackRegistry does not exist.", fixed = TRUE)
  expect_false(rcall("execCallbacks", 0, NA, loop))
  expect_null(rcall("createCallbackRegistry", new_loop_id(), -1L))
  expect_null(rcall("setCurrentRegistryId", rcall("getCurrentRegistryId")))
  expect_null(rcall("ensureInitialized"))
  expect_null(rcall("testCallbackOrdering"))
})

test_that("routines are reachable only through their symbol objects", {
  expect_error(.Call("_tovrel2_idle", 0L, PACKAGE = "tovrel2"))
})
