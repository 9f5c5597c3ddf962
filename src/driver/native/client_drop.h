// A client's drop(data): what the C interface calls instead of its
// function when a callback or wait is let go without having run. It is
// called once, on R's main thread, never under the table lock, and in a
// forked child never for what the parent scheduled.
//
// The holder of the callback or wait owns one; letGo() hands it to R's
// main thread, which calls drop once the lock is free. A holder whose
// function ran instead just lets it go unarmed. Any thread.
#ifndef TOVREL2_DRIVER_CLIENT_DROP_H
#define TOVREL2_DRIVER_CLIENT_DROP_H

#include <atomic>
#include <memory>

namespace tovrel2 {

class ClientDrop {
 public:
  ClientDrop(void (*drop)(void*), void* data) : drop(drop), data(data) {}
  ~ClientDrop();
  ClientDrop(const ClientDrop&) = delete;
  ClientDrop& operator=(const ClientDrop&) = delete;

  // The callback is let go uncalled: drop(data) follows on R's main
  // thread with the lock free. Never throws.
  static void letGo(std::shared_ptr<ClientDrop> self);
  // Memory and atomics only, for a forked child: drop is never called.
  void disown() { disowned.store(true); }

 private:
  void (*drop)(void*);
  void* data;
  std::atomic<bool> armed{false};
  std::atomic<bool> disowned{false};
};

}  // namespace tovrel2

#endif
