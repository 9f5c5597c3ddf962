.onLoad <- function(libname, pkgname) {
  if (!.Call(`_tovrel2_existsCallbackRegistry`, 0L)) {
    .Call(`_tovrel2_createCallbackRegistry`, 0L, -1L)
  }
  .Call(`_tovrel2_setFailureReporter`, report_failure)
  .Call(`_tovrel2_ensureInitialized`)
}

.onUnload <- function(libpath) {
  library.dynam.unload("tovrel2", libpath)
}
