// How a run blocked on R's main thread is woken: it sleeps in a poll on
// a wake-up descriptor, which every thread that queues something for it
// makes readable. A descriptor wakes that thread as fast as the
// descriptor waits themselves do, and the poll's time-out is kept to the
// microsecond, so that timers are neither early nor a millisecond late.
//
// announce() and sleep() are R's main thread only; announce() REQUIRES
// the table lock, taken before the run's last look at the queues, and
// sleep() REQUIRES it free. notify() may come from any thread, with or
// without the lock; it costs one atomic read unless a run sleeps. When
// no descriptor can be had, announce() says so and the run keeps to the
// table's condition variable.
#ifndef TOVREL2_DRIVER_RUN_WAKE_H
#define TOVREL2_DRIVER_RUN_WAKE_H

namespace tovrel2 {

// Says that a run is about to sleep; false when it must use the
// condition variable instead.
bool runWakeAnnounce();
// Blocks up to timeoutSecs, or until notified since the announce.
void runWakeSleep(double timeoutSecs);
// Takes back an announce when the run finds work instead of sleeping.
void runWakeWithdraw();
// After queueing what a sleeping run must see (the first push to an
// intake, an add under the lock): wakes that run.
void runWakeNotify();
// In a forked child, memory and atomics only: its channel is the
// parent's; the next sleep makes one of its own.
void runWakeAfterForkChild();

}  // namespace tovrel2

#endif
