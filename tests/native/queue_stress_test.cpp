// Drives the loop table and the queues from several threads at once, as
// client threads and R's main thread do, without an R session: every
// callback added runs exactly once or is cancelled, and ids are unique.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "queue/registry_table.h"

namespace {

using tovrel2::Callback_sp;
using tovrel2::CallbackRegistry;
using tovrel2::CallbackRegistryTable;
using tovrel2::nativeCall;
using tovrel2::StdFunctionCallback;
using tovrel2::Timestamp;

struct Token {
  std::atomic<int> runs{0};
  bool cancelled = false;
  uint64_t id = 0;
  int loop = 0;
};

void countRun(void* data) { static_cast<Token*>(data)->runs.fetch_add(1); }

}  // namespace

// Producers queue under the table lock, or through the loops' intakes.
static void stress(bool throughIntake) {
  const int kProducers = 6, kPerProducer = 20000, kStable = 1;
  CallbackRegistryTable table;
  table.create(0, -1);
  table.create(kStable, 0);
  std::vector<Token> tokens(kProducers * kPerProducer);
  std::atomic<int> transient{0};  // a loop id producers may target; 0 = none
  std::mutex candidatesMutex;
  std::vector<Token*> candidates;
  std::atomic<int> rejected{0};

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      std::mt19937 rng(p);
      for (int i = 0; i < kPerProducer; ++i) {
        Token& t = tokens[p * kPerProducer + i];
        int target = transient.load();
        t.loop = (rng() % 4 == 0 && target != 0) ? target : kStable;
        double delay = (rng() % 8) * 0.025;
        if (throughIntake) {
          auto callback =
              std::make_shared<StdFunctionCallback>(Timestamp(delay), nativeCall(countRun, &t));
          bool wake = false;
          t.id = table.post(t.loop, callback, wake);
          if (t.id == 0) {
            rejected.fetch_add(1);
            continue;
          }
        } else {
          t.id = table.withLoop(t.loop, [&](std::shared_ptr<CallbackRegistry> loop) {
            return loop ? loop->add(countRun, &t, delay) : uint64_t(0);
          });
          if (t.id == 0) {
            rejected.fetch_add(1);
            continue;
          }
        }
        std::lock_guard<std::mutex> guard(candidatesMutex);
        candidates.push_back(&t);
      }
    });
  }

  // The main thread's part: run what is due, cancel at random, and
  // replace the transient loop (a child of the stable one) now and then.
  std::mt19937 rng(42);
  int nextLoop = 100;
  std::atomic<int> done{0};
  std::thread watcher([&] {
    for (auto& th : producers) th.join();
    done.store(1);
  });
  // Like a run, one pass takes what was due when it began.
  auto runDue = [&] {
    Timestamp now;
    std::shared_ptr<CallbackRegistry> stable = table.getRegistry(kStable);
    for (auto& loop : {stable, table.getRegistry(transient.load())}) {
      if (!loop) continue;
      while (Callback_sp cb = loop->pop(now)) cb->invoke();
    }
  };
  for (int round = 0; !done.load() || round % 50 != 0; ++round) {
    std::vector<Token*> picked;
    {
      std::lock_guard<std::mutex> guard(candidatesMutex);
      for (size_t k = 0; k < candidates.size(); ++k)
        if (rng() % 3 == 0) picked.push_back(candidates[k]);
      candidates.clear();
    }
    for (Token* t : picked) {
      std::shared_ptr<CallbackRegistry> loop = table.getRegistry(t->loop);
      if (loop && loop->cancel(t->id)) t->cancelled = true;
    }
    runDue();
    if (round % 50 == 0) {
      int old = transient.exchange(0);
      if (old != 0) table.remove(old);
      table.create(++nextLoop, kStable);
      transient.store(nextLoop);
    }
  }
  watcher.join();
  // Everything left on the stable loop becomes due within a few ms.
  std::shared_ptr<CallbackRegistry> stable = table.getRegistry(kStable);
  for (int spin = 0; !stable->empty() && spin < 20000; ++spin) {
    runDue();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(stable->empty());

  std::vector<uint64_t> ids;
  int stableBad = 0, transientBad = 0, ran = 0, cancelled = 0;
  for (Token& t : tokens) {
    if (t.id == 0) continue;
    ids.push_back(t.id);
    int outcomes = t.runs.load() + (t.cancelled ? 1 : 0);
    ran += t.runs.load();
    cancelled += t.cancelled;
    if (t.loop == kStable && outcomes != 1) ++stableBad;
    if (t.loop != kStable && outcomes > 1) ++transientBad;
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "duplicate callback ids";
  EXPECT_EQ(stableBad, 0);
  EXPECT_EQ(transientBad, 0);
  EXPECT_EQ(static_cast<int>(ids.size()) + rejected.load(), kProducers * kPerProducer);
  EXPECT_GT(ran, 0);
  EXPECT_GT(cancelled, 0);
  // Parent and child hold each other; the library's table lives as long
  // as the process, this one is undone by hand.
  table.remove(transient.load());
  table.remove(kStable);
  table.remove(0);
}

TEST(QueueStress, ProducersMainThreadCancelsAndLoopChurn) { stress(false); }

// A cancel finds what still waits in an intake, a removed loop refuses
// later posts, and nothing runs twice or goes missing on the stable loop.
TEST(QueueStress, ProducersPostThroughTheIntake) { stress(true); }
