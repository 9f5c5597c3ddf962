#include "descriptor_probe.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#if defined(__sun)
#include <sys/filio.h>
#endif

#include <cerrno>
#include <climits>

namespace tovrel2 {

bool descriptorInRange(int64_t fd) { return fd >= 0 && fd <= INT_MAX; }

DescriptorLook lookAtDescriptor(PollDescriptor fd, DescriptorIdentity& identity) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno == EBADF ? DescriptorLook::closed : DescriptorLook::unknown;
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.object = static_cast<uint64_t>(st.st_ino);
  return DescriptorLook::open;
}

long long bytesReadable(PollDescriptor fd) {
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0) return -1;
  return n;
}

}  // namespace tovrel2
