// Loopback sockets for the descriptor-poll tests, and what each
// platform's poll reports where the platform decides.
#ifndef TOVREL2_TESTS_LOOPBACK_H
#define TOVREL2_TESTS_LOOPBACK_H

// A connected pair of TCP sockets on 127.0.0.1, as the int descriptors
// that R hands over. False when the pair cannot be made.
bool makeSocketPair(int* a, int* b);
void closeSocket(int s);
bool sendByte(int s);
// A descriptor that names no open socket.
int closedSocket();

struct PollPlatform {
  // Code of a read record whose peer closed: POSIX reports POLLIN with
  // the hang-up (1), WSAPoll the hang-up alone (NA).
  int peerClosedCode;
  // An invalid descriptor fails the whole WSAPoll call; poll(2) flags
  // that record alone.
  bool invalidFailsWholeCall;
  // An empty set fails WSAPoll at once; poll(2) sleeps the time-out.
  bool emptySetFails;
};
extern const PollPlatform kPollPlatform;

#endif
