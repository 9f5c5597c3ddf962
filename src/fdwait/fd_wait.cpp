#include "fd_wait.h"

#include <cpp11/r_vector.hpp>  // cpp11::type_error
#include <algorithm>
#include <memory>
#include <string>
#include <stdexcept>

#include "driver/loop_ops.h"
#include "driver/main_thread_release.h"
#include "driver/run.h"
#include "fdwait/fd_service.h"
#include "fdwait/thread_args.h"
#include "platform/poll/poller.h"
#include "rcall/unwind.h"

namespace tovrel2 {

namespace {

typedef std::shared_ptr<WaitTicket> Ticket;

SEXP handleTag() {
  static SEXP tag = Rf_install("tovrel2_fd_wait_handle");
  return tag;
}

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
  if (ticket == nullptr) throw std::bad_weak_ptr();
  return *ticket;
}

// Hands an R request to the service and returns its handle.
SEXP startRRequest(std::unique_ptr<ThreadArgs> args, SEXP callback) {
  // Preserving allocates in R, which may jump.
  tovrel2::unwind_protect([&] { args->callback = callback; });
  Ticket ticket = args->ticket;
  FdStart started = startFdWait(args);
  if (started != FdStart::started) {
    args.reset();  // ends the ticket: the loop no longer counts it
    if (started == FdStart::noThread) tovrel2::stop("Thread creation failed");
    tovrel2::stop("Descriptor-wait service failed to start");
  }
  SEXP handle = tovrel2::unwind_protect([&]() -> SEXP {
    SEXP ptr = PROTECT(R_MakeExternalPtr(nullptr, handleTag(), R_NilValue));
    R_RegisterCFinalizerEx(ptr, finalizeHandle, TRUE);
    UNPROTECT(1);
    return ptr;
  });
  R_SetExternalPtrAddr(handle, new Ticket(std::move(ticket)));
  return handle;
}

// A native request: its ticket's id, or 0 when it did not start (then
// nothing of the client's is ever called).
uint64_t startNativeRequest(std::unique_ptr<ThreadArgs> args) {
  uint64_t id = args->ticket->id();
  if (startFdWait(args) == FdStart::started) return id;
  args->ticket->disownClient();
  // At once, so that the loop does not count it meanwhile.
  args->ticket->abandon();
  releaseOnMainThread(std::shared_ptr<ThreadArgs>(std::move(args)));
  return 0;
}

}  // namespace

SEXP execTovrel_fd(SEXP callback, const std::vector<int>& readfds, const std::vector<int>& writefds,
                   const std::vector<int>& exceptfds, SEXP timeoutSecs,
                   const std::vector<int>& loopId, SEXP names) {
  if (loopId.empty()) throw std::invalid_argument("`loopId` must hold one loop id, not none");
  size_t total = readfds.size() + writefds.size() + exceptfds.size();
  double timeout = 0;
  std::vector<struct pollfd> records;
  if (total > 0) {
    timeout = tovrel2::unwind_protect([&] { return Rf_asReal(timeoutSecs); });
    records.reserve(total);
  }
  for (int fd : readfds) records.push_back(tovrel2::pollRecord(fd, tovrel2::kPollRead));
  for (int fd : writefds) records.push_back(tovrel2::pollRecord(fd, tovrel2::kPollWrite));
  for (int fd : exceptfds) records.push_back(tovrel2::pollRecord(fd, 0));

  auto args = std::make_unique<ThreadArgs>(static_cast<int>(records.size()), records.data(),
                                           timeout, loopId[0], callbackRegistryTable);
  if (names != R_NilValue && Rf_xlength(names) == static_cast<R_xlen_t>(records.size())) {
    tovrel2::unwind_protect([&] { args->names = names; });
  }
  return startRRequest(std::move(args), callback);
}

SEXP watch_fd(SEXP callback, int fd, int events, int loopId) {
  struct pollfd record = tovrel2::pollRecord(fd, events);
  auto args = std::make_unique<ThreadArgs>(1, &record, 0, loopId, callbackRegistryTable,
                                           WaitTicket::Kind::watch);
  return startRRequest(std::move(args), callback);
}

bool fd_cancel(SEXP handle) { return handleTicket(handle)->cancel(); }

}  // namespace tovrel2

