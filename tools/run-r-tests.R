# Runs the testthat suite against the installed package and writes
# "passed failed" counts (one per test_that block) to the given file.
args <- commandArgs(trailingOnly = TRUE)
lib <- args[[1]]
out <- args[[2]]
filter <- if (length(args) >= 3) args[[3]] else NULL
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(testthat))
res <- testthat::test_dir("tests/testthat", package = "tovrel2", load_package = "installed",
                          filter = filter, stop_on_failure = FALSE,
                          reporter = ProgressReporter$new(show_praise = FALSE))
df <- as.data.frame(res)
bad <- df$failed > 0 | df$error
writeLines(sprintf("%d %d", sum(!bad & !df$skipped), sum(bad)), out)
