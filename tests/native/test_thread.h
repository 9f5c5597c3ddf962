// A test's own thread, made by the thread layer under test and joined
// when it goes out of scope: the Win32 compiler that R uses offers no
// std::thread, and one suite runs on every backend.
#ifndef TOVREL2_TESTS_TEST_THREAD_H
#define TOVREL2_TESTS_TEST_THREAD_H

#include <functional>
#include <utility>

#include "platform/thread/tct.h"

class TestThread {
 public:
  explicit TestThread(std::function<void()> body) : body_(std::move(body)) {
    started_ = tct_thrd_create(&thread_, run, this) == tct_thrd_success;
  }
  ~TestThread() { join(); }
  TestThread(const TestThread&) = delete;
  TestThread& operator=(const TestThread&) = delete;

  bool started() const { return started_; }
  void join() {
    if (started_) tct_thrd_join(thread_, nullptr);
    started_ = false;
  }

 private:
  static int run(void* self) {
    static_cast<TestThread*>(self)->body_();
    return 0;
  }

  std::function<void()> body_;
  tct_thrd_t thread_;
  bool started_ = false;
};

inline void sleepMs(long ms) {
  timespec d = {ms / 1000, (ms % 1000) * 1000000L};
  tct_thrd_sleep(&d, nullptr);
}

#endif
