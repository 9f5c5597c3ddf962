// A descriptor wait or watch as the loop it delivers to sees it. The
// loop holds each of its pending waits by id until the wait ends, so
// that a wait keeps the loop from being idle, can be cancelled by id
// and listed, and ends when the loop goes. Made and ended by the
// descriptor-wait service; the loop only stores them.
#ifndef TOVREL2_QUEUE_PENDING_WAIT_H
#define TOVREL2_QUEUE_PENDING_WAIT_H

#include <cstdint>

namespace tovrel2 {

class PendingWait {
 public:
  explicit PendingWait(uint64_t id) : waitId(id) {}
  virtual ~PendingWait() {}
  PendingWait(const PendingWait&) = delete;
  PendingWait& operator=(const PendingWait&) = delete;

  uint64_t id() const { return waitId; }
  // Any thread, without the table lock. True when its function will
  // never be called from now on; the wait then ends.
  virtual bool cancel() = 0;
  // Its loop left the table: the wait ends as if cancelled. R's main
  // thread, without the table lock, after the loop forgot it; must not
  // throw or call into R.
  virtual void loopGone() = 0;
  // In a forked child, which has only one thread: the wait is the
  // parent's and must never call the client. Memory and atomics only.
  virtual void forgetInChild() = 0;

 private:
  const uint64_t waitId;
};

}  // namespace tovrel2

#endif
