/*
 * Writes small profile files into a scratch install, changes them through the MV_ profile calls
 * and compares the exact bytes left on disk. The calls get the drive-less kPath, while the helpers
 * open the same file under the install's drive, so bytes are checked without going through the
 * reader under test. MV_UpdateProfileStr changes an existing key, MV_WriteProfileStr also inserts
 * one into an existing section, and MV_AddProfileSection makes the section, so a key in a new
 * section needs the add first. Refusal tests compare bytes too, since a refused call has to leave
 * the file as it was.
 */
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/profile.h"
#include "kaltest/scratch.h"

namespace {

constexpr const char* kPath = "/users/kalvor/misc/w.ini";

class ProfileWrite : public ::testing::Test {
 protected:
  std::string native() const { return install_.drive() + kPath; }
  void Put(const std::string& bytes) { kaltest::WriteFile(native(), bytes); }
  std::string Bytes() const { return kaltest::ReadFile(native()); }
  // Uses EXPECT because a gtest ASSERT cannot return from a function that yields a value. A wrong
  // status therefore fails the test but still hands the buffer back to the caller. The buffer is
  // larger than the longest value written here, so nothing is cut short by it.
  std::string Read(const char* section, const char* key, MV_Status expected = 0) {
    char buffer[400];
    EXPECT_EQ(MV_GetProfileStr(kPath, section, key, buffer, sizeof buffer, "<default>"), expected) << key;
    return buffer;
  }

  kaltest::ScratchInstall install_;
};

// The field runs from the value to the line end, comment included, and a value that fits is padded
// to the old width: "abc   # note" is 12 characters, so "xy" gets 10 blanks and later bytes do not
// move. A value that does not fit is written with five spare blanks after it, and the rest of the
// file shifts down.
TEST_F(ProfileWrite, UpdatesLayTheLineOutInPlace) {
  struct Case {
    const char* name;
    std::string before;
    const char* value;
    std::string after;
  } cases[] = {
      {"shorter value padded over the comment", "[S]\nkey = abc   # note\nnext = 1\n", "xy",
       "[S]\nkey = xy          \nnext = 1\n"},
      {"longer value moves the rest down", "[S]\nkey = ab\nnext = 1\n", "abcdef",
       "[S]\nkey = abcdef     \nnext = 1\n"},
      {"CR LF line keeps its CR LF", "[S]\r\nkey = abc\r\nnext = 1\r\n", "x", "[S]\r\nkey = x  \r\nnext = 1\r\n"},
      {"CR LF line, longer value", "[S]\r\nkey = a\r\nnext = 1\r\n", "abc",
       "[S]\r\nkey = abc     \r\nnext = 1\r\n"},
      {"a tab after the equals sign belongs to the field", "[S]\nkey =\tabc\n", "xy", "[S]\nkey =xy  \n"},
      {"unterminated last line gets a line end", "[S]\nkey = abc", "x", "[S]\nkey = x  \n"},
      {"only the first entry of the right section", "[T]\nkey = t\n[S]\nkey = 1\nkey = 2\n", "9",
       "[T]\nkey = t\n[S]\nkey = 9\nkey = 2\n"},
      {"the rest of an over-long line goes too", "[S]\nkey = " + std::string(250, 'a') + "\nnext = 1\n", "b",
       "[S]\nkey = b" + std::string(249, ' ') + "\nnext = 1\n"},
      {"bytes after a control-Z stay", "[S]\nkey = a\n\x1ajunk", "bcd", "[S]\nkey = bcd     \n\x1ajunk"},
  };
  for (const Case& c : cases) {
    Put(c.before);
    EXPECT_EQ(MV_UpdateProfileStr(kPath, "S", "key", c.value), 0u) << c.name;
    EXPECT_EQ(Bytes(), c.after) << c.name;
    EXPECT_EQ(Read("S", "key"), c.value) << c.name;
  }
  // The tail of the long line does not survive as a stray entry.
  Put("[S]\nkey = " + std::string(250, 'a') + "=\nnext = 1\n");
  // The old value ends in an equals sign, so a leftover tail would parse as an entry of its own
  // and the count below would be 3 instead of 2.
  ASSERT_EQ(MV_UpdateProfileStr(kPath, "S", "key", "b"), 0u);
  MV_ListHandle list = nullptr;
  ASSERT_EQ(MV_GetProfileSection(kPath, "S", &list), 0u);
  std::uint32_t count = 0;
  EXPECT_EQ(MV_ListGetElemNum(list, &count), 0u);
  EXPECT_EQ(count, 2u);
  // (void): a clean-up status is not what these tests check.
  (void)MV_ListDestroy(&list);
}

// The inserted line goes before existing keys and ends in a bare LF, even when the header above it
// ends in CR LF. A header without a line end gets one first, or the key would be glued to the
// bracket.
TEST_F(ProfileWrite, NewKeyGoesRightUnderTheHeader) {
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {"[A]\nk = 1\n[S]\nold = 1\n", "[A]\nk = 1\n[S]\nnew = v\nold = 1\n"},
      {"[S]\r\nold = 1\r\n", "[S]\r\nnew = v\nold = 1\r\n"},
      {"[ S ] # note\n", "[ S ] # note\nnew = v\n"},
      {"[S]", "[S]\nnew = v\n"},
  };
  for (const Case& c : cases) {
    Put(c.before);
    // Update runs first on the same file to show that it reports the absent key and inserts
    // nothing; the write that follows then starts from unchanged bytes.
    EXPECT_EQ(MV_UpdateProfileStr(kPath, "S", "new", "v"), PROFILE_NO_KEY);
    EXPECT_EQ(Bytes(), c.before);
    EXPECT_EQ(MV_WriteProfileStr(kPath, "S", "new", "v"), 0u);
    EXPECT_EQ(Bytes(), c.after);
  }
}

