// What only the Win32 thread layer has: alertable sleeps, and TLS
// callbacks in a library loaded at run time.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

#include "platform/thread/tct.h"

namespace {

// Empty because delivery of the APC is enough to end an alertable wait.
void CALLBACK noApcWork(ULONG_PTR) {}

struct SleepOutcome {
  int rc = 0;
  // Starts at -1 so that a sleep that never writes the elapsed time fails the checks for zero
  // seconds and non-negative nanoseconds.
  timespec elapsed = {-1, -1};
};

DWORD WINAPI sleepFiveSeconds(LPVOID raw) {
  SleepOutcome* out = static_cast<SleepOutcome*>(raw);
  timespec d = {5, 0};
  out->rc = tct_thrd_sleep(&d, &out->elapsed);
  return 0;
}

TEST(Win32Sleep, AnApcEndsTheSleepEarlyAndGivesTheTimeThatPassed) {
  SleepOutcome out;
  HANDLE t = CreateThread(nullptr, 0, sleepFiveSeconds, &out, 0, nullptr);
  ASSERT_NE(t, nullptr);
  // Lets the thread enter its sleep first: an APC queued before a thread starts running is
  // delivered at its start and would interrupt nothing.
  Sleep(100);
  ASSERT_NE(QueueUserAPC(noApcWork, t, 0), 0u);
  ASSERT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
  CloseHandle(t);
  EXPECT_EQ(out.rc, -1);
  // About 100 ms of the 5 s have passed, so seconds are 0; the time remaining would show as 4.
  EXPECT_EQ(out.elapsed.tv_sec, 0);
  EXPECT_GE(out.elapsed.tv_nsec, 0);
  EXPECT_LT(out.elapsed.tv_nsec, 1000000000L);
}

typedef int (*CreateFn)(tct_tss_t*, tct_tss_dtor_t);
typedef int (*SetFn)(tct_tss_t, void*);

struct Probe {
  HMODULE dll = nullptr;
  CreateFn create = nullptr;
  SetFn set = nullptr;
  bool load() {
    dll = LoadLibraryA("tss_probe.dll");
    if (dll == nullptr) return false;
    // The step through void (*)() keeps GCC from warning about a cast between incompatible
    // function types.
    create = reinterpret_cast<CreateFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(dll, "probe_tss_create")));
    set =
        reinterpret_cast<SetFn>(reinterpret_cast<void (*)()>(GetProcAddress(dll, "probe_tss_set")));
    return create != nullptr && set != nullptr;
  }
};

std::atomic<int> destroyed{0};
void countDestroyed(void* value) {
  if (value != nullptr) destroyed++;
}

struct SetOnThread {
  Probe* probe;
  tct_tss_t key;
};

DWORD WINAPI setAndEnd(LPVOID raw) {
  SetOnThread* s = static_cast<SetOnThread*>(raw);
  // Only the address matters: it is non-null, so countDestroyed counts it.
  static int value = 1;
  s->probe->set(s->key, &value);
  return 0;
}

TEST(Win32Tss, ALibraryLoadedAtRunTimeRunsDestructorsAtThreadEndAndUnload) {
  Probe probe;
  ASSERT_TRUE(probe.load());
  tct_tss_t key;
  ASSERT_EQ(probe.create(&key, countDestroyed), tct_thrd_success);
  destroyed = 0;
  SetOnThread s = {&probe, key};
  HANDLE t = CreateThread(nullptr, 0, setAndEnd, &s, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
  CloseHandle(t);
  EXPECT_EQ(destroyed.load(), 1);
  // The thread that unloads the library gets its passes at detach.
  static int mine = 2;
  ASSERT_EQ(probe.set(key, &mine), tct_thrd_success);
  // Drops the reference taken by load(), so detach runs on this thread before the call returns and
  // the count goes from 1 to 2.
  ASSERT_TRUE(FreeLibrary(probe.dll));
  EXPECT_EQ(destroyed.load(), 2);
}

struct Outliver {
  SetOnThread s;
  HANDLE set;
  HANDLE unloaded;
  void* before = nullptr;  // what the thread's slot held before the unload
  void* after = nullptr;   // and after it
};

DWORD WINAPI setAndOutlive(LPVOID raw) {
  Outliver* o = static_cast<Outliver*>(raw);
  static int value = 3;
  o->s.probe->set(o->s.key, &value);
  o->before = TlsGetValue(o->s.key);
  SetEvent(o->set);
  WaitForSingleObject(o->unloaded, INFINITE);
  o->after = TlsGetValue(o->s.key);
  return 0;
}

// Whichever library is given the index next must find nothing of the
// unloaded one in a thread that outlived it, and that thread must end
// without calling into the unloaded code.
TEST(Win32Tss, AnUnloadGivesItsIndexesBackClearedInThreadsThatOutliveIt) {
  Probe probe;
  ASSERT_TRUE(probe.load());
  Outliver o;
  o.s.probe = &probe;
  ASSERT_EQ(probe.create(&o.s.key, countDestroyed), tct_thrd_success);
  o.set = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  o.unloaded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  destroyed = 0;
  HANDLE t = CreateThread(nullptr, 0, setAndOutlive, &o, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(WaitForSingleObject(o.set, 30000), WAIT_OBJECT_0);
  ASSERT_TRUE(FreeLibrary(probe.dll));
  SetEvent(o.unloaded);
  ASSERT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
  CloseHandle(t);
  CloseHandle(o.set);
  CloseHandle(o.unloaded);
  EXPECT_NE(o.before, nullptr);
  EXPECT_EQ(o.after, nullptr);
  EXPECT_EQ(destroyed.load(), 0);
}

}  // namespace
