// The poll wake on a loopback UDP socket connected to itself:
// WSAPoll waits on sockets only.
#include <winsock2.h>

#include <new>

#include "poll_wake.h"

namespace tovrel2 {
namespace {

class SocketPollWake : public PollWake {
 public:
  explicit SocketPollWake(SOCKET s) : s(s) {}
  ~SocketPollWake() override { closesocket(s); }
  struct pollfd record() const override {
    struct pollfd r;
    r.fd = s;
    r.events = POLLIN;
    r.revents = 0;
    return r;
  }
  void signal() override {
    char byte = 1;
    // A full buffer (WSAEWOULDBLOCK) holds a signal already.
    send(s, &byte, 1, 0);
  }
  void drain() override {
    char buf[64];
    while (recv(s, buf, sizeof(buf), 0) > 0) {
    }
  }

 private:
  SOCKET s;
};

}  // namespace

std::unique_ptr<PollWake> createPollWake() {
  // Never cleaned up: Winsock counts its users, and others may share it.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return nullptr;
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return nullptr;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof(addr);
  u_long nonBlocking = 1;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
      connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ioctlsocket(s, FIONBIO, &nonBlocking) == 0) {
    PollWake* channel = new (std::nothrow) SocketPollWake(s);
    if (channel != nullptr) return std::unique_ptr<PollWake>(channel);
  }
  closesocket(s);
  return nullptr;
}

}  // namespace tovrel2
