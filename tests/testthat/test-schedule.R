test_that("schedule() queues by due time, by id for equal times, with increasing decimal ids", {
  loop <- create_loop()
  on.exit(destroy_loop(loop))
  ran <- character()
  schedule(function() ran <<- c(ran, "late"), 0.2, loop = loop)
  schedule(function() ran <<- c(ran, "a"), -1, loop = loop)
  schedule(function() ran <<- c(ran, "b"), -1, loop = loop)
  schedule(function() ran <<- c(ran, "early"), 0.1, loop = loop)
  ids <- list_queue(loop)$id
  expect_true(all(grepl("^[1-9][0-9]*$", ids)))
  expect_true(all(diff(sort(as.numeric(ids))) > 0))
  q <- rcall("list_queue_", loop$id)
  expect_equal(names(q[[1]]), c("id", "when", "callback"))
  expect_true(q[[1]]$when < 0)
  expect_true(is.function(q[[1]]$callback))
  Sys.sleep(0.3)
  expect_true(run_now(loop = loop))
  expect_equal(ran, c("a", "b", "early", "late"))
})

test_that("a scheduled callback is cancelled once, by its canceller or its id, and ids parse strictly", {
  loop <- create_loop()
  other <- create_loop()
  on.exit({destroy_loop(loop); destroy_loop(other)})
  cancel <- schedule(function() stop("must not run"), 0, loop = loop)
  expect_true(cancel())
  expect_false(cancel())
  schedule(function() stop("must not run"), 0, loop = loop)
  id <- list_queue(loop)$id
  cases <- list(
    list("abc", loop$id, FALSE), list("", loop$id, FALSE), list(paste0(id, " "), loop$id, FALSE),
    list("123456789012345678901234567890", loop$id, FALSE),
    list(id, other$id, FALSE), list(id, new_loop_id(), FALSE),
    list(paste0(" ", id), loop$id, TRUE), list(id, loop$id, FALSE)
  )
  for (case in cases) {
    expect_identical(rcall("cancel", case[[1]], case[[2]]), case[[3]],
                     info = sprintf("'%s' on %d", case[[1]], case[[2]]))
  }
  schedule(function() stop("must not run"), 0, loop = loop)
  expect_true(cancel_callback(list_queue(loop)$id, loop))
  # An id that R converts only when it is read (ALTREP).
  schedule(function() stop("must not run"), 0, loop = loop)
  expect_true(rcall("cancel", as.character(as.numeric(list_queue(loop)$id)), loop$id))
  expect_false(run_now(loop = loop))
})

test_that("schedule() and the execTovrel routine share one queue road; only the missing loop is worded apart", {
  loop <- create_loop()
  on.exit(destroy_loop(loop))
  ran <- character()
  schedule(function() ran <<- c(ran, "schedule"), 0, loop = loop)
  id <- sched(function() ran <<- c(ran, "routine"), 0, loop$id)
  expect_identical(list_queue(loop)$id[[2]], id)
  expect_true(run_now(loop = loop))
  expect_identical(ran, c("schedule", "routine"))
  gone <- create_loop()
  destroy_loop(gone)
  expect_error(schedule(function() NULL, 0, loop = gone), "loop [0-9]+ was destroyed.")
  expect_error(sched(function() NULL, 0, gone$id), "CallbackRegistry does not exist.", fixed = TRUE)
})

test_that("arguments given for a callback are its values at scheduling, by position and by name", {
  loop <- create_loop()
  on.exit(destroy_loop(loop))
  got <- list()
  # The loop variable is read when each callback is made, not when it runs.
  for (d in c(0.02, 0.01, 0.03)) schedule(function(x, tag = "") got[[length(got) + 1]] <<- c(x, tag), d, d,
                                          loop = loop)
  x <- "before"
  schedule(function(a, ...) got[[length(got) + 1]] <<- c(a, ...), 0.04, x, tag = quote(sym), loop = loop)
  x <- "after"
  # A symbol or a call given as a value reaches fn as that value, not evaluated.
  schedule(function(a, b) got[[length(got) + 1]] <<- list(a, b), 0.05, quote(sym), quote(g(1)),
           loop = loop)
  expect_true(run_until_idle(timeout = 30, loop = loop))
  expect_identical(got, list(c(0.01, ""), c(0.02, ""), c(0.03, ""), list("before", tag = quote(sym)),
                             list(quote(sym), quote(g(1)))))
})

test_that("a loop handle given by position where `...` starts is still the loop", {
  loop <- create_loop()
  other <- create_loop()
  on.exit({destroy_loop(loop); destroy_loop(other)})
  got <- NULL
  # As calls were written before `...`: the handle is the loop, not an argument.
  schedule(function(...) got <<- list(...), 0, loop)
  expect_identical(nrow(list_queue(loop)), 1L)
  expect_true(run_now(loop = loop))
  expect_identical(got, list())
  # Named, or after another argument, or with `loop` named, it is fn's.
  cases <- list(
    list(quote(schedule(function(...) got <<- list(...), 0, l = other, loop = loop)), list(l = other)),
    list(quote(schedule(function(...) got <<- list(...), 0, other, loop = loop)), list(other)),
    list(quote(with_loop(loop, schedule(function(...) got <<- list(...), 0, 1, other))), list(1, other))
  )
  for (case in cases) {
    eval(case[[1]])
    expect_identical(nrow(list_queue(loop)), 1L, info = deparse(case[[1]]))
    expect_true(run_now(loop = loop))
    expect_identical(got, case[[2]], info = deparse(case[[1]]))
  }
  expect_true(is_idle(other))
})

