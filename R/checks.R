# Argument checks of the exported functions. Each failure is an R error
# of class "tovrel2_error" (with a subclass naming the kind) that carries
# the user's call, so that R reports it as it reports its own errors.
# Every checker takes the call of the exported function that uses it;
# its default, sys.call(-1), is that call when the exported function
# calls the checker directly.

abort <- function(message, call, class = "tovrel2_invalid_argument") {
  stop(errorCondition(message, class = c(class, "tovrel2_error"), call = call))
}

# What the user passed, in a few words, for "must be ..., not <this>".
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.function(x)) return("a function")
  if (inherits(x, "tovrel2_loop")) return("a loop")
  if (is.atomic(x) && length(x) == 1L && is.null(dim(x))) {
    if (is.numeric(x) && is.nan(x)) return("NaN")
    if (is.na(x)) return("NA")
    if (is.character(x)) return(sprintf("the string \"%s\"", x))
    if (is.logical(x)) return(as.character(x))
    if (is.numeric(x)) return(format(x, digits = 15))
  }
  if (is.atomic(x)) {
    return(sprintf("%s %s vector of length %d", if (length(x) == 0L) "an empty" else "a",
                   typeof(x), length(x)))
  }
  sprintf("an object of class \"%s\"", class(x)[[1]])
}

check_number <- function(x, arg, call = sys.call(-1)) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is.null(dim(x))) {
    abort(sprintf("`%s` must be a single number, not %s.", arg, describe(x)), call)
  }
  as.numeric(x)
}

# The longest span the library's time points hold: a longer one would
# wrap to a point in the past, so that a delay of 1e18 seconds ran at once
# and a time-out of 1e18 seconds did not wait at all.
longest_wait <- 3e10  # about 950 years

# A delay: any finite number of seconds; zero or negative is "as soon as
# possible".
check_delay <- function(x, arg = "delay", call = sys.call(-1)) {
  # The test of check_number, inline: it runs for every callback scheduled.
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is.null(dim(x))) check_number(x, arg, call)
  if (is.infinite(x)) abort(sprintf("`%s` must be finite, not %s.", arg, describe(x)), call)
  if (x > longest_wait) longest_wait else as.numeric(x)
}

# A repeating timer's interval: more than 0 seconds and finite.
check_interval <- function(x, arg = "interval", call = sys.call(-1)) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is.null(dim(x))) check_number(x, arg, call)
  if (!(x > 0) || is.infinite(x)) {
    abort(sprintf("`%s` must be more than 0 seconds and finite, not %s.", arg, describe(x)), call)
  }
  min(as.numeric(x), longest_wait)
}

# A time-out: zero or more seconds; Inf waits without limit.
check_timeout <- function(x, arg = "timeout", call = sys.call(-1)) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is.null(dim(x))) check_number(x, arg, call)
  if (x < 0) {
    abort(sprintf("`%s` must be 0 or more seconds (Inf: no limit), not %s.", arg, describe(x)),
          call)
  }
  if (x > longest_wait) Inf else as.numeric(x)
}

check_flag <- function(x, arg, call = sys.call(-1)) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    abort(sprintf("`%s` must be TRUE or FALSE, not %s.", arg, describe(x)), call)
  }
  x
}

check_string <- function(x, arg, call = sys.call(-1)) {
  if (!is.character(x) || length(x) != 1L || is.na(x)) {
    abort(sprintf("`%s` must be a single string, not %s.", arg, describe(x)), call)
  }
  x
}

