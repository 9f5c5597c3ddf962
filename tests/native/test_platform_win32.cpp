/*
 * Gives the platform tests Winsock sockets and a raw Win32 thread. Whatever opens a socket goes
 * through startWinsock first, as socket() fails before WSAStartup. A pair is made by connecting to
 * a short-lived loopback listener, and a foreign thread is started and waited for within one call.
 */
#include <winsock2.h>

#include "platform/poll/fd_poll.h"
#include "test_platform.h"

const PollPlatform kPollPlatform = {true};

namespace {

bool startWinsock() {
  // The static is initialised once, so WSAStartup runs on the first call and later calls return
  // that first result.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

struct Foreign {
  void (*body)(void*);
  void* arg;
};

DWORD WINAPI foreign_start(LPVOID raw) {
  Foreign* f = static_cast<Foreign*>(raw);
  f->body(f->arg);
  return 0;
}

}  // namespace

bool makeSocketPair(int* a, int* b) {
  *a = *b = -1;
  if (!startWinsock()) return false;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return false;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof(addr);
  // Port 0 asks for a free port, which getsockname writes back into addr for connect.
  bool ok = bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  SOCKET client = ok ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
  // The backlog completes the handshake, so connect does not need accept to be running already.
  ok = ok && client != INVALID_SOCKET &&
       connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  SOCKET server = ok ? accept(listener, nullptr, nullptr) : INVALID_SOCKET;
  closesocket(listener);
  // Socket handles are small numbers; R hands them over as ints.
  *a = client == INVALID_SOCKET ? -1 : static_cast<int>(client);
  *b = server == INVALID_SOCKET ? -1 : static_cast<int>(server);
  return ok && server != INVALID_SOCKET;
}

void closeSocket(int s) { closesocket(static_cast<SOCKET>(s)); }

bool sendByte(int s) { return send(static_cast<SOCKET>(s), "x", 1, 0) == 1; }

// WSAPoll has no condition for urgent data.
bool sendUrgentByte(int) { return false; }

int closedSocket() {
  // A test may call this before any pair has been made, so Winsock may not be started yet.
  startWinsock();
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  closesocket(s);
  return static_cast<int>(s);
}

bool runOnForeignThread(void (*body)(void*), void* arg) {
  // Lives on this stack; the infinite wait below keeps it valid while body runs.
  Foreign f = {body, arg};
  HANDLE t = CreateThread(nullptr, 0, foreign_start, &f, 0, nullptr);
  if (t == nullptr) return false;
  bool ok = WaitForSingleObject(t, INFINITE) == WAIT_OBJECT_0;
  CloseHandle(t);
  return ok;
}
