test_that("a pass runs the loop first, then each child with its own children", {
  top <- local_loop()
  a <- local_loop(top)
  a1 <- local_loop(a)
  b <- local_loop(top)
  ran <- character()
  for (l in list(list(b, "b"), list(a1, "a1"), list(a, "a"), list(top, "top"))) {
    local({
      name <- l[[2]]
      sched(function() ran <<- c(ran, name), -1, l[[1]])
    })
  }
  expect_true(run_loop(top))
  expect_equal(ran, c("top", "a", "a1", "b"))
})

test_that("runAll FALSE runs one of the loop's own and all of its children's", {
  top <- local_loop()
  child <- local_loop(top)
  count <- c(top = 0, child = 0)
  for (i in 1:3) sched(function() count[["top"]] <<- count[["top"]] + 1, -1, top)
  for (i in 1:2) sched(function() count[["child"]] <<- count[["child"]] + 1, -1, child)
  expect_true(run_loop(top, all = FALSE))
  expect_equal(count, c(top = 1, child = 2))
})

test_that("a loop with nothing due of its own still runs its child's due callbacks", {
  top <- local_loop()
  child <- local_loop(top)
  n <- 0
  sched(function() n <<- n + 1, -1, child)
  sched(function() n <<- n + 1, -1, child)
  sched(function() stop("not due"), 3600, top)
  expect_true(run_loop(top))
  expect_equal(n, 2)
})

test_that("creating and deleting loops keeps the tree consistent", {
  top <- local_loop()
  expect_error(rcall("createCallbackRegistry", top, -1L),
               sprintf("Can't create event loop %d because it already exists.", top), fixed = TRUE)
  missing <- new_loop_id()
  id <- new_loop_id()
  expect_error(rcall("createCallbackRegistry", id, missing),
               sprintf("Can't create registry. Parent with id %d does not exist.", missing),
               fixed = TRUE)
  expect_false(rcall("existsCallbackRegistry", id))

  c1 <- local_loop(top)
  c2 <- local_loop(top)
  ran <- 0
  sched(function() ran <<- ran + 1, -1, c1)
  expect_true(rcall("deleteCallbackRegistry", top))
  expect_false(rcall("deleteCallbackRegistry", top))
  expect_true(rcall("existsCallbackRegistry", c1))
  # children are roots now, and still run on their own
  expect_true(run_loop(c1))
  expect_equal(ran, 1)
})

test_that("pruning drops loops R let go of when empty or parentless", {
  root_busy <- local_loop()
  sched(function() stop("never runs"), -1, root_busy)
  expect_true(rcall("notifyRRefDeleted", root_busy))
  expect_false(rcall("existsCallbackRegistry", root_busy))

  top <- local_loop()
  child <- local_loop(top)
  ran <- FALSE
  sched(function() ran <<- TRUE, -1, child)
  expect_true(rcall("notifyRRefDeleted", child))
  expect_true(rcall("existsCallbackRegistry", child))  # not empty and has a parent
  expect_false(rcall("notifyRRefDeleted", child))
  expect_true(run_loop(top))                           # runs it, then prunes it
  expect_true(ran)
  expect_false(rcall("existsCallbackRegistry", child))

  kept <- local_loop()
  run_loop(top)
  expect_true(rcall("existsCallbackRegistry", kept))
  expect_false(rcall("notifyRRefDeleted", new_loop_id()))
})

test_that("loop 0 and the current loop are protected", {
  expect_error(rcall("deleteCallbackRegistry", 0L), "Can't destroy global loop.", fixed = TRUE)
  expect_error(rcall("notifyRRefDeleted", 0L),
               "Can't notify that reference to global loop is deleted.", fixed = TRUE)
  old <- rcall("getCurrentRegistryId")
  on.exit(rcall("setCurrentRegistryId", old))
  rcall("setCurrentRegistryId", 7L)
  expect_error(rcall("deleteCallbackRegistry", 7L), "Can't destroy current loop.", fixed = TRUE)
  expect_error(rcall("notifyRRefDeleted", 7L),
               "Can't notify that reference to current loop is deleted.", fixed = TRUE)
  rcall("setCurrentRegistryId", -5L)
  expect_identical(rcall("getCurrentRegistryId"), -5L)
  rcall("ensureInitialized")
  expect_identical(rcall("getCurrentRegistryId"), -5L)
})

test_that("idle and nextOpSecs describe pending work", {
  top <- local_loop()
  child <- local_loop(top)
  expect_true(rcall("idle", top))
  expect_identical(rcall("nextOpSecs", top), Inf)
  sched(function() NULL, 3600, child)
  expect_true(rcall("idle", top))                  # children are not consulted
  expect_equal(rcall("nextOpSecs", top), 3600, tolerance = 1)
  sched(function() NULL, -5, top)
  expect_false(rcall("idle", top))
  expect_true(rcall("nextOpSecs", top) < 0)
  expect_identical(rcall("list_queue_", local_loop()), list())
  for (r in c("idle", "nextOpSecs", "list_queue_")) {
    expect_error(rcall(r, new_loop_id()), "CallbackRegistry does not exist.", fixed = TRUE)
  }
  expect_error(sched(function() NULL, 0, new_loop_id()), "CallbackRegistry does not exist.",
               fixed = TRUE)
  expect_error(run_loop(new_loop_id()), "CallbackRegistry does not exist.", fixed = TRUE)
})

test_that("destroy_loop returns its answer invisibly", {
  loop <- create_loop()
  for (answer in c(TRUE, FALSE)) expect_identical(withVisible(destroy_loop(loop)), list(value = answer, visible = FALSE))
})
