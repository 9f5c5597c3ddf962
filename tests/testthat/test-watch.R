# Watches stay armed; what is pending on a loop is listed and counted.

# A loop of its own, destroyed when the calling test ends.
watch_loop <- function(env = parent.frame()) {
  skip_if_not(has_client())
  loop <- create_loop(parent = NULL)
  withr::defer(if (exists_loop(loop)) destroy_loop(loop), envir = env)
  loop
}

run_for <- function(loop, secs) {
  end <- Sys.time() + secs
  while (Sys.time() < end) run_now(timeout = 0.05, loop = loop)
}

test_that("a watch calls back each time its descriptor is ready, once per run, until cancelled", {
  loop <- watch_loop()
  cl <- client()
  p <- local_pipe()
  got <- list()
  cancel <- watch_fd(p[1], function(ready) got[[length(got) + 1L]] <<- ready, loop = loop)
  expect_false(is_idle(loop))
  run_for(loop, 0.3)
  expect_length(got, 0)
  # never drained: one call per run, not one per poll
  cl$write_fd(p[2])
  for (i in 1:5) run_now(timeout = 5, loop = loop)
  expect_length(got, 5)
  expect_identical(got[[1]], c(read = TRUE))
  expect_true(cancel())
  expect_false(cancel())
  expect_true(is_idle(loop))
  n <- length(got)
  run_for(loop, 0.3)
  expect_length(got, n)
})

test_that("a watch can be cancelled from its own function and passes extra arguments", {
  loop <- watch_loop()
  cl <- client()
  p <- local_pipe()
  cl$write_fd(p[2])
  calls <- 0
  cancel <- watch_fd(p[1], function(ready, limit) {
    calls <<- calls + 1
    if (calls == limit) expect_true(cancel())
  }, "read", 3, loop = loop)
  run_for(loop, 0.5)
  expect_equal(calls, 3)
  expect_true(is_idle(loop))
})

test_that("hang-up, error and closed descriptors give one last call, and the watch ends", {
  loop <- watch_loop()
  cl <- client()
  eof <- cl$make_pipe()
  cl$close_fd(eof[2])
  broken <- cl$make_pipe()
  cl$close_fd(broken[1])
  withr::defer({ cl$close_fd(eof[1]); cl$close_fd(broken[2]) })
  cases <- list(
    list(fd = eof[1], events = "read", want = c(read = TRUE)),            # end of file
    list(fd = broken[2], events = c("read", "write"), want = c(read = FALSE, write = TRUE)),
    list(fd = 987654L, events = "read", want = c(read = NA))              # not open
  )
  for (i in seq_along(cases)) cases[[i]]$want <- structure(cases[[i]]$want, final = TRUE)
  got <- vector("list", length(cases))
  for (i in seq_along(cases)) {
    local({
      k <- i
      watch_fd(cases[[k]]$fd, function(ready) got[[k]] <<- c(got[[k]], list(ready)),
               cases[[k]]$events, loop = loop)
    })
  }
  run_for(loop, 0.5)
  for (i in seq_along(cases)) expect_identical(got[[i]], list(cases[[i]]$want), label = i)
  expect_true(is_idle(loop))
})

test_that("an error in a watch's function reaches the run and ends the watch", {
  loop <- watch_loop()
  cl <- client()
  p <- local_pipe()
  cl$write_fd(p[2])
  released <- FALSE
  local({
    held <- new.env()
    reg.finalizer(held, function(e) released <<- TRUE)
    watch_fd(p[1], function(ready) { force(held); stop("watch failed") }, loop = loop)
  })
  # The condition's call holds the function: only its message is kept.
  expect_match(tryCatch(run_now(timeout = 5, loop = loop), error = conditionMessage), "watch failed")
  expect_true(is_idle(loop))
  # The service lets go of the watch too, and with it the function. A
  # delivery run as deep lets go of what the failed one's unwinding kept.
  q <- local_pipe()
  cl$write_fd(q[2])
  wait_fd(function(ready) NULL, readfds = q[1], timeout = 5, loop = loop)
  run_now(timeout = 5, loop = loop)
  end <- Sys.time() + 10
  while (!released && Sys.time() < end) {
    schedule(function() NULL, loop = loop)
    run_now(timeout = 0.05, loop = loop)
    gc()
  }
  expect_true(released)
})

