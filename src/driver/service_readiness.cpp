#include "service_readiness.h"

#include <atomic>

#include "platform/poll/poller.h"
#include "platform/time/timestamp.h"

namespace tovrel2 {
namespace {

std::atomic<ServiceReadiness (*)()> source{nullptr};
std::atomic<bool (*)()> workingSource{nullptr};
// The service's look at the descriptors and its hand-over take far less.
const double kHandOverSpinSecs = 0.00025;
// Until the service is seen at work, it may only be slower to wake.
const double kServiceWakeGraceSecs = 0.0001;

}  // namespace

void setServiceReadinessSource(ServiceReadiness (*current)(), bool (*working)()) {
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

void awaitHandOver(int fd, bool (*handedOver)()) {
  consumeReadiness(fd);
  Timestamp end(kHandOverSpinSecs);
  Timestamp grace(kServiceWakeGraceSecs);
  bool sawWorking = false;
  while (!handedOver() && end.future()) {
    if (serviceWorking()) {
      sawWorking = true;
    } else if (sawWorking || !grace.future()) {
      break;
    }
  }
}

}  // namespace tovrel2
