#include "fd_service.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fdwait/delivery.h"
#include "fdwait/fd_wait.h"
#include "platform/fd_poll.h"
#include "platform/fork_handlers.h"
#include "platform/lock.h"
#include "platform/poller.h"
#include "platform/tct.h"

namespace {

using tovrel2::PollDescriptor;
typedef const std::atomic<bool>* FlagKey;

// Descriptors that close while watched may vanish from the poller
// unseen; a sweep this often finds them, as one poll of a wait's own
// would.
const double kSweepSecs = 1.024;

struct Wait {
  std::shared_ptr<ThreadArgs> args;
  bool done = false;
  unsigned seen = 0;  // the check that last polled it
};

struct ByDeadline {
  bool operator()(const Wait* a, const Wait* b) const {
    if (a->args->deadline < b->args->deadline) return true;
    if (b->args->deadline < a->args->deadline) return false;
    return a < b;
  }
};

// The waits that hold one descriptor, one entry per record.
struct Watched {
  std::unordered_multiset<Wait*> waits;  // one entry per record
  int readers = 0;
  int writers = 0;
  short armedFor = -1;  // -1: not armed
  bool unwatchable = false;
  short wanted() const {
    return static_cast<short>((readers > 0 ? POLLIN : 0) | (writers > 0 ? POLLOUT : 0));
  }
};

struct Message {
  std::unique_ptr<ThreadArgs> start;
  FlagKey cancel = nullptr;
};

// Two locks, taken in this order: the work lock, which the service
// thread holds while it changes its waits (never while it sleeps or
// queues), and the inbox lock, which guards what other threads hand it.
// Requesting threads take the inbox lock alone, so they never wait for
// the service's work. Both outlive every thread that may take them.
Mutex* const theWorkLock = new Mutex(tct_mtx_plain);
Mutex* const theInboxLock = new Mutex(tct_mtx_plain);
Mutex& workLock() { return *theWorkLock; }
Mutex& inboxLock() { return *theInboxLock; }

class Service {
 public:
  explicit Service(std::unique_ptr<tovrel2::Poller> poller) : poller(std::move(poller)) {}

  std::unique_ptr<tovrel2::Poller> poller;
  tct_thrd_t thread;

  // You must hold inboxLock() to access these.
  std::vector<Message> inbox;
  bool stopRequested = false;
  bool asleep = false;     // in the poller's wait, or about to be
  bool wakeGiven = false;  // since it last woke

  // You must hold workLock() to access these and the rest.
  std::unordered_map<FlagKey, Wait> waits;

  // REQUIRES: inboxLock() held. A message came: wakes the thread if it
  // sleeps and no wake-up is on its way.
  void wakeForMessage() {
    if (!asleep || wakeGiven) return;
    wakeGiven = true;
    poller->wake();
  }

  // The service thread's side; REQUIRES: workLock() held.
  int timeoutMs();
  void take(std::vector<Message>& messages);
  void check(PollDescriptor fd);
  void expire();
  void sweep();
  void collectEnded(std::vector<std::shared_ptr<ThreadArgs> >& out);
  void refresh();
  bool settled() const { return ended.empty() && toRefresh.empty(); }
  void checkAll();
  bool sweepDue() const { return !watched.empty() && !nextSweep.future(); }

 private:
  void add(std::unique_ptr<ThreadArgs> args);
  void cancel(FlagKey flag);
  bool pollOwnRecords(Wait& wait);
  void finish(Wait& wait);

