// The autorunner's window in this process. Tests that share a wine
// prefix see each other's message-only windows under the one parent.
#ifndef TOVREL2_TESTS_WINDOWS_AUTORUNNER_WINDOW_LOOKUP_H
#define TOVREL2_TESTS_WINDOWS_AUTORUNNER_WINDOW_LOOKUP_H

#include <windows.h>

inline HWND autorunnerWindow() {
  for (HWND w = nullptr; (w = FindWindowExA(HWND_MESSAGE, w, "R_TOVREL2_WINDOW_CLASS", nullptr));) {
    DWORD process = 0;
    GetWindowThreadProcessId(w, &process);
    if (process == GetCurrentProcessId()) return w;
  }
  return nullptr;
}

#endif
