// One piece of scheduled work: an R function or a native function
// object, its due time and a process-unique id. Callbacks are ordered by
// due time, then by id, and always held through std::shared_ptr.
//
// Native callbacks may be made and destroyed on any thread; everything
// about an R-function callback, and every invoke() and rRepresentation(),
// happens on R's main thread.
#ifndef TOVREL2_QUEUE_CALLBACK_H
#define TOVREL2_QUEUE_CALLBACK_H

#include <cpp11/R.hpp>
#include <cpp11/sexp.hpp>

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/timestamp.h"

extern std::atomic<uint64_t> nextCallbackId;

class Callback {
 public:
  explicit Callback(Timestamp when) : when(when) {}
  virtual ~Callback() {}

  virtual void invoke() const = 0;
  virtual SEXP rRepresentation() const = 0;

  uint64_t getCallbackId() const { return callbackId; }
  const Timestamp& getWhen() const { return when; }

  bool operator<(const Callback& other) const {
    if (when < other.when) return true;
    if (when > other.when) return false;
    return callbackId < other.callbackId;
  }
  bool operator>(const Callback& other) const { return other < *this; }

 protected:
  static uint64_t drawId() { return nextCallbackId.fetch_add(1); }

  Timestamp when;
  uint64_t callbackId = 0;
};

class StdFunctionCallback : public Callback {
 public:
  StdFunctionCallback(Timestamp when, std::function<void()> function);
  void invoke() const override;
  SEXP rRepresentation() const override;

 private:
  std::function<void()> function;
};

class cpp4rFunctionCallback : public Callback {
 public:
  cpp4rFunctionCallback(Timestamp when, SEXP function);
  void invoke() const override;
  SEXP rRepresentation() const override;

 private:
  cpp11::sexp function;
};

// By reference: copying shared pointers on every comparison would cost
// two atomic updates each.
template <typename P>
struct pointer_less_than {
  bool operator()(const P& a, const P& b) const { return *a < *b; }
};

// The body of a callback that calls a native function with its data
// pointer; small enough to need no allocation of its own.
inline std::function<void()> nativeCall(void (*func)(void*), void* data) {
  return [func, data] { func(data); };
}

#endif
