/*
 * Checks the profile readers: each test puts a text at one fixed path in a scratch installation
 * and reads it back by section and key as a string, number, boolean or list. The readers get the
 * file name on every call, so the file object has to live until the last read. A failed read still
 * stores something definite: the default for a single value, a null handle for a list. Lists that
 * were returned belong to the caller and are walked through the helpers below, then destroyed.
 */
#include "base/profile.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kaltest/scratch.h"

namespace {

// Given to the readers as it stands; the drive root is put in front of it when the file is
// written.
constexpr const char* kPath = "/users/kalvor/misc/test.ini";

// Every id of a list, in list order, as raw bytes of the list's id size.
std::vector<std::string> Ids(MV_ListHandle list) {
  std::vector<std::string> out;
  // The id size is asked from the list itself, so one loop serves string lists and lists of 2-byte
  // or 4-byte numbers alike.
  std::uint32_t size = 0;
  EXPECT_EQ(MV_ListGetIdSize(list, &size), 0u);
  std::string id(size, '\0');
  // Any non-zero status ends the walk, so an error halfway would show up as a list that is too
  // short. The null argument leaves out the data stored with each id.
  for (MV_Status s = MV_ListGetFirst(list, id.data(), nullptr); s == 0;
       s = MV_ListGetNext(list, id.data(), nullptr)) {
    out.push_back(id);
  }
  return out;
}

std::vector<std::string> Strings(MV_ListHandle list) {
  std::vector<std::string> out;
  // String ids have a fixed size, so each is cut at its first zero byte.
  for (const std::string& id : Ids(list)) out.emplace_back(id.c_str());
  return out;
}

// T must be the element type that the list was built with. The size check catches a mismatch, and
// memcpy avoids reading a number through a pointer that may be misaligned.
template <typename T>
std::vector<std::int64_t> Numbers(MV_ListHandle list) {
  std::vector<std::int64_t> out;
  for (const std::string& id : Ids(list)) {
    EXPECT_EQ(id.size(), sizeof(T));
    T v{};
    std::memcpy(&v, id.data(), sizeof v);
    out.push_back(v);
  }
  return out;
}

// A scratch installation holding one profile file at kPath.
class ProfileFile {
 public:
  // The installation member is constructed before this body runs, so its drive directory is known
  // when the file is written.
  explicit ProfileFile(const std::string& bytes) { kaltest::WriteFile(install_.drive() + kPath, bytes); }