# What fn will be called with: first `lead`, the arguments the library
# passes (named by what they hold, as c(ready = "the readiness of the
# descriptors")), then those given for it when it was scheduled, whose
# names `given` holds ("" for one given by position). fn must accept them
# all and need no others: by position they fill its parameters before
# `...` in order; with names, R's own matching decides.
check_function <- function(fn, lead = character(), given = character(), arg = "fn",
                           call = sys.call(-1)) {
  if (!is.function(fn)) abort(sprintf("`%s` must be a function, not %s.", arg, describe(fn)), call)
  params <- if (typeof(fn) == "closure") formals(fn) else formals(args(fn))
  nargs <- length(lead) + length(given)
  if (is.null(params)) {
    # Some builtins have no R-level formals to look at; R checks them when
    # they are called.
    if (nargs == 0L || is.primitive(fn)) return(invisible(fn))
  } else if (identical(names(params), "...")) {
    return(invisible(fn))
  }
  formal <- names(params)
  # One by one: vapply() and as.character() cost more than the rest here.
  required <- character()
  for (i in seq_along(formal)) {
    if (formal[[i]] != "..." && identical(params[[i]], quote(expr = ))) {
      required <- c(required, formal[[i]])
    }
  }
  dots <- "..." %in% formal
  before <- if (dots) formal[seq_len(match("...", formal) - 1L)] else formal
  failure <- NULL
  if (!any(nzchar(given))) {
    # By position alone they fill the parameters before `...` in order.
    fits <- dots || nargs <= length(before)
    if (fits && all(required %in% before[seq_len(nargs)])) return(invisible(fn))
    matched <- if (fits) before[seq_len(nargs)]
  } else {
    slots <- lapply(c(names(lead), sprintf("given%d", seq_along(given))), as.name)
    names(slots) <- c(rep("", length(lead)), given)
    def <- if (typeof(fn) == "closure") fn else args(fn)
    matched <- tryCatch(names(as.list(match.call(def, as.call(c(quote(fn), slots)))))[-1],
                        error = function(e) {
                          failure <<- conditionMessage(e)
                          NULL
                        })
    if (!is.null(matched) && all(required %in% matched)) return(invisible(fn))
  }
  passed <- if (length(given) == 0L) {
    if (length(lead) == 0L) "be callable with no arguments" else sprintf("take one argument (%s)", lead)
  } else {
    extra <- if (length(given) == 1L) "the argument" else sprintf("the %d arguments", length(given))
    sprintf("take %s%s given for it", if (length(lead) > 0L) paste0(lead, " and ") else "", extra)
  }
  problem <- if (!is.null(matched)) {
    paste("it needs", paste0("`", required, "`", collapse = ", "))
  } else {
    positional <- formal[formal != "..."]
    # A name given for fn matches a parameter exactly or, before `...`, by
    # its beginning, as R matches.
    known <- vapply(given, function(g) !nzchar(g) || g %in% formal || any(startsWith(before, g)), NA)
    if (!dots && !all(known)) {
      sprintf("it has no argument%s %s", if (sum(!known) > 1L) "s" else "",
              paste0("`", given[!known], "`", collapse = ", "))
    } else if (length(positional) == 0L) {
      "it takes none"
    } else if (!dots) {
      paste("it takes only", paste0("`", positional, "`", collapse = ", "))
    } else {
      paste("R can't match them:", failure)
    }
  }
  abort(sprintf("`%s` must %s, but %s.", arg, passed, problem), call)
}

# A negative number is no descriptor: poll would skip it, and the wait
# would last its whole time-out (with Inf, for ever) and report nothing.
check_descriptors <- function(x, arg, call = sys.call(-1)) {
  if (length(x) == 0L && (is.null(x) || is.numeric(x))) return(integer())
  if (!is.numeric(x) || anyNA(x) || any(x != trunc(x)) || any(x < 0) ||
      any(x > .Machine$integer.max)) {
    bad <- if (!is.numeric(x)) x else x[is.na(x) | x != trunc(x) | x < 0 | x > .Machine$integer.max][1]
    abort(sprintf("`%s` must be file descriptors (whole numbers, 0 or more), not %s.", arg,
                  describe(bad)), call)
  }
  # Names name the readiness codes.
  out <- as.integer(x)
  names(out) <- names(x)
  out
}

# A loop handle; with `alive`, also one that still exists. Returns the id.
check_loop <- function(loop, arg = "loop", alive = TRUE, call = sys.call(-1)) {
  if (!inherits(loop, "tovrel2_loop")) {
    abort(sprintf("`%s` must be a loop (from global_loop(), current_loop() or create_loop()), not %s.",
                  arg, describe(loop)), call)
  }
  id <- loop$id
  if (alive && !.Call(`_tovrel2_existsCallbackRegistry`, id)) {
    abort(sprintf("loop %d was destroyed.", id), call, "tovrel2_loop_destroyed")
  }
  id
}
