// R's main thread's sleep: where it sleeps (a blocked run's poll, R's
// select at its prompt), what wakes it, and who owns the rounds of the
// descriptor-wait service's readiness meanwhile. This module alone holds
// the descriptors of that sleep: the run's poll wake, the fixed wake pipe
// R's input handler holds, and the stand-in R's second input handler
// holds for the service's readiness descriptor (both below FD_SETSIZE,
// their numbers fixed from open to close and across a fork); one state
// word says what the sleep is doing; one fork step renews them all.
//
// Readiness rounds have one owner, decided before each round: while R's
// main thread sleeps on the readiness descriptor (a blocked run, or the
// prompt with the stand-in following the service) it owns them, takes
// the reports it wakes for, checks their waits and hands over what ended
// under the service's work lock; the service, told once, sleeps on its
// own wake-up and time-outs alone. When R's main thread stops owning
// (the run leaves its sleep, the prompt goes busy or quiet) it gives the
// rounds back in the same step and wakes the service. Readiness that
// arrives while R computes at its prompt waits in the readiness
// descriptor until R is back there or runs a loop, and never wakes R in
// a socket wait: there the stand-in follows nothing.
//
// Everything is R's main thread's unless it says otherwise; nothing
// here takes a lock but the service's work lock inside a round.
#ifndef TOVREL2_DRIVER_MAIN_SLEEP_H
#define TOVREL2_DRIVER_MAIN_SLEEP_H

#include <cstddef>
#include <vector>

#include "platform/poll/poller.h"

namespace tovrel2 {

// What the descriptor-wait service gives R's main thread.
struct ServiceReadiness {
  int fd;  // -1: none
  // Changes whenever fd does, also to a new poller under the same number.
  unsigned generation;
};
struct ReadinessSource {
  ServiceReadiness (*current)();  // any thread
  // R's main thread, owning the rounds: takes the reports of readinessFd
  // (into `reported`, scratch), checks their waits and hands over what
  // ended; returns how many were handed over.
  size_t (*takeRound)(int readinessFd, std::vector<PollReport>& reported);
  // R's main thread, after the deliveries of those rounds ran: hands the
  // poller's upkeep they left to the service thread.
  void (*finishRound)();
  // R's main thread, after the rounds changed owner: wakes the service
  // thread if it sleeps as the other owner would.
  void (*roundsMoved)();
};
// The service, once, from any thread.
void setReadinessSource(ReadinessSource source);
// Any thread. {-1, 0} before the service sets its source.
ServiceReadiness serviceReadiness();
// The service thread, before each sleep: R's main thread owns the rounds.
bool mainThreadOwnsRounds();

// A blocked run. announce() REQUIRES the table lock, taken before the
// run's last look at the queues; false when the run must keep to the
// table's condition variable (no wake descriptor). sleep() REQUIRES it
// free: up to timeoutSecs, or until woken since the announce, also by
// readiness, whose round it takes. withdraw() takes back an announce
// when the run finds work instead.
bool runSleepAnnounce();
void runSleep(double timeoutSecs);
void runSleepWithdraw();
// Once the deliveries of the rounds R's main thread took have run (a
// run's callbacks, the prompt's pass), or before it sleeps again: the
// upkeep they left goes to the service thread, whose wake-up is thus
// off the way from readiness to its delivery.
void finishRound();
// Any thread, after queueing what a sleeping run must see: wakes it.
// One atomic read unless a run sleeps.
void wakeRun();

// The prompt. open() makes the fixed wake pipe, false when no number
// below FD_SETSIZE is free for it; openStandIn() the stand-in, which
// follows nothing until asked, and which R must poll as long as it is
// open (closeStandIn() when it cannot). close() closes both.
bool promptOpen();
bool promptOpenStandIn();
void promptCloseStandIn();
void promptClose();
int promptPipeFd();
int promptStandInFd();  // -1: none
// Any thread: wakes R's input handler once until R handles it, and not
// at all while R is quiet in a socket wait.
void wakePrompt();
// Any thread (the tick): writes the pipe whatever the state says.
void signalPrompt();
void drainPrompt();
void drainPromptIfSignalled();
// R handled the wake, or shows life after a socket wait: the next
// wakePrompt() writes again.
void promptWakeHandled();
bool promptWoken();
// R is in a socket wait, whose time-out each wake-up would restart.
void promptGoQuiet();
// R idles at its prompt (or evaluates there): the stand-in refers to the
// service's current readiness descriptor and R's main thread owns the
// rounds; a new service is followed on the next call.
void promptFollowReadiness();
// R is busy where it may not deliver, or went quiet: the stand-in refers
// to nothing and the rounds go back to the service.
void promptUnfollowReadiness();
// While the prompt owns the rounds: the stand-in reported, or a run from
// R code at the prompt looks at its queues without sleeping on them
// (what readiness came while R computed is its to deliver). Takes the
// round; true when it handed something over.
bool promptTakeReadiness();

}  // namespace tovrel2

#endif
