#include "tick_timer.h"

#include <exception>

namespace tovrel2 {

namespace {

// A wait longer than this is cut into slices; an armed deadline ends it
// early through the condition variable.
const double kLongestWaitSecs = 3600;

}  // namespace

TickTimer::TickTimer(void (*fire)(void*), void* data)
    : fire_(fire), data_(data), mutex_(tct_mtx_plain), changed_(mutex_) {}

TickTimer::~TickTimer() { stop(); }

bool TickTimer::start() {
  if (started_) return true;
  started_ = tct_thrd_create(&thread_, &TickTimer::run, this) == tct_thrd_success;
  return started_;
}

void TickTimer::arm(const Timestamp& when) {
  ScopedLock lock(mutex_);
  // An earlier deadline needs the thread to wake; a later one is found
  // when the current wait ends.
  bool wake = !armed_ || when < when_;
  armed_ = true;
  when_ = when;
  if (wake) changed_.signal();
}

void TickTimer::disarm() {
  ScopedLock lock(mutex_);
  armed_ = false;
}

void TickTimer::stop() {
  if (!started_) return;
  {
    ScopedLock lock(mutex_);
    stopping_ = true;
    armed_ = false;
    changed_.signal();
  }
  tct_thrd_join(thread_, nullptr);
  started_ = false;
}

int TickTimer::run(void* self) {
  try {
    static_cast<TickTimer*>(self)->loop();
  } catch (const std::exception&) {
    // A broken lock leaves no way to keep time; the timer goes quiet.
  }
  return 0;
}

void TickTimer::loop() {
  mutex_.lock();
  while (!stopping_) {
    if (!armed_) {
      changed_.timedwait(kLongestWaitSecs);
      continue;
    }
    double left = when_.diff_secs(Timestamp());
    if (left > 0) {
      changed_.timedwait(left < kLongestWaitSecs ? left : kLongestWaitSecs);
      continue;
    }
    armed_ = false;
    mutex_.unlock();
    fire_(data_);
    mutex_.lock();
  }
  mutex_.unlock();
}

}  // namespace tovrel2
