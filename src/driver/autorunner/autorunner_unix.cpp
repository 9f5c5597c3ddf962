// The autorunner on R's Unix event loop, through R's public API only:
// one input handler, and the hooks of r_hooks.h (a top-level task
// callback and global calling handlers for errors and interrupts).
//
// main_sleep's fixed wake pipe is registered with R. Three things write
// to it: a tick timer thread, armed for the earliest due time of loop
// 0's tree; other threads that queued something; and R's main thread
// after it scheduled. R runs the handler while it waits for input: at
// its prompt, but also in Sys.sleep, readline, the browser and its
// socket waits. The handler runs callbacks only when R is at its top
// level.
//
// A second input handler holds main_sleep's stand-in for the
// descriptor-wait service's readiness descriptor. While it follows the
// service (R at its prompt, idle or evaluating there), R's main thread
// owns the readiness rounds: woken by readiness it checks the waits,
// hands over what ended and runs the delivery at once, with no hop
// through the service thread. The stand-in refers to nothing whenever R
// is busy elsewhere, so that it never wakes R there; the rounds are then
// the service's.
//
// A wake that finds R busy must not keep waking it: R's socket waits
// count a whole time-out for every select they make, so each wake-up
// during one starts its time-out again. R calls a ready handler with a
// null argument from its socket waits and with the handler's own data
// from its general handler loop; the handler tells the two apart:
// - busy in a socket wait: the tick goes quiet until R shows life again:
//   a top-level expression succeeds (the task callback), an error or
//   interrupt is about to take R back to its prompt (the global calling
//   handlers), or R code schedules;
// - busy elsewhere (Sys.sleep, readline, browser): a probe every tick,
//   which finds R's return to its prompt however the expression ended.
#include <R_ext/eventloop.h>

#include <atomic>
#include <exception>
#include <string>

#include "driver/autorunner/autorunner.h"
#include "driver/failure/callback_failure.h"
#include "driver/process/main_thread.h"
#include "driver/process/main_thread_release.h"
#include "driver/process/fork_protocol.h"
#include "driver/autorunner/r_hooks.h"
#include "driver/run/run.h"
#include "driver/sleep/main_sleep.h"
#include "platform/time/tick_timer.h"
#include "queue/optional.h"
#include "queue/registry_table.h"
#include "rcall/unwind.h"

