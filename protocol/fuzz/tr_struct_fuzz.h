// The packer's fuzzing entry: test-only code, linked into the fuzz target and
// the protocol's tests, never into the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/status.h"

// Fuzzing entry. A first byte below 0x80 picks a registered structure and
// the rest is its wire image; any other first byte makes the rest a format,
// a NUL and a wire image. The image is unpacked and packed again. Returns 0,
// or the status with which the input was refused; aborts only when the packer
// breaks its contract (an unpack accepted short input or refused enough, or
// packing does not reproduce the image).
[[nodiscard]] MV_Status TrStructFuzzOne(const std::uint8_t* data, std::size_t size);
