// Keeps the R values of queued callbacks reachable for R's garbage
// collector: one preserved R list with a slot per value, and a free list
// of slots. Holding a value allocates in R only when the list grows (under
// unwind protection); releasing never allocates. Compared with one
// protection cell per value, the collector walks one vector and nothing is
// allocated per callback.
//
// R's main thread only. Takes no lock: call it with the table lock free.
#ifndef TOVREL2_QUEUE_R_SLOTS_H
#define TOVREL2_QUEUE_R_SLOTS_H

#include <cpp11/R.hpp>

#include <cstddef>

namespace tovrel2 {

// Returns the slot now holding `value`. An R failure while growing leaves
// as cpp11::unwind_exception, with nothing held.
size_t holdRValue(SEXP value);
// The value held in `slot`.
SEXP heldRValue(size_t slot);
// Frees `slot`; its value may then be collected.
void releaseRValue(size_t slot) noexcept;

}  // namespace tovrel2

#endif
