# Drives a real interactive R through a pipe, one line at a time, each
# sent once the previous prompt is back; with pty = TRUE through a
# pseudo-terminal with readline on, as users run it (standard error then
# arrives on standard output). Every wait has a generous deadline and
# fails the test rather than hanging. R starts with the descriptors
# `hold_fds` open (on /dev/null), as a server that holds connections
# would load the package.
interactive_r <- function(env = parent.frame(), pty = FALSE, hold_fds = integer()) {
  lib <- paste(.libPaths(), collapse = .Platform$path.sep)
  renv <- c("current", R_LIBS = lib, R_LIBS_USER = lib, LANGUAGE = "en", TERM = "dumb")
  cmd <- file.path(R.home("bin"), "R")
  args <- if (pty) c("--vanilla", "--quiet") else c("--no-readline", "--interactive", "--vanilla", "--quiet")
  if (length(hold_fds) > 0) {
    script <- sprintf(paste("ulimit -n %d 2>/dev/null; for fd in %s; do eval \"exec $fd</dev/null\" || exit 3;",
                            "done; exec \"$0\" \"$@\""), max(hold_fds) + 200L, paste(hold_fds, collapse = " "))
    args <- c("-c", script, cmd, args)
    cmd <- "bash"
  }
  p <- if (pty) {
    processx::process$new(cmd, args, pty = TRUE, env = renv)
  } else {
    processx::process$new(cmd, args, stdin = "|", stdout = "|", stderr = "|", env = renv)
  }
  withr::defer(if (p$is_alive()) p$kill(), envir = env)
  out <- ""
  err <- ""
  prompt <- "@@> "
  pump <- function(ms = 50) {
    p$poll_io(ms)
    out <<- paste0(out, p$read_output())
    if (!pty) err <<- paste0(err, p$read_error())
  }
  prompts <- function() lengths(regmatches(out, gregexpr(prompt, out, fixed = TRUE)))
  wait_for <- function(pattern, where = c("out", "err"), timeout = 20) {
    where <- match.arg(where)
    deadline <- Sys.time() + timeout
    while (!grepl(pattern, if (where == "out") out else err, fixed = TRUE)) {
      if (Sys.time() > deadline) {
        stop(sprintf("no '%s' on std%s within %ss\nstdout:\n%s\nstderr:\n%s",
                     pattern, where, timeout, out, err))
      }
      pump()
    }
    if ("package:testthat" %in% search()) testthat::succeed()
    invisible(TRUE)
  }
  send <- function(line, wait = TRUE, timeout = 30) {
    before <- prompts()
    p$write_input(paste0(line, "\n"))
    if (!wait) return(invisible())
    deadline <- Sys.time() + timeout
    while (prompts() <= before) {
      if (Sys.time() > deadline) stop(sprintf("no prompt after '%s'\nstdout:\n%s\nstderr:\n%s", line, out, err))
      pump()
    }
  }
  idle <- function(secs) {
    end <- Sys.time() + secs
    while (Sys.time() < end) pump()
  }
  # startup: wait for the first ordinary prompt, then switch to ours
  deadline <- Sys.time() + 30
  while (!grepl("> $", out)) {
    if (Sys.time() > deadline || !p$is_alive()) stop("R did not start:\n", err)
    pump()
  }
  p$write_input(sprintf("options(prompt = '%s', continue = '@@+ ')\n", prompt))
  while (prompts() < 1) pump()
  send("library(tovrel2); e <- asNamespace('tovrel2')")
  send("sched <- function(f, d, loop = 0L) invisible(.Call(e$`_tovrel2_execTovrel`, f, d, loop))")
  # Types text without waiting for anything.
  type <- function(text) p$write_input(text)
  list(send = send, wait_for = wait_for, idle = idle, type = type, process = p,
       out = function() out, err = function() err)
}

# Voluntary context switches of a process's main thread so far: R's main
# thread wakes this often; ticking every 10 ms makes about a hundred a
# second, an idle R none.
context_switches <- function(pid) {
  status <- readLines(sprintf("/proc/%d/status", pid))
  as.numeric(sub(".*:\\s*", "", grep("^voluntary_ctxt_switches", status, value = TRUE)))
}
