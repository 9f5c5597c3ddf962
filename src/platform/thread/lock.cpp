/*
 * Turns the thread layer's result codes into exceptions. A condition variable keeps a pointer to
 * its mutex's native record, so the mutex must outlive it. Timed waits convert a relative timeout
 * to an absolute TIME_UTC deadline before releasing that mutex.
 */
#include "lock.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace tovrel2 {

Mutex::Mutex(int kind) : kind_(kind) {
  if (tct_mtx_init(&native, kind) != tct_thrd_success) {
    throw std::runtime_error("Mutex creation failed");
  }
}

Mutex::~Mutex() { tct_mtx_destroy(&native); }

void Mutex::lock() {
  if (tct_mtx_lock(&native) != tct_thrd_success) {
    throw std::runtime_error("Mutex failed to lock");
  }
}

bool Mutex::tryLock() {
  int rc = tct_mtx_trylock(&native);
  if (rc == tct_thrd_success) return true;
  // Also the answer when the caller itself already holds a non-recursive mutex.
  if (rc == tct_thrd_busy) return false;
  throw std::runtime_error("Mutex failed to lock");
}

void Mutex::unlock() {
  if (tct_mtx_unlock(&native) != tct_thrd_success) {
    throw std::runtime_error("Mutex failed to unlock");
  }
}

// The copy is abandoned, not destroyed: destroying a mutex another
// thread held is undefined.
void Mutex::renewInChild() { tct_mtx_init(&native, kind_); }

// Zeroes the waiter count too, which may include threads the child lacks.
void ConditionVariable::renewInChild() { tct_cnd_init(&native); }

ConditionVariable::ConditionVariable(Mutex& m) : mutex(&m.native) {
  if (tct_cnd_init(&native) != tct_thrd_success) {
    throw std::runtime_error("Condition variable failed to initialize");
  }
}

ConditionVariable::~ConditionVariable() { tct_cnd_destroy(&native); }

void ConditionVariable::signal() {
  if (tct_cnd_signal(&native) != tct_thrd_success) {
    throw std::runtime_error("Condition variable failed to signal");
  }
}

timespec ConditionVariable::deadlineAfter(const timespec& now, double timeoutSecs) {
  int64_t whole = static_cast<int64_t>(timeoutSecs);
  timespec deadline;
  deadline.tv_sec = now.tv_sec + whole;
  long double frac = static_cast<long double>(timeoutSecs) - static_cast<long double>(whole);
  // Both parts stay below one second, so the sum fits 32 bits: 10.7 s plus 1.5 s gives
  // 1,200,000,000, carried to 12.2 s.
  int32_t nsec = static_cast<int32_t>(frac * 1000000000.0L + now.tv_nsec);
  // Negative timeouts truncate toward zero: -0.25 s from 10.1 s gives -150,000,000, borrowed to
  // 9.85 s.
  if (nsec < 0) {
    nsec += 1000000000;
    deadline.tv_sec -= 1;
  }
  if (nsec > 999999999) {
    nsec -= 1000000000;
    deadline.tv_sec += 1;
  }
  deadline.tv_nsec = nsec;
  return deadline;
}

bool ConditionVariable::timedwait(double timeoutSecs) {
  timespec now;
  if (timespec_get(&now, TIME_UTC) != TIME_UTC) {
    throw std::runtime_error("timespec_get failed");
  }
  timespec deadline = deadlineAfter(now, timeoutSecs);
  int rc = tct_cnd_timedwait(&native, mutex, &deadline);
  if (rc != tct_thrd_success && rc != tct_thrd_timedout) {
    throw std::runtime_error("Condition variable failed to timedwait");
  }
  // True may also mean a spurious wake-up, so callers must recheck their condition.
  return rc == tct_thrd_success;
}

}  // namespace tovrel2
