// Records are stored and sent as their bytes, padding included: the tests
// compare them that way.
#pragma once

#include <algorithm>

template <typename T>
bool SameBytes(const T& a, const T& b) {
  const auto* pa = reinterpret_cast<const unsigned char*>(&a);
  const auto* pb = reinterpret_cast<const unsigned char*>(&b);
  return std::equal(pa, pa + sizeof(T), pb);
}
