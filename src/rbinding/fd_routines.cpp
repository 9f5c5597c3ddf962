#include "rbinding/fd_routines.h"

#include <cpp11/r_vector.hpp>  // cpp11::type_error
#include <memory>
#include <stdexcept>
#include <string>

#include "driver/loops/loop_ops.h"
#include "driver/native/client_drop.h"
#include "fdwait/fd_wait.h"
#include "fdwait/thread_args.h"
#include "platform/poll/poller.h"
#include "rcall/unwind.h"

namespace tovrel2 {

namespace {

typedef std::shared_ptr<WaitTicket> Ticket;

// Symbols are interned and never collected, so the cached tag needs no protection and can be
// compared by address.
SEXP handleTag() {
  static SEXP tag = Rf_install("tovrel2_fd_wait_handle");
  return tag;
}

// Deletes only this handle's share of the ticket, without cancelling. Clearing the address
// afterwards makes later use raise in handleTicket() instead of reading freed memory.
void finalizeHandle(SEXP handle) {
  delete static_cast<Ticket*>(R_ExternalPtrAddr(handle));
  R_ClearExternalPtr(handle);
}

Ticket& handleTicket(SEXP handle) {
  if (TYPEOF(handle) != EXTPTRSXP) throw cpp11::type_error(EXTPTRSXP, TYPEOF(handle));
  // Another package's external pointer is not ours to reinterpret.
  if (R_ExternalPtrTag(handle) != handleTag()) {
    throw std::invalid_argument("Not a descriptor-wait handle");
  }
  Ticket* ticket = static_cast<Ticket*>(R_ExternalPtrAddr(handle));
  // The address is null once the finalizer has run, and also in a handle restored from a saved R
  // session.
  if (ticket == nullptr) throw std::bad_weak_ptr();
  return *ticket;
}

// The wait's handle: an external pointer that holds the ticket.
SEXP handleOf(Ticket ticket) {
  // The pointer starts out empty, so an R error while it is made leaves no heap ticket behind. The
  // finalizer can already cope with that state, since deleting null does nothing.
  SEXP handle = tovrel2::unwind_protect([&]() -> SEXP {
    SEXP ptr = PROTECT(R_MakeExternalPtr(nullptr, handleTag(), R_NilValue));
    R_RegisterCFinalizerEx(ptr, finalizeHandle, TRUE);
    UNPROTECT(1);
    return ptr;
  });
  // Nothing from here to the return allocates in R, so the unprotected handle cannot be collected
  // in between.
  R_SetExternalPtrAddr(handle, new Ticket(std::move(ticket)));
  return handle;
}

// "3r 4w 5x": each record's descriptor and what it asks for.
std::string describeRecords(const std::vector<struct pollfd>& records) {
  std::string out;
  for (const struct pollfd& record : records) {
    if (!out.empty()) out += ' ';
    out += std::to_string(static_cast<long long>(record.fd));
    if (record.events & POLLIN) out += 'r';
    if (record.events & POLLOUT) out += 'w';
    // A record asking for neither reading nor writing still gets a letter: descriptor 5 with no
    // events reads "5x", and 3 with POLLIN and POLLPRI reads "3rx".
    if ((record.events & POLLPRI) || !(record.events & (POLLIN | POLLOUT))) out += 'x';
  }
  return out;
}

}  // namespace

SEXP execTovrel_fd(SEXP callback, const std::vector<int>& readfds, const std::vector<int>& writefds,
                   const std::vector<int>& exceptfds, SEXP timeoutSecs,
                   const std::vector<int>& loopId, SEXP names) {
  if (loopId.empty()) throw std::invalid_argument("`loopId` must hold one loop id, not none");
  double timeout = 0;
  if (!readfds.empty() || !writefds.empty() || !exceptfds.empty()) {
    // A plain number is read as R would read it, without the protection
    // that R's coercion of anything else needs (an ALTREP one may have
    // to make its data).
    if (TYPEOF(timeoutSecs) == REALSXP && !ALTREP(timeoutSecs) && XLENGTH(timeoutSecs) >= 1) {
      timeout = REAL(timeoutSecs)[0];
    } else {
      timeout = tovrel2::unwind_protect([&] { return Rf_asReal(timeoutSecs); });
    }
  }
  return execTovrel_fd(callback, readfds, writefds, exceptfds, timeout, loopId[0], names);
}

SEXP execTovrel_fd(SEXP callback, const std::vector<int>& readfds, const std::vector<int>& writefds,
                   const std::vector<int>& exceptfds, double timeout, int loopId, SEXP names) {
  size_t total = readfds.size() + writefds.size() + exceptfds.size();
  // With nothing to wait for, it is delivered at once.
  if (total == 0) timeout = 0;
  std::vector<struct pollfd> records;
  records.reserve(total);
  for (int fd : readfds) records.push_back(tovrel2::pollRecord(fd, tovrel2::kPollRead));
  for (int fd : writefds) records.push_back(tovrel2::pollRecord(fd, tovrel2::kPollWrite));
  for (int fd : exceptfds) records.push_back(tovrel2::pollRecord(fd, 0));

  auto args = std::make_unique<ThreadArgs>(static_cast<int>(records.size()), records.data(),
                                           timeout, loopId, callbackRegistryTable);
  if (names != R_NilValue && Rf_xlength(names) == static_cast<R_xlen_t>(records.size())) {
    tovrel2::unwind_protect([&] { args->names = names; });
  }
  return handleOf(startRRequest(std::move(args), callback));
}

namespace {

// An R watch's on_end, kept from R's collector until its watch ends.
struct REnd {
  SEXP fn;
  int loopId;
};
bool quietEnds = false;

// The watch's drop, on R's main thread with no lock held: on_end is
// queued on the watch's loop (the global loop once that is gone), so
// that it runs, and fails, as any callback does.
void queueREnd(void* data) {
  std::unique_ptr<REnd> end(static_cast<REnd*>(data));
  struct Release {
    SEXP fn;
    ~Release() { R_ReleaseObject(fn); }
  } release{end->fn};
  if (quietEnds) return;
  int loop = existsCallbackRegistry(end->loopId) ? end->loopId : 0;
  if (existsCallbackRegistry(loop)) queueRCallback(end->fn, 0.0, loop);
}

}  // namespace

void endRWatchesQuietly(bool quiet) { quietEnds = quiet; }

SEXP watch_fd(SEXP callback, int fd, int events, int loopId, SEXP onEnd) {
  struct pollfd record = tovrel2::pollRecord(fd, events);
  std::shared_ptr<ClientDrop> drop;
  REnd* end = nullptr;
  if (onEnd != R_NilValue) {
    tovrel2::unwind_protect([&] { R_PreserveObject(onEnd); });
    end = new REnd{onEnd, loopId};
    drop = std::make_shared<ClientDrop>(queueREnd, end);
  }
  std::unique_ptr<ThreadArgs> args;
  try {
    args = std::make_unique<ThreadArgs>(1, &record, 0, loopId, callbackRegistryTable,
                                        WaitTicket::Kind::watch, drop);
  } catch (...) {
    // Never let go: on_end is never called.
    if (end != nullptr) {
      R_ReleaseObject(onEnd);
      delete end;
    }
    throw;
  }
  return handleOf(startRRequest(std::move(args), callback));
}

bool fd_cancel(SEXP handle) { return handleTicket(handle)->cancel(); }

SEXP list_waits_(int loopId) {
  // These shared handles keep the tickets alive while the list is built, even if a wait ends
  // meanwhile.
  std::vector<std::shared_ptr<WaitTicket> > tickets = pendingTickets(loopId);
  std::vector<std::string> fds;
  for (auto& ticket : tickets) fds.push_back(describeRecords(ticket->records));
  // One reading of the clock serves all rows, so their remaining times can be compared.
  Timestamp now;
  return tovrel2::unwind_protect([&]() -> SEXP {
    R_xlen_t n = static_cast<R_xlen_t>(tickets.size());
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
    SEXP ids = PROTECT(Rf_allocVector(STRSXP, n));
    SEXP kinds = PROTECT(Rf_allocVector(STRSXP, n));
    SEXP descriptors = PROTECT(Rf_allocVector(STRSXP, n));
    SEXP left = PROTECT(Rf_allocVector(REALSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) {
      const WaitTicket& t = *tickets[static_cast<size_t>(i)];
      SET_STRING_ELT(ids, i, Rf_mkChar(std::to_string(t.id()).c_str()));
      SET_STRING_ELT(kinds, i, Rf_mkChar(t.kind == WaitTicket::Kind::watch ? "watch" : "wait"));
      SET_STRING_ELT(descriptors, i, Rf_mkChar(fds[static_cast<size_t>(i)].c_str()));
      // The "no limit" of waits reads as none.
      double secs = t.deadline.diff_secs(now);
      if (t.kind == WaitTicket::Kind::watch || secs > 1e10) secs = R_PosInf;
      // A deadline that has passed but whose wait is still pending shows 0, not a negative number:
      // 2.5 seconds ahead gives 2.5, half a second ago gives 0.
      REAL(left)[i] = secs < 0 ? 0 : secs;
    }
    SET_VECTOR_ELT(out, 0, ids);
    SET_VECTOR_ELT(out, 1, kinds);
    SET_VECTOR_ELT(out, 2, descriptors);
    SET_VECTOR_ELT(out, 3, left);
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
    const char* labels[] = {"id", "kind", "fds", "timeout"};
    for (int i = 0; i < 4; ++i) SET_STRING_ELT(names, i, Rf_mkChar(labels[i]));
    Rf_setAttrib(out, R_NamesSymbol, names);
    // The list, its four columns and the names vector make six.
    UNPROTECT(6);
    return out;
  });
}

}  // namespace tovrel2
