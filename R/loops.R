# Loop handles. A handle is an environment holding the loop's id; when R
# collects it the library is told, so that a loop nobody can reach any
# more is dropped once it has nothing left to run.

.state <- new.env(parent = emptyenv())
.state$next_id <- 0L
.state$handles <- new.env(parent = emptyenv())  # id -> weak reference to its handle

new_handle <- function(id, parent = NULL, owned = TRUE) {
  h <- new.env(parent = emptyenv())
  h$id <- id
  # A weak reference: a child's handle must not keep its parent alive.
  h$parent <- if (is.null(parent)) NULL else .Call(`_tovrel2_new_weakref`, parent)
  class(h) <- "tovrel2_loop"
  if (owned) reg.finalizer(h, release_handle, onexit = FALSE)
  assign(as.character(id), .Call(`_tovrel2_new_weakref`, h), envir = .state$handles)
  h
}

release_handle <- function(h) {
  id <- h$id
  if (exists(as.character(id), envir = .state$handles, inherits = FALSE)) {
    rm(list = as.character(id), envir = .state$handles)
  }
  forget_queue(id)
  # Refused for the current loop; then it stays until deleted explicitly.
  try(.Call(`_tovrel2_notifyRRefDeleted`, id), silent = TRUE)
  invisible()
}

handle_for <- function(id) {
  if (id == 0L) return(global_loop())
  ref <- get0(as.character(id), envir = .state$handles, inherits = FALSE)
  h <- if (is.null(ref)) NULL else .Call(`_tovrel2_wref_key`, ref)
  if (is.null(h)) h <- new_handle(id, owned = FALSE)
  h
}

# The handle of h's parent loop, while its handle lives; NULL at the top.
parent_handle <- function(h) if (is.null(h$parent)) NULL else .Call(`_tovrel2_wref_key`, h$parent)

global_loop <- function() {
  if (is.null(.state$global)) .state$global <- new_handle(0L, owned = FALSE)
  .state$global
}

current_loop <- function() handle_for(.Call(`_tovrel2_getCurrentRegistryId`))

create_loop <- function(parent = current_loop()) {
  parent_id <- if (is.null(parent)) -1L else check_loop(parent, "parent")
  repeat {
    .state$next_id <- .state$next_id + 1L
    id <- .state$next_id
    if (!.Call(`_tovrel2_existsCallbackRegistry`, id)) break
  }
  .Call(`_tovrel2_createCallbackRegistry`, id, parent_id)
  new_handle(id, parent)
}

destroy_loop <- function(loop) {
  id <- check_loop(loop, alive = FALSE)
  if (id == 0L) abort("the global loop can't be destroyed.", sys.call())
  if (id == .Call(`_tovrel2_getCurrentRegistryId`)) {
    abort(sprintf("loop %d is the current loop and can't be destroyed.", id), sys.call())
  }
  done <- .Call(`_tovrel2_deleteCallbackRegistry`, id)
  forget_queue(id)
  invisible(done)
}

exists_loop <- function(loop) .Call(`_tovrel2_existsCallbackRegistry`, check_loop(loop, alive = FALSE))

loop_id <- function(loop) check_loop(loop, alive = FALSE)

with_loop <- function(loop, expr) {
  id <- check_loop(loop)
  old <- .Call(`_tovrel2_getCurrentRegistryId`)
  .Call(`_tovrel2_setCurrentRegistryId`, id)
  on.exit(.Call(`_tovrel2_setCurrentRegistryId`, old))
  force(expr)
}

with_temp_loop <- function(expr) {
  loop <- create_loop()
  on.exit({
    if (.Call(`_tovrel2_existsCallbackRegistry`, loop$id)) .Call(`_tovrel2_deleteCallbackRegistry`, loop$id)
  })
  with_loop(loop, expr)
}

format.tovrel2_loop <- function(x, ...) {
  state <- if (.Call(`_tovrel2_existsCallbackRegistry`, x$id)) "" else " (destroyed)"
  sprintf("<tovrel2 loop %d%s>", x$id, state)
}

print.tovrel2_loop <- function(x, ...) {
  cat(format(x), "\n", sep = "")
  invisible(x)
}
