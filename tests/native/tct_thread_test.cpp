// Threads, sleeps and one-time initialisation of the thread layer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/thread/tct.h"
#include "test_thread.h"

namespace {

int return_arg(void* arg) { return *static_cast<int*>(arg); }

// Has no return statement because tct_thrd_exit does not come back; 42 reaches the joiner in place
// of a return value.
int exit_early(void*) { tct_thrd_exit(42); }

TEST(Thread, JoinGivesTheStartFunctionsResult) {
  int value = 7;
  tct_thrd_t t;
  ASSERT_EQ(tct_thrd_create(&t, return_arg, &value), tct_thrd_success);
  int res = 0;
  EXPECT_EQ(tct_thrd_join(t, &res), tct_thrd_success);
  EXPECT_EQ(res, 7);

  ASSERT_EQ(tct_thrd_create(&t, exit_early, nullptr), tct_thrd_success);
  EXPECT_EQ(tct_thrd_join(t, &res), tct_thrd_success);
  EXPECT_EQ(res, 42);

  // A null result pointer is allowed when the caller does not want the thread's result.
  ASSERT_EQ(tct_thrd_create(&t, return_arg, &value), tct_thrd_success);
  EXPECT_EQ(tct_thrd_join(t, nullptr), tct_thrd_success);
}

std::atomic<int> detached_ran{0};
int detach_self(void*) {
  tct_thrd_detach(tct_thrd_current());
  // Set after the detach, so a test that sees 1 knows that call has returned.
  detached_ran = 1;
  return 0;
}

TEST(Thread, DetachesItselfAndEqualNamesTheSameThread) {
  tct_thrd_t t;
  ASSERT_EQ(tct_thrd_create(&t, detach_self, nullptr), tct_thrd_success);
  // A detached thread cannot be joined, so the test polls, up to 5000 times with a 1 ms sleep.
  for (int i = 0; i < 5000 && !detached_ran; ++i) sleepMs(1);
  EXPECT_EQ(detached_ran.load(), 1);
  EXPECT_EQ(tct_thrd_equal(tct_thrd_current(), tct_thrd_current()), 1);
  EXPECT_EQ(tct_thrd_equal(tct_thrd_current(), t), 0);
}

int names_caller(void* recorded) {
  return tct_thrd_equal(*static_cast<tct_thrd_t*>(recorded), tct_thrd_current());
}

// A handle that merely meant "the calling thread" would also match on the new thread and return 1.
// The handle must go on naming the thread that recorded it, so the new thread returns 0. Starting
// res at -1 shows that the 0 came from that thread.
TEST(Thread, LastingHandleNamesTheRecordingThreadOnEveryThread) {
  tct_thrd_t recorded;
  ASSERT_EQ(tct__thrd_current_lasting(&recorded), tct_thrd_success);
  EXPECT_EQ(names_caller(&recorded), 1);
  tct_thrd_t t;
  ASSERT_EQ(tct_thrd_create(&t, names_caller, &recorded), tct_thrd_success);
  int res = -1;
  EXPECT_EQ(tct_thrd_join(t, &res), tct_thrd_success);
  EXPECT_EQ(res, 0);
}

// Any part of a millisecond counts as a whole one, so a sleep is not cut short: 1500000 ns gives 2
// ms, while exactly 1000000 ns stays 1 ms.
TEST(Sleep, RoundsUpToWholeMilliseconds) {
  struct Case {
    timespec d;
    int ms;
  } cases[] = {
      {{0, 1}, 1}, {{0, 1500000}, 2}, {{2, 0}, 2000}, {{0, 0}, 0}, {{0, 1000000}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(tct__sleep_ms(&c.d), c.ms);
  timespec d = {0, 1};
  EXPECT_EQ(tct_thrd_sleep(&d, nullptr), 0);
  tct_thrd_yield();
}

tct_once_flag flag = TCT_ONCE_FLAG_INIT;
std::atomic<int> once_calls{0};
std::atomic<bool> once_finished{false};
// The sleep keeps the body running while other callers arrive. The finished flag is set last, so a
// caller let through too soon still sees false.
void once_body() {
  once_calls++;
  sleepMs(50);
  once_finished = true;
}

TEST(CallOnce, RunsOnceAndEveryCallerWaitsForIt) {
  std::vector<std::unique_ptr<TestThread> > threads;
  std::atomic<int> returned_early{0};
  for (int i = 0; i < 16; ++i) {
    // Held by pointer because a TestThread cannot be copied or moved: its thread works on the
    // object's own address.
    threads.emplace_back(new TestThread([&] {
      tct_call_once(&flag, once_body);
      if (!once_finished) returned_early++;
    }));
  }
  // The threads use returned_early by reference, so they are joined before the counts are read.
  for (auto& t : threads) t->join();
  EXPECT_EQ(once_calls.load(), 1);
  EXPECT_EQ(returned_early.load(), 0);
  // The flag keeps this state once the body has run, and the later call below must not run it
  // again.
  EXPECT_EQ(flag.status, 3);
  tct_call_once(&flag, once_body);
  EXPECT_EQ(once_calls.load(), 1);
}

}  // namespace