TEST_F(ProfileWrite, MissingSectionOrFileWritesNothing) {
  const std::string before = "[A]\nk = 1\n";
  Put(before);
  // For a missing section, update reports the missing key whereas write names the missing section.
  // Callers that branch on the status have to expect both.
  EXPECT_EQ(MV_UpdateProfileStr(kPath, "B", "k", "2"), PROFILE_NO_KEY);
  EXPECT_EQ(MV_WriteProfileStr(kPath, "B", "k", "2"), PROFILE_NO_SECTION);
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(MV_WriteProfileStr("/users/kalvor/misc/none.ini", "A", "k", "2"), PROFILE_OPEN_FAILED);
  EXPECT_EQ(MV_AddProfileSection("/users/kalvor/misc/none.ini", "A"), PROFILE_OPEN_FAILED);
  // A failed open must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(install_.drive() + "/users/kalvor/misc/none.ini"));
  EXPECT_EQ(MV_WriteProfileStr(nullptr, "A", "k", "2"), PROFILE_NO_FILENAME);
  EXPECT_EQ(MV_WriteProfileStr(kPath, nullptr, "k", "2"), PROFILE_NO_SECTIONNAME);
}

// The same bytes, LF, header, LF, go in each time. After a terminated line the first LF makes a
// blank line; after an unterminated one it only ends that line.
TEST_F(ProfileWrite, AddSectionAppendsAHeader) {
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {"[A]\nk = 1\n", "[A]\nk = 1\n\n[B]\n"},
      {"[A]\r\nk = 1\r\n", "[A]\r\nk = 1\r\n\n[B]\n"},
      {"[A]\nk = 1", "[A]\nk = 1\n[B]\n"},
      {"[A]\n\x1a", "[A]\n\n[B]\n\x1a"},  // before the control-Z, where readers still see it
  };
  for (const Case& c : cases) {
    Put(c.before);
    EXPECT_EQ(MV_AddProfileSection(kPath, "B"), 0u);
    EXPECT_EQ(Bytes(), c.after);
    // Proves that the new header can be found by a lookup, including the one placed ahead of a
    // control-Z.
    EXPECT_EQ(MV_WriteProfileStr(kPath, "B", "k", "2"), 0u);
    EXPECT_EQ(Read("B", "k"), "2");
  }
}

