// A one-shot deadline kept by a thread of its own: when the armed time
// passes, that thread calls `fire` once, with no lock held, and the
// timer is disarmed until the next arm. Any thread may arm (replacing
// the deadline) or disarm. stop() joins the thread; `fire` is not
// running and never runs again once it returns. Built on the thread
// layer only, so every platform that has one has this timer.
#ifndef TOVREL2_PLATFORM_TICK_TIMER_H
#define TOVREL2_PLATFORM_TICK_TIMER_H

#include "platform/thread/lock.h"
#include "platform/thread/tct.h"
#include "platform/time/timestamp.h"

namespace tovrel2 {

class TickTimer {
 public:
  TickTimer(void (*fire)(void*), void* data);
  ~TickTimer();
  TickTimer(const TickTimer&) = delete;
  TickTimer& operator=(const TickTimer&) = delete;

  // Starts the thread; false when it cannot be created.
  bool start();
  void arm(const Timestamp& when);
  void disarm();
  void stop();

 private:
  static int run(void* self);
  void loop();

  void (*fire_)(void*);
  void* data_;
  tct_thrd_t thread_;
  bool started_ = false;
  // You must hold mutex_ to access the members below.
  Mutex mutex_;
  ConditionVariable changed_;
  bool armed_ = false;
  bool stopping_ = false;
  Timestamp when_;
};

}  // namespace tovrel2

#endif
