// R_init_tovrel2, the routine table and the C-callables.
#include <R_ext/Rdynload.h>

#include "driver/autorunner/autorunner.h"
#include "driver/process/main_thread.h"
#include "driver/native/native_api.h"
#include "fdwait/fd_service.h"
#include "fdwait/fd_wait.h"
#include "platform/process/library_resident.h"
#include "rbinding/fd_routines.h"
#include "rbinding/routines.h"

// Through void (*)(void), the one cast the compiler accepts as generic.
template <typename F>
static DL_FUNC asDlFunc(F* f) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(f));
}

// The name as text is what R finds the routine by: ROUTINE(_tovrel2_idle, 1) gives
// {"_tovrel2_idle", <its address>, 1}. The count must equal the function's own number of
// parameters, since .Call checks its arguments against it and the cast hides a mismatch from the
// compiler.
#define ROUTINE(name, n) \
  { #name, asDlFunc(&name), n }

// R gets no length for this table and reads up to the row of nulls, which therefore stays last. A
// routine without a row here cannot be reached from R, as dynamic lookup is turned off on loading.
static const R_CallMethodDef routines[] = {ROUTINE(_tovrel2_testCallbackOrdering, 0),
                                           ROUTINE(_tovrel2_log_level, 1),
                                           ROUTINE(_tovrel2_using_ubsan, 0),
                                           ROUTINE(_tovrel2_execTovrel_fd, 6),
                                           ROUTINE(_tovrel2_fd_cancel, 1),
                                           ROUTINE(_tovrel2_watch_fd, 5),
                                           ROUTINE(_tovrel2_list_waits_, 1),
                                           ROUTINE(_tovrel2_setFailureReporter, 1),
                                           ROUTINE(_tovrel2_setCurrentRegistryId, 1),
                                           ROUTINE(_tovrel2_getCurrentRegistryId, 0),
                                           ROUTINE(_tovrel2_deleteCallbackRegistry, 1),
                                           ROUTINE(_tovrel2_notifyRRefDeleted, 1),
                                           ROUTINE(_tovrel2_createCallbackRegistry, 2),
                                           ROUTINE(_tovrel2_existsCallbackRegistry, 1),
                                           ROUTINE(_tovrel2_list_queue_, 1),
                                           ROUTINE(_tovrel2_execCallbacks, 3),
                                           ROUTINE(_tovrel2_run_now, 4),
                                           ROUTINE(_tovrel2_idle, 1),
                                           ROUTINE(_tovrel2_ensureInitialized, 0),
                                           ROUTINE(_tovrel2_execTovrel, 3),
                                           ROUTINE(_tovrel2_schedule, 6),
                                           ROUTINE(_tovrel2_schedule_checked, 4),
                                           ROUTINE(_tovrel2_start_wait, 9),
                                           ROUTINE(_tovrel2_start_watch, 8),
                                           ROUTINE(_tovrel2_cancel, 2),
                                           ROUTINE(_tovrel2_cancel_scheduled, 1),
                                           ROUTINE(_tovrel2_runUntilIdle, 2),
                                           ROUTINE(_tovrel2_clock, 0),
                                           ROUTINE(_tovrel2_nextOpSecs, 1),
                                           ROUTINE(_tovrel2_new_weakref, 1),
                                           ROUTINE(_tovrel2_wref_key, 1),
                                           {NULL, NULL, 0}};

// The C-callables, in the order other packages may rely on.
static void tovrel_init(DllInfo*) {
  // Other packages fetch these by name with R_GetCCallable and cast the pointer to a type of their
  // own, which nothing checks. A changed name, parameter or return type would break them without a
  // compile error.
  R_RegisterCCallable("tovrel2", "execTovrelNative2", asDlFunc(&execTovrelNative2));
  R_RegisterCCallable("tovrel2", "execTovrelFdNative", asDlFunc(&execTovrelFdNative));
  R_RegisterCCallable("tovrel2", "apiVersion", asDlFunc(&apiVersion));
  R_RegisterCCallable("tovrel2", "execTovrelNativeDrop", asDlFunc(&execTovrelNativeDrop));
  R_RegisterCCallable("tovrel2", "cancelTovrelNative", asDlFunc(&cancelTovrelNative));
  R_RegisterCCallable("tovrel2", "execTovrelFdNativeDrop", asDlFunc(&execTovrelFdNativeDrop));
  R_RegisterCCallable("tovrel2", "watchFdNative", asDlFunc(&watchFdNative));
}

// Declared ahead of its definition because the table below needs its address; C linkage keeps the
// plain name.
extern "C" void R_unload_tovrel2(DllInfo*);

// R looks the unload hook up among the registered routines only, once
// dynamic lookup is off; without this entry the hook never runs.
static const R_CMethodDef unloadHook[] = {
    {"R_unload_tovrel2", asDlFunc(&R_unload_tovrel2), 0, NULL}, {NULL, NULL, 0, NULL}};

extern "C" void R_init_tovrel2(DllInfo* dll) {
  // Done here because R calls this hook on the thread that loads the library, before R code can
  // reach a routine.
  tovrel2::recordMainThread();
  // Loop state, descriptor-wait threads and fork handlers outlive an
  // unload; so must the code they run.
  tovrel2::keepLibraryResident();
  // The unload hook goes in as the .C table and the rest as the .Call table; there are no .Fortran
  // or .External routines.
  R_registerRoutines(dll, unloadHook, routines, NULL, NULL);
  // From here on R resolves only registered names and no longer searches the library's exported
  // symbols.
  R_useDynamicSymbols(dll, FALSE);
  tovrel_init(dll);
  // R code must now pass .Call the registered symbol objects; a routine named by a character
  // string is refused.
  R_forceSymbols(dll, TRUE);
  tovrel2::reviveAutorunner();
}

extern "C" void R_unload_tovrel2(DllInfo*) {
  // Raised before the waits are shut down: a watch that ends during the shutdown then has its
  // on_end released by queueREnd and not queued on a loop.
  tovrel2::endRWatchesQuietly(true);
  tovrel2::shutdownDescriptorWaits();
  // Lowered again because the library stays in memory after an unload and its statics keep their
  // values. Left raised, the flag would still hold after a later load, and no on_end would be
  // called from then on.
  tovrel2::endRWatchesQuietly(false);
  tovrel2::shutdownAutorunner();
}
