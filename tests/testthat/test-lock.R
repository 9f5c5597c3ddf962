# The one table lock: never held while R runs code or allocates, and never
# left held when R jumps out of a routine.

probe <- function() client()$lock_probe

test_that("a run's wait checks for interrupts with the table lock free", {
  loop <- local_loop()
  probe()$in_polled_events(loop, TRUE)
  withr::defer(probe()$in_polled_events(loop, FALSE))
  run_loop(loop, timeout = 0.3)
  counts <- probe()$in_polled_events(loop, FALSE)
  expect_gt(counts[1], 0L)  # R's interrupt check ran the hook
  expect_identical(counts[2], 0L)  # and another thread could schedule meanwhile
})

# Runs `call` with R's protection stack filled to each depth from a little
# below the room left down to none, so that R fails at every allocation
# on the routine's way in turn.
with_each_failure_point <- function(call, after = function(fill) NULL) {
  room <- probe()$protect_room()
  for (fill in seq(max(0L, room - 100L), room)) {
    probe()$with_protect_fill(fill, call)
    after(fill)
  }
}

test_that("a listing that R fails part way through leaves the lock free", {
  loop <- local_loop()
  for (i in 1:3) sched(function() NULL, 100, loop)
  with_each_failure_point(as.call(list(quote(.Call), routine("list_queue_"), loop)), function(fill) {
    expect_true(probe()$schedule_returns_within(loop, 5000L), label = paste("fill", fill))
  })
})

test_that("a schedule that R fails part way through leaves nothing behind", {
  loop <- local_loop()
  collected <- FALSE
  local({
    held <- new.env()
    reg.finalizer(held, function(e) collected <<- TRUE)
    sched(function() held, 100, loop)
  })
  call <- as.call(list(quote(.Call), routine("execTovrel"), function() NULL, 100, loop))
  with_each_failure_point(call)
  # Every failed schedule let go of the loop: deleting it frees its queue.
  rcall("deleteCallbackRegistry", loop)
  gc()
  expect_true(collected)
})
