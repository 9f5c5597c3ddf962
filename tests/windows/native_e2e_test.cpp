// The whole library as R for Windows runs it: R's main thread loads it
// and then sits at its console prompt, waiting in
// MsgWaitForMultipleObjects and dispatching every message, while client
// threads use the C interface found through R's C-callable registry. The
// stub R.dll stands in for R; whether R is at its top level is answered
// through the autorunner's test seam, on the window's thread.
#define R_NO_REMAP
#include <winsock2.h>  // and <windows.h>, after it as it must come

// The records of the descriptor waits come from <winsock2.h>.
#include <gtest/gtest.h>
#include <tovrel2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "autorunner_window_lookup.h"
#include "test_thread.h"

extern "C" {
// The stub R.dll's own entries.
void* stub_r_routine(const char* name);
const char* stub_r_called_off_main_thread(void);
}

namespace {

const DWORD kGenerousMs = 10000;
// Far enough ahead that it never comes due in a test.
const double kNever = 3600;

DWORD pumpThread = 0;

// R's console at its prompt: every message of this thread is dispatched,
// then it sleeps until the next one arrives; returns when done() holds,
// false when the deadline came first.
bool waitAtPrompt(const std::function<bool()>& done, DWORD ms = kGenerousMs) {
  DWORD end = GetTickCount() + ms;
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (done()) return true;
    DWORD now = GetTickCount();
    if (static_cast<int>(end - now) <= 0) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
  }
}

// What R would answer, for the autorunner's top-level test.
std::atomic<bool> rAtTopLevel{true};
std::atomic<int> topLevelAsked{0};
std::atomic<bool> topLevelAskedElsewhere{false};

bool answerTopLevel() {
  if (GetCurrentThreadId() != pumpThread) topLevelAskedElsewhere = true;
  ++topLevelAsked;
  return rAtTopLevel.load();
}

// One client callback: how often its function and its drop ran, and
// whether either ran off the pumping thread.
struct Record {
  std::atomic<int> ran{0};
  std::atomic<int> dropped{0};
  std::atomic<bool> elsewhere{false};
  std::vector<int> codes;  // a descriptor wait's, as delivered
};

void onPump(Record* r) {
  if (GetCurrentThreadId() != pumpThread) r->elsewhere = true;
}
void run(void* data) {
  onPump(static_cast<Record*>(data));
  ++static_cast<Record*>(data)->ran;
}
void drop(void* data) {
  onPump(static_cast<Record*>(data));
  ++static_cast<Record*>(data)->dropped;
}

template <typename F>
F entry(HMODULE lib, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(lib, name)));
}

// Schedules from a client thread of its own and returns the id.
uint64_t scheduleFromClient(Record* r, double delaySecs) {
  uint64_t id = 0;
  TestThread client([&] { id = tovrel2_execTovrelNative2(run, r, delaySecs, 0); });
  client.join();
  return id;
}

// A loopback TCP connection: what one end sends, the other reads.
struct Connection {
  SOCKET watched = INVALID_SOCKET, peer = INVALID_SOCKET;
  Connection() {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof(address);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      if (connect(peer, reinterpret_cast<sockaddr*>(&address), size) == 0) {
        watched = accept(listener, nullptr, nullptr);
      }
    }
    closesocket(listener);
  }
  ~Connection() {
    closesocket(watched);
    closesocket(peer);
  }
  bool ok() const { return watched != INVALID_SOCKET && peer != INVALID_SOCKET; }
  bool sendByte() const { return send(peer, "x", 1, 0) == 1; }
};

void gotCodes(int* results, void* data) {
  Record* r = static_cast<Record*>(data);
  onPump(r);
  r->codes.assign(results, results + r->codes.size());
  ++r->ran;
}

typedef void (*DllEntry)(void*);
typedef SEXP (*Routine0)();
typedef SEXP (*Routine2)(SEXP, SEXP);
typedef void (*SetTopLevel)(bool (*)());

struct NativeE2E : ::testing::Test {
  HMODULE lib = nullptr;
  int dllInfo = 0;  // R's DllInfo; nothing reads it

  void SetUp() override {
    pumpThread = GetCurrentThreadId();
    rAtTopLevel = true;
    topLevelAsked = 0;
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    ASSERT_NO_FATAL_FAILURE(load());
  }

  void TearDown() override {
    if (lib != nullptr) unload();
    WSACleanup();
    EXPECT_EQ(stub_r_called_off_main_thread(), nullptr) << "R was called off its main thread";
    EXPECT_FALSE(topLevelAskedElsewhere.exchange(false));
  }

