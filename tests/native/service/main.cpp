// R embedded on this thread, which the library then takes for R's main
// thread: deliveries run here, with R's API as in a session. No other
// thread touches R.
#include <gtest/gtest.h>

#include <cstdlib>

#include "driver/process/main_thread.h"
#include "queue/registry_table.h"

#include <Rembedded.h>
#define CSTACK_DEFNS
#include <Rinterface.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  setenv("R_HOME", TOVREL2_TEST_R_HOME, 0);
  // R's handlers would take signals meant for the test runner and the
  // sanitizers.
  R_SignalHandlers = 0;
  char* rArgs[] = {const_cast<char*>("R"), const_cast<char*>("--vanilla"),
                   const_cast<char*>("--silent"), const_cast<char*>("--no-echo")};
  Rf_initEmbeddedR(4, rArgs);
  // The sanitizers' frames are larger than R's stack check assumes.
  R_CStackLimit = static_cast<uintptr_t>(-1);
  tovrel2::recordMainThread();
  tovrel2::callbackRegistryTable.create(0, -1);
  int rc = RUN_ALL_TESTS();
  Rf_endEmbeddedR(0);
  return rc;
}
