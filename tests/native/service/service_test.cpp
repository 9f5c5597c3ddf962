// The descriptor-wait service driven as client packages drive it:
// waits and watches started through the C interface from several
// threads, descriptors made ready and waits cancelled from others, and
// the deliveries run on R's main thread (this one). Run under TSan by
// make sanitize, for the service thread, its locks, the hand-over to
// the loops and the readiness descriptor that R's main thread reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "driver/loops/loop_ops.h"
#include "driver/process/main_thread.h"
#include "driver/process/main_thread_release.h"
#include "driver/native/native_api.h"
#include "driver/run/run.h"
#include "driver/sleep/main_sleep.h"
#include "fdwait/fd_service.h"
#include "fdwait/fd_wait.h"
#include "fdwait/thread_args.h"
#include "fdwait/wait_set.h"
#include "platform/poll/poller.h"
#include "platform/time/timestamp.h"
#include "queue/registry_table.h"
#include "test_thread.h"

using namespace tovrel2;

namespace {

// Two connected descriptors, non-blocking: a pipe, or a socket pair.
struct Channel {
  int read = -1, write = -1;
  explicit Channel(bool socket) {
    int fds[2];
    int rc = socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : pipe(fds);
    if (rc != 0) return;
    for (int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    read = fds[0];
    write = fds[1];
  }
  ~Channel() {
    closeWrite();
    if (read >= 0) close(read);
  }
  void closeWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
  void send() const { ASSERT_EQ(::write(write, "x", 1), 1); }
};

// One wait: what it is sent, and what became of it.
enum class Fate { written, hungUp, timedOut, writable, cancelled, writtenThenCancelled };
const Fate kFates[] = {Fate::written,  Fate::hungUp,    Fate::timedOut,
                       Fate::writable, Fate::cancelled, Fate::writtenThenCancelled};

struct Wait {
  Fate fate;
  Channel channel;
  std::atomic<uint64_t> id{0};
  std::atomic<int> calls{0}, drops{0}, cancelled{-1};
  std::atomic<int> code{-1};
  std::atomic<bool> offMainThread{false};
  Wait(Fate fate, bool socket) : fate(fate), channel(socket) {}
  bool ended() const { return calls.load() + drops.load() > 0; }
};

void onReady(int* results, void* data) {
  Wait& w = *static_cast<Wait*>(data);
  if (!onMainThread()) w.offMainThread.store(true);
  w.code.store(results[0]);
  w.calls.fetch_add(1);
}

void onDrop(void* data) {
  Wait& w = *static_cast<Wait*>(data);
  if (!onMainThread()) w.offMainThread.store(true);
  w.drops.fetch_add(1);
}

// One watch on a socket: what reached its function, and its end.
struct Watch {
  Channel channel{true};
  std::atomic<uint64_t> id{0};
  std::atomic<bool> cancelled{false};  // set once a cancel returned 1
  std::atomic<int> callsAfterCancel{0}, drops{0}, finals{0}, callsAfterFinal{0};
  long received = 0;  // R's main thread only
};

void onWatch(int* results, void* data) {
  Watch& w = *static_cast<Watch*>(data);
  if (w.cancelled.load()) w.callsAfterCancel.fetch_add(1);
  if (w.finals.load() > 0) w.callsAfterFinal.fetch_add(1);
  char buf[256];
  ssize_t n;
  while ((n = read(w.channel.read, buf, sizeof buf)) > 0) w.received += n;
  if (results[1] & POLLHUP) w.finals.fetch_add(1);
}

void onWatchDrop(void* data) { static_cast<Watch*>(data)->drops.fetch_add(1); }

// A loop of its own per test, a child of the global loop, which the
// test's own runs serve on R's main thread.
class ServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    static int next = 1000;
    loop = ++next;
    createCallbackRegistry(loop, 0);
  }
  void TearDown() override {
    deleteCallbackRegistry(loop);
    // The service may still be forgetting the descriptors of waits that
    // ended; it lets go of them before they close.
    shutdownDescriptorWaits();
    releaseParkedObjects();
    waits.clear();
    watches.clear();
  }

