/* Internal to the Win32 sources of the thread layer: <windows.h> and the
 * casts from the opaque record storage to the Win32 objects. */
#ifndef TOVREL2_PLATFORM_TCT_WIN32_H
#define TOVREL2_PLATFORM_TCT_WIN32_H

#include <windows.h>

#include "platform/thread/tct.h"

_Static_assert(sizeof(tct_critical_section) == sizeof(CRITICAL_SECTION),
               "tct_critical_section must hold a CRITICAL_SECTION");
_Static_assert(_Alignof(tct_critical_section) >= _Alignof(CRITICAL_SECTION),
               "tct_critical_section must align a CRITICAL_SECTION");
_Static_assert(sizeof(tct_tss_t) == sizeof(DWORD), "tct_tss_t must be a DWORD");

#define TCT_CS(storage) ((CRITICAL_SECTION*)(void*)(storage))

#endif
