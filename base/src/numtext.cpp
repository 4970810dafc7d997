// Number-to-text writers used to build log lines without formatted output.
#include "base/numtext.h"

#include <cstring>

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Only these capital letters are known. For others the 0 makes UIntRadixText write nothing and
// return 0, which also keeps WriteDigits from dividing by zero.
std::uint32_t RadixOf(char letter) {
  switch (letter) {
    case 'D': return 10;
    case 'O': return 8;
    case 'X': return 16;
    default: return 0;
  }
}

// Digits least significant first, then turned round; zero gives one digit.
std::uint32_t WriteDigits(std::uint32_t value, char* out, std::uint32_t radix) {
  std::uint32_t n = 0;
  do {
    // With 26 in radix 16 this stores 'A', then '1', and the reversal gives "1A". No terminator is
    // added; callers rely on the returned length.
    out[n++] = kDigits[value % radix];
    value /= radix;
  } while (value != 0);
  StrReverse(out, n);
  return n;
}

// Fills from the right, so 0x2F at width 8 becomes "0000002F". Digits beyond width are dropped,
// and no terminator is written.
std::uint32_t FixedHex(std::uint32_t value, char* out, std::uint32_t width) {
  for (std::uint32_t i = width; i > 0; --i) {
    out[i - 1] = kDigits[value & 0xF];
    value >>= 4;
  }
  return width;
}

// Zero-fills buf[size] and copies at most size - 1 characters of text into it.
void CopyTerminated(const char* text, std::uint32_t length, char* buf, std::uint32_t size) {
  // A zero size must leave here, since size - 1 would wrap round to a huge count.
  if (buf == nullptr || size == 0) return;
  std::memset(buf, 0, size);
  std::memcpy(buf, text, length < size - 1 ? length : size - 1);
}

}  // namespace

std::uint32_t UIntRadixText(std::uint32_t value, char* out, char radix) {
  const std::uint32_t base = RadixOf(radix);
  return base == 0 ? 0 : WriteDigits(value, out, base);
}

std::uint32_t UIntRadixFormat(std::uint32_t value, char* out, char radix) {
  return UIntRadixText(value, out, radix);
}

std::uint32_t U32HexFormat(std::uint32_t value, char* out) { return FixedHex(value, out, 8); }

std::uint32_t U8HexFormat(std::uint8_t value, char* out) { return FixedHex(value, out, 2); }

// Writes up to 11 characters, as for -2147483648, without a terminator.
std::uint32_t IntDecFormat(std::int32_t value, char* out) {
  if (value >= 0) return WriteDigits(static_cast<std::uint32_t>(value), out, 10);
  out[0] = '-';
  // Negated in unsigned arithmetic so that the smallest value has a magnitude.
  return 1 + WriteDigits(0u - static_cast<std::uint32_t>(value), out + 1, 10);
}

void ErrCodeHexFormat(std::uint32_t value, char* buf, std::uint32_t size) {
  char text[2 + 8] = {'O', 'x'};
  const std::uint32_t n = 2 + WriteDigits(value, text + 2, 16);
  CopyTerminated(text, n, buf, size);
}

void ErrCodeDecFormat(std::uint32_t value, char* buf, std::uint32_t size) {
  // Exactly fits the longest value, 4294967295. There is no room for a terminator, so the length
  // goes to CopyTerminated.
  char text[10];
  const std::uint32_t n = WriteDigits(value, text, 10);
  CopyTerminated(text, n, buf, size);
}

void StrReverse(char* s, std::uint32_t n) {
  // j is one past the right-hand character, so n of 0 ends the loop without an unsigned underflow;
  // a middle character stays put.
  for (std::uint32_t i = 0, j = n; i + 1 < j; ++i, --j) {
    const char c = s[i];
    s[i] = s[j - 1];
    s[j - 1] = c;
  }
}

std::uint32_t StrCopyNoTerm(char* dst, const char* src) {
  const std::size_t n = std::strlen(src);
  std::memcpy(dst, src, n);  // NOLINT(bugprone-not-null-terminated-result): no terminator, by contract
  return static_cast<std::uint32_t>(n);
}

int U32Compare(const void* a, const void* b, std::uint32_t /*n*/) {
  std::uint32_t x = 0, y = 0;
  // Copied out so that a and b need not be aligned. Comparing rather than subtracting keeps widely
  // spaced values in the right order.
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x < y ? -1 : (x > y ? 1 : 0);
}
