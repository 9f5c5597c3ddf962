// The ring buffer against a deque under a random mix of adds at the back,
// takes from the front and removals by value, through growth, wrapping
// and shrinking: the same values in the same order throughout, what is
// taken let go at once, and a drained burst's memory given back.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>

#include "queue/ring_buffer.h"

namespace {

using tovrel2::RingBuffer;

TEST(RingBuffer, AgreesWithADequeThroughGrowthAndShrinking) {
  std::mt19937_64 rng(17);
  RingBuffer<std::shared_ptr<int> > ring;
  std::deque<int> model;
  int next = 0;
  // Phases that fill well past the shrink limit, then drain.
  for (int phase = 0; phase < 6; ++phase) {
    bool filling = phase % 2 == 0;
    for (int step = 0; step < 40000; ++step) {
      unsigned op = rng() % 100;
      if (op < (filling ? 70u : 20u) || model.empty()) {
        ring.push_back(std::make_shared<int>(next));
        model.push_back(next++);
      } else if (op < 99) {
        std::weak_ptr<int> taken = ring.front();
        ASSERT_EQ(*ring.front(), model.front());
        ring.pop_front();
        model.pop_front();
        ASSERT_TRUE(taken.expired());  // let go with its slot
      } else {
        unsigned divisor = 2 + rng() % 5;
        ring.removeIf([&](const std::shared_ptr<int>& v) { return *v % divisor == 0; });
        std::deque<int> kept;
        for (int v : model) {
          if (v % divisor != 0) kept.push_back(v);
        }
        model.swap(kept);
      }
      ASSERT_EQ(ring.size(), model.size());
      if (!model.empty()) {
        ASSERT_EQ(*ring.back(), model.back());
      }
      if (step % 4000 == 0) {
        for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(*ring[i], model[i]);
      }
    }
    if (!filling) {
      while (!model.empty()) {
        ASSERT_EQ(*ring.front(), model.front());
        ring.pop_front();
        model.pop_front();
      }
      // The burst's block is gone.
      EXPECT_LE(ring.capacity(), RingBuffer<std::shared_ptr<int> >::kKeepEmpty);
    }
  }
}

TEST(RingBuffer, ShrinksAsItDrainsAndKeepsOnlyASmallBlockEmpty) {
  RingBuffer<int> ring;
  for (int i = 0; i < 100000; ++i) ring.push_back(int(i));
  size_t full = ring.capacity();
  while (ring.size() > 1000) ring.pop_front();
  EXPECT_LT(ring.capacity(), full / 8);
  EXPECT_GE(ring.capacity(), ring.size());
  EXPECT_EQ(ring.front(), 99000);
  while (!ring.empty()) ring.pop_front();
  EXPECT_EQ(ring.capacity(), 0u);
  // A small one keeps its block for the next use, wrapped or not.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 100; ++i) ring.push_back(int(i));
    while (!ring.empty()) ring.pop_front();
    EXPECT_EQ(ring.capacity(), 128u);
  }
  ring.push_back(7);
  EXPECT_EQ(ring.front(), 7);
}

}  // namespace
