// The library's sources live in the subsystem folders beside this file
// (platform, rcall, queue, driver, fdwait, rbinding); Makevars lists them.
