// dladdr, which glibc declares only for _GNU_SOURCE.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>

#include <cstring>

#include "code_name.h"

namespace tovrel2 {

std::string nameOfCode(const void* address) {
  Dl_info info;
  // dladdr returns 0 on failure, not on success.
  if (address == nullptr || dladdr(address, &info) == 0) return std::string();
  std::string out;
  if (info.dli_sname != nullptr) out = info.dli_sname;
  if (info.dli_fname != nullptr) {
    const char* slash = std::strrchr(info.dli_fname, '/');
    // With no symbol the leading space is dropped: /usr/lib/libfoo.so gives "in libfoo.so", or
    // "bar in libfoo.so" when the symbol is bar.
    out += out.empty() ? "in " : " in ";
    out += slash != nullptr ? slash + 1 : info.dli_fname;
  }
  return out;
}

}  // namespace tovrel2
