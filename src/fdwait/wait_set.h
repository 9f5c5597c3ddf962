// The pending waits and watches of the descriptor-wait service and what
// it knows of them: the waits that hold each descriptor, what the poller
// is armed for, and the time-outs in deadline order. It decides when a
// wait ends: when a descriptor it holds reports and its own records,
// polled once without waiting, report too (or the poll fails); when its
// deadline passes (after one last such poll); or when it is cancelled.
// A wait whose one record is the reporting descriptor, asking for no
// more than the poller was armed for, may take the poller's report for
// that poll, when the report is no older than the wait and the arming
// (changes() tells).
// A watch that reports is handed over the same way but stays, disarmed
// until its delivery has run and arms it again (in place, for the next
// tick when its call left it ready and took nothing), so that it never
// has more than one delivery waiting; it ends on a cancel, an error, or
// a hang-up with nothing left to read.
//
// Each descriptor number is watched with the identity of the file it
// referred to when its first wait came. A number found closed, or
// referring to another file (closed and given anew, or dup2()'d over),
// ends the waits that held it with one last call that reports it not
// open; a new wait on it starts afresh. It is found when the number is
// registered, armed again or reports, and at the first round at least
// kVerifySecs after the last look at all of them: no thread wakes for
// that alone.
//
// A WaitSet is used under the service's work lock only: by the service
// thread, or by R's main thread checking reports it was woken for.
// Nothing here locks, sleeps or queues.
#ifndef TOVREL2_FDWAIT_WAIT_SET_H
#define TOVREL2_FDWAIT_WAIT_SET_H

#include <atomic>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fdwait/thread_args.h"
#include "platform/poll/poller.h"

namespace tovrel2 {

typedef const WaitTicket* TicketKey;

class WaitSet {
 public:
  explicit WaitSet(tovrel2::Poller& poller);

  void add(std::unique_ptr<ThreadArgs> args);
  // Ends the wait of this ticket if the ticket is over by now.
  void cancel(TicketKey ticket);
  // A watch's delivery ran: it is watched again, unless it is over; not
  // before resumeAt.
  void rearm(TicketKey ticket, const Timestamp& resumeAt);
  // The descriptor reported: each wait that holds it polls its own.
  void check(tovrel2::PollDescriptor fd);
  // The same for a poller's report, taken after changes() gave
  // `changesBefore`. With the count the same now, the report is no older
  // than any wait it may end nor than the arming it came from, and a
  // wait of one record may take it for its poll.
  void check(const tovrel2::PollReport& report, unsigned changesBefore);
  // Any thread, no lock: counts each wait watched anew and each arming
  // of the poller, in every set, once done.
  static unsigned changes();
  // The poller failed: every watched descriptor is checked.
  void checkAll();
  // Ends the waits whose deadline has passed, and arms the watches whose
  // pause has.
  void expire();
  bool verifyDue() const;
  // Looks at every watched number, so that one closed unseen by the
  // poller is found.
  void verify();
  // Milliseconds until the next deadline or paused watch; -1 when none.
  int timeoutMs() const;
  // Moves the requests to hand over out, for delivery: ended waits, and
  // watches that reported.
  void collectEnded(std::vector<std::shared_ptr<ThreadArgs> >& out);
  // Brings the poller up to date; may end more waits.
  void refresh();
  bool settled() const { return ended.empty() && reported.empty() && toRefresh.empty(); }

 private:
  struct Wait {
    std::shared_ptr<ThreadArgs> args;
    bool done = false;
    bool delivering = false;  // a watch between its report and its rearm
    bool counted = false;     // its records count in what is armed
    bool stale = false;       // its file left its number while it delivered
    unsigned seen = 0;        // the check that last polled it
    Timestamp resumeAt;       // a paused watch's
  };
  struct ByDeadline {
    bool operator()(const Wait* a, const Wait* b) const;
  };
  struct ByResume {
    bool operator()(const Wait* a, const Wait* b) const;
  };
  // The waits that hold one descriptor, one entry per record; the
  // conditions of those armed now.
  struct Watched {
    std::unordered_multiset<Wait*> waits;
    int active = 0;  // records of waits armed now
    int readers = 0;
    int writers = 0;
    int urgent = 0;
    short armedFor = -1;  // -1: not armed
    bool unwatchable = false;
    uint32_t tag = 0;  // of its registration; older reports are stale
    DescriptorIdentity identity;
    bool identityKnown = false;
    short wanted() const;
  };

  // revents: the descriptor's report, when a wait of one record may take it.
  void checkWith(tovrel2::PollDescriptor fd, Watched& w, const short* revents);
  bool pollOwnRecords(Wait& wait);
  // Sets the results from the records' revents, after a poll that gave rc.
  bool readOwnRecords(Wait& wait, int rc);
  void watchRecords(Wait& wait);
  void unwatchRecords(Wait& wait);
  void countRecords(Wait& wait, int by);
  uint32_t nextTag();
  // False when the number no longer refers to the file first watched
  // there: its waits have then ended.
  bool stillSameFile(tovrel2::PollDescriptor fd, Watched& w);
  void fileLeft(tovrel2::PollDescriptor fd, Watched& w);
  // Its last call: the records on fd are not open.
  void endClosed(Wait& wait, tovrel2::PollDescriptor fd);
  void resume(Wait& wait);
  // Hands it over: a wait ends, a watch waits for its rearm.
  void report(Wait& wait);
  void finish(Wait& wait);

  tovrel2::Poller& poller;
  std::unordered_map<TicketKey, Wait> waits;  // nodes stay put: pointers below
  std::set<Wait*, ByDeadline> timers;
  std::set<Wait*, ByResume> paused;
  std::unordered_map<tovrel2::PollDescriptor, Watched> watched;
  std::vector<tovrel2::PollDescriptor> toRefresh;
  // Scratch, kept so that a check allocates nothing once warm.
  std::vector<tovrel2::PollDescriptor> refreshing;
  std::vector<Wait*> holders;
  std::vector<Wait*> ended;     // finished: erased once collected
  std::vector<Wait*> reported;  // watches to deliver: they stay
  unsigned checks = 0;
  uint32_t tags = 0;
  Timestamp nextVerify;
};

}  // namespace tovrel2

#endif
