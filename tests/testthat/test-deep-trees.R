# Loop trees far deeper than the C stack: every run, query, pruning and
# destruction walks them level by level.

# Loops first..first+n-1, each the child of the one before, made with the
# routines directly. Whatever is left of the chain goes with the test.
local_chain <- function(n, first = 20000000L, env = parent.frame()) {
  ids <- first + seq_len(n) - 1L
  create <- routine("createCallbackRegistry")
  .Call(create, ids[1], -1L)
  for (i in 2:n) .Call(create, ids[i], ids[i - 1L])
  withr::defer({
    exists <- routine("existsCallbackRegistry")
    delete <- routine("deleteCallbackRegistry")
    for (id in ids) if (.Call(exists, id)) .Call(delete, id)
  }, envir = env)
  ids
}

test_that("a chain of a million loops runs its deepest callback and leaves the lock free", {
  ids <- local_chain(1e6)
  root <- ids[1]
  deepest <- ids[length(ids)]
  ran <- 0L
  sched(function() ran <<- ran + 1L, -1, deepest)
  expect_lt(rcall("nextOpSecs", root), 0)
  expect_true(rcall("idle", root))
  expect_true(run_loop(root))
  expect_identical(ran, 1L)
  expect_identical(rcall("nextOpSecs", root), Inf)
  expect_false(run_loop(root))
  expect_true(client()$lock_probe$schedule_returns_within(local_loop(), 5000L))

  # Dropping every handle, root first: each pruning removes one loop and
  # leaves its child a root, until the whole chain is gone.
  sched(function() NULL, 100, deepest)
  notify <- routine("notifyRRefDeleted")
  for (id in ids) .Call(notify, id)
  expect_false(rcall("existsCallbackRegistry", deepest))
})
