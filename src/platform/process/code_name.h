// The name of the code at an address, for reports that name a native
// function: its symbol and the file of its library where the platform
// tells them (dladdr, or the module on Windows). Any thread; no lock;
// nothing throws or prints.
#ifndef TOVREL2_PLATFORM_CODE_NAME_H
#define TOVREL2_PLATFORM_CODE_NAME_H

#include <string>

namespace tovrel2 {

// "symbol in library", "in library", or "" when nothing is known.
std::string nameOfCode(const void* address);

}  // namespace tovrel2

#endif
