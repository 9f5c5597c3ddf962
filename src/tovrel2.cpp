// The library's sources live in the subsystem folders beside this file
// (platform, queue, driver, fdwait, rbinding); Makevars lists them.
