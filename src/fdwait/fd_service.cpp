#include "fd_service.h"

#include <atomic>
#include <vector>

#include "fdwait/delivery.h"
#include "fdwait/wait_set.h"
#include "driver/process/fork_protocol.h"
#include "driver/autorunner/autorunner.h"
#include "driver/process/main_thread_release.h"
#include "driver/sleep/main_sleep.h"
#include "platform/thread/lock.h"
#include "platform/poll/poller.h"
#include "platform/thread/tct.h"

namespace tovrel2 {

namespace {

struct Message {
  std::unique_ptr<ThreadArgs> start;
  // Held, so that no later wait takes its address while it travels.
  std::shared_ptr<WaitTicket> stop;
  std::shared_ptr<WaitTicket> rearm;
  Timestamp resumeAt;
};

// Two locks, taken in this order: the work lock, which the service
// thread holds while it changes its waits and queues their deliveries
// (never while it sleeps), and the inbox lock, which guards what other
// threads hand it. Requesting threads take the inbox lock alone, so
// they never wait for the service's work. Both outlive every thread
// that may take them.
Mutex* const theWorkLock = new Mutex(tct_mtx_plain);
Mutex* const theInboxLock = new Mutex(tct_mtx_plain);
Mutex& workLock() { return *theWorkLock; }
Mutex& inboxLock() { return *theInboxLock; }

class Service {
 public:
  explicit Service(std::unique_ptr<tovrel2::Poller> p) : poller(std::move(p)), set(*poller) {}

  std::unique_ptr<tovrel2::Poller> poller;
  tct_thrd_t thread;

  // You must hold inboxLock() to access these.
  std::vector<Message> inbox;
  bool stopRequested = false;
  bool asleep = false;     // in the poller's wait, or about to be
  bool wakeGiven = false;  // since it last woke

  // You must hold workLock() to access it.
  WaitSet set;

