// Native callbacks that fail the C++ way, as a careless client's might.
#include <R.h>
#include <Rinternals.h>

#include <stdexcept>

#include <tovrel2.h>

namespace {
void throw_std(void*) { throw std::runtime_error("client callback failed"); }
void throw_other(void*) { throw 42; }
}  // namespace

extern "C" SEXP c_schedule_throwing(SEXP loop, SEXP kind) {
  tovrel2_api_init();
  void (*fn)(void*) = Rf_asInteger(kind) == 1 ? throw_std : throw_other;
  return Rf_ScalarLogical(tovrel2_execTovrelNative2(fn, nullptr, 0, Rf_asInteger(loop)) != 0);
}
