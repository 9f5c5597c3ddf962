/*
 * Caps len at INT_MAX, since _write returns its count as an int.
 */
#include "stderr_write.h"

#include <io.h>

#include <climits>

namespace tovrel2 {

int writeStderr(const char* bytes, size_t len) {
  return _write(2, bytes, static_cast<unsigned int>(len > INT_MAX ? INT_MAX : len));
}

}  // namespace tovrel2
