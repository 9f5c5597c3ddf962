/*
 * Gives the platform tests plain POSIX sockets and a raw pthread. A pair is made by connecting to
 * a short-lived loopback listener, and a foreign thread is started and joined within one call.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/poll/fd_poll.h"
#include "test_platform.h"

const PollPlatform kPollPlatform = {false};

bool makeSocketPair(int* a, int* b) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return false;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // Port 0 lets the kernel pick a free one; getsockname then writes it into addr for connect
  // below.
  bool ok = bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  *a = ok ? socket(AF_INET, SOCK_STREAM, 0) : -1;
  // The listener's backlog completes the handshake, so connect returns before accept runs and one
  // thread can do both.
  ok = ok && *a >= 0 && connect(*a, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  *b = ok ? accept(listener, nullptr, nullptr) : -1;
  close(listener);
  return ok && *b >= 0;
}

void closeSocket(int s) { close(s); }

bool sendByte(int s) { return send(s, "x", 1, 0) == 1; }

bool sendUrgentByte(int s) { return send(s, "u", 1, MSG_OOB) == 1; }

int closedSocket() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  close(s);
  return s;
}

namespace {
struct Foreign {
  void (*body)(void*);
  void* arg;
};
void* foreign_start(void* raw) {
  Foreign* f = static_cast<Foreign*>(raw);
  f->body(f->arg);
  return nullptr;
}
}  // namespace

bool runOnForeignThread(void (*body)(void*), void* arg) {
  // Lives on this stack; the join below keeps it valid while body runs.
  Foreign f = {body, arg};
  pthread_t t;
  if (pthread_create(&t, nullptr, foreign_start, &f) != 0) return false;
  return pthread_join(t, nullptr) == 0;
}
