// Monotonic time points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/time/timestamp.h"

namespace {

using tovrel2::Timestamp;

TEST(Timestamp, CopyIsNeitherLessNorGreater) {
  Timestamp a;
  Timestamp b = a;
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(a > b);
  EXPECT_EQ(a.diff_secs(b), 0.0);
}

// The past point is built first, so the clock can only widen the gap: the difference is -1 minus
// the time between the two constructions, hence at most -1.0.
TEST(Timestamp, NegativeSecondsLieInThePast) {
  Timestamp past(-1);
  Timestamp now;
  EXPECT_FALSE(past.future());
  EXPECT_LE(past.diff_secs(now), -1.0);
  EXPECT_TRUE(past < now);
  EXPECT_TRUE(now > past);
}

TEST(Timestamp, ThreeTimesTenToTheTenSecondsIsStillFuture) {
  Timestamp far(3e10);
  EXPECT_TRUE(far.future());
  // The second point reads the clock a little later, so the difference falls slightly short of
  // 3e10.
  EXPECT_NEAR(far.diff_secs(Timestamp()), 3e10, 1.0);
  EXPECT_TRUE(Timestamp(1e9) < far);
}

TEST(Timestamp, OutOfRangeSecondsGiveTheFarPast) {
  const double cases[] = {std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), std::nan(""), 1e300, -1e300};
  for (double secs : cases) {
    Timestamp t(secs);
    EXPECT_FALSE(t.future()) << secs;
    EXPECT_TRUE(t < Timestamp(-1e6)) << secs;
    // An infinite difference passes, and so does a finite one more than 1e6 seconds below the
    // present.
    EXPECT_TRUE(std::isinf(t.diff_secs(Timestamp(3e10))) || t.diff_secs(Timestamp()) < -1e6);
  }
}

TEST(Timestamp, LaterDelayIsGreater) {
  Timestamp a(0.5), b(1.5);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b > a);
  EXPECT_NEAR(b.diff_secs(a), 1.0, 0.01);
  EXPECT_TRUE(b.future());
}

}  // namespace
