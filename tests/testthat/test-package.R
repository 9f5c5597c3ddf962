test_that("the library loads with its routines registered", {
  info <- getLoadedDLLs()[["tovrel2"]]
  expect_false(is.null(info))
  expect_true(is.list(getDLLRegisteredRoutines(info)))
})
