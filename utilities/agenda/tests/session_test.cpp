// The session and search helpers: the command-line checker and the
// parameter readers with the messages they print, the small texts, the file
// search, and connecting, signing on and finding a user against a real
// engine on a fresh node.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "agenda/status.h"
#include "agenda/um_session.h"
#include "client/baseaccess.h"
#include "client/items.h"
#include "client/passwords.h"
#include "client/signon.h"
#include "engine_run.h"
#include "kaltest/scratch.h"
#include "pl/net.h"

namespace {

// An argument vector the helpers may keep pointers into.
struct Argv {
  // The strings own the characters and ptrs points into them, so words must not change once
  // Point() has run: a short string keeps its text inside the string object, and a reallocation
  // would leave the pointers dangling.
  std::vector<std::string> words;
  std::vector<char*> ptrs;
  Argv(std::initializer_list<const char*> list) : words(list.begin(), list.end()) { Point(); }
  // A member-wise copy would take over pointers into the other object's strings. Copying the words
  // alone and pointing again gives each copy its own vector, which matters where an Argv is passed
  // by value or stored in a table row.
  Argv(const Argv& other) : words(other.words) { Point(); }
  Argv& operator=(const Argv&) = delete;
  // Appends, so it may run once per object, from a constructor. The null at the end gives the
  // vector the shape main() receives.
  void Point() {
    for (std::string& w : words) ptrs.push_back(w.data());
    ptrs.push_back(nullptr);
  }
  // Counts the words and not the closing null, as argc does.
  int argc() const { return static_cast<int>(words.size()); }
  char** argv() { return ptrs.data(); }
};

// The messages under test quote the host name, so the expected texts are built from the name of
// the machine the test runs on.
std::string LocalHost() {
  std::string host;
  EXPECT_TRUE(pl::host_name(host));
  return host;
}

// ------------------------------------------------------------ command line

constexpr const char* kFlags[] = {"-v", "-q"};
constexpr const char* kValues[] = {"-n", "-f"};
constexpr const char* kRequired[] = {"-f"};
// kFirst and kSecond are read side by side: the entries at one index are two options that exclude
// each other, here -v and -q.
constexpr const char* kFirst[] = {"-v"};
constexpr const char* kSecond[] = {"-q"};
constexpr const char* kUsage = "usage: prog -f file [-n node] [-v|-q]\n";

TEST(SessionCommandLine, TheCheckerNamesTheFirstBadWordOrMissingOption) {
  struct Row {
    std::initializer_list<const char*> words;
    MV_Status status;
    // Position in argv of the word at fault, or -1 when there is none, which holds both for a good
    // line and for a missing option.
    int bad;
    std::string err;
  };
  // An error message is its own line, then a blank line, then the usage text.
  const std::string usage = std::string("\n") + kUsage;
  const Row rows[] = {
      {{"prog", "-f", "x"}, 0, -1, ""},
      {{"prog", "-v", "-n", "3", "-f", "x"}, 0, -1, ""},
      // A word that is no option, a flag the lists do not know.
      {{"prog", "x", "-f", "y"}, UM_USAGE, 1, "prog: usage error, bad argument \"x\"\n" + usage},
      {{"prog", "-z", "-f", "x"}, UM_USAGE, 1, "prog: usage error, bad argument \"-z\"\n" + usage},
      // A value option whose value is missing stands where only a flag may.
      {{"prog", "-n", "-f", "x"}, UM_USAGE, 1, "prog: usage error, bad argument \"-n\"\n" + usage},
      {{"prog", "-v", "-f"}, UM_USAGE, 2, "prog: usage error, bad argument \"-f\"\n" + usage},
      // A flag given a value is read as a value option.
      {{"prog", "-v", "1", "-f", "x"}, UM_USAGE, 1, "prog: usage error, bad argument \"-v\"\n" + usage},
      {{"prog", "-v"}, UM_USAGE, -1, "prog: usage error, missing argument \"-f\"\n" + usage},
      {{"prog", "-f", "x", "-q", "-v"}, UM_USAGE, 4, "prog: usage error, bad argument \"-v\"\n" + usage},
  };
  for (const Row& row : rows) {
    Argv a(row.words);
    // No row expects 99, so a call that left the position unset would fail even in the rows that
    // succeed.
    int bad = 99;
    testing::internal::CaptureStderr();
    // The five counts belong to the lists that follow: two flags, two value options, one entry in
    // each of the next two lists, and one excluding pair. The two lists of a pair share the last
    // count.
    const MV_Status st = um_CommandLineArgsVerify(a.argc(), a.argv(), 2, 2, 1, 1, 1, kFlags, kValues, kRequired,
                                                  kRequired, kFirst, kSecond, kUsage, &bad);
    // The capture has to end in each pass, since googletest allows one stderr capture at a time.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(st, row.status) << a.words[1];
    EXPECT_EQ(bad, row.bad) << a.words[1];
    EXPECT_EQ(err, row.err) << a.words[1];
  }
}

// The words "-f x" are in order, so each refusal below must come from the argument count or from
// an option list.
TEST(SessionCommandLine, ABrokenVectorOrOptionListIsRefusedBeforeAnyWordIsRead) {
  Argv a{"prog", "-f", "x"};
  const char* noDash[] = {"f"};
  // A list whose count says one entry while the entry itself is null.
  const char* none[] = {nullptr};
  int bad = 0;
  // All list counts are zero here, which leaves the argc of 0 as the one thing to refuse.
  EXPECT_EQ(um_CommandLineArgsVerify(0, a.argv(), 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, &bad),
            UM_BAD_ARGV);
  EXPECT_EQ(um_CommandLineArgsVerify(a.argc(), a.argv(), 0, 2, 1, 0, 0, nullptr, kValues, noDash, nullptr, nullptr,
                                     nullptr, nullptr, &bad),
            UM_OPTION_NOT_DASH);
  // A null entry gets the same status as an entry without its dash.
  EXPECT_EQ(um_CommandLineArgsVerify(a.argc(), a.argv(), 1, 2, 0, 0, 0, none, kValues, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, &bad),
            UM_OPTION_NOT_DASH);
  // The pair count is 1 but the second list of the pair is null, so -v has no partner.
  EXPECT_EQ(um_CommandLineArgsVerify(a.argc(), a.argv(), 0, 2, 0, 0, 1, nullptr, kValues, nullptr, nullptr, kFirst,
                                     nullptr, nullptr, &bad),
            UM_OPTION_NOT_DASH);
}

TEST(SessionCommandLine, AnOptionIsFoundFromPositionOneAndAValueMayNotBeMissing) {
  // The program word is itself "-f", so a search that began at position 0 would answer 0 instead
  // of 2.
  Argv a{"-f", "-x", "-f", "v", "-last"};
  int at = 0;
  // With true the option must have a word after it: the -f at position 2 is followed by "v".
  EXPECT_EQ(um_CommandLineArgIndexGet(a.argc(), a.argv(), "-f", true, &at), 0u);
  EXPECT_EQ(at, 2);  // the program word does not count
  // An option that is not there is no error. The status stays 0 and the position becomes -1.
  EXPECT_EQ(um_CommandLineArgIndexGet(a.argc(), a.argv(), "-y", false, &at), 0u);
  EXPECT_EQ(at, -1);
  EXPECT_EQ(um_CommandLineArgIndexGet(a.argc(), a.argv(), "-last", false, &at), 0u);
  EXPECT_EQ(at, 4);
  // "-last" is the final word, so asking for its value fails, while the call above without that
  // demand succeeds.
  EXPECT_EQ(um_CommandLineArgIndexGet(a.argc(), a.argv(), "-last", true, &at), UM_USAGE);
}

TEST(SessionCommandLine, ANodeIdIsDecimalDigitsUpTo65535) {
  struct Row {
    const char* text;
    MV_Status status;
    // The refused rows expect 9, the value set before the call: a failed read leaves the caller's
    // id alone.
    std::uint16_t id;
  };
  // 65535 is the largest value sixteen bits hold; 65536 would wrap to 0 if it were merely
  // narrowed. The row of twenty nines exceeds even 64 bits, so the reader must notice overflow
  // while it converts. The sign and the leading blank are forms that strtoul would accept.
  const Row rows[] = {{"1", 0, 1},
                      {"0", 0, 0},
                      {"65535", 0, 65535},
                      {"007", 0, 7},
                      {"", UM_USAGE, 9},
                      {"12a", UM_USAGE, 9},
                      {"-1", UM_USAGE, 9},
                      {" 1", UM_USAGE, 9},
                      {"65536", UM_USAGE, 9},
                      {"99999999999999999999", UM_USAGE, 9}};
  for (const Row& row : rows) {
    std::uint16_t id = 9;
    EXPECT_EQ(um_NodeIdFromStrGet(row.text, &id), row.status) << '"' << row.text << '"';
    EXPECT_EQ(id, row.id) << '"' << row.text << '"';
  }
  std::uint16_t id = 0;
  // A null text has its own status, apart from the usage error that an empty text gets.
  EXPECT_EQ(um_NodeIdFromStrGet(nullptr, &id), UM_NULL_ARGUMENT);
}

TEST(SessionCommandLine, TheParametersAreReadWithTheirMessages) {
  struct Row {
    std::initializer_list<const char*> words;
    // When false, the helper gets a null alias buffer, and then a node given by name is refused as
    // an invalid id.
    bool aliasBuffer;
    // The size told to the helper, which may be less than the 100 bytes really there, to provoke
    // the size check.
    std::uint32_t hostSize;
    MV_Status status;
    std::string err;
    std::uint16_t node;
    std::string alias;
    std::string host;  // "=" for the machine's own name
    std::string password;
  };
  // Sizes decide several rows. "localhost" has 9 characters and needs 10 with its terminator, so a
  // size of 9 is too small. "MainOffice" is cut to 7 characters for the alias buffer of 8, but a
  // password of 16 characters is refused by its buffer of 16 and not cut. The name under .invalid
  // cannot resolve, because that top-level domain is reserved.
  const Row rows[] = {
      {{"prog"}, true, 100, 0, "", 0, "", "=", ""},
      {{"prog", "-n", "7", "-p", "sesame"}, true, 100, 0, "", 7, "", "=", "sesame"},
      {{"prog", "-n", "Main"}, true, 100, 0, "", 0, "Main", "=", ""},
      {{"prog", "-n", "MainOffice"}, true, 100, 0, "", 0, "MainOff", "=", ""},  // cut to the buffer
      {{"prog", "-n", "Main"}, false, 100, UM_USAGE, "prog: invalid nodeid for \"-n\" option\n", 0, "", "", ""},
      {{"prog", "-n"}, true, 100, UM_USAGE, "prog: missing nodeid for \"-n\" option\n", 0, "", "", ""},
      {{"prog", "-host", "localhost"}, true, 100, 0, "", 0, "", "localhost", ""},
      {{"prog", "-host", "localhost"}, true, 9, UM_BUFFER_TOO_SMALL, "", 0, "", "", ""},
      {{"prog", "-host", "no-such-host.invalid"},
       true,
       100,
       UM_USAGE,
       "prog: unknown hostname for \"-host\" option\n",
       0,
       "",
       "",
       ""},
      {{"prog", "-host"}, true, 100, UM_USAGE, "prog: missing hostname for \"-host\" option\n", 0, "", "", ""},
      {{"prog", "-p"}, true, 100, UM_USAGE, "prog: missing password for \"-p\" option\n", 0, "", "=", ""},
      {{"prog", "-p", "0123456789abcdef"}, true, 100, UM_BUFFER_TOO_SMALL, "", 0, "", "=", ""},
  };
  for (const Row& row : rows) {
    Argv a(row.words);
    const std::string what = a.words.size() > 1 ? a.words[1] + " " + a.words.back() : "none";
    std::uint16_t node = 99;
    // The alias and the password start as "x" and the node as 99, so the rows that expect empty
    // texts and node 0 prove that the helper sets its outputs when the options are absent.
    char alias[8] = "x", host[100] = "", password[16] = "x";
    testing::internal::CaptureStderr();
    const MV_Status st = um_ParametersGet(a.argc(), a.argv(), row.hostSize, sizeof alias, sizeof password, &node,
                                          host, row.aliasBuffer ? alias : nullptr, password);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.err) << what;
    EXPECT_EQ(st, row.status) << what;
    // After a failure the outputs are not compared, so the values that the failing rows list for
    // them play no part.
    if (st != 0) continue;
    EXPECT_EQ(node, row.node) << what;
    EXPECT_EQ(std::string(alias), row.alias) << what;
    EXPECT_EQ(std::string(host), row.host == "=" ? LocalHost() : row.host) << what;
    EXPECT_EQ(std::string(password), row.password) << what;
  }
}

