#include "run.h"

#include <R_ext/GraphicsEngine.h>  // R's interrupt suspension, for sys_nframe
#include <R_ext/Random.h>

#include <cmath>

#include "driver/failure/callback_failure.h"
#include "driver/process/main_thread_release.h"
#include "driver/sleep/main_sleep.h"
#include "queue/registry_table.h"
#include "rcall/parse_text.h"
#include "rcall/unwind.h"

namespace tovrel2 {

int currentRegistryId = 0;
int64_t execCallbacksDepth = 0;

namespace {

// Waits longer than this are sliced so that user interrupts are seen.
const double kMaxWaitSlice = 2.0;

// Blocks up to timeoutSecs (negative or infinite: no limit) until a
// callback of the loop or a descendant is due, in slices of at most 2 s
// with R's interrupts checked between them; true when one is. The sleep
// is on the run's poll wake, or where there is none on the table's
// condition variable; the one wake after a queue change reaches both.
bool waitForDue(const CallbackRegistry& registry, double timeoutSecs) {
  // NaN carries no meaning; treat it as "do not wait".
  if (std::isnan(timeoutSecs)) timeoutSecs = 0;
  if (timeoutSecs == R_PosInf || timeoutSecs < 0) timeoutSecs = kLongestSpanSecs;
  Timestamp expire(timeoutSecs);

  for (;;) {
    double sleepFor = 0;
    bool done = false, dueNow = false;
    callbackRegistryTable.locked([&] {
      CallbackIntake::Sleeper sleeper;
      bool onChannel = tovrel2::runSleepAnnounce();
      Timestamp end = expire;
      Optional<Timestamp> next = registry.nextTimestamp(true);
      if (next.has_value() && next.value() < expire) end = next.value();
      Timestamp now;
      double waitFor = end.diff_secs(now);
      if (waitFor <= 0) {
        if (onChannel) tovrel2::runSleepWithdraw();
        done = true;
        // The earliest in the tree decides, as a second walk would.
        dueNow = next.has_value() && !(next.value() > now);
        return;
      }
      if (waitFor > kMaxWaitSlice) waitFor = kMaxWaitSlice;
      if (onChannel) {
        sleepFor = waitFor;
      } else {
        callbackRegistryTable.waitForChange(waitFor);
      }
    });
    if (done) {
      // Readiness whose rounds the prompt owns may have come while R code
      // ran, for this run; a sleep would have taken it.
      if (!dueNow && tovrel2::promptTakeReadiness()) continue;
      return dueNow;
    }
    if (sleepFor > 0) tovrel2::runSleep(sleepFor);
    // With the lock free: R's polled-event hooks run here, and they may
    // run R code or wait for other threads that schedule. An interrupt
    // leaves as an exception.
    tovrel2::unwind_protect([] { R_CheckUserInterrupt(); });
  }
}

// Makes a loop current for one activation; restores on every exit.
class CurrentLoop {
 public:
  explicit CurrentLoop(int id) : saved_(currentRegistryId) {
    ++execCallbacksDepth;
    currentRegistryId = id;
  }
  ~CurrentLoop() {
    currentRegistryId = saved_;
    --execCallbacksDepth;
  }

