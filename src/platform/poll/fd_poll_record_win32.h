/* The poll record of WSAPoll (WSAPOLLFD, whose descriptor is a 64-bit
 * SOCKET) and its flags, laid out as <winsock2.h> does, without it: it
 * brings <windows.h>, which must not meet R's headers. A file that
 * includes <winsock2.h> first gets its own definitions instead. */
#ifndef TOVREL2_PLATFORM_FD_POLL_RECORD_WIN32_H
#define TOVREL2_PLATFORM_FD_POLL_RECORD_WIN32_H

#ifndef _WINSOCK2API_

struct pollfd {
  unsigned long long fd; /* SOCKET */
  short events;
  short revents;
};

#define POLLRDNORM 0x0100
#define POLLRDBAND 0x0200
#define POLLIN (POLLRDNORM | POLLRDBAND)
#define POLLPRI 0x0400
#define POLLWRNORM 0x0010
#define POLLOUT (POLLWRNORM)
#define POLLWRBAND 0x0020
#define POLLERR 0x0001
#define POLLHUP 0x0002
#define POLLNVAL 0x0004

#endif

#endif
