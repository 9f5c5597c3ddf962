#include "main_sleep.h"

#include <memory>

#include "driver/process/fork_protocol.h"
#include "driver/sleep/main_sleep_state.h"
#include "platform/poll/fd_poll.h"
#include "platform/wake/poll_wake.h"

namespace tovrel2 {

std::atomic<unsigned> sleepState{0};
std::atomic<void (*)()> promptAfterForkChild{nullptr};
int promptOwnedFd = -1;

namespace {

std::atomic<ServiceReadiness (*)()> currentSource{nullptr};
std::atomic<size_t (*)(int, std::vector<PollReport>&)> roundSource{nullptr};
std::atomic<void (*)()> movedSource{nullptr};
std::atomic<void (*)()> finishSource{nullptr};

// The run's poll wake. Never destroyed: a producer may still be
// signalling through the one it read, and a descriptor closed under it
// could be another's by then.
std::atomic<PollWake*> channel{nullptr};
// Set in a forked child, whose channel is still the parent's: a child
// that drained it would take the parent's wake-ups.
std::atomic<bool> inheritedChannel{false};
bool triedToCreate = false;
// The last sleep was cut short by the channel, which the next sleep
// drains before it polls, so that the drain's syscall is not between a
// wake-up and the callbacks it is for.
bool signalled = false;

// R code may close any descriptor: one found closed under a poll is let
// go for good, since polled on it would end every sleep at once.
enum class Broken { runWake, readiness };
bool runWakeBroken = false;
bool readinessBroken = false;

// The stand-in is a duplicate, which the closing of the number it
// stands for leaves open: only the runs' polls let it go.
void abandon(Broken which) {
  if (which == Broken::runWake) {
    runWakeBroken = true;
  } else {
    readinessBroken = true;
  }
}

size_t takeRound(int fd) {
  // Kept, so that no wake-up allocates.
  static std::vector<PollReport> reported;
  auto round = roundSource.load();
  if (round == nullptr || fd < 0) return 0;
  reported.clear();
  try {
    return round(fd, reported);
  } catch (...) {
    // Out of memory: the reports stay with their waits' next round.
    return 0;
  }
}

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

// Memory, atomics and dup2 only: every descriptor here is the parent's.
void inChildAfterFork() {
  sleepState.store(0);
  signalled = false;  // the parent's to drain
  inheritedChannel.store(true);
  if (auto prompt = promptAfterForkChild.load()) prompt();
}

}  // namespace

void claimRounds(unsigned owner) {
  if ((sleepState.fetch_or(owner) & kOwners) != 0) return;
  if (auto moved = movedSource.load()) moved();
}

void giveBackRounds(unsigned owner) {
  if ((sleepState.fetch_and(~owner) & kOwners) != owner) return;
  if (auto moved = movedSource.load()) moved();
}

bool readinessAbandoned() { return readinessBroken; }

void setSleepForkStep() {
  static bool set = false;
  if (!set) set = setForkSteps(ForkStage::mainSleep, {nullptr, nullptr, inChildAfterFork});
}

void setReadinessSource(ReadinessSource source) {
  roundSource.store(source.takeRound);
  movedSource.store(source.roundsMoved);
  finishSource.store(source.finishRound);
  currentSource.store(source.current);
}

ServiceReadiness serviceReadiness() {
  auto current = currentSource.load();
  return current != nullptr ? current() : ServiceReadiness{-1, 0};
}

bool mainThreadOwnsRounds() { return (sleepState.load() & kOwners) != 0; }

bool runSleepAnnounce() {
  setSleepForkStep();
  if (runWakeBroken || ownChannel() == nullptr) return false;
  // Before the look at the queues: a producer whose work that look
  // misses reads this after its work, and so wakes the sleep.
  sleepState.fetch_or(kRunAsleep);
  return true;
}

void runSleepWithdraw() { sleepState.fetch_and(~kRunAsleep); }

void finishRound() {
  if (auto finish = finishSource.load(std::memory_order_relaxed)) finish();
}

void runSleep(double timeoutSecs) {
  PollWake* own = channel.load(std::memory_order_relaxed);
  if (signalled) {
    signalled = false;
    own->drain();
    // A producer that came after the announce may have written before
    // that drain: it has said so here, and this run looks again instead.
    if ((sleepState.load() & kRunAsleep) == 0) {
      signalled = true;
      return;
    }
  }
  finishRound();
  struct pollfd records[2] = {own->record(), own->record()};
  int readinessFd = readinessBroken ? -1 : serviceReadiness().fd;
  records[1] = pollRecord(readinessFd, kPollRead);
  size_t count = readinessFd >= 0 ? 2 : 1;
  if (count == 2) claimRounds(kRunOwnsRounds);
  int polled = pollFor(records, count, timeoutSecs);
  sleepState.fetch_and(~kRunAsleep);
  if (polled < 0 || (records[0].revents & POLLNVAL)) {
    abandon(Broken::runWake);
  } else if (count == 2 && (records[1].revents & POLLNVAL)) {
    abandon(Broken::readiness);
  } else if (count == 2 && (records[1].revents & POLLIN)) {
    takeRound(readinessFd);
  }
  if (count == 2) giveBackRounds(kRunOwnsRounds);
  // A signal that lands after this is taken by the next sleep's drain,
  // or wakes it once more for nothing.
  if (polled > 0 && records[0].revents != 0) signalled = true;
}

void wakeRun() {
  if ((sleepState.load() & kRunAsleep) == 0) return;
  if ((sleepState.fetch_and(~kRunAsleep) & kRunAsleep) == 0) return;
  PollWake* own = channel.load(std::memory_order_acquire);
  if (own != nullptr) own->signal();
}

bool promptTakeReadiness() {
  if ((sleepState.load(std::memory_order_relaxed) & kPromptOwnsRounds) == 0) return false;
  return takeRound(promptOwnedFd) > 0;
}

}  // namespace tovrel2
