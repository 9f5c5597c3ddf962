test_that("the C interface answers its version and refuses unknown loops", {
  cl <- client()
  expect_identical(cl$api_version(), 100L)
  expect_identical(cl$schedule_native(new_loop_id(), 0), "0")
})

test_that("a native callback runs on R's main thread and lists as C/C++ function", {
  cl <- client()
  cl$reset_counts()
  loop <- local_loop()
  id <- cl$schedule_native(loop, 10)
  q <- rcall("list_queue_", loop)
  expect_identical(q[[1]]$callback, "C/C++ function")
  expect_identical(format(q[[1]]$id, scientific = FALSE), id)
  expect_true(rcall("cancel", id, loop))
  cl$schedule_native(loop, -1)
  expect_true(run_loop(loop))
  expect_identical(cl$native_counts()$runs, 1L)
})

test_that("thousands of callbacks from several threads each run exactly once", {
  cl <- client()
  cl$reset_counts()
  loop <- local_loop()
  ids <- cl$schedule_from_threads(4, 5000, loop)
  expect_false(any(ids == 0))
  expect_false(anyDuplicated(ids) > 0)
  run_until(loop, function() cl$native_counts()$runs == 20000)
  counts <- cl$native_counts()
  expect_identical(counts$off_main, 0L)
  expect_identical(c(counts$min_runs, counts$max_runs), c(1L, 1L))
})

test_that("a native descriptor wait gets its codes and its data pointer", {
  cl <- client()
  loop <- local_loop()
  quiet <- local_pipe()
  ready <- local_pipe()
  cl$write_fd(ready[2])
  calls <- cl$fd_results()$calls
  expect_identical(cl$fd_wait_native(c(ready[1], quiet[1], quiet[2]), c(1, 1, 4), 5, loop), 0L)
  expect_false(rcall("idle", loop))
  run_until(loop, function() cl$fd_results()$calls > calls)
  res <- cl$fd_results()
  expect_identical(res$results, c(1L, 0L, 1L))
  expect_true(res$data_ok)
  expect_identical(cl$fd_wait_native(integer(), integer(), 0, new_loop_id()), 1L)
})

test_that("native callbacks that throw become R errors and leave the loop usable", {
  cl <- client()
  loop <- local_loop()
  for (kind in c("std", "other")) {
    expect_true(cl$schedule_throwing(loop, kind))
    ran <- FALSE
    sched(function() ran <<- TRUE, 0, loop)
    expect_error(run_loop(loop), if (kind == "std") "client callback failed")
    expect_true(run_loop(loop))
    expect_true(ran)
    expect_true(rcall("idle", loop))
  }
})
