// The timer queue against a sorted model under a random mix of pushes
// (in order, out of order and tied), pops and takes: the front, each pop
// and each listing are the model's, in due order with ties by id, however
// many taken entries it is skipping or sweeping. Clearing destroys the
// callbacks; abandoning destroys none. Callbacks due in the order they
// come are found by id however unevenly other loops' draws spread the
// ids between them.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "queue/timer_queue.h"

namespace {

using tovrel2::Callback_sp;
using tovrel2::StdFunctionCallback;
using tovrel2::TimerQueue;
using tovrel2::Timestamp;

int drops = 0;

Callback_sp makeCallback(const Timestamp& when) {
  auto callback = std::make_shared<StdFunctionCallback>(when, [] {});
  callback->setOnDrop([] { ++drops; });
  return callback;
}

typedef std::pair<int64_t, uint64_t> Key;

}  // namespace

TEST(TimerQueue, AgreesWithASortedModel) {
  std::mt19937_64 rng(11);
  // A few shared time points give ties, broken by id.
  std::vector<Timestamp> shared;
  for (int i = 0; i < 8; ++i) shared.push_back(Timestamp(0.001 * i));
  TimerQueue queue;
  std::set<Key> model;
  std::map<uint64_t, int64_t> keyOf;
  std::vector<uint64_t> ids;  // every id pushed, some gone since
  for (int step = 0; step < 200000; ++step) {
    unsigned op = rng() % 10;
    if (op < 5 || model.empty()) {
      Callback_sp callback;
      switch (rng() % 3) {
        case 0:
          callback = makeCallback(Timestamp(0));
          break;  // later than all so far
        case 1:
          callback = makeCallback(Timestamp((rng() % 1000) * 1e-4));
          break;
        default:
          callback = makeCallback(shared[rng() % shared.size()]);
          break;
      }
      model.insert(Key(callback->getWhen().order_key(), callback->getCallbackId()));
      keyOf[callback->getCallbackId()] = callback->getWhen().order_key();
      ids.push_back(callback->getCallbackId());
      queue.push(std::move(callback));
    } else if (op < 7) {
      ASSERT_EQ(queue.frontKey(), model.begin()->first);
      ASSERT_EQ(queue.front().getCallbackId(), model.begin()->second);
      Callback_sp popped = queue.pop();
      ASSERT_EQ(popped->getCallbackId(), model.begin()->second);
      ASSERT_EQ(popped.use_count(), 1);  // handed over, not kept
      model.erase(model.begin());
    } else {
      // Anywhere, sometimes one already gone, and now and then 0, which
      // names none.
      uint64_t id = rng() % 50 == 0 ? 0 : ids[rng() % ids.size()];
      auto k = keyOf.find(id);
      bool queued = k != keyOf.end() && model.erase(Key(k->second, id)) == 1;
      Callback_sp taken = queue.take(id);
      ASSERT_EQ(taken != nullptr, queued) << id;
      if (taken) {
        ASSERT_EQ(taken->getCallbackId(), id);
      }
    }
    ASSERT_EQ(queue.size(), model.size());
    if (step % 5000 == 0) {
      std::vector<Callback_sp> listed = queue.snapshot();
      ASSERT_EQ(listed.size(), model.size());
      size_t i = 0;
      for (const Key& key : model) ASSERT_EQ(listed[i++]->getCallbackId(), key.second);
    }
  }
  while (!model.empty()) {
    ASSERT_EQ(queue.pop()->getCallbackId(), model.begin()->second);
    model.erase(model.begin());
  }
  EXPECT_TRUE(queue.empty());
}

TEST(TimerQueue, TakingMostOfALargeQueueSweepsAndKeepsTheRest) {
  TimerQueue queue;
  std::vector<uint64_t> ids;
  for (int i = 0; i < 10000; ++i) {
    Callback_sp callback = makeCallback(Timestamp((i * 7919 % 10000) * 1e-6));
    ids.push_back(callback->getCallbackId());
    queue.push(std::move(callback));
  }
  std::mt19937_64 rng(3);
  std::shuffle(ids.begin(), ids.end(), rng);
  std::set<uint64_t> kept(ids.begin(), ids.begin() + 10);
  for (size_t i = 10; i < ids.size(); ++i) ASSERT_TRUE(queue.take(ids[i]));
  ASSERT_EQ(queue.size(), 10u);
  int64_t last = INT64_MIN;
  while (!queue.empty()) {
    int64_t key = queue.frontKey();
    Callback_sp popped = queue.pop();
    EXPECT_GE(key, last);
    last = key;
    EXPECT_EQ(kept.erase(popped->getCallbackId()), 1u);
  }
  EXPECT_TRUE(kept.empty());
}

// Ids drawn between two pushes, as other loops draw them.
struct Spread {
  const char* name;
  int (*gap)(std::mt19937_64& rng, int i);
};

TEST(TimerQueue, FindsCallbacksDueInOrderByIdHoweverTheIdsSpread) {
  const Spread spreads[] = {
      {"none", [](std::mt19937_64&, int) { return 0; }},
      {"small", [](std::mt19937_64& rng, int) { return static_cast<int>(rng() % 4); }},
      {"clustered", [](std::mt19937_64& rng, int) { return rng() % 50 == 0 ? 5000 : 0; }},
      {"growing", [](std::mt19937_64&, int i) { return i * i / 2000; }},
  };
  for (const Spread& spread : spreads) {
    SCOPED_TRACE(spread.name);
    std::mt19937_64 rng(5);
    TimerQueue queue;
    Timestamp due(60);
    std::vector<uint64_t> queued, absent;
    for (int i = 0; i < 3000; ++i) {
      for (int g = spread.gap(rng, i); g > 0; --g) {
        if (absent.size() < 2000)
          absent.push_back(makeCallback(due)->getCallbackId());
        else
          makeCallback(due);
      }
      Callback_sp callback = makeCallback(due);
      queued.push_back(callback->getCallbackId());
      queue.push(std::move(callback));
    }
    absent.push_back(queued.front() - 1);
    absent.push_back(queued.back() + 1);
    for (uint64_t id : absent) ASSERT_FALSE(queue.take(id)) << id;
    std::shuffle(queued.begin(), queued.end(), rng);
    size_t left = queued.size();
    for (uint64_t id : queued) {
      Callback_sp taken = queue.take(id);
      ASSERT_TRUE(taken) << id;
      ASSERT_EQ(taken->getCallbackId(), id);
      ASSERT_FALSE(queue.take(id)) << id;  // once
      ASSERT_EQ(queue.size(), --left);
    }
    EXPECT_TRUE(queue.empty());
  }
}

TEST(TimerQueue, ClearDestroysAndAbandonForgets) {
  drops = 0;
  {
    TimerQueue queue;
    for (int i = 0; i < 100; ++i) queue.push(makeCallback(Timestamp(i % 2 ? 1.0 : 0.5)));
    queue.take(queue.front().getCallbackId());  // dropped by the caller's handle
    EXPECT_EQ(drops, 1);
    queue.clear();
    EXPECT_EQ(drops, 100);
    EXPECT_TRUE(queue.empty());
    for (int i = 0; i < 100; ++i) queue.push(makeCallback(Timestamp(i % 2 ? 1.0 : 0.5)));
    queue.abandon();
    EXPECT_TRUE(queue.empty());
    queue.push(makeCallback(Timestamp(0)));  // still usable
    EXPECT_EQ(queue.size(), 1u);
  }
  EXPECT_EQ(drops, 101);  // only the last one, with the queue
}
