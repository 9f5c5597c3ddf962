clock <- function() .Call(routine("clock"))

test_that("a repeating timer keeps its rate on the loop's clock, skips the ticks it missed and is never early", {
  loop <- create_loop()
  on.exit(destroy_loop(loop))
  interval <- 0.2
  # Tick 1 takes half an interval, tick 2 two and a half.
  busy <- c(0.5, 2.5, 0) * interval
  at <- numeric()
  back <- numeric()
  s0 <- clock()
  cancel <- schedule_every(function(tag) {
    at[length(at) + 1] <<- clock()
    Sys.sleep(busy[length(at)])
    expect_identical(tag, "t")
    back[length(at)] <<- clock()
  }, interval, "t", loop = loop)
  # The next tick's due time on the clock, within [low, high]: the queue
  # gives it relative to a moment between the two readings around it.
  low <- high <- numeric()
  for (k in 1:3) {
    expect_true(run_now(timeout = 30, loop = loop))
    before <- clock()
    queue <- list_queue(loop)
    after <- clock()
    expect_identical(nrow(queue), 1L)
    low[k] <- before + queue$due_in
    high[k] <- after + queue$due_in
  }
  # Each tick at or after its slot start + k * interval: never early,
  # and tick 3 in slot 5 or later, slots 3 and 4 having passed in tick 2.
  expect_true(all(at - s0 >= c(1, 2, 5) * interval))
  # The next tick is due in the first slot that starts after fn returned:
  # it counts from the slots, not from when fn returned (which would leave
  # a whole interval), and is never in the past (a burst of the missed
  # ticks). A slot starts a whole number of intervals after s0, give or
  # take what schedule_every() took to read the clock itself.
  slack <- 0.01
  slot <- round((low - s0) / interval)
  expect_true(all(abs(low - s0 - slot * interval) <= high - low + slack))
  expect_true(all(high >= back))
  expect_true(all(low - interval <= back + slack))
  expect_output(print(cancel), sprintf("<tovrel2 canceller for a timer every 0.2 s on loop %d>",
                                       loop_id(loop)), fixed = TRUE)
  expect_true(cancel())
  expect_false(cancel())
  expect_true(is_idle(loop))
})

test_that("a repeating timer stops when cancelled from inside its function, or when the function fails", {
  loop <- create_loop()
  on.exit(destroy_loop(loop))
  n <- 0
  inside <- NULL
  cancel <- schedule_every(function() {
    n <<- n + 1
    if (n == 2) inside <<- cancel()
  }, 0.01, loop = loop)
  expect_true(run_now(timeout = 30, loop = loop))
  expect_true(run_now(timeout = 30, loop = loop))
  expect_true(inside)
  expect_identical(n, 2)
  expect_true(is_idle(loop))
  expect_false(cancel())

  # The error reaches run_now() with its class, as any callback's.
  cancel <- schedule_every(function() stop(errorCondition("tick failed", class = "my_error")), 0.01,
                           loop = loop)
  expect_error(run_now(timeout = 30, loop = loop), "tick failed", class = "my_error")
  expect_true(is_idle(loop))
  expect_false(cancel())
})

test_that("a repeating timer's interval must be a positive finite number", {
  f <- function() NULL
  cases <- list(
    list(0, "`interval` must be more than 0 seconds and finite, not 0."),
    list(-1, "`interval` must be more than 0 seconds and finite, not -1."),
    list(Inf, "`interval` must be more than 0 seconds and finite, not Inf."),
    list(NA, "`interval` must be a single number, not NA."),
    list("1", "`interval` must be a single number, not the string \"1\".")
  )
  for (case in cases) {
    err <- tryCatch(schedule_every(f, case[[1]]), error = function(e) e)
    expect_s3_class(err, "tovrel2_invalid_argument")
    expect_identical(conditionMessage(err), case[[2]])
    expect_identical(as.character(conditionCall(err)[[1]]), "schedule_every")
  }
  gone <- create_loop()
  destroy_loop(gone)
  expect_error(schedule_every(f, 1, loop = gone), class = "tovrel2_loop_destroyed")
  expect_true(is_idle(current_loop()))
})

test_that("a repeating timer runs by itself at an interactive prompt and stops for good on an error", {
  r <- interactive_r()
  r$send("n <- 0; cancel <- schedule_every(function() { n <<- n + 1; if (n == 3) stop('third tick') }, 0.05)")
  r$wait_for("third tick", "err")
  r$idle(0.3)
  r$send("cat('TICKS', n, cancel(), is_idle(global_loop()), '\\n')")
  r$wait_for("TICKS 3 FALSE TRUE")
  r$send("q('no')", wait = FALSE)
})
