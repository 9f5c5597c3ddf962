#include "callback.h"

#include <stdexcept>

#include "rcall/unwind.h"

std::atomic<uint64_t> nextCallbackId(1);

namespace {

// A null callback stands for a native one, described by its kind.
SEXP representation(uint64_t id, const Timestamp& when, SEXP callback, const char* kind) {
  double secs = when.diff_secs(Timestamp());
  return tovrel2::unwind_protect([&]() -> SEXP {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(out, 2,
                   callback != nullptr ? callback
                                       : Rf_ScalarString(Rf_mkCharCE(kind, CE_UTF8)));
    SET_VECTOR_ELT(out, 0, Rf_ScalarReal(static_cast<double>(id)));
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal(secs));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_STRING_ELT(names, 0, Rf_mkCharCE("id", CE_UTF8));
    SET_STRING_ELT(names, 1, Rf_mkCharCE("when", CE_UTF8));
    SET_STRING_ELT(names, 2, Rf_mkCharCE("callback", CE_UTF8));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
  });
}

}  // namespace

StdFunctionCallback::StdFunctionCallback(Timestamp when, std::function<void()> function)
    : Callback(when), function(std::move(function)) {
  callbackId = drawId();
}

StdFunctionCallback::~StdFunctionCallback() {
  if (onDrop) (*onDrop)();
}

void StdFunctionCallback::setOnDrop(std::function<void()> hook) {
  onDrop.reset(hook ? new std::function<void()>(std::move(hook)) : nullptr);
}

void StdFunctionCallback::invoke() const {
  onDrop.reset();
  try {
    if (!function) throw std::bad_function_call();
    function();
  } catch (const cpp11::unwind_exception&) {
    throw;
  } catch (const std::exception&) {
    throw;
  } catch (...) {
    throw std::runtime_error("C++ exception of unknown type");
  }
}

SEXP StdFunctionCallback::rRepresentation() const {
  return representation(callbackId, when, nullptr, kind);
}

cpp4rFunctionCallback::cpp4rFunctionCallback(Timestamp when, SEXP function)
    : Callback(when), function(function) {
  callbackId = drawId();
}

void cpp4rFunctionCallback::invoke() const {
  SEXP fn = function;
  // A jump resets R's protection stack to where it stood at entry, so
  // the call object needs no C++ owner.
  tovrel2::unwind_protect([&] {
    SEXP call = PROTECT(Rf_lang1(fn));
    Rf_eval(call, R_GlobalEnv);
    UNPROTECT(1);
  });
}

SEXP cpp4rFunctionCallback::rRepresentation() const {
  return representation(callbackId, when, function, nullptr);
}
