#include "run_wake.h"

#include <atomic>
#include <memory>

#include "driver/sleep/service_readiness.h"
#include "platform/poll/fd_poll.h"
#include "platform/wake/poll_wake.h"

namespace tovrel2 {
namespace {

// Never destroyed: a producer may still be signalling through the one it
// read, and a descriptor closed under it could be another's by then.
std::atomic<PollWake*> channel{nullptr};
// What a producer finds: nothing to wake; a sleep in its poll, which it
// signals; or a sleep already awake for the service's hand-over, which
// it only tells through this, so that neither writes nor drains.
enum State : int { kAwake, kSleeping, kWatching };
std::atomic<int> state{kAwake};
// Set in a forked child, whose channel is still the parent's: a child
// that drained it would take the parent's wake-ups.
std::atomic<bool> inheritedChannel{false};
// R's main thread only: the last sleep was cut short by its channel,
// which the next sleep drains before it polls, so that the drain's
// syscall is not between a wake-up and the callbacks it is for.
bool signalled = false;
bool triedToCreate = false;
bool broken = false;
bool serviceFdBroken = false;

bool handedOver() { return state.load(std::memory_order_seq_cst) == kAwake; }

PollWake* ownChannel() {
  PollWake* current = channel.load(std::memory_order_relaxed);
  if (inheritedChannel.exchange(false)) {
    current = nullptr;
    triedToCreate = false;
  }
  if (current != nullptr || triedToCreate) return current;
  triedToCreate = true;
  std::unique_ptr<PollWake> made = createPollWake();
  current = made.release();
  channel.store(current);
  return current;
}

}  // namespace

bool runWakeAnnounce() {
  if (broken || ownChannel() == nullptr) return false;
  // Before the look at the queues: a producer whose work that look
  // misses reads this after its work, and so wakes the sleep.
  state.store(kSleeping, std::memory_order_seq_cst);
  return true;
}

void runWakeSleep(double timeoutSecs) {
  PollWake* own = channel.load(std::memory_order_relaxed);
  if (signalled) {
    signalled = false;
    own->drain();
    // A producer that came after the announce may have written before
    // that drain: it has said so here, and this run looks again instead.
    if (state.load(std::memory_order_seq_cst) != kSleeping) {
      signalled = true;
      state.store(kAwake, std::memory_order_seq_cst);
      return;
    }
  }
  struct pollfd records[2] = {own->record(), own->record()};
  int serviceFd = serviceFdBroken ? -1 : serviceReadiness().fd;
  records[1] = pollRecord(serviceFd, kPollRead);
  size_t count = serviceFd >= 0 ? 2 : 1;
  if (count == 2) sleepOnReadiness(true);
  int polled = pollFor(records, count, timeoutSecs);
  bool onlyReadiness = count == 2 && polled > 0 && records[0].revents == 0 &&
                       (records[1].revents & POLLIN) && !(records[1].revents & POLLNVAL);
  // Still claimed through the check below, so that the service goes on
  // leaving the reports to this thread.
  if (count == 2 && !onlyReadiness) sleepOnReadiness(false);
  if (polled < 0 || (records[0].revents & POLLNVAL)) {
    // Its descriptor was closed under it (R code may close any): every
    // later sleep would end at once and the run would spin.
    broken = true;
  } else if (count == 2 && (records[1].revents & POLLNVAL)) {
    // Closed under it, as the channel may be: polled on, it would end
    // every sleep at once.
    serviceFdBroken = true;
  } else if (onlyReadiness) {
    // The service woke with this thread: this thread checks the reports,
    // or the service's hand-over comes in a moment.
    int expected = kSleeping;
    if (state.compare_exchange_strong(expected, kWatching, std::memory_order_seq_cst)) {
      if (!takeReadiness(serviceFd)) awaitHandOver(handedOver);
      state.store(kAwake, std::memory_order_seq_cst);
      return;
    }
    sleepOnReadiness(false);
  }
  state.store(kAwake, std::memory_order_seq_cst);
  // A signal that lands after this is taken by the next sleep's drain,
  // or wakes it once more for nothing.
  if (polled > 0 && records[0].revents != 0) signalled = true;
}

void runWakeAfterForkChild() {
  state.store(kAwake);
  sleepOnReadiness(false);
  signalled = false;  // the parent's to drain
  inheritedChannel.store(true);
}

void runWakeWithdraw() { state.store(kAwake, std::memory_order_seq_cst); }

void runWakeNotify() {
  if (state.load(std::memory_order_seq_cst) == kAwake) return;
  if (state.exchange(kAwake, std::memory_order_seq_cst) != kSleeping) return;
  PollWake* own = channel.load(std::memory_order_acquire);
  if (own != nullptr) own->signal();
}

}  // namespace tovrel2
