// A raw write to the process's standard error, below any stream buffer
// and safe where R's own output is not (any thread, no lock, no
// allocation).
#ifndef TOVREL2_PLATFORM_STDERR_WRITE_H
#define TOVREL2_PLATFORM_STDERR_WRITE_H

#include <cstddef>

namespace tovrel2 {

// Writes len bytes once; returns the count written, or -1.
int writeStderr(const char* bytes, size_t len);

}  // namespace tovrel2

#endif
