// Byte helpers of the key-file index tests: little-endian fields as they
// stand in an index file (as strings, to splice into expected images), and
// patching a file's bytes in place to damage it.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "pl/bytes.h"

namespace ndxtest {

inline std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  pl::put_le32(s.data(), v);
  return s;
}

inline std::string le16(std::uint16_t v) {
  std::string s(2, '\0');
  pl::put_le16(s.data(), v);
  return s;
}

// Overwrites bytes of a file in place.
inline void patch(const std::string& path, std::uint64_t offset, const std::string& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace ndxtest
