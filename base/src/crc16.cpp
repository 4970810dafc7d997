#include "base/crc16.h"

std::uint16_t Crc16Step(std::uint16_t crc, std::uint8_t byte) {
  std::uint8_t t = static_cast<std::uint8_t>(byte ^ (crc & 0xFF));
  t = static_cast<std::uint8_t>(t ^ (t << 4));
  return static_cast<std::uint16_t>(((t << 8) | (crc >> 8)) ^ (t >> 4) ^ (t << 3));
}

std::uint16_t Crc16Buffer(std::uint16_t start, const void* bytes, std::uint32_t count) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::uint16_t crc = start;
  for (std::uint16_t i = 0, n = static_cast<std::uint16_t>(count); i < n; ++i) crc = Crc16Step(crc, p[i]);
  return crc;
}
