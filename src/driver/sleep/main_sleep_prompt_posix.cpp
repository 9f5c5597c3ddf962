#include "main_sleep.h"

#include "driver/sleep/main_sleep_state.h"
#include "platform/wake/fixed_wake_pipe.h"
#include "platform/wake/stand_in_descriptor.h"

namespace tovrel2 {
namespace {

FixedWakePipe promptPipe;  // any thread signals it
StandInDescriptor standIn;
bool standInOpen = false;
bool followed = false;  // the stand-in refers to followedGeneration's
unsigned followedGeneration = 0;

void inChildAfterFork() {
  promptPipe.renewInChild();
  standIn.renewInChild();
  followed = false;
}

}  // namespace

bool promptOpen() {
  setSleepForkStep();
  promptAfterForkChild.store(inChildAfterFork);
  if (!promptPipe.open()) return false;
  sleepState.fetch_and(~(kPromptWoken | kPromptQuiet));
  return true;
}

bool promptOpenStandIn() {
  standInOpen = standIn.open();
  return standInOpen;
}

void promptCloseStandIn() {
  promptUnfollowReadiness();
  standIn.close();
  standInOpen = false;
}

void promptClose() {
  promptCloseStandIn();
  promptPipe.close();
}

int promptPipeFd() { return promptPipe.readFd(); }
int promptStandInFd() { return standInOpen ? standIn.fd() : -1; }

void wakePrompt() {
  const unsigned silent = kPromptWoken | kPromptQuiet;
  if ((sleepState.load() & silent) != 0) return;
  // Two producers may both pass the load; only the one whose fetch_or finds both bits clear
  // writes.
  if ((sleepState.fetch_or(kPromptWoken) & silent) != 0) return;
  promptPipe.signal();
}

void signalPrompt() { promptPipe.signal(); }
void drainPrompt() { promptPipe.drain(); }
void drainPromptIfSignalled() { promptPipe.drainIfSignalled(); }
void promptWakeHandled() { sleepState.fetch_and(~(kPromptWoken | kPromptQuiet)); }
bool promptWoken() { return (sleepState.load() & kPromptWoken) != 0; }

void promptGoQuiet() {
  promptUnfollowReadiness();
  sleepState.fetch_or(kPromptQuiet);
}

void promptFollowReadiness() {
  if (!standInOpen) return;
  ServiceReadiness now = serviceReadiness();
  if (followed && now.generation == followedGeneration) return;
  // Set before the attempt, so a failed one is not repeated until the generation changes or an
  // unfollow clears this.
  followed = true;
  followedGeneration = now.generation;
  if (!readinessAbandoned() && standIn.standFor(now.fd)) {
    // Stored before the claim, since promptTakeReadiness() uses it whenever the owner bit is set.
    promptOwnedFd = standIn.fd();
    claimRounds(kPromptOwnsRounds);
  } else {
    giveBackRounds(kPromptOwnsRounds);
  }
}

void promptUnfollowReadiness() {
  // Cleared even when no rounds are owned, so a failed follow gets another try.
  followed = false;
  if ((sleepState.load() & kPromptOwnsRounds) == 0) return;
  standIn.standForNothing();
  giveBackRounds(kPromptOwnsRounds);
}

}  // namespace tovrel2
