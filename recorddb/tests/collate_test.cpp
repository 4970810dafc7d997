// Collation of character values through the country map, and loading the map
// from the country table file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "collate.h"
#include "rdbtest/engine_twin.h"
#include "kaltest/scratch.h"

using namespace rdb;

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

int Cmp(const CountryMap& m, const char* a, const char* b, int n = 20) { return Sign(ctb_compare(m, a, b, n)); }

TEST(Collate, EmptyMapOrdersLikeBytes) {
  CountryMap m;
  struct {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"abc", "abc", 0}, {"abc", "abd", -1}, {"b", "a", 1},      {"ab", "abc", -1}, {"abc", "ab", 1},
      {"", "", 0},       {"", "a", -1},      {"Abc", "abc", -1}, {"\xE9", "e", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Cmp(m, c.a, c.b), c.want) << c.a << " / " << c.b;
  EXPECT_EQ(Cmp(m, "abcX", "abcY", 3), 0);  // only the given length counts
}

TEST(Collate, IgnorecaseMakesLettersEqualWhateverTheirCase) {
  CountryMap m;
  ctb_ignorecase(m, true);
  EXPECT_EQ(Cmp(m, "hello", "HELLO"), 0);
  EXPECT_EQ(Cmp(m, "Hellb", "helLA"), 1);  // a later letter decides, whatever its case
  EXPECT_EQ(Cmp(m, "abc", "ABD"), -1);
  ctb_ignorecase(m, false);
  EXPECT_NE(Cmp(m, "hello", "HELLO"), 0);
}

TEST(Collate, OneCharacterSortingAsTwo) {
  CountryMap m;
  // 0xE6 sorts as "ae"; the weights decide between it and the two letters.
  ASSERT_EQ(ctb_setcharmap(m, 0xE6, 0xE6, "ae", 0), 0);
  EXPECT_EQ(Cmp(m, "\xE6", "ae"), 0);
  EXPECT_EQ(Cmp(m, "ae", "\xE6"), 0);
  EXPECT_EQ(Cmp(m, "b\xE6x", "baex"), 0);
  EXPECT_EQ(Cmp(m, "\xE6", "af"), -1);
  EXPECT_EQ(Cmp(m, "\xE6", "ad"), 1);
  EXPECT_EQ(Cmp(m, "\xE6", "b"), -1);
  ASSERT_EQ(ctb_setcharmap(m, 0xE6, 0xE6, "ae", 2), 0);
  EXPECT_EQ(Cmp(m, "\xE6", "ae"), 1);  // heavier than the plain letters
  EXPECT_EQ(Cmp(m, "ae", "\xE6"), -1);
  EXPECT_EQ(ctb_setcharmap(m, 'x', 'x', "abc", 0), -47);
  EXPECT_EQ(m.at('x', CountryMap::SORT), 0);
}

TEST(Collate, NeverReadsPastTheValueOrItsNul) {
  CountryMap m;
  ASSERT_EQ(ctb_setcharmap(m, 0xE6, 0xE6, "ae", 0), 0);
  // Exactly sized heap buffers without a NUL: AddressSanitizer catches any
  // read beyond them, also when the ligature's second half meets the end.
  auto a = std::make_unique<char[]>(3);
  auto b = std::make_unique<char[]>(3);
  std::memcpy(a.get(), "xy\xE6", 3);
  std::memcpy(b.get(), "xya", 3);
  EXPECT_EQ(Cmp(m, a.get(), b.get(), 3), 1);
  std::memcpy(b.get(), "xy\xE6", 3);
  EXPECT_EQ(Cmp(m, a.get(), b.get(), 3), 0);
  // A short caller's value against a full field.
  auto key = std::make_unique<char[]>(2);
  std::memcpy(key.get(), "a", 2);
  auto field = std::make_unique<char[]>(8);
  std::memcpy(field.get(), "\xE6\xE6\xE6\xE6\xE6\xE6\xE6\xE6", 8);
  EXPECT_EQ(Cmp(m, key.get(), field.get(), 8), -1);
  EXPECT_EQ(Cmp(m, field.get(), key.get(), 8), 1);
}

TEST(CountryTable, LinesAndLimits) {
  const std::string table =
      "e,E,1,e\r\n"       // weight 1 for e
      "\xE9,E,2,e\n"      // e acute sorts as e, heavier
      "\xE6,A,0,ae\n"     // ligature
      "x\n"               // short: skipped
      "y,Y,z,q\n"         // weight not a digit: skipped
      "z,Z,0 no comma\n"  // no sort string: skipped
      "ignorecase\n"
      "k,K,0xxxxxxxxxxxx,q"  // 19 characters: the rest is the next line
      "w,W,0,v\n"
      "\n"
      "v,V,0,a\n";  // after the empty line: not read
  std::unique_ptr<CountryMap> m;
  bool ic = false;
  ASSERT_EQ(ctb_load_bytes(table, m, &ic), 0);
  ASSERT_TRUE(m);
  EXPECT_TRUE(ic);
  EXPECT_EQ(m->at('e', CountryMap::WEIGHT), 1);
  EXPECT_EQ(m->at(0xE9, CountryMap::SORT), 'e');
  EXPECT_EQ(m->at(0xE9, CountryMap::OUTPUT), 'E');
  EXPECT_EQ(m->at(0xE6, CountryMap::SORT2), 'e');
  EXPECT_EQ(m->at('y', CountryMap::OUTPUT), 0);  // the malformed line left nothing
  EXPECT_EQ(m->at('z', CountryMap::OUTPUT), 0);
  EXPECT_EQ(m->at('k', CountryMap::SORT), 'q');
  EXPECT_EQ(m->at('w', CountryMap::SORT), 'v');
  EXPECT_EQ(m->at('v', CountryMap::SORT), 'V');  // ignorecase only
  EXPECT_EQ(Cmp(*m, "\xE9t\xE9", "ETE"), 1);     // equal letters, heavier accents

  // A sort string of three characters ends the loading with -47.
  std::unique_ptr<CountryMap> m2;
  EXPECT_EQ(ctb_load_bytes("a,A,0,abc\nb,B,0,c\n", m2, nullptr), -47);
  EXPECT_EQ(m2->at('b', CountryMap::SORT), 0);
}

TEST(CountryTable, LoadsFromItsDirectoryOrLeavesTheMap) {
  kaltest::ScratchDir dir;
  std::unique_ptr<CountryMap> m;
  EXPECT_EQ(ctb_load(dir.str() + "/", m, nullptr), 0);
  EXPECT_FALSE(m);  // no table: no map
  kaltest::WriteFile(dir / "orvia.ctb", "\xE4,A,1,ae\n");
  EXPECT_EQ(ctb_load(dir.str() + "/", m, nullptr), 0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at(0xE4, CountryMap::SORT2), 'e');
}

TEST(CountryTable, ATableThatCannotBeReadFailsInsteadOfCountingAsMissing) {
  kaltest::ScratchDir dir;
  kaltest::WriteFile(dir / "orvia.ctb", "\xE4,A,1,ae\n");
  for (pl::FileOp op : {pl::FileOp::kOpen, pl::FileOp::kRead}) {
    rdbtest::twin().fail(op, "*orvia.ctb", 0, EIO);
    std::unique_ptr<CountryMap> m;
    EXPECT_EQ(ctb_load(dir.str() + "/", m, nullptr), -901);
    rdbtest::twin().clear_plan();
  }
}

}  // namespace
