// Mutexes of the thread layer and their owner class.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/thread/lock.h"
#include "platform/thread/tct.h"
#include "test_thread.h"

namespace {

using tovrel2::Mutex;
using tovrel2::ScopedLock;

// Misuse that the layer must report is also what TSan reports.
#if defined(__SANITIZE_THREAD__)
#define SKIP_DELIBERATE_MISUSE() GTEST_SKIP() << "deliberate misuse"
#else
// Expands to a statement that does nothing, so the macro can be used with a semicolon in either
// build.
#define SKIP_DELIBERATE_MISUSE() (void)0
#endif

timespec utc_now() {
  timespec ts;
  timespec_get(&ts, TIME_UTC);
  return ts;
}

// One carry is enough: both nanosecond parts are below 1000000000, so their sum stays below
// 2000000000, which also fits a 32-bit long. For 1500 ms after 10.7 s, the sum is 11 s and
// 1200000000 ns, which becomes 12 s and 200000000 ns.
timespec utc_after_ms(long ms) {
  timespec ts = utc_now();
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += (ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_nsec -= 1000000000L;
    ts.tv_sec += 1;
  }
  return ts;
}

// Runs f on another thread and returns its result.
template <class F>
int on_other_thread(F f) {
  int rc = -1;
  TestThread t([&] { rc = f(); });
  // Joining first makes the write to the plain int rc visible here.
  t.join();
  return rc;
}

// Each test calls init itself, because the kind of mutex is what the tests vary.
struct MutexFixture : ::testing::Test {
  tct_mtx_t m;
  void init(int kind) { ASSERT_EQ(tct_mtx_init(&m, kind), tct_thrd_success); }
  void TearDown() override { tct_mtx_destroy(&m); }
};

TEST_F(MutexFixture, TimedLockWithoutTimedBitErrsAtOnce) {
  init(tct_mtx_plain);
  // A minute ahead, so the error cannot be put down to an expired deadline.
  timespec deadline = utc_after_ms(60000);
  EXPECT_EQ(tct_mtx_timedlock(&m, &deadline), tct_thrd_error);
  // and did not take the mutex
  EXPECT_EQ(tct_mtx_trylock(&m), tct_thrd_success);
  tct_mtx_unlock(&m);
}

TEST_F(MutexFixture, ExpiredDeadlineAcquiresFreeAndTimesOutOnHeld) {
  init(tct_mtx_timed);
  timespec past = utc_now();
  past.tv_sec -= 5;
  // An expired deadline only forbids waiting; a free mutex is still taken. This thread then holds
  // it through the two attempts below, which run on another thread so that they meet a mutex held
  // by someone else.
  EXPECT_EQ(tct_mtx_timedlock(&m, &past), tct_thrd_success);
  EXPECT_EQ(on_other_thread([&] { return tct_mtx_timedlock(&m, &past); }), tct_thrd_timedout);
  timespec soon = utc_after_ms(50);
  // Unlike the attempt before it, this one has a deadline still ahead and has to wait about 50 ms
  // before it gives up.
  EXPECT_EQ(on_other_thread([&] { return tct_mtx_timedlock(&m, &soon); }), tct_thrd_timedout);
  EXPECT_EQ(tct_mtx_unlock(&m), tct_thrd_success);
}

TEST_F(MutexFixture, TryLockOnHeldNonRecursiveIsBusyEvenForOwner) {
  SKIP_DELIBERATE_MISUSE();
  init(tct_mtx_plain);
  ASSERT_EQ(tct_mtx_lock(&m), tct_thrd_success);
  // Reads the layer's own mark in the mutex: 1 while held, 0 again after the unlock.
  EXPECT_EQ(m.already_locked, 1);
  EXPECT_EQ(tct_mtx_trylock(&m), tct_thrd_busy);
  EXPECT_EQ(on_other_thread([&] { return tct_mtx_trylock(&m); }), tct_thrd_busy);
  // A non-recursive mutex is never taken twice, not even by its owner.
  EXPECT_EQ(tct_mtx_lock(&m), tct_thrd_error);
  EXPECT_EQ(tct_mtx_unlock(&m), tct_thrd_success);
  EXPECT_EQ(m.already_locked, 0);
}

TEST_F(MutexFixture, RecursiveNeedsOneUnlockPerLock) {
  // Three ways of locking add up to a count of three. The loop takes off two and checks after each
  // that another thread still finds the mutex busy; only the third unlock frees it.
  init(tct_mtx_recursive | tct_mtx_timed);
  EXPECT_EQ(tct_mtx_lock(&m), tct_thrd_success);
  EXPECT_EQ(tct_mtx_trylock(&m), tct_thrd_success);
  timespec deadline = utc_after_ms(10);
  EXPECT_EQ(tct_mtx_timedlock(&m, &deadline), tct_thrd_success);
  for (int i = 0; i < 2; ++i) {
    tct_mtx_unlock(&m);
    EXPECT_EQ(on_other_thread([&] { return tct_mtx_trylock(&m); }), tct_thrd_busy);
  }
  tct_mtx_unlock(&m);
  EXPECT_EQ(on_other_thread([&] {
              int rc = tct_mtx_trylock(&m);
              // The thread that took the mutex must also release it, so the unlock belongs inside
              // the lambda.
              tct_mtx_unlock(&m);
              return rc;
            }),
            tct_thrd_success);
}

// A wait ahead is cut to whole milliseconds and then gets one more, so it cannot end before the
// deadline. From 10.9 to 11.1 the nanoseconds differ by -800000000, which with the whole second
// makes 200 ms, plus one is 201. A deadline that is equal or behind gets 0, without the extra one.
TEST(TimedLockMillis, ComputesTheWaitWithItsExtraMillisecond) {
  struct Case {
    timespec now, deadline;
    int ms;
  } cases[] = {
      {{10, 0}, {9, 999999999}, 0},             // seconds behind
      {{10, 500}, {10, 500}, 0},                // equal
      {{10, 500}, {10, 400}, 0},                // same second, nanoseconds behind
      {{10, 0}, {10, 1}, 1},                    // under a millisecond ahead
      {{10, 0}, {10, 2500000}, 3},              // 2.5 ms: truncated, plus one
      {{10, 900000000}, {11, 100000000}, 201},  // across a second
      {{10, 0}, {12, 0}, 2001},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tct__timedlock_ms(&c.now, &c.deadline), c.ms)
        << c.deadline.tv_sec << "." << c.deadline.tv_nsec;
  }
}

TEST(MutexClass, FailuresThrowTheirMessages) {
  SKIP_DELIBERATE_MISUSE();
  Mutex plain(tct_mtx_plain);
  try {
    plain.unlock();  // not held
    // FAIL returns from the test, so a missing exception cannot pass unnoticed.
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Mutex failed to unlock");
  }
  plain.lock();
  try {
    // The owner's second lock must throw rather than deadlock. The first lock stays in force, so
    // the unlock after the catch has something to release.
    plain.lock();
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Mutex failed to lock");
  }
  plain.unlock();
}

TEST(MutexClass, ScopedLockReleasesOnException) {
  Mutex m(tct_mtx_recursive);
  try {
    ScopedLock lock(m);
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  // Another thread has to check this: the mutex is recursive, so this thread could lock it again
  // even if the ScopedLock had left it held. A lock left behind would show as a hang here.
  EXPECT_EQ(on_other_thread([&] {
              m.lock();
              m.unlock();
              return 1;
            }),
            1);
}

}  // namespace
