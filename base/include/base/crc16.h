// CRC-16 of the CCITT polynomial in its bit-reversed form 0x8408, bytes taken
// least significant bit first, no final inversion. Start value 0 gives
// CRC-16/KERMIT (files), 0xFFFF gives CRC-16/MCRF4XX (texts).
#pragma once

#include <cstdint>

std::uint16_t Crc16Step(std::uint16_t crc, std::uint8_t byte);
// The count is taken as 16 bits.
std::uint16_t Crc16Buffer(std::uint16_t start, const void* bytes, std::uint32_t count);
// The count is taken whole.
std::uint16_t Crc16BufferLong(std::uint16_t start, const void* bytes, std::uint32_t count);
// Two sums in one value: the low half over the bytes first to last, the high
// half over them last to first, each from its half of start.
std::uint32_t Crc16BufferPair(std::uint32_t start, const void* bytes, std::uint32_t count);

// The value a client adds to its sign-on flags to show it knows the
// password (null or empty allowed): the square of the password's
// CRC-16/MCRF4XX, modulo 2^32, with its low byte moved out; the engine
// computes the same to check it. Its low byte is always 0.
std::uint32_t PassWordCheckValue(const char* password);
