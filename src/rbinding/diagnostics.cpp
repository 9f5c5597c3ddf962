/*
 * Keeps a process-wide log level as an index into a table of names, formats messages for standard
 * error in a fixed buffer, and wraps R's weak-reference calls in unwind_protect.
 */
#include "diagnostics.h"

#include <cstdarg>
#include <cstdio>

#include "platform/process/stderr_write.h"
#include "rcall/unwind.h"

namespace tovrel2 {

extern "C" {
int log_level_ = 1;
}

namespace {
const char* const kLevelNames[] = {"OFF", "ERROR", "WARN", "INFO", "DEBUG"};
const int kLevels = 5;
}  // namespace

// Returns the level from before the call: with 2 stored, "DEBUG" stores 4 and returns "WARN".
// Names match exactly, case included.
std::string log_level(const std::string& level) {
  int previous = log_level_;
  if (!level.empty()) {
    int found = -1;
    for (int i = 0; i < kLevels; ++i) {
      if (level == kLevelNames[i]) found = i;
    }
    if (found < 0) tovrel2::stop("Unknown value for `level`");
    log_level_ = found;
  }
  return previous >= 0 && previous < kLevels ? kLevelNames[previous] : "";
}

}  // namespace tovrel2

extern "C" int err_printf(const char* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  if (n < 0) return -1;
  // vsnprintf reports the length the whole text needs, so a 5000-character message is cut to the
  // 4095 bytes that buf really holds.
  size_t len = static_cast<size_t>(n) < sizeof(buf) - 1 ? static_cast<size_t>(n) : sizeof(buf) - 1;
  return tovrel2::writeStderr(buf, len);
}

namespace tovrel2 {

bool using_ubsan() { return false; }

SEXP new_weakref(SEXP obj) {
  return tovrel2::unwind_protect(
      [&]() -> SEXP { return R_MakeWeakRef(obj, R_NilValue, R_NilValue, FALSE); });
}

SEXP wref_key(SEXP ref) {
  if (ref == R_NilValue) return R_NilValue;
  return tovrel2::unwind_protect([&]() -> SEXP { return R_WeakRefKey(ref); });
}

}  // namespace tovrel2
