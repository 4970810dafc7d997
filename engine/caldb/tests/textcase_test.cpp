/*
 * Checks the case-blind text helpers and the bit mask filter, mostly against tables of inputs and
 * wanted results. The table loops print a row's inputs on failure, so the row can be found from
 * the test output. No state is shared between the tests. The two search matchers ask for a prefix
 * in different ways: one by a trailing asterisk in the search text, the other by a false flag.
 */
#include "textcase.h"

#include <gtest/gtest.h>

#include <cstring>

#include "selectmask.h"

namespace {

TEST(TextCase, CompareIgnoresCaseAndOrdersByFirstDifference) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"Smith", "smith", 0}, {"abc", "abcd", -1}, {"abcd", "abc", 1}, {"a", "B", -1},
      {"B", "a", 1},         {"", "", 0},         {"", "a", -1},      {"ZZ", "zz", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrCaseCompare(c.a, c.b), c.want) << c.a << " / " << c.b;
  }
}

TEST(TextCase, CompareNStopsAtCountOrAtTheEndOfTheFirstText) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t n;
    int want;
  };
  // The arguments are not interchangeable: "ab" against "abc" within 5 gives 0 because the first
  // text ran out, while "abc" against "ab" within 3 gives 1.
  const Case cases[] = {
      {"abc", "ABD", 2, 0},  {"abc", "abd", 3, -1}, {"ab", "abc", 5, 0}, {"abc", "ab", 3, 1},
      {"sm", "SMITH", 2, 0}, {"", "x", 3, 0},       {"x", "y", 0, 0},    {"b", "a", 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrCaseCompareN(c.a, c.b, c.n), c.want) << c.a << " / " << c.b << " / " << c.n;
  }
}

TEST(TextCase, SearchValuesOfTheOtherParts) {
  struct Case {
    const char* search;
    const char* value;
    bool want;
  };
  // Only the last asterisk is a wildcard: "a*b*" needs the literal start "a*b", so "A*BC" matches
  // and "AB" does not.
  const Case cases[] = {
      {"sm*", "SMITH", true},   {"sm*", "Sm", true},
      {"sm*", "s", false},      {"sm*", "jones", false},
      {"*", "anything", true},  {"*", "", true},
      {"", "", true},           {"", "x", false},
      {"smith", "SMITH", true}, {"smith", "smithe", false},
      {"a*b*", "A*BC", true},   {"a*b*", "AB", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SearchOtherPartMatch(c.search, c.value), c.want) << c.search << " / " << c.value;
  }
}

TEST(TextCase, SearchValueOfTheWalkedPart) {
  EXPECT_TRUE(SearchKeyedPartMatch("smi", "Smith", false));
  EXPECT_FALSE(SearchKeyedPartMatch("smi", "Smith", true));
  EXPECT_TRUE(SearchKeyedPartMatch("SMITH", "smith", true));
  EXPECT_FALSE(SearchKeyedPartMatch("smx", "Smith", false));
  // An asterisk is an ordinary character in the walked part.
  EXPECT_FALSE(SearchKeyedPartMatch("sm*", "Smith", false));
}

TEST(TextCase, FieldWithoutTerminatorIsReadWithinItsBytes) {
  struct {
    char field[4];
    char after[4];
  } rec{};
  // All four bytes are filled, leaving no terminator. A read running on into the next member would
  // see "ABCDEFG" and compare equal to "abcdefg" instead of giving -1.
  std::memcpy(rec.field, "ABCD", 4);
  std::memcpy(rec.after, "EFG", 4);
  EXPECT_EQ(FieldText(rec.field), "ABCD");
  EXPECT_EQ(StrCaseCompare(FieldText(rec.field), "abcdefg"), -1);
}

TEST(SelectMask, IncludeAnyExcludeNone) {
  struct Case {
    std::uint32_t names;
    std::uint32_t include;
    std::uint32_t exclude;
    bool want;
  };
  // A zero include mask sets no condition, and one shared bit satisfies a nonzero one. Exclusion
  // wins: names 0x5 with include 0x4 and exclude 0x1 is refused.
  const Case cases[] = {
      {0x0, 0, 0, true},    {0x5, 0, 0, true},    {0x5, 0x4, 0, true},    {0x5, 0x2, 0, false},
      {0x5, 0, 0x2, true},  {0x5, 0, 0x1, false}, {0x5, 0x4, 0x1, false}, {0x4, 0x6, 0x1, true},
      {0x0, 0x1, 0, false}, {0x0, 0, 0x1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskSelect(c.names, c.include, c.exclude), c.want)
        << c.names << " " << c.include << " " << c.exclude;
  }
}

}  // namespace
