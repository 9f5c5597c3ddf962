test_that("the C interface answers its version and refuses unknown loops", {
  cl <- client()
  expect_identical(cl$api_version(), 101L)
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
  # Beyond what a time point holds: far off, not due at once.
  far <- cl$schedule_native(loop, 1e18)
  expect_gt(rcall("list_queue_", loop)[[1]]$when, 1e9)
  cl$schedule_native(loop, -1)
  expect_true(run_loop(loop))
  expect_identical(cl$native_counts()$runs, 1L)
  expect_true(rcall("cancel", far, loop))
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

test_that("a native callback that raises an R error leaves the run as an R callback's does", {
  cl <- client()
  loop <- local_loop()
  pipe <- local_pipe()
  cl$write_fd(pipe[2])
  cases <- list(list(kind = "error", message = "native boom"),
                list(kind = "fd_error", message = "native fd boom"))
  for (case in cases) {
    expect_true(cl$schedule_failing(loop, case$kind, fd = pipe[1]))
    err <- NULL
    deadline <- Sys.time() + 20
    while (is.null(err) && Sys.time() < deadline) {
      err <- tryCatch({ run_loop(loop, timeout = 0.2); NULL }, error = identity)
    }
    expect_match(conditionMessage(err), case$message)
    # the jump came back through the run, which put back what it changed
    expect_identical(rcall("getCurrentRegistryId"), 0L)
    ran <- FALSE
    sched(function() ran <<- TRUE, 0, loop)
    expect_true(run_loop(loop))
    expect_true(ran)
  }
  expect_true(rcall("idle", loop))
})

test_that("a failing native callback among others in a row ends the run there, and the rest run next time", {
  cl <- client()
  loop <- local_loop()
  fail <- list(error = function() cl$schedule_failing(loop, "error"),
               throw = function() cl$schedule_throwing(loop, "std"))
  for (kind in names(fail)) {
    cl$bench$reset()
    seen <- integer()
    note <- function() seen <<- c(seen, cl$bench$runs())
    cl$bench$schedule_many(2, loop)
    sched(note, 0, loop)
    cl$bench$schedule_many(2, loop)
    expect_true(fail[[kind]]())
    cl$bench$schedule_many(2, loop)
    sched(note, 0, loop)
    expect_error(run_loop(loop))
    expect_equal(cl$bench$runs(), 4, label = kind)
    expect_true(run_loop(loop))
    # each ran once, in order: the R callbacks saw the natives before them
    expect_equal(seen, c(2, 6), label = kind)
    expect_true(rcall("idle", loop))
  }
})

test_that("a drop function runs once, on R's main thread, for each callback let go unrun", {
  cl <- client()
  loop <- create_loop(parent = NULL)
  on.exit(if (exists_loop(loop)) destroy_loop(loop))
  id <- loop_id(loop)
  # 1: cancelled from R; 2: cancelled from a thread of ours; 3: its loop
  # is destroyed; 4: runs; 5: cancelled by the client on R's main thread.
  ids <- cl$schedule_drop(c(3600, 3600, 3600, 0, 3600), id)
  expect_false(any(ids == "0"))
  expect_true(cancel_callback(ids[1], loop))
  expect_identical(unname(cl$drop_counts()[1, "dropped"]), 1L)
  # The client's own call, with no call into the package after it.
  expect_identical(cl$cancel_native(ids[5], id, from_thread = FALSE), 1L)
  expect_identical(unname(cl$drop_counts()[5, "dropped"]), 1L)
  expect_identical(cl$cancel_native(ids[2], id, from_thread = TRUE), 1L)
  expect_identical(cl$cancel_native(ids[2], id, from_thread = TRUE), 0L)
  expect_true(run_now(loop = loop))  # also R's next entry, which lets the cancelled one go
  destroy_loop(loop)
  counts <- cl$drop_counts()
  expect_identical(unname(counts[, "ran"]), c(0L, 0L, 0L, 1L, 0L))
  expect_identical(unname(counts[, "dropped"]), c(1L, 1L, 1L, 0L, 1L))
  expect_identical(unname(counts[, "off_main"]), c(0L, 0L, 0L, 0L, 0L))
  expect_identical(unname(counts[, "under_lock"]), c(0L, 0L, 0L, 0L, 0L))
  # Refused: neither function is ever called, the data stays the client's.
  expect_identical(cl$schedule_drop(0, id), "0")
  gc()
  expect_identical(unname(cl$drop_counts()[1, ]), c(0L, 0L, 0L, 0L))
})

test_that("drop functions run with tovrel2's lock free when R collects a loop's handle", {
  cl <- client()
  # A loop of its own whose handle R collects is dropped by the pruning,
  # which holds the lock: the drops must wait until it is free.
  local({
    loop <- create_loop(parent = NULL)
    expect_false(any(cl$schedule_drop(c(3600, 3600), loop_id(loop)) == "0"))
  })
  gc()
  gc()
  counts <- cl$drop_counts()
  expect_identical(unname(counts[, "dropped"]), c(1L, 1L))
  expect_identical(unname(counts[, "under_lock"]), c(0L, 0L))
  expect_identical(unname(counts[, "off_main"]), c(0L, 0L))
})

test_that("at the prompt, drop functions are called without a further call into tovrel2", {
  skip_if_not(has_client())
  r <- interactive_r()
  r$send("library(tovrel2client); p <- create_loop()")
  # The child keeps its callback while it has a parent; once the parent is
  # gone the pruning after the next tick's run drops it.
  r$send("local({ ch <- create_loop(p); schedule_drop(3600, loop_id(ch)) }); invisible(gc())")
  r$send("destroy_loop(p); schedule(function() cat('TICKED\\n'), 0.1)")
  r$wait_for("TICKED")
  r$send("cat('DROPPED', drop_counts()[1, c('dropped', 'under_lock')], '\\n')")
  r$wait_for("DROPPED 1 0")
  # Cancelled from a thread of the client's while R idles: the wake-up
  # lets the callback go, and with it calls the drop function.
  r$send("id <- schedule_drop(3600, 0L); cancel_native(id, 0L, from_thread = TRUE)")
  r$idle(0.5)
  r$send("cat('CANCELLED', drop_counts()[1, c('dropped', 'under_lock')], '\\n')")
  r$wait_for("CANCELLED 1 0")
})

test_that("a cancel by id from another thread finds only that loop's queue and lets R callbacks go on R's main thread", {
  cl <- client()
  loop <- local_loop()
  other <- local_loop()
  ran <- FALSE
  sched(function() ran <<- TRUE, 0, loop)
  r_id <- rcall("list_queue_", loop)[[1]]$id
  native_id <- cl$schedule_native(loop, 0)
  expect_identical(cl$cancel_native(native_id, other, from_thread = TRUE), 0L)
  expect_identical(cl$cancel_native(native_id, new_loop_id(), from_thread = TRUE), 0L)
  expect_identical(cl$cancel_native(native_id, loop, from_thread = TRUE), 1L)
  expect_identical(cl$cancel_native(format(r_id, scientific = FALSE), loop, from_thread = TRUE), 1L)
  gc()
  expect_false(run_loop(loop))
  expect_false(ran)
  expect_length(rcall("list_queue_", loop), 0L)
})

test_that("a client package with no import() line loads tovrel2 itself and schedules", {
  skip_if_not(has_client(), "test client package not installed")
  ns_file <- system.file("NAMESPACE", package = "tovrel2client")
  expect_false(any(grepl("import", readLines(ns_file))))
  code <- paste(
    "stopifnot(!'tovrel2' %in% loadedNamespaces())",
    "cl <- asNamespace('tovrel2client')",
    "stopifnot('tovrel2' %in% loadedNamespaces(), cl$api_version() == 101L)",
    "id <- cl$schedule_native(0L, 0)",
    "stopifnot(id != '0', tovrel2::run_now(timeout = 5, loop = tovrel2::global_loop()))",
    "cat('runs', cl$native_counts()$runs, '\\n')",
    sep = "; ")
  lib <- paste(.libPaths(), collapse = .Platform$path.sep)
  res <- processx::run(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", code),
                       env = c("current", R_LIBS = lib), error_on_status = FALSE, timeout = 60)
  expect_identical(res$status, 0L, info = res$stderr)
  expect_match(res$stdout, "runs 1", fixed = TRUE)
})

test_that("the C interface refuses descriptors the platform cannot have, and tells a watch's last call", {
  skip_if_not(has_client())
  probe <- client()$native_probe
  probe$reset()
  # 2^32 + 9 would be cut to 9; -1 would never report
  for (fd in c(2^32 + 9, -1, -2^31 - 1)) {
    expect_equal(probe$watch(fd), 0, label = format(fd))
  }
  expect_equal(probe$wait(-1), 0)
  expect_true(is_idle(global_loop()))
  cl <- client()
  p <- cl$make_pipe()
  withr::defer(cl$close_fd(p[1]))
  cl$close_fd(p[2])
  expect_gt(probe$watch(p[1]), 0)
  deadline <- Sys.time() + 20
  while (probe$counts()[["drops"]] == 0 && Sys.time() < deadline) run_now(timeout = 0.2)
  counts <- probe$counts()
  expect_equal(counts[["calls"]], 1)
  expect_equal(counts[["finals"]], 1)
  expect_equal(counts[["final"]], 1)
  expect_equal(counts[["drops"]], 1)
})

test_that("unloading the package ends its native waits and watches through their drops, once each", {
  skip_if_not(has_client())
  skip_on_os("windows")
  res <- run_in_rscript('
    p <- make_pipe()
    stopifnot(native_probe$wait(p[1], 60) > 0, native_probe$watch(p[1]) > 0)
    unloadNamespace("tovrel2")
    c1 <- native_probe$counts()
    cat(sprintf("COUNTS %d %d\\n", c1[["calls"]], c1[["drops"]]))
  ')
  expect_match(res$stdout, "COUNTS 0 2")
})