 private:
  int saved_;
};

}  // namespace

std::shared_ptr<CallbackRegistry> existingRegistry(int loopId) {
  auto registry = callbackRegistryTable.getRegistry(loopId);
  if (!registry) tovrel2::stop("CallbackRegistry does not exist.");
  return registry;
}

bool execCallbacks(double timeoutSecs, bool runAll, int loopId) {
  auto registry = existingRegistry(loopId);
  // Also when a callback leaves by an R error or an interrupt.
  struct Finish {
    ~Finish() { tovrel2::finishRound(); }
  } finish;
  if (!waitForDue(*registry, timeoutSecs)) return false;
  Timestamp now;
  execCallbacksOne(runAll, registry, now);
  callbackRegistryTable.pruneRegistries();
  releaseParkedObjects();  // what the pruning let go under the lock
  return true;
}

bool execCallbacksOne(bool runAll, std::shared_ptr<CallbackRegistry> registry, Timestamp now,
                      Optional<Timestamp>* earliest) {
  // Depth first over an explicit stack, not by recursion: loop trees may
  // be deeper than the C stack. Each level is one activation, with its
  // own random-number state calls and current-loop swap.
  struct Level {
    std::shared_ptr<CallbackRegistry> loop;
    std::vector<std::shared_ptr<CallbackRegistry> > children;
    size_t next;
    int savedId;
  };
  std::vector<Level> levels;
  // On a failure, every activation passed restores what it changed.
  struct Restore {
    std::vector<Level>& levels;
    ~Restore() {
      if (levels.empty()) return;
      currentRegistryId = levels.front().savedId;
      execCallbacksDepth -= static_cast<int64_t>(levels.size());
    }
  } restore{levels};

  auto enter = [&](std::shared_ptr<CallbackRegistry> loop, bool all) {
    tovrel2::unwind_protect([] { GetRNGstate(); });
    levels.push_back(Level{std::move(loop), {}, 0, currentRegistryId});
    ++execCallbacksDepth;
    Level& level = levels.back();
    currentRegistryId = level.loop->getId();
    Optional<Timestamp> front;
    auto next = [&] { return level.loop->pop(now, earliest ? &front : nullptr); };
    // Held out here, so that a jump out of a callback still lets it go.
    Callback_sp callback = next();
    auto invokeOne = [&] {
      if (reportingFailures()) noteInvoking(callback, level.loop->getId());
      {
        RunningNote note(callback.get(), level.loop->getId());
        callback->invoke();
      }
      callback.reset();
      if (reportingFailures()) noteInvoking(nullptr, 0);
      if (all) callback = next();
    };
    while (callback) {
      if (callback->catchesRJumps()) {
        invokeOne();
      } else {
        // Native callbacks in a row share one protection from R's jumps,
        // which costs as much to set up as a small callback does to run.
        tovrel2::guarded_call([&] {
          do {
            invokeOne();
          } while (callback && !callback->catchesRJumps());
        });
      }
      if (!all) {
        if (earliest) front = level.loop->nextTimestamp(false);
        break;
      }
    }
    if (earliest && front.has_value() &&
        (!earliest->has_value() || front.value() < earliest->value())) {
      *earliest = front;
    }
    // Child lists change only on this thread; a child removed during the
    // pass still runs from the snapshot.
    levels.back().children = levels.back().loop->children;
  };

  enter(std::move(registry), runAll);
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next < level.children.size()) {
      enter(level.children[level.next++], true);
      continue;
    }
    tovrel2::unwind_protect([] { PutRNGstate(); });
    currentRegistryId = level.savedId;
    --execCallbacksDepth;
    levels.pop_back();
  }
  return true;
}

bool execCallbacksForTopLevel() {
  bool any = false;
  for (int i = 0; i < kTopLevelPasses; ++i) {
    if (!execCallbacks(0, true, 0)) break;
    any = true;
  }
  return any;
}

int sys_nframe() {
  int n = -1;
  tovrel2::unwind_protect([&] {
    // An interrupt inside R_tryEval's own top level would be lost there;
    // suspended, it is delivered once the evaluation is over.
    BEGIN_SUSPEND_INTERRUPTS {
      int error = 0;
      SEXP call = PROTECT(Rf_lang1(Rf_install("sys.nframe")));
      SEXP result = PROTECT(R_tryEval(call, R_BaseEnv, &error));
      n = error ? -1 : INTEGER(result)[0];
      UNPROTECT(2);
    }
    END_SUSPEND_INTERRUPTS;
  });
  return n;
}

// A browser prompt opened at top level counts no frames, yet R is in the
// middle of something there. The browser's restart tells it; asking
// browserText() instead raises an error, which overwrites the message
// geterrmessage() keeps for the user. findRestart, compiled in base, is
// asked rather than a closure of our own, which R would compile anew at
// every wake-up.
static bool in_browser() {
  static SEXP test = nullptr;
  bool browsing = false;
  // Not R_tryEval: its own top-level context would hide the browser.
  tovrel2::unwind_protect([&] {
    if (test == nullptr) {
      SEXP expr = PROTECT(tovrel2::parseOne("!is.null(findRestart(\"browser\"))"));
      R_PreserveObject(expr);
      UNPROTECT(1);
      test = expr;
    }
    browsing = Rf_asLogical(Rf_eval(test, R_BaseEnv)) == TRUE;
  });
  return browsing;
}

bool at_top_level() {
  if (execCallbacksDepth != 0) return false;
  int n = sys_nframe();
  if (n == -1) tovrel2::stop("Error occurred while calling sys.nframe()");
  return n == 0 && !in_browser();
}

bool idle(int loopId) { return existingRegistry(loopId)->empty(); }

double nextOpSecs(int loopId) {
  Optional<Timestamp> next = existingRegistry(loopId)->nextTimestamp(true);
  if (!next.has_value()) return R_PosInf;
  return next.value().diff_secs(Timestamp());
}

}  // namespace tovrel2
