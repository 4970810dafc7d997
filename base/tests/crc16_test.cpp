/*
 * Pins the CRC-16 for two seeds and shows that a count of 65539 wraps to 3, covering three bytes.
 */
#include "base/crc16.h"

#include <gtest/gtest.h>

TEST(Crc16, CheckValues) {
  const char text[] = "123456789";
  EXPECT_EQ(Crc16Buffer(0, text, 9), 0x2189);       // KERMIT, files
  EXPECT_EQ(Crc16Buffer(0xFFFF, text, 9), 0x6F91);  // MCRF4XX, texts
}

TEST(Crc16, CountIsSixteenBits) {
  std::string big(65536 + 3, 'a');
  EXPECT_EQ(Crc16Buffer(0, big.data(), static_cast<std::uint32_t>(big.size())), Crc16Buffer(0, big.data(), 3));
}
