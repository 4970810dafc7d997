// The Windows-style profile reads: case-insensitive names, defaults, cut values.
#include <gtest/gtest.h>

#include "kaltest/scratch.h"
#include "pl/winprofile.h"

namespace {

// Lookups use a different case from the file, and the section header has inner spaces, so matching
// must ignore both. The file mixes CRLF and LF endings on purpose.
TEST(WinProfile, StringsAndNumbers) {
  kaltest::ScratchDir dir;
  const std::string f = dir / "qlo.ini";
  kaltest::WriteFile(f,
                     "; comment\r\n"
                     "[other]\nname=wrong\n"
                     "[ QLO ]\r\n"
                     "  DbdPath =  C:\\dict\\ ; kept\r\n"
                     "empty=\n"
                     "num = 42xyz\n"
                     "neg=-7\n"
                     "big=70000\n"
                     "text=abc\n"
                     "hex=0x10\n"
                     "quoted=\"q\"\n"
                     "dup=first\ndup=second\n");
  char buf[8];
  struct {
    const char* key;
    const char* want;
    std::size_t n;
  } strings[] = {
      {"dbdpath", "C:\\dict", 7},  // cut to the buffer: 7 characters and the NUL
      {"EMPTY", "", 0},           {"missing", "dflt", 4}, {"quoted", "\"q\"", 3}, {"dup", "first", 5},
  };
  // An empty value counts as found and gives "", not the default; of duplicate keys the first
  // wins, and quotes stay in the value.
  for (const auto& c : strings) {
    EXPECT_EQ(pl::get_private_profile_string("qlo", c.key, "dflt", buf, f), c.n) << c.key;
    EXPECT_STREQ(buf, c.want) << c.key;
  }
  EXPECT_EQ(pl::get_private_profile_string("nosection", "name", "d", buf, f), 1u);
  EXPECT_EQ(pl::get_private_profile_string("qlo", "name", "d", buf, f), 1u);  // only [other] has it
  // A zero-length buffer has no room even for the NUL, so the count is 0.
  EXPECT_EQ(pl::get_private_profile_string("qlo", "text", "d", std::span<char>(buf, 0), f), 0u);

  struct {
    const char* key;
    std::int32_t want;
  } ints[] = {
      {"num", 42}, {"neg", -7}, {"big", 70000}, {"text", 0}, {"hex", 0}, {"empty", -1}, {"missing", -1},
  };
  // Digits are read up to the first other character: 42xyz gives 42, 0x10 gives 0 and abc gives 0.
  // An empty value gives the default here, unlike in the string read.
  for (const auto& c : ints)
    EXPECT_EQ(static_cast<std::int32_t>(pl::get_private_profile_int("Qlo", c.key, -1, f)), c.want) << c.key;
  EXPECT_EQ(pl::get_private_profile_int("qlo", "num", 5, dir / "none.ini"), 5u);
}

}  // namespace
