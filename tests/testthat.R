library(testthat)
library(tovrel2)

test_check("tovrel2")
