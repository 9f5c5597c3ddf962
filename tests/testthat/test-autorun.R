skip_on_os(c("windows", "mac"))

test_that("callbacks run by themselves at the idle prompt, errors are reported", {
  r <- interactive_r()
  r$send("sched(function() cat('RAN-A\\n'), 0.2)")
  r$wait_for("RAN-A")
  r$send("sched(function() stop('bad one'), 0.1); sched(function() cat('AFTER-ERROR\\n'), 0.3)")
  r$wait_for("AFTER-ERROR")
  r$wait_for("tovrel2: exception or interrupt occurred while executing callback.\n", "err")
})

test_that("whatever a callback raises, the prompt reports it and goes on running", {
  skip_if_not(has_client())
  r <- interactive_r()
  r$send("library(tovrel2client); fds <- make_pipe(); write_fd(fds[2])")
  fails <- c(native_error = "schedule_failing(0L, 'error', 0.1)",
             native_interrupt = "schedule_failing(0L, 'interrupt', 0.1)",
             native_throw = "schedule_throwing(0L, 'std')",
             native_fd_error = "schedule_failing(0L, 'fd_error', fd = fds[1])",
             r_fd_error = "wait_fd(function(ready) stop('fd boom'), readfds = fds[1])")
  reports <- function() {
    lengths(regmatches(r$err(), gregexpr("occurred while executing callback", r$err(), fixed = TRUE)))
  }
  for (i in seq_along(fails)) {
    tag <- sprintf("RAN-AFTER-%d", i)
    r$send(sprintf("invisible(%s)", fails[[i]]))
    deadline <- Sys.time() + 20
    while (reports() < i && Sys.time() < deadline) r$idle(0.1)
    # reported once, then what is scheduled next still runs by itself
    expect_equal(reports(), i, label = names(fails)[i])
    r$send(sprintf("schedule(function() cat('%s\\n'), 0.1)", tag))
    r$wait_for(tag)
    r$send(sprintf("cat('LOOP-%d', loop_id(current_loop()), '\\n')", i))
    r$wait_for(sprintf("LOOP-%d 0", i))
  }
  # an interrupt says so, an error does not
  interrupted <- gregexpr("tovrel2: the callback was interrupted.", r$err(), fixed = TRUE)[[1]]
  expect_equal(sum(interrupted > 0), 1)
})

test_that("a failing callback is named, or handed to the error handler of its loop", {
  skip_if_not(has_client())
  r <- interactive_r()
  r$send("library(tovrel2client); f <- function() stop('boom'); schedule(f, 0.1)")
  r$wait_for("that was callback", "err")
  expect_match(r$err(), "Error in (function ()  : boom", fixed = TRUE)
  expect_match(r$err(), "tovrel2: that was callback [0-9]+ on loop 0, scheduled as function\\(\\) stop\\('boom'\\)")
  # a handler on the global loop takes errors of its descendants too, R's
  # and native ones, and nothing is printed
  r$send("child <- create_loop(); got <- list(); set_error_handler(function(cond, info) got[[length(got) + 1]] <<- list(conditionMessage(cond), info$id, loop_id(info$loop), info$origin))")
  r$send("id <- schedule(function() stop('in child'), 0.1, loop = child); schedule_failing(loop_id(child), 'error', 0.1); schedule_throwing(0L, 'std')")
  r$send("schedule(function() cat('HANDLED', length(got), '\\n'), 0.5)")
  r$wait_for("HANDLED 3")
  r$send("cat(sort(vapply(got, function(g) paste(g[[1]], g[[3]], g[[4]]), '')), sep = '\\n')")
  r$wait_for("native boom")
  expect_match(r$out(), "client callback failed 0 C/C++ function", fixed = TRUE)
  expect_match(r$out(), sprintf("in child %d function() stop('in child')", 1), fixed = TRUE)
  expect_false(grepl("in child", r$err(), fixed = TRUE))
  expect_false(grepl("native boom", r$err(), fixed = TRUE))
  # NULL restores the default and gives back the handler
  r$send("old <- set_error_handler(NULL); cat('OLD', is.function(old), '\\n'); schedule(function() stop('again'), 0.1)")
  r$wait_for("OLD TRUE")
  r$wait_for("scheduled as function() stop('again')", "err")
})

