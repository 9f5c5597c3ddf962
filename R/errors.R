# What happens to an error of a callback that runs by itself at the
# prompt: a line that names the callback, or the user's error handler.

error_handlers <- new.env(parent = emptyenv())  # loop id -> handler

set_error_handler <- function(handler, loop = global_loop()) {
  id <- check_loop(loop)
  if (!is.null(handler) && !is.function(handler)) {
    abort(sprintf("`handler` must be a function or NULL, not %s.", describe(handler)), sys.call())
  }
  key <- as.character(id)
  old <- get0(key, envir = error_handlers, inherits = FALSE)
  if (is.null(handler)) {
    if (!is.null(old)) rm(list = key, envir = error_handlers)
  } else {
    assign(key, handler, envir = error_handlers)
  }
  invisible(old)
}

# The handler set on the loop with that id or its nearest ancestor.
error_handler_for <- function(id) {
  handlers <- error_handlers
  if (length(handlers) == 0L) return(NULL)
  h <- handle_for(id)
  while (!is.null(h)) {
    found <- get0(as.character(h$id), envir = handlers, inherits = FALSE)
    if (!is.null(found)) return(found)
    h <- parent_handle(h)
  }
  NULL
}

# Where a callback came from: its source reference when R keeps one
# (file and line, or its first line typed at the prompt), else its
# first line; a native callback's kind.
callback_origin <- function(callback) {
  if (!is.function(callback)) return(as.character(callback))
  # The user's function behind a repeating timer's tick.
  while (!is.null(attr(callback, "tovrel2_fn"))) callback <- attr(callback, "tovrel2_fn")
  shorten <- function(text) {
    text <- gsub("[[:space:]]+", " ", trimws(text))
    if (nchar(text) > 60L) paste0(substr(text, 1L, 57L), "...") else text
  }
  src <- attr(callback, "srcref")
  if (!is.null(src)) {
    file <- attr(src, "srcfile")$filename
    if (length(file) == 1L && nzchar(file)) return(sprintf("%s#%d", basename(file), src[[1]]))
    return(shorten(paste(as.character(src), collapse = " ")))
  }
  shorten(paste(deparse(callback, width.cutoff = 60L, nlines = 3L), collapse = " "))
}

# The calls where a callback's condition was signalled, as sys.calls()
# would give them there: without the calling handler that took them (and
# R's frame that calls it for an error of C), nor the function that
# binds a callback's arguments.
callback_calls <- function(calls) {
  if (!is.list(calls)) return(list())
  calls <- calls[-length(calls)]
  head_is <- function(call, name) is.call(call) && identical(call[[1L]], as.name(name))
  r_frame <- which(vapply(calls, head_is, TRUE, ".handleSimpleError"))
  if (length(r_frame)) calls <- calls[seq_len(r_frame[[1L]] - 1L)]
  # A repeating timer's tick, and its eval() of fn's call.
  ours <- function(call) {
    is.call(call) && ((is.function(call[[1L]]) && !is.null(attr(call[[1L]], "tovrel2_fn"))) ||
                        (identical(call[[1L]], quote(eval)) && identical(call[[2L]], quote(run))))
  }
  while (length(calls) && ours(calls[[1L]])) calls <- calls[-1L]
  calls
}

# After a failure at the prompt, traceback() shows where it was
# signalled, most recent call first as R keeps them, whether R printed
# the error or a handler took it: R's own record would hold the
# library's frames, or an older failure. R makes the record at its first
# error; before that there is none to show, and none may be added.
record_traceback <- function(calls) {
  if (length(calls) && exists(".Traceback", envir = baseenv(), inherits = FALSE)) {
    assign(".Traceback", rev(calls), envir = baseenv())
  }
}

# Called by the library while it reports a failing callback; see
# set_error_handler(). TRUE when a handler took (or, checking, would
# take) the failure.
report_failure <- function(mode, condition, id, loop, callback, calls = NULL) {
  if (mode == "raise") {
    # An error of a callback in a run R code asked for: signalled again
    # with what names the callback, its class and message as they were;
    # the innermost run's fields stay.
    if (!is.list(condition) || !is.null(condition$callback_id)) return(FALSE)
    condition$callback_id <- id
    condition$callback_loop <- loop
    condition$callback_origin <- callback_origin(callback)
    stop(condition)
  }
  handler <- if (mode == "name") NULL else error_handler_for(loop)
  if (mode == "check") return(!is.null(handler))
  calls <- callback_calls(calls)
  if (inherits(condition, "error")) record_traceback(calls)
  if (mode == "handle" && !is.null(handler) && inherits(condition, "error")) {
    handler(condition, list(id = id, loop = handle_for(loop), origin = callback_origin(callback),
                            callback = callback, calls = calls))
    return(TRUE)
  }
  if (mode == "lost" && inherits(condition, "condition")) {
    # As R would have printed it, had the handler not taken it.
    call <- conditionCall(condition)
    msg <- conditionMessage(condition)
    cat(if (is.null(call)) sprintf("Error: %s\n", msg) else
          sprintf("Error in %s : %s\n", paste(deparse(call, nlines = 1L), collapse = ""), msg),
        file = stderr())
  }
  cat(sprintf("tovrel2: that was callback %s on loop %d, scheduled as %s\n", id, loop,
              callback_origin(callback)), file = stderr())
  FALSE
}