  // Runs the loop until done() holds, giving up after a generous time.
  bool runUntil(const std::function<bool()>& done, double secs = 60) {
    Timestamp end(secs);
    while (!done()) {
      if (!end.future()) return false;
      execCallbacks(0.02, true, loop);
      releaseParkedObjects();
    }
    return true;
  }
  // A moment more, in which a second delivery would show.
  void runAWhile(double secs) {
    runUntil([] { return false; }, secs);
  }
  int pendingWaits() { return callbackRegistryTable.getRegistry(loop)->fd_wait_count(); }

  int loop = 0;
  std::vector<std::unique_ptr<Wait> > waits;
  std::vector<std::unique_ptr<Watch> > watches;
};

}  // namespace

// Every wait ends once, called with the code its descriptor earned, or
// dropped when a cancel from another thread won; a cancel that races the
// delivery of a ready descriptor decides which, never both.
TEST_F(ServiceTest, WaitsFromManyThreadsEndOnceWithTheirCode) {
  const int kClients = 4, kPerClient = 30;
  for (int i = 0; i < kClients * kPerClient; ++i) {
    waits.emplace_back(new Wait(kFates[i % 6], (i / 6) % 2 == 1));
    ASSERT_GE(waits.back()->channel.read, 0);
  }
  std::atomic<int> startFailures{0};
  {
    std::vector<std::unique_ptr<TestThread> > threads;
    for (int c = 0; c < kClients; ++c) {
      threads.emplace_back(new TestThread([&, c] {
        for (int i = c; i < kClients * kPerClient; i += kClients) {
          Wait& w = *waits[i];
          struct pollfd record = {w.channel.read, POLLIN, 0};
          if (w.fate == Fate::writable) record = {w.channel.write, POLLOUT, 0};
          double timeout = w.fate == Fate::timedOut ? 0.2 : 60;
          uint64_t id = execTovrelFdNativeDrop(onReady, onDrop, &w, 1, &record, timeout, loop);
          if (id == 0) startFailures.fetch_add(1);
          w.id.store(id);
        }
      }));
    }
    // Two threads act on the waits as they start, while the service
    // takes the first ones in and hands them over.
    for (int a = 0; a < 2; ++a) {
      threads.emplace_back(new TestThread([&, a] {
        for (size_t i = a; i < waits.size(); i += 2) {
          Wait& w = *waits[i];
          while (w.id.load() == 0 && startFailures.load() == 0) sleepMs(1);
          switch (w.fate) {
            case Fate::written:
              w.channel.send();
              break;
            case Fate::hungUp:
              w.channel.closeWrite();
              break;
            case Fate::writtenThenCancelled:
              w.channel.send();
              w.cancelled.store(cancelTovrelNative(w.id.load(), loop));
              break;
            case Fate::cancelled:
              w.cancelled.store(cancelTovrelNative(w.id.load(), loop));
              break;
            default:
              break;
          }
        }
      }));
    }
    ASSERT_TRUE(runUntil([&] {
      for (auto& w : waits)
        if (!w->ended()) return false;
      return true;
    }));
  }
  ASSERT_EQ(startFailures.load(), 0);
  runAWhile(0.3);
  for (size_t i = 0; i < waits.size(); ++i) {
    const Wait& w = *waits[i];
    SCOPED_TRACE(testing::Message() << "wait " << i << ", fate " << static_cast<int>(w.fate));
    EXPECT_EQ(w.calls.load() + w.drops.load(), 1);
    EXPECT_FALSE(w.offMainThread.load());
    switch (w.fate) {
      case Fate::timedOut:
        EXPECT_EQ(w.calls.load(), 1);
        EXPECT_EQ(w.code.load(), 0);
        break;
      case Fate::cancelled:
        EXPECT_EQ(w.cancelled.load(), 1);
        EXPECT_EQ(w.drops.load(), 1);
        break;
      case Fate::writtenThenCancelled:
        // Cancelled: never called. Too late: called as ready.
        EXPECT_EQ(w.drops.load(), w.cancelled.load());
        if (w.calls.load() == 1) {
          EXPECT_EQ(w.code.load(), 1);
        }
        break;
      default:
        EXPECT_EQ(w.calls.load(), 1);
        EXPECT_EQ(w.code.load(), 1);
        break;
    }
  }
  EXPECT_EQ(pendingWaits(), 0);
}

