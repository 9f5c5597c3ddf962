// The autorunner's window machinery under a fake R: ticks, wake-ups from
// other threads, the timer's start and stop, and the reports of failures.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

#include "driver/autorunner/autorunner_window_win32.h"
#include "test_thread.h"

// A test hook of the window's, in no product header.
namespace tovrel2 {
bool autorunnerTimerRunning();
}  // namespace tovrel2

namespace {

using tovrel2::armAutorunnerTimer;
using tovrel2::AutorunnerSeam;
using tovrel2::autorunnerTimerRunning;
using tovrel2::autorunnerWindowExists;
using tovrel2::createAutorunnerWindow;
using tovrel2::destroyAutorunnerWindow;
using tovrel2::onAutorunnerWindowThread;
using tovrel2::postAutorunnerWake;
using tovrel2::WindowStart;

// Derives from std::exception, so only the seam's dynamic_cast test tells it from an ordinary
// failure.
struct FakeUnwind : std::exception {};

enum class Throw { nothing, rUnwind, stdException, other };

// What the seam's functions read and record: a test sets the flags and checks the counters. Only
// wakes is atomic, so only it may be counted on one thread while another reads it.
struct FakeR {
  bool top = true;
  bool idle = true;
  bool topFails = false;
  Throw runThrows = Throw::nothing;
  int topAsked = 0, runs = 0, idleAsked = 0;
  std::atomic<int> wakes{0};
  DWORD tickThread = 0;
  bool tickOnOtherThread = false;
  std::string printed;
};
// The seam's functions capture nothing and reach the running test's state through this pointer, so
// it must be set while a window can still tick.
FakeR* fake = nullptr;

const AutorunnerSeam kFakeSeam = {
    [] {
      DWORD self = GetCurrentThreadId();
      if (fake->tickThread != 0 && fake->tickThread != self) fake->tickOnOtherThread = true;
      fake->tickThread = self;
      fake->topAsked++;
      // Thrown after the count, so a failed check still shows in topAsked.
      if (fake->topFails) throw std::runtime_error("no frames");
      return fake->top;
    },
    [] {
      fake->runs++;
      switch (fake->runThrows) {
        case Throw::rUnwind:
          throw FakeUnwind();
        case Throw::stdException:
          throw std::runtime_error("boom");
        case Throw::other:
          // Not a std::exception, so only a catch-all handler can stop it.
          throw 42;
        case Throw::nothing:
          break;
      }
    },
    [] {
      fake->idleAsked++;
      return fake->idle;
    },
    [](const std::exception& e) { return dynamic_cast<const FakeUnwind*>(&e) != nullptr; },
    [](const char* text) { fake->printed += text; },
    [] { fake->wakes++; },
};

// Handles this thread's messages for ms milliseconds, or until done().
void pump(
    int ms, const std::function<bool()>& done = [] { return false; }) {
  // The inner loop empties the queue before done() is asked again, so several messages may be
  // handled after the condition first holds. Tests therefore compare with >= when ticks go on.
  DWORD end = GetTickCount() + static_cast<DWORD>(ms);
  while (!done()) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    if (done()) return;
    DWORD now = GetTickCount();
    // The signed difference survives the tick count's wrap: end 0x10 and now 0xFFFFFFF0 leave 32
    // ms.
    if (static_cast<int>(end - now) <= 0) return;
    // Sleeps until new input or the deadline. The queue was just drained, so no message already
    // seen is left waiting.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
  }
}

// Only an upper bound: pump returns as soon as its condition holds, so just a failing wait takes
// this long.
const int kGenerousMs = 10000;

// Null starts at the first message-only window; passing a found window continues after it, which
// shows whether there is a second.
HWND findWindow(HWND after) {
  return FindWindowExA(HWND_MESSAGE, after, "R_TOVREL2_WINDOW_CLASS", nullptr);
}

// Sets fake before the window exists and clears it only after the window is destroyed, since a
// tick in between would dereference it.
struct WindowFixture : ::testing::Test {
  FakeR state;
  void SetUp() override {
    fake = &state;
    ASSERT_EQ(createAutorunnerWindow(kFakeSeam), WindowStart::created);
  }
  void TearDown() override {
    destroyAutorunnerWindow();
    fake = nullptr;
  }
};

