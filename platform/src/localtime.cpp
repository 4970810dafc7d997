// Local wall-clock time to the second.
#include <ctime>

#include "pl/clock.h"

namespace pl {

bool local_time(std::tm& tm_out) noexcept {
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return false;
  return ::localtime_r(&now, &tm_out) != nullptr;
}

}  // namespace pl
