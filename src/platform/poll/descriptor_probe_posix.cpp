// fstat and FIONREAD everywhere; a pipe's size where Linux tells it.
#if defined(__linux__) && !defined(TOVREL2_PORTABLE)
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <fcntl.h>
#endif

#include "descriptor_probe.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#if defined(__sun)
#include <sys/filio.h>
#endif

#include <cerrno>
#include <climits>

namespace tovrel2 {

// Checked at 64 bits, before any narrowing to int: 2147483648 is refused here instead of wrapping
// to a negative number.
bool descriptorInRange(int64_t fd) { return fd >= 0 && fd <= INT_MAX; }

DescriptorLook lookAtDescriptor(PollDescriptor fd, DescriptorIdentity& identity) {
  struct stat st;
  // Only EBADF proves that the number is free; other failures leave identity untouched.
  if (fstat(fd, &st) != 0) return errno == EBADF ? DescriptorLook::closed : DescriptorLook::unknown;
  identity.device = static_cast<uint64_t>(st.st_dev);
  // Inode numbers repeat across devices, so the pair identifies the file.
  identity.object = static_cast<uint64_t>(st.st_ino);
  return DescriptorLook::open;
}

long long bytesReadable(PollDescriptor fd) {
  int n = 0;
  // A failure must stay apart from 0, which pollFinal() takes as nothing left to read.
  if (ioctl(fd, FIONREAD, &n) != 0) return -1;
  return n;
}

long long readableCapacity(PollDescriptor fd) {
#if defined(__linux__) && !defined(TOVREL2_PORTABLE) && defined(F_GETPIPE_SZ)
  // On anything but a pipe fcntl fails with -1, already the answer wanted.
  return fcntl(fd, F_GETPIPE_SZ);
#else
  (void)fd;
  return -1;
#endif
}

}  // namespace tovrel2
