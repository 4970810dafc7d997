// Status codes of the suite: 0 is success, anything else is the module number
// times 256 plus an index within the module.
#pragma once

#include <cstdint>

using MV_Status = std::uint32_t;

[[nodiscard]] inline constexpr MV_Status MV_StatusMake(std::uint32_t module, std::uint32_t index) {
  return module * 256u + index;
}