// ------------------------------------------------------------ small texts

TEST(SessionTexts, CaseFoldedComparisonAnswersMinusOneZeroOrOne) {
  struct Row {
    const char* a;
    const char* b;
    // The exact number is compared, not just its sign.
    int result;
  };
  // The bytes alone would put "B" (66) before "a" (97); folded, b comes after a and the answer is
  // 1. "Z" (90) against "[" (91) tells the direction of folding: in lower case z (122) is greater,
  // while folding to upper case would give -1. A text that is the beginning of the other sorts
  // first.
  const Row rows[] = {{"Main", "MAIN", 0}, {"", "", 0},      {"abc", "abd", -1}, {"B", "a", 1},
                      {"ab", "abc", -1},   {"abc", "AB", 1}, {"Z", "[", 1}};  // folded to 'z', after '['
  for (const Row& row : rows) EXPECT_EQ(um_StrCaseCompare(row.a, row.b), row.result) << row.a << " " << row.b;
}

TEST(SessionTexts, ABlankTextHasTheLengthAskedAndNoneForZero) {
  // A pointer that is not null and is not followed, so that the null expected after a length of 0
  // must have been stored by the call.
  char* text = reinterpret_cast<char*>(1);
  ASSERT_EQ(um_AllocBlankStr(0, &text), 0u);
  EXPECT_EQ(text, nullptr);
  ASSERT_EQ(um_AllocBlankStr(6, &text), 0u);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "      ");
  // The text belongs to the caller and is given back with free(), not delete.
  std::free(text);
}

