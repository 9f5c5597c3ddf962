#include "callback_intake.h"

namespace tovrel2 {

char CallbackIntake::closedMarkByte;
std::atomic<int> CallbackIntake::sleepers(0);

namespace {
// Handed out in turn, so that a few producers each have a lane.
std::atomic<unsigned> lanesGiven(0);
thread_local unsigned ownLane = lanesGiven.fetch_add(1, std::memory_order_relaxed);
}  // namespace

CallbackIntake::~CallbackIntake() {
  // Whatever was never taken goes with the intake.
  close([](int64_t, uint64_t, std::shared_ptr<Callback>&&) {});
}

CallbackIntake::Push CallbackIntake::push(std::shared_ptr<StdFunctionCallback>& callback) {
  StdFunctionCallback* node = callback.get();
  // The lane owns the callback through the callback's own handle, so
  // pushing allocates nothing.
  node->intakeSelf = std::move(callback);
  std::atomic<StdFunctionCallback*>& head = lanes[ownLane % kLanes].head;
  StdFunctionCallback* top = head.load(std::memory_order_relaxed);
  do {
    if (top == closedMark()) {
      callback = std::move(node->intakeSelf);  // never published
      return Push::refused;
    }
    node->intakeNext = top;
  } while (
      !head.compare_exchange_weak(top, node, std::memory_order_seq_cst, std::memory_order_relaxed));
  return top == nullptr ? Push::first : Push::more;
}

}  // namespace tovrel2
