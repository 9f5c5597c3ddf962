/* Record types of the thread layer on Win32.
 *
 * <windows.h> must not reach the files that include this one (its macros
 * break R's headers and cpp11), so the Win32 objects are held in opaque
 * storage of their exact size; the Win32 sources check the sizes when
 * they are built. */
#ifndef TOVREL2_PLATFORM_TCT_TYPES_WIN32_H
#define TOVREL2_PLATFORM_TCT_TYPES_WIN32_H

/* A CRITICAL_SECTION: 40 bytes, pointer-aligned, on 64-bit Windows. */
typedef struct {
  void* opaque[5];
} tct_critical_section;

typedef struct {
  union {
    tct_critical_section cs; /* kinds without the timed bit */
    void* mut;               /* timed kinds: a mutex object's HANDLE */
  } handle;
  int already_locked; /* 1 while a non-recursive mutex is held */
  int recursive;      /* the kind's recursive bit: 0 or 2 */
  int timed;          /* the kind's timed bit: 0 or 1 */
} tct_mtx_t;

typedef struct {
  void* events[2]; /* HANDLEs: [0] auto-reset (signal), [1] manual-reset (broadcast) */
  /* You must hold waiters_lock to access waiters_count. */
  unsigned int waiters_count;
  tct_critical_section waiters_lock;
} tct_cnd_t;

typedef void* tct_thrd_t;        /* a thread HANDLE */
typedef unsigned long tct_tss_t; /* a TLS index (DWORD) */

typedef struct {
  volatile long status; /* 0 not run, 1 claimed, 2 running, 3 done */
  tct_critical_section lock;
} tct_once_flag;

#define TCT_ONCE_FLAG_INIT \
  {                        \
    0, {                   \
      { 0, 0, 0, 0, 0 }    \
    }                      \
  }

#endif
