// Byte order of stored and sent layouts: little-endian on disk, big-endian on
// the wire. Every encoder and decoder of a field goes through these, so that
// the order is named at each use and never follows the host's.
//
// Header-only and free of state: any library may use it without linking
// kal_platform. Pointers address at least as many bytes as the field is wide;
// a signed value is stored as its two's-complement image (cast at the call).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

namespace pl {

// The byte types a layout is held in.
template <class B>
concept ByteType = std::same_as<B, std::byte> || std::same_as<B, unsigned char> || std::same_as<B, char>;

namespace bytes_detail {

template <std::unsigned_integral U, ByteType B>
constexpr U get_le(const B* p) {
  U v = 0;
  for (std::size_t i = sizeof(U); i-- > 0;) v = static_cast<U>((v << 8) | static_cast<std::uint8_t>(p[i]));
  return v;
}
template <std::unsigned_integral U, ByteType B>
constexpr U get_be(const B* p) {
  U v = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>((v << 8) | static_cast<std::uint8_t>(p[i]));
  return v;
}
template <std::unsigned_integral U, ByteType B>
constexpr void put_le(B* p, U v) {
  for (std::size_t i = 0; i < sizeof(U); ++i) p[i] = static_cast<B>(static_cast<std::uint8_t>(v >> (8 * i)));
}
template <std::unsigned_integral U, ByteType B>
constexpr void put_be(B* p, U v) {
  for (std::size_t i = 0; i < sizeof(U); ++i)
    p[i] = static_cast<B>(static_cast<std::uint8_t>(v >> (8 * (sizeof(U) - 1 - i))));
}

}  // namespace bytes_detail

template <ByteType B>
constexpr std::uint16_t get_le16(const B* p) {
  return bytes_detail::get_le<std::uint16_t>(p);
}
template <ByteType B>
constexpr std::uint32_t get_le32(const B* p) {
  return bytes_detail::get_le<std::uint32_t>(p);
}
template <ByteType B>
constexpr std::uint64_t get_le64(const B* p) {
  return bytes_detail::get_le<std::uint64_t>(p);
}
template <ByteType B>
constexpr std::uint16_t get_be16(const B* p) {
  return bytes_detail::get_be<std::uint16_t>(p);
}
template <ByteType B>
constexpr std::uint32_t get_be32(const B* p) {
  return bytes_detail::get_be<std::uint32_t>(p);
}
template <ByteType B>
constexpr std::uint64_t get_be64(const B* p) {
  return bytes_detail::get_be<std::uint64_t>(p);
}

template <ByteType B>
constexpr void put_le16(B* p, std::uint16_t v) {
  bytes_detail::put_le(p, v);
}
template <ByteType B>
constexpr void put_le32(B* p, std::uint32_t v) {
  bytes_detail::put_le(p, v);
}
template <ByteType B>
constexpr void put_le64(B* p, std::uint64_t v) {
  bytes_detail::put_le(p, v);
}
template <ByteType B>
constexpr void put_be16(B* p, std::uint16_t v) {
  bytes_detail::put_be(p, v);
}
template <ByteType B>
constexpr void put_be32(B* p, std::uint32_t v) {
  bytes_detail::put_be(p, v);
}
template <ByteType B>
constexpr void put_be64(B* p, std::uint64_t v) {
  bytes_detail::put_be(p, v);
}

}  // namespace pl
