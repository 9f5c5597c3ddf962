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
