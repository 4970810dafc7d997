// Reading the items of an exchange pipe with their sizes checked. The pipe
// keeps message boundaries, so one read is one item: an item of another size
// than agreed (a longer one arrives cut to one byte more than asked) is
// refused rather than taken for the next item's bytes.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "protocol/trn.h"

namespace srv {

// Exactly size bytes.
[[nodiscard]] MV_Status ItemIn(TrnDesc* exchange, void* buffer, std::uint32_t size, std::uint32_t sec);
// A text of at most capacity - 1 characters, terminated in buffer.
[[nodiscard]] MV_Status StringIn(TrnDesc* exchange, char* buffer, std::uint32_t capacity, std::uint32_t sec);

}  // namespace srv
