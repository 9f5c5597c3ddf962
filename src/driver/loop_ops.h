// The loop and callback operations behind the R routines. R's main
// thread, except ensureInitialized, the native doExecTovrel and
// queueFromAnyThread, which other threads reach through the native
// interface and the descriptor waits.
#ifndef TOVREL2_DRIVER_LOOP_OPS_H
#define TOVREL2_DRIVER_LOOP_OPS_H

#include <cpp11/R.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "queue/callback_registry.h"

void ensureInitialized();
bool isInitialized();
std::string execTovrel(SEXP callback, double delaySecs, int loopId);
uint64_t doExecTovrel(std::shared_ptr<CallbackRegistry> registry, SEXP callback, double delaySecs,
                      bool resetTimer);
uint64_t doExecTovrel(std::shared_ptr<CallbackRegistry> registry, void (*func)(void*), void* data,
                      double delaySecs, bool resetTimer);
// The native form for work that owns its state; any thread.
uint64_t doExecTovrel(std::shared_ptr<CallbackRegistry> registry, std::function<void()> func,
                      double delaySecs, bool resetTimer);
// Queues a callback made beforehand on loop loopId, then wakes a waiting
// run and the autorunner once the table lock is free; any thread.
// Returns the callback's id, or 0 when there is no such loop. The id
// holds even if the wake-up cannot be given.
uint64_t queueFromAnyThread(int loopId, Callback_sp callback);
bool cancel(const std::string& callbackId, int loopId);
bool cancel(uint64_t callbackId, int loopId);
void createCallbackRegistry(int id, int parentId);
bool deleteCallbackRegistry(int loopId);
bool existsCallbackRegistry(int loopId);
void setCurrentRegistryId(int id);
int getCurrentRegistryId();
std::shared_ptr<CallbackRegistry> getGlobalRegistry();
bool notifyRRefDeleted(int loopId);
SEXP list_queue_(int loopId);

#endif
