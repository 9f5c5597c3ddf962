// One poll over a set of descriptor records, and the readiness code of
// each record afterwards: what a descriptor wait asks of the platform.
//
// Records are the platform's own poll records (struct pollfd of
// <poll.h>; on Windows the WSAPOLLFD layout, whose descriptor is a
// 64-bit SOCKET), so that a native caller's array passes through as it
// is. Any thread; no lock; nothing throws or prints.
#ifndef TOVREL2_PLATFORM_FD_POLL_H
#define TOVREL2_PLATFORM_FD_POLL_H

#include <climits>
#include <cstddef>

#include "platform/poll/fd_poll_record.h"

namespace tovrel2 {

// What a record asks for; 0 asks for no condition (errors and hang-ups
// are reported all the same). Urgent data is asked for where the
// platform's poll offers it (not on Windows).
enum PollWants { kPollRead = 1, kPollWrite = 2, kPollUrgent = 4 };

// The readiness code "not available", equal to R's integer NA.
const int kPollNA = INT_MIN;

// A record for descriptor fd, its sign kept as the record's descriptor
// field is widened; revents 0.
struct pollfd pollRecord(int fd, int wants);

// Polls count records once, waiting up to timeoutMs (0: not at all) for
// any of them to report; sets every record's revents. Returns how many
// records report, 0 when none did in time (a signal that cuts the wait
// short also gives 0), or a negative number when the call failed.
int pollOnce(struct pollfd* records, size_t count, int timeoutMs);

// As pollOnce, waiting up to timeoutSecs (at most about 24 days; 0 or
// less: not at all), kept to the microsecond where the platform allows
// it (ppoll on Linux) and otherwise rounded up to whole milliseconds: a
// wait that ends early would have its caller poll again and again until
// the time is due.
int pollFor(struct pollfd* records, size_t count, double timeoutSecs);

// The whole milliseconds a time-out of timeoutSecs is rounded up to.
int pollTimeoutMs(double timeoutSecs);

// The readiness code of one record after a poll that returned rc, by one
// rule on every platform: 1 when what it asked for would not block,
// reading at end of file included (a hang-up on a record that asks for
// reading: the read returns what is left, then end of file); 0 when it
// reports nothing; kPollNA when it reports only conditions that it did
// not ask for (an error, an invalid descriptor, a hang-up on a record
// that asks only for writing or for nothing), or the poll failed.
int readinessCode(const struct pollfd& record, int rc);

// The code of one of the conditions a record asked for (one PollWants
// bit), by the same rule: 1, 0, or kPollNA when the record reports only
// conditions that were not asked for.
int wantCode(const struct pollfd& record, int want);

// Whether a record's report ends watching it for good: an error, a
// descriptor that is not open, or a hang-up with nothing left to read,
// so that a reader that takes one chunk a call gets every byte written
// before it. `readable` is what a read would return now (-1: unknown,
// when poll's own readable bit decides).
bool pollFinal(const struct pollfd& record, long long readable);

}  // namespace tovrel2

#endif
