/*
 * Hands out indexes into one preserved R list, taking them from a stack of free slots and doubling
 * the list when that stack is empty. Growth copies each value to the same index, so slots already
 * handed out stay valid.
 */
#include "r_slots.h"

#include <vector>

#include "rcall/unwind.h"

namespace tovrel2 {

namespace {

const R_xlen_t kFirstCapacity = 64;

struct Slots {
  SEXP list = R_NilValue;  // preserved while not R_NilValue
  std::vector<size_t> free;
};

// Never destroyed: callbacks released while the library unloads still
// find it.
Slots& slots() {
  static Slots* s = new Slots();
  return *s;
}

void grow(Slots& s) {
  R_xlen_t old = s.list == R_NilValue ? 0 : Rf_xlength(s.list);
  R_xlen_t capacity = old == 0 ? kFirstCapacity : 2 * old;
  // Reserved now, so that releasing never allocates.
  s.free.reserve(static_cast<size_t>(capacity));
  SEXP previous = s.list;
  SEXP grown = unwind_protect([&]() -> SEXP {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, capacity));
    for (R_xlen_t i = 0; i < old; ++i) SET_VECTOR_ELT(out, i, VECTOR_ELT(previous, i));
    R_PreserveObject(out);
    UNPROTECT(1);
    return out;
  });
  // The old list goes only once its successor is preserved; a failed allocation leaves before
  // this, with the old list still in place.
  if (previous != R_NilValue) R_ReleaseObject(previous);
  s.list = grown;
  // Pushed from the top down, so the lowest new slot is used first: growing from 64 to 128 hands
  // out 64 next.
  for (R_xlen_t i = capacity - 1; i >= old; --i) s.free.push_back(static_cast<size_t>(i));
}

}  // namespace

size_t holdRValue(SEXP value) {
  Slots& s = slots();
  if (s.free.empty()) grow(s);
  size_t slot = s.free.back();
  s.free.pop_back();
  SET_VECTOR_ELT(s.list, static_cast<R_xlen_t>(slot), value);
  return slot;
}

SEXP heldRValue(size_t slot) { return VECTOR_ELT(slots().list, static_cast<R_xlen_t>(slot)); }

void releaseRValue(size_t slot) noexcept {
  Slots& s = slots();
  SET_VECTOR_ELT(s.list, static_cast<R_xlen_t>(slot), R_NilValue);
  s.free.push_back(slot);
}

}  // namespace tovrel2
