test_that("the installed demo runs for a user who has only tovrel2, and says what it skips", {
  skip_if(!nzchar(system.file("demo", "demo.R", package = "tovrel2")), "demo not installed")
  # A library with tovrel2 alone: no test client beside it.
  lib <- withr::local_tempdir()
  file.symlink(find.package("tovrel2"), file.path(lib, "tovrel2"))
  res <- processx::run(file.path(R.home("bin"), "Rscript"),
                       c("--vanilla", "-e", "demo('demo', package = 'tovrel2', ask = FALSE, echo = FALSE)"),
                       env = c("current", R_LIBS = lib, R_LIBS_USER = lib),
                       error_on_status = FALSE, timeout = 120)
  expect_identical(res$status, 0L, info = paste(res$stdout, res$stderr))
  expect_match(res$stdout, "Done.", fixed = TRUE)
  expect_match(res$stdout, "(skipped: needs the test client package tovrel2client", fixed = TRUE)
  expect_match(res$stdout, "run_until_idle() ran it and its descendants until nothing was left: TRUE",
               fixed = TRUE)
  expect_match(res$stderr, "child R: fired by itself while R sat at its prompt", fixed = TRUE)
})
