# The demo of the package's main job; run with `make demo`.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1) .libPaths(c(args[[1]], .libPaths()))
library(tovrel2)
cat("tovrel2 loaded from", find.package("tovrel2"), "\n")