 private:
  kaltest::ScratchInstall install_;
};

// Every read runs on both the LF and the CR LF form of the fixture.
class ProfileRead : public ::testing::TestWithParam<const char*> {
 protected:
  ProfileRead() : file_(kaltest::ReadFile(std::string(KAL_TEST_DATA_DIR "/") + GetParam())) {}
  ProfileFile file_;
};

INSTANTIATE_TEST_SUITE_P(LineEnds, ProfileRead, ::testing::Values("profile.ini", "profile_crlf.ini"),
                         [](const auto& info) {
                           // The suffix becomes part of the test name, where a dot isn't allowed,
                           // so "profile_crlf.ini" is cut to "profile_crlf".
                           const std::string file = info.param;
                           return file.substr(0, file.find('.'));
                         });

TEST_P(ProfileRead, ValuesFollowTheSyntax) {
  struct Case {
    const char* section;
    const char* key;
    MV_Status status;
    // The rows "long" and "tail" come from one overlong line: 207 characters of value and the 7
    // before them make up the 214 read first, and the remainder is parsed as a separate entry.
    std::string value;
  } cases[] = {
      {"ENG", "port", 0, "1"},  // the first of two entries
      {"ENG", "name", 0, "plain value"},
      {"ENG", "hashkept", 0, "a\\#b"},
      {"ENG", "quoted", 0, "a # b \"q\" back\\slash\ttab\nnl"},
      {"ENG", "afterquote", 0, "x"},
      {"ENG", "tabbed", 0, "tabbed value"},
      {"ENG", "empty", 0, ""},
      {"ENG", "braced", 0, "{one, \"two, half\", three }"},
      {"ENG", "gap", 0, "{a, b}"},
      {"ENG", "long", 0, std::string(207, 'x')},  // the first 214 characters of the line
      {"ENG", "tail", 0, std::string(79, 'y')},   // the rest, read as a line of its own
      {"ENG", "orphan", PROFILE_NO_KEY, "dflt"},  // before every header
      {"ENG", "Port", PROFILE_NO_KEY, "dflt"},
      {"SPACED", "key", 0, "right section"},
      {"SPACEDX", "key", 0, "wrong section"},
      {"BAD", "straydq", PROFILE_QUOTE, "dflt"},
      {"BAD", "unterminated", PROFILE_QUOTE, "dflt"},
      {"BAD", "commented", 0, "a#b"},
      {"LAST", "open", PROFILE_SYNTAX, "dflt"},
      {"NOSUCH", "key", PROFILE_NO_SECTION, "dflt"},
      {"eng", "port", PROFILE_NO_SECTION, "dflt"},
  };
  for (const Case& c : cases) {
    char buffer[300];
    std::memset(buffer, '*', sizeof buffer);
    // Section and key names are case-sensitive, and every row with a non-zero status must leave
    // the default in the buffer.
    EXPECT_EQ(MV_GetProfileStr(kPath, c.section, c.key, buffer, sizeof buffer, "dflt"), c.status)
        << c.section << " " << c.key;
    EXPECT_EQ(std::string(buffer), c.value) << c.section << " " << c.key;
  }
}

TEST_P(ProfileRead, CutsToTheBufferAndHandlesMissingNames) {
  // Room for three characters and the terminator: "plain value" becomes "pla" with status 0, so
  // cutting isn't reported. The default is cut in the same way.
  char buffer[4];
  EXPECT_EQ(MV_GetProfileStr(kPath, "ENG", "name", buffer, sizeof buffer, "dflt"), 0u);
  EXPECT_STREQ(buffer, "pla");
  EXPECT_EQ(MV_GetProfileStr(kPath, "ENG", "nokey", buffer, sizeof buffer, "default"), PROFILE_NO_KEY);
  EXPECT_STREQ(buffer, "def");

  // With both names null the default is taken and counts as success. If just one is null, the
  // status says which one is missing.
  struct Case {
    const char* file;
    const char* section;
    MV_Status status;
  } cases[] = {
      {nullptr, nullptr, 0},
      {kPath, nullptr, PROFILE_NO_SECTIONNAME},
      {nullptr, "ENG", PROFILE_NO_FILENAME},
      {"/users/kalvor/misc/missing.ini", "ENG", PROFILE_OPEN_FAILED},
  };
  for (const Case& c : cases) {
    char text[16] = "junk";
    EXPECT_EQ(MV_GetProfileStr(c.file, c.section, "port", text, sizeof text, "dflt"), c.status);
    EXPECT_STREQ(text, "dflt");
    // Starts at a value other than the default, so the check proves that the default was stored.
    int value = 5;
    EXPECT_EQ(MV_GetProfileInt(c.file, c.section, "port", &value, -3), c.status);
    EXPECT_EQ(value, -3);
  }
}

enum class Kind { U16, S16, U32, S32, Int, UInt };

// Reads key of [TYPES] with the typed read of `kind` and a default of 77
// (-77 for the signed ones); the result is widened for comparison.
MV_Status ReadTyped(Kind kind, const char* key, std::int64_t* out) {
  MV_Status s = 0;
  // Each reader writes through a pointer of its own width, so every case needs a local variable of
  // exactly that type. The assignment to the 64-bit result then keeps the sign.
  switch (kind) {
    case Kind::U16: {
      std::uint16_t v = 0;
      s = MV_GetProfileU16(kPath, "TYPES", key, &v, 77);
      *out = v;
      break;
    }
    case Kind::S16: {
      std::int16_t v = 0;
      s = MV_GetProfileS16(kPath, "TYPES", key, &v, -77);
      *out = v;
      break;
    }
    case Kind::U32: {
      std::uint32_t v = 0;
      s = MV_GetProfileU32(kPath, "TYPES", key, &v, 77);
      *out = v;
      break;
    }
    case Kind::S32: {
      std::int32_t v = 0;
      s = MV_GetProfileS32(kPath, "TYPES", key, &v, -77);
      *out = v;
      break;
    }
    case Kind::Int: {
      int v = 0;
      s = MV_GetProfileInt(kPath, "TYPES", key, &v, -77);
      *out = v;
      break;
    }
    case Kind::UInt: {
      unsigned v = 0;
      s = MV_GetProfileUInt(kPath, "TYPES", key, &v, 77);
      *out = v;
      break;
    }
  }
  return s;
}

// The same text can be valid for one type and not for another: "u16over" is 65536, out of range
// for U16 but fine for U32, and "s16low" is -32769, refused by S16 and accepted by Int. A negative
// number read as unsigned has a status of its own, apart from the range error.
TEST_P(ProfileRead, TypedReadsConvertOrStoreTheDefault) {
  struct Case {
    Kind kind;
    const char* key;
    MV_Status status;
    std::int64_t value;
  } cases[] = {
      {Kind::U16, "u16max", 0, 65535},
      {Kind::U16, "u16over", PROFILE_RANGE, 77},
      {Kind::U16, "neg", PROFILE_NEGATIVE, 77},
      {Kind::U16, "hex", 0, 16},
      {Kind::U16, "dec", 0, 10},
      {Kind::U16, "zeros", 0, 10},
      {Kind::U16, "upper", 0, 31},
      {Kind::U16, "lower", 0, 31},
      {Kind::U16, "xonly", 0, 31},
      {Kind::U16, "plus", 0, 42},
      {Kind::U16, "mixed", PROFILE_NOT_NUMBER, 77},
      {Kind::U16, "blank", PROFILE_NOT_NUMBER, 77},
      {Kind::U16, "pair", 0, 10},              // digits after the number keep it decimal
      {Kind::U16, "hexpair", 0, 16},           // anything else after it makes it hexadecimal
      {Kind::U16, "wrap", PROFILE_RANGE, 77},  // out of range even though it wraps to 1
      {Kind::U16, "missing", PROFILE_NO_KEY, 77},
      {Kind::S16, "s16min", 0, -32768},
      {Kind::S16, "s16low", PROFILE_RANGE, -77},
      {Kind::S16, "s16max", 0, 32767},
      {Kind::S16, "s16high", PROFILE_RANGE, -77},
      {Kind::S16, "neg", 0, -1},
      {Kind::S16, "neghex", 0, -16},
      {Kind::U32, "wrap", 0, 1},  // 32-bit reads are modulo 2^32
      {Kind::U32, "neg", PROFILE_NEGATIVE, 77},
      {Kind::U32, "u16over", 0, 65536},
      {Kind::S32, "neg", 0, -1},
      {Kind::S32, "neghex", 0, -16},
      {Kind::S32, "wrap", 0, 1},
      {Kind::Int, "s16low", 0, -32769},
      {Kind::Int, "mixed", PROFILE_NOT_NUMBER, -77},
      {Kind::UInt, "hex", 0, 16},
      {Kind::UInt, "neg", PROFILE_NEGATIVE, 77},
  };
  for (const Case& c : cases) {
    // No row expects 0, so a reader that stores nothing is noticed.
    std::int64_t value = 0;
    EXPECT_EQ(ReadTyped(c.kind, c.key, &value), c.status) << c.key;
    EXPECT_EQ(value, c.value) << c.key;
  }
}

TEST_P(ProfileRead, BooleansAreExactWords) {
  struct Case {
    const char* key;
    // Any non-zero default is stored as 1: a default of 7 gives 1 both for a missing key and for a
    // value that isn't a boolean word.
    int defaultValue;
    MV_Status status;
    int value;
  } cases[] = {
      {"t1", 0, 0, 1},
      {"t2", 0, 0, 1},
      {"f1", 1, 0, 0},
      {"f2", 1, 0, 0},
      {"cap", 1, PROFILE_NOT_BOOLEAN, 1},
      {"cap", 0, PROFILE_NOT_BOOLEAN, 0},
      {"dec", 7, PROFILE_NOT_BOOLEAN, 1},
      {"missing", 7, PROFILE_NO_KEY, 1},  // the default is read as "TRUE"
  };
  for (const Case& c : cases) {
    int value = -1;
    EXPECT_EQ(MV_GetProfileBool(kPath, "TYPES", c.key, &value, c.defaultValue), c.status) << c.key;
    EXPECT_EQ(value, c.value) << c.key;
  }
  int value = -1;
  // With null names the status is 0 and the default of 9 is again reduced to 1.
  EXPECT_EQ(MV_GetProfileBool(nullptr, nullptr, "t1", &value, 9), 0u);
  EXPECT_EQ(value, 1);
}

TEST_P(ProfileRead, StringListsKeepFileOrderAndQuotedCommas) {
  struct Case {
    const char* section;
    const char* key;
    // Empty braces give one empty element, not an empty list, and a trailing comma adds an empty
    // element at the end. A comma inside quotes doesn't separate.
    std::vector<std::string> elements;
  } cases[] = {
      {"LISTS", "strs", {"alpha", "be, ta", "gamma"}},
      {"ENG", "braced", {"one", "two, half", "three"}},  // over two lines
      {"LISTS", "braces", {""}},
      {"LISTS", "trailing", {"a", ""}},
      {"LISTS", "wide", {std::string(150, 'w'), "z"}},
  };
  for (const Case& c : cases) {
    MV_ListHandle list = nullptr;
    ASSERT_EQ(MV_GetProfileStrList(kPath, c.section, c.key, &list, 0), 0u) << c.key;
    EXPECT_EQ(Strings(list), c.elements) << c.key;
    // (void): a clean-up status is not what these tests check.
    (void)MV_ListDestroy(&list);
  }
  MV_ListHandle sorted = nullptr;
  // These strings are already in ascending order in the file, so the sorted list looks the same as
  // the unsorted one.
  ASSERT_EQ(MV_GetProfileStrList(kPath, "LISTS", "strs", &sorted, MV_LIST_SORTED), 0u);
  EXPECT_EQ(Strings(sorted), (std::vector<std::string>{"alpha", "be, ta", "gamma"}));
  (void)MV_ListDestroy(&sorted);
}

TEST_P(ProfileRead, NumericListsConvertEachElement) {
  MV_ListHandle list = nullptr;
  ASSERT_EQ(MV_GetProfileU32List(kPath, "LISTS", "nums", &list, 0), 0u);
  // Every element is converted by itself, so a hexadecimal one giving 16 doesn't change how its
  // neighbours are read.
  EXPECT_EQ(Numbers<std::uint32_t>(list), (std::vector<std::int64_t>{1, 16, 3}));
  (void)MV_ListDestroy(&list);

  ASSERT_EQ(MV_GetProfileU16List(kPath, "LISTS", "nums", &list, 0), 0u);
  EXPECT_EQ(Numbers<std::uint16_t>(list), (std::vector<std::int64_t>{1, 16, 3}));
  (void)MV_ListDestroy(&list);

  ASSERT_EQ(MV_GetProfileS16List(kPath, "LISTS", "s16", &list, 0), 0u);
  EXPECT_EQ(Numbers<std::int16_t>(list), (std::vector<std::int64_t>{-1, 2, -3}));
  (void)MV_ListDestroy(&list);

  ASSERT_EQ(MV_GetProfileS16List(kPath, "LISTS", "s16", &list, MV_LIST_SORTED), 0u);
  // Sorting goes by signed value, which puts -3 and -1 before 2; an unsigned comparison would put
  // them last.
  EXPECT_EQ(Numbers<std::int16_t>(list), (std::vector<std::int64_t>{-3, -1, 2}));
  (void)MV_ListDestroy(&list);

  ASSERT_EQ(MV_GetProfileS32List(kPath, "LISTS", "s16", &list, MV_LIST_SORTED), 0u);
  EXPECT_EQ(Numbers<std::int32_t>(list), (std::vector<std::int64_t>{-3, -1, 2}));
  (void)MV_ListDestroy(&list);

  ASSERT_EQ(MV_GetProfileBoolList(kPath, "LISTS", "bools", &list, 0), 0u);
  // Booleans are stored as 4-byte 1 or 0, which the size check in Numbers confirms.
  EXPECT_EQ(Numbers<std::uint32_t>(list), (std::vector<std::int64_t>{1, 0}));
  (void)MV_ListDestroy(&list);
}

TEST_P(ProfileRead, ListFailuresReturnNoList) {
  using Reader = MV_Status (*)(const char*, const char*, const char*, MV_ListHandle*, std::uint32_t);
  struct Case {
    Reader read;
    // "braces" fails for numbers because its one empty element is not a number. The U16 read of
    // "s16" stops at the negative elements that the S16 reader accepts.
    const char* key;
    MV_Status status;
  } cases[] = {
      {MV_GetProfileU32List, "braces", PROFILE_NOT_NUMBER},    {MV_GetProfileU16List, "s16", PROFILE_NEGATIVE},
      {MV_GetProfileBoolList, "badbool", PROFILE_NOT_BOOLEAN}, {MV_GetProfileStrList, "notlist", PROFILE_SYNTAX},
      {MV_GetProfileStrList, "afterq", PROFILE_SYNTAX},        {MV_GetProfileStrList, "unclosed", PROFILE_SYNTAX},
      {MV_GetProfileStrList, "openq", PROFILE_QUOTE},          {MV_GetProfileStrList, "missing", PROFILE_NO_KEY},
  };
  for (const Case& c : cases) {
    // A non-null dummy that is never followed: the null seen afterwards must have been stored by
    // the failing call.
    MV_ListHandle list = reinterpret_cast<MV_ListHandle>(&list);
    EXPECT_EQ(c.read(kPath, "LISTS", c.key, &list, 0), c.status) << c.key;
    EXPECT_EQ(list, nullptr) << c.key;
  }
}

TEST_P(ProfileRead, SectionNamesComeInReverseFileOrder) {
  MV_ListHandle list = nullptr;
  ASSERT_EQ(MV_GetProfileSections(kPath, &list), 0u);
  // "[ SPACED ]" is listed with an empty name: the name stops at the first blank.
  EXPECT_EQ(Strings(list), (std::vector<std::string>{"LAST", "12a", "7", "100", "ENUM", "LISTS", "TYPES", "BAD",
                                                     "", "SPACEDX", "ENG"}));
  (void)MV_ListDestroy(&list);
  ASSERT_EQ(MV_GetProfileNumericSections(kPath, &list), 0u);
  // A name has to be digits throughout, so "12a" is left out. The order is reversed here too.
  EXPECT_EQ(Strings(list), (std::vector<std::string>{"7", "100"}));
  (void)MV_ListDestroy(&list);
}

TEST_P(ProfileRead, SectionEntriesSkipCommentsAndJoinBracedLines) {
  MV_ListHandle list = nullptr;
  ASSERT_EQ(MV_GetProfileSection(kPath, "ENUM", &list), 0u);
  std::vector<std::pair<std::string, std::string>> entries;
  // The list calls are given no buffer sizes, so these arrays must be at least as large as the
  // list's ids and data.
  char key[33];
  char value[800];
  for (MV_Status s = MV_ListGetFirst(list, key, value); s == 0; s = MV_ListGetNext(list, key, value)) {
    entries.emplace_back(key, value);
  }
  (void)MV_ListDestroy(&list);
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                         {"alpha", "1"}, {"beta", "two words"}, {"gamma", "{a, b}"}, {"delta", "q"}}));

  // "ENG" holds the key "port" twice. Reading that key alone returns the first value, but listing
  // the whole section refuses the duplicate.
  struct Case {
    const char* section;
    MV_Status status;
  } failures[] = {
      {"ENG", PROFILE_DUPLICATE_KEY},
      {"BAD", PROFILE_QUOTE},
      {"NOSUCH", PROFILE_NO_SECTION},
  };
  for (const Case& c : failures) {
    list = reinterpret_cast<MV_ListHandle>(&list);
    EXPECT_EQ(MV_GetProfileSection(kPath, c.section, &list), c.status) << c.section;
    EXPECT_EQ(list, nullptr);
  }
}

