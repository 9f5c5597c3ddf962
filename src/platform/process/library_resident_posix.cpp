#include "library_resident.h"

#include <dlfcn.h>

namespace tovrel2 {

namespace {

void* pin = nullptr;

}  // namespace

bool keepLibraryResident() {
  if (pin != nullptr) return true;
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&keepLibraryResident), &info) == 0 ||
      info.dli_fname == nullptr) {
    return false;
  }
  // A reference of our own that is never dropped: R's dlclose then only
  // lowers the count.
  pin = dlopen(info.dli_fname, RTLD_NOW | RTLD_LOCAL);
  return pin != nullptr;
}

}  // namespace tovrel2
