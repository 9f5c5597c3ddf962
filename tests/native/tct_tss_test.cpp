// Thread-specific storage and its destructor passes at thread exit.
#include <gtest/gtest.h>

#include <string>

#include "platform/thread/tct.h"
#include "test_platform.h"
#include "test_thread.h"

namespace {

// Not guarded by a lock: one thread at a time appends to it from the destructors, and the tests
// read it only after that thread has ended.
std::string order;
tct_tss_t keys[3];

void record_a(void*) { order += "a"; }
void record_b(void*) { order += "b"; }
void record_c(void*) { order += "c"; }

// The value is static because the destructors receive its address after this function has
// returned. It must not be null, since a null value gets no destructor call. A non-null argument
// deletes the middle key after its value is set, so its destructor must not run.
int set_abc(void* delete_b) {
  static int value = 1;
  for (tct_tss_t k : keys) tct_tss_set(k, &value);
  if (delete_b != nullptr) tct_tss_delete(keys[1]);
  return 0;
}

// Keys are global so that the thread functions can reach them. TearDown deletes all three, so a
// test that deletes one has to create it again.
struct TssOrder : ::testing::Test {
  void SetUp() override {
    order.clear();
    ASSERT_EQ(tct_tss_create(&keys[0], record_a), tct_thrd_success);
    ASSERT_EQ(tct_tss_create(&keys[1], record_b), tct_thrd_success);
    ASSERT_EQ(tct_tss_create(&keys[2], record_c), tct_thrd_success);
  }
  void TearDown() override {
    for (tct_tss_t k : keys) tct_tss_delete(k);
  }
};

TEST_F(TssOrder, DestructorsRunInFirstSetOrder) {
  tct_thrd_t t;
  ASSERT_EQ(tct_thrd_create(&t, set_abc, nullptr), tct_thrd_success);
  // The join returns only after the thread's destructors have run, which the check of the order
  // depends on.
  tct_thrd_join(t, nullptr);
  EXPECT_EQ(order, "abc");
}

TEST_F(TssOrder, DeletingAKeyKeepsTheOthersInOrder) {
  int yes = 1;
  tct_thrd_t t;
  ASSERT_EQ(tct_thrd_create(&t, set_abc, &yes), tct_thrd_success);
  tct_thrd_join(t, nullptr);
  EXPECT_EQ(order, "ac");
  ASSERT_EQ(tct_tss_create(&keys[1], record_b), tct_thrd_success);  // for TearDown
}

TEST_F(TssOrder, ThreadsNotMadeByTheLayerRunTheirDestructorsToo) {
  ASSERT_TRUE(runOnForeignThread([](void*) { set_abc(nullptr); }, nullptr));
  EXPECT_EQ(order, "abc");
}

TEST_F(TssOrder, ExitRunsThePasses) {
  tct_thrd_t t;
  // Ends the thread from inside its function instead of returning. The exit code and the
  // destructor passes must both survive that path.
  ASSERT_EQ(tct_thrd_create(
                &t,
                [](void*) -> int {
                  set_abc(nullptr);
                  tct_thrd_exit(3);
                },
                nullptr),
            tct_thrd_success);
  int res = 0;
  tct_thrd_join(t, &res);
  EXPECT_EQ(res, 3);
  EXPECT_EQ(order, "abc");
}

tct_tss_t sticky;
int sticky_runs = 0;
// Storing the value again while its destructor runs gives the next pass something to find.
void restore_value(void* v) {
  sticky_runs++;
  tct_tss_set(sticky, v);
}

TEST(Tss, DestructorThatStoresAgainRunsAtMostFourTimes) {
  sticky_runs = 0;
  ASSERT_EQ(tct_tss_create(&sticky, restore_value), tct_thrd_success);
  ASSERT_TRUE(runOnForeignThread(
      [](void*) {
        static int v = 5;
        tct_tss_set(sticky, &v);
      },
      nullptr));
  // The value set by the thread starts the first run, and the stores of runs one to three start
  // the next three. The store made by the fourth run is dropped, or the thread would never end.
  EXPECT_EQ(sticky_runs, 4);
  tct_tss_delete(sticky);
}

TEST(Tss, GetIsPerThreadAndNullWhereNeverSet) {
  tct_tss_t key;
  ASSERT_EQ(tct_tss_create(&key, nullptr), tct_thrd_success);
  int v = 1;
  ASSERT_EQ(tct_tss_set(key, &v), tct_thrd_success);
  EXPECT_EQ(tct_tss_get(key), &v);
  // Starts as a non-null address, so a null afterwards must have come from the other thread's
  // read.
  void* seen = &v;
  TestThread t([&] { seen = tct_tss_get(key); });
  t.join();
  EXPECT_EQ(seen, nullptr);
  tct_tss_delete(key);
}

}  // namespace
