// The deadline timer of the autorunner and the fixed wake pipe it wakes R through.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/time/tick_timer.h"
#include "platform/time/timestamp.h"
#include "platform/wake/fixed_wake_pipe.h"

namespace {

using tovrel2::FixedWakePipe;
using tovrel2::TickTimer;
using tovrel2::Timestamp;

// The due time is a plain field, so a test sets it before the arm whose callback will read it.
struct Fired {
  std::atomic<int> count{0};
  std::atomic<bool> early{false};
  Timestamp due;
};

void onFire(void* data) {
  Fired* f = static_cast<Fired*>(data);
  // The early mark is stored before the count goes up, so a test that has seen the count can rely
  // on the mark.
  if (Timestamp() < f->due) f->early.store(true);
  f->count.fetch_add(1);
}

bool waitFor(const std::atomic<int>& count, int n, double secs = 10) {
  Timestamp deadline(secs);
  while (count.load() < n) {
    if (deadline < Timestamp()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool readable(int fd) {
  // A zero time-out makes poll report the present state without waiting.
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

TEST(TickTimer, FiresOnceNotBeforeItsDeadlineAndAnEarlierArmWins) {
  Fired f;
  TickTimer timer(onFire, &f);
  ASSERT_TRUE(timer.start());
  // An hour away, so waitFor would give up after its 10 seconds if the second, earlier arm did not
  // replace this deadline.
  timer.arm(Timestamp(3600));
  f.due = Timestamp(0.05);
  timer.arm(f.due);
  ASSERT_TRUE(waitFor(f.count, 1));
  EXPECT_FALSE(f.early.load());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(f.count.load(), 1);  // one-shot until armed again
  f.due = Timestamp(0.01);
  timer.arm(f.due);
  ASSERT_TRUE(waitFor(f.count, 2));
}

TEST(TickTimer, DisarmedOrStoppedItNeverFires) {
  Fired f;
  TickTimer timer(onFire, &f);
  ASSERT_TRUE(timer.start());
  timer.arm(Timestamp(0.05));
  timer.disarm();
  // Waits well past the 50 ms deadline that was disarmed.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(f.count.load(), 0);
  // Arms with deadlines that are already due, so firings may overlap the arming and the stop;
  // yielding on odd rounds varies the timing. How many fire is left open: what matters is that the
  // count does not grow once stop has returned.
  for (int i = 0; i < 100; ++i) {
    timer.arm(Timestamp(0));
    if (i % 2) std::this_thread::yield();
  }
  timer.stop();
  int after = f.count.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(f.count.load(), after);
}

TEST(FixedWakePipe, SignalsCoalesceNeverBlockAndDrainEmpties) {
  FixedWakePipe pipe;
  ASSERT_TRUE(pipe.open());
  EXPECT_FALSE(readable(pipe.readFd()));
  // Far more than a pipe holds: a full pipe already holds a wake-up.
  for (int i = 0; i < 200000; ++i) pipe.signal();
  EXPECT_TRUE(readable(pipe.readFd()));
  pipe.drain();
  EXPECT_FALSE(readable(pipe.readFd()));
  pipe.close();
  pipe.signal();  // closed: nothing, and no fault
}

// A drain that skips its read when nothing was signalled never leaves a
// byte behind, however a signal from another thread overlaps it.
TEST(FixedWakePipe, ADrainOnlyIfSignalledLeavesNoByteBehind) {
  FixedWakePipe pipe;
  ASSERT_TRUE(pipe.open());
  std::atomic<int> round{0};
  std::atomic<int> signalled{0};
  const int kRounds = 3000;
  std::thread signaller([&] {
    for (int r = 1; r <= kRounds; ++r) {
      // Spins instead of sleeping, so that the signal starts as close as possible to the drain in
      // the main loop.
      while (round.load() < r) {
      }
      pipe.signal();
      signalled.store(r);
    }
  });
  int left = 0;
  for (int r = 1; r <= kRounds; ++r) {
    round.store(r);
    pipe.drainIfSignalled();  // overlaps the signal
    // The first drain may have come before, during or after the signal. Once the signal has surely
    // returned, the second drain must take whatever is left, so a readable pipe after it is a
    // failure.
    while (signalled.load() < r) {
    }
    pipe.drainIfSignalled();
    if (readable(pipe.readFd())) {
      ++left;
      // Empties the pipe after a failure, so that one stray byte is not counted again in later
      // rounds.
      pipe.drain();
    }
  }
  signaller.join();
  EXPECT_EQ(left, 0);
  pipe.drainIfSignalled();  // nothing signalled: no read, no block
  EXPECT_FALSE(readable(pipe.readFd()));
  pipe.close();
}

TEST(FixedWakePipe, CloseWhileOtherThreadsSignal) {
  for (int round = 0; round < 20; ++round) {
    FixedWakePipe pipe;
    ASSERT_TRUE(pipe.open());
    std::atomic<bool> go{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        while (go.load()) pipe.signal();
      });
    }
    // Gives the threads time to be in the middle of signalling when the pipe closes. They keep
    // calling signal on the closed pipe until go turns false.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pipe.close();
    EXPECT_EQ(pipe.readFd(), -1);
    go.store(false);
    // The threads hold a reference to the pipe, so they must end before it goes out of scope.
    for (auto& t : threads) t.join();
  }
}

TEST(FixedWakePipe, AForkedChildsWakeUpsNeverReachTheParent) {
  FixedWakePipe pipe;
  ASSERT_TRUE(pipe.open());
  int fd = pipe.readFd();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child must get a pipe of its own under the same descriptor number, so that code holding
    // the old number keeps working.
    bool ok = pipe.renewInChild() && pipe.readFd() == fd;
    pipe.signal();
    ok = ok && readable(fd);
    // Leaves at once with the result as exit status, so the child does not go on to run the rest
    // of the test program.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child signalled before it exited, so an empty pipe here shows that the two no longer share
  // one.
  EXPECT_FALSE(readable(fd));
  pipe.close();
}

}  // namespace
