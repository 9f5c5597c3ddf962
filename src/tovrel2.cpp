// The library's sources live in the subsystem folders beside this file
// (platform, rcall, queue, driver, fdwait, rbinding); Makevars lists them.
// R CMD check looks for sources in src/ itself and warns that there are
// none without this file.
