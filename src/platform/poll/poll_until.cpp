/*
 * Converts seconds to poll's int milliseconds.
 */
#include "poll_until.h"

#include <cmath>

namespace tovrel2 {

int pollTimeoutMs(double timeoutSecs) {
  // The negated test sends NaN to 0 too.
  if (!(timeoutSecs > 0)) return 0;
  double ms = std::ceil(timeoutSecs * 1000.0);
  return ms > 2000000000.0 ? 2000000000 : static_cast<int>(ms);
}

}  // namespace tovrel2
