test_that("the log level is read and set by exact name", {
  old <- rcall("log_level", "")
  on.exit(rcall("log_level", old))
  expect_identical(old, "ERROR")
  expect_identical(rcall("log_level", "DEBUG"), "ERROR")
  expect_identical(rcall("log_level", ""), "DEBUG")
  expect_identical(rcall("log_level", "OFF"), "DEBUG")
  expect_identical(rcall("log_level", "WARN"), "OFF")
  for (bad in c("debug", "WARNING", " INFO")) {
    expect_error(rcall("log_level", bad), "Unknown value for `level`", fixed = TRUE)
  }
  expect_identical(rcall("log_level", ""), "WARN")
  expect_false(rcall("using_ubsan"))
})

test_that("weak references give their key while it is reachable", {
  expect_null(rcall("wref_key", NULL))
  key <- new.env()
  ref <- rcall("new_weakref", key)
  expect_identical(rcall("wref_key", ref), key)
  rm(key)
  gc()
  expect_null(rcall("wref_key", ref))
})

test_that("the callback ordering self-test passes", {
  expect_null(rcall("testCallbackOrdering"))
})
