test_that("inside a callback the current loop is the callback's, and it is restored", {
  top <- local_loop()
  child <- local_loop(top)
  seen <- integer()
  sched(function() seen <<- c(seen, rcall("getCurrentRegistryId")), -1, top)
  sched(function() seen <<- c(seen, rcall("getCurrentRegistryId")), -1, child)
  before <- rcall("getCurrentRegistryId")
  run_loop(top)
  expect_equal(seen, c(top, child))
  expect_identical(rcall("getCurrentRegistryId"), before)
})

test_that("a failing callback's error reaches R unchanged and the rest stay queued", {
  top <- local_loop()
  child <- local_loop(top)
  ran <- character()
  sched(function() ran <<- c(ran, "first"), -1, top)
  sched(function() stop("boom 100% broken"), -1, top)
  sched(function() ran <<- c(ran, "third"), -1, top)
  sched(function() ran <<- c(ran, "child"), -1, child)
  before <- rcall("getCurrentRegistryId")
  err <- tryCatch(run_loop(top), error = function(e) e)
  expect_identical(conditionMessage(err), "boom 100% broken")
  expect_identical(ran, "first")
  expect_identical(rcall("getCurrentRegistryId"), before)
  expect_length(rcall("list_queue_", top), 1)
  expect_true(run_loop(top))
  expect_identical(ran, c("first", "third", "child"))
})

test_that("a callback may run a loop itself, and its errors unwind both levels", {
  outer <- local_loop()
  inner <- local_loop()
  trail <- character()
  sched(function() stop("inner failure"), -1, inner)
  sched(function() {
    trail <<- c(trail, "outer")
    expect_false(rcall("idle", inner))
    run_loop(inner)
    trail <<- c(trail, "not reached")
  }, -1, outer)
  before <- rcall("getCurrentRegistryId")
  expect_error(run_loop(outer), "inner failure", fixed = TRUE)
  expect_identical(trail, "outer")
  expect_identical(rcall("getCurrentRegistryId"), before)
  # the lock and the depth count are free: both loops still work
  sched(function() trail <<- c(trail, "again"), -1, inner)
  expect_true(run_loop(inner))
  expect_identical(trail, c("outer", "again"))
})

test_that("random numbers drawn in a callback advance the seed seen afterwards", {
  loop <- local_loop()
  set.seed(1)
  seed_before <- .Random.seed
  drawn <- NULL
  sched(function() drawn <<- runif(1), -1, loop)
  run_loop(loop)
  expect_false(identical(.Random.seed, seed_before))
  set.seed(1)
  expect_identical(drawn, runif(1))
})

test_that("a blocking run times out with nothing due and wakes once something is", {
  loop <- local_loop()
  expect_false(run_loop(loop, timeout = 0.3))
  ran <- FALSE
  sched(function() ran <<- TRUE, 0.3, loop)
  expect_true(run_loop(loop, timeout = 30))
  expect_true(ran)
})

test_that("a scheduled closure with no other reference survives gc", {
  loop <- local_loop()
  env <- new.env()
  local({
    big <- runif(10)
    sched(function() assign("sum", sum(big), envir = env), -1, loop)
  })
  gc()
  gc()
  run_loop(loop)
  expect_true(is.numeric(env$sum))
})

test_that("scheduling, listing and running hold up under gctorture", {
  loop <- local_loop()
  n <- 0
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  for (i in 1:3) sched(function() n <<- n + 1, -1, loop)
  q <- rcall("list_queue_", loop)
  run_loop(loop)
  gctorture(FALSE)
  expect_length(q, 3)
  expect_equal(n, 3)
})