TEST_F(WindowFixture, TicksArriveOnTheWindowsThreadAndAnIdleTickStopsTheTimer) {
  ASSERT_TRUE(armAutorunnerTimer());
  EXPECT_TRUE(autorunnerTimerRunning());
  // The top-level check, the run and the idle test belong to one tick, so all three counts are
  // settled when pump returns.
  pump(kGenerousMs, [&] { return state.topAsked >= 1; });
  EXPECT_EQ(state.tickThread, GetCurrentThreadId());
  EXPECT_EQ(state.runs, 1);
  EXPECT_EQ(state.idleAsked, 1);
  EXPECT_FALSE(autorunnerTimerRunning());
  // Without a condition this pumps for the full 100 ms, giving a stray tick time to show.
  pump(100);
  EXPECT_EQ(state.topAsked, 1);  // no tick after the stop
}

TEST_F(WindowFixture, PendingWorkKeepsTheTimerTickingUntilLoopZeroIsIdle) {
  state.idle = false;
  ASSERT_TRUE(armAutorunnerTimer());
  pump(kGenerousMs, [&] { return state.runs >= 3; });
  EXPECT_TRUE(autorunnerTimerRunning());
  state.idle = true;
  pump(kGenerousMs, [&] { return !autorunnerTimerRunning(); });
  EXPECT_FALSE(autorunnerTimerRunning());
}

// When R is not at top level a tick ends after the check: neither the loop nor the idle test is
// reached, and the timer stays on for the next try.
TEST_F(WindowFixture, ABusyTickRunsNothingAndKeepsTicking) {
  state.top = false;
  ASSERT_TRUE(armAutorunnerTimer());
  pump(kGenerousMs, [&] { return state.topAsked >= 3; });
  EXPECT_EQ(state.runs, 0);
  EXPECT_EQ(state.idleAsked, 0);
  EXPECT_TRUE(autorunnerTimerRunning());
  EXPECT_EQ(state.printed, "");
}

TEST_F(WindowFixture, AWakeFromAnotherThreadStartsTheTimerOnTheWindowsThread) {
  // Starts true, so the false expected below can only come from the other thread.
  bool onOwnerThere = true;
  TestThread other([&] {
    onOwnerThere = onAutorunnerWindowThread();
    postAutorunnerWake();
  });
  // Joining first makes onOwnerThere safe to read and ensures the wake is posted before the timer
  // is checked.
  other.join();
  EXPECT_FALSE(onOwnerThere);
  EXPECT_TRUE(onAutorunnerWindowThread());
  EXPECT_FALSE(autorunnerTimerRunning());  // only once the message is handled
  pump(kGenerousMs, [&] { return state.topAsked >= 1; });
  EXPECT_EQ(state.wakes.load(), 1);
  EXPECT_EQ(state.tickThread, GetCurrentThreadId());
  EXPECT_EQ(state.runs, 1);
}

// Setting a Win32 timer again restarts its countdown. With wakes about every millisecond and the
// owner arming between messages, a countdown restarted each time might never run out.
TEST_F(WindowFixture, ArmingsFasterThanTheTickDoNotHoldItBack) {
  state.idle = false;
  std::atomic<bool> stop{false};
  TestThread poster([&] {
    while (!stop.load()) {
      postAutorunnerWake();
      Sleep(1);
    }
  });
  // The owner arms too, as each callback scheduled from R does.
  pump(kGenerousMs, [&] {
    armAutorunnerTimer();
    return state.runs >= 3;
  });
  // Must come before the join, as the poster loops until it sees the flag. An ASSERT that returned
  // earlier would hang in the poster's destructor for the same reason.
  stop = true;
  poster.join();
  EXPECT_GE(state.runs, 3);
  EXPECT_GE(state.wakes.load(), 1);
}

