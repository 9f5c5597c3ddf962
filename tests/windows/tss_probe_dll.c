/* A library with its own copy of the thread layer, loaded at run time
 * by the tests: its TLS callback must run the destructor passes of the
 * threads that end while it is loaded, and of the thread that unloads it. */
#include "platform/thread/tct.h"

__declspec(dllexport) int probe_tss_create(tct_tss_t* key, tct_tss_dtor_t dtor) {
  return tct_tss_create(key, dtor);
}

__declspec(dllexport) int probe_tss_set(tct_tss_t key, void* value) {
  return tct_tss_set(key, value);
}
