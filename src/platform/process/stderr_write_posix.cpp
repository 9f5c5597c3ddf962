/*
 * Makes a single write(2) call, returning partial or interrupted writes unretried.
 */
#include "stderr_write.h"

#include <unistd.h>

namespace tovrel2 {

int writeStderr(const char* bytes, size_t len) {
  return static_cast<int>(write(STDERR_FILENO, bytes, len));
}

}  // namespace tovrel2
