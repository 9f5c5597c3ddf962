/*
 * Lends each nested unwind_protect its own R continuation token, and raises formatted R errors
 * that leave as C++ exceptions.
 */
#include "unwind.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrel2 {
namespace detail {

// R's main thread only, like every caller.
static std::vector<SEXP> tokens;
static size_t depth = 0;

SEXP enterUnwindDepth() {
  // With two tokens kept, a third nested call makes one; later calls that deep reuse it.
  if (depth == tokens.size()) {
    SEXP token = R_MakeUnwindCont();
    R_PreserveObject(token);
    tokens.push_back(token);
  }
  return tokens[depth++];
}

void leaveUnwindDepth() { --depth; }

}  // namespace detail

void stop(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  // The measuring pass consumes ap, so the writing pass needs its own copy.
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string message(n > 0 ? n : 0, '\0');
  std::vsnprintf(&message[0], message.size() + 1, fmt, again);
  va_end(again);
  // Protected, so the jump becomes an exception and message is destroyed.
  unwind_protect([&] { Rf_errorcall(R_NilValue, "%s", message.c_str()); });
  throw std::logic_error("unreachable: R error did not jump");
}

}  // namespace tovrel2
