// A thread that set storage of a library and outlives the library's
// unload ends without calling into the unloaded code: R unloads the
// package on request while client packages keep their threads.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/thread/tct.h"

// From the leak checker when it is built in: what the library leaves in
// a thread that outlives it is lost by design.
extern "C" void __lsan_disable(void) __attribute__((weak));
extern "C" void __lsan_enable(void) __attribute__((weak));

namespace {

typedef int (*CreateFn)(tct_tss_t*, tct_tss_dtor_t);
typedef int (*SetFn)(tct_tss_t, void*);

void ignore(void*) {}

TEST(TssUnload, AThreadThatOutlivesTheLibraryEndsWithoutItsCode) {
  void* lib = dlopen(TOVREL2_TSS_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  CreateFn create = reinterpret_cast<CreateFn>(dlsym(lib, "probe_tss_create"));
  SetFn set = reinterpret_cast<SetFn>(dlsym(lib, "probe_tss_set"));
  ASSERT_TRUE(create != nullptr && set != nullptr);
  tct_tss_t key;
  ASSERT_EQ(create(&key, ignore), tct_thrd_success);
  std::promise<int> wasSet;
  std::promise<void> unloaded;
  std::thread client([&] {
    static int value = 1;
    if (__lsan_disable != nullptr) __lsan_disable();
    int rc = set(key, &value);
    if (__lsan_enable != nullptr) __lsan_enable();
    wasSet.set_value(rc);
    unloaded.get_future().wait();
  });
  EXPECT_EQ(wasSet.get_future().get(), tct_thrd_success);
  ASSERT_EQ(dlclose(lib), 0);
  EXPECT_EQ(dlopen(TOVREL2_TSS_PROBE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still mapped";
  unloaded.set_value();
  client.join();
}

}  // namespace
