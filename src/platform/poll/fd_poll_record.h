/* Picks the platform's poll record (struct pollfd) and its flags. */
#ifndef TOVREL2_PLATFORM_FD_POLL_RECORD_H
#define TOVREL2_PLATFORM_FD_POLL_RECORD_H

#if defined(_WIN32)
#include "platform/poll/fd_poll_record_win32.h"
#else
#include <poll.h>
#endif

#endif
