// The module alone: symbols would need the debug help library.
#include <windows.h>

#include <cstring>

#include "code_name.h"

namespace tovrel2 {

std::string nameOfCode(const void* address) {
  HMODULE module = nullptr;
  // The first flag makes the second argument an address inside the module, not a name; the other
  // leaves the reference count alone, so no FreeLibrary is due.
  if (address == nullptr || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                static_cast<LPCSTR>(address), &module)) {
    return std::string();
  }
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(module, path, sizeof path);
  // A truncated path returns the full buffer size, so it counts as unknown.
  if (n == 0 || n >= sizeof path) return std::string();
  const char* slash = std::strrchr(path, '\\');
  return std::string("in ") + (slash != nullptr ? slash + 1 : path);
}

}  // namespace tovrel2