test_that("run_until_idle runs a loop and its descendants until none holds a callback or a wait", {
  p <- local_pipe()
  top <- create_loop()
  child <- create_loop(top)
  on.exit({destroy_loop(child); destroy_loop(top)})
  trail <- character()
  # Work that appears while running: a child's callback scheduled by the
  # parent's, and a descriptor wait on the child that ends at its time-out.
  schedule(function() {
    trail <<- c(trail, "top")
    schedule(function() trail <<- c(trail, "child"), 0.1, loop = child)
  }, 0, loop = top)
  wait_fd(function(ready) trail <<- c(trail, paste("wait", ready)), readfds = p[1], timeout = 0.3,
          loop = child)
  expect_false(is_idle(child))
  expect_true(run_until_idle(timeout = 30, loop = top))
  expect_identical(trail, c("top", "child", "wait FALSE"))
  # is_idle() looks at the loop alone; run_until_idle() at its whole subtree.
  schedule(function() trail <<- c(trail, "late"), 0.1, loop = child)
  expect_true(is_idle(top))
  expect_true(run_until_idle(loop = top))
  expect_identical(trail[length(trail)], "late")
})

test_that("run_until_idle answers FALSE at its time-out and raises what a callback raised", {
  loop <- create_loop()
  on.exit(destroy_loop(loop))
  expect_true(run_until_idle(timeout = 0, loop = loop))
  far <- schedule(function() NULL, 60, loop = loop)
  ticks <- 0
  stop_ticking <- schedule_every(function() ticks <<- ticks + 1, 0.05, loop = loop)
  expect_false(run_until_idle(timeout = 0.3, loop = loop))
  expect_gt(ticks, 0)
  expect_true(stop_ticking())
  expect_true(far())
  schedule(function() stop(errorCondition("failed", class = "my_error")), 0, loop = loop)
  expect_error(run_until_idle(loop = loop), "failed", class = "my_error")
  # A child's callback may destroy the loop being run.
  child <- create_loop(loop)
  schedule(function() destroy_loop(loop), 0, loop = child)
  schedule(function() NULL, 60, loop = loop)
  err <- tryCatch(run_until_idle(timeout = 30, loop = loop), error = function(e) e)
  expect_s3_class(err, "tovrel2_loop_destroyed")
  expect_identical(conditionMessage(err), sprintf("loop %d was destroyed.", loop_id(loop)))
  destroy_loop(child)
  expect_error(run_until_idle(timeout = -1), "`timeout` must be 0 or more seconds", class = "tovrel2_error")
})

test_that("the error a run raises names the failing callback, its class, message and fields unchanged", {
  loop <- create_loop()
  on.exit(destroy_loop(loop))
  mine <- structure(class = c("my_error", "error", "condition"),
                    list(message = "mine", call = NULL, extra = 1))
  inner <- create_loop()
  on.exit(destroy_loop(inner), add = TRUE)
  cases <- list(
    list(start = function() schedule(function() stop("plain"), 0, loop = loop),
         run = function() run_now(loop = loop), class = "simpleError", message = "plain", in_loop = loop),
    list(start = function() schedule(function() stop(mine), 0, loop = loop),
         run = function() run_until_idle(loop = loop), class = "my_error", message = "mine",
         in_loop = loop),
    list(start = function() wait_fd(function(ready) stop("in a wait"), timeout = 0, loop = loop),
         run = function() run_until_idle(loop = loop), class = "simpleError", message = "in a wait",
         in_loop = loop),
    # A run inside a callback: the fields name the innermost callback.
    list(start = function() {
      schedule(function() stop("deep"), 0, loop = inner)
      schedule(function() run_now(loop = inner), 0, loop = loop)
    }, run = function() run_now(loop = loop), class = "simpleError", message = "deep", in_loop = inner)
  )
  for (case in cases) {
    ids <- list_queue(case$in_loop)$id
    case$start()
    id <- setdiff(c(list_queue(case$in_loop)$id, list_waits(case$in_loop)$id), ids)
    err <- tryCatch(case$run(), error = function(e) e)
    expect_identical(class(err)[[1]], case$class)
    expect_identical(conditionMessage(err), case$message)
    expect_identical(err$callback_loop, loop_id(case$in_loop))
    expect_identical(err$callback_id, id[length(id)])
    expect_match(err$callback_origin, "^test-run\\.R#[0-9]+$|descriptor wait")
  }
  expect_identical(tryCatch({
    schedule(function() stop(mine), 0, loop = loop)
    run_now(loop = loop)
  }, my_error = function(e) e$extra), 1)
})
