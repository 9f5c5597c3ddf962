/* Picks the thread layer's record types for the platform being built. */
#ifndef TOVREL2_PLATFORM_TCT_TYPES_H
#define TOVREL2_PLATFORM_TCT_TYPES_H

#if defined(_WIN32)
#include "platform/thread/tct_types_win32.h"
#else
#include "platform/thread/tct_types_posix.h"
#endif

#endif