TEST(SessionTexts, TheX400TextJoinsTheNonEmptyFieldsInTheirOrder) {
  KalItem empty{};
  KalItem full{};
  std::strcpy(full.x400Name.surname, "Amsel");
  std::strcpy(full.x400Name.givenName, "Ann");
  std::strcpy(full.x400Name.initials, "AM");
  std::strcpy(full.x400Name.generation, "III");
  // Each of the four units gets one letter, 'a' to 'd'. The item was zeroed, so the byte after
  // each letter ends the text.
  for (int u = 0; u < 4; ++u) full.x400Address.orgUnit[u][0] = static_cast<char>('a' + u);
  std::strcpy(full.x400Address.organisation, "Acme");
  std::strcpy(full.x400Address.country, "DE");
  std::strcpy(full.x400Address.admd, "Post");
  std::strcpy(full.x400Address.prmd, "Acme");
  KalItem gaps{};
  std::strcpy(gaps.x400Name.givenName, "Bo");
  // The third unit is filled while the first two are empty. It must still come out as OU3, so the
  // label follows the place in the array and not a count of the filled units.
  std::strcpy(gaps.x400Address.orgUnit[2], "Sales");
  std::strcpy(gaps.x400Address.prmd, "P");
  // Fields filled to their last byte end at the field.
  KalItem brim{};
  // No byte is left for a terminator, so a formatter that relied on one would run on into the next
  // field. The expected text has 41 and 17 letters, the sizes of the two fields.
  std::memset(brim.x400Name.surname, 'S', sizeof brim.x400Name.surname);
  std::memset(brim.x400Name.givenName, 'G', sizeof brim.x400Name.givenName);
  struct Row {
    const KalItem* item;
    std::string text;
  };
  const Row rows[] = {
      {&empty, ""},
      {&full, "S=Amsel/G=Ann/I=AM/X=III/OU1=a/OU2=b/OU3=c/OU4=d/O=Acme/C=DE/ADMD=Post/PRMD=Acme"},
      {&gaps, "G=Bo/OU3=Sales/PRMD=P"},
      {&brim, "S=" + std::string(41, 'S') + "/G=" + std::string(17, 'G')},
  };
  // Each text is a new allocation, freed within the pass.
  for (const Row& row : rows) {
    char* text = nullptr;
    ASSERT_EQ(um_UserX400DataFormat(row.item, &text), 0u);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), row.text);
    std::free(text);
  }
}

