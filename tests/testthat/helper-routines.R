# Calls a registered routine through its symbol object, as R code must
# (symbols are forced, names are refused).
routine <- function(name) get(paste0("_tovrel2_", name), envir = asNamespace("tovrel2"))
rcall <- function(name, ...) .Call(routine(name), ...)

# A fresh private loop id for each use, so tests never share loops.
local({
  next_id <- 1000L
  new_loop_id <<- function() {
    next_id <<- next_id + 1L
    next_id
  }
})

# A private loop that is removed when the calling test ends.
local_loop <- function(parent = -1L, env = parent.frame()) {
  id <- new_loop_id()
  rcall("createCallbackRegistry", id, as.integer(parent))
  withr::defer(if (rcall("existsCallbackRegistry", id)) rcall("deleteCallbackRegistry", id),
               envir = env)
  id
}

sched <- function(fn, delay = 0, loop = 0L) rcall("execTovrel", fn, delay, as.integer(loop))
run_loop <- function(loop = 0L, timeout = 0, all = TRUE) rcall("execCallbacks", timeout, all, as.integer(loop))
