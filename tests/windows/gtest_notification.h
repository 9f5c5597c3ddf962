// GoogleTest's Notification, for a compiler without std::mutex (the
// win32 thread model). Only GoogleTest's own thread tests use it.
#ifndef TOVREL2_TESTS_GTEST_NOTIFICATION_H
#define TOVREL2_TESTS_GTEST_NOTIFICATION_H
#ifdef __cplusplus

#include <atomic>

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() : notified_(false) {}
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;
  void Notify() { notified_.store(true); }
  void WaitForNotification() {
    while (!notified_.load()) {
    }
  }

 private:
  std::atomic<bool> notified_;
};

}  // namespace internal
}  // namespace testing

#endif
#endif
