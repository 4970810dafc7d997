// Temporary indexes: file names, the byte order of integer keys, unique
// adds, the 16 slots, and the file gone once the index is closed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "dbfix/err.h"
#include "dbfix/index.h"
#include "kaltest/scratch.h"

namespace {

using namespace dbfix;

// Exercises temporary indexes in a scratch directory, from naming and creating them to adding,
// reading in order and closing. The fixture makes perm and tmp side by side, works from inside
// perm, and sets up the error block before the index module that uses it. Tests share no state, as
// each gets its own directory and block.
class Index : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::create_directories(dir_ / "perm");
    std::filesystem::create_directories(dir_ / "tmp");
    std::filesystem::current_path(dir_ / "perm");
    init_err(eb_);
    init_index(eb_);
  }
  void TearDown() override {
    // Closes whatever a test left open, such as the full set of slots, before the working
    // directory changes back; dir_ is destroyed only afterwards.
    close_index_module(eb_);
    std::filesystem::current_path(old_);
  }
  kaltest::ScratchDir dir_;
  std::filesystem::path old_;
  Eb eb_;
};

TEST_F(Index, FileNames) {
  std::string out;
  make_index_fname(eb_, &out, "Dep_XID");
  EXPECT_EQ(out, "dep_xid.ndx");
  make_index_fname(eb_, &out, "a.ndx");
  EXPECT_EQ(out, "a.ndx");
  // A name that is nothing but the extension counts as having none, so it is added again.
  make_index_fname(eb_, &out, ".ndx");
  EXPECT_EQ(out, ".ndx.ndx");
}

TEST_F(Index, IntegerKeysSortAsNumbersAndComeBackInTheCallersOrder) {
  int slot = -1;
  ASSERT_EQ(new_index(eb_, &slot, "Ids", 4, 4, "I2I2"), 0u);
  const std::uint8_t high[4] = {0x01, 0x00, 0x02, 0x00};  // 1, 2 little-endian
  const std::uint8_t low[4] = {0x00, 0x01, 0x00, 0x00};   // 256, 0
  const std::uint32_t data = 7;
  ASSERT_EQ(add_index(eb_, slot, low, &data), 0u);
  ASSERT_EQ(add_index(eb_, slot, high, &data), 0u);
  bool end = true, added = true;
  std::uint8_t key[4] = {};
  ASSERT_EQ(get_first_index(eb_, &end, slot, key, nullptr), 0u);
  EXPECT_FALSE(end);
  // Compared as raw bytes, 00 01 (256) would come before 01 00 (1). Low was also added first, so
  // neither byte order nor insertion order gives this result.
  EXPECT_EQ(std::memcmp(key, high, 4), 0);  // 1 before 256
  ASSERT_EQ(get_next_index(eb_, &end, slot, key, nullptr), 0u);
  EXPECT_EQ(std::memcmp(key, low, 4), 0);
  // A duplicate is no error: the call returns 0, clears added and leaves the count at 2.
  ASSERT_EQ(add_index_unique(eb_, &added, slot, high, &data), 0u);
  EXPECT_FALSE(added);
  std::uint32_t count = 0;
  ASSERT_EQ(get_num_index(eb_, slot, &count), 0u);
  EXPECT_EQ(count, 2u);
  std::uint8_t stored[4] = {0x01, 0x00, 0x02, 0x00};
  // Swaps in place within each two-byte field, not across the whole key: 01 00 | 02 00 becomes 00
  // 01 | 00 02.
  convert_key(eb_, stored, 4, "I2I2");
  EXPECT_EQ(std::memcmp(stored, "\x00\x01\x00\x02", 4), 0);
  ASSERT_EQ(close_index(eb_, slot), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "tmp/ids.ndx"));
}

TEST_F(Index, ASeventeenthIndexFindsNoSlot) {
  // Takes every slot under a distinct name and closes none, so the next request fails for want of
  // a slot alone.
  for (int i = 0; i < kIndexSlots; ++i) {
    int slot = -1;
    ASSERT_EQ(new_index(eb_, &slot, "n" + std::to_string(i), 4, 0, "I4"), 0u) << i;
  }
  int slot = -1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(new_index(eb_, &slot, "n16", 4, 0, "I4"), QUIT);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("IO ERROR #171D2"), std::string::npos);
}

}  // namespace
