#include "wait_set.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "fdwait/delivery.h"
#include "platform/poll/fd_poll.h"

namespace tovrel2 {

namespace {
// Descriptors that close while watched may vanish from the poller
// unseen; a round at least this long after the last look finds them.
const double kVerifySecs = 1.024;
// Scratch beyond this many entries, left by a burst, is given back.
const size_t kKeptScratch = 4096;
std::atomic<unsigned> changeCount{0};
// After the change itself: a report taker that reads the new count
// reads it after the change.
void changed() { changeCount.fetch_add(1, std::memory_order_seq_cst); }
}  // namespace

unsigned WaitSet::changes() { return changeCount.load(std::memory_order_seq_cst); }

WaitSet::WaitSet(tovrel2::Poller& poller) : poller(poller), nextVerify(kVerifySecs) {}

bool WaitSet::ByDeadline::operator()(const Wait* a, const Wait* b) const {
  if (a->args->deadline() < b->args->deadline()) return true;
  if (b->args->deadline() < a->args->deadline()) return false;
  return a < b;
}

bool WaitSet::ByResume::operator()(const Wait* a, const Wait* b) const {
  if (a->resumeAt < b->resumeAt) return true;
  if (b->resumeAt < a->resumeAt) return false;
  return a < b;
}

short WaitSet::Watched::wanted() const {
  return static_cast<short>((readers > 0 ? POLLIN : 0) | (writers > 0 ? POLLOUT : 0) |
                            (urgent > 0 ? POLLPRI : 0));
}

bool WaitSet::verifyDue() const { return !watched.empty() && !nextVerify.future(); }

int WaitSet::timeoutMs() const {
  if (timers.empty() && paused.empty()) return -1;
  double secs = HUGE_VAL;
  Timestamp now;
  if (!timers.empty()) secs = (*timers.begin())->args->deadline().diff_secs(now);
  if (!paused.empty()) secs = std::min(secs, (*paused.begin())->resumeAt.diff_secs(now));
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
  // Another file under a number we watch: what held it has ended. All
  // looked at before this wait joins any, so that it ends none of its own.
  for (const struct pollfd& record : wait.args->fds) {
    auto found = watched.find(record.fd);
    if (found != watched.end()) stillSameFile(record.fd, found->second);
  }
  for (const struct pollfd& record : wait.args->fds) {
    Watched& w = watched[record.fd];
    if (w.tag == 0) {
      w.tag = nextTag();
      w.identityKnown = lookAtDescriptor(record.fd, w.identity) == DescriptorLook::open;
    }
    w.waits.insert(&wait);
    toRefresh.push_back(record.fd);
  }
  countRecords(wait, 1);
  changed();
}

uint32_t WaitSet::nextTag() {
  // 0 stands for any registration.
  if (++tags == 0) ++tags;
  return tags;
}

void WaitSet::countRecords(Wait& wait, int by) {
  if (wait.counted == (by > 0)) return;
  wait.counted = by > 0;
  for (const struct pollfd& record : wait.args->fds) {
    auto found = watched.find(record.fd);
    if (found == watched.end()) continue;
    Watched& w = found->second;
    w.active += by;
    if (record.events & POLLIN) w.readers += by;
    if (record.events & POLLOUT) w.writers += by;
    if (record.events & POLLPRI) w.urgent += by;
    toRefresh.push_back(record.fd);
  }
}

void WaitSet::unwatchRecords(Wait& wait) {
  countRecords(wait, -1);
  for (const struct pollfd& record : wait.args->fds) {
    auto found = watched.find(record.fd);
    if (found == watched.end()) continue;
    Watched& w = found->second;
    auto entry = w.waits.find(&wait);
    if (entry == w.waits.end()) continue;
    w.waits.erase(entry);
    toRefresh.push_back(record.fd);
  }
}

bool WaitSet::stillSameFile(PollDescriptor fd, Watched& w) {
  DescriptorIdentity now;
  DescriptorLook look = lookAtDescriptor(fd, now);
  if (look == DescriptorLook::unknown) return true;
  // Closed then and now is no change; open where it was closed is.
  bool same =
      look == DescriptorLook::closed ? !w.identityKnown : w.identityKnown && now == w.identity;
  if (same) return true;
  fileLeft(fd, w);
  // Whatever is at the number now is someone else's, under a new tag.
  w.identityKnown = look == DescriptorLook::open;
  w.identity = now;
  w.tag = nextTag();
  w.armedFor = -1;
  return false;
}

void WaitSet::fileLeft(PollDescriptor fd, Watched& w) {
  holders.assign(w.waits.begin(), w.waits.end());
  for (Wait* wait : holders) {
    if (wait->done) continue;
    if (wait->delivering) {
      // Its call is on its way: it ends where it would be armed again.
      wait->stale = true;
      continue;
    }
    endClosed(*wait, fd);
  }
  if (!w.unwatchable) poller.forget(fd);
  toRefresh.push_back(fd);
}

void WaitSet::endClosed(Wait& wait, PollDescriptor fd) {
  ThreadArgs& a = *wait.args;
  if (a.watch()) {
    for (int i = 0; i < 3; ++i) a.results[i] = R_NaInt;
    a.results[3] = POLLNVAL;
    a.results[4] = R_NaInt;
    a.final = true;
  } else {
    pollOwnRecords(wait);
    for (size_t i = 0; i < a.fds.size(); ++i) {
      if (a.fds[i].fd == fd) a.results[i] = R_NaInt;
    }
  }
  finish(wait);
}

void WaitSet::cancel(TicketKey ticket) {
  auto found = waits.find(ticket);
  if (found == waits.end() || found->second.done || !ticket->over()) return;
  finish(found->second);
}

void WaitSet::rearm(TicketKey ticket, const Timestamp& resumeAt) {
  auto found = waits.find(ticket);
  if (found == waits.end() || found->second.done || !found->second.delivering) return;
  Wait& wait = found->second;
  if (ticket->over()) {
    finish(wait);
    return;
  }
  wait.delivering = false;
  if (resumeAt.future()) {
    wait.resumeAt = resumeAt;
    paused.insert(&wait);
    return;
  }
  resume(wait);
}

void WaitSet::resume(Wait& wait) {
  const PollDescriptor fd = wait.args->fds[0].fd;
  auto found = watched.find(fd);
  // Its call may have closed the descriptor or put another file there.
  if (wait.stale || found == watched.end() || !stillSameFile(fd, found->second)) {
    if (!wait.done) endClosed(wait, fd);
    return;
  }
  countRecords(wait, 1);
  changed();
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
    // What is left to read matters only on a hang-up.
    a.final = rc < 0 || tovrel2::pollFinal(
                            record, (record.revents & POLLHUP) ? bytesReadable(record.fd) : -1);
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
  // It stays registered, disarmed by the report, until its rearm.
  wait.delivering = true;
  countRecords(wait, -1);
  reported.push_back(&wait);
}

void WaitSet::finish(Wait& wait) {
  wait.done = true;
  timers.erase(&wait);
  paused.erase(&wait);
  unwatchRecords(wait);
  ended.push_back(&wait);
}

void WaitSet::check(PollDescriptor fd) {
  auto found = watched.find(fd);
  if (found != watched.end()) checkWith(fd, found->second, nullptr);
}

void WaitSet::check(const PollReport& report, unsigned changesBefore) {
  auto found = watched.find(report.fd);
  // Left behind by a file that has left its number (a copy keeps it).
  if (found == watched.end() || (report.tag != 0 && found->second.tag != report.tag)) return;
  // A copy of a closed number's file may still report under its tag.
  if (!stillSameFile(report.fd, found->second)) return;
  checkWith(report.fd, found->second, changes() == changesBefore ? &report.revents : nullptr);
}

void WaitSet::checkWith(PollDescriptor fd, Watched& w, const short* revents) {
  short armedFor = w.armedFor;
  if (!w.unwatchable) {
    w.armedFor = -1;  // a report disarms it
    toRefresh.push_back(fd);
  }
  unsigned now = ++checks;
  holders.assign(w.waits.begin(), w.waits.end());
  for (Wait* wait : holders) {
    // Calls on their way, and paused watches, are not asking now.
    if (wait->done || !wait->counted || wait->seen == now) continue;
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
  if (timers.empty() && paused.empty()) return;
  Timestamp now;
  while (!timers.empty() && !((*timers.begin())->args->deadline() > now)) {
    Wait& wait = **timers.begin();
    // A last look, so that readiness at the deadline is not lost.
    pollOwnRecords(wait);
    finish(wait);
  }
  while (!paused.empty() && !((*paused.begin())->resumeAt > now)) {
    Wait& wait = **paused.begin();
    paused.erase(paused.begin());
    resume(wait);
  }
}

void WaitSet::verify() {
  nextVerify = Timestamp(kVerifySecs);
  std::vector<PollDescriptor> fds;
  fds.reserve(watched.size());
  for (auto& entry : watched) fds.push_back(entry.first);
  for (PollDescriptor fd : fds) {
    auto found = watched.find(fd);
    if (found == watched.end() || !stillSameFile(fd, found->second)) continue;
    if (found->second.unwatchable) check(fd);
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
    } else if (w.active == 0) {
      // Only watches whose calls are on their way: a report disarmed it.
      if (w.armedFor >= 0 && !w.unwatchable) poller.forget(fd);
      w.armedFor = -1;
    } else if (w.armedFor == w.wanted()) {
      // As armed already.
    } else if (!w.unwatchable && poller.watch(fd, w.wanted(), w.tag)) {
      w.armedFor = w.wanted();
      changed();
    } else {
      // Invalid, or a regular file: the waits' own polls tell, now and
      // at each look at every number.
      w.unwatchable = true;
      w.armedFor = w.wanted();
      check(fd);
    }
  }
  if (refreshing.capacity() > kKeptScratch) std::vector<PollDescriptor>().swap(refreshing);
}

}  // namespace tovrel2
