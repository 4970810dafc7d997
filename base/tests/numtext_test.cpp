/*
 * Checks the number-to-text writers and small string helpers by their exact output, returned
 * counts and the bytes just past the output. The unbounded writers return a length and add no
 * terminator, so the caller must use the count. The error code writers take a buffer size instead,
 * and always terminate unless that size is 0. Buffers are filled with '#' beforehand, which makes
 * a stray write visible.
 */
#include "base/numtext.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// Runs a writer into a buffer pre-filled with '#', so a stray terminator or an
// overrun shows.
template <typename Writer>
std::string Written(Writer write, std::uint32_t* count) {
  char buf[40];
  std::memset(buf, '#', sizeof buf);
  *count = write(buf);
  EXPECT_EQ(buf[*count], '#') << "no terminator is written";
  return std::string(buf, *count);
}

}  // namespace

TEST(NumText, RadixWriters) {
  struct Case {
    std::uint32_t value;
    // Only upper-case radix letters count: 'x' and 'Q' write nothing and return 0.
    char radix;
    std::string want;
  } cases[] = {
      {255, 'X', "FF"},
      {255, 'O', "377"},
      {255, 'D', "255"},
      {0, 'D', "0"},
      {0, 'X', "0"},
      {8, 'O', "10"},
      {0xFFFFFFFF, 'X', "FFFFFFFF"},
      {0xFFFFFFFF, 'D', "4294967295"},
      {0xFFFFFFFF, 'O', "37777777777"},
      {0xABCDEF01, 'X', "ABCDEF01"},
      {255, 'x', ""},
      {255, 'Q', ""},
  };
  // Both functions share one signature and must agree on the whole table.
  for (auto fn : {UIntRadixText, UIntRadixFormat}) {
    for (const Case& c : cases) {
      std::uint32_t n = 99;
      EXPECT_EQ(Written([&](char* b) { return fn(c.value, b, c.radix); }, &n), c.want) << c.value << c.radix;
      EXPECT_EQ(n, c.want.size());
    }
  }
}

TEST(NumText, FixedWidthHexAndSignedDecimal) {
  std::uint32_t n = 0;
  // Padded with zeros to a fixed width: 8 digits for 32 bits and 2 for 8 bits.
  EXPECT_EQ(Written([](char* b) { return U32HexFormat(255, b); }, &n), "000000FF");
  EXPECT_EQ(Written([](char* b) { return U32HexFormat(0xDEADBEEF, b); }, &n), "DEADBEEF");
  EXPECT_EQ(Written([](char* b) { return U32HexFormat(0, b); }, &n), "00000000");
  EXPECT_EQ(Written([](char* b) { return U8HexFormat(0x0A, b); }, &n), "0A");
  EXPECT_EQ(Written([](char* b) { return U8HexFormat(0xFF, b); }, &n), "FF");

  struct Case {
    // INT_MIN is the risky value, as its magnitude doesn't fit in an int.
    std::int32_t value;
    std::string want;
  } cases[] = {
      {0, "0"}, {7, "7"}, {-1, "-1"}, {-86048, "-86048"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Written([&](char* b) { return IntDecFormat(c.value, b); }, &n), c.want);
    EXPECT_EQ(n, c.want.size());
  }
}

TEST(NumText, ErrorCodesIntoBoundedBuffers) {
  struct Case {
    void (*fn)(std::uint32_t, char*, std::uint32_t);
    // The size includes the terminator: 86048 is hexadecimal 15020, and 5 bytes hold "Ox15" plus
    // the zero. The prefix starts with the letter O, not a zero.
    std::uint32_t value, size;
    std::string want;
  } cases[] = {
      {ErrCodeHexFormat, 86048, 16, "Ox15020"}, {ErrCodeHexFormat, 0xFFFFFFFF, 16, "OxFFFFFFFF"},
      {ErrCodeHexFormat, 0, 16, "Ox0"},         {ErrCodeHexFormat, 86048, 5, "Ox15"},
      {ErrCodeHexFormat, 86048, 1, ""},         {ErrCodeDecFormat, 86048, 16, "86048"},
      {ErrCodeDecFormat, 86048, 3, "86"},       {ErrCodeDecFormat, 4294967295u, 11, "4294967295"},
  };
  for (const Case& c : cases) {
    char buf[20];
    std::memset(buf, '#', sizeof buf);
    c.fn(c.value, buf, c.size);
    EXPECT_EQ(std::string(buf), c.want);
    // The rest of the buffer up to the given size is filled with zeros, not just one terminator.
    for (std::uint32_t i = static_cast<std::uint32_t>(c.want.size()); i < c.size; ++i) EXPECT_EQ(buf[i], '\0');
    EXPECT_EQ(buf[c.size], '#') << "nothing beyond the given size";
  }
  char untouched[4] = {'#', '#', '#', '#'};
  ErrCodeHexFormat(86048, untouched, 0);
  ErrCodeDecFormat(86048, untouched, 0);
  EXPECT_EQ(std::string(untouched, 4), "####");
  // A null buffer must be ignored even with a non-zero size.
  ErrCodeHexFormat(86048, nullptr, 10);
  ErrCodeDecFormat(86048, nullptr, 10);
}

TEST(NumText, StringHelpersAndComparator) {
  char s[] = "abcde";
  // Reverses the first 4 characters in place; the 'e' and the terminator stay.
  StrReverse(s, 4);
  EXPECT_STREQ(s, "dcbae");
  StrReverse(s, 5);
  EXPECT_STREQ(s, "eabcd");
  StrReverse(s, 1);
  StrReverse(s, 0);
  EXPECT_STREQ(s, "eabcd");

  char dst[8];
  std::memset(dst, '#', sizeof dst);
  EXPECT_EQ(StrCopyNoTerm(dst, "abc"), 3u);
  EXPECT_EQ(std::string(dst, 4), "abc#");
  EXPECT_EQ(StrCopyNoTerm(dst, ""), 0u);

  struct Case {
    // Compared as unsigned: a signed difference would put 0 above 0xFFFFFFFF and 0x80000000 below
    // 1.
    std::uint32_t a, b;
    int want;
  } cases[] = {{1, 2, -1}, {2, 1, 1}, {5, 5, 0}, {0, 0xFFFFFFFF, -1}, {0x80000000, 1, 1}};
  for (const Case& c : cases) EXPECT_EQ(U32Compare(&c.a, &c.b, 4), c.want) << c.a << " " << c.b;
}
