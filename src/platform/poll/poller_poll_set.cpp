// The portable poller: one poll of every armed descriptor through the
// platform's poll call (poll(2), or WSAPoll on Windows), with a wake-up
// channel beside them.
#include <new>
#include <unordered_map>

#include "poller.h"
#include "platform/wake/poll_wake.h"

namespace tovrel2 {
namespace {

class PollSetPoller : public Poller {
 public:
  explicit PollSetPoller(std::unique_ptr<PollWake> channel) : channel(std::move(channel)) {}

  bool watch(PollDescriptor fd, short events, uint32_t tag) override {
    Entry& e = watched[fd];
    e.events = events;
    e.armed = true;
    e.tag = tag;
    return true;
  }

  void forget(PollDescriptor fd) override { watched.erase(fd); }

  bool wait(int timeoutMs, std::vector<PollReport>& ready) override {
    // Built afresh each time: a disarmed descriptor must not be in the
    // set at all, and WSAPoll has no way to skip a record.
    set.clear();
    set.push_back(channel->record());
    for (auto& entry : watched) {
      if (!entry.second.armed) continue;
      struct pollfd record;
      record.fd = entry.first;
      record.events = entry.second.events;
      record.revents = 0;
      set.push_back(record);
    }
    if (pollOnce(set.data(), set.size(), timeoutMs < 0 ? -1 : timeoutMs) < 0) return false;
    if (set[0].revents != 0) channel->drain();
    for (size_t i = 1; i < set.size(); ++i) {
      if (set[i].revents == 0) continue;
      Entry& e = watched[set[i].fd];
      ready.push_back(PollReport{set[i].fd, set[i].revents, e.tag});
      e.armed = false;
    }
    return true;
  }

  bool waitForWake(int timeoutMs) override {
    struct pollfd record = channel->record();
    if (pollOnce(&record, 1, timeoutMs < 0 ? -1 : timeoutMs) < 0) return false;
    if (record.revents != 0) channel->drain();
    return true;
  }

  void wake() override { channel->signal(); }

 private:
  struct Entry {
    short events = 0;
    bool armed = false;
    uint32_t tag = 0;
  };
  std::unique_ptr<PollWake> channel;
  std::unordered_map<PollDescriptor, Entry> watched;
  std::vector<struct pollfd> set;
};

}  // namespace

std::unique_ptr<Poller> createPollSetPoller() {
  std::unique_ptr<PollWake> channel = createPollWake();
  if (!channel) return nullptr;
  Poller* poller = new (std::nothrow) PollSetPoller(std::move(channel));
  return std::unique_ptr<Poller>(poller);
}

}  // namespace tovrel2
