# One service thread watches every pending descriptor wait; these cases
# are the ones such sharing could get wrong.

# One wait for each descriptor, with its own time-out; each delivery is
# counted and its code kept, by descriptor.
wait_each <- function(fds, timeouts, loop) {
  seen <- new.env()
  seen$calls <- integer(length(fds))
  seen$codes <- logical(length(fds))
  for (i in seq_along(fds)) {
    local({
      j <- i
      fd_wait(function(x) {
        seen$calls[j] <- seen$calls[j] + 1L
        seen$codes[j] <- x
      }, read = fds[j], timeout = timeouts[j], loop = loop)
    })
  }
  seen
}

test_that("one descriptor in several waits and records gets each wait its own codes", {
  loop <- local_loop()
  s <- client()$make_socketpair()  # writable at once, readable once the peer writes
  withr::defer(for (fd in s) client()$close_fd(fd))
  got <- list()
  keep <- function(name) function(x) got[[name]] <<- x
  fd_wait(keep("read"), read = s[1], timeout = 30, loop = loop)
  fd_wait(keep("write"), write = s[1], timeout = 30, loop = loop)
  fd_wait(keep("both"), read = s[1], write = s[1], except = s[1], timeout = 30, loop = loop)
  cancelled <- fd_wait(keep("cancelled"), read = s[1], timeout = 30, loop = loop)
  run_until(loop, function() length(got) == 2)
  expect_identical(got$write, TRUE)
  expect_identical(got$both, c(FALSE, TRUE, FALSE))
  expect_true(rcall("fd_cancel", cancelled))

  client()$write_fd(s[2])
  run_until(loop, function() !is.null(got$read))
  expect_identical(got$read, TRUE)
  run_until(loop, function() rcall("idle", loop))
  expect_null(got$cancelled)
})

test_that("many waits ending at once, and time-outs racing readiness, each deliver once", {
  loop <- local_loop()
  n <- 300
  here <- environment()
  pipes <- lapply(seq_len(n), function(i) local_pipe(here))
  # Every third one times out about when its byte arrives.
  seen <- wait_each(vapply(pipes, `[`, 0L, 1), ifelse(seq_len(n) %% 3 == 0, 0.05, 30), loop)
  Sys.sleep(0.05)
  for (p in pipes) client()$write_fd(p[2])
  run_until(loop, function() rcall("idle", loop))
  Sys.sleep(0.2)
  run_loop(loop)
  expect_identical(seen$calls, rep(1L, n))
  expect_true(all(seen$codes[seq_len(n) %% 3 != 0]))
})

test_that("a closed descriptor reports NA at the service's next look, and no other file is heard", {
  loop <- local_loop()
  cl <- client()
  p <- cl$make_pipe()
  on.exit(cl$close_fd(p[2]))
  got <- NULL
  fd_wait(function(x) got <<- x, read = p[1], timeout = 30, loop = loop)
  Sys.sleep(0.1)
  cl$close_fd(p[1])
  # No thread wakes to look: the first round a second after the last does.
  Sys.sleep(1.2)
  q <- cl$make_pipe()
  on.exit(cl$close_fd(q[2]), add = TRUE)
  fd_wait(function(x) NULL, read = q[1], timeout = 0.01, loop = loop)
  run_until(loop, function() !is.null(got))
  expect_identical(got, NA)
  cl$close_fd(q[1])
})

test_that("a loop destroyed with a thousand waits pending drops them all", {
  p <- local_pipe()
  loop <- new_loop_id()
  rcall("createCallbackRegistry", loop, -1L)
  env <- new.env()
  ref <- rcall("new_weakref", env)
  called <- 0
  local({
    e <- env
    for (i in 1:1000) fd_wait(function(x) called <<- called + 1 + is.null(e), read = p[1],
                              timeout = 30, loop = loop)
  })
  rm(env)
  rcall("deleteCallbackRegistry", loop)
  client()$write_fd(p[2])
  deadline <- Sys.time() + 20
  repeat {
    rcall("idle", 0L)  # releases what the service let go
    gc()
    if (is.null(rcall("wref_key", ref)) || Sys.time() > deadline) break
    Sys.sleep(0.05)
  }
  expect_null(rcall("wref_key", ref))
  expect_equal(called, 0)
})