TEST(SessionTexts, ASearchTextIsUpperCasedInPlaceAndMustBeGiven) {
  // An array and not a pointer to a literal, because the call writes into the text.
  char text[] = "s=amsel/g=ann*";
  ASSERT_EQ(um_X400SearchStrAdjust(text), 0u);
  EXPECT_STREQ(text, "S=AMSEL/G=ANN*");
  EXPECT_EQ(um_X400SearchStrVerify(text), 0u);
  EXPECT_EQ(um_X400SearchStrVerify(nullptr), UM_NULL_ARGUMENT);
}

TEST(SessionTexts, TheFileSearchFindsFixedTextsAndRunsNoShell) {
  kaltest::ScratchDir dir;
  const std::string file = dir / "names.txt";
  // This file comes into being only if a shell carries out one of the touch commands in the texts.
  const std::string marker = dir / "ran";
  // The trap is both a line of the file and a search text: taken literally it is found, while a
  // shell would replace it by the output of touch.
  const std::string trap = "$(touch " + marker + ")";
  kaltest::WriteFile(file, "Amsel, Ann\nBrandt.*\n" + trap + "\n");
  struct Row {
    std::string text;
    std::string file;
    MV_Status status;
    bool found;
  };
  // "Br.ndt" would match "Brandt" as a pattern, so its miss shows that the dot is taken literally.
  // A file that is missing gives an error status, not a plain "not found".
  const Row rows[] = {
      {"Ann", file, 0, true},
      {"Brandt.*", file, 0, true},  // a fixed string, not a pattern
      {"Br.ndt", file, 0, false},
      {trap, file, 0, true},
      {"x; touch " + marker, file, 0, false},
      {"`touch " + marker + "`", file, 0, false},
      // Not an option of the search. The blank keeps it from matching the
      // scratch directory's random name in the trap line ("kaltest-v...").
      {"-v ", file, 0, false},
      {"Ann", dir / "missing.txt", UM_SEARCH_FAILED, false},
  };
  for (const Row& row : rows) {
    // Starts as the opposite of what is expected, so a call that does not write its answer fails
    // the row. For the missing file this means that false must be stored on failure too.
    bool found = !row.found;
    EXPECT_EQ(um_StringInFile(row.text.c_str(), row.file.c_str(), &found), row.status) << row.text;
    EXPECT_EQ(found, row.found) << row.text;
  }
  // Checked after the last row, so it covers all the searches above.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// ------------------------------------------------------------ against an engine

class SessionEngine : public ::testing::Test {
 protected:
  // The ini file has to be complete before a test calls Open(), since the helpers find the engine
  // and the node's aliases through it.
  void SetUp() override {
    run_ = std::make_unique<clienttest::EngineRun>();
    // The helpers use the utilities' own section; it reaches the engine as
    // the client tests' section does, and node 1 gets two aliases.
    const std::string misc = run_->Drive() + "/users/kalvor/misc/";
    std::string section = kaltest::ReadFile(run_->Drive() + clienttest::EngineRun::kIni);
    // Renames the heading in the copy just read. If "[CLT]" were absent, find() would give npos
    // and replace() would throw.
    section.replace(section.find("[CLT]"), 5, "[UTL]");
    std::string ini = kaltest::ReadFile(misc + "kalvor.ini");
    const std::string node = "[1]\nname = 01\n";
    // The alias line goes in directly after this exact block, so a change in how the node section
    // is written stops the setup here and prints the file.
    ASSERT_NE(ini.find(node), std::string::npos) << ini;
    ini.replace(ini.find(node), node.size(), node + "aliases = Main,Sales\n");
    // Writes the changed file with the renamed section at its end. A test below relies on that
    // section being the last one.
    kaltest::WriteFile(misc + "kalvor.ini", ini + section);
    host_ = LocalHost();
  }
  void TearDown() override {
    // Closes the session a test left open. Tests that close their own have ba_ back at null and
    // skip this.
    if (ba_ != nullptr) {
      EXPECT_EQ(um_HostDisconnectAndNodeClose(&ba_), 0u);
    }
    // The engine's log has to be printed before the reset, which destroys the object that provides
    // it.
    if (HasFailure()) std::cerr << run_->Log();
    run_.reset();
  }

  // Opens a session into ba_. Node 0 with an empty alias names no node. Whatever the helper prints
  // is captured even when the caller does not ask for it, so the capture is closed on each path.
  MV_Status Open(const char* alias, std::uint16_t node, std::string* err = nullptr) {
    // The word "prog" is where the "prog: " at the head of the expected messages comes from.
    Argv a{"prog"};
    testing::internal::CaptureStderr();
    const MV_Status st = um_HostConnectAndNodeOpen(a.argc(), a.argv(), host_.c_str(), alias, node, &ba_);
    const std::string text = testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = text;
    return st;
  }
  // Signs on as system operator over the open session. The password goes in through a local buffer
  // because the helper is expected to overwrite it.
  MV_Status SysOp(Argv a, const char* password, std::string* err = nullptr) {
    char buffer[64] = {};
    std::strncpy(buffer, password, sizeof buffer - 1);
    testing::internal::CaptureStderr();
    const MV_Status st = um_ContextSetForSysOp(a.argc(), a.argv(), ba_, false, buffer);
    const std::string text = testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = text;
    // Compares all 64 bytes with zeros, on success and on failure. Building the string with a
    // length keeps it from stopping at the first zero, so a remainder behind a cleared first byte
    // would show.
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0')) << "password left behind";
    return st;
  }
  // Gives the system operator a password, signed on with the old one.
  void SysOpPassWord(const char* oldPassword, const char* newPassword) {
    ASSERT_EQ(Open("", 0), 0u);
    ASSERT_EQ(SysOp({"prog"}, oldPassword), 0u);
    const XItemId sysop{KAL_SYSOP_ITEM, 1};
    ASSERT_EQ(ItemPassWordChange(ba_, 0, &sysop, oldPassword, newPassword), 0u);
    // Closes again, so that the test begins with no session and must sign on with the new
    // password.
    ASSERT_EQ(um_HostDisconnectAndNodeClose(&ba_), 0u);
  }

  std::unique_ptr<clienttest::EngineRun> run_;
  std::string host_;
  // Null while no session is open. Open() hands it to the helper to fill, and
  // um_HostDisconnectAndNodeClose sets it back to null.
  BaseAccess* ba_ = nullptr;
};

TEST_F(SessionEngine, TheOnlyNodeOpensWithoutANodeIdOrByAnAliasInAnyCase) {
  // The empty alias with node 0 leaves the choice to the helper, which takes the only node. The
  // other two differ in case from the "Main,Sales" in the ini file.
  for (const char* alias : {"", "sales", "MAIN"}) {
    std::string err;
    ASSERT_EQ(Open(alias, 0, &err), 0u) << alias << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(ba_->nodeId, 1u);
    ASSERT_EQ(um_HostDisconnectAndNodeClose(&ba_), 0u);
    EXPECT_EQ(ba_, nullptr);
  }
  // ba_ is null by now, and closing that succeeds. TearDown makes no use of this and tests for
  // null itself.
  EXPECT_EQ(um_HostDisconnectAndNodeClose(&ba_), 0u);  // nothing left to close
}

TEST_F(SessionEngine, AnUnknownNodeListsTheNodesWithTheirAliasesAndGivesNoSession) {
  struct Row {
    const char* alias;
    std::uint16_t node;
    std::string first;
  };
  // The message names what the person gave: the number for a node id, the quoted alias for a name.
  const Row rows[] = {
      {"", 5, "prog: node 5 is not available on \"" + host_ + "\", available nodes are\n"},
      {"Branch", 0, "prog: node alias \"Branch\" is not available on \"" + host_ + "\", available nodes are\n"},
  };
  for (const Row& row : rows) {
    std::string err;
    EXPECT_EQ(Open(row.alias, row.node, &err), UM_NODE_NOT_AVAILABLE);
    EXPECT_EQ(err, row.first + "      1 (Sales,Main)\n");  // in the order the library lists them
    EXPECT_EQ(ba_, nullptr);
  }
}

TEST_F(SessionEngine, WithTwoNodesOnTheHostOneMustBeChosen) {
  // The node list is read from the engine's sections: a second one is enough.
  const std::string path = run_->Drive() + "/users/kalvor/misc/kalvor.ini";
  // No second engine is started. Node 2 exists as a section of the file, which is why the test
  // opens node 1 and not node 2.
  kaltest::WriteFile(path, kaltest::ReadFile(path) + "[2]\nname = 02\naliases = Branch\n");
  std::string err;
  EXPECT_EQ(Open("", 0, &err), UM_SEVERAL_NODES);
  EXPECT_EQ(err, "prog: multiple nodes available on \"" + host_ +
                     "\", available nodes are\n      1 (Sales,Main)\n      2 (Branch)\n");
  EXPECT_EQ(ba_, nullptr);
  for (const char* alias : {"", "main"}) {
    // Chooses node 1 in both ways: the empty alias goes with the number 1, and "main" goes with 0
    // so that the alias alone decides.
    ASSERT_EQ(Open(alias, *alias == '\0' ? 1 : 0, &err), 0u) << alias << err;
    EXPECT_EQ(ba_->nodeId, 1u);
    ASSERT_EQ(um_HostDisconnectAndNodeClose(&ba_), 0u);
  }
}

TEST_F(SessionEngine, ThePropagationOperatorSignsOnWithThePasswordTheEngineGives) {
  ASSERT_EQ(Open("", 0), 0u);
  ASSERT_EQ(SysOp({"prog"}, ""), 0u);
  const XItemId zwsop{KAL_ZWSOP_ITEM, 1};
  // The operator's empty password is replaced, so a sign-on that merely tried an empty one would
  // fail below.
  ASSERT_EQ(ItemPassWordChange(ba_, 0, &zwsop, "", "relay-7"), 0u);
  ASSERT_EQ(um_HostDisconnectAndNodeClose(&ba_), 0u);
  // A new session, so that the system operator's sign-on from before has no part in what follows.
  ASSERT_EQ(Open("", 0), 0u);
  Argv a{"prog"};
  // No password is handed in; the helper has to obtain "relay-7" by itself.
  EXPECT_EQ(um_ContextSetForZwsOp(a.argc(), a.argv(), ba_), 0u);
  // The session must now carry this operator's item number, which tells more than the status
  // alone.
  EXPECT_EQ(ba_->itemIdx, KAL_ZWSOP_ITEM);
}

TEST_F(SessionEngine, AnEngineThatDoesNotAnswerCannotBeConnected) {
  // The section now names a pipe that no engine listens on.
  const std::string path = run_->Drive() + "/users/kalvor/misc/kalvor.ini";
  std::string ini = kaltest::ReadFile(path);
  const std::string pipe = "socketfile = kaleng.sck";
  // The search runs from the end because the section that SetUp appended is the last one, and an
  // earlier section may hold the same line. The check comes first because replace() throws on
  // npos.
  ASSERT_NE(ini.rfind(pipe), std::string::npos);
  ini.replace(ini.rfind(pipe), pipe.size(), "socketfile = nobody.sck");
  kaltest::WriteFile(path, ini);
  std::string err;
  EXPECT_EQ(Open("", 0, &err), UM_NO_CONNECTION);
  // The message says the server may be down and, unlike the ones for an unknown node, lists no
  // nodes.
  EXPECT_EQ(err, "prog: can't connect on \"" + host_ + "\", server may be down\n");
  EXPECT_EQ(ba_, nullptr);
}

TEST_F(SessionEngine, TheSystemOperatorSignsOnOnlyWithItsPassword) {
  ASSERT_NO_FATAL_FAILURE(SysOpPassWord("", "orion-1"));
  struct Row {
    // Decides whether -p was on the command line. The password itself travels separately in the
    // next field, as a caller would have read it already.
    Argv argv;
    const char* password;
    MV_Status status;
    std::string err;
  };
  Row rows[] = {
      {{"prog", "-p", "orion-1"}, "orion-1", 0, ""},
      {{"prog"}, "orion-1", 0, ""},
      // Told by the password check when the person gave -p, by the sign-on otherwise.
      {{"prog", "-p", "orion-2"}, "orion-2", UM_BAD_PASSWORD, "prog: sorry, invalid password\n"},
      {{"prog"}, "orion-2", UM_BAD_PASSWORD, "prog: sorry, invalid password\n"},
      {{"prog", "-v"}, "", UM_BAD_PASSWORD, "prog: sorry, invalid password\n"},
  };
  for (Row& row : rows) {
    // Each row gets a session of its own, so no row profits from a sign-on that succeeded in the
    // row before.
    ASSERT_EQ(Open("", 0), 0u);
    std::string err;
    EXPECT_EQ(SysOp(row.argv, row.password, &err), row.status) << row.password << " " << row.argv.argc();
    EXPECT_EQ(err, row.err);
    ASSERT_EQ(um_HostDisconnectAndNodeClose(&ba_), 0u);
  }
}

TEST_F(SessionEngine, APasswordOfMoreThanFifteenCharactersIsCutToFifteen) {
  // Exactly fifteen characters, a to o, so it is stored whole.
  ASSERT_NO_FATAL_FAILURE(SysOpPassWord("", "abcdefghijklmno"));
  ASSERT_EQ(Open("", 0), 0u);
  std::string err;
  // The eighteen characters differ from the stored password only in the XYZ at the end. The
  // sign-on succeeds because the helper drops these three.
  EXPECT_EQ(SysOp({"prog", "-p", "abcdefghijklmnoXYZ"}, "abcdefghijklmnoXYZ", &err), 0u) << err;
}

TEST_F(SessionEngine, AUserSearchFindsExactlyOneOrNamesTheMatches) {
  ASSERT_EQ(Open("", 0), 0u);
  ASSERT_EQ(SysOp({"prog"}, ""), 0u);
  // Creates a user and returns the id found in the record after ItemCreate.
  auto make = [&](const char* surname, const char* given) {
    KalItem item{};
    item.itemType = KAL_ITEM_USER;
    std::strcpy(item.x400Name.surname, surname);
    std::strcpy(item.x400Name.givenName, given);
    EXPECT_EQ(ItemCreate(ba_, &item), 0u) << surname;
    return item.xItemId;
  };
  // Two users share a surname to give an ambiguous search. The names are in upper case, as the
  // helper turns its search text into upper case.
  make("AMSEL", "ANN");
  make("AMSEL", "BO");
  const XItemId cy = make("BRANDT", "CY");

  struct Row {
    const char* search;
    // How many matches may be fetched for the list. With 10 both AMSEL users fit and the message
    // says "they are"; with 1 there is one left over and it says "some are".
    std::uint32_t page;
    MV_Status status;
    std::string err;
  };
  const Row rows[] = {
      {"s=brandt", 10, 0, ""},  // upper-cased before the selection
      {"S=NOBODY", 10, UM_NO_MATCHING_USER, "prog: no matching user found\n"},
      {"S=AMSEL", 10, UM_SEVERAL_USERS,
       "prog: multiple users found, they are\n      S=AMSEL/G=BO\n      S=AMSEL/G=ANN\n"},
      {"S=AMSEL", 1, UM_SEVERAL_USERS, "prog: multiple users found, some are\n      S=AMSEL/G=ANN\n"},
      {"Q=AMSEL", 10, UM_BAD_FILTER, "prog: invalid search filter\n"},
  };
  for (const Row& row : rows) {
    Argv a{"prog"};
    XItemId id{};
    KalItem rec{};
    testing::internal::CaptureStderr();
    const MV_Status st =
        um_LocalUserByX400SearchStrGet(a.argc(), a.argv(), ba_, row.search, row.page, true, &id, &rec);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.err) << row.search;
    EXPECT_EQ(st, row.status) << row.search;
    // The id and the record are looked at only when one user was found.
    if (st == 0) {
      EXPECT_TRUE(XItemIdEqual(id, cy));
      EXPECT_STREQ(rec.x400Name.givenName, "CY");
    }
  }
  // Without the print flag the same outcomes come quietly.
  Argv a{"prog"};
  XItemId id{};
  KalItem rec{};
  // One capture spans both calls, so the empty text at the end speaks for the two outcomes
  // together.
  testing::internal::CaptureStderr();
  EXPECT_EQ(um_LocalUserByX400SearchStrGet(a.argc(), a.argv(), ba_, "S=AMSEL", 10, false, &id, &rec),
            UM_SEVERAL_USERS);
  EXPECT_EQ(um_LocalUserByX400SearchStrGet(a.argc(), a.argv(), ba_, "S=NOBODY", 10, false, &id, &rec),
            UM_NO_MATCHING_USER);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
