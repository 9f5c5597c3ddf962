// Callbacks posted through a loop's intake behave as if queued under the
// lock: found by cancel, run in due order with ties by id, refused once
// their loop is gone, and the waiter is woken once per batch. A take
// that fails part way hands nothing over twice.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "queue/callback_intake.h"
#include "queue/registry_table.h"

namespace {

using tovrel2::Callback_sp;
using tovrel2::CallbackRegistryTable;
using tovrel2::nativeCall;
using tovrel2::StdFunctionCallback;
using tovrel2::Timestamp;

void record(void* data) {
  auto* p = static_cast<std::pair<std::vector<int>*, int>*>(data);
  p->first->push_back(p->second);
}

std::shared_ptr<StdFunctionCallback> callbackAt(const Timestamp& when, void* data) {
  return std::make_shared<StdFunctionCallback>(when, nativeCall(record, data));
}

uint64_t post(CallbackRegistryTable& table, int loop, std::shared_ptr<StdFunctionCallback> callback,
              bool* wake = nullptr) {
  bool woke = false;
  uint64_t id = table.post(loop, callback, woke);
  if (wake != nullptr) *wake = woke;
  return id;
}

}  // namespace

TEST(Intake, CancelFindsAPostedCallback) {
  CallbackRegistryTable table;
  table.create(1, -1);
  std::vector<int> ran;
  std::pair<std::vector<int>*, int> data(&ran, 1);
  uint64_t id = post(table, 1, callbackAt(Timestamp(-1), &data));
  ASSERT_NE(id, 0u);
  auto loop = table.getRegistry(1);
  EXPECT_TRUE(loop->cancel(id));
  EXPECT_FALSE(loop->pop(Timestamp()));
  EXPECT_TRUE(loop->empty());
  EXPECT_TRUE(ran.empty());
}

TEST(Intake, PostedCallbacksRunInDueOrderTiesById) {
  CallbackRegistryTable table;
  table.create(1, -1);
  auto loop = table.getRegistry(1);
  std::vector<int> ran;
  std::vector<std::pair<std::vector<int>*, int> > data;
  for (int i = 0; i < 5; ++i) data.emplace_back(&ran, i);
  Timestamp early(-2), late(-1);
  loop->insert(callbackAt(late, &data[0]));  // queued under the lock
  post(table, 1, callbackAt(late, &data[1]));
  post(table, 1, callbackAt(early, &data[2]));
  post(table, 1, callbackAt(late, &data[3]));
  loop->insert(callbackAt(early, &data[4]));
  Timestamp now;
  while (Callback_sp callback = loop->pop(now)) callback->invoke();
  EXPECT_EQ(ran, (std::vector<int>{2, 4, 0, 1, 3}));
}

TEST(Intake, AGoneLoopRefusesPostsAndANewOneWithItsIdTakesThem) {
  CallbackRegistryTable table;
  table.create(7, -1);
  std::vector<int> ran;
  std::pair<std::vector<int>*, int> data(&ran, 7);
  EXPECT_NE(post(table, 7, callbackAt(Timestamp(100), &data)), 0u);
  auto running = table.getRegistry(7);  // as a run in progress holds it
  ASSERT_TRUE(table.remove(7));
  auto refused = callbackAt(Timestamp(-1), &data);
  bool wake = true;
  EXPECT_EQ(table.post(7, refused, wake), 0u);
  EXPECT_TRUE(refused) << "a refused callback stays with the caller";
  EXPECT_EQ(post(table, 8, callbackAt(Timestamp(-1), &data)), 0u);

  table.create(7, -1);
  EXPECT_NE(post(table, 7, refused), 0u);
  EXPECT_EQ(table.getRegistry(7)->size(), 1u);
}

TEST(Intake, OnlyTheFirstPostSinceTheLoopLookedWakesIt) {
  CallbackRegistryTable table;
  table.create(1, -1);
  auto loop = table.getRegistry(1);
  std::vector<int> ran;
  std::pair<std::vector<int>*, int> data(&ran, 1);
  bool wake[4];
  post(table, 1, callbackAt(Timestamp(100), &data), &wake[0]);
  post(table, 1, callbackAt(Timestamp(100), &data), &wake[1]);
  EXPECT_FALSE(loop->empty());  // takes the intake in
  post(table, 1, callbackAt(Timestamp(100), &data), &wake[2]);
  post(table, 1, callbackAt(Timestamp(100), &data), &wake[3]);
  EXPECT_TRUE(wake[0]);
  EXPECT_FALSE(wake[1]);
  EXPECT_TRUE(wake[2]);
  EXPECT_FALSE(wake[3]);
  EXPECT_EQ(loop->size(), 4u);
}

// Threads beyond the number of lanes share them; whatever lane a post
// went through, each callback runs once, in due order with ties by id.
TEST(Intake, PostsFromManyThreadsRunOnceInDueOrder) {
  CallbackRegistryTable table;
  table.create(1, -1);
  auto loop = table.getRegistry(1);
  const int kThreads = 9, kEach = 300;
  Timestamp due[3] = {Timestamp(-3), Timestamp(-2), Timestamp(-1)};
  struct Made {
    uint64_t id = 0;
    int rank = 0;
  };
  std::vector<Made> made(kThreads * kEach);
  std::vector<int> ran;  // indexes into made, in running order
  std::vector<std::pair<std::vector<int>*, int> > data;
  for (int i = 0; i < kThreads * kEach; ++i) data.emplace_back(&ran, i);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t * kEach; i < (t + 1) * kEach; ++i) {
        made[i].rank = (i * 7) % 3;
        made[i].id = post(table, 1, callbackAt(due[made[i].rank], &data[i]));
      }
    });
  }
  for (auto& th : threads) th.join();
  Timestamp now;
  while (Callback_sp callback = loop->pop(now)) callback->invoke();
  ASSERT_EQ(ran.size(), made.size());
  std::vector<bool> seen(made.size(), false);
  for (size_t k = 0; k < ran.size(); ++k) {
    ASSERT_FALSE(seen[ran[k]]) << "ran twice";
    seen[ran[k]] = true;
    if (k == 0) continue;
    const Made& a = made[ran[k - 1]];
    const Made& b = made[ran[k]];
    ASSERT_TRUE(a.rank < b.rank || (a.rank == b.rank && a.id < b.id)) << "out of order at " << k;
  }
}

// A hand-over that fails part way (the queue out of memory): each
// callback is handed over at most once, the rest are let go with their
// drop, and the next take works as usual.
TEST(Intake, ATakeThatThrowsHandsNothingOverTwice) {
  tovrel2::CallbackIntake intake;
  int drops = 0;
  auto make = [&] {
    auto callback = std::make_shared<StdFunctionCallback>(Timestamp(0), [] {});
    callback->setOnDrop([&drops] { ++drops; });
    return callback;
  };
  for (int i = 0; i < 10; ++i) {
    auto callback = make();
    intake.push(callback);
  }
  std::vector<Callback_sp> kept;
  auto keep = [&](int64_t, uint64_t, Callback_sp&& callback) {
    ASSERT_TRUE(callback);
    kept.push_back(std::move(callback));
  };
  EXPECT_THROW(intake.take([&](int64_t key, uint64_t id, Callback_sp&& callback) {
    if (kept.size() == 3) throw std::bad_alloc();
    keep(key, id, std::move(callback));
  }),
               std::bad_alloc);
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_EQ(drops, 7);
  auto later = make();
  uint64_t laterId = later->getCallbackId();
  intake.push(later);
  intake.take(keep);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept.back()->getCallbackId(), laterId);
}
