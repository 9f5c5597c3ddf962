// The id index against a plain map under a random mix of inserts and
// erases, with the table growing and the probe runs wrapping around its
// end: every id inserted is found until erased, and never after. Ids come
// with small gaps (one loop among others), or all with the same offset in
// their block of slots (a loop that gets every 8th or 64th id), which
// makes long probe runs. Drained, the table gives its slots back while
// entries remain and still finds each of them; a count that swings up
// and down by less than the limits' margin rehashes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "queue/id_index.h"

using tovrel2::IdIndex;

class IdIndexPattern : public ::testing::TestWithParam<int> {};

TEST_P(IdIndexPattern, AgreesWithAMapUnderRandomInsertsAndErases) {
  const uint64_t stride = static_cast<uint64_t>(GetParam());  // 0: random gaps
  IdIndex<int> index;
  std::map<uint64_t, int> model;
  std::mt19937_64 rng(7);
  uint64_t nextId = 1;
  std::vector<uint64_t> live;  // ids inserted, some erased since
  for (int step = 0; step < 200000; ++step) {
    bool add = model.empty() || rng() % 5 < 3;
    if (add) {
      uint64_t id = nextId;
      nextId += stride == 0 ? 1 + rng() % 3 : stride;  // ids increase, with gaps
      index.insert(id, step);
      model[id] = step;
      live.push_back(id);
    } else {
      // Anywhere: the oldest (as pops take them) or at random (as cancels).
      uint64_t id;
      if (rng() % 2 == 0) {
        id = model.begin()->first;
      } else {
        size_t k = rng() % live.size();
        id = live[k];
        live[k] = live.back();
        live.pop_back();
        if (model.count(id) == 0) continue;
      }
      index.erase(id);
      model.erase(id);
    }
    if (step % 1000 == 0) {
      ASSERT_EQ(index.size(), model.size());
      for (const auto& entry : model) {
        int place = -1;
        ASSERT_TRUE(index.find(entry.first, &place)) << entry.first;
        ASSERT_EQ(place, entry.second);
      }
    }
  }
  int place;
  EXPECT_FALSE(index.find(nextId, &place));
  index.erase(nextId);  // absent: no change
  EXPECT_EQ(index.size(), model.size());
  // 0 marks free slots, and names no entry (a cancel may still ask for it).
  EXPECT_FALSE(index.find(0, &place));
  EXPECT_FALSE(index.remove(0, &place));
  ASSERT_EQ(index.size(), model.size());
  for (const auto& entry : model) ASSERT_TRUE(index.find(entry.first, &place)) << entry.first;
  for (const auto& entry : model) index.erase(entry.first);
  EXPECT_EQ(index.size(), 0u);
  for (const auto& entry : model) EXPECT_FALSE(index.find(entry.first, &place));
}

TEST_P(IdIndexPattern, GivesItsTableBackAsItDrainsAndStillFindsEveryLiveId) {
  const uint64_t stride = static_cast<uint64_t>(GetParam());
  const size_t minimum = IdIndex<int>::kMinShrink;
  IdIndex<int> index;
  std::map<uint64_t, int> model;
  std::vector<uint64_t> gone;
  std::mt19937_64 rng(5);
  uint64_t nextId = 1;
  auto add = [&](int n) {
    for (int k = 0; k < n; ++k) {
      uint64_t id = nextId;
      nextId += stride == 0 ? 1 + rng() % 3 : stride;
      index.insert(id, static_cast<int>(id % 1000));
      model[id] = static_cast<int>(id % 1000);
    }
  };
  auto agrees = [&]() {
    ASSERT_EQ(index.size(), model.size());
    int place = -1;
    for (const auto& entry : model) {
      ASSERT_TRUE(index.find(entry.first, &place)) << entry.first;
      ASSERT_EQ(place, entry.second);
    }
    for (uint64_t id : gone) ASSERT_FALSE(index.find(id, &place)) << id;
  };
  // Down to `keep` entries, the oldest or one at random (pops and cancels);
  // each time the table changes size, every entry is still found.
  auto drainTo = [&](size_t keep) {
    while (model.size() > keep) {
      auto it = model.begin();
      if (rng() % 2 != 0) std::advance(it, rng() % std::min<size_t>(model.size(), 64));
      uint64_t id = it->first;
      model.erase(it);
      size_t before = index.capacity();
      int place = -1;
      ASSERT_TRUE(index.remove(id, &place));
      ASSERT_EQ(place, static_cast<int>(id % 1000));
      if (gone.size() < 2000) gone.push_back(id);
      if (index.capacity() != before) {
        ASSERT_LT(index.capacity(), before);
        agrees();
      }
    }
  };

  add(100000);
  const size_t peak = index.capacity();
  ASSERT_GE(peak, 100000u);
  drainTo(300);
  EXPECT_EQ(index.capacity(), minimum);  // 300 entries: as small as it goes
  agrees();
  add(20000);  // grows again from there
  agrees();
  drainTo(0);
  EXPECT_EQ(index.capacity(), minimum);
  agrees();
}

TEST(IdIndex, SettlesOnASizeWhenItsCountSwingsWithinAFactorOf3) {
  IdIndex<int> index;
  uint64_t next = 1, oldest = 1;
  while (next <= 30000) index.insert(next++, 0);
  const size_t settled = index.capacity();
  for (int swing = 0; swing < 5; ++swing) {
    while (index.size() > 10000) {
      index.erase(oldest++);
      ASSERT_EQ(index.capacity(), settled);
    }
    while (index.size() < 30000) {
      index.insert(next++, 0);
      ASSERT_EQ(index.capacity(), settled);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(IdPatterns, IdIndexPattern, ::testing::Values(0, 8, 64));