namespace tovrel2 {
namespace {

const double kTickSecs = 0.010;
const int kWakeActivity = 72;
const int kReadinessActivity = 73;

enum class Busy { no, probing, quiet };

// R's main thread's; the descriptors and what wakes them are main_sleep's.
bool initialized = false;
bool everInitialized = false;
// No wake pipe could be had below FD_SETSIZE: off for good, said once.
bool unavailable = false;
InputHandler* handler = nullptr;
// Heap-held: a forked child abandons its copy, whose thread does not
// exist there and whose lock may be held for good.
TickTimer* timer = nullptr;
Busy busy = Busy::no;
bool running = false;  // the handler is running callbacks
int handlerTag = 0;    // its address marks R's general handler loop

// The input handler of main_sleep's stand-in for the service's poller.
InputHandler* readinessHandler = nullptr;
int readinessTag = 0;

void fireTick(void*) { signalPrompt(); }

// Runs f; reports anything it throws as one line on R's error stream.
template <typename F>
bool reported(const char* what, F f) {
  try {
    f();
    return true;
  } catch (const cpp11::unwind_exception&) {
    REprintf("tovrel2: exception or interrupt occurred while %s.\n", what);
  } catch (const std::exception& e) {
    std::string text = std::string("tovrel2: exception occurred while ") + what + ": \n";
    text += e.what();
    text += "\n";
    REprintf("%s", text.c_str());
  } catch (...) {
    REprintf("tovrel2: c++ exception (unknown reason) occurred while %s.\n", what);
  }
  return false;
}

// The time the tick is armed for, while it is; a time past means it
// fired and its wake is on its way.
Optional<Timestamp> armedFor;

bool armTimer(const Timestamp& when) {
  // A callback may have unloaded the library during the run that asks.
  if (!initialized) return false;
  if (timer == nullptr) {
    timer = new TickTimer(fireTick, nullptr);
    if (!timer->start()) {
      delete timer;
      timer = nullptr;
      return false;
    }
  }
  timer->arm(when);
  armedFor = Optional<Timestamp>(when);
  return true;
}

void disarmTimer() {
  armedFor = Optional<Timestamp>();
  if (timer != nullptr) timer->disarm();
}

// The tick for something due at `when`, unless it comes earlier anyway.
bool armTimerBy(const Timestamp& when) {
  if (armedFor.has_value() && !(when < armedFor.value())) return true;
  return armTimer(when);
}

void wakeNow() { wakePrompt(); }

// The earliest due time of what callbacks of the running passes
// scheduled on R's main thread, in any loop.
Optional<Timestamp> addedWhileRunning;

Optional<Timestamp> earlier(const Optional<Timestamp>& a, const Optional<Timestamp>& b) {
  if (!a.has_value()) return b;
  if (!b.has_value() || a.value() < b.value()) return a;
  return b;
}

// Up to the passes of a tick over loop 0 and its descendants: a look at
// the tree for the earliest due time, then each pass, which gives the
// next; only callbacks that the passes scheduled make it look again.
// `next` is the earliest due time left, when it is known.
void runTopLevelPasses(Optional<Timestamp>& next, bool& known) {
  known = false;
  next = existingRegistry(0)->nextTimestamp(true);
  for (int pass = 0; pass < kTopLevelPasses; ++pass) {
    Timestamp now;
    if (!next.has_value() || next.value() > now) break;
    addedWhileRunning = Optional<Timestamp>();
    Optional<Timestamp> left;
    execCallbacksOne(true, existingRegistry(0), now, &left);
    callbackRegistryTable.pruneRegistries();
    releaseParkedObjects();  // what the pruning let go under the lock
    // They may have queued in a loop the pass had left, or outside the tree.
    next = addedWhileRunning.has_value() ? existingRegistry(0)->nextTimestamp(true) : left;
  }
  known = true;
}

// At top level after a run: the tick waits for the earliest due time,
// and for at least a tick after this wake began, unless something is
// due already.
void armForNextDue(const Timestamp& wokeAt, Optional<Timestamp> next, bool known) {
  busy = Busy::no;
  // A callback that went quiet in a socket wait left this set.
  promptWakeHandled();
  promptFollowReadiness();
  if (!known && !reported("looking for the next due callback",
                          [&] { next = existingRegistry(0)->nextTimestamp(true); })) {
    disarmTimer();
    return;
  }
  // Descriptor waits alone need no tick: a delivery writes the pipe.
  if (!next.has_value()) {
    disarmTimer();
    return;
  }
  // The passes ended with more due (a chain that keeps scheduling): the
  // next wake comes at once rather than at the tick, and R reads its
  // input between the two, as at every wake.
  if (!(next.value() > Timestamp())) {
    disarmTimer();
    wakeNow();
    return;
  }
  Timestamp floor(wokeAt.diff_secs(Timestamp()) + kTickSecs);
  armTimer(next.value() < floor ? floor : next.value());
}

void probeSoon() {
  busy = Busy::probing;
  promptUnfollowReadiness();
  armTimer(Timestamp(kTickSecs));
}

void goQuiet() {
  // Other threads' wake-ups would restart the wait.
  promptGoQuiet();
  busy = Busy::quiet;
  disarmTimer();
}

// R has shown life while the tick was quiet or probing: a top-level
// expression succeeded, or an error or interrupt is on its way to the
// prompt (or to a browser, which the probe then finds).
void sawLife() {
  if (!initialized) return;
  if (busy != Busy::no) {
    busy = Busy::no;
    promptWakeHandled();
    wakeNow();
  } else if (!globalHandlersAdded()) {
    // The handler adds them at the prompt, the one place R accepts them.
    wakeNow();
  }
}

// At top level, woken at wokeAt: runs what is due and arms the tick.
void runAtTopLevel(const Timestamp& wokeAt) {
  if (!globalHandlersAdded()) reported("adding global calling handlers", addGlobalHandlersOnce);
  running = true;
  Optional<Timestamp> next;
  bool known = false;
  runReportingFailures([&] { runTopLevelPasses(next, known); });
  running = false;
  armForNextDue(wokeAt, next, known);
}

// At R's top-level prompt a handler of ours is called from the same
// frames every time: R's read-eval loop, its console read and its walk
// of the handlers. R code that waits for input (readline(), a browser,
// Sys.sleep()) walks them from deeper frames. So a frame where the full
// look found top level is at top level whenever it comes again, and R
// need not evaluate the look, which costs more than the rest of a
// wake-up. Each caller keeps its own frame.
const void* currentFrame() {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_frame_address(0);
#else
  return nullptr;
#endif
}

// False after reporting a failure, with the tick disarmed.
bool checkTopLevel(bool& top, const void*& topFrame) {
  const void* frame = currentFrame();
  if (frame != nullptr && frame == topFrame && execCallbacksDepth == 0) {
    top = true;
    return true;
  }
  if (reported("checking whether R is at its top level", [&] { top = at_top_level(); })) {
    if (top) topFrame = frame;
    return true;
  }
  promptUnfollowReadiness();
  disarmTimer();
  return false;
}

void onReady(void* data) {
  drainPrompt();
  if (data != &handlerTag) {
    goQuiet();
    return;
  }
  Timestamp wokeAt;
  promptWakeHandled();
  releaseParkedObjects();
  // Inside a callback of ours (in its Sys.sleep, say): the run that
  // called it looks at what is due once it is done.
  if (running) return;
  bool top = false;
  static const void* topFrame = nullptr;
  if (!checkTopLevel(top, topFrame)) return;
  if (!top) {
    probeSoon();
    return;
  }
  runAtTopLevel(wokeAt);
}

void onServiceReady(void* data) {
  Timestamp wokeAt;
  // Whichever way this ends, once its delivery ran.
  struct Finish {
    ~Finish() { finishRound(); }
  } finish;
  if (data != &readinessTag) {
    goQuiet();
    return;
  }
  if (running) {
    promptUnfollowReadiness();
    return;
  }
  // A poller the service let go would report to no one.
  promptFollowReadiness();
  // This thread owns the round: what it hands over is run below, or
  // found by the probe, without the tick.
  running = true;
  bool tookOver = promptTakeReadiness();
  running = false;
  bool top = false;
  static const void* topFrame = nullptr;
  if (!checkTopLevel(top, topFrame)) {
    // The autorunner stops here: what was handed over waits for a wake.
    if (tookOver || promptWoken()) signalPrompt();
    return;
  }
  if (!top) {
    probeSoon();
    return;
  }
  // Nothing for loop 0's tree: the pipe tells when there is.
  if (!tookOver && !promptWoken()) return;
  // Often nothing was written: this thread handed over itself.
  drainPromptIfSignalled();
  promptWakeHandled();
  releaseParkedObjects();
  runAtTopLevel(wokeAt);
}

// The record whose handler R is running, while it does; the count of
// withdrawals, after which an outer call's record may be gone.
InputHandler* runningRecord = nullptr;
unsigned withdrawals = 0;

template <typename F>
void asHandler(InputHandler* record, F f) {
  // Left in R's walk after an unload.
  if (!initialized) return;
  InputHandler* outer = runningRecord;
  unsigned before = withdrawals;
  runningRecord = record;
  try {
    f();
  } catch (...) {
    running = false;
  }
  runningRecord = withdrawals == before ? outer : nullptr;
}

void readyHandler(void* data) {
  asHandler(handler, [data] { onReady(data); });
}

void serviceReadyHandler(void* data) {
  asHandler(readinessHandler, [data] { onServiceReady(data); });
}

// Takes our records out of R's list. R has read the record after the
// one whose handler it runs, and reads it next: that one is unlinked
// but kept (a few bytes, after an unload from inside a callback).
void withdrawRecords() {
  InputHandler* readNext = runningRecord != nullptr ? runningRecord->next : nullptr;
  for (InputHandler* record : {readinessHandler, handler}) {
    if (record == nullptr) continue;
    if (record != readNext) {
      removeInputHandler(&R_InputHandlers, record);
      continue;
    }
    for (InputHandler** link = &R_InputHandlers; *link != nullptr; link = &(*link)->next) {
      if (*link == record) {
        *link = record->next;
        break;
      }
    }
  }
  ++withdrawals;
  runningRecord = nullptr;
  handler = nullptr;
  readinessHandler = nullptr;
}

// The child of a fork keeps R's records of the handlers (removing them
// here could pull them from under R's feet while R walks its handler
// list); main_sleep's step gives it descriptors of its own. The parent's
// timer thread does not exist in the child.
void inChildAfterFork() {
  if (!initialized) return;
  timer = nullptr;
  armedFor = Optional<Timestamp>();
  busy = Busy::no;
  running = false;
}

}  // namespace

void ensureAutorunnerInitialized() {
  if (initialized || unavailable) return;
  if (!promptOpen()) {
    // R's select() aborts the process on a higher number, and everything
    // but the prompt's own runs works without the autorunner.
    unavailable = true;
    tovrel2::unwind_protect([] {
      Rf_warningcall(R_NilValue, "%s",
                     "tovrel2: no descriptor below FD_SETSIZE is free for R's input handler, so "
                     "the autorunner is off: callbacks run only when R code runs a loop "
                     "(run_now(), run_until_idle()).");
    });
    return;
  }
  try {
    addTopLevelTaskCallback(sawLife);
  } catch (...) {
    promptClose();
    throw;
  }
  handler = addInputHandler(R_InputHandlers, promptPipeFd(), readyHandler, kWakeActivity);
  if (handler == nullptr) {
    removeTopLevelTaskCallback();
    promptClose();
    tovrel2::stop("Failed to register the wake-up descriptor");
  }
  handler->userData = &handlerTag;
  // Without it, readiness reaches R through the pipe alone.
  if (promptOpenStandIn()) {
    readinessHandler = addInputHandler(R_InputHandlers, promptStandInFd(), serviceReadyHandler,
                                       kReadinessActivity);
    if (readinessHandler == nullptr) {
      promptCloseStandIn();
    } else {
      readinessHandler->userData = &readinessTag;
    }
  }
  static bool atforkSet = false;
  if (!atforkSet)
    atforkSet = setForkSteps(ForkStage::autorunner, {nullptr, nullptr, inChildAfterFork});
  busy = Busy::no;
  initialized = true;
  everInitialized = true;
}

void reviveAutorunner() {
  if (!everInitialized || initialized) return;
  try {
    ensureAutorunnerInitialized();
    // What stayed queued across the reload is looked at on the next wake.
    wakeNow();
  } catch (...) {
    // armAutorunner tries again with the next scheduling.
  }
}

void shutdownAutorunner() {
  if (!initialized) return;
  initialized = false;
  if (timer != nullptr) {
    timer->stop();
    delete timer;
    timer = nullptr;
  }
  armedFor = Optional<Timestamp>();
  // Also from inside our own handler: R walks on from the record after
  // ours, which it read before calling us.
  withdrawRecords();
  promptClose();
  try {
    removeTopLevelTaskCallback();
  } catch (...) {
    // Left registered, it finds the hook state cleared and does nothing.
  }
}

void armAutorunner(const Timestamp& due) {
  if (!initialized) {
    // Reloaded after an unload: the loop state outlived the library's
    // registrations with R.
    if (!everInitialized) return;
    ensureAutorunnerInitialized();
  }
  if (running) {
    // The running passes look at what is due next.
    addedWhileRunning = earlier(addedWhileRunning, Optional<Timestamp>(due));
    return;
  }
  switch (busy) {
    case Busy::no:
      // The due time is known: the tick waits for it, and R is not woken
      // before. Only the first wake must come at once, to add the global
      // handlers at the prompt.
      if (!globalHandlersAdded() || !armTimerBy(due)) wakeNow();
      break;
    case Busy::probing:
      break;
    case Busy::quiet:
      // R code runs again, so it left the socket wait.
      promptWakeHandled();
      probeSoon();
      break;
  }
}

void armAutorunnerFromAnyThread() {
  if (onMainThread()) {
    if (initialized) armAutorunner(Timestamp());
    return;
  }
  wakeNow();
}

void followServiceReadiness() {
  if (!onMainThread()) {
    // The handler follows it when the wake comes.
    wakeNow();
    return;
  }
  if (initialized && busy == Busy::no && !running) promptFollowReadiness();
}

}  // namespace tovrel2
