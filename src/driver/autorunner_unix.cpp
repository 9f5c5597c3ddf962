// The autorunner on R's Unix event loop.
//
// R runs input handlers while it waits for input (at its prompt, but
// also inside Sys.sleep and socket waits). Two non-blocking descriptors
// are registered there: a 10 ms periodic timerfd, the tick, and an
// eventfd through which other threads ask R's main thread to start the
// tick. Only R's main thread touches R, R's handler list or the timer.
//
// A tick that finds R busy (not at its top level) stops the timer and
// leaves a light probe in R_PolledEvents instead, with R_wait_usec set
// so that R's waits keep running in 10 ms slices; the probe restarts the
// timer once R is back at its top level. Ticking on through a busy
// spell would restart every one of R's own socket waits and keep their
// time-outs from ever expiring.
#include <R_ext/eventloop.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <string>

#include "driver/autorunner.h"
#include "driver/main_thread.h"
#include "driver/main_thread_release.h"
#include "driver/run.h"
#include "rcall/unwind.h"

namespace {

const int kTickMs = 10;
const int kTimerActivity = 71;
const int kWakeActivity = 72;

// R's main thread owns everything below except wakeFd (read by any
// thread once set) and wakePending.
bool autorunnerInitialized = false;
pid_t ownerPid = 0;
int timerFd = -1;
std::atomic<int> wakeFd(-1);
std::atomic<bool> wakePending(false);
InputHandler* timerHandler = nullptr;
InputHandler* wakeHandler = nullptr;

void probe();

enum class Tick { stopped, running, suspended };
Tick tickState = Tick::stopped;

// The probe that waits for R's return to its top level.
void (*previousPolledEvents)(void) = nullptr;
bool probeInstalled = false;
int savedWaitUsec = 0;
int64_t lastProbeUs = 0;

int64_t monotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void drain(int fd) {
  uint64_t count;
  while (read(fd, &count, sizeof(count)) > 0) {
  }
}

bool setTimer(bool on) {
  itimerspec period = {};
  if (on) {
    period.it_interval.tv_nsec = kTickMs * 1000000L;
    period.it_value.tv_nsec = kTickMs * 1000000L;
  }
  return timerfd_settime(timerFd, 0, &period, nullptr) == 0;
}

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

void uninstallProbe() {
  if (!probeInstalled) return;
  if (R_wait_usec == kTickMs * 1000) R_wait_usec = savedWaitUsec;
  // Someone who chained over us still calls us; stay in their chain.
  if (R_PolledEvents == probe) {
    R_PolledEvents = previousPolledEvents;
    probeInstalled = false;
  }
}

void installProbe() {
  if (!probeInstalled) {
    previousPolledEvents = R_PolledEvents;
    R_PolledEvents = probe;
    probeInstalled = true;
  }
  savedWaitUsec = R_wait_usec;
  if (R_wait_usec <= 0 || R_wait_usec > kTickMs * 1000) R_wait_usec = kTickMs * 1000;
}

void stopTicking() {
  setTimer(false);
  uninstallProbe();
  tickState = Tick::stopped;
}

void suspendTicking() {
  setTimer(false);
  installProbe();
  tickState = Tick::suspended;
}

// Set in a forked child, so that the hot path needs no getpid() call.
std::atomic<bool> forked(false);
void markForked() { forked.store(true); }

bool ownerProcess() { return !forked.load() && getpid() == ownerPid; }

void dropDescriptors() {
  if (timerHandler != nullptr) removeInputHandler(&R_InputHandlers, timerHandler);
  if (wakeHandler != nullptr) removeInputHandler(&R_InputHandlers, wakeHandler);
  timerHandler = wakeHandler = nullptr;
  if (timerFd >= 0) close(timerFd);
  int fd = wakeFd.exchange(-1);
  if (fd >= 0) close(fd);
  timerFd = -1;
  uninstallProbe();
  tickState = Tick::stopped;
  autorunnerInitialized = false;
}

// A forked child inherits the descriptors but must never run our
// callbacks from them; it drops its copies.
void forgetInChild() { dropDescriptors(); }

void onTick() {
  bool top = false;
  if (!reported("checking whether R is at its top level", [&] { top = at_top_level(); })) {
    stopTicking();
    return;
  }
  if (!top) {
    suspendTicking();
    return;
  }
  reported("executing callback", [] { execCallbacksForTopLevel(); });
  bool isIdle = true;
  if (!reported("checking whether the global loop is idle", [&] { isIdle = idle(0); }) ||
      isIdle) {
    stopTicking();
  }
}

void timerReady(void*) {
  try {
    drain(timerFd);
    if (!ownerProcess()) return forgetInChild();
    onTick();
  } catch (...) {
  }
}

void wakeReady(void*) {
  try {
    int fd = wakeFd.load();
    drain(fd);
    if (!ownerProcess()) return forgetInChild();
    // Cleared only after draining: a wake-up written meanwhile is either
    // drained here and covered by this arming, or kept for the next run.
    wakePending.store(false);
    releaseParkedObjects();
    reported("starting the callback timer", [] { armAutorunner(); });
  } catch (...) {
  }
}

void probe() {
  if (previousPolledEvents != nullptr) previousPolledEvents();
  if (tickState != Tick::suspended || !ownerProcess() || !onMainThread()) return;
  int64_t now = monotonicUs();
  if (now - lastProbeUs < kTickMs * 1000) return;
  lastProbeUs = now;
  try {
    bool top = false;
    if (!reported("checking whether R is at its top level", [&] { top = at_top_level(); })) {
      stopTicking();
    } else if (top) {
      uninstallProbe();
      tickState = setTimer(true) ? Tick::running : Tick::stopped;
    }
  } catch (...) {
  }
}

}  // namespace

void ensureAutorunnerInitialized() {
  if (autorunnerInitialized) return;
  int tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (tfd < 0) tovrel2::stop("Failed to create the callback timer descriptor");
  int efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (efd < 0) {
    close(tfd);
    tovrel2::stop("Failed to create the wake-up descriptor");
  }
  timerFd = tfd;
  timerHandler = addInputHandler(R_InputHandlers, tfd, timerReady, kTimerActivity);
  wakeHandler = addInputHandler(R_InputHandlers, efd, wakeReady, kWakeActivity);
  ownerPid = getpid();
  static bool atforkSet = false;
  if (!atforkSet) atforkSet = pthread_atfork(nullptr, nullptr, markForked) == 0;
  wakeFd.store(efd);
  autorunnerInitialized = true;
}

void shutdownAutorunner() {
  if (autorunnerInitialized) dropDescriptors();
}

void armAutorunner() {
  // Already ticking: the next tick comes within 10 ms anyway, and a
  // system call per scheduled callback would cost more than the callback.
  if (!autorunnerInitialized || tickState == Tick::running || forked.load()) return;
  // A busy R is watched by the probe, which restarts the timer itself.
  if (tickState == Tick::suspended) return;
  if (!setTimer(true)) tovrel2::stop("Failed to schedule callback timer");
  tickState = Tick::running;
}

void armAutorunnerFromAnyThread() {
  if (onMainThread()) {
    armAutorunner();
    return;
  }
  int fd = wakeFd.load();
  if (fd < 0 || wakePending.exchange(true)) return;
  uint64_t one = 1;
  if (write(fd, &one, sizeof(one)) < 0 && errno != EAGAIN) wakePending.store(false);
}
