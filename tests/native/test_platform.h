// What the platform tests need from the platform they run on: loopback
// sockets, threads the thread layer did not make, and what each
// platform's poll reports where the platform decides.
#ifndef TOVREL2_TESTS_TEST_PLATFORM_H
#define TOVREL2_TESTS_TEST_PLATFORM_H

// A connected pair of TCP sockets on 127.0.0.1, as the int descriptors
// that R hands over. False when the pair cannot be made.
bool makeSocketPair(int* a, int* b);
void closeSocket(int s);
bool sendByte(int s);
// One byte of urgent data; false where the platform cannot send it.
bool sendUrgentByte(int s);
// A descriptor that names no open socket.
int closedSocket();

// Runs body(arg) on a thread made without the thread layer and waits
// for that thread to end. False when it could not be started.
bool runOnForeignThread(void (*body)(void*), void* arg);

struct PollPlatform {
  // An empty set fails WSAPoll at once; poll(2) sleeps the time-out.
  bool emptySetFails;
};
extern const PollPlatform kPollPlatform;

#endif