// The C interface stays outside the namespace, under the names clients
// look up.
extern "C" int execTovrelFdNative(void (*func)(int* results, void* data), void* data, int num_fds,
                                  struct pollfd* fds, double timeoutSecs, int loopId) {
  if (func == nullptr || (num_fds > 0 && fds == nullptr)) return 1;
  try {
    tovrel2::ensureInitialized();
    auto args = std::make_unique<tovrel2::ThreadArgs>(num_fds, fds, timeoutSecs, loopId,
                                                      tovrel2::callbackRegistryTable);
    args->nativeCallback = [func, data](int* results) { func(results, data); };
    return tovrel2::startNativeRequest(std::move(args)) != 0 ? 0 : 1;
  } catch (...) {
    // No loop, a negative count, no memory: "not started" is the answer.
  }
  return 1;
}

extern "C" uint64_t execTovrelFdNativeDrop(void (*func)(int* results, void* data),
                                           void (*drop)(void* data), void* data, int num_fds,
                                           struct pollfd* fds, double timeoutSecs, int loopId) {
  if (func == nullptr || drop == nullptr || (num_fds > 0 && fds == nullptr)) return 0;
  try {
    tovrel2::ensureInitialized();
    auto args = std::make_unique<tovrel2::ThreadArgs>(
        num_fds, fds, timeoutSecs, loopId, tovrel2::callbackRegistryTable,
        tovrel2::WaitTicket::Kind::wait, std::make_shared<tovrel2::ClientDrop>(drop, data));
    args->nativeCallback = [func, data](int* results) { func(results, data); };
    return tovrel2::startNativeRequest(std::move(args));
  } catch (...) {
    // No loop, a negative count, no memory: "not started" is the answer.
  }
  return 0;
}

extern "C" uint64_t watchFdNative(void (*func)(int* results, void* data), void (*drop)(void* data),
                                  void* data, int64_t fd, int events, int loopId) {
  if (func == nullptr || drop == nullptr) return 0;
  try {
    tovrel2::ensureInitialized();
    struct pollfd record;
    record.fd = static_cast<tovrel2::PollDescriptor>(fd);
    record.events = static_cast<short>(events);
    record.revents = 0;
    auto args = std::make_unique<tovrel2::ThreadArgs>(
        1, &record, 0, loopId, tovrel2::callbackRegistryTable, tovrel2::WaitTicket::Kind::watch,
        std::make_shared<tovrel2::ClientDrop>(drop, data));
    args->nativeCallback = [func, data](int* results) { func(results, data); };
    return tovrel2::startNativeRequest(std::move(args));
  } catch (...) {
    // No loop, a negative count, no memory: "not started" is the answer.
  }
  return 0;
}

namespace tovrel2 {

namespace {

// "3r 4w 5x": each record's descriptor and what it asks for.
std::string describeRecords(const std::vector<struct pollfd>& records) {
  std::string out;
  for (const struct pollfd& record : records) {
    if (!out.empty()) out += ' ';
    out += std::to_string(static_cast<long long>(record.fd));
    if (record.events & POLLIN) out += 'r';
    if (record.events & POLLOUT) out += 'w';
    if ((record.events & POLLPRI) || !(record.events & (POLLIN | POLLOUT))) out += 'x';
  }
  return out;
}

}  // namespace

SEXP list_waits_(int loopId) {
  std::vector<std::shared_ptr<PendingWait> > waits = existingRegistry(loopId)->waitsSnapshot();
  std::vector<std::shared_ptr<WaitTicket> > tickets;
  for (auto& wait : waits) {
    auto ticket = std::dynamic_pointer_cast<WaitTicket>(wait);
    if (ticket) tickets.push_back(std::move(ticket));
  }
  std::sort(tickets.begin(), tickets.end(),
            [](const std::shared_ptr<WaitTicket>& a, const std::shared_ptr<WaitTicket>& b) {
              return a->id() < b->id();
            });
  std::vector<std::string> fds;
  for (auto& ticket : tickets) fds.push_back(describeRecords(ticket->records));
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
      REAL(left)[i] = t.kind == WaitTicket::Kind::watch || secs > 1e10 ? R_PosInf
                      : secs < 0                                       ? 0
                                                                       : secs;
    }
    SET_VECTOR_ELT(out, 0, ids);
    SET_VECTOR_ELT(out, 1, kinds);
    SET_VECTOR_ELT(out, 2, descriptors);
    SET_VECTOR_ELT(out, 3, left);
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
    const char* labels[] = {"id", "kind", "fds", "timeout"};
    for (int i = 0; i < 4; ++i) SET_STRING_ELT(names, i, Rf_mkChar(labels[i]));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(6);
    return out;
  });
}

}  // namespace tovrel2