  std::set<Wait*, ByDeadline> timers;
  std::unordered_map<PollDescriptor, Watched> watched;
  std::vector<PollDescriptor> toRefresh;
  std::vector<Wait*> ended;
  unsigned checks = 0;
  Timestamp nextSweep{kSweepSecs};
};

// You must hold inboxLock() to access these.
Service* service = nullptr;
bool forkedChild = false;

int Service::timeoutMs() {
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

void Service::take(std::vector<Message>& messages) {
  for (Message& m : messages) {
    if (m.start) {
      add(std::move(m.start));
    } else {
      cancel(m.cancel);
    }
  }
}

void Service::add(std::unique_ptr<ThreadArgs> args) {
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

void Service::cancel(FlagKey flag) {
  auto found = waits.find(flag);
  // The flag may belong to a later wait at the same address: only a
  // clear flag counts.
  if (found == waits.end() || found->second.done || flag->load()) return;
  finish(found->second);
}

// True when the wait ended: something reported, or the poll failed.
bool Service::pollOwnRecords(Wait& wait) {
  ThreadArgs& a = *wait.args;
  int rc = tovrel2::pollOnce(a.fds.data(), a.fds.size(), 0);
  if (rc == 0) return false;
  for (size_t i = 0; i < a.fds.size(); ++i) {
    int code = tovrel2::readinessCode(a.fds[i], rc);
    a.results[i] = code == tovrel2::kPollNA ? R_NaInt : code;
  }
  return true;
}

void Service::finish(Wait& wait) {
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

void Service::check(PollDescriptor fd) {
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

void Service::checkAll() {
  std::vector<PollDescriptor> fds;
  for (auto& entry : watched) fds.push_back(entry.first);
  for (PollDescriptor fd : fds) check(fd);
}

void Service::expire() {
  if (timers.empty()) return;
  Timestamp now;
  while (!timers.empty() && !((*timers.begin())->args->deadline > now)) {
    Wait& wait = **timers.begin();
    // A last look, so that readiness at the deadline is not lost.
    pollOwnRecords(wait);
    finish(wait);
  }
}

void Service::sweep() {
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

void Service::collectEnded(std::vector<std::shared_ptr<ThreadArgs> >& out) {
  for (Wait* wait : ended) {
    FlagKey key = wait->args->pending.get();
    out.push_back(std::move(wait->args));
    waits.erase(key);
  }
  ended.clear();
}

// Brings the poller up to date; watching a descriptor can fail and end
// more waits.
void Service::refresh() {
  std::vector<PollDescriptor> fds;
  fds.swap(toRefresh);
  for (PollDescriptor fd : fds) {
    auto found = watched.find(fd);
    if (found == watched.end()) continue;
    Watched& w = found->second;
    if (w.waits.empty()) {
      if (!w.unwatchable) poller->forget(fd);
      watched.erase(found);
    } else if (!w.unwatchable && w.armedFor != w.wanted()) {
      if (poller->watch(fd, w.wanted())) {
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

void handOverAll(std::vector<std::shared_ptr<ThreadArgs> >& ended) {
  for (auto& args : ended) {
    try {
      handOver(std::move(args));
    } catch (...) {
      // Nothing may leave the thread: the delivery is lost, the count not.
      if (args) args->releaseWaitCount();
    }
  }
  ended.clear();
}

// REQUIRES: lock held; it is held again on return. Hands over without
// the lock, since queueing takes the table lock.
void handOverEnded(Service& s, Mutex& lock, std::vector<std::shared_ptr<ThreadArgs> >& ended) {
  try {
    s.collectEnded(ended);
  } catch (...) {
  }
  if (ended.empty()) return;
  lock.unlock();
  handOverAll(ended);
  lock.lock();
}

int serviceMain(void* raw) {
  Service& s = *static_cast<Service*>(raw);
  Mutex& work = workLock();
  Mutex& inbox = inboxLock();
  std::vector<tovrel2::PollDescriptor> ready;
  std::vector<std::shared_ptr<ThreadArgs> > ended;
  std::vector<Message> messages;
  work.lock();
  for (;;) {
    int timeout = s.timeoutMs();
    inbox.lock();
    bool stop = s.stopRequested;
    // Messages waiting already: a look at the descriptors, no sleep.
    if (!s.inbox.empty()) timeout = 0;
    s.asleep = timeout != 0;
    inbox.unlock();
    if (stop) break;
    work.unlock();
    ready.clear();
    bool ok = s.poller->wait(timeout, ready);
    work.lock();
    inbox.lock();
    s.asleep = false;
    s.wakeGiven = false;
    messages.swap(s.inbox);
    inbox.unlock();
    try {
      s.take(messages);
      // A failed wait is not the descriptors' fault: their own polls tell.
      if (!ok) s.checkAll();
      for (PollDescriptor fd : ready) s.check(fd);
      s.expire();
      if (s.sweepDue()) s.sweep();
    } catch (...) {
      // Out of memory: what has ended is still handed over.
    }
    messages.clear();
    // The deliveries first, then the poller's upkeep.
    handOverEnded(s, work, ended);
    while (!s.settled()) {
      try {
        s.refresh();
      } catch (...) {
      }
      handOverEnded(s, work, ended);
    }
    if (!ok) {
      work.unlock();
      const timespec pause = {0, 10000000L};
      tct_thrd_sleep(&pause, nullptr);
      work.lock();
    }
  }
  work.unlock();
  return 0;
}

// Around fork(): the child copies a consistent state, then drops it.
void beforeFork() {
  workLock().lock();
  inboxLock().lock();
}
void afterForkParent() {
  inboxLock().unlock();
  workLock().unlock();
}
void afterForkChild() {
  // Only memory and atomics here: the counts of the parent's waits are
  // not the child's; the rest goes at the child's next use.
  if (service != nullptr) {
    for (auto& entry : service->waits) {
      if (entry.second.args) entry.second.args->releaseWaitCount();
    }
    for (Message& m : service->inbox) {
      if (m.start) m.start->releaseWaitCount();
    }
    forkedChild = true;
  }
  // The locks' owner was the forking thread of the parent, which the
  // child's thread is not to an error-checking mutex: they are made anew
  // (a locked mutex may not be destroyed, so the old ones are left).
  new (theInboxLock) Mutex(tct_mtx_plain);
  new (theWorkLock) Mutex(tct_mtx_plain);
}

// REQUIRES: inboxLock() held. Takes the service out of use.
std::unique_ptr<Service> detachService() {
  std::unique_ptr<Service> s(service);
  service = nullptr;
  forkedChild = false;
  return s;
}

// Destroys a detached service whose thread is gone (joined, or left in
// the parent): the inherited descriptors are closed, the waits let go
// uncalled. Without the locks: releasing a request may release a loop.
void releaseService(std::unique_ptr<Service> s) {
  if (!s) return;
  for (auto& entry : s->waits) {
    if (entry.second.args) entry.second.args->releaseWaitCount();
  }
  for (Message& m : s->inbox) {
    if (m.start) m.start->releaseWaitCount();
  }
  s.reset();
}

// REQUIRES: inboxLock() held. A forked child's inherited service is
// put in `inherited`, for release once the lock is free.
FdStart ensureService(std::unique_ptr<Service>& inherited) {
  if (service != nullptr && !forkedChild) return FdStart::started;
  static bool forkHandlers = false;
  if (!forkHandlers) {
    forkHandlers = tovrel2::registerForkHandlers(beforeFork, afterForkParent, afterForkChild);
  }
  std::unique_ptr<tovrel2::Poller> poller = tovrel2::createPoller();
  if (!poller) return FdStart::noPoller;
  std::unique_ptr<Service> fresh(new Service(std::move(poller)));
  // The child must not share the parent's wake-up or descriptor set,
  // nor keep the parent's waits.
  inherited = detachService();
  if (tct_thrd_create(&fresh->thread, serviceMain, fresh.get()) != tct_thrd_success) {
    return FdStart::noThread;
  }
  service = fresh.release();
  return FdStart::started;
}

// Any thread: queues a message for the service, starting it for a new
// wait if need be. The message is taken only when this reports started.
FdStart send(Message& m) {
  std::unique_ptr<Service> inherited;
  FdStart started;
  {
    ScopedLock lock(inboxLock());
    started = m.start ? ensureService(inherited) : FdStart::started;
    // A cancel with no service has nothing to reach.
    if (started == FdStart::started && service != nullptr && !forkedChild) {
      service->inbox.push_back(std::move(m));
      service->wakeForMessage();
    }
  }
  releaseService(std::move(inherited));
  return started;
}

}  // namespace

FdStart startFdWait(std::unique_ptr<ThreadArgs>& args) {
  Message m;
  m.start = std::move(args);
  FdStart started = send(m);
  // Not taken: the caller keeps it.
  if (started != FdStart::started) args = std::move(m.start);
  return started;
}

void cancelFdWait(const std::atomic<bool>* flag) {
  Message m;
  m.cancel = flag;
  send(m);
}

void shutdownDescriptorWaits() {
  std::unique_ptr<Service> s;
  bool running;
  {
    ScopedLock lock(inboxLock());
    if (service == nullptr) return;
    // A forked child has no service thread to stop.
    running = !forkedChild;
    if (running) {
      service->stopRequested = true;
      service->poller->wake();
    }
    s = detachService();
  }
  if (running) tct_thrd_join(s->thread, nullptr);
  releaseService(std::move(s));
}