// "C" counts as existing although the file says "[ C ]", because blanks inside the brackets are
// not part of the name. That is also why a name with a leading blank is refused.
TEST_F(ProfileWrite, AddSectionRefusals) {
  const std::string before = "[A]\n[ C ]\n";
  struct Case {
    const char* file;
    const char* section;
    MV_Status status;
  } cases[] = {
      {kPath, "A", PROFILE_SECTION_EXISTS}, {kPath, "C", PROFILE_SECTION_EXISTS},
      {kPath, "a[b", PROFILE_SYNTAX},       {kPath, "ab]", PROFILE_SYNTAX},
      {kPath, "a\nb", PROFILE_SYNTAX},      {kPath, " lead", PROFILE_SYNTAX},  // no lookup would ever find it
      {kPath, "", PROFILE_NO_SECTIONNAME},  {kPath, nullptr, PROFILE_NO_SECTIONNAME},
      {"", "B", PROFILE_NO_FILENAME},       {nullptr, "B", PROFILE_NO_FILENAME},
  };
  for (const Case& c : cases) {
    Put(before);
    EXPECT_EQ(MV_AddProfileSection(c.file, c.section), c.status) << (c.section ? c.section : "null");
    EXPECT_EQ(Bytes(), before);
  }
  // With its two brackets a 212-character name makes a 214-character line, the same length as the
  // longest key line accepted in RefusesWhatNoLineCanHold. One character more is a syntax error.
  const std::string longest(212, 'n');
  EXPECT_EQ(MV_AddProfileSection(kPath, (longest + "n").c_str()), PROFILE_SYNTAX);
  EXPECT_EQ(MV_AddProfileSection(kPath, longest.c_str()), 0u);
  int exists = 0;
  EXPECT_EQ(MV_ProfileSectionExists(kPath, longest.c_str(), &exists), 0u);
  EXPECT_EQ(exists, 1);
}

// Each value takes three routes: inserted as a new key, written over an existing one, and doubled
// with an "x" added so that the update has to make room.
TEST_F(ProfileWrite, TrickyValuesReadBackUnchanged) {
  const std::string values[] = {
      "",
      "plain",
      "  leading blanks",
      "trailing blanks  ",
      "\ttab first",
      "a # b",
      "a\\#b",
      "say \"hi\"",
      "\"",
      "back\\slash",
      "\\",
      "end\\",
      "{open",
      "{a, b}",
      "{a} ",
      "#",
      "/ slashed",
      "[bracket",
      "tab\tinside",
      "x = y",
  };
  for (const std::string& v : values) {
    Put("[S]\nold = 1\n");
    ASSERT_EQ(MV_WriteProfileStr(kPath, "S", "new", v.c_str()), 0u) << v;
    EXPECT_EQ(Read("S", "new"), v) << Bytes();
    ASSERT_EQ(MV_WriteProfileStr(kPath, "S", "old", v.c_str()), 0u) << v;
    EXPECT_EQ(Read("S", "old"), v) << Bytes();
    ASSERT_EQ(MV_UpdateProfileStr(kPath, "S", "new", (v + v + "x").c_str()), 0u) << v;
    EXPECT_EQ(Read("S", "new"), v + v + "x") << Bytes();
    // The line of "old" lies below "new", so it has just been moved by the longer value and must
    // come through intact.
    EXPECT_EQ(Read("S", "old"), v) << Bytes();
  }
}