// A missing section is an answer, not an error: the status is 0 and the flag is 0. "SPACE" must
// not match by being the start of "SPACED".
TEST_P(ProfileRead, SectionExists) {
  struct Case {
    const char* section;
    int exists;
  } cases[] = {{"ENG", 1}, {"SPACED", 1}, {"SPACE", 0}, {"NOSUCH", 0}};
  for (const Case& c : cases) {
    int exists = -1;
    EXPECT_EQ(MV_ProfileSectionExists(kPath, c.section, &exists), 0u);
    EXPECT_EQ(exists, c.exists) << c.section;
  }
  int exists = -1;
  // A file that can't be opened is reported through the status, so the flag has to be read after
  // checking it.
  EXPECT_EQ(MV_ProfileSectionExists("/users/kalvor/misc/missing.ini", "ENG", &exists), PROFILE_OPEN_FAILED);
}

TEST(ProfileSections, DuplicateNamesGiveNoList) {
  struct Case {
    // In the numeric case "[12 ]" is cut at the blank and so collides with "[12]".
    const char* text;
    MV_Status (*read)(const char*, MV_ListHandle*);
  } cases[] = {
      {"[A]\n[B]\n[A]\n", MV_GetProfileSections},
      {"[ X ]\n[ Y]\n", MV_GetProfileSections},  // both listed as ""
      {"[12]\n[B]\n[12 ]\n", MV_GetProfileNumericSections},
  };
  for (const Case& c : cases) {
    ProfileFile file(c.text);
    MV_ListHandle list = reinterpret_cast<MV_ListHandle>(&list);
    EXPECT_EQ(c.read(kPath, &list), PROFILE_SECTION_EXISTS) << c.text;
    EXPECT_EQ(list, nullptr);
  }
}

