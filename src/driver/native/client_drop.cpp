#include "client_drop.h"

#include <R_ext/Print.h>

#include "driver/process/main_thread.h"
#include "driver/process/main_thread_release.h"
#include "rcall/unwind.h"

namespace tovrel2 {

ClientDrop::~ClientDrop() {
  // Off R's main thread only when it could not be parked: a leak of the
  // client's data then, rather than a call on a thread it was not promised.
  if (!armed.load() || disowned.load() || !onMainThread()) return;
  try {
    // A drop must not fail; one that does is reported, and the release
    // that called it goes on.
    tovrel2::guarded_call([this] { drop(data); });
  } catch (...) {
    REprintf("tovrel2: exception or interrupt occurred while dropping a callback.\n");
  }
}

void ClientDrop::letGo(std::shared_ptr<ClientDrop> self) {
  if (!self) return;
  self->armed.store(true);
  try {
    // Parked even on R's main thread: the caller may hold the table lock.
    releaseAfterUnlock(std::move(self));
  } catch (...) {
    // Out of memory while parking: dropped here, which a leak beats only
    // off R's main thread (see the destructor).
  }
}

}  // namespace tovrel2
