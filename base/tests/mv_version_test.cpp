/*
 * Checks how MV_VersionSplit divides a text such as "A.02.50 note" into letter, major, minor and
 * comment. Each row runs twice, with outputs and with null outputs, and both runs must give the
 * same status. The input sits in an exactly sized heap block, so an overrun shows up in a
 * sanitizer run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/mv_date.h"

namespace {

// The text in a heap block of exactly its size, so that the sanitizer build
// catches any read past the terminator.
std::unique_ptr<char[]> Exact(const std::string& text) {
  auto block = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(block.get(), text.c_str(), text.size() + 1);
  return block;
}

}  // namespace

TEST(MvVersion, Split) {
  struct Case {
    std::string text;
    MV_Status status;
    // The letter counts from A as 0 in either case, so b is 1. Fields read before an error keep
    // their values and later ones are 0: "C.12.5" leaves 2, 12, 0.
    std::uint32_t letter, major, minor;
    // Leading blanks and tabs are dropped and the text stops at the line end. At most 127
    // characters fit beside the terminator.
    std::string comment;
  } cases[] = {
      {"A.02.50", 0, 0, 2, 50, ""},
      {"b.01.07  beta\r\n", 0, 1, 1, 7, "beta"},
      {"Z.99.00\t \tnightly build\nsecond line", 0, 25, 99, 0, "nightly build"},
      {"A.02.50x", 0, 0, 2, 50, "x"},
      {"A0.2.50", MV_VERSION_BAD_DOTS, 0, 0, 0, ""},
      {"A.02-50", MV_VERSION_BAD_DOTS, 0, 0, 0, ""},
      {"1.02.50", MV_VERSION_BAD_LETTER, 0, 0, 0, ""},
      {"[.02.50", MV_VERSION_BAD_LETTER, 0, 0, 0, ""},
      {"C.0x.50", MV_VERSION_BAD_MAJOR, 2, 0, 0, ""},
      {"C.12.5", MV_VERSION_BAD_MINOR, 2, 12, 0, ""},
      {"C.12.", MV_VERSION_BAD_MINOR, 2, 12, 0, ""},
      // Short texts fail on their missing characters without reading past them.
      {"", MV_VERSION_BAD_DOTS, 0, 0, 0, ""},
      {"A", MV_VERSION_BAD_DOTS, 0, 0, 0, ""},
      {"A.", MV_VERSION_BAD_DOTS, 0, 0, 0, ""},
      {"A.0", MV_VERSION_BAD_DOTS, 0, 0, 0, ""},
      {"A.02", MV_VERSION_BAD_DOTS, 0, 0, 0, ""},
      {"A.02.50 " + std::string(129, 'c'), 0, 0, 2, 50, std::string(127, 'c')},  // 137: the longest text
      {"A.02.50 " + std::string(130, 'c'), MV_VERSION_TOO_LONG, 0, 0, 0, ""},
      {"A.02.50 " + std::string(5000, 'c'), MV_VERSION_TOO_LONG, 0, 0, 0, ""},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto text = Exact(c.text);
    // Filled with 99, and the comment with 'q', so that an output left untouched is noticed.
    std::uint32_t letter = 99, major = 99, minor = 99;
    char comment[128];
    std::memset(comment, 'q', sizeof comment);
    EXPECT_EQ(MV_VersionSplit(0, text.get(), &letter, &major, &minor, comment), c.status);
    EXPECT_EQ(letter, c.letter);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(std::string(comment, ::strnlen(comment, sizeof comment)), c.comment);
    // The rest of the buffer must be zero, not just the first byte after the comment.
    for (std::size_t i = c.comment.size(); i < sizeof comment; ++i) ASSERT_EQ(comment[i], '\0') << i;
    EXPECT_EQ(MV_VersionSplit(0, text.get(), nullptr, nullptr, nullptr, nullptr), c.status);
  }
}

TEST(MvVersion, NullTextFails) {
  std::uint32_t letter = 9;
  // A null text gets the status of one too short for its dots, and the letter is still cleared.
  EXPECT_EQ(MV_VersionSplit(0, nullptr, &letter, nullptr, nullptr, nullptr), MV_VERSION_BAD_DOTS);
  EXPECT_EQ(letter, 0u);
}
