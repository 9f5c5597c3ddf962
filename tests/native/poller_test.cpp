// The pollers that the descriptor-wait service sleeps on, each backend
// through the same cases, on loopback sockets.
#include "platform/poll/poller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "platform/thread/tct.h"
#include "test_platform.h"
#include "test_thread.h"
#include "platform/time/timestamp.h"

namespace {

using tovrel2::PollDescriptor;
using tovrel2::Poller;
using tovrel2::Timestamp;

// Runs the same cases against each poller backend, made by a factory function that the test
// parameter carries. The fixture gives each case a fresh poller and a connected socket pair: a
// byte sent on b makes a readable. The cases arm descriptors with watch, then call the fixture's
// wait, which returns the descriptors reported and keeps their conditions for conditions() to
// check.
typedef std::unique_ptr<Poller> (*Factory)();

struct Backend {
  const char* name;
  Factory make;
};

// A new backend needs only a row here to go through all the cases.
const Backend kBackends[] = {
#ifdef TOVREL2_POLLER_EPOLL
    {"epoll", tovrel2::createEpollPoller},
#endif
    {"pollset", tovrel2::createPollSetPoller},
};

struct PollerTest : ::testing::TestWithParam<Backend> {
  std::unique_ptr<Poller> poller;
  int a = -1, b = -1;
  void SetUp() override {
    poller = GetParam().make();
    ASSERT_TRUE(poller);
    ASSERT_TRUE(makeSocketPair(&a, &b));
  }
  void TearDown() override {
    // The poller goes first, so that it is not left watching descriptors that are already closed.
    poller.reset();
    if (a >= 0) closeSocket(a);
    if (b >= 0) closeSocket(b);
  }
  PollDescriptor fd(int s) { return static_cast<PollDescriptor>(s); }
  // The descriptors reported; what each reported goes to `revents`.
  std::vector<PollDescriptor> wait(int ms) {
    std::vector<tovrel2::PollReport> reports;
    // A time-out is a success with no reports; false would mean that the wait itself failed.
    EXPECT_TRUE(poller->wait(ms, reports));
    std::vector<PollDescriptor> ready;
    revents.clear();
    for (const auto& r : reports) {
      ready.push_back(r.fd);
      revents.push_back(r.revents);
    }
    return ready;
  }
  std::vector<short> revents;
  // Of the one report: whether it tells of reading, and of writing.
  std::pair<bool, bool> conditions() const {
    // No report, or several, gives two falses, which matches none of the pairs the tests expect.
    if (revents.size() != 1) return {false, false};
    return {(revents[0] & POLLIN) != 0, (revents[0] & POLLOUT) != 0};
  }
};

TEST_P(PollerTest, ReportsWhatIsAskedForOnceUntilArmedAgain) {
  ASSERT_TRUE(poller->watch(fd(a), POLLIN, 1));
  EXPECT_TRUE(wait(0).empty());
  ASSERT_TRUE(sendByte(b));
  EXPECT_EQ(wait(5000), std::vector<PollDescriptor>{fd(a)});
  EXPECT_EQ(conditions(), std::make_pair(true, false));
  EXPECT_TRUE(wait(0).empty());  // one-shot: still readable, not reported
  ASSERT_TRUE(poller->watch(fd(a), POLLIN | POLLOUT, 1));
  EXPECT_EQ(wait(5000), std::vector<PollDescriptor>{fd(a)});
  EXPECT_EQ(conditions(), std::make_pair(true, true));
  poller->forget(fd(a));
  ASSERT_TRUE(poller->watch(fd(b), POLLOUT, 1));
  EXPECT_EQ(wait(5000), std::vector<PollDescriptor>{fd(b)});
  EXPECT_EQ(conditions(), std::make_pair(false, true));
}

TEST_P(PollerTest, AForgottenDescriptorIsNotReported) {
  ASSERT_TRUE(poller->watch(fd(a), POLLIN, 1));
  poller->forget(fd(a));
  poller->forget(fd(a));  // twice is harmless
  ASSERT_TRUE(sendByte(b));
  EXPECT_TRUE(wait(50).empty());
}

TEST_P(PollerTest, AWakeFromAnotherThreadEndsTheWaitAndIsConsumed) {
  ASSERT_TRUE(poller->watch(fd(a), POLLIN, 1));
  std::atomic<bool> woke{false};
  TestThread waker([&] {
    const timespec pause = {0, 50000000L};
    tct_thrd_sleep(&pause, nullptr);
    woke = true;
    poller->wake();
  });
  ASSERT_TRUE(waker.started());
  std::vector<tovrel2::PollReport> ready;
  ASSERT_TRUE(poller->wait(-1, ready));
  waker.join();
  EXPECT_TRUE(woke);
  EXPECT_TRUE(ready.empty());
  // Wakes given before the wait end it at once, all together.
  poller->wake();
  poller->wake();
  EXPECT_TRUE(wait(5000).empty());
  Timestamp start;
  EXPECT_TRUE(wait(50).empty());
  EXPECT_GT(Timestamp().diff_secs(start), 0.02);  // consumed: this one slept
}

// Urgent data is a condition of its own, which a watch asks for beside
// reading and writing; its reports carry the tag of their arming.
TEST_P(PollerTest, ReportsUrgentDataWithTheTagOfItsArming) {
  if (!sendUrgentByte(b)) GTEST_SKIP() << "no urgent data on this platform";
  ASSERT_TRUE(poller->watch(fd(a), POLLPRI, 7));
  std::vector<tovrel2::PollReport> reports;
  Timestamp end(5.0);
  while (reports.empty() && end.future()) ASSERT_TRUE(poller->wait(100, reports));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].fd, fd(a));
  EXPECT_TRUE(reports[0].revents & POLLPRI);
  EXPECT_EQ(reports[0].tag, 7u);
}

// While another thread owns the reports, the service sleeps on its
// wake-up alone: a report neither ends that sleep nor is taken by it.
TEST_P(PollerTest, ASleepOnTheWakeAloneLeavesTheReportsForTheNextWait) {
  ASSERT_TRUE(poller->watch(fd(a), POLLIN, 1));
  ASSERT_TRUE(sendByte(b));
  Timestamp start;
  EXPECT_TRUE(poller->waitForWake(50));
  EXPECT_GT(Timestamp().diff_secs(start), 0.02);  // readable, yet it slept
  poller->wake();
  EXPECT_TRUE(poller->waitForWake(5000));  // the wake ends it
  EXPECT_EQ(wait(5000), std::vector<PollDescriptor>{fd(a)});
  EXPECT_EQ(conditions(), std::make_pair(true, false));
}

TEST_P(PollerTest, AWatchForNoConditionIgnoresData) {
  ASSERT_TRUE(poller->watch(fd(a), 0, 1));
  ASSERT_TRUE(sendByte(b));
  EXPECT_TRUE(wait(50).empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, PollerTest, ::testing::ValuesIn(kBackends),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           // The backend's name becomes the end of the test name in place of an
                           // index, so it may hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