  // As R loads the package: the library's entry, then what the package's
  // R code does first (initialise, make loop 0), then a client package's
  // start-up through the header.
  void load() {
    lib = LoadLibraryA("tovrel2.dll");
    ASSERT_NE(lib, nullptr) << GetLastError();
    DllEntry init = entry<DllEntry>(lib, "R_init_tovrel2");
    SetTopLevel setTopLevel = entry<SetTopLevel>(lib, "tovrel2_testSetTopLevel");
    ASSERT_NE(init, nullptr);
    ASSERT_NE(setTopLevel, nullptr) << "tovrel2.dll was built without its test seams";
    init(&dllInfo);
    setTopLevel(answerTopLevel);
    Routine0 ensureInitialized =
        reinterpret_cast<Routine0>(stub_r_routine("_tovrel2_ensureInitialized"));
    Routine2 createLoop =
        reinterpret_cast<Routine2>(stub_r_routine("_tovrel2_createCallbackRegistry"));
    ASSERT_TRUE(ensureInitialized != nullptr && createLoop != nullptr);
    ensureInitialized();
    createLoop(Rf_ScalarInteger(0), Rf_ScalarInteger(-1));
    tovrel2_api_init();
    ASSERT_EQ(tovrel2_apiVersion(), TOVREL2_API_VERSION);
  }

  void unload() {
    DllEntry unloadEntry = entry<DllEntry>(lib, "R_unload_tovrel2");
    ASSERT_NE(unloadEntry, nullptr);
    unloadEntry(&dllInfo);
    EXPECT_TRUE(FreeLibrary(lib));
    lib = nullptr;
  }

  // Returns once a callback scheduled now from a client thread has run:
  // every wake-up posted before it has been handled by then.
  void settle() {
    Record marker;
    ASSERT_NE(scheduleFromClient(&marker, 0), 0u);
    ASSERT_TRUE(waitAtPrompt([&] { return marker.ran == 1; }));
  }
};

// Where and in which order the callbacks of the first test ran.
std::vector<int> ranInOrder;
std::atomic<bool> ranElsewhere{false};

