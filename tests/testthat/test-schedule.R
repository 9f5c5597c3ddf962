test_that("ids are decimal text and increase", {
  loop <- local_loop()
  ids <- vapply(1:5, function(i) sched(function() NULL, 10, loop), "")
  expect_true(all(grepl("^[1-9][0-9]*$", ids)))
  expect_true(all(diff(as.numeric(ids)) > 0))
})

test_that("callbacks run by due time, and by id for equal times", {
  loop <- local_loop()
  ran <- character()
  sched(function() ran <<- c(ran, "late"), 0.2, loop)
  sched(function() ran <<- c(ran, "a"), -1, loop)
  sched(function() ran <<- c(ran, "b"), -1, loop)
  sched(function() ran <<- c(ran, "early"), 0.1, loop)
  q <- rcall("list_queue_", loop)
  expect_equal(names(q[[1]]), c("id", "when", "callback"))
  expect_true(q[[1]]$when < 0)
  expect_true(is.function(q[[1]]$callback))
  Sys.sleep(0.3)
  expect_true(run_loop(loop))
  expect_equal(ran, c("a", "b", "early", "late"))
})

test_that("cancel removes a queued callback once, and parses ids strictly", {
  loop <- local_loop()
  other <- local_loop()
  id <- sched(function() stop("must not run"), 0, loop)
  cases <- list(
    list("abc", loop, FALSE), list("", loop, FALSE), list(paste0(id, " "), loop, FALSE),
    list("123456789012345678901234567890", loop, FALSE),
    list(id, other, FALSE), list(id, new_loop_id(), FALSE),
    list(paste0(" ", id), loop, TRUE), list(id, loop, FALSE)
  )
  for (case in cases) {
    expect_identical(rcall("cancel", case[[1]], case[[2]]), case[[3]],
                     info = sprintf("'%s' on %d", case[[1]], case[[2]]))
  }
  expect_false(run_loop(loop))
})
