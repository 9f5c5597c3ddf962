// The cancellers that schedule(), wait_fd() and watch_fd() return:
// function() .Call(<routine>, <what it cancels>), of class
// c("tovrel2_cancel", "function"), enclosed by R's base environment, so
// that it holds no more than its call: a hundred thousand kept
// cancellers cost R's collector little and a cancel touches few objects.
// R's main thread; REQUIRES: inside tovrel2::unwind_protect.
#ifndef TOVREL2_RBINDING_CANCELLER_H
#define TOVREL2_RBINDING_CANCELLER_H

#include <cpp11/R.hpp>

#include <cstdint>

namespace tovrel2 {

// The largest id a double holds exactly; a canceller keeps larger ones
// as text.
const uint64_t kExactInDouble = uint64_t(1) << 53;

// A callback's: the routine gets c(<id>, <loop id>), numbers or (past
// what a double holds exactly) their text. Its print method words it
// from that pair.
SEXP callbackCanceller(SEXP cancelRoutine, uint64_t id, int loopId);
// A wait's or watch's: the routine gets its handle; `what` is what its
// print method shows.
SEXP handleCanceller(SEXP cancelRoutine, SEXP handle, const char* what);

}  // namespace tovrel2

#endif