test_that("a callback is checked against the arguments it will get, and nothing is queued when it fails", {
  loop <- create_loop()
  on.exit(destroy_loop(loop))
  cases <- list(
    list(quote(schedule(function() 1, 0, 1, loop = loop)),
         "`fn` must take the argument given for it, but it takes none."),
    list(quote(schedule(function(x) 1, 0, 1, 2, loop = loop)),
         "`fn` must take the 2 arguments given for it, but it takes only `x`."),
    list(quote(schedule(function(x) 1, 0, y = 1, loop = loop)),
         "`fn` must take the argument given for it, but it has no argument `y`."),
    list(quote(schedule(function(x, y) 1, 0, 1, loop = loop)),
         "`fn` must take the argument given for it, but it needs `x`, `y`."),
    list(quote(schedule(function(l) 1, 0, loop)),  # the handle is the loop, so l has no value
         "`fn` must be callable with no arguments, but it needs `l`."),
    list(quote(wait_fd(function(ready) 1, integer(), integer(), integer(), 0, 1, loop = loop)),
         "`fn` must take the readiness of the descriptors and the argument given for it, but it takes only `ready`."),
    list(quote(schedule_every(function() 1, 1, 2, loop = loop)),
         "`fn` must take the argument given for it, but it takes none.")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = function(e) e)
    info <- deparse(case[[1]])
    expect_s3_class(err, "tovrel2_invalid_argument")
    expect_identical(conditionMessage(err), case[[2]], info = info)
    expect_identical(as.character(conditionCall(err)[[1]]), as.character(case[[1]][[1]]), info = info)
  }
  expect_true(is_idle(loop))
  # Accepted: defaults, `...`, builtins, and names matched as R matches them.
  for (fn in list(function(x, y = 2) NULL, function(...) NULL, sum)) expect_true(schedule(fn, 10, 1, loop = loop)())
  expect_true(schedule(function(value, ...) NULL, 10, val = 1, loop = loop)())
  expect_true(schedule(function(..., k) NULL, 10, k = 1, loop = loop)())
})

test_that("the routines' check of the values given for a callback agrees with R's matching", {
  loop <- create_loop()
  on.exit(destroy_loop(loop))
  check_function <- get("check_function", envir = asNamespace("tovrel2"))
  params <- list(alist(x = ), alist(x = 1), alist(x = , y = ), alist(x = , ... = ), alist(... = , x = ),
                 alist(... = , x = 1), alist(value = , verbose = 1), alist(val = , value = ),
                 alist(a = , ... = , b = ), alist(abc = 1, abd = 1), alist(x = , y = 2, ... = ), alist(... = ))
  tags <- c("", "", "x", "y", "val", "value", "ve", "a", "b", "ab", "abc", "z")
  set.seed(35)
  for (k in 1:2000) {
    fn <- as.function(c(params[[sample(length(params), 1L)]], quote(NULL)))
    lead <- sample(0:1, 1L)
    given <- sample(tags, sample(0:3, 1L), replace = TRUE)
    held <- c(list(fn), setNames(as.list(seq_along(given)), given))
    if (all(given == "")) names(held) <- NULL
    fast <- if (lead == 0L) {
      rcall("schedule", held, 10, loop, FALSE, TRUE, routine("cancel_scheduled"))
    } else {
      rcall("start_wait", held, integer(), integer(), integer(), 10, loop, 0L, routine("fd_cancel"), TRUE)
    }
    r_says <- tryCatch(is.function(check_function(fn, if (lead == 1L) c(ready = "r") else character(), given)),
                       error = function(e) FALSE)
    expect_identical(!is.null(fast), r_says, info = paste(deparse(fn)[[1]], lead, toString(given)))
    if (!is.null(fast)) fast()
  }
})

test_that("a bound callback's error names the function, and its values are not copied into the call", {
  loop <- create_loop()
  on.exit(destroy_loop(loop))
  big <- seq_len(1e6)
  schedule(function(v) stop("failed with ", length(v)), 0, big, loop = loop)
  err <- tryCatch(run_now(loop = loop), error = function(e) e)
  expect_identical(conditionMessage(err), "failed with 1000000")
  expect_lt(nchar(paste(deparse(conditionCall(err)), collapse = "")), 200)
  # The bound values stay alive until the callback runs, and go afterwards.
  collected <- FALSE
  local({
    held <- new.env()
    reg.finalizer(held, function(e) collected <<- TRUE)
    schedule(function(e) NULL, 0, held, loop = loop)
  })
  gc()
  expect_false(collected)
  expect_true(run_now(loop = loop))
  gc()
  expect_true(collected)
})
