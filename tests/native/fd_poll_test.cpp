// The one-shot descriptor poll and its readiness codes, on loopback
// sockets.
#include <gtest/gtest.h>

#include <vector>

#include "platform/poll/fd_poll.h"
#include "test_platform.h"

namespace {

using tovrel2::kPollNA;
using tovrel2::kPollRead;
using tovrel2::kPollWrite;
using tovrel2::pollOnce;
using tovrel2::pollRecord;
using tovrel2::readinessCode;

struct PollFixture : ::testing::Test {
  int a = -1, b = -1;
  void SetUp() override { ASSERT_TRUE(makeSocketPair(&a, &b)); }
  void TearDown() override {
    if (a >= 0) closeSocket(a);
    if (b >= 0) closeSocket(b);
  }
  // Polls the records once and gives each one's code.
  std::vector<int> codes(std::vector<struct pollfd> records, int timeoutMs) {
    int rc = pollOnce(records.data(), records.size(), timeoutMs);
    std::vector<int> out;
    for (const auto& r : records) out.push_back(readinessCode(r, rc));
    return out;
  }
};

TEST(PollRecord, WidensTheDescriptorWithItsSignAndMapsTheWants) {
  struct pollfd r = pollRecord(-1, kPollRead | kPollWrite);
  EXPECT_EQ(r.fd, static_cast<decltype(r.fd)>(static_cast<long long>(-1)));
  EXPECT_EQ(r.events, POLLIN | POLLOUT);
  EXPECT_EQ(r.revents, 0);
  EXPECT_EQ(pollRecord(7, kPollRead).events, POLLIN);
  EXPECT_EQ(pollRecord(7, kPollWrite).events, POLLOUT);
  EXPECT_EQ(pollRecord(7, 0).events, 0);
}

TEST_F(PollFixture, NothingReadyTimesOutWithZeroCodes) {
  EXPECT_EQ(codes({pollRecord(a, kPollRead), pollRecord(b, 0)}, 30), (std::vector<int>{0, 0}));
}

TEST_F(PollFixture, ReadableAndWritableGiveOneEachInOrder) {
  ASSERT_TRUE(sendByte(b));
  // Loopback delivery is not immediate everywhere; a itself is writable
  // at once and would end the poll before the byte arrives.
  ASSERT_EQ(codes({pollRecord(a, kPollRead)}, 5000), (std::vector<int>{1}));
  // The first record stays idle: codes follow the records, not the count.
  EXPECT_EQ(
      codes({pollRecord(b, kPollRead), pollRecord(a, kPollRead), pollRecord(a, kPollWrite)}, 5000),
      (std::vector<int>{0, 1, 1}));
}

TEST_F(PollFixture, ARecordAskingForNothingIgnoresData) {
  ASSERT_TRUE(sendByte(b));
  EXPECT_EQ(codes({pollRecord(a, 0), pollRecord(b, kPollWrite)}, 5000), (std::vector<int>{0, 1}));
}

// POSIX reports POLLIN (with or without the hang-up), WSAPoll the
// hang-up alone: both read as end of file.
TEST_F(PollFixture, PeerClosedReadsAsEndOfFileOnEveryPlatform) {
  closeSocket(b);
  b = -1;
  EXPECT_EQ(codes({pollRecord(a, kPollRead)}, 5000), (std::vector<int>{1}));
}

TEST(PollCodes, FollowOneRuleForEveryReport) {
  struct Case {
    short events, revents;
    int code;
  };
  const Case cases[] = {
      {POLLIN, 0, 0},
      {POLLIN, POLLIN, 1},
      {POLLIN, POLLHUP, 1},  // end of file
      {POLLIN, POLLERR, kPollNA},
      {POLLIN, POLLNVAL, kPollNA},
      {POLLOUT, POLLHUP, kPollNA},
      {POLLOUT, POLLOUT | POLLERR, 1},  // the write returns at once, failed
      {0, POLLHUP, kPollNA},
      {0, POLLIN, 1},
  };
  for (const Case& c : cases) {
    struct pollfd record = pollRecord(0, 0);
    record.events = c.events;
    record.revents = c.revents;
    EXPECT_EQ(readinessCode(record, 1), c.code) << c.events << " " << c.revents;
  }
  struct pollfd failed = pollRecord(0, kPollRead);
  EXPECT_EQ(readinessCode(failed, -1), kPollNA);
}

TEST_F(PollFixture, InvalidDescriptorIsNotAvailableAndCounts) {
  // WSAPoll fails a set of invalid sockets alone; among valid ones it
  // may flag the record and still return 0, which must count as a report.
  std::vector<struct pollfd> records = {pollRecord(a, kPollRead),
                                        pollRecord(closedSocket(), kPollRead)};
  int rc = pollOnce(records.data(), records.size(), 30);
  EXPECT_GT(rc, 0);
  EXPECT_EQ(readinessCode(records[0], rc), 0);
  EXPECT_EQ(readinessCode(records[1], rc), kPollNA);
  EXPECT_EQ(codes({pollRecord(closedSocket(), kPollRead)}, 30), (std::vector<int>{kPollNA}));
}

TEST(PollOnce, EmptySetFollowsThePlatform) {
  int rc = pollOnce(nullptr, 0, 20);
  if (kPollPlatform.emptySetFails) {
    EXPECT_LT(rc, 0);
  } else {
    EXPECT_EQ(rc, 0);
  }
}

TEST(ReadinessCode, FailedPollMakesEveryRecordNotAvailable) {
  struct pollfd r = pollRecord(3, kPollRead);
  r.revents = POLLIN;
  EXPECT_EQ(readinessCode(r, -1), kPollNA);
  EXPECT_EQ(readinessCode(r, 1), 1);
  r.revents = POLLERR;
  EXPECT_EQ(readinessCode(r, 1), kPollNA);
  r.revents = 0;
  EXPECT_EQ(readinessCode(r, 0), 0);
}

}  // namespace