test_that("pending waits and watches are listed, and a cancel makes the loop idle at once", {
  loop <- watch_loop()
  p <- local_pipe()
  expect_identical(nrow(list_waits(loop)), 0L)
  c1 <- wait_fd(function(ready) NULL, readfds = p[1], writefds = integer(), timeout = 60, loop = loop)
  c2 <- watch_fd(p[1], function(ready) NULL, c("read", "except"), loop = loop)
  w <- list_waits(loop)
  expect_identical(w$kind, c("wait", "watch"))
  expect_identical(w$fds, paste0(p[1], c("r", "rx")))
  expect_true(w$timeout[1] > 50 && w$timeout[1] <= 60)
  expect_identical(w$timeout[2], Inf)
  # cancelled by their ids, as text, like any callback
  expect_true(cancel_callback(w$id[1], loop))
  expect_false(is_idle(loop))
  expect_true(c2())
  expect_true(is_idle(loop))
  expect_false(c1())
  expect_identical(nrow(list_waits(loop)), 0L)
})

test_that("names of the descriptors name the readiness codes", {
  loop <- watch_loop()
  cl <- client()
  p <- local_pipe()
  cl$write_fd(p[2])
  got <- NULL
  wait_fd(function(ready) got <<- ready, readfds = c(input = p[1]), writefds = p[2], loop = loop)
  run_now(timeout = 5, loop = loop)
  expect_identical(got, c(input = TRUE, TRUE))
})

test_that("watch_fd() rejects bad arguments with errors that name them", {
  cases <- list(
    list(args = list(fd = -1, fn = function(ready) NULL), error = "`fd` must be file descriptors"),
    list(args = list(fd = c(1, 2), fn = function(ready) NULL), error = "`fd` must be one file descriptor"),
    list(args = list(fd = 0, fn = function() NULL), error = "`fn` must take one argument"),
    list(args = list(fd = 0, fn = function(ready) NULL, events = "reed"), error = "`events` must be some of"),
    list(args = list(fd = 0, fn = function(ready) NULL, events = character()), error = "`events` must be some of")
  )
  for (case in cases) {
    expect_error(do.call(watch_fd, case$args), case$error, class = "tovrel2_error")
  }
})

test_that("a watch whose number is closed, reused or dup2()'d over ends with one last call and never hears the other file", {
  loop <- watch_loop()
  cl <- client()
  probe <- client()$native_probe
  record <- function() {
    e <- new.env()
    e$calls <- list()
    e$fn <- function(ready) e$calls[[length(e$calls) + 1L]] <- ready
    e
  }
  gone <- structure(c(read = NA), final = TRUE)
  for (how in c("reused", "dup2", "copy kept")) {
    a <- cl$make_pipe()
    old <- record()
    watch_fd(a[1], old$fn, loop = loop)
    run_for(loop, 0.1)
    if (how == "copy kept") {
      copy <- probe$dup(a[1])
      cl$close_fd(a[1])
      cl$write_fd(a[2])  # the file the watch was on, through its copy
      run_for(loop, 0.3)
      expect_identical(old$calls, list(gone), label = how)
      cl$close_fd(copy)
      cl$close_fd(a[2])
      next
    }
    if (how == "reused") {
      cl$close_fd(a[1])
      b <- cl$make_pipe()
      skip_if(b[1] != a[1], "the new pipe did not get the closed number")
    } else {
      b <- cl$make_pipe()
      expect_equal(probe$dup2(b[1], a[1]), a[1])
      cl$close_fd(b[1])
      b[1] <- a[1]
    }
    new <- record()
    stop_new <- watch_fd(b[1], new$fn, loop = loop)
    cl$write_fd(b[2])
    # served at once, not at a later look
    run_now(timeout = 5, loop = loop)
    run_for(loop, 0.2)
    expect_identical(old$calls, list(gone), label = how)
    expect_true(length(new$calls) >= 1 && identical(new$calls[[1]], c(read = TRUE)), label = how)
    stop_new()
    cl$close_fd(b[1])
    cl$close_fd(b[2])
    cl$close_fd(a[2])
  }
  expect_true(is_idle(loop))
})

test_that("a read watch gets every byte written before a hang-up, one chunk a call, then one last call", {
  loop <- watch_loop()
  cl <- client()
  probe <- client()$native_probe
  p <- cl$make_pipe()
  withr::defer(cl$close_fd(p[1]))
  expect_equal(probe$write(p[2], 20000L), 20000L)
  cl$close_fd(p[2])
  got <- 0L
  finals <- 0L
  watch_fd(p[1], function(ready) {
    got <<- got + probe$read(p[1], 512L)
    if (isTRUE(attr(ready, "final"))) finals <<- finals + 1L
  }, loop = loop)
  run_until_idle(timeout = 30, loop = loop)
  expect_identical(got, 20000L)
  expect_identical(finals, 1L)
})