// Quoting is chosen by content: a hash or a leading blank forces quotes, a plain backslash does
// not. Inside quotes a tab, a quote and a backslash are escaped, so the four-part value in the
// last case grows accordingly.
TEST_F(ProfileWrite, ValuesAreQuotedOnlyWhenNeeded) {
  struct Case {
    const char* value;
    const char* line;
  } cases[] = {
      {"{a, \"b\"}", "k = {a, \"b\"}\n"},  // stays a brace list
      {"C:\\users\\kalvor", "k = C:\\users\\kalvor\n"},
      {"a#b", "k = \"a#b\"\n"},
      {" x\t\"y\"\\", "k = \" x\\t\\\"y\\\"\\\\\"\n"},
  };
  for (const Case& c : cases) {
    Put("[S]\n");
    ASSERT_EQ(MV_WriteProfileStr(kPath, "S", "k", c.value), 0u);
    EXPECT_EQ(Bytes(), std::string("[S]\n") + c.line);
  }
  MV_ListHandle list = nullptr;
  Put("[S]\n");
  ASSERT_EQ(MV_WriteProfileStr(kPath, "S", "k", "{1, 2}"), 0u);
  // Quoted, the braces would be plain text; reading the value as a list shows that they kept their
  // meaning.
  ASSERT_EQ(MV_GetProfileU32List(kPath, "S", "k", &list, 0), 0u);
  (void)MV_ListDestroy(&list);
}

// Covers both paths, since "k" exists and would be replaced while "n" would be inserted. Line
// breaks and control-Z are refused because quoting has no accepted form for them here.
TEST_F(ProfileWrite, RefusesWhatNoLineCanHold) {
  const std::string before = "[S]\nk = 1\n";
  struct Case {
    std::string key;
    std::string value;
  } cases[] = {
      {"k", "a\rb"},
      {"k", "a\nb"},
      {"k", "a\x1a"},
      {"n", "a\nb"},
      {"n", std::string(211, 'v')},  // "n = " and the value would not fit one line
      {"k", std::string(300, 'v')},
      {"[n", "v"},  // would start a section
      {" n", "v"},  // no lookup would find it
      {"n\n", "v"},
  };
  for (const Case& c : cases) {
    Put(before);
    EXPECT_EQ(MV_WriteProfileStr(kPath, "S", c.key.c_str(), c.value.c_str()), PROFILE_SYNTAX) << c.key;
    EXPECT_EQ(Bytes(), before) << c.key;
  }
  Put(before);
  // The longest value that fits: "n = " takes 4 characters and 210 more make 214.
  EXPECT_EQ(MV_WriteProfileStr(kPath, "S", "n", std::string(210, 'v').c_str()), 0u);
  EXPECT_EQ(Read("S", "n"), std::string(210, 'v'));
  EXPECT_EQ(Read("S", "k"), "1");
}

TEST_F(ProfileWrite, WhatIsWrittenReadsBackInAnyFile) {
  // Random files and values drawn from the syntax's own characters: a write
  // either succeeds and reads back exactly, or is refused and changes nothing.
  const std::string alphabet = "[]=#\"{},\\ \t\nkSx";
  // The fixed seed gives the same files and values on each run, so a failing round can be
  // repeated.
  std::mt19937 random(1103);
  auto draw = [&](std::size_t max) {
    std::string out;
    for (std::size_t n = random() % max; n > 0; --n) out += alphabet[random() % alphabet.size()];
    return out;
  };
  int written = 0;
  for (int round = 0; round < 150; ++round) {
    // The leading header guarantees that section S exists, whatever the random part adds. Lengths
    // stay below the argument: at most 199 characters here and 29 for the value.
    std::string before = "[S]\n" + draw(200);
    std::string value = draw(30);
    // A line feed is always refused, so leaving it in would waste rounds that should test quoting.
    for (char& c : value) {
      if (c == '\n') c = 'v';
    }
    Put(before);
    MV_Status s = MV_WriteProfileStr(kPath, "S", "k", value.c_str());
    if (s == 0) {
      ++written;
      EXPECT_EQ(Read("S", "k"), value) << before;
    } else {
      EXPECT_EQ(Bytes(), before);
    }
  }
  // Without this, a writer that refused everything would pass.
  EXPECT_GT(written, 100);
}

TEST_F(ProfileWrite, KeepsTheFilePermissions) {
  namespace fs = std::filesystem;
  Put("[S]\nk = 1\n");
  // Owner-only access differs from the usual mode of a new file, so a rewrite that lost the old
  // mode would show.
  fs::permissions(native(), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(MV_UpdateProfileStr(kPath, "S", "k", "2"), 0u);
  EXPECT_EQ(fs::status(native()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
