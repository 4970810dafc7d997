/*
 * Reads the realtime clock as whole Unix seconds, 0 on failure.
 */
#include <time.h>

#include "pl/clock.h"

namespace pl {

std::int64_t unix_time() noexcept {
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec);
}

}  // namespace pl