TEST(ProfileText, ControlZEndsTheFile) {
  // The hexadecimal escape ends at the bracket. A letter from A to F or a digit right after it
  // would be taken into the escape.
  ProfileFile file("[A]\r\nk = 1\r\n\x1a[B]\r\nk = 2\r\n");
  char buffer[8];
  EXPECT_EQ(MV_GetProfileStr(kPath, "A", "k", buffer, sizeof buffer, ""), 0u);
  EXPECT_STREQ(buffer, "1");
  // Section B lies behind the 0x1A byte, so it doesn't exist for the reader.
  EXPECT_EQ(MV_GetProfileStr(kPath, "B", "k", buffer, sizeof buffer, ""), PROFILE_NO_SECTION);
}

TEST(ProfileText, UnterminatedValuesStopAtTheEndOfTheFile) {
  // Nothing past the bytes of the file may be read, whatever the file ends with.
  struct Case {
    const char* text;
    MV_Status status;
  } cases[] = {
      {"[A]\nk = \"abc\\", PROFILE_QUOTE}, {"[A]\nk = {a,\n  b", PROFILE_SYNTAX},
      {"[A]\nk = {", PROFILE_SYNTAX},      {"[A]\nk =", 0},
      {"[A", PROFILE_NO_SECTION},          {"[", PROFILE_NO_SECTION},
  };
  for (const Case& c : cases) {
    ProfileFile file(c.text);
    char buffer[16];
    // A value that ends right after the equals sign is valid and empty. A header without its
    // closing bracket opens no section, so "A" isn't found.
    EXPECT_EQ(MV_GetProfileStr(kPath, "A", "k", buffer, sizeof buffer, "d"), c.status) << c.text;
    MV_ListHandle list = nullptr;
    // Reading the whole section must report the same status as reading the single key.
    EXPECT_EQ(MV_GetProfileSection(kPath, "A", &list), c.status) << c.text;
    (void)MV_ListDestroy(&list);
    // Listing the names succeeds for all six texts, since a broken value or header doesn't make it
    // fail.
    EXPECT_EQ(MV_GetProfileSections(kPath, &list), 0u);
    (void)MV_ListDestroy(&list);
  }
}

