skip_on_os(c("windows", "mac"))

test_that("callbacks run by themselves at the idle prompt, errors are reported", {
  r <- interactive_r()
  r$send("sched(function() cat('RAN-A\\n'), 0.2)")
  r$wait_for("RAN-A")
  r$send("sched(function() stop('bad one'), 0.1); sched(function() cat('AFTER-ERROR\\n'), 0.3)")
  r$wait_for("AFTER-ERROR")
  r$wait_for("tovrel2: exception or interrupt occurred while executing callback.\n", "err")
})

test_that("nothing runs while R is busy or not at its top level", {
  r <- interactive_r()
  r$send(paste("sched(function() cat('RAN-BUSY\\n'), 0.05);",
               "t0 <- Sys.time(); while (Sys.time() - t0 < 1) NULL; cat('BUSY-END\\n')"))
  r$wait_for("RAN-BUSY")
  expect_lt(regexpr("BUSY-END", r$out()), regexpr("RAN-BUSY", r$out()))

  r$send("f <- function() { Sys.sleep(1); cat('SLEEP-END\\n') }")
  r$send("sched(function() cat('RAN-SLEEP\\n'), 0.05); f()")
  r$wait_for("RAN-SLEEP")
  expect_lt(regexpr("SLEEP-END", r$out()), regexpr("RAN-SLEEP", r$out()))

  # inside a callback: a second due callback does not run nested in it
  r$send(paste("sched(function() { cat('A-START\\n'); Sys.sleep(0.5); cat('A-END\\n') }, 0.05);",
               "sched(function() cat('B-RAN\\n'), 0.1)"))
  r$wait_for("B-RAN")
  expect_lt(regexpr("A-END", r$out()), regexpr("B-RAN", r$out()))

  r$send("g <- function() readline('Q? ')")
  # waiting for input, but not at top level: nothing runs until R is back
  waits <- list(
    list(tag = "RAN-READLINE", enter = "x <- g()", prompt = "Q? ", leave = "answer"),
    list(tag = "RAN-BROWSER", enter = "browser()", prompt = "Browse[1]> ", leave = "c")
  )
  for (w in waits) {
    r$send(sprintf("sched(function() cat('%s\\n'), 0.05); %s", w$tag, w$enter), wait = FALSE)
    r$wait_for(w$prompt)
    r$idle(0.8)
    expect_false(grepl(w$tag, r$out(), fixed = TRUE))
    r$send(w$leave)
    r$wait_for(w$tag)
  }
})

test_that("a self-rescheduling callback keeps running across ticks", {
  r <- interactive_r()
  r$send("n <- 0; chain <- function() { n <<- n + 1; if (n < 100) sched(chain, 0) else cat('CHAIN-DONE\\n') }")
  r$send("sched(chain, 0)")
  r$wait_for("CHAIN-DONE")
})

test_that("the timer stops once the global loop is idle", {
  r <- interactive_r()
  pid <- r$process$get_pid()
  r$send("sched(function() cat('ONCE\\n'), 0.05)")
  r$wait_for("ONCE")
  r$idle(0.3)
  before <- context_switches(pid)
  r$idle(1)
  expect_lt(context_switches(pid) - before, 30)
  # while something is pending the tick goes on
  r$send("sched(function() NULL, 3600)")
  before <- context_switches(pid)
  r$idle(1)
  expect_gt(context_switches(pid) - before, 30)
})

test_that("R's own socket time-out still expires while a callback is pending", {
  r <- interactive_r()
  r$send("sched(function() NULL, 3600)")
  r$send(paste(
    "port <- NULL; for (i in 1:50) { pt <- sample(20000:60000, 1);",
    "srv <- tryCatch(serverSocket(pt), error = function(e) NULL); if (!is.null(srv)) { port <- pt; break } }"))
  r$send(paste(
    "con <- socketConnection('127.0.0.1', port, open = 'r+', blocking = TRUE, timeout = 1);",
    "res <- suppressWarnings(tryCatch(readLines(con, n = 1), error = function(e) 'error'));",
    "cat('SOCKET-DONE', length(res), '\\n')"), wait = FALSE)
  r$wait_for("SOCKET-DONE", timeout = 30)
})

test_that("a forked child never runs the parent's callbacks", {
  r <- interactive_r()
  r$send("me <- Sys.getpid(); sched(function() cat('RAN-IN', Sys.getpid() == me, '\\n'), 0.3)")
  r$send("job <- parallel::mcparallel(Sys.sleep(1)); invisible(parallel::mccollect(job))")
  r$wait_for("RAN-IN")
  r$idle(0.3)
  expect_match(r$out(), "RAN-IN TRUE", fixed = TRUE)
  expect_false(grepl("RAN-IN FALSE", r$out(), fixed = TRUE))
})

test_that("a native schedule from another thread wakes the idle prompt", {
  skip_if_not(has_client())
  r <- interactive_r()
  r$send("library(tovrel2client)")
  r$send("schedule_from_thread_print(0L, 0)")
  r$wait_for("RAN-FROM-THREAD")
})

test_that("SIGINT ends a long blocking run; the lock is free and the loop works after", {
  skip_if_not(has_client())
  r <- interactive_r()
  r$send("library(tovrel2client); l <- create_loop(NULL)")
  r$send("res <- tryCatch(run_now(timeout = 600, loop = l), interrupt = function(e) 'INTERRUPTED')",
         wait = FALSE)
  r$idle(0.5)
  r$process$interrupt()
  r$send("cat('RES', res, '\\n')", timeout = 30)
  r$wait_for("RES INTERRUPTED")
  # a client thread can take the lock at once, and the callback runs at the prompt
  r$send("schedule_from_thread_print(0L)")
  r$wait_for("RAN-FROM-THREAD")
  r$send(paste("invisible(.Call(e$`_tovrel2_execTovrel`, function() cat('AFTER\\n'), 0.2, l$id));",
               "run_now(timeout = 5, loop = l)"))
  r$wait_for("AFTER")
})
