// Keyed lists: comparators, the module's version, and the memory and string
// helpers that the whole suite uses.

#include <cstring>

#include "base/mv_list.h"

// Bytes compare as unsigned, so 0x80 sorts after 0x7F, and the result is the difference at the
// first mismatch. With n = 0 the values are equal.
int MV_ListCompareBytes(const void* a, const void* b, std::uint32_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return static_cast<int>(x[i]) - static_cast<int>(y[i]);
  }
  return 0;
}

// Stops at a shared terminator, so bytes behind it do not count; at most n bytes are read, so a
// value that fills its field needs no terminator. "ab" against "abc" gives 0 - 'c' = -99.
int MV_ListCompareStr(const void* a, const void* b, std::uint32_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (x[i] != y[i] || x[i] == 0) return static_cast<int>(x[i]) - static_cast<int>(y[i]);
  }
  return 0;
}

// The length is ignored, so both values must hold two bytes; copying them out allows unaligned
// input.
int MV_ListCompareS16(const void* a, const void* b, std::uint32_t) {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int MV_ListCompareS32(const void* a, const void* b, std::uint32_t) {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  // Subtracting instead could overflow, as with INT32_MIN and 1.
  return x < y ? -1 : (x > y ? 1 : 0);
}

[[nodiscard]] MV_Status MV_ListGetVersion(char* letter, std::uint32_t* major, std::uint32_t* minor, char* comment,
                                          char* text) {
  // The minor number is 5 although the text ends in 06: callers check both
  // as they are.
  if (letter != nullptr) *letter = 'A';
  if (major != nullptr) *major = 1;
  if (minor != nullptr) *minor = 5;
  if (comment != nullptr) comment[0] = '\0';
  if (text != nullptr) std::memcpy(text, "A.01.06", sizeof "A.01.06");
  return 0;
}

// Source and destination may overlap.
void MV_MemCopy(void* dst, const void* src, std::uint32_t n) {
  if (n != 0) std::memmove(dst, src, n);
}

void MV_MemFill(void* dst, int value, std::uint32_t n) {
  if (n != 0) std::memset(dst, value, n);
}

// n is the whole size of dst. With n = 5, "abcdefg" becomes "abcd" and a terminator, while "ab" is
// followed by three zero bytes. A null src clears dst.
char* MV_StrCopy(char* dst, const char* src, std::uint32_t n) {
  if (n == 0) return dst;
  const std::size_t len = src != nullptr ? strnlen(src, n - 1) : 0;
  if (len != 0) std::memmove(dst, src, len);
  std::memset(dst + len, 0, n - len);
  return dst;
}

// n is the whole size of dst, not the room left: "abc" plus "defg" with n = 6 gives "abcde".
char* MV_StrAppend(char* dst, const char* src, std::uint32_t n) {
  if (n == 0) return dst;
  const std::size_t have = strnlen(dst, n - 1);
  const std::size_t add = src != nullptr ? strnlen(src, n - 1 - have) : 0;
  if (add != 0) std::memmove(dst + have, src, add);
  dst[have + add] = '\0';
  return dst;
}
