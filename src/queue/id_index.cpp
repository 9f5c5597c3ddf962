#include "queue/id_index.h"

#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace {
// Below this malloc's own bins serve well; from here up, glibc's malloc
// would merge every small chunk freed so far on each table allocated or
// freed, which in a drain is every callback just run or cancelled.
const size_t kSystemBytes = 64 * 1024;
}  // namespace

void* idIndexAllocate(size_t bytes) {
  if (bytes < kSystemBytes) return ::operator new(bytes);
#ifdef _WIN32
  void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) throw std::bad_alloc();
#else
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#endif
  return p;
}

void idIndexRelease(void* p, size_t bytes) noexcept {
  if (bytes < kSystemBytes) {
    ::operator delete(p);
    return;
  }
#ifdef _WIN32
  VirtualFree(p, 0, MEM_RELEASE);
#else
  munmap(p, bytes);
#endif
}
