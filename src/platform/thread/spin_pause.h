/* One step of a busy wait: tells the core that this thread spins, so
 * that its sibling hardware thread runs on meanwhile. Any thread; C and
 * C++ alike. */
#ifndef TOVREL2_PLATFORM_SPIN_PAUSE_H
#define TOVREL2_PLATFORM_SPIN_PAUSE_H

static inline void spin_pause(void) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

#endif
