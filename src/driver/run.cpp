#include "run.h"

#include <R_ext/Random.h>

#include "driver/main_thread_release.h"
#include "queue/registry_table.h"
#include "rcall/unwind.h"

// After the R headers, which it needs.
#include <R_ext/Parse.h>

extern "C" {
extern Rboolean R_interrupts_suspended;
extern int R_interrupts_pending;
void Rf_onintr(void);
}

int currentRegistryId = 0;
int64_t execCallbacksDepth = 0;

namespace {

const int kTopLevelPasses = 20;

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
  if (!registry->wait(timeoutSecs, true)) return false;
  Timestamp now;
  execCallbacksOne(runAll, registry, now);
  callbackRegistryTable.pruneRegistries();
  releaseParkedObjects();  // what the pruning let go under the lock
  return true;
}

bool execCallbacksOne(bool runAll, std::shared_ptr<CallbackRegistry> registry, Timestamp now) {
  tovrel2::unwind_protect([] { GetRNGstate(); });
  {
    CurrentLoop current(registry->getId());
    while (Callback_sp callback = registry->pop(now)) {
      callback->invoke();
      callback.reset();
      if (!runAll) break;
    }
    // Child lists change only on this thread; a child removed during the
    // pass still runs from the snapshot.
    std::vector<std::shared_ptr<CallbackRegistry> > children = registry->children;
    for (const auto& child : children) execCallbacksOne(true, child, now);
    tovrel2::unwind_protect([] { PutRNGstate(); });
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
    Rboolean suspended = R_interrupts_suspended;
    R_interrupts_suspended = TRUE;
    int error = 0;
    SEXP call = PROTECT(Rf_lang1(Rf_install("sys.nframe")));
    SEXP result = PROTECT(R_tryEval(call, R_BaseEnv, &error));
    n = error ? -1 : INTEGER(result)[0];
    UNPROTECT(2);
    R_interrupts_suspended = suspended;
    if (R_interrupts_pending && !suspended) Rf_onintr();
  });
  return n;
}

// A browser prompt opened at top level counts no frames, yet R is in the
// middle of something there. The browser's restart tells it; asking
// browserText() instead raises an error, which overwrites the message
// geterrmessage() keeps for the user.
static bool in_browser() {
  static SEXP test = nullptr;
  bool browsing = false;
  // Not R_tryEval: its own top-level context would hide the browser.
  tovrel2::unwind_protect([&] {
    if (test == nullptr) {
      SEXP text = PROTECT(Rf_mkString(
          "\"browser\" %in% vapply(computeRestarts(), function(r) r[[1L]], \"\")"));
      ParseStatus status;
      SEXP parsed = PROTECT(R_ParseVector(text, -1, &status, R_NilValue));
      if (status != PARSE_OK) Rf_error("tovrel2: internal parse failure");
      R_PreserveObject(VECTOR_ELT(parsed, 0));
      test = VECTOR_ELT(parsed, 0);
      UNPROTECT(2);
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
