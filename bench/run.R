# Runs every benchmark case in a fresh R process; prints `name value unit`
# lines, then a table. Usage: Rscript bench/run.R LIB [case ...]
args <- commandArgs(trailingOnly = TRUE)
lib <- args[[1]]
source_cases <- function() {
  .libPaths(c(lib, .libPaths()))
  sys.source("bench/cases.R", envir = environment())
  cases
}
wanted <- if (length(args) > 1) args[-1] else c(names(source_cases()), "autorun")
rscript <- file.path(R.home("bin"), "Rscript")
lines <- character()
for (case in wanted) {
  code <- if (case == "autorun") {
    sprintf('.libPaths(c("%s", .libPaths())); source("bench/autorun.R")', lib)
  } else {
    sprintf('.libPaths(c("%s", .libPaths())); sys.source("bench/cases.R", envir = environment()); cases[["%s"]]()',
            lib, case)
  }
  out <- system2(rscript, c("--vanilla", "-e", shQuote(code)), stdout = TRUE, stderr = FALSE)
  out <- grep("^[a-z_0-9]+ [-0-9.e+]+ [^ ]+$", out, value = TRUE)
  cat(out, sep = "\n")
  lines <- c(lines, out)
}
parts <- do.call(rbind, strsplit(lines, " "))
tab <- data.frame(figure = parts[, 1], value = as.numeric(parts[, 2]), unit = parts[, 3])
# The limits the figures are held against (upper bounds, in their units).
targets <- c(schedule_run_native = 1000, schedule_run_r_ratio = 4, wake_latency_ratio = 2,
             fd_latency_ratio = 3, thread_throughput = 1000, autorun_latency_median = 11,
             idle_cpu = 0.01, idle_wakeups = 1)
tab$target <- ifelse(tab$figure %in% names(targets), sprintf("<= %g", targets[tab$figure]), "")
tab$met <- ifelse(tab$figure %in% names(targets),
                  ifelse(tab$value <= targets[tab$figure], "yes", "NO"), "")
tab$value <- signif(tab$value, 4)
cat("\n")
print(tab, row.names = FALSE, right = FALSE)
