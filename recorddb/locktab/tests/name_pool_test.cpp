// The name pool: references, holes and compaction, growth, and the limit of
// 255 references.
#include "bench.h"

namespace locktab::testing {
namespace {

std::uint8_t refs(const LM_TABLES& t, std::uint16_t i) {
  return std::to_integer<std::uint8_t>(name_at(t, i)[LM_NAME::kRefs]);
}

TEST(NamePool, SameTextSharesOneItem) {
  Bench b;
  const auto i = lm_name_add(b.t, "\\DB\\A.DAT");
  EXPECT_EQ(lm_name_add(b.t, "\\DB\\A.DAT"), i);
  EXPECT_EQ(refs(b.t, i), 2);
  lm_name_release(b.t, i);
  EXPECT_EQ(lm_name_text(b.t, i), "\\DB\\A.DAT");
  lm_name_release(b.t, i);
  EXPECT_EQ(lm_name_text(b.t, i), "");
  EXPECT_EQ(lm_name_find(b.t, "\\DB\\A.DAT"), kNone);
  EXPECT_EQ(b.t.pool.free, b.t.pool.text_cap);
}

TEST(NamePool, WeightedSum) {
  // 22037*'A' + 21031*'B', by hand.
  EXPECT_EQ(lm_name_sum("AB").sum, 22037u * 65 + 21031u * 66);
  EXPECT_EQ(lm_name_sum("AB").length, 3);
  // The fourteenth character takes the first weight again.
  const std::string s(14, '\x01');
  std::uint32_t w = 22037 + 21031 + 19013 + 16943 + 14939 + 12959 + 11027 + 9127 + 7237 + 5441 + 3673 + 2027 + 2;
  EXPECT_EQ(lm_name_sum(s).sum, w + 22037);
}

TEST(NamePool, EqualSumsAreToldApartByTheBytes) {
  Bench b;
  // Characters 12 and 25 both weigh 2: raising either by one gives the
  // same sum and length.
  std::string x(26, 'A'), y(26, 'A');
  x[12] = 'B';
  y[25] = 'B';
  ASSERT_EQ(lm_name_sum(x).sum, lm_name_sum(y).sum);
  const auto i = lm_name_add(b.t, x), j = lm_name_add(b.t, y);
  EXPECT_NE(i, j);
  EXPECT_EQ(lm_name_find(b.t, y), j);
}

TEST(NamePool, FreedBytesAreReusedAfterCompaction) {
  Bench b;
  // Fill the 2,048 bytes: ten texts of 201 bytes.
  std::vector<std::uint16_t> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(lm_name_add(b.t, std::string(200, static_cast<char>('a' + i))));
  ASSERT_EQ(b.t.pool.used, 2010);
  lm_name_release(b.t, ids[0]);
  lm_name_release(b.t, ids[3]);
  const auto n = lm_name_add(b.t, std::string(250, 'z'));  // 251 bytes: fits only after compaction
  ASSERT_NE(n, kNone);
  EXPECT_EQ(b.t.pool.text_cap, 2048);
  EXPECT_EQ(b.t.pool.used, 8 * 201 + 251);
  EXPECT_EQ(lm_name_text(b.t, ids[1]), std::string(200, 'b'));
  EXPECT_EQ(lm_name_text(b.t, ids[9]), std::string(200, 'j'));
  EXPECT_EQ(lm_name_text(b.t, n), std::string(250, 'z'));
  EXPECT_EQ(b.t.pool.free, 2048 - 8 * 201 - 251);
}

TEST(NamePool, GrowsTextAndItemsWhenFull) {
  Bench b;
  for (int i = 0; i < 40; ++i) ASSERT_NE(lm_name_add(b.t, std::string(100, 'a') + std::to_string(i)), kNone);
  EXPECT_EQ(b.t.pool.item_cap, 64);
  EXPECT_EQ(b.t.pool.text_cap, 2048 + 3 * 1024);  // 4,110 bytes of text
  EXPECT_EQ(lm_name_text(b.t, 39), std::string(100, 'a') + "39");
}

TEST(NamePool, A256thReferenceIsRefused) {
  Bench b;
  const auto i = lm_name_add(b.t, "X");
  for (int k = 1; k < 255; ++k) ASSERT_EQ(lm_name_add(b.t, "X"), i);
  EXPECT_EQ(refs(b.t, i), 255);
  const Bytes before = b.mem;
  EXPECT_EQ(lm_name_add(b.t, "X"), kNone);
  EXPECT_EQ(before, b.mem);
  EXPECT_EQ(refs(b.t, i), 255);
}

TEST(NamePool, TooLongTextIsRefused) {
  Bench b;
  EXPECT_NE(lm_name_add(b.t, std::string(254, 'x')), kNone);
  EXPECT_EQ(lm_name_add(b.t, std::string(255, 'x')), kNone);
}

// An open that the pool cannot take undoes what it did: here the name of
// the second file would be a 256th reference.
TEST(NamePool, OpenUndoneWhenAReferenceIsRefused) {
  Bench b;
  const auto a = b.login("A");
  const auto g = lm_name_add(b.t, "\\DB\\FULL");
  for (int k = 1; k < 255; ++k) ASSERT_EQ(lm_name_add(b.t, "\\DB\\FULL"), g);
  std::int16_t status = 0;
  EXPECT_TRUE(b.open(a, {"\\DB\\NEW", "\\DB\\FULL"}, 's', &status).empty());
  EXPECT_EQ(status, kReplyRefused);
  // The user had nothing open: it left the table, as a refused open does.
  EXPECT_EQ(lm_find_user(b.t, "A"), kNone);
  EXPECT_EQ(b.t.file_count, 0);
  EXPECT_EQ(lm_name_find(b.t, "\\DB\\NEW"), kNone);
  EXPECT_EQ(refs(b.t, g), 255);
}

}  // namespace
}  // namespace locktab::testing
