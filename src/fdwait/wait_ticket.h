// The ticket of one descriptor wait or watch: its id, the loop it
// delivers to, what it watches, and the one state that decides whether
// its function is called and when it ends. Any thread may hold one.
//
// A wait ends once: its function is called, or it is cancelled, or its
// loop goes, or the service lets go of it. A watch stays until it is
// cancelled, its loop goes, its function fails, or its descriptor hangs
// up, fails or closes (one last call). Whoever ends it does the rest,
// once: the loop forgets it, the service stops watching, and the
// client's drop follows on R's main thread (for a wait only when its
// function was not called, for a watch always).
#ifndef TOVREL2_FDWAIT_WAIT_TICKET_H
#define TOVREL2_FDWAIT_WAIT_TICKET_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/native/client_drop.h"
#include "platform/poll/fd_poll.h"
#include "platform/time/timestamp.h"
#include "queue/pending_wait.h"

namespace tovrel2 {

class WaitTicket : public PendingWait, public std::enable_shared_from_this<WaitTicket> {
 public:
  enum class Kind { wait, watch };

  WaitTicket(Kind kind, int loopId, std::vector<struct pollfd> records, Timestamp deadline,
             std::shared_ptr<ClientDrop> drop);

  // Any thread. True when from now on the function is never called: the
  // wait or watch was live, or a watch is being called (it ends when
  // that call returns). False once a wait's function was called or it
  // ended otherwise.
  bool cancel() override;
  // R's main thread, by the delivery: true when the function may be
  // called now; then endCall() must follow.
  bool beginCall();
  // After the call; `last` ends a watch (a wait always ends), and
  // `stillWatched` says the service still holds it (a watch whose report
  // was not its last), so that it is told to stop. True when it ended;
  // false when a watch stays and should be armed again.
  bool endCall(bool last, bool stillWatched);
  // The service lets go of it without a delivery: it ends if still live.
  void abandon();
  // Whether it ended, or a cancel waits for the running call to return.
  bool over() const;
  // The start failed: the client keeps its data, drop is never called.
  void disownClient();
  // The service queued a delivery with this callback id; a cancel takes
  // it back out of the loop, so that nothing of the wait stays there.
  void delivering(uint64_t callbackId);

  void loopGone() override;
  void forgetInChild() override { disownClient(); }

  const Kind kind;
  const int loopId;
  const std::vector<struct pollfd> records;  // as asked, for listings
  const Timestamp deadline;

 private:
  enum State { kLive, kCalling, kCancelling, kEnded };
  // By the one caller that ended it. loopForgot: the loop let go of it
  // already; called: its function ran.
  void ended(bool called, bool stopService, bool loopForgot);
  void takeDelivery();

  std::atomic<int> state{kLive};
  std::atomic<uint64_t> delivery{0};
  // Touched by whoever ended it, and before that only at the start.
  std::shared_ptr<ClientDrop> drop;
};

}  // namespace tovrel2

#endif
