// What a descriptor number refers to, and what waits in it: the
// descriptor-wait service's way to tell a file closed under a watch, or
// another file given the same number, from the one it was asked to
// watch, and to tell whether a call on it took anything.
//
// Any thread; no lock; nothing throws or prints. Where the platform
// cannot tell (Windows sockets' identity), the answer says so.
#ifndef TOVREL2_PLATFORM_DESCRIPTOR_PROBE_H
#define TOVREL2_PLATFORM_DESCRIPTOR_PROBE_H

#include <cstdint>

#include "platform/poll/fd_poll_record.h"

namespace tovrel2 {

typedef decltype(pollfd::fd) PollDescriptor;

// Whether a number given by a caller can be one of the platform's
// descriptors at all (not negative, within the record's field).
bool descriptorInRange(int64_t fd);

// The open file a number refers to: equal for the same file, also
// through another number that duplicates it.
struct DescriptorIdentity {
  uint64_t device = 0;
  uint64_t object = 0;
  bool operator==(const DescriptorIdentity& o) const {
    return device == o.device && object == o.object;
  }
  bool operator!=(const DescriptorIdentity& o) const { return !(*this == o); }
};

enum class DescriptorLook { open, closed, unknown };

// closed: the number refers to nothing now. unknown: the platform cannot
// tell which file it is; identity is then left as it was.
DescriptorLook lookAtDescriptor(PollDescriptor fd, DescriptorIdentity& identity);

// Bytes that a read would return at once, or -1 where the platform or
// the kind of descriptor cannot tell (a listening socket, say).
long long bytesReadable(PollDescriptor fd);

// The most bytesReadable() can be, for a pipe whose size the platform
// tells (Linux); -1 otherwise.
long long readableCapacity(PollDescriptor fd);

}  // namespace tovrel2

#endif
