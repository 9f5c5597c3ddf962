#include "run_wake.h"

#include <atomic>
#include <memory>

#include "platform/poll_until.h"
#include "platform/wake_channel.h"

namespace tovrel2 {
namespace {

// Never destroyed: a producer may still be signalling through the one it
// read, and a descriptor closed under it could be another's by then.
std::atomic<WakeChannel*> channel{nullptr};
std::atomic<bool> sleeping{false};
// Set in a forked child, whose channel is still the parent's: a child
// that drained it would take the parent's wake-ups.
std::atomic<bool> inheritedChannel{false};
bool triedToCreate = false;
bool broken = false;


WakeChannel* ownChannel() {
  WakeChannel* current = channel.load(std::memory_order_relaxed);
  if (inheritedChannel.exchange(false)) {
    current = nullptr;
    triedToCreate = false;
  }
  if (current != nullptr || triedToCreate) return current;
  triedToCreate = true;
  std::unique_ptr<WakeChannel> made = createWakeChannel();
  current = made.release();
  channel.store(current);
  return current;
}

}  // namespace

bool runWakeAnnounce() {
  if (broken || ownChannel() == nullptr) return false;
  // Before the look at the queues: a producer whose work that look
  // misses reads this after its work, and so wakes the sleep.
  sleeping.store(true, std::memory_order_seq_cst);
  return true;
}

void runWakeSleep(double timeoutSecs) {
  WakeChannel* own = channel.load(std::memory_order_relaxed);
  struct pollfd record = own->record();
  if (pollFor(&record, 1, timeoutSecs) < 0) {
    // Its descriptor was closed under it (R code may close any): every
    // later sleep would fail at once and the run would spin.
    broken = true;
  }
  sleeping.store(false, std::memory_order_seq_cst);
  // A signal that lands after this is taken by the next sleep, which
  // then only looks once more.
  own->drain();
}

void runWakeAfterForkChild() {
  sleeping.store(false);
  inheritedChannel.store(true);
}

void runWakeWithdraw() { sleeping.store(false, std::memory_order_seq_cst); }

void runWakeNotify() {
  if (!sleeping.load(std::memory_order_seq_cst)) return;
  if (!sleeping.exchange(false, std::memory_order_seq_cst)) return;
  WakeChannel* own = channel.load(std::memory_order_acquire);
  if (own != nullptr) own->signal();
}

}  // namespace tovrel2
