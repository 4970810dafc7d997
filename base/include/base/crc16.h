// CRC-16 of the CCITT polynomial in its bit-reversed form 0x8408, bytes taken
// least significant bit first, no final inversion. Start value 0 gives
// CRC-16/KERMIT (files), 0xFFFF gives CRC-16/MCRF4XX (texts).
#pragma once

#include <cstdint>

std::uint16_t Crc16Step(std::uint16_t crc, std::uint8_t byte);
// The count is taken as 16 bits.
std::uint16_t Crc16Buffer(std::uint16_t start, const void* bytes, std::uint32_t count);
