// The whole library, linked against R's import library, loaded beside a
// stub R.dll: it loads, registers what R needs and unloads, and touches
// nothing else of R on the way.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "autorunner_window_lookup.h"

namespace {

typedef void (*InitFn)(void*);
typedef const char* (*RecordFn)();

template <typename F>
F entry(HMODULE lib, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(lib, name)));
}

TEST(Library, LoadsInitialisesAndUnloadsBesideAStubR) {
  HMODULE lib = LoadLibraryA("tovrel2.dll");
  ASSERT_NE(lib, nullptr) << GetLastError();
  InitFn init = entry<InitFn>(lib, "R_init_tovrel2");
  InitFn unload = entry<InitFn>(lib, "R_unload_tovrel2");
  ASSERT_NE(init, nullptr);
  ASSERT_NE(unload, nullptr);
  RecordFn record = entry<RecordFn>(GetModuleHandleA("R.dll"), "stub_r_record");
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record(), "") << "R was called while the library loaded";

  int dllInfo = 0;  // R's DllInfo; the stub never reads it
  init(&dllInfo);
  std::istringstream in(record());
  std::set<std::string> seen;
  int routines = 0;
  for (std::string item; in >> item;) {
    if (item.rfind("routine:_tovrel2_", 0) == 0) {
      ++routines;
    } else {
      seen.insert(item);
    }
  }
  EXPECT_GE(routines, 20);
  for (const char* expected : {"dynamic:FALSE", "force:TRUE", "ccallable:tovrel2.execTovrelNative2",
                               "ccallable:tovrel2.execTovrelFdNative",
                               "ccallable:tovrel2.apiVersion", "cmethod:R_unload_tovrel2"}) {
    EXPECT_EQ(seen.count(expected), 1u) << expected;
  }
  for (const std::string& item : seen) {
    EXPECT_TRUE(item.rfind("ccallable:tovrel2.", 0) == 0 || item == "dynamic:FALSE" ||
                item == "force:TRUE" || item == "cmethod:R_unload_tovrel2")
        << "unexpected at initialisation: " << item;
  }
  unload(&dllInfo);
  EXPECT_TRUE(FreeLibrary(lib));
}

typedef void* (*RoutineFn)();
typedef void* (*LookupFn)(const char*);

// Twice, so that the second round is a reload into the same process.
TEST(Library, MakesItsWindowOnInitialisationAndTakesItAlongOnUnload) {
  for (int round = 0; round < 2; ++round) {
    HMODULE lib = LoadLibraryA("tovrel2.dll");
    ASSERT_NE(lib, nullptr) << GetLastError();
    InitFn init = entry<InitFn>(lib, "R_init_tovrel2");
    InitFn unload = entry<InitFn>(lib, "R_unload_tovrel2");
    LookupFn routine = entry<LookupFn>(GetModuleHandleA("R.dll"), "stub_r_routine");
    ASSERT_TRUE(init != nullptr && unload != nullptr && routine != nullptr);
    int dllInfo = 0;
    init(&dllInfo);
    RoutineFn ensureInitialized =
        reinterpret_cast<RoutineFn>(routine("_tovrel2_ensureInitialized"));
    ASSERT_NE(ensureInitialized, nullptr);
    ensureInitialized();  // needs nothing of R but registration
    HWND window = autorunnerWindow();
    ASSERT_NE(window, nullptr) << "round " << round;
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
    unload(&dllInfo);
    // A window left behind would call into the unloaded library at its
    // next message.
    EXPECT_EQ(autorunnerWindow(), nullptr) << "round " << round;
    EXPECT_TRUE(FreeLibrary(lib));
  }
}

}  // namespace
