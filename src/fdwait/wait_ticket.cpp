#include "wait_ticket.h"

#include "fdwait/fd_service.h"
#include "queue/callback.h"
#include "queue/registry_table.h"

namespace tovrel2 {

WaitTicket::WaitTicket(Kind kind, int loopId, std::vector<struct pollfd> records,
                       Timestamp deadline, std::shared_ptr<ClientDrop> drop)
    // Ids come from the callbacks' counter: one id names one thing.
    : PendingWait(nextCallbackId.fetch_add(1)),
      kind(kind),
      loopId(loopId),
      records(std::move(records)),
      deadline(deadline),
      drop(std::move(drop)) {}

bool WaitTicket::cancel() {
  int s = kLive;
  if (state.compare_exchange_strong(s, kEnded)) {
    ended(false, true, false);
    return true;
  }
  // Called now (perhaps by its own function): it ends when the call returns.
  return kind == Kind::watch && s == kCalling && state.compare_exchange_strong(s, kCancelling);
}

bool WaitTicket::beginCall() {
  int s = kLive;
  return state.compare_exchange_strong(s, kCalling);
}

bool WaitTicket::endCall(bool last, bool stillWatched) {
  int s = kCalling;
  if (kind == Kind::watch && !last && state.compare_exchange_strong(s, kLive)) return false;
  state.store(kEnded);
  // A watch that was watched until now (its call failed, or a cancel
  // came during it) is told to stop.
  ended(true, kind == Kind::watch && stillWatched, false);
  return true;
}

void WaitTicket::abandon() {
  int s = kLive;
  if (state.compare_exchange_strong(s, kEnded)) ended(false, false, false);
}

bool WaitTicket::over() const {
  int s = state.load();
  return s == kEnded || s == kCancelling;
}

void WaitTicket::disownClient() {
  if (drop) drop->disown();
}

void WaitTicket::delivering(uint64_t callbackId) {
  delivery.store(callbackId);
  // Cancelled meanwhile: the cancel may have looked before the store.
  if (over()) takeDelivery();
}

void WaitTicket::takeDelivery() {
  uint64_t callbackId = delivery.exchange(0);
  if (callbackId == 0) return;
  Callback_sp removed;
  try {
    callbackRegistryTable.withLoop(loopId, [&](std::shared_ptr<CallbackRegistry> loop) {
      if (loop) removed = loop->take(callbackId);
    });
  } catch (...) {
    // The lock failed: the delivery runs and calls nothing.
  }
}

void WaitTicket::loopGone() {
  int s = kLive;
  if (state.compare_exchange_strong(s, kEnded)) {
    ended(false, true, true);
  } else if (s == kCalling) {
    state.compare_exchange_strong(s, kCancelling);
  }
}

void WaitTicket::ended(bool called, bool stopService, bool loopForgot) {
  if (!loopForgot) {
    try {
      callbackRegistryTable.withLoop(loopId, [&](std::shared_ptr<CallbackRegistry> loop) {
        if (loop) loop->removeWait(*this);
      });
    } catch (...) {
      // The lock failed: the loop counts the wait until it goes.
    }
  }
  if (!called && !loopForgot) takeDelivery();
  if (stopService) stopFdWait(shared_from_this());
  if (kind == Kind::watch || !called) ClientDrop::letGo(std::move(drop));
  drop.reset();
}

}  // namespace tovrel2