// Waits for reading and for writing on one socket share its report:
// each ends on its own condition, and the writable one's report does not
// end the one that waits to read.
TEST_F(ServiceTest, WaitsOnOneDescriptorEndOnTheirOwnCondition) {
  waits.emplace_back(new Wait(Fate::written, true));
  Wait& reader = *waits.back();
  ASSERT_GE(reader.channel.read, 0);
  waits.emplace_back(new Wait(Fate::writable, false));
  Wait& writer = *waits.back();
  struct pollfd records[2] = {{reader.channel.read, POLLIN, 0}, {reader.channel.read, POLLOUT, 0}};
  reader.id.store(execTovrelFdNativeDrop(onReady, onDrop, &reader, 1, &records[0], 60, loop));
  ASSERT_NE(reader.id.load(), 0u);
  writer.id.store(execTovrelFdNativeDrop(onReady, onDrop, &writer, 1, &records[1], 60, loop));
  ASSERT_NE(writer.id.load(), 0u);
  ASSERT_TRUE(runUntil([&] { return writer.ended(); }));
  runAWhile(0.2);
  EXPECT_EQ(writer.code.load(), 1);
  EXPECT_FALSE(reader.ended());
  reader.channel.send();
  ASSERT_TRUE(runUntil([&] { return reader.ended(); }));
  EXPECT_EQ(reader.calls.load(), 1);
  EXPECT_EQ(reader.code.load(), 1);
  EXPECT_EQ(pendingWaits(), 0);
}

// With nothing due for a minute the service sleeps that long: closed
// descriptors are looked for in the rounds it has anyway, not by waking.
TEST_F(ServiceTest, NothingDueLetsTheServiceSleepUntilTheNextDeadline) {
  std::unique_ptr<Poller> poller = createPoller();
  ASSERT_TRUE(poller);
  WaitSet set(*poller);
  Channel a(false), b(false);
  struct pollfd watched = {a.read, POLLIN, 0};
  struct pollfd waited = {b.read, POLLIN, 0};
  set.add(std::unique_ptr<ThreadArgs>(
      new ThreadArgs(1, &watched, 0, loop, callbackRegistryTable, WaitTicket::Kind::watch)));
  set.refresh();
  EXPECT_EQ(set.timeoutMs(), -1);
  set.add(std::unique_ptr<ThreadArgs>(new ThreadArgs(1, &waited, 60, loop, callbackRegistryTable)));
  set.refresh();
  EXPECT_GT(set.timeoutMs(), 50000);
}

// A watch armed again for later (at the prompt, a call that left its
// descriptor ready) is quiet until then, and reports again after.
TEST_F(ServiceTest, AWatchArmedForLaterReportsAgainThen) {
  std::unique_ptr<Poller> poller = createPoller();
  ASSERT_TRUE(poller);
  WaitSet set(*poller);
  Channel channel(false);
  channel.send();
  struct pollfd record = {channel.read, POLLIN, 0};
  set.add(std::unique_ptr<ThreadArgs>(
      new ThreadArgs(1, &record, 0, loop, callbackRegistryTable, WaitTicket::Kind::watch)));
  std::vector<std::shared_ptr<ThreadArgs> > reported;
  auto round = [&](int ms) {
    std::vector<PollReport> ready;
    unsigned changes = WaitSet::changes();
    EXPECT_TRUE(poller->wait(ms, ready));
    for (const PollReport& r : ready) set.check(r, changes);
    set.expire();
    set.collectEnded(reported);
    while (!set.settled()) {
      set.refresh();
      set.collectEnded(reported);
    }
  };
  set.refresh();
  round(5000);
  ASSERT_EQ(reported.size(), 1u);
  const WaitTicket* ticket = reported[0]->ticket.get();
  reported.clear();
  set.rearm(ticket, Timestamp(0.05));
  round(0);
  EXPECT_TRUE(reported.empty());
  EXPECT_GT(set.timeoutMs(), 0);
  Timestamp end(5.0);
  while (reported.empty() && end.future()) round(std::max(set.timeoutMs(), 1));
  EXPECT_EQ(reported.size(), 1u);
}

