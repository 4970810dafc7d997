/*
 * Computes a 16-bit CRC without a table, one byte at a time, and turns it into a check value for
 * passwords. The forward buffer functions feed each result of Crc16Step into the next step, so an
 * input can be checked in pieces by passing the last result as the new start. No state is kept
 * between calls.
 */
#include "base/crc16.h"

#include <cstring>

std::uint16_t Crc16Step(std::uint16_t crc, std::uint8_t byte) {
  std::uint8_t t = static_cast<std::uint8_t>(byte ^ (crc & 0xFF));
  t = static_cast<std::uint8_t>(t ^ (t << 4));
  return static_cast<std::uint16_t>(((t << 8) | (crc >> 8)) ^ (t >> 4) ^ (t << 3));
}

std::uint16_t Crc16Buffer(std::uint16_t start, const void* bytes, std::uint32_t count) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::uint16_t crc = start;
  // The length counts modulo 65536 here: a count of 65537 covers one byte. Crc16BufferLong uses
  // the full 32 bits.
  for (std::uint16_t i = 0, n = static_cast<std::uint16_t>(count); i < n; ++i) crc = Crc16Step(crc, p[i]);
  return crc;
}

std::uint16_t Crc16BufferLong(std::uint16_t start, const void* bytes, std::uint32_t count) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::uint16_t crc = start;
  for (std::uint32_t i = 0; i < count; ++i) crc = Crc16Step(crc, p[i]);
  return crc;
}

std::uint32_t Crc16BufferPair(std::uint32_t start, const void* bytes, std::uint32_t count) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  auto low = static_cast<std::uint16_t>(start & 0xFFFFu), high = static_cast<std::uint16_t>(start >> 16);
  for (std::uint32_t i = 0; i < count; ++i) {
    low = Crc16Step(low, p[i]);
    // The high half takes the same bytes from last to first.
    high = Crc16Step(high, p[count - 1 - i]);
  }
  return (std::uint32_t{high} << 16) | low;
}

namespace {
// What stands for the square of an empty password; clients and the engine
// share it.
constexpr std::uint32_t kEmptyPassWordSquare = 0x6B616C00u;
}  // namespace

std::uint32_t PassWordCheckValue(const char* password) {
  std::uint32_t value = kEmptyPassWordSquare;
  if (password != nullptr && password[0] != '\0') {
    const std::uint32_t crc = Crc16Buffer(0xFFFFu, password, static_cast<std::uint32_t>(std::strlen(password)));
    value = crc * crc;
  }
  if ((value & 0xFFu) == 0) return value;
  // A small square is moved up a byte, as clearing its low byte would leave zero: 0xE1 becomes
  // 0xE100, while 0x10201 becomes 0x10200.
  if (value < 256) return value << 8;
  return value & ~0xFFu;
}