test_that("a handler that fails shows its own error, the callback's, and the callback's name", {
  r <- interactive_r()
  handlers <- c(
    stops = "function(cond, info) stop('handler broke')",
    one_argument = "function(cond) NULL",
    own_condition = "function(cond, info) stop(structure(class = c('mine', 'error', 'condition'), list(message = 'my condition', call = NULL)))"
  )
  wants <- c(stops = "handler broke", one_argument = "unused argument", own_condition = "my condition")
  for (i in seq_along(handlers)) {
    tag <- sprintf("boom%d", i)
    r$send(sprintf("invisible(set_error_handler(%s))", handlers[[i]]))
    r$send(sprintf("schedule(function() stop('%s'), 0.05)", tag))
    r$wait_for(sprintf("stop('%s')", tag), "err")
    err <- r$err()
    expect_match(err, wants[[i]], fixed = TRUE, label = names(handlers)[i])
    expect_match(err, sprintf(": %s", tag), fixed = TRUE, label = names(handlers)[i])
  }
  expect_match(r$err(), "tovrel2: that was callback [0-9]+ on loop 0, scheduled as function\\(\\) stop\\('boom3'\\)")
})

test_that("a drop function that raises an R error is reported and the cancel completes", {
  skip_if_not(has_client())
  r <- interactive_r()
  r$send("library(tovrel2client); id <- schedule_failing(0L, 'drop_error')")
  r$send("cat('CANCELLED', cancel_callback(id, global_loop()), loop_id(current_loop()), '\\n')")
  r$wait_for("CANCELLED TRUE 0")
  r$wait_for("occurred while dropping a callback", "err")
  r$send("schedule(function() cat('STILL-RUNS\\n'), 0.1)")
  r$wait_for("STILL-RUNS")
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

  r$send("g <- function() readline('Q? '); h <- function() { browser(); 1 }")
  # waiting for input, but not at top level: nothing runs until R is back
  waits <- list(
    list(tag = "RAN-READLINE", enter = "x <- g()", prompt = "Q? ", leave = "answer"),
    list(tag = "RAN-TOP-READLINE", enter = "x <- readline('T? ')", prompt = "T? ", leave = "answer"),
    list(tag = "RAN-BROWSER", enter = "browser()", prompt = "Browse[1]> ", leave = "c"),
    list(tag = "RAN-FN-BROWSER", enter = "y <- h()", prompt = "Called from: h()", leave = "c")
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

test_that("an idle prompt is not woken while nothing is due", {
  skip_if_not(has_client())
  skip_if_not(file.exists(sprintf("/proc/%d/status", Sys.getpid())))
  r <- interactive_r()
  pid <- r$process$get_pid()
  r$send("library(tovrel2client); fds <- make_pipe()")
  r$send("sched(function() NULL, 60); h <- wait_fd(function(ready) NULL, readfds = fds[1], timeout = 60)")
  r$idle(0.3)
  before <- context_switches(pid)
  r$idle(2)
  # a 10 ms tick would wake it about 200 times
  expect_lt(context_switches(pid) - before, 20)
  # a descriptor's readiness still reaches the idle prompt, and so does an
  # earlier callback scheduled meanwhile from another thread
  r$send("h2 <- wait_fd(function(ready) cat('FD-READY', ready, '\\n'), readfds = fds[1], timeout = 60)")
  r$send("write_fd(fds[2])")
  r$wait_for("FD-READY TRUE")
  r$send("schedule_from_thread_print(0L, 0.2)")
  r$wait_for("RAN-FROM-THREAD")
})

# A server socket on a free port in the child R, and reads with a
# time-out on a connection to it on which nothing is ever sent.
socket_setup <- paste(
  "port <- NULL; for (i in 1:50) { pt <- sample(20000:60000, 1);",
  "srv <- tryCatch(serverSocket(pt), error = function(e) NULL); if (!is.null(srv)) { port <- pt; break } };",
  "timed_read <- function(timeout) { con <- socketConnection('127.0.0.1', port, open = 'r+',",
  "blocking = TRUE, timeout = timeout); on.exit(close(con)); t0 <- Sys.time();",
  "res <- suppressWarnings(tryCatch(readLines(con, n = 1), error = function(e) 'error'));",
  "c(length(res), as.numeric(Sys.time() - t0, units = 'secs')) }")

test_that("R's own socket time-outs last their full length while callbacks are pending or due", {
  r <- interactive_r()
  r$send(socket_setup)
  # Scheduled in the reading expression (due long after, or part-way
  # through the read): the read keeps its length. Scheduled at an earlier
  # prompt and due part-way through: the one wake restarts R's wait, which
  # then lasts its full length again, so the read is stretched by how far
  # into it the callback came due, never cut short.
  cases <- list(list(due = 3600, earlier = FALSE, most = 1.5),
                list(due = 0.4, earlier = FALSE, most = 1.5),
                list(due = 0.4, earlier = TRUE, most = 2.5))
  for (case in cases) {
    sched <- sprintf("ran <- FALSE; sched(function() ran <<- TRUE, %s)", case$due)
    read <- "x <- timed_read(1); during <- ran"
    if (case$earlier) {
      r$send(sched)
      r$send(read)
    } else {
      r$send(paste(sched, read, sep = "; "))
    }
    r$send(sprintf("cat('READ', x[1], x[2] >= 0.95, x[2] < %s, during, '\\n')", case$most))
  }
  reads <- regmatches(r$out(), gregexpr("READ [^\n]*", r$out()))[[1]]
  expect_equal(reads, rep("READ 0 TRUE TRUE FALSE ", length(cases)))
  # the callback due during the read runs once R is back at its prompt
  r$idle(0.5)
  r$send("cat('RAN-AFTER', ran, '\\n')")
  r$wait_for("RAN-AFTER TRUE")
})

test_that("after a socket wait, callbacks run once the expression ends by error or interrupt", {
  r <- interactive_r()
  r$send(socket_setup)
  r$send("sched(function() cat('RAN-AFTER-ERROR\\n'), 0.2); { timed_read(1); stop('after the read') }")
  r$wait_for("RAN-AFTER-ERROR")
  r$send("sched(function() cat('RAN-AFTER-INTERRUPT\\n'), 0.2); timed_read(60)", wait = FALSE)
  r$idle(1)
  expect_false(grepl("RAN-AFTER-INTERRUPT", r$out(), fixed = TRUE))
  r$process$interrupt()
  r$wait_for("RAN-AFTER-INTERRUPT")
})

test_that("a PSOCK cluster works while callbacks are pending or due", {
  r <- interactive_r()
  r$send("library(parallel); cl <- makePSOCKcluster(2)", timeout = 60)
  for (due in c(30, 0.2)) {
    r$send(sprintf("sched(function() NULL, %s); res <- clusterEvalQ(cl, { Sys.sleep(0.5); 42 })", due),
           timeout = 60)
    r$send("cat('CLUSTER', unlist(res), '\\n')")
  }
  r$send("stopCluster(cl)")
  expect_equal(lengths(regmatches(r$out(), gregexpr("CLUSTER 42 42", r$out()))), 2)
})

test_that("geterrmessage() keeps the user's last error while callbacks run", {
  r <- interactive_r()
  r$send("n <- 0; tick <- function() { n <<- n + 1; if (n < 30) sched(tick, 0.02) else cat('TICKS-DONE\\n') }")
  r$send("stop('the user error')")
  r$send("sched(tick, 0)")
  r$wait_for("TICKS-DONE")
  r$send("cat('LAST:', geterrmessage())")
  r$wait_for("LAST:")
  expect_match(r$out(), "LAST: Error: the user error")
})

test_that("forked children live and never run the parent's callbacks", {
  skip_if_not(has_client())
  r <- interactive_r()
  r$send("library(tovrel2client); fds <- make_pipe(); me <- Sys.getpid()")
  # the tick armed, a callback due during the child's life, a descriptor wait pending
  r$send(paste("sched(function() cat('RAN-IN', Sys.getpid() == me, '\\n'), 0.3);",
               "h <- wait_fd(function(ready) NULL, readfds = fds[1], timeout = 30)"))
  r$send(paste("job <- parallel::mcparallel({ Sys.sleep(1); 'child ok' });",
               "res <- parallel::mccollect(job, timeout = 20); cat('MC', unlist(res), '\\n')"))
  r$wait_for("MC child ok")
  # the children's own loops and runs work
  r$send(paste("res <- parallel::mclapply(1:2, function(i) { l <- create_loop(NULL);",
               "schedule(function() assign('got', i * 10, globalenv()), 0.1, loop = l);",
               "run_now(timeout = 5, loop = l); Sys.sleep(0.5); got }, mc.cores = 2);",
               "cat('MCL', unlist(res), '\\n')"))
  r$wait_for("MCL 10 20")
  # client threads scheduling while R forks leave the child no lock held
  r$send(paste("l <- create_loop(NULL); bench$burst_async(4, 200000, loop_id(l)); ok <- 0;",
               "for (k in 1:10) { job <- parallel::mcparallel({ l2 <- create_loop(NULL);",
               "schedule(function() NULL, 0, loop = l2); run_now(timeout = 1, loop = l2); 'fine' });",
               "res <- parallel::mccollect(job, timeout = 5);",
               "if (identical(unlist(res, use.names = FALSE), 'fine')) ok <- ok + 1",
               "else tools::pskill(job$pid, tools::SIGKILL) }; cat('FORKED', ok, '\\n')"), timeout = 90)
  r$wait_for("FORKED 10")
  r$idle(0.3)
  expect_match(r$out(), "RAN-IN TRUE", fixed = TRUE)
  expect_false(grepl("RAN-IN FALSE", r$out(), fixed = TRUE))
})

test_that("a forked child's own runs find none of the parent's callbacks, on any loop", {
  skip_on_os("windows")
  # In an R of its own: a second fork of the test process, once processx
  # has run children from it, is never reaped, and parallel then waits
  # ten seconds at exit and reports it could not end it. One expression,
  # so that nothing runs by itself at the prompt meanwhile.
  r <- interactive_r()
  r$send(paste("l <- create_loop(NULL); ran <- character();",
               "schedule(function() ran <<- c(ran, 'global'), 0);",
               "schedule(function() ran <<- c(ran, 'private'), 0, loop = l);",
               "job <- parallel::mcparallel({ run_now(timeout = 0); run_now(timeout = 0, loop = l);",
               "schedule(function() ran <<- c(ran, 'own'), 0, loop = l); run_now(timeout = 5, loop = l);",
               "c(ran, next_op_secs(loop = l)) });",
               "res <- parallel::mccollect(job, timeout = 20);",
               # the parent still has both, and runs them
               "run_now(timeout = 0); run_now(timeout = 0, loop = l);",
               "cat('CHILD', unname(unlist(res)), 'PARENT', sort(ran), '\\n')"), timeout = 60)
  r$wait_for("CHILD own Inf PARENT global private")
})

test_that("unloading leaves nothing registered or open, and a reload works", {
  skip_if_not(has_client())
  skip_if_not(dir.exists(sprintf("/proc/%d/fd", Sys.getpid())))
  r <- interactive_r()
  r$send("open_fds <- function() length(list.files('/proc/self/fd'))")
  # Counted with the package unloaded: what the autorunner and the
  # descriptor-wait service open must all close again.
  r$send("unloadNamespace('tovrel2'); n0 <- open_fds()")
  r$send("library(tovrel2); e <- asNamespace('tovrel2'); library(tovrel2client); fds <- make_pipe(); n0 <- n0 + 2")
  r$send(paste("sched(function() cat('UNLOADED-RAN\\n'), 1);",
               "h <- wait_fd(function(ready) cat('UNLOADED-RAN\\n'), readfds = fds[1], timeout = 1.5)"))
  r$send("unloadNamespace('tovrel2client'); unloadNamespace('tovrel2')")
  r$send(paste("cat('UNLOADED', 'tovrel2' %in% names(getLoadedDLLs()),",
               "'tovrel2' %in% getTaskCallbackNames(), open_fds() - n0, '\\n')"))
  r$wait_for("UNLOADED FALSE FALSE 0")
  # the callback's due time and the wait's time-out pass while unloaded
  r$idle(2.5)
  r$send("cat('ALIVE\\n')")
  r$wait_for("ALIVE")
  expect_false(grepl("UNLOADED-RAN", r$out(), fixed = TRUE))
  r$send("library(tovrel2); schedule(function() cat('RELOADED\\n'), 0.1)")
  r$wait_for("RELOADED")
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

test_that("on a terminal with readline, a callback fires at the prompt and a half-typed line survives", {
  skip_if_not(nzchar(extSoftVersion()[["readline"]]), "R without readline")
  r <- interactive_r(pty = TRUE)
  r$send("sched(function() cat('FIRED-AT-PROMPT\\n'), 0.5)")
  r$type("cat('HALF', 'WH")
  r$wait_for("FIRED-AT-PROMPT")
  r$type("OLE', '\\n')\n")
  r$wait_for("HALF WHOLE")
})

test_that("a callback may unload the package; nothing of it keeps running", {
  skip_if_not(file.exists(sprintf("/proc/%d/status", Sys.getpid())))
  r <- interactive_r()
  r$send("threads <- function() as.integer(sub('\\\\D*', '', grep('^Threads', readLines('/proc/self/status'), value = TRUE)))")
  r$send("sched(function() NULL, 3600); sched(function() { unloadNamespace('tovrel2'); cat('UNLOADED-IN-CALLBACK\\n') }, 0.1)")
  r$wait_for("UNLOADED-IN-CALLBACK")
  r$idle(0.3)
  r$send("cat('THREADS', threads(), 'tovrel2' %in% names(getLoadedDLLs()), '\\n')")
  r$wait_for("THREADS 1 FALSE")
})

test_that("a descriptor wait's callback at the idle prompt may unload the package; a reload works", {
  skip_if_not(has_client())
  r <- interactive_r()
  r$send("library(tovrel2client); fp <- make_pipe(); cat('WRITE-END', fp[2], '\\n')")
  write_end <- sub(".*WRITE-END ([0-9]+).*", "\\1", r$out())
  r$send(paste("h <- wait_fd(function(ready) { unloadNamespace('tovrel2client'); unloadNamespace('tovrel2');",
               "cat('UNLOADED-IN-WAIT\\n') }, readfds = fp[1], timeout = 30)"))
  r$idle(0.3)
  # Written from outside while the child idles at its prompt.
  con <- file(sprintf("/proc/%d/fd/%s", r$process$get_pid(), write_end), "wb", raw = TRUE)
  writeBin(as.raw(1), con)
  close(con)
  r$wait_for("UNLOADED-IN-WAIT")
  r$send("library(tovrel2); schedule(function() cat('RELOADED\\n'), 0.1)")
  r$wait_for("RELOADED")
})

test_that("readiness while R computes at its prompt is delivered once R is back, and at the idle prompt after", {
  skip_if_not(has_client())
  r <- interactive_r()
  r$send("library(tovrel2client); fp <- make_pipe(); cat('WRITE-END', fp[2], '\\n')")
  write_end <- sub(".*WRITE-END ([0-9]+).*", "\\1", r$out())
  poke <- function() {
    con <- file(sprintf("/proc/%d/fd/%s", r$process$get_pid(), write_end), "wb", raw = TRUE)
    writeBin(as.raw(1), con)
    close(con)
  }
  r$send(paste("calls <- 0; h <- wait_fd(function(ready) { calls <<- calls + 1;",
               "cat('READY', calls, ready, '\\n') }, readfds = fp[1], timeout = 30)"))
  r$send("t0 <- Sys.time(); while (Sys.time() - t0 < 1.5) NULL; cat('BUSY-END\\n')", wait = FALSE)
  r$idle(0.5)
  poke()
  r$wait_for("READY 1 TRUE")
  expect_lt(regexpr("BUSY-END", r$out()), regexpr("READY 1", r$out()))
  # Back at the idle prompt, a new wait on the still-readable pipe, and
  # one on a pipe written later, are each delivered once.
  r$send("h <- wait_fd(function(ready) cat('AGAIN', ready, '\\n'), readfds = fp[1], timeout = 30)")
  r$wait_for("AGAIN TRUE")
  r$send(paste("fq <- make_pipe(); h <- wait_fd(function(ready) cat('LATER', ready, '\\n'),",
               "readfds = fq[1], timeout = 30); tovrel2client::bench$write_later(fq[2], 200000)"))
  r$wait_for("LATER TRUE")
  r$idle(0.3)
  expect_equal(lengths(regmatches(r$out(), gregexpr("READY|AGAIN|LATER", r$out()))), 3)
})

test_that("an error handler gets the calls where the error was signalled, without the library's", {
  r <- interactive_r()
  r$send("got <- NULL; invisible(set_error_handler(function(cond, info) got <<- info$calls))")
  r$send("inner <- function(x) stop('deep'); outer <- function() inner(1)")
  r$send("schedule(function() outer(), 0.05); schedule(function(n) inner(n), 0.1, 2)")
  r$send("schedule(function() cat('CALLS', paste(vapply(got, function(g) deparse(g)[[1]], ''), collapse = ' | '), '\\n'), 0.3)")
  r$wait_for("CALLS ")
  # the callback's own frame, inner(), stop(): nothing of the library's
  expect_match(r$out(), "CALLS (function (n)  | inner(n) | stop(\"deep\") \n", fixed = TRUE)
})

test_that("a failing watch is named by the id its users hold, a native function by its symbol", {
  skip_if_not(has_client())
  r <- interactive_r()
  r$send("library(tovrel2client); p <- make_pipe()")
  r$send("stop_w <- watch_fd(p[1], function(ready) stop('watch boom')); cat('WATCH', list_waits()$id, '\\n')")
  r$wait_for("WATCH ")
  id <- sub(".*WATCH ([0-9]+).*", "\\1", r$out())
  r$send("write_fd(p[2])")
  r$wait_for("descriptor watch", "err")
  expect_match(r$err(), sprintf("that was callback %s on loop 0, scheduled as descriptor watch", id),
               fixed = TRUE)
  r$send("invisible(schedule_failing(0L, 'error', 0.05))")
  r$wait_for("scheduled as C/C++ function", "err")
  r$wait_for("tovrel2client.so", "err")
  # the symbol where the library exports it; its file always
  expect_match(r$err(), "scheduled as C/C\\+\\+ function ([A-Za-z_0-9]+ )?in tovrel2client\\.so")
})

# R's prompt puts the descriptors its input handlers hold into a select()
# set, which aborts the process on a number of FD_SETSIZE (1024) or more.
held_past_select_limit <- function(gap = integer()) {
  hard <- suppressWarnings(as.numeric(system("bash -c 'ulimit -Hn'", intern = TRUE)))
  skip_if(!is.na(hard) && hard < 1400, "the descriptor limit is too low")
  setdiff(3:1102, gap)
}

test_that("with the low descriptors mostly taken, the prompt lives and runs callbacks, waits and watches", {
  skip_if_not(has_client())
  # Two left free, as by a server whose first connections closed: one
  # for each descriptor R selects on, none for the rest.
  r <- interactive_r(hold_fds = held_past_select_limit(gap = 20:21))
  r$send("library(tovrel2client); repeat { fds <- make_pipe(); if (fds[1] >= 1024) break }")
  r$send("sched(function() cat('RAN-HIGH\\n'), 0.1)")
  r$wait_for("RAN-HIGH")
  # a wait and a watch on a descriptor past the limit, delivered at the prompt
  r$send("h <- wait_fd(function(ready) cat('WAITED', ready, '\\n'), readfds = fds[1], timeout = 20)")
  r$send("write_fd(fds[2])")
  r$wait_for("WAITED TRUE")
  r$send("stop_watch <- watch_fd(fds[1], function(ready) { cat('WATCHED', ready, '\\n'); stop_watch() })")
  r$wait_for("WATCHED TRUE")
  r$send("sched(function() cat('STILL-HIGH\\n'), 0.1)")
  r$wait_for("STILL-HIGH")
  expect_true(r$process$is_alive())
})

test_that("with no descriptor below FD_SETSIZE free, the autorunner is off with one warning and runs work", {
  skip_if_not(has_client())
  r <- interactive_r(hold_fds = held_past_select_limit())
  r$send("library(tovrel2client); fds <- make_pipe(); write_fd(fds[2])")
  r$send("sched(function() cat('RAN-BY-RUN\\n'), 0); sched(function() NULL, 0)")
  r$send("h <- wait_fd(function(ready) cat('WAITED-BY-RUN', ready, '\\n'), readfds = fds[1], timeout = 20)")
  r$send("run_until_idle(timeout = 10)")
  r$wait_for("RAN-BY-RUN")
  r$wait_for("WAITED-BY-RUN TRUE")
  expect_true(r$process$is_alive())
  warned <- lengths(regmatches(r$err(), gregexpr("the autorunner is off", r$err(), fixed = TRUE)))
  expect_equal(warned, 1)
  expect_match(r$err(), "callbacks run only when R code runs a loop", fixed = TRUE)
})

test_that("the first wait at the idle prompt already wakes R through the stand-in", {
  skip_if_not(has_client())
  skip_if_not(file.exists("/proc/self/fd"))
  # The service's poller is an epoll set and its mirror; the stand-in, a
  # duplicate of the mirror while it follows the service, is the third.
  eventpolls <- function(pid) {
    links <- Sys.readlink(list.files(sprintf("/proc/%d/fd", pid), full.names = TRUE))
    sum(links == "anon_inode:[eventpoll]")
  }
  r <- interactive_r()
  pid <- r$process$get_pid()
  r$send("library(tovrel2client); fds <- make_pipe()")
  r$send("h <- wait_fd(function(ready) cat('FIRST', ready, '\\n'), readfds = fds[1], timeout = 20)")
  deadline <- Sys.time() + 10
  while (eventpolls(pid) < 3 && Sys.time() < deadline) Sys.sleep(0.05)
  if (eventpolls(pid) < 2) skip("no epoll poller")
  expect_equal(eventpolls(pid), 3)
  r$send("write_fd(fds[2])")
  r$wait_for("FIRST TRUE")
})

test_that("a chain of zero-delay callbacks at the prompt goes on without waiting for the tick, and R still reads its input", {
  r <- interactive_r()
  r$send(paste("n <- 0L; step <- function() { n <<- n + 1L; if (n < 2000L) schedule(step, 0)",
               "else cat('CHAIN DONE\\n') }"))
  r$send("schedule(step, 0)", wait = FALSE)
  r$send("cat('TYPED\\n')", wait = FALSE)
  # woken at once while more is due, R reads the typed line between wakes
  r$wait_for("CHAIN DONE", timeout = 20)
  r$wait_for("TYPED")
})

test_that("after a failure at the prompt, handled or not, traceback() shows where it was signalled", {
  r <- interactive_r()
  r$send("inner <- function(x) stop('deep ', x); outer <- function(x) inner(x)")
  # An older failure of a repeating timer, then the one traceback() must show.
  r$send("t <- schedule_every(function() stop('timer'), 0.05)")
  r$wait_for("timer", "err")
  handled <- "invisible(set_error_handler(function(cond, info) cat('HANDLED', conditionMessage(cond), '\\n'))); "
  cases <- list(unhandled = c("", "err"), handled = c(handled, "out"))
  for (i in seq_along(cases)) {
    tag <- sprintf("case%d", i)
    r$send(sprintf("%sschedule(function() outer('%s'), 0.05)", cases[[i]][[1]], tag))
    r$wait_for(sprintf("deep %s", tag), cases[[i]][[2]])
    r$send(sprintf("cat('TB', paste(unlist(lapply(.traceback(), `[`, 1)), collapse = ' | '), '%s\\n')", tag))
    r$wait_for(sprintf("%s\n", tag))
    line <- regmatches(r$out(), regexpr(sprintf("TB [^\n]*%s\n", tag), r$out()))
    expect_match(line, sprintf("TB stop(\"deep \", x) | inner(x) | outer(\"%s\") | (function () ", tag),
                 fixed = TRUE, info = names(cases)[[i]])
    # One frame of the callback's own: none of the library's, nor the timer's.
    expect_identical(lengths(regmatches(line, gregexpr(" | ", line, fixed = TRUE))), 3L)
  }
})
