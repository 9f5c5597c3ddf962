#include <winsock2.h>

#include "descriptor_probe.h"

namespace tovrel2 {

bool descriptorInRange(int64_t fd) { return fd >= 0; }

// A socket handle has no identity that outlives its number; WSAPoll
// reports a closed one as invalid, which ends its watch.
DescriptorLook lookAtDescriptor(PollDescriptor, DescriptorIdentity&) {
  return DescriptorLook::unknown;
}

long long readableCapacity(PollDescriptor) { return -1; }

long long bytesReadable(PollDescriptor fd) {
  u_long n = 0;
  if (ioctlsocket(fd, FIONREAD, &n) != 0) return -1;
  return static_cast<long long>(n);
}

}  // namespace tovrel2
