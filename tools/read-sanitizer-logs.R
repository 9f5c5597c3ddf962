# Reads the sanitizer logs of an R suite run: sanitizer errors fail, and
# so do leaks whose stacks pass through the package's own sources (R
# keeps much of its memory to the end, and that is not ours to report).
logs <- list.files(commandArgs(trailingOnly = TRUE)[[1]], full.names = TRUE)
errors <- 0L
leaks <- 0L
other_leaks <- 0L
for (log in logs) {
  text <- readLines(log, warn = FALSE)
  starts <- grep("ERROR: AddressSanitizer|runtime error:|ERROR: .*Sanitizer", text)
  starts <- setdiff(starts, grep("LeakSanitizer: detected memory leaks", text))
  if (length(starts)) {
    errors <- errors + length(starts)
    cat(sprintf("== %s\n", log))
    cat(head(text, 60), sep = "\n")
  }
  blocks <- split(text, cumsum(text == ""))
  for (b in blocks) {
    if (!any(grepl("(Direct|Indirect) leak of", b))) next
    if (any(grepl("/src/(platform|queue|driver|fdwait|rbinding)/", b))) {
      leaks <- leaks + 1L
      cat(sprintf("== leak through our code in %s\n", log))
      cat(b, sep = "\n")
    } else {
      other_leaks <- other_leaks + 1L
    }
  }
}
cat(sprintf("sanitizer logs: %d files, %d errors, %d leaks through our code, %d elsewhere (R)\n",
            length(logs), errors, leaks, other_leaks))
quit(status = if (errors + leaks > 0) 1 else 0)
