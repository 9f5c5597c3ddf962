# What the exported R functions add to the routines they wrap: schedule()
# and an idle run_now(), each as a ratio to its routine called directly
# in the same process. Usage: Rscript bench/r_api.R LIB
# Prints `name value unit` lines as bench/run.R's cases do.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) > 0) .libPaths(c(args[[1]], .libPaths()))
suppressPackageStartupMessages(library(tovrel2))
e <- asNamespace("tovrel2")
emit <- function(name, value, unit) cat(sprintf("%s %.4g %s\n", name, value, unit))
n <- 100000
loop <- create_loop(NULL)
id <- loop$id
exec <- e$`_tovrel2_execTovrel`
runs <- e$`_tovrel2_execCallbacks`
f <- function() NULL
g <- function(x = 1, ...) NULL
per_call <- function(body) {
  gc()
  t <- system.time(body())[["elapsed"]]
  while (.Call(runs, 0, TRUE, id)) NULL
  t / n * 1e9
}
routine <- per_call(function() for (i in seq_len(n)) .Call(exec, f, 0, id))
plain <- per_call(function() for (i in seq_len(n)) schedule(f, 0, loop))
with_args <- per_call(function() for (i in seq_len(n)) schedule(g, 0, loop))
run_routine <- per_call(function() for (i in seq_len(n)) .Call(runs, 0, TRUE, id))
run_r <- per_call(function() for (i in seq_len(n)) run_now(loop = loop))
emit("r_api_schedule", plain, "ns/call")
emit("r_api_schedule_ratio", plain / routine, "x")
emit("r_api_schedule_with_args_ratio", with_args / routine, "x")
emit("r_api_run_now_idle", run_r, "ns/call")
emit("r_api_run_now_idle_ratio", run_r / run_routine, "x")
invisible(destroy_loop(loop))