test_that("a processx reader that takes one batch of lines a call gets every line of its children", {
  skip_if_not_installed("processx")
  loop <- watch_loop()
  n <- 5000L
  kids <- lapply(1:4, function(i) processx::process$new(file.path(R.home("bin"), "Rscript"),
    c("--vanilla", "-e", sprintf("cat(paste0('line', 1:%d, '\\n'), sep = '')", n)),
    stdout = "|"))
  withr::defer(for (k in kids) k$kill())
  lines <- integer(length(kids))
  ended <- logical(length(kids))
  for (i in seq_along(kids)) local({
    j <- i
    con <- kids[[j]]$get_output_connection()
    watch_fd(processx::conn_get_fileno(con), function(ready) {
      lines[j] <<- lines[j] + length(processx::conn_read_lines(con))
      if (isTRUE(attr(ready, "final"))) ended[j] <<- TRUE
    }, loop = loop)
  })
  run_until_idle(timeout = 60, loop = loop)
  expect_identical(lines, rep(n, length(kids)))
  expect_true(all(ended))
})

test_that("at the idle prompt a watch left ready is called about once a tick, one that drains as fast as it can", {
  skip_if_not(has_client())
  skip_on_os("windows")
  r <- interactive_r()
  r$send("library(tovrel2client); p <- make_pipe(); write_fd(p[2]); n <- 0L")
  r$send("stop_watch <- watch_fd(p[1], function(ready) n <<- n + 1L)")
  r$idle(1)
  r$send("stop_watch(); cat('LEFT', n, '\\n')")
  r$wait_for("LEFT ")
  left <- as.numeric(sub(".*LEFT ([0-9]+).*", "\\1", r$out()))
  # a tick is 10 ms: about a hundred calls in that second (17,000 when it
  # spun), and more than the first: it is still called while left ready
  expect_gt(left, 10)
  expect_lt(left, 1000)
  # a watch whose function reads gets every byte as it comes, not a byte a tick
  r$send(paste("q <- make_pipe(); got <- 0L; stop_q <- watch_fd(q[1], function(ready)",
               "got <<- got + bench$drain_fd(q[1]))"))
  r$send("for (i in 1:2000) write_fd(q[2])")
  r$idle(0.5)
  r$send("stop_q(); cat('DRAINED', got, '\\n')")
  r$wait_for("DRAINED ")
  expect_match(r$out(), "DRAINED 2000")
})

test_that("on_end is called once when a watch ends, however it ends", {
  cl <- client()
  ends <- list(
    hang_up = function(p, loop, stop_it) cl$close_fd(p[2]),
    cancel = function(p, loop, stop_it) stop_it(),
    fn_error = function(p, loop, stop_it) cl$write_fd(p[2]),
    loop_destroyed = function(p, loop, stop_it) destroy_loop(loop)
  )
  for (how in names(ends)) {
    loop <- watch_loop()
    p <- cl$make_pipe()
    ended <- 0L
    fn <- if (how == "fn_error") function(ready) stop("watch failed") else function(ready) NULL
    stop_it <- watch_fd(p[1], fn, on_end = function() ended <<- ended + 1L, loop = loop)
    run_for(loop, 0.1)
    expect_identical(ended, 0L, label = how)
    if (how == "fn_error") {
      ends[[how]](p, loop, stop_it)
      expect_error(run_now(timeout = 5, loop = loop), "watch failed")
    } else {
      ends[[how]](p, loop, stop_it)
    }
    # queued on its loop, or on the global loop once that is gone
    target <- if (how == "loop_destroyed") global_loop() else loop
    deadline <- Sys.time() + 10
    while (ended == 0L && Sys.time() < deadline) {
      if (exists_loop(loop)) run_now(timeout = 0.05, loop = loop)
      run_now(timeout = 0.05, loop = global_loop())
    }
    if (exists_loop(loop)) run_for(loop, 0.1)
    expect_identical(ended, 1L, label = how)
    cl$close_fd(p[1])
    if (how != "hang_up") cl$close_fd(p[2])
  }
  expect_error(watch_fd(0L, function(ready) NULL, on_end = 1), "`on_end` must be a function",
               class = "tovrel2_error")
})
