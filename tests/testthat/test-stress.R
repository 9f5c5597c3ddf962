# Client threads schedule and wait while R's main thread runs the loops,
# cancels at random and replaces child loops under them.
test_that("8 threads scheduling and waiting: each callback runs once or is cancelled", {
  cl <- client()
  stable <- local_loop()
  fds <- local_pipe()  # never written: every wait ends by its time-out
  st <- cl$stress
  st$start(threads = 8, per_thread = 30000, stable = stable, read_fd = fds[1])
  withr::defer(st$stop())
  replaced <- integer(3)
  # At least 3 s, and on until 10,000 callbacks were scheduled (slow under
  # a memory checker), within a generous bound.
  at_least <- Sys.time() + 3
  at_most <- Sys.time() + 120
  round <- 0
  while (Sys.time() < at_least || (st$progress() < 10000 && Sys.time() < at_most)) {
    round <- round + 1
    run_loop(stable, timeout = 0.002)
    if (round %% 10 == 0) {
      slot <- sample(3, 1)
      fresh <- new_loop_id()
      rcall("createCallbackRegistry", fresh, stable)
      st$set_loop(slot, fresh)
      if (replaced[slot] != 0) rcall("deleteCallbackRegistry", replaced[slot])
      replaced[slot] <- fresh
    }
    cand <- st$candidates()
    pick <- which(runif(length(cand$id)) < 0.2)
    ok <- vapply(pick, function(k) {
      tryCatch(rcall("cancel", cand$id[k], cand$loop[k]), error = function(e) FALSE)
    }, logical(1))
    st$mark_cancelled(cand$index[pick[ok]])
  }
  st$stop(timeout = 30)
  for (loop in replaced[replaced != 0]) rcall("deleteCallbackRegistry", loop)
  run_until(stable, function() rcall("idle", stable), timeout = 30)
  r <- st$report()
  expect_gt(r[["scheduled"]], 10000)
  expect_gt(r[["cancelled"]], 0)
  expect_gt(r[["waits_started"]], 0)
  expect_equal(r[["stable_bad"]], 0)
  expect_equal(r[["other_bad"]], 0)
  expect_equal(r[["duplicate_ids"]], 0)
  # is_idle also says the loop's wait count is back to zero
  expect_equal(r[["waits_delivered"]], r[["waits_started"]])
  expect_lte(r[["waits_delivered_other"]], r[["waits_started_other"]])
})

test_that("R exits cleanly while client threads are still scheduling", {
  skip_if_not(has_client())
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
               "library(tovrel2); library(tovrel2client)",
               "schedule(function() NULL, 0)",
               "bench$burst_async(8, 1000000, 0L)"), script)
  # The process ends while the threads post; a fault there shows in about
  # one exit of four, so try a dozen.
  outs <- vapply(1:12, function(i) {
    out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), shQuote(script),
                                    stdout = TRUE, stderr = TRUE))
    paste(c(out, attr(out, "status")), collapse = "\n")
  }, "")
  expect_identical(outs, rep("", 12))
})
