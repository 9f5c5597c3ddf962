/* The thread layer's storage in a library of its own, which a test loads
 * and unloads as R does the package's. */
#include "platform/thread/tct.h"

int probe_tss_create(tct_tss_t* key, tct_tss_dtor_t dtor) { return tct_tss_create(key, dtor); }

int probe_tss_set(tct_tss_t key, void* value) { return tct_tss_set(key, value); }
