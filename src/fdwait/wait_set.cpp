#include "wait_set.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "fdwait/delivery.h"
#include "platform/poll/fd_poll.h"

namespace tovrel2 {

namespace {
// Descriptors that close while watched may vanish from the poller
// unseen; a sweep this often finds them, as one poll of a wait's own
// would.
const double kSweepSecs = 1.024;
// Scratch beyond this many entries, left by a burst, is given back.
const size_t kKeptScratch = 4096;
std::atomic<unsigned> changeCount{0};
// After the change itself: a report taker that reads the new count
// reads it after the change.
void changed() { changeCount.fetch_add(1, std::memory_order_seq_cst); }
}  // namespace

unsigned WaitSet::changes() { return changeCount.load(std::memory_order_seq_cst); }

WaitSet::WaitSet(tovrel2::Poller& poller) : poller(poller), nextSweep(kSweepSecs) {}

bool WaitSet::ByDeadline::operator()(const Wait* a, const Wait* b) const {
  if (a->args->deadline() < b->args->deadline()) return true;
  if (b->args->deadline() < a->args->deadline()) return false;
  return a < b;
}

short WaitSet::Watched::wanted() const {
  return static_cast<short>((readers > 0 ? POLLIN : 0) | (writers > 0 ? POLLOUT : 0));
}

bool WaitSet::sweepDue() const { return !watched.empty() && !nextSweep.future(); }

int WaitSet::timeoutMs() const {
  if (timers.empty() && watched.empty()) return -1;
  double secs = HUGE_VAL;
  Timestamp now;
  if (!timers.empty()) secs = (*timers.begin())->args->deadline().diff_secs(now);
  if (!watched.empty()) secs = std::min(secs, nextSweep.diff_secs(now));
  if (!(secs > 0)) return 0;
  // Rounded up: waking before the deadline would only spin.
  double ms = std::ceil(secs * 1000);
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void WaitSet::add(std::unique_ptr<ThreadArgs> args) {
  TicketKey key = args->ticket.get();
  Wait& wait = waits[key];
  wait.args = sharedRequest(std::move(args));
  ThreadArgs& a = *wait.args;
  // Nothing to wait for: its one poll decides (a time-out of 0 included).
  if (!a.watch() && !a.deadline().future()) {
    pollOwnRecords(wait);
    finish(wait);
    return;
  }
  // A watch has no time-out.
  if (!a.watch()) timers.insert(&wait);
  watchRecords(wait);
}

void WaitSet::watchRecords(Wait& wait) {
  for (const struct pollfd& record : wait.args->fds) {
    Watched& w = watched[record.fd];
    w.waits.insert(&wait);
    if (record.events & POLLIN) ++w.readers;
    if (record.events & POLLOUT) ++w.writers;
    toRefresh.push_back(record.fd);
  }
  changed();
}

void WaitSet::unwatchRecords(Wait& wait) {
  for (const struct pollfd& record : wait.args->fds) {
    auto found = watched.find(record.fd);
    if (found == watched.end()) continue;
    Watched& w = found->second;
    auto entry = w.waits.find(&wait);
    if (entry == w.waits.end()) continue;
    w.waits.erase(entry);
    if (record.events & POLLIN) --w.readers;
    if (record.events & POLLOUT) --w.writers;
    toRefresh.push_back(record.fd);
  }
}

void WaitSet::cancel(TicketKey ticket) {
  auto found = waits.find(ticket);
  if (found == waits.end() || found->second.done || !ticket->over()) return;
  finish(found->second);
}

void WaitSet::rearm(TicketKey ticket) {
  auto found = waits.find(ticket);
  if (found == waits.end() || found->second.done || !found->second.delivering) return;
  Wait& wait = found->second;
  if (ticket->over()) {
    finish(wait);
    return;
  }
  wait.delivering = false;
  watchRecords(wait);
}

// True when the wait ended: something reported, or the poll failed.
bool WaitSet::pollOwnRecords(Wait& wait) {
  ThreadArgs& a = *wait.args;
  return readOwnRecords(wait, tovrel2::pollOnce(a.fds.data(), a.fds.size(), 0));
}

bool WaitSet::readOwnRecords(Wait& wait, int rc) {
  ThreadArgs& a = *wait.args;
  if (rc == 0) return false;
  if (a.watch()) {
    const struct pollfd& record = a.fds[0];
    const int wants[] = {tovrel2::kPollRead, tovrel2::kPollWrite, tovrel2::kPollUrgent};
    for (int i = 0; i < 3; ++i) {
      int code = rc < 0 ? tovrel2::kPollNA : tovrel2::wantCode(record, wants[i]);
      a.results[i] = code == tovrel2::kPollNA ? R_NaInt : code;
    }
    a.results[3] = rc < 0 ? 0 : record.revents;
    int code = tovrel2::readinessCode(record, rc);
    a.results[4] = code == tovrel2::kPollNA ? R_NaInt : code;
    a.final = rc < 0 || tovrel2::pollFinal(record);
    return true;
  }
  for (size_t i = 0; i < a.fds.size(); ++i) {
    int code = tovrel2::readinessCode(a.fds[i], rc);
    a.results[i] = code == tovrel2::kPollNA ? R_NaInt : code;
  }
  return true;
}

void WaitSet::report(Wait& wait) {
  if (!wait.args->watch() || wait.args->final) {
    finish(wait);
    return;
  }
  wait.delivering = true;
  unwatchRecords(wait);
  reported.push_back(&wait);
}

void WaitSet::finish(Wait& wait) {
  wait.done = true;
  timers.erase(&wait);
  if (!wait.delivering) unwatchRecords(wait);
  ended.push_back(&wait);
}

void WaitSet::check(PollDescriptor fd) { checkWith(fd, nullptr); }

void WaitSet::check(const PollReport& report, unsigned changesBefore) {
  checkWith(report.fd, changes() == changesBefore ? &report.revents : nullptr);
}

void WaitSet::checkWith(PollDescriptor fd, const short* revents) {
  auto found = watched.find(fd);
  if (found == watched.end()) return;
  short armedFor = found->second.armedFor;
  found->second.armedFor = -1;  // a report disarms it
  toRefresh.push_back(fd);
  unsigned now = ++checks;
  holders.assign(found->second.waits.begin(), found->second.waits.end());
  for (Wait* wait : holders) {
    if (wait->done || wait->delivering || wait->seen == now) continue;
    wait->seen = now;
    std::vector<struct pollfd>& records = wait->args->fds;
    bool ended;
    if (revents != nullptr && armedFor >= 0 && records.size() == 1 &&
        (records[0].events & ~armedFor) == 0) {
      // As its own poll would have masked it: errors and hang-ups always.
      records[0].revents =
          static_cast<short>(*revents & (records[0].events | POLLERR | POLLHUP | POLLNVAL));
      ended = readOwnRecords(*wait, records[0].revents != 0 ? 1 : 0);
    } else {
      ended = pollOwnRecords(*wait);
    }
    if (ended) report(*wait);
  }
  if (holders.capacity() > kKeptScratch) std::vector<Wait*>().swap(holders);
}

void WaitSet::checkAll() {
  std::vector<PollDescriptor> fds;
  for (auto& entry : watched) fds.push_back(entry.first);
  for (PollDescriptor fd : fds) check(fd);
}

void WaitSet::expire() {
  if (timers.empty()) return;
  Timestamp now;
  while (!timers.empty() && !((*timers.begin())->args->deadline() > now)) {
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
  for (Wait* wait : reported) {
    // Finished since it reported (a cancel): handed over below, once.
    if (!wait->done) out.push_back(wait->args);
  }
  reported.clear();
  for (Wait* wait : ended) {
    TicketKey key = wait->args->ticket.get();
    out.push_back(std::move(wait->args));
    waits.erase(key);
  }
  ended.clear();
}

void WaitSet::refresh() {
  // Swapped, as checks below may add more; both keep their capacity
  // up to a burst's.
  refreshing.clear();
  refreshing.swap(toRefresh);
  for (PollDescriptor fd : refreshing) {
    auto found = watched.find(fd);
    if (found == watched.end()) continue;
    Watched& w = found->second;
    if (w.waits.empty()) {
      if (!w.unwatchable) poller.forget(fd);
      watched.erase(found);
    } else if (!w.unwatchable && w.armedFor != w.wanted()) {
      if (poller.watch(fd, w.wanted())) {
        w.armedFor = w.wanted();
        changed();
      } else {
        // Invalid, or a regular file: the waits' own polls tell, now
        // and at every sweep.
        w.unwatchable = true;
        check(fd);
      }
    }
  }
  if (refreshing.capacity() > kKeptScratch) std::vector<PollDescriptor>().swap(refreshing);
}

}  // namespace tovrel2
