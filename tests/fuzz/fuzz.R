# Calls the registered routines with random R values. Every failure must
# surface as an R error; a crash or a hang is a fault. Runs in its own R
# process: Rscript tests/fuzz/fuzz.R LIB SEED CALLS
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[[1]], .libPaths()))
seed <- as.integer(args[[2]])
calls <- as.integer(args[[3]])
suppressPackageStartupMessages({
  library(tovrel2)
  library(tovrel2client)
})
set.seed(seed)
ns <- asNamespace("tovrel2")
routines <- list(
  testCallbackOrdering = 0, log_level = 1, using_ubsan = 0, execTovrel_fd = 6, fd_cancel = 1,
  setCurrentRegistryId = 1, getCurrentRegistryId = 0, deleteCallbackRegistry = 1,
  notifyRRefDeleted = 1, createCallbackRegistry = 2, existsCallbackRegistry = 1, list_queue_ = 1,
  execCallbacks = 3, idle = 1, ensureInitialized = 0, execTovrel = 3, cancel = 2, nextOpSecs = 1,
  new_weakref = 1, wref_key = 1, runUntilIdle = 2, clock = 0, watch_fd = 5
)
symbol <- function(name) get(paste0("_tovrel2_", name), envir = ns)
pipe <- make_pipe()
invisible(write_fd(pipe[2], 4L))
handles <- list()  # descriptor-wait handles seen so far
ids <- character() # callback ids seen so far

pick <- function(x) x[[sample.int(length(x), 1)]]
some <- function(values) values[sample.int(length(values), sample(0:3, 1), replace = TRUE)]
loop_ids <- c(0L, 1L, 2L, 3L, -1L, 1001L, 1002L, 1003L, NA_integer_, .Machine$integer.max)
delays <- c(0, 0.001, 0.01, -1, NA, NaN, Inf, -Inf, 1e300, 2^53, 1e-300, 3e10, 5e10)

# Callbacks that misbehave or re-enter the library while they run.
callbacks <- list(
  function(...) NULL,
  function(...) stop("callback failed"),
  function(...) warning("callback warned"),
  function(...) .Call(symbol("execTovrel"), function() NULL, 0, pick(loop_ids)),
  function(...) .Call(symbol("execCallbacks"), 0, TRUE, pick(loop_ids)),
  function(...) .Call(symbol("deleteCallbackRegistry"), pick(loop_ids)),
  function(...) .Call(symbol("createCallbackRegistry"), pick(loop_ids), pick(loop_ids)),
  function(...) .Call(symbol("cancel"), pick(c(ids, "1")), pick(loop_ids)),
  function(...) .Call(symbol("setCurrentRegistryId"), pick(loop_ids)),
  function(x) invisible(x)
)

value <- function() {
  switch(sample.int(16, 1),
    NULL,
    some(c(TRUE, FALSE, NA)),
    some(c(0L, 1L, -1L, NA_integer_, .Machine$integer.max, -.Machine$integer.max, loop_ids)),
    some(delays),
    some(c("1", "0", "", NA, "abc", "-1", " 2", "1e3", "18446744073709551615",
           "18446744073709551616", "3.5", strrep("9", 40), ids)),
    some(c(1i, NA_complex_)),
    as.raw(some(0:255)),
    as.list(some(1:3)),
    new.env(),
    pick(callbacks),
    symbol("idle")$address,  # an external pointer of another kind
    if (length(handles)) pick(handles) else NULL,
    some(c(pipe, -1L, 0L, 1L, 2L, 100000L, NA_integer_)),
    quote(x),
    .Call(symbol("new_weakref"), new.env()),
    some(loop_ids)
  )
}

# Plausible arguments reach deeper paths than random ones alone.
plausible <- list(
  execTovrel = function() list(pick(callbacks), pick(delays[1:3]), pick(loop_ids)),
  execTovrel_fd = function() list(pick(callbacks), some(c(pipe, 100000L)), some(pipe), integer(),
                                  pick(c(0, 0.01, -1, 1e12, NA)), pick(loop_ids)),
  createCallbackRegistry = function() list(pick(loop_ids), pick(loop_ids)),
  cancel = function() list(pick(c(ids, "1", "0")), pick(loop_ids))
)

# Runs block until something is due: the harness keeps their time-outs
# short so that an honest wait is not taken for a hang.
short_timeout <- function(x) {
  if (is.numeric(x) && length(x) >= 1 && !is.na(x[1]) && x[1] > 0.01) x[1] <- 0.01
  if (is.numeric(x) && length(x) >= 1 && is.na(x[1])) x[1] <- 0
  x
}

errors <- 0L
messages <- new.env()
started <- proc.time()[["elapsed"]]
for (i in seq_len(calls)) {
  name <- names(routines)[sample.int(length(routines), 1)]
  argv <- if (!is.null(plausible[[name]]) && runif(1) < 0.5) plausible[[name]]() else
    lapply(seq_len(routines[[name]]), function(j) value())
  if (name %in% c("execCallbacks", "runUntilIdle") && length(argv)) argv[[1]] <- short_timeout(argv[[1]])
  if (name == "log_level") argv[[1]] <- if (runif(1) < 0.5) "OFF" else argv[[1]]
  result <- tryCatch(withCallingHandlers(do.call(.Call, c(list(symbol(name)), argv), quote = TRUE),
                                         warning = function(w) invokeRestart("muffleWarning")),
                     error = function(e) {
                       errors <<- errors + 1L
                       msg <- substr(conditionMessage(e), 1, 60)
                       messages[[msg]] <<- (if (is.null(messages[[msg]])) 0 else messages[[msg]]) + 1
                       NULL
                     })
  if (name == "execTovrel_fd" && inherits(result, "externalptr")) handles[[length(handles) + 1]] <- result
  if (name == "execTovrel" && is.character(result)) ids <- c(ids, result)
  if (length(handles) > 50) handles <- handles[-1]
  if (length(ids) > 200) ids <- ids[-1]
  if (i %% 200 == 0) {
    tryCatch(.Call(symbol("log_level"), "OFF"), error = function(e) NULL)
    tryCatch(.Call(symbol("setCurrentRegistryId"), 0L), error = function(e) NULL)
    tryCatch(.Call(symbol("execCallbacks"), 0, TRUE, 0L), error = function(e) NULL)
  }
  if (i %% 5000 == 0) {
    invisible(gc())
    cat(sprintf("fuzz: %d calls, %d R errors, %.1fs\n", i, errors, proc.time()[["elapsed"]] - started))
  }
}
for (h in handles) tryCatch(.Call(symbol("fd_cancel"), h), error = function(e) NULL)
invisible(gc())
counts <- unlist(as.list(messages))
if (length(counts)) {
  cat("most frequent R errors:\n")
  top <- head(sort(counts, decreasing = TRUE), 12)
  cat(sprintf("  %6d  %s\n", top, names(top)), sep = "")
}
cat(sprintf("FUZZ DONE seed=%d calls=%d errors=%d\n", seed, calls, errors))