void logRun(void* data) {
  if (GetCurrentThreadId() != pumpThread) ranElsewhere = true;
  ranInOrder.push_back(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}

TEST_F(NativeE2E, ClientThreadsSchedulesRunOnceEachOnThePumpingThreadInTheirOrder) {
  // Each thread's last one is due later, which the ticks must wait for.
  const int kThreads = 4, kEach = 100, kPer = kEach + 1, kAll = kThreads * kPer;
  ranInOrder.clear();
  ranElsewhere = false;
  std::vector<std::vector<uint64_t> > ids(kThreads);
  {
    std::vector<std::unique_ptr<TestThread> > clients;
    for (int t = 0; t < kThreads; ++t) {
      clients.emplace_back(new TestThread([&ids, t] {
        for (int i = 0; i < kPer; ++i) {
          void* index = reinterpret_cast<void*>(static_cast<intptr_t>(t * kPer + i));
          ids[t].push_back(tovrel2_execTovrelNative2(logRun, index, i < kEach ? 0 : 0.2, 0));
        }
      }));
    }
    ASSERT_TRUE(waitAtPrompt([&] { return ranInOrder.size() == size_t(kAll); }))
        << ranInOrder.size() << " of " << kAll << " ran";
  }
  EXPECT_FALSE(ranElsewhere);
  std::set<uint64_t> distinct;
  for (const auto& own : ids) {
    for (uint64_t id : own) {
      EXPECT_NE(id, 0u);
      distinct.insert(id);
    }
  }
  EXPECT_EQ(distinct.size(), size_t(kAll));
  std::vector<int> seen(kAll, 0);
  std::vector<int> last(kThreads, -1);
  for (int k : ranInOrder) {
    seen[k]++;
    int t = k / kPer, i = k % kPer;
    EXPECT_GT(i, last[t]) << "thread " << t << " ran out of its order";
    last[t] = i;
  }
  for (int k = 0; k < kAll; ++k) EXPECT_EQ(seen[k], 1) << k;
}

// Each link schedules the next from inside its callback, on R's main
// thread, which arms the timer there instead of posting.
struct Chain {
  int left;
  std::atomic<bool> elsewhere{false};
};

void nextLink(void* data) {
  Chain* chain = static_cast<Chain*>(data);
  if (GetCurrentThreadId() != pumpThread) chain->elsewhere = true;
  if (--chain->left > 0 && tovrel2_execTovrelNative2(nextLink, chain, 0, 0) == 0) {
    chain->left = -1;
  }
}

TEST_F(NativeE2E, SchedulesOnThePumpingThreadRunThroughTheTickToo) {
  // Longer than one tick's passes.
  Chain chain{50};
  ASSERT_NE(tovrel2_execTovrelNative2(nextLink, &chain, 0, 0), 0u);
  ASSERT_TRUE(waitAtPrompt([&] { return chain.left <= 0; })) << chain.left << " left";
  EXPECT_EQ(chain.left, 0);
  EXPECT_FALSE(chain.elsewhere);
}

TEST_F(NativeE2E, TicksWhileRIsBusyRunNothingAndTheFirstAtTopLevelRunsTheCallback) {
  Record r;
  rAtTopLevel = false;
  ASSERT_NE(scheduleFromClient(&r, 0), 0u);
  ASSERT_TRUE(waitAtPrompt([&] { return topLevelAsked >= 3; }));
  EXPECT_EQ(r.ran, 0);
  rAtTopLevel = true;
  ASSERT_TRUE(waitAtPrompt([&] { return r.ran == 1; }));
  EXPECT_FALSE(r.elsewhere);
}

TEST_F(NativeE2E, AWSAPollWaitOnALoopbackSocketDeliversItsCodesOnThePumpingThread) {
  Connection quiet, ready, later;
  ASSERT_TRUE(quiet.ok() && ready.ok() && later.ok());
  ASSERT_TRUE(ready.sendByte());
  struct Case {
    const char* what;
    std::vector<pollfd> fds;
    double timeoutSecs;
    const Connection* sendAfterStart;
    std::vector<int> expected;
  } cases[] = {
      {"data sent once the wait runs", {{later.watched, POLLIN, 0}}, 30, &later, {1}},
      {"the second of two readable, a writable",
       {{quiet.watched, POLLIN, 0}, {ready.watched, POLLIN, 0}, {quiet.watched, POLLOUT, 0}},
       30,
       nullptr,
       {0, 1, 1}},
      {"nothing before the time-out", {{quiet.watched, POLLIN, 0}}, 0.2, nullptr, {0}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record r;
    r.codes.assign(c.fds.size(), -1);
    int started = -1;
    TestThread client([&] {
      started = tovrel2_execTovrelFdNative(gotCodes, &r, static_cast<int>(c.fds.size()),
                                           c.fds.data(), c.timeoutSecs, 0);
      if (c.sendAfterStart != nullptr) {
        sleepMs(50);
        c.sendAfterStart->sendByte();
      }
    });
    client.join();
    ASSERT_EQ(started, 0);
    ASSERT_TRUE(waitAtPrompt([&] { return r.ran == 1; }));
    EXPECT_EQ(r.codes, c.expected);
    EXPECT_FALSE(r.elsewhere);
  }
}

TEST_F(NativeE2E, AClientsDropRunsOnceOnThePumpingThreadAndOnlyForACallbackLetGo) {
  enum class Fate { cancelledByClient, cancelledOnMainThread, ran };
  struct Case {
    const char* what;
    Fate fate;
  } cases[] = {
      {"cancelled from a client thread", Fate::cancelledByClient},
      {"cancelled on R's main thread", Fate::cancelledOnMainThread},
      {"run", Fate::ran},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record r;
    double delay = c.fate == Fate::ran ? 0 : kNever;
    uint64_t id = 0;
    int cancelled = -1, again = -1;
    {
      TestThread client([&] {
        id = tovrel2_execTovrelNativeDrop(run, drop, &r, delay, 0);
        if (c.fate == Fate::cancelledByClient) {
          cancelled = tovrel2_cancelTovrelNative(id, 0);
          again = tovrel2_cancelTovrelNative(id, 0);
        }
      });
    }
    ASSERT_NE(id, 0u);
    if (c.fate == Fate::cancelledOnMainThread) {
      cancelled = tovrel2_cancelTovrelNative(id, 0);
      EXPECT_EQ(r.dropped, 1) << "a cancel on R's main thread drops before it returns";
      again = tovrel2_cancelTovrelNative(id, 0);
    }
    if (c.fate == Fate::ran) {
      ASSERT_TRUE(waitAtPrompt([&] { return r.ran == 1; }));
    } else {
      EXPECT_EQ(cancelled, 1);
      EXPECT_EQ(again, 0);
      ASSERT_TRUE(waitAtPrompt([&] { return r.dropped == 1; }));
    }
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(r.ran, c.fate == Fate::ran ? 1 : 0);
    EXPECT_EQ(r.dropped, c.fate == Fate::ran ? 0 : 1);
    EXPECT_FALSE(r.elsewhere);
  }
}

void watchCodes(int* results, void* data) {
  Record* r = static_cast<Record*>(data);
  onPump(r);
  r->codes.push_back(results[0]);
  ++r->ran;
}

TEST_F(NativeE2E, WaitsWithIdsAndWatchesFromClientThreadsEndInTheirDropsOnThePumpingThread) {
  Connection waited, watched;
  ASSERT_TRUE(waited.ok() && watched.ok());
  // A wait with an id: cancelled from a client thread before anything
  // comes, it drops; another one delivers and never drops.
  Record cancelled, delivered, watch;
  pollfd record = {waited.watched, POLLIN, 0};
  uint64_t cancelledId = 0, deliveredId = 0, watchId = 0;
  int cancel = -1;
  {
    TestThread client([&] {
      cancelledId = tovrel2_execTovrelFdNativeDrop(gotCodes, drop, &cancelled, 1, &record, 30, 0);
      cancel = tovrel2_cancelTovrelNative(cancelledId, 0);
      delivered.codes.assign(1, -1);
      deliveredId = tovrel2_execTovrelFdNativeDrop(gotCodes, drop, &delivered, 1, &record, 30, 0);
      watchId = tovrel2_watchFdNative(watchCodes, drop, &watch,
                                      static_cast<int64_t>(watched.watched), POLLIN, 0);
      waited.sendByte();
      watched.sendByte();
    });
  }
  ASSERT_TRUE(cancelledId != 0 && deliveredId != 0 && watchId != 0);
  EXPECT_EQ(cancel, 1);
  ASSERT_TRUE(waitAtPrompt([&] { return cancelled.dropped == 1 && delivered.ran == 1; }));
  EXPECT_EQ(delivered.codes, std::vector<int>{1});
  // The byte stays unread: the watch is called again at each run, until
  // a client thread cancels it; then it drops, once.
  ASSERT_TRUE(waitAtPrompt([&] { return watch.ran >= 3; }));
  {
    TestThread client([&] { cancel = tovrel2_cancelTovrelNative(watchId, 0); });
  }
  EXPECT_EQ(cancel, 1);
  ASSERT_TRUE(waitAtPrompt([&] { return watch.dropped == 1; }));
  int calls = watch.ran;
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(watch.ran, calls);
  for (int code : watch.codes) EXPECT_EQ(code, 1);
  EXPECT_EQ(cancelled.ran + delivered.dropped, 0);
  EXPECT_FALSE(cancelled.elsewhere || delivered.elsewhere || watch.elsewhere);
}

TEST_F(NativeE2E, UnloadTakesItsTimerAndWaitsAlongAndAReloadRunsCallbacksAgain) {
  Connection connection;
  ASSERT_TRUE(connection.ok());
  Record never, unheard;
  unheard.codes.assign(1, -1);
  pollfd fd = {connection.watched, POLLIN, 0};
  ASSERT_NE(scheduleFromClient(&never, kNever), 0u);
  int started = -1;
  {
    TestThread client(
        [&] { started = tovrel2_execTovrelFdNative(gotCodes, &unheard, 1, &fd, kNever, 0); });
  }
  ASSERT_EQ(started, 0);
  // Loop 0 holds work, so the timer keeps ticking into the unload.
  int asked = topLevelAsked;
  ASSERT_TRUE(waitAtPrompt([&] { return topLevelAsked >= asked + 2; }));

  unload();
  EXPECT_EQ(GetModuleHandleA("tovrel2.dll"), nullptr) << "the library stayed mapped";
  EXPECT_EQ(autorunnerWindow(), nullptr);
  // A timer message or a delivery that reached the unloaded code would
  // end the process here.
  ASSERT_TRUE(connection.sendByte());
  waitAtPrompt([] { return false; }, 300);

  ASSERT_NO_FATAL_FAILURE(load());
  Record again, heard;
  heard.codes.assign(1, -1);
  ASSERT_NE(scheduleFromClient(&again, 0), 0u);
  {
    TestThread client(
        [&] { started = tovrel2_execTovrelFdNative(gotCodes, &heard, 1, &fd, 30, 0); });
  }
  ASSERT_EQ(started, 0);
  ASSERT_TRUE(waitAtPrompt([&] { return again.ran == 1 && heard.ran == 1; }));
  EXPECT_EQ(heard.codes, std::vector<int>{1});
  EXPECT_EQ(never.ran + never.dropped, 0);
  EXPECT_EQ(unheard.ran, 0);
  EXPECT_FALSE(again.elsewhere || heard.elsewhere);
}

// R unloads the library on request while client packages keep their
// threads: what a thread keeps of the library must not need its code at
// the thread's end.
TEST_F(NativeE2E, AClientThreadThatOutlivesAnUnloadEndsCleanly) {
  HANDLE unloaded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Record r;
  TestThread client([&] {
    tovrel2_execTovrelNative2(run, &r, 0, 0);
    WaitForSingleObject(unloaded, INFINITE);
  });
  ASSERT_TRUE(waitAtPrompt([&] { return r.ran == 1; }));
  unload();
  SetEvent(unloaded);
  client.join();
  CloseHandle(unloaded);
}

}  // namespace