// A poller's report stands for the poll of a wait of one record only
// when it is no older than the wait and than its descriptor's arming;
// an older one (the descriptor may have been read since) leaves the
// wait to poll its own.
TEST_F(ServiceTest, AReportOlderThanAWaitIsNotItsPoll) {
  std::unique_ptr<Poller> poller = createPoller();
  ASSERT_TRUE(poller);
  WaitSet set(*poller);
  Channel channel(false);
  struct pollfd record = {channel.read, POLLIN, 0};
  const PollReport readable = {channel.read, POLLIN, 0};
  std::vector<std::shared_ptr<ThreadArgs> > ended;

  unsigned before = WaitSet::changes();
  set.add(std::unique_ptr<ThreadArgs>(new ThreadArgs(1, &record, 60, loop, callbackRegistryTable)));
  set.refresh();
  set.check(readable, before);
  set.collectEnded(ended);
  EXPECT_TRUE(ended.empty());  // its own poll: nothing to read

  set.refresh();  // armed anew, as after any report
  set.check(readable, WaitSet::changes());
  set.collectEnded(ended);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]->results, std::vector<int>{1});
}

// Watches are armed again after each delivery while a writer keeps
// their descriptors busy; half are cancelled from another thread in the
// middle of it, the rest end with their peer's hang-up. Each is let go
// once, nothing is called after its cancel returned, and every byte
// written to a watch that stays reaches its function.
TEST_F(ServiceTest, WatchesRearmUntilCancelledOrHungUp) {
  const int kWatches = 8, kRounds = 150;
  for (int i = 0; i < kWatches; ++i) {
    watches.emplace_back(new Watch());
    ASSERT_GE(watches.back()->channel.read, 0);
  }
  std::atomic<int> round{0};
  std::atomic<int> startFailures{0};
  {
    TestThread starter([&] {
      for (auto& w : watches) {
        uint64_t id = watchFdNative(onWatch, onWatchDrop, w.get(), w->channel.read, POLLIN, loop);
        if (id == 0) startFailures.fetch_add(1);
        w->id.store(id);
      }
    });
    TestThread writer([&] {
      for (auto& w : watches)
        while (w->id.load() == 0 && startFailures.load() == 0) sleepMs(1);
      for (int r = 0; r < kRounds; ++r) {
        for (auto& w : watches) w->channel.send();
        round.store(r + 1);
        sleepMs(1);
      }
    });
    TestThread canceller([&] {
      for (int i = 0; i < kWatches / 2; ++i) {
        while (round.load() < 20 + i * 25 && startFailures.load() == 0) sleepMs(1);
        Watch& w = *watches[i * 2];
        if (cancelTovrelNative(w.id.load(), loop) == 1) w.cancelled.store(true);
      }
    });
    ASSERT_TRUE(runUntil([&] { return round.load() == kRounds || startFailures.load() > 0; }));
  }
  ASSERT_EQ(startFailures.load(), 0);
  for (int i = 1; i < kWatches; i += 2) watches[i]->channel.closeWrite();
  ASSERT_TRUE(runUntil([&] {
    for (auto& w : watches)
      if (w->drops.load() == 0) return false;
    return true;
  }));
  runAWhile(0.3);
  for (int i = 0; i < kWatches; ++i) {
    const Watch& w = *watches[i];
    SCOPED_TRACE(testing::Message() << "watch " << i);
    EXPECT_EQ(w.drops.load(), 1);
    EXPECT_EQ(w.callsAfterFinal.load(), 0);
    if (i % 2 == 0) {
      EXPECT_TRUE(w.cancelled.load());
      EXPECT_EQ(w.callsAfterCancel.load(), 0);
    } else {
      EXPECT_EQ(w.finals.load(), 1);
      EXPECT_EQ(w.received, kRounds);
    }
  }
  EXPECT_EQ(pendingWaits(), 0);
}