test_that("a forked child lives with the parent's waits pending, and its own waits work", {
  skip_on_os("windows")
  loop <- local_loop()
  a <- local_pipe()
  b <- local_pipe()
  got <- NULL
  fd_wait(function(x) got <<- x, read = a[1], timeout = 60, loop = loop)
  job <- parallel::mcparallel({
    mine <- list()
    fd_wait(function(x) mine$own <<- x, read = b[1], timeout = 30, loop = loop)
    # A wait on the parent's descriptor, dropped here: it must not touch
    # the parent's watch on it.
    h <- fd_wait(function(x) mine$shared <<- x, read = a[1], timeout = 30, loop = loop)
    rcall("fd_cancel", h)
    client()$write_fd(b[2])
    run_until(loop, function() !is.null(mine$own), timeout = 20)
    mine
  })
  res <- parallel::mccollect(job, timeout = 30)[[1]]
  expect_identical(res, list(own = TRUE))
  client()$write_fd(a[2])
  run_until(loop, function() !is.null(got))
  expect_identical(got, TRUE)
})

test_that("ten thousand waits, then as many watches, on ten thousand pipes, on the service's one thread", {
  skip_on_os("windows")
  tools <- client()$fd_tools
  n <- 10000
  limits <- tools$nofile(n + 512)
  skip_if(limits[1] < n + 512, sprintf("the hard descriptor limit (%g) forbids %d pipes", limits[2], n))
  dir <- withr::local_tempdir()
  fds <- tools$fifos_open(dir, n)  # named pipes: one descriptor each
  withr::defer(tools$close_all(fds))
  threads <- function() length(list.files("/proc/self/task"))
  loop <- local_loop()
  before <- threads()
  seen <- wait_each(fds, rep(600, n), loop)
  expect_lte(threads(), before + 1)
  expect_equal(tools$fifos_write(dir, n), n)
  run_until(loop, function() rcall("idle", loop), timeout = 120)
  expect_identical(seen$calls, rep(1L, n))
  expect_true(all(seen$codes))

  # the writers have closed: each watch reads its byte, then gets its one
  # last call and ends
  got <- integer(n)
  finals <- integer(n)
  handle <- tovrel2:::handle_for(loop)
  drain <- client()$bench$drain_fd
  for (i in seq_len(n)) {
    local({
      j <- i
      watch_fd(fds[j], function(ready) {
        got[j] <<- got[j] + drain(fds[j])
        if (isTRUE(attr(ready, "final"))) finals[j] <<- finals[j] + 1L
      }, loop = handle)
    })
  }
  expect_lte(threads(), before + 1)
  run_until(loop, function() rcall("idle", loop), timeout = 120)
  expect_identical(got, rep(1L, n))
  expect_identical(finals, rep(1L, n))
})

test_that("unloading with waits pending stops the service; loading again works", {
  skip_on_os("windows")
  lib <- normalizePath(dirname(find.package("tovrel2")))
  script <- sprintf('
    .libPaths(c("%s", .libPaths()))
    library(tovrel2)
    library(tovrel2client)
    threads <- function() length(list.files("/proc/self/task"))
    e <- asNamespace("tovrel2")
    p <- make_pipe()
    before <- threads()
    for (i in 1:50) .Call(e$`_tovrel2_execTovrel_fd`, function(x) NULL, p[1], integer(), integer(),
                          60, 0L)
    during <- threads()
    unloadNamespace("tovrel2client")
    unloadNamespace("tovrel2")
    stopifnot(!"tovrel2" %%in%% names(getLoadedDLLs()))
    after <- threads()
    library(tovrel2)
    library(tovrel2client)
    e <- asNamespace("tovrel2")
    got <- NULL
    .Call(e$`_tovrel2_execTovrel_fd`, function(x) got <<- x, p[1], integer(), integer(), 60, 0L)
    write_fd(p[2])
    deadline <- Sys.time() + 20
    while (is.null(got) && Sys.time() < deadline) .Call(e$`_tovrel2_execCallbacks`, 0.2, TRUE, 0L)
    cat(sprintf("THREADS %%d %%d %%d GOT %%s\\n", before, during, after, format(got)))
  ', lib)
  res <- processx::run(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", script),
                       error_on_status = FALSE, timeout = 60)
  expect_equal(res$status, 0, info = res$stderr)
  m <- regmatches(res$stdout, regexec("THREADS (\\d+) (\\d+) (\\d+) GOT (\\S+)", res$stdout))[[1]]
  expect_length(m, 5)
  n <- as.integer(m[2:4])
  expect_equal(n[2], n[1] + 1)  # one service thread, whatever the number of waits
  expect_equal(n[3], n[1])
  expect_identical(m[5], "TRUE")
})
