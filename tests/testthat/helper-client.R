# The test client package exercises the C interface as another package
# would. The build installs it next to tovrel2; where it is missing (as
# under R CMD check) it is built from tests/client into a library of the
# test run, once.
# Named through a variable: the client is built here, not a dependency.
client_pkg <- "tovrel2client"
has_client <- local({
  ready <- NULL
  function() {
    if (is.null(ready)) ready <<- requireNamespace(client_pkg, quietly = TRUE) || install_client()
    ready
  }
})

install_client <- function() {
  src <- normalizePath(file.path("..", "client"), mustWork = FALSE)
  if (!file.exists(file.path(src, "DESCRIPTION"))) return(FALSE)
  # Built from a copy: R CMD INSTALL compiles in place.
  work <- tempfile("tovrel2client-")
  lib <- file.path(work, "lib")
  dir.create(lib, recursive = TRUE)
  file.copy(src, work, recursive = TRUE)
  paths <- paste(c(lib, .libPaths()), collapse = .Platform$path.sep)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "R"),
                                  c("CMD", "INSTALL", "--no-docs", paste0("--library=", shQuote(lib)),
                                    shQuote(file.path(work, "client"))),
                                  stdout = TRUE, stderr = TRUE, env = paste0("R_LIBS=", paths)))
  if (!is.null(attr(out, "status"))) {
    stop("building the test client failed:\n", paste(out, collapse = "\n"))
  }
  .libPaths(c(lib, .libPaths()))
  # Child R processes of the tests find it too.
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  requireNamespace(client_pkg, quietly = TRUE)
}
client <- function() {
  skip_if_not(has_client(), "test client package not installed")
  asNamespace(client_pkg)
}

# A pipe whose descriptors are closed when the calling test ends.
local_pipe <- function(env = parent.frame()) {
  fds <- client()$make_pipe()
  withr::defer(for (fd in fds) client()$close_fd(fd), envir = env)
  fds
}

fd_wait <- function(fn, read = integer(), write = integer(), except = integer(), timeout = 5,
                    loop = 0L) {
  rcall("execTovrel_fd", fn, as.integer(read), as.integer(write), as.integer(except), timeout,
        as.integer(loop))
}

# Runs the loop until cond() holds, with a generous deadline.
run_until <- function(loop, cond, timeout = 20) {
  deadline <- Sys.time() + timeout
  while (!cond()) {
    if (Sys.time() > deadline) stop("condition not met within ", timeout, "s")
    run_loop(loop, timeout = 0.2)
  }
  invisible(TRUE)
}

# Runs R code in a fresh Rscript that loads tovrel2 and the client from
# the library the tests use; its processx result, the exit status
# checked.
run_in_rscript <- function(code, timeout = 60) {
  lib <- normalizePath(dirname(find.package("tovrel2")))
  script <- paste(sprintf('.libPaths(c("%s", .libPaths()))', lib),
                  "library(tovrel2)", "library(tovrel2client)", code, sep = "\n")
  res <- processx::run(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", script),
                       error_on_status = FALSE, timeout = timeout)
  testthat::expect_equal(res$status, 0, info = res$stderr)
  res
}
