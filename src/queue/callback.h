// One piece of scheduled work: an R function or a native function
// object, its due time and a process-unique id. Callbacks are ordered by
// due time, then by id, and always held through std::shared_ptr.
//
// Native callbacks may be made and destroyed on any thread; everything
// about an R-function callback, and every invoke() and rRepresentation(),
// happens on R's main thread.
#ifndef TOVREL2_QUEUE_CALLBACK_H
#define TOVREL2_QUEUE_CALLBACK_H

#include <atomic>
#include <cpp11/R.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/time/timestamp.h"

namespace tovrel2 {

extern std::atomic<uint64_t> nextCallbackId;

class Callback {
 public:
  explicit Callback(Timestamp when) : when(when) {}
  virtual ~Callback() {}

  virtual void invoke() const = 0;
  // True when invoke() catches R's jumps itself; a native function may
  // raise an R error and needs its caller to.
  virtual bool catchesRJumps() const { return false; }
  // The named list "id", "when" (seconds from `now`), "callback".
  // REQUIRES: R's jumps are caught by the caller (inside
  // tovrel2::unwind_protect); this does not catch them, so that a whole
  // listing is built under one protection.
  SEXP rRepresentation(const Timestamp& now) const;

  uint64_t getCallbackId() const { return callbackId; }
  // What a failure report names: the id users hold (a descriptor
  // delivery's is its wait's), and a native function's kind with its
  // symbol where the platform tells ("" otherwise: value() names it).
  virtual uint64_t reportedId() const { return callbackId; }
  virtual std::string reportedName() const { return std::string(); }
  // The R function, or the text that names a native callback's kind.
  // May allocate; R's main thread.
  SEXP value() const { return callbackValue(); }
  const Timestamp& getWhen() const { return when; }

  bool operator<(const Callback& other) const {
    if (when < other.when) return true;
    if (when > other.when) return false;
    return callbackId < other.callbackId;
  }
  bool operator>(const Callback& other) const { return other < *this; }

 protected:
  static uint64_t drawId() { return nextCallbackId.fetch_add(1); }
  // The representation's "callback" element; may allocate, under the
  // caller's protection.
  virtual SEXP callbackValue() const = 0;

  Timestamp when;
  uint64_t callbackId = 0;
};

class StdFunctionCallback : public Callback {
 public:
  StdFunctionCallback(Timestamp when, std::function<void()> function);
  StdFunctionCallback(StdFunctionCallback&&) = default;  // the moved-from one drops nothing
  ~StdFunctionCallback() override;
  void invoke() const override;
  std::string reportedName() const override;

  // The two setters are for the maker, before the callback is queued.
  // The kind names the callback in its R representation (a literal).
  void setKind(const char* name) { kind = name; }
  // onDrop is called by the destructor, on the thread that lets the
  // callback go, when it was never invoked (cancelled, or its loop
  // destroyed); invoke() discards it unused. It must not throw.
  void setOnDrop(std::function<void()> onDrop);

 protected:
  SEXP callbackValue() const override;

 private:
  std::function<void()> function;
  const char* kind = "C/C++ function";
  // Held apart so that callbacks without one stay small.
  mutable std::unique_ptr<std::function<void()> > onDrop;

  // Only native callbacks come from other threads. While one waits in a
  // loop's intake: the next older entry, and the handle by which the
  // intake owns it.
  friend class CallbackIntake;
  StdFunctionCallback* intakeNext = nullptr;
  std::shared_ptr<StdFunctionCallback> intakeSelf;
};

// Its R function (or list(fn, values), see rcall/held_callback.h) stays
// reachable for R's garbage collector in a slot of r_slots.h until the
// callback is destroyed.
class cpp4rFunctionCallback : public Callback {
 public:
  cpp4rFunctionCallback(Timestamp when, SEXP function);
  ~cpp4rFunctionCallback() override;
  cpp4rFunctionCallback(const cpp4rFunctionCallback&) = delete;
  cpp4rFunctionCallback& operator=(const cpp4rFunctionCallback&) = delete;
  void invoke() const override;
  bool catchesRJumps() const override { return true; }

 protected:
  SEXP callbackValue() const override;

 private:
  size_t slot;
};

// The body of a callback that calls a native function with its data
// pointer; small enough to need no allocation of its own, and kept as
// its own type so that a report can name the function.
struct NativeCall {
  void (*func)(void*);
  void* data;
  void operator()() const { func(data); }
};
inline std::function<void()> nativeCall(void (*func)(void*), void* data) {
  return NativeCall{func, data};
}

}  // namespace tovrel2

#endif
