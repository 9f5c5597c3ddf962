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

test_that("schedule() takes every accepted form of its arguments, and each canceller names and cancels its own callback", {
  loop <- create_loop()
  on.exit(destroy_loop(loop))
  f <- function() NULL
  # Plain closures and numbers, and the forms only the R checks accept
  # (primitives, attributes, clipped delays).
  cases <- list(
    list(f, 0), list(function(x = 1, ...) NULL, 1L), list(function(...) NULL, -1),
    list(proc.time, 0), list(f, c(secs = 2)), list(f, 1e18)
  )
  for (case in cases) {
    cancel <- schedule(case[[1]], case[[2]], loop)
    q <- list_queue(loop)
    info <- deparse(case[-1])
    expect_identical(nrow(q), 1L, info = info)
    expect_s3_class(cancel, "tovrel2_cancel")
    expect_output(print(cancel), sprintf("<tovrel2 canceller for callback %s on loop %d>",
                                         q$id, loop_id(loop)), fixed = TRUE, info = info)
    expect_true(cancel(), info = info)
    expect_false(cancel(), info = info)
    expect_true(is_idle(loop), info = info)
  }
  # Without `loop`, the current one; and each canceller stays with its own.
  with_loop(loop, {
    cancels <- lapply(1:3, function(i) schedule(f, 10))
  })
  expect_identical(nrow(list_queue(loop)), 3L)
  expect_true(cancels[[2]]())
  expect_identical(nrow(list_queue(loop)), 2L)
  expect_true(cancels[[1]]() && cancels[[3]]())
  expect_true(is_idle(loop))
})

test_that("a kept canceller lets its cancelled callback's function be collected", {
  loop <- create_loop()
  on.exit(destroy_loop(loop))
  collected <- FALSE
  cancel <- local({
    big <- new.env()
    reg.finalizer(big, function(e) collected <<- TRUE)
    schedule(function() big, 10, loop)
  })
  expect_true(cancel())
  gc()
  expect_true(collected)
  expect_false(cancel())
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

test_that("time-outs and delays mean one thing across the R functions", {
  loop <- create_loop()
  on.exit(destroy_loop(loop))
  ran <- 0
  schedule(function() ran <<- ran + 1, -5, loop)     # negative delay: as soon as possible
  expect_lt(next_op_secs(loop), 0)
  expect_true(run_now(timeout = 0, loop = loop))
  expect_identical(ran, 1)
  # Inf waits without limit: the wait ends with the delivery, not a time-out.
  got <- NULL
  wait_fd(function(x) got <<- x, timeout = Inf, loop = loop)
  expect_true(run_now(timeout = Inf, loop = loop))
  expect_identical(got, logical())
  # Functions taking `...` are callable with no argument and with one.
  schedule(function(...) ran <<- ran + 1, 0, loop)
  expect_true(run_now(loop = loop))
  expect_identical(ran, 2)
  # Spans beyond what a time point holds: a huge delay is far off, not
  # due at once, and a huge time-out waits as Inf does.
  far <- schedule(function() ran <<- ran + 100, 1e18, loop)
  expect_gt(next_op_secs(loop), 1e9)
  schedule(function() ran <<- ran + 1, 0.05, loop)
  expect_true(run_now(timeout = 1e18, loop = loop))
  expect_identical(ran, 3)
  expect_true(far())
})

test_that("log_level reads visibly and sets invisibly, returning the old level", {
  old <- log_level()
  on.exit(log_level(old))
  expect_visible(log_level())
  expect_invisible(log_level("DEBUG"))
  expect_identical(log_level("INFO"), "DEBUG")
  expect_identical(log_level(), "INFO")
})

test_that("loop_id names the loop for C clients, and list_queue tells a descriptor wait's delivery", {
  cl <- client()
  loop <- create_loop()
  on.exit(destroy_loop(loop))
  expect_identical(loop_id(global_loop()), 0L)
  id <- cl$schedule_native(loop_id(loop), 3600)
  expect_identical(list_queue(loop)$kind, "C/C++ function")
  expect_true(cancel_callback(id, loop))
  wait_fd(function(x) NULL, timeout = 0, loop = loop)   # no descriptors: delivered at once
  deadline <- Sys.time() + 20
  while (nrow(list_queue(loop)) == 0 && Sys.time() < deadline) Sys.sleep(0.01)
  expect_identical(list_queue(loop)$kind, "descriptor wait")
  expect_true(run_now(loop = loop))
})

test_that("the C header compiles without warnings for clients in C and C++, here and for Windows", {
  inc <- c(system.file("include", package = "tovrel2"), R.home("include"))
  dir <- withr::local_tempdir()
  # One file only includes the header; the other uses it as the header says.
  writeLines("#include <tovrel2.h>\nint only_included;", file.path(dir, "a.c"))
  writeLines(c("#include <tovrel2.h>",
               "static void run(void* d) { (void)d; }",
               "int start(void) {",
               "  tovrel2_api_init();",
               "  if (tovrel2_apiVersion() != TOVREL2_API_VERSION) return 0;",
               "  return tovrel2_execTovrelNativeDrop(run, run, 0, 0.5, 0) != 0 &&",
               "         tovrel2_cancelTovrelNative(1, 0) >= 0 &&",
               "         tovrel2_execTovrelFdNative(0, 0, 0, 0, 1.0, 0) == 0;",
               "}"), file.path(dir, "b.c"))
  file.copy(file.path(dir, c("a.c", "b.c")), file.path(dir, c("a.cpp", "b.cpp")))
  compilers <- list(c = c("gcc", "x86_64-w64-mingw32-gcc"), cpp = c("g++", "x86_64-w64-mingw32-g++"))
  flags <- list(c = "-std=c99", cpp = "-std=c++11")
  ran <- 0
  for (lang in names(compilers)) {
    for (cc in compilers[[lang]]) {
      if (!nzchar(Sys.which(cc))) next
      for (f in file.path(dir, paste0(c("a.", "b."), lang))) {
        out <- suppressWarnings(system2(cc, c(flags[[lang]], "-Wall", "-Wextra", "-pedantic", "-Werror",
                                               paste0("-I", shQuote(inc)), "-c", shQuote(f),
                                               "-o", shQuote(tempfile(tmpdir = dir))),
                                        stdout = TRUE, stderr = TRUE))
        expect_null(attr(out, "status"), label = paste(cc, basename(f), paste(out, collapse = "\n")))
        ran <- ran + 1
      }
    }
  }
  if (ran == 0) skip("no C compiler found")
})
