# A bounded, seeded fuzz of every routine in a child R: it must finish,
# with every failure an R error. `make fuzz` runs a long one.
test_that("random arguments to every routine give R errors, never a crash or a hang", {
  script <- test_path("..", "fuzz", "fuzz.R")
  skip_if_not(file.exists(script), "fuzz harness not in this tree")
  skip_if_not(has_client())
  lib <- dirname(find.package("tovrel2"))
  res <- processx::run(file.path(R.home("bin"), "Rscript"),
                       c("--vanilla", script, lib, "20261222", "20000"),
                       error_on_status = FALSE, timeout = 300)
  expect_false(res$timeout)
  expect_equal(res$status, 0, info = res$stderr)
  expect_match(res$stdout, "FUZZ DONE seed=20261222 calls=20000")
})
