// Owners of the thread layer's mutex and condition-variable records.
// Every failed operation throws std::runtime_error with a fixed message.
// Any thread may use them.
#ifndef TOVREL2_PLATFORM_LOCK_H
#define TOVREL2_PLATFORM_LOCK_H

#include <ctime>
#include <exception>

#include "platform/thread/tct.h"

namespace tovrel2 {

class Mutex {
 public:
  explicit Mutex(int kind);
  virtual ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  // False when another thread holds it; never waits.
  bool tryLock();
  void unlock();

  // In a forked child only, where no other thread exists: a fresh,
  // unlocked mutex of the same kind in place of the copy, which the fork
  // may have taken locked and which no thread of the child can unlock.
  void renewInChild();

 private:
  friend class ConditionVariable;
  int kind_;
  tct_mtx_t native;
};

class ConditionVariable {
 public:
  explicit ConditionVariable(Mutex& m);
  virtual ~ConditionVariable();
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void signal();
  // In a forked child only, with no thread waiting: as Mutex::renewInChild.
  void renewInChild();
  // REQUIRES: the bound mutex is held, exactly once. It is held again
  // when this returns or throws. Returns true when signalled.
  bool timedwait(double timeoutSecs);

  // The absolute deadline `timeoutSecs` after `now`.
  static timespec deadlineAfter(const timespec& now, double timeoutSecs);

 private:
  tct_mtx_t* mutex;
  tct_cnd_t native;
};

class ScopedLock {
 public:
  explicit ScopedLock(Mutex& m) : m_(m) { m_.lock(); }
  // Unlock failure must not escape a destructor that may run while
  // another exception unwinds; it would terminate the process.
  ~ScopedLock() noexcept(false) {
    if (std::uncaught_exceptions() > uncaught_) {
      try {
        m_.unlock();
      } catch (...) {
        // Already unwinding: a second exception would terminate.
      }
    } else {
      m_.unlock();
    }
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Mutex& m_;
  int uncaught_ = std::uncaught_exceptions();
};

}  // namespace tovrel2

#endif
