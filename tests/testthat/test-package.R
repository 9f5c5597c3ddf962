test_that("the library loads with its routines registered", {
  info <- getLoadedDLLs()[["tovrel2"]]
  expect_false(is.null(info))
  expect_true(is.list(getDLLRegisteredRoutines(info)))
})

test_that("the library exports its two variables under their plain names", {
  skip_on_os("windows")
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm is not installed")
  so <- getLoadedDLLs()[["tovrel2"]][["path"]]
  syms <- system2(nm, c("-D", "--defined-only", shQuote(so)), stdout = TRUE)
  names <- sub("^.* ", "", syms)
  expect_true(all(c("callbackRegistryTable", "log_level_") %in% names))
})

test_that("the installed package has its demo, also when installed from the built tarball", {
  demos <- demo(package = "tovrel2")$results
  expect_true("demo" %in% demos[, "Item"])
})