TEST(ProfileText, ArbitraryBytesNeverReadOutOfBounds) {
  // Files made of the syntax's own characters, cut anywhere; run under the
  // address sanitizer this shows that no reader runs past what it holds.
  const std::string alphabet = "[]=#\"{},\\ \t\r\n\x1a-xA0";
  // A fixed seed: the standard defines the output of mt19937, so every run builds the same files
  // and a failure can be repeated.
  std::mt19937 random(1103);
  for (int round = 0; round < 300; ++round) {
    // Even rounds start inside a value, so the value parsers are reached each time; odd rounds
    // leave even the header to chance.
    std::string text = round % 2 == 0 ? "[A]\nk = " : "";
    std::size_t length = random() % 500;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    ProfileFile file(text);
    char buffer[16];
    (void)MV_GetProfileStr(kPath, "A", "k", buffer, sizeof buffer,
                           "");  // any status will do: only crashes matter here
    std::uint16_t u16 = 0;
    (void)MV_GetProfileU16(kPath, "A", "k", &u16, 0);  // any status will do: only crashes matter here
    MV_ListHandle list = nullptr;
    if (MV_GetProfileStrList(kPath, "A", "k", &list, 0) == 0) (void)MV_ListDestroy(&list);
    if (MV_GetProfileS32List(kPath, "A", "k", &list, MV_LIST_SORTED) == 0) (void)MV_ListDestroy(&list);
    if (MV_GetProfileSection(kPath, "A", &list) == 0) (void)MV_ListDestroy(&list);
    if (MV_GetProfileSections(kPath, &list) == 0) (void)MV_ListDestroy(&list);
    // Holds only if failing readers store null and MV_ListDestroy resets the handle, so a list
    // left over from any of the four reads would show here.
    EXPECT_EQ(list, nullptr);
  }
}

TEST(ProfileModule, VersionAndErrorClasses) {
  char text[16];
  // The function is given no size, so the buffer must have room for the text and its terminator: 8
  // bytes for "A.01.02".
  ProfileVersionGet(text);
  EXPECT_STREQ(text, "A.01.02");
  // Callers test a non-zero status first; 0 itself is no "missing" status.
  EXPECT_TRUE(IsProfileError(0));
  // A missing section or key doesn't count as an error, which lets a caller accept the default but
  // still stop on an unreadable file or a bad quote.
  EXPECT_FALSE(IsProfileError(PROFILE_NO_SECTION));
  EXPECT_FALSE(IsProfileError(PROFILE_NO_KEY));
  EXPECT_TRUE(IsProfileError(PROFILE_OPEN_FAILED));
  EXPECT_TRUE(IsProfileError(PROFILE_QUOTE));
}

}  // namespace