TEST_F(WindowFixture, ASecondCreationDoesNothing) {
  HWND first = findWindow(nullptr);
  ASSERT_NE(first, nullptr);
  // A repeated call reports created as well, so the searches below check that the first window is
  // still the only one.
  EXPECT_EQ(createAutorunnerWindow(kFakeSeam), WindowStart::created);
  EXPECT_EQ(findWindow(nullptr), first);
  EXPECT_EQ(findWindow(first), nullptr);
  char name[32] = {};
  GetWindowTextA(first, name, sizeof(name));
  EXPECT_STREQ(name, "dummy_name");
}

// Each kind of throw has its own text, and only the std::exception case adds what(). The idle test
// must follow the failure, or the timer would never learn that loop 0 is empty.
TEST_F(WindowFixture, AFailingTickPrintsOneLineAndTheIdleTestStillFollows) {
  struct Case {
    Throw kind;
    const char* line;
  } cases[] = {
      {Throw::rUnwind, "tovrel2: exception or interrupt occurred while executing callback.\n"},
      {Throw::stdException, "tovrel2: exception occurred while executing callback: \nboom\n"},
      {Throw::other,
       "tovrel2: c++ exception (unknown reason) occurred while executing callback.\n"},
  };
  for (const Case& c : cases) {
    state.printed.clear();
    state.runThrows = c.kind;
    // Back to zero so that the wait below is for a tick of this case, not an earlier one.
    state.runs = state.idleAsked = 0;
    state.idle = false;
    ASSERT_TRUE(armAutorunnerTimer());
    pump(kGenerousMs, [&] { return state.idleAsked >= 1; });
    // Compared before pumping again: runThrows is still set, so the next tick prints the line once
    // more.
    EXPECT_EQ(state.printed, c.line);
    EXPECT_TRUE(autorunnerTimerRunning());  // loop 0 still holds work
    state.idle = true;
    pump(kGenerousMs, [&] { return !autorunnerTimerRunning(); });
    EXPECT_FALSE(autorunnerTimerRunning());
  }
}

TEST_F(WindowFixture, AFailingTopLevelCheckIsReportedOnceAndStopsTheTimer) {
  state.topFails = true;
  ASSERT_TRUE(armAutorunnerTimer());
  pump(kGenerousMs, [&] { return state.topAsked >= 1; });
  // A timer left running would tick again here and raise topAsked or repeat the message.
  pump(100);
  EXPECT_EQ(state.topAsked, 1);
  EXPECT_EQ(state.runs, 0);
  EXPECT_FALSE(autorunnerTimerRunning());
  EXPECT_EQ(state.printed,
            "tovrel2: exception occurred while checking whether R is at its top level: \n"
            "no frames\n");
}

TEST(AutorunnerWindow, WithoutAWindowNothingIsPostedOrFound) {
  ASSERT_FALSE(autorunnerWindowExists());
  postAutorunnerWake();
  MSG msg;
  // PostMessage with a null window posts to the calling thread's own queue, so an empty queue
  // shows that the wake posted nothing.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(onAutorunnerWindowThread());
  EXPECT_EQ(findWindow(nullptr), nullptr);
}

// Registering the class name first makes the window's own registration fail. That failure must
// leave no window and no state that blocks a later creation once the name is free.
TEST(AutorunnerWindow, AClassNameTakenFailsRegistrationAndAFreedOneWorks) {
  FakeR state;
  fake = &state;
  WNDCLASSEXA taken = {};
  taken.cbSize = sizeof(taken);
  taken.lpfnWndProc = DefWindowProcA;
  taken.lpszClassName = "R_TOVREL2_WINDOW_CLASS";
  ASSERT_NE(RegisterClassExA(&taken), 0);
  EXPECT_EQ(createAutorunnerWindow(kFakeSeam), WindowStart::noClass);
  EXPECT_FALSE(autorunnerWindowExists());
  ASSERT_TRUE(UnregisterClassA("R_TOVREL2_WINDOW_CLASS", nullptr));
  EXPECT_EQ(createAutorunnerWindow(kFakeSeam), WindowStart::created);
  destroyAutorunnerWindow();
  EXPECT_EQ(findWindow(nullptr), nullptr);
  fake = nullptr;
}

}  // namespace