  // REQUIRES: inboxLock() held. A message came: wakes the thread if it
  // sleeps and no wake-up is on its way.
  void wakeForMessage() {
    if (!asleep || wakeGiven) return;
    wakeGiven = true;
    poller->wake();
  }
};

// You must hold inboxLock() to access these.
Service* service = nullptr;
bool forkedChild = false;

// The running service's poller, for R's main thread where it sleeps.
// Never the one a forked child inherited: it is the parent's. Written
// under inboxLock(), or in a forked child alone.
std::atomic<int> readinessFd{-1};
std::atomic<unsigned> readinessGeneration{0};
// How the service thread sleeps: on its reports, as their rounds' owner,
// or on its wake-up and time-outs alone while R's main thread owns them.
// Written by the service thread, read by R's main thread when the rounds
// change hands.
enum class Sleep : int { awake, onReports, onWake };
std::atomic<Sleep> sleeping{Sleep::awake};
// The running service's poller, for that wake. Written under
// inboxLock(); only R's main thread, which alone shuts the service
// down, wakes it through this.
std::atomic<tovrel2::Poller*> wakeable{nullptr};

// Odd while a change is under way, so that no reader pairs the new
// descriptor with the old generation.
void publishReadiness(int fd) {
  readinessGeneration.fetch_add(1);
  readinessFd.store(fd);
  readinessGeneration.fetch_add(1);
}

ServiceReadiness currentReadiness() {
  for (;;) {
    unsigned before = readinessGeneration.load();
    int fd = readinessFd.load();
    if (before % 2 == 0 && readinessGeneration.load() == before) {
      return ServiceReadiness{fd, before};
    }
  }
}

void handOverAll(std::vector<std::shared_ptr<ThreadArgs> >& ended) {
  for (auto& args : ended) {
    try {
      handOver(std::move(args));
    } catch (...) {
      // Nothing may leave the thread: the delivery is lost, and the
      // request ends uncalled where it is let go.
    }
  }
  ended.clear();
}

// REQUIRES: workLock() held. Queueing takes the table lock under it
// (the one order of the two): no requesting thread waits for the work
// lock, and a fork never finds a wait half handed over. Returns how
// many were handed over.
size_t handOverEnded(Service& s, std::vector<std::shared_ptr<ThreadArgs> >& ended) {
  try {
    s.set.collectEnded(ended);
  } catch (...) {
    // Out of memory: what was moved out is handed over, the rest next time.
  }
  size_t count = ended.size();
  handOverAll(ended);
  return count;
}

// REQUIRES: workLock() held. The deliveries first, then the poller's
// upkeep, which may end more.
void settle(Service& s, std::vector<std::shared_ptr<ThreadArgs> >& ended) {
  handOverEnded(s, ended);
  while (!s.set.settled()) {
    try {
      s.set.refresh();
    } catch (...) {
      // Out of memory: the descriptors stay as armed until the next round.
    }
    handOverEnded(s, ended);
  }
}

int serviceMain(void* raw) {
  Service& s = *static_cast<Service*>(raw);
  Mutex& work = workLock();
  Mutex& inbox = inboxLock();
  std::vector<tovrel2::PollReport> ready;
  std::vector<std::shared_ptr<ThreadArgs> > ended;
  std::vector<Message> messages;
  work.lock();
  for (;;) {
    int timeout = s.set.timeoutMs();
    inbox.lock();
    bool stop = s.stopRequested;
    // Messages waiting already: a look at the descriptors, no sleep.
    if (!s.inbox.empty()) timeout = 0;
    s.asleep = timeout != 0;
    inbox.unlock();
    if (stop) break;
    // Read before the reports are taken, for check().
    unsigned changes = WaitSet::changes();
    work.unlock();
    ready.clear();
    // Who owns the rounds is decided here, before the sleep: R's main
    // thread, which reads `sleeping` after it changes hands, wakes this
    // one whenever the two disagree.
    bool onReports;
    do {
      onReports = !mainThreadOwnsRounds();
      sleeping.store(onReports ? Sleep::onReports : Sleep::onWake);
    } while (onReports == mainThreadOwnsRounds());
    bool ok = onReports ? s.poller->wait(timeout, ready) : s.poller->waitForWake(timeout);
    sleeping.store(Sleep::awake);
    work.lock();
    inbox.lock();
    s.asleep = false;
    s.wakeGiven = false;
    messages.swap(s.inbox);
    inbox.unlock();
    try {
      for (Message& m : messages) {
        if (m.start) {
          s.set.add(std::move(m.start));
        } else if (m.stop) {
          s.set.cancel(m.stop.get());
        } else if (m.rearm) {
          s.set.rearm(m.rearm.get(), m.resumeAt);
        }
      }
      // A failed wait is not the descriptors' fault: their own polls tell.
      if (!ok) s.set.checkAll();
      for (const PollReport& r : ready) s.set.check(r, changes);
      s.set.expire();
      if (s.set.verifyDue()) s.set.verify();
    } catch (...) {
      // Out of memory: what has ended is still handed over.
    }
    messages.clear();
    settle(s, ended);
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

// R's main thread's: a round it took left the poller's upkeep to do.
bool upkeepDue = false;

// R's main thread, owning the rounds, woken by the readiness
// descriptor: takes its reports, checks their waits and hands over what
// ended, as the service's own round would; the service thread meanwhile
// takes no reports, so the work lock is free but for its messages, its
// time-outs and the upkeep. Returns how many were handed over.
size_t takeOverReports(int readinessFd, std::vector<PollReport>& reported) {
  unsigned changes = WaitSet::changes();
  consumeReadiness(readinessFd, reported);
  if (reported.empty()) return 0;
  static std::vector<std::shared_ptr<ThreadArgs> > ended;
  size_t count = 0;
  {
    ScopedLock lock(workLock());
    Service* s = nullptr;
    {
      ScopedLock inbox(inboxLock());
      // Only this thread shuts the service down, so it stays while the
      // work lock is held; a forked child's is the parent's.
      if (service != nullptr && !forkedChild && !service->stopRequested) s = service;
    }
    if (s == nullptr) return 0;
    try {
      for (const PollReport& r : reported) s->set.check(r, changes);
    } catch (...) {
      // Out of memory: what has ended is still handed over.
    }
    count = handOverEnded(*s, ended);
    if (!s->set.settled()) upkeepDue = true;
  }
  return count;
}

// R's main thread, once the deliveries of its rounds ran: the poller's
// upkeep (forgetting, arming anew) is the service thread's, and its wake
// stays off the way from readiness to the delivery.
void finishRound() {
  if (!upkeepDue) return;
  upkeepDue = false;
  if (tovrel2::Poller* p = wakeable.load()) p->wake();
}

// R's main thread: the rounds changed hands.
void roundsMoved() {
  Sleep now = sleeping.load();
  bool mainOwns = mainThreadOwnsRounds();
  if ((now == Sleep::onReports && mainOwns) || (now == Sleep::onWake && !mainOwns)) {
    if (tovrel2::Poller* p = wakeable.load()) p->wake();
  }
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
  // Only memory and atomics here: the loops forget the parent's waits,
  // and the rest goes at the child's next use.
  if (service != nullptr) forkedChild = true;
  publishReadiness(-1);
  sleeping.store(Sleep::awake);
  wakeable.store(nullptr);
  theInboxLock->renewInChild();
  theWorkLock->renewInChild();
}

// REQUIRES: inboxLock() held. Takes the service out of use.
std::unique_ptr<Service> detachService() {
  std::unique_ptr<Service> s(service);
  service = nullptr;
  forkedChild = false;
  wakeable.store(nullptr);
  publishReadiness(-1);
  return s;
}

// Destroys a detached service whose thread is gone (joined, or left in
// the parent): the inherited descriptors are closed, the waits let go
// uncalled. Without the locks: letting a wait go takes the table lock.
void releaseService(std::unique_ptr<Service> s) { s.reset(); }

// REQUIRES: inboxLock() held. A forked child's inherited service is
// put in `inherited`, for release once the lock is free.
FdStart ensureService(std::unique_ptr<Service>& inherited) {
  if (service != nullptr && !forkedChild) return FdStart::started;
  static bool forkHandlers = false;
  if (!forkHandlers) {
    forkHandlers =
        setForkSteps(ForkStage::descriptorService, {beforeFork, afterForkParent, afterForkChild});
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
  wakeable.store(service->poller.get());
  publishReadiness(service->poller->readinessDescriptor());
  static bool published = false;
  if (!published) {
    published = true;
    setReadinessSource({currentReadiness, takeOverReports, finishRound, roundsMoved});
  }
  // So that the first wait's readiness already reaches the prompt's
  // stand-in.
  followServiceReadiness();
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

void stopFdWait(std::shared_ptr<WaitTicket> ticket) {
  Message m;
  m.stop = std::move(ticket);
  try {
    send(m);
  } catch (...) {
    // Out of memory: it stops at its time-out, or with the service.
  }
}

namespace {

// The work lock held, with the service asleep or waiting for the lock:
// the poller's registration is changed in place and the service is not
// woken. Only where the poller lets another thread arm it; false
// otherwise, and then nothing was done.
bool rearmInPlace(const std::shared_ptr<WaitTicket>& ticket) {
  ScopedLock work(workLock());
  Service* s = nullptr;
  {
    ScopedLock inbox(inboxLock());
    if (service != nullptr && !forkedChild && !service->stopRequested &&
        service->poller->readinessDescriptor() >= 0) {
      s = service;
    }
  }
  if (s == nullptr) return false;
  static std::vector<std::shared_ptr<ThreadArgs> > ended;
  s->set.rearm(ticket.get(), Timestamp(0.0));
  settle(*s, ended);
  return true;
}

}  // namespace

void rearmFdWatch(std::shared_ptr<WaitTicket> ticket, const Timestamp& resumeAt) {
  // A pause ends on the service's clock: it must hear of it.
  if (!resumeAt.future() && rearmInPlace(ticket)) return;
  Message m;
  m.rearm = std::move(ticket);
  m.resumeAt = resumeAt;
  send(m);
}

void shutdownDescriptorWaits() {
  // Every wait and watch ends now, uncalled, so that each client's drop
  // runs while the library is still here; queued deliveries go with them.
  std::vector<std::shared_ptr<PendingWait> > pending;
  try {
    callbackRegistryTable.forEachLoop([&](const std::shared_ptr<CallbackRegistry>& loop) {
      std::vector<std::shared_ptr<PendingWait> > waits = loop->waitsSnapshot();
      pending.insert(pending.end(), waits.begin(), waits.end());
    });
  } catch (...) {
    // Out of memory or a lock failure: the service below lets its own go.
  }
  for (auto& wait : pending) wait->cancel();
  pending.clear();
  stopDescriptorService();
  releaseParkedObjects();
}

void stopDescriptorService() {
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

}  // namespace tovrel2
