#include "wait_set.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "fdwait/delivery.h"
#include "platform/fd_poll.h"

using tovrel2::PollDescriptor;

namespace {
// Descriptors that close while watched may vanish from the poller
// unseen; a sweep this often finds them, as one poll of a wait's own
// would.
const double kSweepSecs = 1.024;
}  // namespace

WaitSet::WaitSet(tovrel2::Poller& poller) : poller(poller), nextSweep(kSweepSecs) {}

bool WaitSet::ByDeadline::operator()(const Wait* a, const Wait* b) const {
  if (a->args->deadline < b->args->deadline) return true;
  if (b->args->deadline < a->args->deadline) return false;
  return a < b;
}

short WaitSet::Watched::wanted() const {
  return static_cast<short>((readers > 0 ? POLLIN : 0) | (writers > 0 ? POLLOUT : 0));
}

bool WaitSet::sweepDue() const { return !watched.empty() && !nextSweep.future(); }

void WaitSet::releaseWaitCounts() {
  for (auto& entry : waits) {
    if (entry.second.args) entry.second.args->releaseWaitCount();
  }
}

int WaitSet::timeoutMs() const {
  if (timers.empty() && watched.empty()) return -1;
  double secs = HUGE_VAL;
  Timestamp now;
  if (!timers.empty()) secs = (*timers.begin())->args->deadline.diff_secs(now);
  if (!watched.empty()) secs = std::min(secs, nextSweep.diff_secs(now));
  if (!(secs > 0)) return 0;
  // Rounded up: waking before the deadline would only spin.
  double ms = std::ceil(secs * 1000);
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void WaitSet::add(std::unique_ptr<ThreadArgs> args) {
  FlagKey key = args->pending.get();
  Wait& wait = waits[key];
  wait.args = sharedRequest(std::move(args));
  ThreadArgs& a = *wait.args;
  // Nothing to wait for: its one poll decides (a time-out of 0 included).
  if (!a.deadline.future()) {
    pollOwnRecords(wait);
    finish(wait);
    return;
  }
  timers.insert(&wait);
  for (const struct pollfd& record : a.fds) {
    Watched& w = watched[record.fd];
    w.waits.insert(&wait);
    if (record.events & POLLIN) ++w.readers;
    if (record.events & POLLOUT) ++w.writers;
    toRefresh.push_back(record.fd);
  }
}

void WaitSet::cancel(FlagKey flag) {
  auto found = waits.find(flag);
  // The flag may belong to a later wait at the same address: only a
  // clear flag counts.
  if (found == waits.end() || found->second.done || flag->load()) return;
  finish(found->second);
}

// True when the wait ended: something reported, or the poll failed.
bool WaitSet::pollOwnRecords(Wait& wait) {
  ThreadArgs& a = *wait.args;
  int rc = tovrel2::pollOnce(a.fds.data(), a.fds.size(), 0);
  if (rc == 0) return false;
  for (size_t i = 0; i < a.fds.size(); ++i) {
    int code = tovrel2::readinessCode(a.fds[i], rc);
    a.results[i] = code == tovrel2::kPollNA ? R_NaInt : code;
  }
  return true;
}

void WaitSet::finish(Wait& wait) {
  wait.done = true;
  timers.erase(&wait);
  for (const struct pollfd& record : wait.args->fds) {
    auto found = watched.find(record.fd);
    if (found == watched.end()) continue;
    Watched& w = found->second;
    auto entry = w.waits.find(&wait);
    if (entry != w.waits.end()) w.waits.erase(entry);
    if (record.events & POLLIN) --w.readers;
    if (record.events & POLLOUT) --w.writers;
    toRefresh.push_back(record.fd);
  }
  ended.push_back(&wait);
}

void WaitSet::check(PollDescriptor fd) {
  auto found = watched.find(fd);
  if (found == watched.end()) return;
  found->second.armedFor = -1;  // a report disarms it
  toRefresh.push_back(fd);
  unsigned now = ++checks;
  std::vector<Wait*> holders(found->second.waits.begin(), found->second.waits.end());
  for (Wait* wait : holders) {
    if (wait->done || wait->seen == now) continue;
    wait->seen = now;
    if (pollOwnRecords(*wait)) finish(*wait);
  }
}

void WaitSet::checkAll() {
  std::vector<PollDescriptor> fds;
  for (auto& entry : watched) fds.push_back(entry.first);
  for (PollDescriptor fd : fds) check(fd);
}

void WaitSet::expire() {
  if (timers.empty()) return;
  Timestamp now;
  while (!timers.empty() && !((*timers.begin())->args->deadline > now)) {
    Wait& wait = **timers.begin();
    // A last look, so that readiness at the deadline is not lost.
    pollOwnRecords(wait);
    finish(wait);
  }
}

void WaitSet::sweep() {
  nextSweep = Timestamp(kSweepSecs);
  std::vector<struct pollfd> records;
  records.reserve(watched.size());
  for (auto& entry : watched) {
    struct pollfd record;
    record.fd = entry.first;
    record.events = entry.second.wanted();
    record.revents = 0;
    records.push_back(record);
  }
  if (tovrel2::pollOnce(records.data(), records.size(), 0) <= 0) return;
  for (const struct pollfd& record : records) {
    if (record.revents != 0) check(record.fd);
  }
}

void WaitSet::collectEnded(std::vector<std::shared_ptr<ThreadArgs> >& out) {
  for (Wait* wait : ended) {
    FlagKey key = wait->args->pending.get();
    out.push_back(std::move(wait->args));
    waits.erase(key);
  }
  ended.clear();
}

void WaitSet::refresh() {
  std::vector<PollDescriptor> fds;
  fds.swap(toRefresh);
  for (PollDescriptor fd : fds) {
    auto found = watched.find(fd);
    if (found == watched.end()) continue;
    Watched& w = found->second;
    if (w.waits.empty()) {
      if (!w.unwatchable) poller.forget(fd);
      watched.erase(found);
    } else if (!w.unwatchable && w.armedFor != w.wanted()) {
      if (poller.watch(fd, w.wanted())) {
        w.armedFor = w.wanted();
      } else {
        // Invalid, or a regular file: the waits' own polls tell, now
        // and at every sweep.
        w.unwatchable = true;
        check(fd);
      }
    }
  }
}
