// Condition variables of the thread layer and their owner class.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/thread/lock.h"
#include "platform/thread/tct.h"
#include "test_thread.h"

namespace {

using tovrel2::ConditionVariable;
using tovrel2::Mutex;
using tovrel2::ScopedLock;

// Gives each test a fresh recursive mutex and condition variable. TearDown destroys the condition
// variable before the mutex that the waits use with it.
struct CondFixture : ::testing::Test {
  tct_mtx_t m;
  tct_cnd_t c;
  void SetUp() override {
    ASSERT_EQ(tct_mtx_init(&m, tct_mtx_recursive), tct_thrd_success);
    ASSERT_EQ(tct_cnd_init(&c), tct_thrd_success);
  }
  void TearDown() override {
    tct_cnd_destroy(&c);
    tct_mtx_destroy(&m);
  }
  // Waits take an absolute UTC time, not a duration. Nanoseconds past a full second carry over:
  // 100 ms after 5.95 s gives 1050000000 ns, stored as 6 s and 50000000 ns.
  static timespec after_ms(long ms) {
    timespec ts;
    timespec_get(&ts, TIME_UTC);
    // In 64 bits: long has 32 on Windows.
    long long ns = ts.tv_nsec + ms * 1000000LL;
    ts.tv_sec += static_cast<time_t>(ns / 1000000000LL);
    ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return ts;
  }
  // The probe needs its own thread: the mutex is recursive, so a trylock by the owner would
  // succeed and prove nothing. It unlocks whatever it takes, leaving the mutex as it was.
  bool held_elsewhere() {
    int rc = -1;
    TestThread t([&] {
      rc = tct_mtx_trylock(&m);
      if (rc == tct_thrd_success) tct_mtx_unlock(&m);
    });
    t.join();
    return rc == tct_thrd_busy;
  }
};

TEST_F(CondFixture, SignalWithNobodyWaitingIsNotRemembered) {
  tct_mtx_lock(&m);
  EXPECT_EQ(tct_cnd_signal(&c), tct_thrd_success);
  EXPECT_EQ(tct_cnd_broadcast(&c), tct_thrd_success);
  timespec deadline = after_ms(100);
  // Had the signal or the broadcast above been stored, this wait would end with success instead of
  // running out.
  EXPECT_EQ(tct_cnd_timedwait(&c, &m, &deadline), tct_thrd_timedout);
  tct_mtx_unlock(&m);
}

TEST_F(CondFixture, PastDeadlineTimesOutWithMutexHeldAndCountRestored) {
  tct_mtx_lock(&m);
  timespec past;
  timespec_get(&past, TIME_UTC);
  past.tv_sec -= 3;
  EXPECT_EQ(tct_cnd_timedwait(&c, &m, &past), tct_thrd_timedout);
  // A timed-out wait must still take the mutex back before it returns, and must remove itself from
  // the waiter count.
  EXPECT_TRUE(held_elsewhere());
  EXPECT_EQ(tct__cnd_waiters(&c), 0);
  tct_mtx_unlock(&m);
  EXPECT_FALSE(held_elsewhere());
}

TEST_F(CondFixture, SignalWakesAWaiter) {
  std::atomic<bool> waiting{false};
  int rc = -1;
  TestThread waiter([&] {
    tct_mtx_lock(&m);
    waiting = true;
    // The long deadline is a safety net: a lost signal makes rc tct_thrd_timedout and fails the
    // test instead of hanging it.
    timespec deadline = after_ms(30000);
    rc = tct_cnd_timedwait(&c, &m, &deadline);
    tct_mtx_unlock(&m);
  });
  // Signal only once the waiter is inside its wait.
  for (;;) {
    tct_mtx_lock(&m);
    // The waiter holds the mutex from setting the flag until its wait releases it, so a count of 1
    // seen under the mutex means it is really waiting. The break leaves the loop with the mutex
    // still held, which the signal and unlock below rely on.
    if (waiting && tct__cnd_waiters(&c) == 1) break;
    tct_mtx_unlock(&m);
    tct_thrd_yield();
  }
  EXPECT_EQ(tct_cnd_signal(&c), tct_thrd_success);
  tct_mtx_unlock(&m);
  waiter.join();
  EXPECT_EQ(rc, tct_thrd_success);
  EXPECT_EQ(tct__cnd_waiters(&c), 0);
}

// Each time is cut to milliseconds before the subtraction. For 10.000999999 and 10.001999999 that
// is 10001 - 10000 = 1, and for 10.7 and 12.2 it is 12200 - 10700 = 1500. A deadline in the past
// gives 0, not a negative wait.
TEST(TimedWaitMillis, TruncatesBothEndsToMilliseconds) {
  struct Case {
    timespec now, deadline;
    long long ms;
  } cases[] = {
      {{10, 0}, {9, 0}, 0},
      {{10, 0}, {10, 0}, 0},
      {{10, 999999}, {10, 1999999}, 1},
      {{10, 1999999}, {10, 2000000}, 1},  // 1 ns apart, across a millisecond
      {{10, 700000000}, {12, 200000000}, 1500},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tct__timedwait_ms(&c.now, &c.deadline), c.ms);
  }
}

// A negative time-out must borrow a second so that tv_nsec stays in range: 100.1 - 0.5 gives 99 s
// and 600000000 ns.
TEST(ConditionVariableDeadline, AddsTheTimeoutToNow) {
  struct Case {
    timespec now;
    double timeout;
    timespec deadline;
  } cases[] = {
      {{100, 700000000}, 0.5, {101, 200000000}},
      {{100, 0}, 1.25, {101, 250000000}},
      {{100, 0}, 2.0, {102, 0}},
      {{100, 100000000}, -0.5, {99, 600000000}},
      {{100, 999999999}, 0.0, {100, 999999999}},
  };
  for (const Case& c : cases) {
    timespec d = ConditionVariable::deadlineAfter(c.now, c.timeout);
    EXPECT_EQ(d.tv_sec, c.deadline.tv_sec) << c.timeout;
    // The time-out is a double, so the nanoseconds may be off by one from rounding.
    EXPECT_NEAR(d.tv_nsec, c.deadline.tv_nsec, 1) << c.timeout;
  }
}

TEST(ConditionVariableClass, TimedWaitReturnsWithMutexHeld) {
  Mutex m(tct_mtx_recursive);
  ConditionVariable cv(m);
  // Declared last, so the mutex is released before the condition variable and the mutex are
  // destroyed.
  ScopedLock lock(m);
  EXPECT_FALSE(cv.timedwait(0.01));
  EXPECT_FALSE(cv.timedwait(-1));
  cv.signal();  // nobody waits: fine
}

}  // namespace
