// A descriptor number that stays fixed while what it refers to changes:
// a duplicate of another descriptor, or a pipe that never reports; no
// one signals it, so it is no wake. R's
// input handler holds the number, and R selects on it between calls, so
// it must stay open and must not be given to anyone else until close,
// and it is below FD_SETSIZE.
//
// The owning thread (R's main thread) calls everything but
// renewInChild; nothing locks, throws or prints.
#ifndef TOVREL2_PLATFORM_STAND_IN_DESCRIPTOR_H
#define TOVREL2_PLATFORM_STAND_IN_DESCRIPTOR_H

namespace tovrel2 {

class StandInDescriptor {
 public:
  // Refers to nothing. False when no descriptor below FD_SETSIZE can be
  // had.
  bool open();
  void close();
  int fd() const { return fd_; }

  // Refers to `other`'s open file; to nothing when other < 0 or the
  // duplicate fails, which the result tells.
  bool standFor(int other);
  void standForNothing();

  // In a forked child only (async-signal-safe): refers to nothing, so
  // that the child never hears what the parent's descriptor reports.
  void renewInChild();

 private:
  int fd_ = -1;
  // The pipe that never reports; its write end is kept, never written.
  int nothing_[2] = {-1, -1};
};

}  // namespace tovrel2

#endif