// R's main thread polls the service's readiness descriptor and takes its
// reports while the service works, and shuts the service down now and
// then while client threads start waits, each of which restarts it. A
// wait caught by a shutdown is dropped; none ends twice or not at all.
TEST_F(ServiceTest, ReadinessReadersRaceTheServiceAndItsRestarts) {
  const int kClients = 3, kPerClient = 60;
  for (int i = 0; i < kClients * kPerClient; ++i) {
    waits.emplace_back(new Wait(i % 2 ? Fate::written : Fate::timedOut, i % 4 == 1));
    ASSERT_GE(waits.back()->channel.read, 0);
  }
  std::atomic<int> started{0}, startFailures{0};
  {
    std::vector<std::unique_ptr<TestThread> > clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back(new TestThread([&, c] {
        for (int i = c; i < kClients * kPerClient; i += kClients) {
          Wait& w = *waits[i];
          struct pollfd record = {w.channel.read, POLLIN, 0};
          double timeout = w.fate == Fate::timedOut ? 0.05 : 60;
          uint64_t id = execTovrelFdNativeDrop(onReady, onDrop, &w, 1, &record, timeout, loop);
          if (id == 0) startFailures.fetch_add(1);
          w.id.store(id);
          if (w.fate == Fate::written) w.channel.send();
          started.fetch_add(1);
          if (i % 8 == 0) sleepMs(2);
        }
      }));
    }
    int round = 0;
    ASSERT_TRUE(runUntil([&] {
      ServiceReadiness seen = serviceReadiness();
      if (seen.fd >= 0) {
        struct pollfd record = {seen.fd, POLLIN, 0};
        std::vector<PollReport> reported;
        if (poll(&record, 1, 1) > 0) consumeReadiness(seen.fd, reported);
      }
      if (++round % 10 == 0) {
        shutdownDescriptorWaits();
        // Only this thread shuts it down: what it saw is gone.
        if (seen.fd >= 0) {
          EXPECT_NE(serviceReadiness().generation, seen.generation);
        }
      }
      return started.load() == kClients * kPerClient;
    }));
  }
  ASSERT_EQ(startFailures.load(), 0);
  ASSERT_TRUE(runUntil([&] {
    for (auto& w : waits)
      if (!w->ended()) return false;
    return true;
  }));
  runAWhile(0.2);
  for (size_t i = 0; i < waits.size(); ++i) {
    const Wait& w = *waits[i];
    SCOPED_TRACE(testing::Message() << "wait " << i);
    EXPECT_EQ(w.calls.load() + w.drops.load(), 1);
    EXPECT_FALSE(w.offMainThread.load());
    // A wait that the service saw through ends with its code.
    if (w.calls.load() == 1) {
      EXPECT_EQ(w.code.load(), w.fate == Fate::written ? 1 : 0);
    }
  }
  EXPECT_EQ(pendingWaits(), 0);
  shutdownDescriptorWaits();
  EXPECT_EQ(serviceReadiness().fd, -1);
}

