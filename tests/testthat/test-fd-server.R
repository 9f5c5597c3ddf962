# A server package on the C interface: the echo server of the test
# client, with a watch on its listening socket and one wait per
# connection, stopped by cancelling them by id or by destroying its loop.

# The client's echo server with its counts reset, on a loop of its own
# that is destroyed when the calling test ends.
echo_loop <- function(env = parent.frame()) {
  skip_if_not(has_client())
  skip_on_os("windows")
  client()$echo$reset()
  loop <- create_loop(parent = NULL)
  withr::defer(if (exists_loop(loop)) destroy_loop(loop), envir = env)
  loop
}

connect <- function(port) {
  socketConnection("127.0.0.1", port, blocking = FALSE, open = "r+", timeout = 5)
}

# Runs the loop until every connection has read its line back.
echo_all <- function(loop, cons, lines) {
  for (i in seq_along(cons)) writeLines(lines[i], cons[[i]])
  got <- character(length(cons))
  deadline <- Sys.time() + 20
  while (any(got == "") && Sys.time() < deadline) {
    run_now(timeout = 0.05, loop = loop)
    for (i in which(got == "")) {
      line <- readLines(cons[[i]], n = 1)
      if (length(line) == 1) got[i] <- line
    }
  }
  got
}

test_that("a server on the C waits serves, is listed, and lets go of its sockets when stopped", {
  loop <- echo_loop()
  echo <- client()$echo
  port <- echo$start(loop_id(loop))
  cons <- lapply(1:3, function(i) connect(port))
  withr::defer(for (con in cons) close(con))
  lines <- paste("hello", 1:3)
  expect_identical(echo_all(loop, cons, lines), lines)
  # twice: each echo armed a new wait with the same drop
  expect_identical(echo_all(loop, cons, rev(lines)), rev(lines))
  w <- list_waits(loop)
  expect_identical(sort(w$kind), c("wait", "wait", "wait", "watch"))
  expect_identical(echo$stats()[["accepted"]], 3L)

  # stopped from another thread: the drops run on R's main thread, at its
  # next entry into the package
  expect_identical(echo$stop(from_thread = TRUE), 4L)
  expect_true(is_idle(loop))
  run_now(loop = loop)
  s <- echo$stats()
  expect_identical(s[c("drops", "open", "listening", "off_main")],
                   c(drops = 4L, open = 0L, listening = 0L, off_main = 0L))
  # the port is free again at once
  expect_identical(echo$start(loop_id(loop), port), port)
  expect_identical(echo$stop(), 1L)
  expect_identical(echo$stats()[["drops"]], 5L)
})

test_that("destroying a server's loop ends its waits and drops them", {
  loop <- echo_loop()
  echo <- client()$echo
  port <- echo$start(loop_id(loop))
  con <- connect(port)
  withr::defer(close(con))
  expect_identical(echo_all(loop, list(con), "one"), "one")
  destroy_loop(loop)
  s <- echo$stats()
  expect_identical(s[c("drops", "open", "listening", "off_main")],
                   c(drops = 2L, open = 0L, listening = 0L, off_main = 0L))
  # nothing is left to cancel
  expect_identical(echo$stop(), 0L)
  loop2 <- echo_loop()
  expect_identical(echo$start(loop_id(loop2), port), port)
  expect_identical(echo$stop(), 1L)
})

test_that("a forked child calls none of the parent's waits, even when it destroys their loop", {
  loop <- echo_loop()
  echo <- client()$echo
  port <- echo$start(loop_id(loop))
  job <- parallel::mcparallel({
    destroy_loop(loop)
    run_now()
    list(stats = echo$stats(), waits = nrow(list_waits(global_loop())))
  })
  res <- parallel::mccollect(job, timeout = 30)[[1]]
  expect_identical(res$stats[["drops"]], 0L)
  # the parent still serves
  con <- connect(port)
  withr::defer(close(con))
  expect_identical(echo_all(loop, list(con), "after fork"), "after fork")
  expect_identical(echo$stop(), 2L)
})
