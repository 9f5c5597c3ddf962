// The stored log level, a raw print to standard error, the sanitizer
// flag and R weak references. R's main thread, except err_printf.
#ifndef TOVREL2_RBINDING_DIAGNOSTICS_H
#define TOVREL2_RBINDING_DIAGNOSTICS_H

#include <cpp11/R.hpp>

#include <string>

extern "C" int err_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

namespace tovrel2 {

// Exported under its plain name.
extern "C" int log_level_;
std::string log_level(const std::string& level);
bool using_ubsan();
SEXP new_weakref(SEXP obj);
SEXP wref_key(SEXP ref);

}  // namespace tovrel2

#endif
