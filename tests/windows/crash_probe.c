/* Ends as wine ended a test run whose timer message called into an
 * unloaded library: its debugger reported the crash and the process
 * exited with code 0 before GoogleTest's last line. tools/test-windows
 * checks that it counts such a run as failed. */
#include <stdio.h>

int main(void) {
  puts("[==========] Running 1 test from 1 test suite.");
  return 0;
}