// A run asleep on the readiness descriptor owns the rounds: woken by a
// report, it checks and hands over the reported wait itself before its
// sleep ends (the service thread, told so, takes no reports meanwhile).
// Each wait ends once, with its code, and waits whose descriptors did
// not report stay pending.
TEST_F(ServiceTest, ARunAsleepOnReadinessTakesTheRoundsItWokeFor) {
  const int kWaits = 40;
  for (int i = 0; i < kWaits; ++i) {
    waits.emplace_back(new Wait(Fate::written, i % 2 == 1));
    ASSERT_GE(waits.back()->channel.read, 0);
  }
  for (auto& w : waits) {
    struct pollfd record = {w->channel.read, POLLIN, 0};
    w->id.store(execTovrelFdNativeDrop(onReady, onDrop, w.get(), 1, &record, 60, loop));
    ASSERT_NE(w->id.load(), 0u);
  }
  // The portable poller has no readiness descriptor for this thread.
  if (serviceReadiness().fd < 0) GTEST_SKIP() << "no readiness descriptor";
  for (int i = 0; i < kWaits; i += 2) {
    SCOPED_TRACE(testing::Message() << "wait " << i);
    if (!callbackRegistryTable.locked([] { return runSleepAnnounce(); })) {
      GTEST_SKIP() << "no wake descriptor";
    }
    waits[i]->channel.send();
    runSleep(60);
    // Handed over by this thread, before its sleep ended.
    EXPECT_LE(nextOpSecs(loop), 0);
    ASSERT_TRUE(runUntil([&] { return waits[i]->ended(); }));
  }
  runAWhile(0.2);
  for (int i = 0; i < kWaits; ++i) {
    const Wait& w = *waits[i];
    SCOPED_TRACE(testing::Message() << "wait " << i);
    EXPECT_EQ(w.calls.load(), i % 2 == 0 ? 1 : 0);
    EXPECT_EQ(w.drops.load(), 0);
    if (i % 2 == 0) {
      EXPECT_EQ(w.code.load(), 1);
    }
  }
  EXPECT_EQ(pendingWaits(), kWaits / 2);
  for (int i = 1; i < kWaits; i += 2) EXPECT_EQ(cancelTovrelNative(waits[i]->id.load(), loop), 1);
  ASSERT_TRUE(runUntil([&] { return pendingWaits() == 0; }));
}

// A wake-up that comes between a run's announce and the drain of the
// signal that ended its last sleep is taken by that drain: the sleep
// still ends at once, told by the state, instead of polling for its
// whole time-out.
TEST_F(ServiceTest, RunSleepEndsForAWakeItsDrainTook) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    if (!callbackRegistryTable.locked([] { return runSleepAnnounce(); })) {
      GTEST_SKIP() << "no wake descriptor";
    }
    wakeRun();
    Timestamp start;
    runSleep(60);
    EXPECT_LT(Timestamp().diff_secs(start), 30);
  }
}

// The run's wake-up descriptor closed under it, as R code may close any
// descriptor: the sleep that finds it so ends, and later runs keep to
// the condition variable instead of ending every sleep at once. Last
// here: the process keeps to it from then on.
TEST_F(ServiceTest, RunSleepLeavesAWakeDescriptorClosedUnderIt) {
  if (!callbackRegistryTable.locked([] { return runSleepAnnounce(); })) {
    GTEST_SKIP() << "no wake descriptor";
  }
  // The one pipe that the notify makes readable is the channel.
  wakeRun();
  int channel = -1;
  for (int fd = 3; fd < 1024; ++fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) continue;
    if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) continue;
    struct pollfd record = {fd, POLLIN, 0};
    if (poll(&record, 1, 0) == 1 && (record.revents & POLLIN)) {
      ASSERT_EQ(channel, -1) << "more than one readable pipe";
      channel = fd;
    }
  }
  ASSERT_GE(channel, 0);
  runSleep(60);  // takes the notify; the next sleep drains it
  ASSERT_TRUE(callbackRegistryTable.locked([] { return runSleepAnnounce(); }));
  close(channel);
  Timestamp start;
  runSleep(60);
  EXPECT_LT(Timestamp().diff_secs(start), 30);
  EXPECT_FALSE(callbackRegistryTable.locked([] { return runSleepAnnounce(); }));
}
