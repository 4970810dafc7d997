#include "pl/bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

using Image = std::vector<std::uint8_t>;

// One value of each width and its images worked out by hand.
struct Case {
  int width;
  std::uint64_t value;
  Image le, be;
};

const Case kCases[] = {
    {2, 0x0102, {0x02, 0x01}, {0x01, 0x02}},
    {2, 0xFFFE, {0xFE, 0xFF}, {0xFF, 0xFE}},
    {4, 0x01020304, {0x04, 0x03, 0x02, 0x01}, {0x01, 0x02, 0x03, 0x04}},
    {4, 0x80000001, {0x01, 0x00, 0x00, 0x80}, {0x80, 0x00, 0x00, 0x01}},
    {8, 0x0102030405060708, {8, 7, 6, 5, 4, 3, 2, 1}, {1, 2, 3, 4, 5, 6, 7, 8}},
    {8, 0xF000000000000001, {0x01, 0, 0, 0, 0, 0, 0, 0xF0}, {0xF0, 0, 0, 0, 0, 0, 0, 0x01}},
};

// Writes at an odd offset inside a guarded buffer, so that a write past the
// field or a read of an aligned word would show; returns the image and the
// value read back.
template <class B>
std::pair<Image, std::uint64_t> WriteAndRead(const Case& c, bool big) {
  std::array<B, 12> buf;
  buf.fill(static_cast<B>(0xAA));
  B* at = buf.data() + 1;
  std::uint64_t back = 0;
  if (c.width == 2) {
    const auto v = static_cast<std::uint16_t>(c.value);
    big ? pl::put_be16(at, v) : pl::put_le16(at, v);
    back = big ? pl::get_be16(at) : pl::get_le16(at);
  } else if (c.width == 4) {
    const auto v = static_cast<std::uint32_t>(c.value);
    big ? pl::put_be32(at, v) : pl::put_le32(at, v);
    back = big ? pl::get_be32(at) : pl::get_le32(at);
  } else {
    big ? pl::put_be64(at, c.value) : pl::put_le64(at, c.value);
    back = big ? pl::get_be64(at) : pl::get_le64(at);
  }
  EXPECT_EQ(static_cast<std::uint8_t>(buf[0]), 0xAA);
  EXPECT_EQ(static_cast<std::uint8_t>(buf[1 + c.width]), 0xAA);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(at);
  return {Image(bytes, bytes + c.width), back};
}

template <class B>
void CheckCase(const Case& c) {
  EXPECT_EQ(WriteAndRead<B>(c, false), std::make_pair(c.le, c.value));
  EXPECT_EQ(WriteAndRead<B>(c, true), std::make_pair(c.be, c.value));
}

TEST(Bytes, ImagesOfEachWidthAndOrder) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    CheckCase<std::uint8_t>(c);
    CheckCase<std::byte>(c);
    CheckCase<char>(c);
  }
}

// A signed value goes in as its two's-complement image and comes back by a cast.
TEST(Bytes, SignedValuesRoundTripThroughTheirImage) {
  std::uint8_t b[4];
  pl::put_le32(b, static_cast<std::uint32_t>(std::int32_t{-2}));
  EXPECT_EQ(Image(b, b + 4), (Image{0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(static_cast<std::int32_t>(pl::get_le32(b)), -2);
  pl::put_be16(b, static_cast<std::uint16_t>(std::int16_t{-32768}));
  EXPECT_EQ(static_cast<std::int16_t>(pl::get_be16(b)), -32768);
}

static_assert(pl::get_be32(std::array<std::uint8_t, 4>{1, 2, 3, 4}.data()) == 0x01020304u);

}  // namespace
