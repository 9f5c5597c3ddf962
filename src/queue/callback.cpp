/*
 * Gives native and R-function callbacks their ids, runs them and describes them to R. Each
 * constructor draws the next id, which breaks ties between equal due times. A native callback ends
 * either through invoke(), which discards its drop hook, or unrun in its destructor, which calls
 * the hook.
 */
#include "callback.h"

#include <stdexcept>

#include "platform/process/code_name.h"
#include "queue/r_slots.h"
#include "rcall/held_callback.h"
#include "rcall/unwind.h"

namespace tovrel2 {

std::atomic<uint64_t> nextCallbackId(1);

SEXP Callback::rRepresentation(const Timestamp& now) const {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  // Stored at once in the protected list, as the allocations below could otherwise collect it.
  SET_VECTOR_ELT(out, 2, callbackValue());
  // A double holds the id exactly up to 2^53.
  SET_VECTOR_ELT(out, 0, Rf_ScalarReal(static_cast<double>(callbackId)));
  SET_VECTOR_ELT(out, 1, Rf_ScalarReal(when.diff_secs(now)));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkCharCE("id", CE_UTF8));
  SET_STRING_ELT(names, 1, Rf_mkCharCE("when", CE_UTF8));
  SET_STRING_ELT(names, 2, Rf_mkCharCE("callback", CE_UTF8));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(2);
  return out;
}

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
  // Discarded before the call, so the hook stays unused even when the function throws.
  onDrop.reset();
  try {
    if (!function) throw std::bad_function_call();
    function();
  } catch (const cpp11::unwind_exception&) {
    throw;
  } catch (const std::exception&) {
    throw;
  } catch (...) {
    // Anything not derived from std::exception is replaced, so a caller catching that type misses
    // nothing.
    throw std::runtime_error("C++ exception of unknown type");
  }
}

SEXP StdFunctionCallback::callbackValue() const {
  return Rf_ScalarString(Rf_mkCharCE(kind, CE_UTF8));
}

std::string StdFunctionCallback::reportedName() const {
  // Null unless the function holds a NativeCall; a lambda, say, reports no name.
  const NativeCall* call = function.target<NativeCall>();
  if (call == nullptr) return std::string();
  std::string name = nameOfCode(reinterpret_cast<const void*>(call->func));
  return name.empty() ? name : std::string(kind) + " " + name;
}

cpp4rFunctionCallback::cpp4rFunctionCallback(Timestamp when, SEXP function)
    : Callback(when), slot(tovrel2::holdRValue(function)) {
  callbackId = drawId();
}

cpp4rFunctionCallback::~cpp4rFunctionCallback() { tovrel2::releaseRValue(slot); }

void cpp4rFunctionCallback::invoke() const {
  // The slot keeps fn reachable, so the callback must outlive this call.
  SEXP fn = tovrel2::heldRValue(slot);
  // A jump resets R's protection stack to where it stood at entry, so
  // the call object needs no C++ owner.
  tovrel2::unwind_protect([&] { callHeld(fn, R_NilValue); });
}

SEXP cpp4rFunctionCallback::callbackValue() const {
  return heldFunction(tovrel2::heldRValue(slot));
}

}  // namespace tovrel2
