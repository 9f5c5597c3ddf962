// Inside main_sleep only: the state word its common part and its POSIX
// prompt part share. R's main thread changes the owner bits; the
// contract of each bit is where it is declared.
#ifndef TOVREL2_DRIVER_MAIN_SLEEP_STATE_H
#define TOVREL2_DRIVER_MAIN_SLEEP_STATE_H

#include <atomic>

namespace tovrel2 {

// The state word of R's main thread's sleep, owned by main_sleep; each
// bit is set and cleared by one atomic step, in seq_cst order.
enum SleepState : unsigned {
  // A blocked run sleeps in its poll. Set by R's main thread (announce);
  // cleared by the first producer, which then signals the poll wake, or
  // by R's main thread when the sleep ends.
  kRunAsleep = 1u << 0,
  // The fixed pipe holds a wake R has not handled: producers write no
  // more. Set by the first producer; cleared by R's main thread.
  kPromptWoken = 1u << 1,
  // R is in a socket wait, whose time-out every wake-up restarts:
  // producers write nothing. R's main thread only.
  kPromptQuiet = 1u << 2,
  // R's main thread owns the readiness rounds: a blocked run sleeps on
  // the readiness descriptor, or the stand-in follows the service at the
  // prompt. Changed by R's main thread alone (claimRounds,
  // giveBackRounds); the service thread reads them before each sleep.
  kRunOwnsRounds = 1u << 3,
  kPromptOwnsRounds = 1u << 4,
};
const unsigned kOwners = kRunOwnsRounds | kPromptOwnsRounds;
extern std::atomic<unsigned> sleepState;

// Each wakes the service when the rounds change hands.
void claimRounds(unsigned owner);
void giveBackRounds(unsigned owner);
// The readiness descriptor was found closed under a run: R's main
// thread sleeps on it no more.
bool readinessAbandoned();
// The stand-in while the prompt owns the rounds.
extern int promptOwnedFd;
// The one fork step; the prompt's part joins it where there is one.
void setSleepForkStep();
extern std::atomic<void (*)()> promptAfterForkChild;

}  // namespace tovrel2

#endif
