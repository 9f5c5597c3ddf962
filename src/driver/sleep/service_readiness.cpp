#include "service_readiness.h"

#include <atomic>

#include "platform/poll/poller.h"
#include "platform/thread/spin_pause.h"
#include "platform/time/timestamp.h"

namespace tovrel2 {
namespace {

std::atomic<ServiceReadiness (*)()> source{nullptr};
std::atomic<bool (*)()> workingSource{nullptr};
std::atomic<TakeOverReports> takeOverSource{nullptr};
// The service's look at the descriptors and its hand-over take far less.
const double kHandOverSpinSecs = 0.00025;
// Until the service is seen at work, it may only be slower to wake.
const double kServiceWakeGraceSecs = 0.0001;
// What R's main thread takes from waking up to the end of its check,
// with room: the service waits no longer for it.
const double kYieldSecs = 0.0001;

// What R's main thread is doing with the readiness descriptor.
enum Claim : int { kNone, kAsleep, kTaking };
std::atomic<int> claim{kNone};

}  // namespace

void setServiceReadinessSource(ServiceReadiness (*current)(), bool (*working)(),
                               TakeOverReports takeOver) {
  takeOverSource.store(takeOver);
  workingSource.store(working);
  source.store(current);
}

ServiceReadiness serviceReadiness() {
  ServiceReadiness (*s)() = source.load();
  return s != nullptr ? s() : ServiceReadiness{-1, 0};
}

bool serviceWorking() {
  bool (*s)() = workingSource.load();
  return s != nullptr && s();
}

void sleepOnReadiness(bool asleep) { claim.store(asleep ? kAsleep : kNone); }

bool takeReadiness(int fd) {
  // R's main thread only: kept, so that no wake-up allocates.
  static std::vector<PollReport> reported;
  reported.clear();
  claim.store(kTaking);
  bool took = false;
  TakeOverReports takeOver = takeOverSource.load();
  try {
    if (takeOver != nullptr) {
      took = takeOver(fd, reported) > 0;
    } else {
      consumeReadiness(fd, reported);
    }
  } catch (...) {
    // Out of memory: the service hands them over.
  }
  claim.store(kNone);
  return took;
}

void awaitHandOver(bool (*handedOver)()) {
  Timestamp end(kHandOverSpinSecs);
  Timestamp grace(kServiceWakeGraceSecs);
  bool sawWorking = false;
  while (!handedOver() && end.future()) {
    if (serviceWorking()) {
      sawWorking = true;
    } else if (sawWorking || !grace.future()) {
      break;
    }
    spin_pause();
  }
}

void yieldToMainThread() {
  if (claim.load() == kNone) return;
  Timestamp end(kYieldSecs);
  while (claim.load() != kNone && end.future()) spin_pause();
}

}  // namespace tovrel2
