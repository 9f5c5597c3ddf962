// A hint to start loading the cache line at an address, for code that
// will soon read memory another core wrote. Nothing is read, so any
// address will do; without the compiler's builtin it does nothing. Any
// thread.
#ifndef TOVREL2_PLATFORM_MEMORY_PREFETCH_H
#define TOVREL2_PLATFORM_MEMORY_PREFETCH_H

namespace tovrel2 {

inline void prefetchLine(const void* at) {
#if defined(__GNUC__)
  __builtin_prefetch(at);
#else
  (void)at;
#endif
}

}  // namespace tovrel2

#endif
