#include <windows.h>

#include "driver/autorunner/autorunner_window_win32.h"

#include <atomic>
#include <string>

namespace tovrel2 {

namespace {

const char kClassName[] = "R_TOVREL2_WINDOW_CLASS";
const UINT kArmMessage = WM_USER + 101;  // 1125
const UINT_PTR kTimerId = 1;
const UINT kTickMs = 10;

// Written by the owner; other threads only read the window and its
// thread's id, and the pending flag.
AutorunnerSeam seam;
std::atomic<HWND> callbackWindow(nullptr);
std::atomic<DWORD> ownerThread(0);
std::atomic<bool> wakePending(false);
bool timerRunning = false;

// Runs f; reports what it throws as one line and returns false.
template <typename F>
bool reported(const char* what, F f) {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    try {
      if (seam.isRUnwind(e)) {
        seam.print((std::string("tovrel2: exception or interrupt occurred while ") + what + ".\n")
                       .c_str());
      } else {
        std::string text = std::string("tovrel2: exception occurred while ") + what + ": \n";
        text += e.what();
        text += "\n";
        seam.print(text.c_str());
      }
    } catch (...) {
      // Nothing may leave a window procedure, not even a failed report.
    }
  } catch (...) {
    try {
      seam.print(
          (std::string("tovrel2: c++ exception (unknown reason) occurred while ") + what + ".\n")
              .c_str());
    } catch (...) {
      // Nothing may leave a window procedure, not even a failed report.
    }
  }
  return false;
}

void stopTimer() {
  KillTimer(callbackWindow.load(), kTimerId);
  timerRunning = false;
}

void onTick() {
  bool top = false;
  if (!reported("checking whether R is at its top level", [&] { top = seam.atTopLevel(); })) {
    // Asked again at every tick, this would repeat the report forever.
    stopTimer();
    return;
  }
  if (!top) return;
  reported("executing callback", [] { seam.runCallbacks(); });
  bool isIdle = true;
  if (!reported("checking whether the global loop is idle", [&] { isIdle = seam.idle(); }) ||
      isIdle) {
    stopTimer();
  }
}

void onArmMessage() {
  // Cleared before the arming: a post made meanwhile is covered by it,
  // or handled next.
  wakePending.store(false);
  seam.onWake();
  if (!armAutorunnerTimer()) {
    seam.print(
        "tovrel2: exception occurred while starting the callback timer: \n"
        "Failed to schedule callback timer\n");
  }
}

LRESULT CALLBACK callbackWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kArmMessage:
      onArmMessage();
      return 0;
    case WM_TIMER:
      onTick();
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

}  // namespace

WindowStart createAutorunnerWindow(const AutorunnerSeam& hooks) {
  if (callbackWindow.load() != nullptr) return WindowStart::created;
  seam = hooks;
  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof(WNDCLASSEXA);
  windowClass.lpfnWndProc = callbackWndProc;
  windowClass.lpszClassName = kClassName;
  if (RegisterClassExA(&windowClass) == 0) return WindowStart::noClass;
  HWND window = CreateWindowExA(0, kClassName, "dummy_name", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
  if (window == nullptr) return WindowStart::noWindow;
  timerRunning = false;
  ownerThread.store(GetCurrentThreadId());
  callbackWindow.store(window);
  return WindowStart::created;
}

bool autorunnerWindowExists() { return callbackWindow.load() != nullptr; }

bool onAutorunnerWindowThread() {
  return autorunnerWindowExists() && ownerThread.load() == GetCurrentThreadId();
}

// For the window's own tests, which declare it themselves.
bool autorunnerTimerRunning() { return timerRunning; }

bool armAutorunnerTimer() {
  if (timerRunning) return true;
  if (SetTimer(callbackWindow.load(), kTimerId, kTickMs, nullptr) == 0) return false;
  timerRunning = true;
  return true;
}

void postAutorunnerWake() {
  HWND window = callbackWindow.load();
  // Without a window a post would land in the caller's own queue.
  if (window == nullptr || wakePending.exchange(true)) return;
  if (!PostMessageA(window, kArmMessage, 0, 0)) wakePending.store(false);
}

void destroyAutorunnerWindow() {
  HWND window = callbackWindow.exchange(nullptr);
  if (window == nullptr) return;
  KillTimer(window, kTimerId);
  timerRunning = false;
  DestroyWindow(window);
  UnregisterClassA(kClassName, nullptr);
  ownerThread.store(0);
  wakePending.store(false);
}

}  // namespace tovrel2
