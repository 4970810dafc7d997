// The option table, the pre-parse and the core vectors of kalcpinu and
// kalcpoutu, the listing's file lists, the messages, and the programs run as
// processes for what they answer without an engine.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agenda/cpu_mains.h"
#include "agenda/um_options.h"
#include "base/log.h"
#include "client/passwords.h"
#include "client/status.h"
#include "kaltest/scratch.h"
#include "pl/net.h"
#include "protocol/eng_status.h"

#include "agenda_engine.h"
#include "client_fixture.h"

// Checks the agenda programs' command-line handling in layers, from the option table up to whole
// processes. The first tests call the parser and the vector builder in this process, then run the
// program driver with a fake core that records what it is handed. The later ones spawn the built
// executables, without an engine at first and then against a running one, and compare exit codes
// and output. The option table is state shared by the whole process, so an in-process test resets
// it before it parses another command line. Words may hold "$DIR", which is replaced by a test's
// own directory just before use.
extern char** environ;

namespace {

using Words = std::vector<std::string>;

// A command line whose words may be changed in place, as a main's are.
class CommandLine {
 public:
  // The pointers lead into the strings held in words_, so they are taken after the words have
  // reached their final place. A copy of this object would still point into the original's
  // strings. The closing null isn't counted by argc(), as in a real main.
  explicit CommandLine(Words words) : words_(std::move(words)) {
    for (std::string& w : words_) pointers_.push_back(w.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  Words words_;
  std::vector<char*> pointers_;
};

// KAL_AGENDA_DATA is a directory fixed at build time. The tests compare the help output with these
// files byte for byte, so a change to a help text needs the same change in its file.
std::string Golden(const std::string& name) {
  return kaltest::ReadFile(std::string(KAL_AGENDA_DATA) + "/" + name);
}

class Options : public ::testing::Test {
 protected:
  // The table outlives a single test, so it is reset on both sides: a test starts clean whatever
  // ran before it, and leaves no parsed options to tests outside this fixture.
  void SetUp() override { um_OptionsReset(); }
  void TearDown() override { um_OptionsReset(); }

  // "$DIR" in a word becomes the scratch directory.
  std::string Expand(std::string word) const {
    // The search starts again from the front after each replacement, so a word may hold "$DIR"
    // more than once. The directory's own path must not contain "$DIR", or the loop would not end.
    for (std::size_t at; (at = word.find("$DIR")) != std::string::npos;) word.replace(at, 4, dir_.str());
    return word;
  }
  Words Expand(const Words& words) const {
    Words out;
    for (const std::string& w : words) out.push_back(Expand(w));
    return out;
  }

  kaltest::ScratchDir dir_;
};

// The names come out in table order. The expected lists are compared as whole vectors, so they
// must follow the table's order and not the order of the help text.
std::vector<std::string> EnabledNames() {
  std::vector<std::string> names;
  for (const um_Option& entry : um_OptionTable) {
    if (entry.enabled != 0) names.push_back(entry.name);
  }
  return names;
}

TEST_F(Options, EachProgramEnablesExactlyTheOptionsItsHelpNames) {
  // The expected set is written out by hand, while the marks come from the program's help text. An
  // option added to the table and the help must therefore be added here too, at its place in table
  // order.
  struct Case {
    const CpuProgram* program;
    std::vector<std::string> enabled;
  };
  const Case cases[] = {
      {&kKalcpinuProgram,
       {"-f", "-host", "-start", "-end", "-add", "-xm", "-xn", "-xa", "-ls", "-v", "-h", "-pwfile", "-pwprompt"}},
      {&kKalcpoutuProgram, {"-f", "-host", "-start", "-end", "-holiday", "-v", "-h", "-pwfile", "-pwprompt"}},
      {&kKalcpinrProgram,
       {"-f", "-host", "-start", "-end", "-add", "-xm", "-ls", "-v", "-h", "-pwfile", "-pwprompt"}},
      {&kKalcpoutrProgram, {"-f", "-host", "-start", "-end", "-holiday", "-v", "-h", "-pwfile", "-pwprompt"}},
  };
  for (const Case& c : cases) {
    // kalcpinu enables -xn and -xa, and kalcpinr, two cases later, must not. Starting from a reset
    // table keeps one program's marks from counting for the next.
    um_OptionsReset();
    ASSERT_EQ(um_OptionsMark(c.program->help), 0u);
    EXPECT_EQ(EnabledNames(), c.enabled) << c.program->name;
  }
}

// What a command line ends in: the answer, the vector handed to the core
// (when the answer lets one be built) and what went to standard output.
TEST_F(Options, CommandLinesGiveTheAnswersAndCoreVectorsOfTheirProgram) {
  // The -f and -pwfile paths are the person's, never under the drive.
  kaltest::ScratchInstall install;
  // An import's -f file has to exist, or the answer is UM_MSG_FILE_MISSING; its content plays no
  // part in these cases.
  kaltest::WriteFile(dir_ / "in.exp", "{\n");
  // The carriage return and the second line are there to be dropped: the vector must hold "secret"
  // and nothing more.
  kaltest::WriteFile(dir_ / "pw", "secret\r\nsecond line\n");
  const std::string inuHelp = Golden("kalcpinu_help.txt");
  const std::string outuHelp = Golden("kalcpoutu_help.txt");
  // The words leave out the program name, which the loop puts in front. Both words and vector may
  // use "$DIR". The expected output is compared in refused cases as well, where it is empty: a
  // refusal prints nothing on standard output at this level.
  struct Case {
    const CpuProgram* program;
    Words words;
    MV_Status answer;
    Words vector;  // checked when the answer is 0
    std::string out;
  };
  // Slots in the vector are fixed, whatever the order of the options. For kalcpinu they are name,
  // "I", file, host, node id, password, T or F for -add, then a flag and a value each for -xm, -xn
  // and -xa. That makes 13 words, followed by the start dates and the end dates, each closed by
  // "--" even when empty. The exports put "E", or "EH" with -holiday, second and the user or
  // resource after the password. So {"5"} gives 15 words, with "5" at index 4 and "--" at 13 and
  // 14.
  const Case cases[] = {
      {&kKalcpinuProgram, {"-v"}, UM_VERSION_PRINTED, {}, "kalcpinu: A.02.53\n"},
      {&kKalcpoutuProgram, {"-v", "-h"}, UM_VERSION_PRINTED, {}, "kalcpoutu: A.02.53\n"},
      {&kKalcpoutuProgram, {"-h"}, UM_HELP_PRINTED, {}, outuHelp},
      {&kKalcpoutuProgram, {"--help"}, UM_HELP_PRINTED, {}, outuHelp},
      // Not an option of kalcpinu, so the -h entry takes it.
      {&kKalcpinuProgram, {"-holiday"}, UM_HELP_PRINTED, {}, inuHelp},
      // The least an import needs: every slot at its default.
      {&kKalcpinuProgram,
       {"5"},
       0,
       {"kalcpinu", "I", "", "", "5", "", "F", "F", "", "F", "", "F", "", "--", "--"},
       ""},
      {&kKalcpinuProgram,
       {"-add", "-xm", "M",    "-xn", "N", "-xa", "A",  "-host",       "hostx", "-start", "1",
        "2",    "97",  "-end", "3",   "4", "98",  "-f", "$DIR/in.exp", "3",     "pw"},
       0,
       {"kalcpinu", "I", "$DIR/in.exp", "hostx", "3",  "pw", "T", "T", "M",  "T", "N",
        "T",        "A", "1",           "2",     "97", "--", "3", "4", "98", "--"},
       ""},
      // A slash works as a dash; -fx is taken by -f.
      {&kKalcpinuProgram,
       {"/f", "$DIR/in.exp", "1"},
       0,
       {"kalcpinu", "I", "$DIR/in.exp", "", "1", "", "F", "F", "", "F", "", "F", "", "--", "--"},
       ""},
      {&kKalcpinuProgram,
       {"-fx", "$DIR/in.exp", "1"},
       0,
       {"kalcpinu", "I", "$DIR/in.exp", "", "1", "", "F", "F", "", "F", "", "F", "", "--", "--"},
       ""},
      // The word after the node id is the password, whatever it looks like.
      {&kKalcpinuProgram,
       {"12", "-v"},
       0,
       {"kalcpinu", "I", "", "", "12", "-v", "F", "F", "", "F", "", "F", "", "--", "--"},
       ""},
      {&kKalcpinuProgram, {"12", "-f", "x"}, UM_NOT_MINE, {}, ""},
      {&kKalcpinuProgram, {"Smith", "1"}, UM_NOT_MINE, {}, ""},
      {&kKalcpoutuProgram, {"-add", "1"}, UM_NOT_MINE, {}, ""},
      {&kKalcpoutuProgram, {"Smith", "-ls"}, UM_NOT_MINE, {}, ""},
      {&kKalcpinuProgram, {"-f", "$DIR/missing", "1"}, UM_MSG_FILE_MISSING, {}, ""},
      {&kKalcpinuProgram, {"1", "x", "-start", "1", "2"}, UM_MSG_NO_START, {}, ""},
      {&kKalcpoutuProgram, {"-end", "1"}, UM_MSG_NO_END, {}, ""},
      {&kKalcpinuProgram, {"-f"}, UM_MSG_NO_FILENAME, {}, ""},
      {&kKalcpoutuProgram, {"-f"}, UM_MSG_NO_FILENAME, {}, ""},
      {&kKalcpinuProgram, {"-host"}, UM_MSG_NO_HOST, {}, ""},
      {&kKalcpinuProgram, {"-xm"}, UM_MSG_NO_MODIFIER, {}, ""},
      {&kKalcpinuProgram, {"-xn"}, UM_MSG_NO_NAME, {}, ""},
      {&kKalcpinuProgram, {"-xa"}, UM_MSG_NO_ADDRESS, {}, ""},
      {&kKalcpoutuProgram, {"Smith", "-pwfile"}, UM_MSG_NO_PWFILE, {}, ""},
      // The export file need not exist (the core refuses one that does).
      {&kKalcpoutuProgram,
       {"-f", "$DIR/missing", "S=Smith", "-holiday", "-start", "1", "1", "97", "-end", "2", "2", "98", "7", "pw"},
       0,
       {"kalcpoutu", "EH", "$DIR/missing", "", "7", "pw", "S=Smith", "1", "1", "97", "--", "2", "2", "98", "--"},
       ""},
      // The resource import: -add, -xm and its value, then the dates.
      {&kKalcpinrProgram,
       {"-add", "-xm", "R=Room 2", "-start", "1", "2", "97", "4", "pw"},
       0,
       {"kalcpinr", "I", "", "", "4", "pw", "T", "T", "R=Room 2", "1", "2", "97", "--", "--"},
       ""},
      {&kKalcpinrProgram, {"-xn", "S=x", "1"}, UM_NOT_MINE, {}, ""},
      {&kKalcpoutrProgram,
       {"R=Room 1", "-holiday", "2"},
       0,
       {"kalcpoutr", "EH", "", "", "2", "", "R=Room 1", "--", "--"},
       ""},
      // A later letter word names the user instead of an earlier one.
      {&kKalcpoutuProgram, {"a", "b", "3"}, 0, {"kalcpoutu", "E", "", "", "3", "", "b", "--", "--"}, ""},
      // The password file's first line wins over the word.
      {&kKalcpoutuProgram,
       {"-pwfile", "$DIR/pw", "u", "3", "word"},
       0,
       {"kalcpoutu", "E", "", "", "3", "secret", "u", "--", "--"},
       ""},
      {&kKalcpoutuProgram, {"-pwfile", "$DIR/missing", "u", "3"}, UM_MSG_PASSWORD_FILE, {}, ""},
  };
  for (const Case& c : cases) {
    um_OptionsReset();
    // The program name goes in as word 0, because parsing starts behind it. The lambda builds the
    // list in one expression so that the CommandLine is constructed once, in place.
    CommandLine line(Expand([&] {
      Words w{c.program->name};
      w.insert(w.end(), c.words.begin(), c.words.end());
      return w;
    }()));
    CpuCoreArgs core;
    // -v and -h print while the vector is being built, so the capture has to surround that call
    // and end before the checks.
    testing::internal::CaptureStdout();
    MV_Status answer = CpuCoreArgsBuild(*c.program, line.argc(), line.argv(), &core);
    std::string out = testing::internal::GetCapturedStdout();
    const std::string what = std::string(c.program->name) + " " + testing::PrintToString(c.words);
    EXPECT_EQ(answer, c.answer) << what;
    EXPECT_EQ(out, c.out) << what;
    // Other answers leave no vector to compare here. UM_FILE_LIST_BUILT also comes with one, but
    // the listing tests below cover it.
    if (c.answer == 0) {
      EXPECT_EQ(core.Words(), Expand(c.vector)) << what;
    }
  }
}

// "12" is taken as the node id, and "-f" right after it as the password although it looks like an
// option. "x" then fits nothing and ends the parse, so the "4" behind it must not replace "12".
TEST_F(Options, PreParseTakesTheNodeIdAndThePasswordAfterItThenStopsAtAnUnknownWord) {
  CommandLine line({"kalcpinu", "12", "-f", "x", "4"});
  CpuPositional positional;
  EXPECT_EQ(PreParseArgs(kKalcpinuProgram, line.argc(), line.argv(), &positional), UM_NOT_MINE);
  EXPECT_STREQ(positional.nodeId, "12");
  EXPECT_STREQ(positional.password, "-f");
}

TEST_F(Options, ListingTakesEachPatternsFilesButNoDirectoryOrHiddenFile) {
  // A person's patterns are never put under the installation drive.
  kaltest::ScratchInstall install;
  // Each name tests one rule: no extension, a leading dot, a file one level down. The capital in
  // A.txt and the order of writing differ from the expected order, so the result can't simply echo
  // creation order.
  for (const char* name : {"b.exp", "A.txt", "noext", ".hidden.exp", "sub/inner.exp"}) {
    kaltest::WriteFile(dir_ / name, "{\n");
  }
  // A directory whose name matches "*.exp", so that leaving it out must come from its type and not
  // from its name.
  std::filesystem::create_directories(dir_ / "dir.exp");
  struct Case {
    Words patterns;
    MV_Status answer;
    Words names;
  };
  // Names come without their directory and pattern by pattern in command-line order, which is why
  // "inner.exp" follows "noext" in the third case. A single pattern without a match refuses the
  // whole line, even when an earlier one found files, as in the last case.
  const Case cases[] = {
      {{"$DIR/*.*"}, UM_FILE_LIST_BUILT, {"A.txt", "b.exp", "noext"}},
      {{"$DIR/*.exp"}, UM_FILE_LIST_BUILT, {"b.exp"}},
      {{"$DIR/*.exp", "$DIR/noext", "$DIR/sub/*"}, UM_FILE_LIST_BUILT, {"b.exp", "noext", "inner.exp"}},
      {{"$DIR/*.zzz"}, UM_MSG_PATTERN_FIRST, {}},
      {{"$DIR/*.exp", "$DIR/nothere/*.*"}, UM_MSG_PATTERN_FIRST, {}},
  };
  for (const Case& c : cases) {
    um_OptionsReset();
    Words words{"kalcpinu", "-ls"};
    words.insert(words.end(), c.patterns.begin(), c.patterns.end());
    CommandLine line(Expand(words));
    CpuCoreArgs core;
    EXPECT_EQ(CpuCoreArgsBuild(kKalcpinuProgram, line.argc(), line.argv(), &core), c.answer)
        << testing::PrintToString(c.patterns);
    // A refused pattern leaves no list to compare. Otherwise the vector is the program name, "L"
    // and the bare file names, without the slots of an import.
    if (c.answer != UM_FILE_LIST_BUILT) continue;
    Words expected{"kalcpinu", "L"};
    expected.insert(expected.end(), c.names.begin(), c.names.end());
    EXPECT_EQ(core.Words(), expected) << testing::PrintToString(c.patterns);
  }
}

TEST_F(Options, ListingWithoutAPatternTakesEveryFileOfTheWorkingDirectory) {
  for (const char* name : {"one.exp", "two", ".dot"}) kaltest::WriteFile(dir_ / name, "{\n");
  std::filesystem::create_directories(dir_ / "sub");
  // The working directory belongs to the whole process, so it is saved here and put back before
  // the first check. The answer is kept in a variable for that reason.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  CommandLine line({"kalcpinu", "-ls"});
  CpuCoreArgs core;
  const MV_Status answer = CpuCoreArgsBuild(kKalcpinuProgram, line.argc(), line.argv(), &core);
  std::filesystem::current_path(before);
  EXPECT_EQ(answer, UM_FILE_LIST_BUILT);
  EXPECT_EQ(core.Words(), (Words{"kalcpinu", "L", "one.exp", "two"}));
}

TEST_F(Options, DateWordsKeepOnePlaceForTheVectorsEnd) {
  // count is the number of words already in the vector, and countAfter what it must be after the
  // call, also after a refusal.
  struct Case {
    Words words;  // given to the table before the expansion
    int capacity;
    int count;
    MV_Status answer;
    int countAfter;
  };
  // One place must stay free for the vector's closing null. With 13 words in use, "1", "2", "97"
  // go to 13 to 15 and "--" to 16, giving a count of 17, so 18 places are enough. With 17 places
  // the dates still fit but "--" would take the last one, so the call is refused with the count at
  // 16. Without dates, "--" alone needs 15 places, and 14 are refused with the count still 13.
  const Case cases[] = {
      {{}, 22, 13, 0, 14},
      {{}, 14, 13, UM_MSG_ARGV_TOO_SMALL, 13},
      {{"-start", "1", "2", "97"}, 22, 13, 0, 17},
      {{"-start", "1", "2", "97"}, 18, 13, 0, 17},
      {{"-start", "1", "2", "97"}, 17, 13, UM_MSG_ARGV_TOO_SMALL, 16},
  };
  for (const Case& c : cases) {
    um_OptionsReset();
    Words words{"kalcpinu"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    CommandLine line(words);
    // The parser gets i by address and moves it over the words an option takes. Without that, the
    // next turn would offer "1" to the table as an option, and the assertion would fail.
    for (int i = 1; i < line.argc(); ++i) {
      ASSERT_EQ(um_OptionsParse("kalcpinu", "A.02.53", "", kKalcpinuProgram.help, line.argc(), line.argv(), &i),
                0u);
    }
    // Sized to exactly the capacity passed on, so the vector has no spare room behind the limit
    // under test. The first 13 places stay null, since the call appends at count.
    std::vector<char*> vector(static_cast<std::size_t>(c.capacity), nullptr);
    int count = c.count;
    EXPECT_EQ(um_DateOptionExpand("-start", c.capacity, vector.data(), &count), c.answer) << c.capacity;
    EXPECT_EQ(count, c.countAfter) << c.capacity;
    if (c.answer == 0 && !c.words.empty()) {
      EXPECT_STREQ(vector[13], "1");
      EXPECT_STREQ(vector[15], "97");
      EXPECT_STREQ(vector[16], "--");
    }
  }
}

// The texts are compared whole, with prefix and newline. The exit code and process tests below
// expect the same lines on standard error, so a changed wording has to be changed there as well.
TEST_F(Options, EveryMessageIsPrintedAfterTheProgramName) {
  const std::pair<MV_Status, const char*> cases[] = {
      {UM_MSG_FILE_MISSING, "file doesn't exist"},
      {UM_MSG_NO_FILENAME, "missing filename for \"-f\" option"},
      {UM_MSG_NO_HOST, "missing computer name for \"-host\" option"},
      {UM_MSG_NO_START, "missing dd mm yy for \"-start\" option"},
      {UM_MSG_NO_END, "missing dd mm yy for \"-end\" option"},
      {UM_MSG_NO_MODIFIER, "missing modifier for \"-xm\" option"},
      {UM_MSG_NO_NAME, "missing name for \"-xn\" option"},
      {UM_MSG_NO_ADDRESS, "missing address for \"-xa\" option"},
      {UM_MSG_NO_USERNAME, "missing username"},
      {UM_MSG_NO_RESOURCENAME, "missing resourcename"},
      {UM_MSG_UNKNOWN_OPTION, "unknown option"},
      {UM_NOT_MINE, "unknown argument"},
      {UM_MSG_NO_MEMORY, "not enough memory"},
      {UM_MSG_PATTERN_FIRST, "file pattern not found - First"},
      {UM_MSG_PATTERN_NEXT, "file pattern not found - Next"},
      {UM_MSG_PATTERN_CLOSE, "file pattern not found - Close"},
      {UM_MSG_ARGV_TOO_SMALL, "internal error - argv too small"},
      {UM_MSG_NO_PWFILE, "missing filename for \"-pwfile\" option"},
      {UM_MSG_PASSWORD_FILE, "cannot read the password file"},
      {UM_MSG_PASSWORD_PROMPT, "cannot ask for the password: no terminal"},
      // Anything else, the core's statuses included.
      {0, "internal error"},
      {UM_VERSION_PRINTED, "internal error"},
      {CPU_DONE_QUIETLY, "internal error"},
      {CPU_USAGE, "internal error"},
      {UM_USAGE, "internal error"},
  };
  for (const auto& [number, text] : cases) {
    testing::internal::CaptureStderr();
    um_MessagePrint(number, "kalcpoutu");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("kalcpoutu: ") + text + "\n") << number;
  }
}

// A core that records its vector and answers what the case says.
struct FakeCore {
  // Static, because Run is handed over as a plain function with no object to carry these. A test
  // sets answer and outcome and clears calls before each run; vector keeps the words of the latest
  // call.
  static inline MV_Status answer = 0;
  static inline MV_Status outcome = 0;
  static inline int calls = 0;
  static inline Words vector;
  // The core reports twice: the return value says whether it ran properly, and *out what the job
  // came to. A refusal can thus return 0 and still carry a status such as CPU_USER_EXISTS.
  static MV_Status Run(int argc, char** argv, MV_Status* out) {
    ++calls;
    // The words are copied as strings, because the test reads them after the run, when the
    // caller's vector may be gone.
    vector.assign(argv, argv + argc);
    EXPECT_EQ(argv[argc], nullptr);
    *out = outcome;
    return answer;
  }
};

TEST_F(Options, TheExitCodeTellsAJobDoneFromABadCommandLineAndAFailedCore) {
  kaltest::ScratchInstall install;  // the main makes the installation drive current
  // answer and outcome are fed to the fake core; exit, coreCalled and err are what must come back.
  // Exit 0 stands for a job done, or a version or help text printed. 1 means the core ran and
  // either its answer or its outcome was a failure. 2 means the command line was refused before
  // the core was called, and in that case alone the usage text follows the message.
  struct Case {
    const CpuProgram* program;
    Words words;
    MV_Status answer, outcome;
    int exit;
    bool coreCalled;
    std::string err;
  };
  const std::string inuUsage = kKalcpinuProgram.usage;
  // The listing must stay the last case that reaches the core, because the check after the loop
  // reads the vector it left behind. The cases after it end before the core is called.
  const Case cases[] = {
      {&kKalcpinuProgram, {"3"}, 0, 0, 0, true, ""},
      {&kKalcpinuProgram, {"3"}, 0, CPU_DONE_QUIETLY, 0, true, ""},
      // Refusals the core reports itself and then answers 0 for.
      {&kKalcpinuProgram, {"3"}, 0, CPU_USER_EXISTS, 1, true, ""},
      {&kKalcpoutuProgram, {"u", "3"}, 0, CPU_NO_SUCH_USER, 1, true, ""},
      {&kKalcpoutuProgram, {"u", "3"}, CPU_USAGE, CPU_USAGE, 1, true, "kalcpoutu: internal error\n"},
      {&kKalcpinuProgram, {"-ls", "$DIR/*.*"}, 0, 0, 0, true, ""},
      {&kKalcpinuProgram, {"-v"}, 0, 0, 0, false, ""},
      {&kKalcpinuProgram, {"-h"}, 0, 0, 0, false, ""},
      {&kKalcpinuProgram, {"-q", "3"}, 0, 0, 2, false, "kalcpinu: unknown argument\n" + inuUsage},
      {&kKalcpinuProgram, {"-f", "$DIR/none", "3"}, 0, 0, 2, false, "kalcpinu: file doesn't exist\n" + inuUsage},
  };
  kaltest::WriteFile(dir_ / "a.exp", "{\n");
  for (const Case& c : cases) {
    um_OptionsReset();
    FakeCore::answer = c.answer;
    FakeCore::outcome = c.outcome;
    FakeCore::calls = 0;
    Words words{c.program->name};
    words.insert(words.end(), c.words.begin(), c.words.end());
    CommandLine line(Expand(words));
    // Standard output is captured to keep the version and help texts out of the test log, then
    // dropped; the vector test above checks it.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int exit = CpuProgramRun(*c.program, line.argc(), line.argv(), FakeCore::Run);
    std::string err = testing::internal::GetCapturedStderr();
    (void)testing::internal::GetCapturedStdout();
    const std::string what = testing::PrintToString(words);
    EXPECT_EQ(exit, c.exit) << what;
    EXPECT_EQ(FakeCore::calls, c.coreCalled ? 1 : 0) << what;
    EXPECT_EQ(err, c.err) << what;
  }
  // The last call was the listing's: its vector reached the core as built.
  EXPECT_EQ(FakeCore::vector, (Words{"kalcpinu", "L", "a.exp"}));
}

// The programs as processes, for what they answer before any connection.
struct Ran {
  // Stays -1 when the program can't be started or is ended by a signal. No exit code equals it, so
  // such a run fails its check.
  int exit = -1;
  std::string out, err;
};

// Standard output and error go to files in dir; `registry` replaces the
// caller's registry unless it is empty.
Ran RunProgram(const std::string& path, const Words& words, const std::string& dir, const std::string& registry,
               bool ownSession) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), words.begin(), words.end());
  std::vector<char*> pointers;
  // Pointers are collected once the list is complete, because a growing vector moves its strings
  // and would leave earlier pointers dangling. The environment below is built in the same two
  // steps.
  for (std::string& w : argv) pointers.push_back(w.data());
  pointers.push_back(nullptr);

  std::vector<std::string> env;
  if (!registry.empty()) env.push_back("KALVOR_REGISTRY=" + registry);
  for (char** e = environ; *e != nullptr; ++e) {
    // The caller's own entry is left out when a replacement is given, so that the program doesn't
    // find the name twice.
    if (!registry.empty() && std::string_view(*e).starts_with("KALVOR_REGISTRY=")) continue;
    env.push_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string outPath = dir + "/out", errPath = dir + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With an empty input, a program that reads it meets the end at once instead of waiting for
  // someone at the keyboard.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Runs that share a directory reuse these two files. Truncating them keeps the tail of a longer
  // earlier output from showing up behind a shorter one.
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own has no controlling terminal.
  if (ownSession) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  Ran ran;
  if (posix_spawn(&pid, path.c_str(), &actions, &attr, pointers.data(), envp.data()) == 0) {
    int status = 0;
    // Waiting for the end also means that the output files are complete when they are read below.
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) ran.exit = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ran.out = kaltest::ReadFile(outPath);
  ran.err = kaltest::ReadFile(errPath);
  return ran;
}

TEST(Programs, AnswerVersionHelpAndBadCommandLinesAsProcesses) {
  kaltest::ScratchDir dir;
  std::filesystem::create_directories(dir / "registry");
  const std::string inu = KALCPINU_PATH, outu = KALCPOUTU_PATH;
  const std::string inuUsage = kKalcpinuProgram.usage, outuUsage = kKalcpoutuProgram.usage;
  // ownSession is set for the -pwprompt case alone. Started from a developer's shell, the program
  // would otherwise share that shell's controlling terminal and could ask there instead of
  // refusing.
  struct Case {
    std::string program;
    Words words;
    bool ownSession;
    int exit;
    std::string out, err;
  };
  const Case cases[] = {
      {inu, {"-v"}, false, 0, "kalcpinu: A.02.53\n", ""},
      {outu, {"-v"}, false, 0, "kalcpoutu: A.02.53\n", ""},
      {inu, {"-h"}, false, 0, Golden("kalcpinu_help.txt"), ""},
      {outu, {"-h"}, false, 0, Golden("kalcpoutu_help.txt"), ""},
      {outu, {"-add", "1"}, false, 2, "", "kalcpoutu: unknown argument\n" + outuUsage},
      {inu, {"-start", "1", "2"}, false, 2, "", "kalcpinu: missing dd mm yy for \"-start\" option\n" + inuUsage},
      {inu, {"-pwfile", dir / "missing", "1"}, false, 2, "", "kalcpinu: cannot read the password file\n" + inuUsage},
      {outu,
       {"-pwprompt", "u", "1"},
       true,
       2,
       "",
       "kalcpoutu: cannot ask for the password: no terminal\n" + outuUsage},
  };
  for (const Case& c : cases) {
    // An empty registry: no installation drive to make current.
    const Ran ran = RunProgram(c.program, c.words, dir.str(), dir / "registry", c.ownSession);
    const std::string what = c.program + " " + testing::PrintToString(c.words);
    EXPECT_EQ(ran.exit, c.exit) << what;
    EXPECT_EQ(ran.out, c.out) << what;
    EXPECT_EQ(ran.err, c.err) << what;
  }
}

}  // namespace

namespace {

// Reads what the program wrote on its terminal until `until` shows up, or
// until the terminal is closed when `until` is empty; gives up after ten
// seconds.
std::string TerminalRead(int master, const std::string& until) {
  std::string seen;
  // Only idle polls count: 100 of them at 100 milliseconds make the ten seconds. Time in which
  // output arrives isn't charged, and a failed poll counts as an idle one.
  for (int waits = 0; waits < 100;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) {
      ++waits;
      continue;
    }
    char buffer[256];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    // Once the last user of the other side is gone, poll reports a hang-up and read gives either 0
    // or, on Linux, an error. Both end the loop.
    if (n <= 0) break;  // the program has ended: its side is closed
    seen.append(buffer, static_cast<std::size_t>(n));
    // The search covers everything read so far, since the text may arrive split over several
    // reads.
    if (!until.empty() && seen.find(until) != std::string::npos) break;
  }
  return seen;
}

TEST(Programs, ThePasswordPromptAsksOnTheTerminalAndDoesNotEchoTheAnswer) {
  kaltest::ScratchDir dir;
  std::filesystem::create_directories(dir / "registry");
  // O_NOCTTY keeps the test itself from gaining this terminal as its controlling one; it is meant
  // for the program.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // The other side can be opened only after the grant and the unlock above. ptsname returns a
  // buffer that a later call may overwrite, so the name is copied at once.
  const std::string terminal = ::ptsname(master);

  std::string path = KALCPOUTU_PATH;
  Words argv{path, "-pwprompt", "u", "1"};
  std::vector<char*> pointers;
  for (std::string& w : argv) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  std::vector<std::string> env{"KALVOR_REGISTRY=" + (dir / "registry")};
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("KALVOR_REGISTRY=")) env.push_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = dir / "out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In a session of its own, the first terminal it opens becomes its
  // controlling terminal.
  posix_spawn_file_actions_addopen(&actions, 0, terminal.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Standard error joins the already opened output file, so this action must come after that one.
  // With both in a file, the terminal receives just what the program writes to it directly, which
  // is the prompt.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Spawn attributes take effect before the file actions, so the new session exists by the time
  // the terminal is opened as descriptor 0.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attr, pointers.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ASSERT_EQ(spawned, 0);

  // The answer may be sent only once the prompt is there. Typed earlier, it could be echoed by the
  // terminal before the program has turned echo off.
  const std::string prompt = TerminalRead(master, "Password: ");
  EXPECT_EQ(prompt, "Password: ");
  ASSERT_EQ(::write(master, "secret\n", 7), 7);
  // Reads on until the program closes the terminal, so that a late echo would be seen too. This
  // comes before waitpid, which has no time limit of its own.
  const std::string after = TerminalRead(master, "");
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(master);
  EXPECT_EQ(after.find("secret"), std::string::npos) << after;
  // The password was taken: what follows is the core's run, which finds no
  // installation here.
  const std::string said = kaltest::ReadFile(out);
  EXPECT_EQ(said.find("cannot ask for the password"), std::string::npos) << said;
  EXPECT_EQ(said.find("secret"), std::string::npos) << said;
  ASSERT_TRUE(WIFEXITED(status));
  // 1 and not 2: the command line and the password were accepted, and the failure came from the
  // core's run.
  EXPECT_EQ(WEXITSTATUS(status), 1) << said;
}

TEST(Logging, ARunLogsIntoTheFileNamedAfterTheProgramWithoutItsDirectory) {
  kaltest::ScratchInstall install;
  std::filesystem::create_directories(std::filesystem::path(install.drive()) / "users/kalvor/log");
  char program[] = "/opt/somewhere/kalcpoutu";
  char* argv[] = {program, nullptr};
  // An argument count of 0 leaves no program name to build the file name from, so it is refused.
  // The next call shows that logging can still be started afterwards.
  EXPECT_EQ(um_EnableLogging(0, argv), UM_BAD_ARGV);
  ASSERT_EQ(um_EnableLogging(1, argv), 0u);
  WriteErrLog(MASTER_LOG, CPU_USAGE, "LoggingTest: written");
  EXPECT_EQ(um_DisableLogging(), 0u);
  // The file name is the last part of the program's path plus ".log". It is read after logging has
  // been turned off, when the writer is done with it.
  const std::string log = kaltest::ReadFile(install.drive() + "/users/kalvor/log/kalcpoutu.log");
  EXPECT_NE(log.find("LoggingTest: written"), std::string::npos) << log;
}

}  // namespace

namespace {

// Ann on a node of a real engine, reached through the local pipe with the
// section the utilities use; the programs run as processes against it.
class ProgramsEngine : public AgendaEngine {
 protected:
  // A failed assertion in the base SetUp returns from that function alone, hence the check before
  // going on. The sign-on must come before the user is made and the password set, since both act
  // as the operator. "op-secret" is the password the cases below have to present.
  void SetUp() override {
    AgendaEngine::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(SignOn(sysop_), 0u);
    (void)Make(KAL_ITEM_USER, "Amsel", "Ann");
    ASSERT_EQ(ItemPassWordChange(ba_, 0, &sysop_, "", "op-secret"), 0u);
    dir_ = WorkDir();
  }

  // The empty registry argument leaves the environment as it is, so the program sees the same
  // registry setting as this test process.
  Ran Run(const std::string& program, const Words& words) {
    Words expanded;
    for (std::string w : words) {
      for (std::size_t at; (at = w.find("$DIR")) != std::string::npos;) w.replace(at, 4, dir_);
      expanded.push_back(w);
    }
    return RunProgram(program, expanded, dir_, "", false);
  }

  std::string dir_;
};

TEST_F(ProgramsEngine, RunsThroughTheCoreExitWithWhatTheJobCameTo) {
  kaltest::WriteFile(dir_ + "/pw", "op-secret\r\n");
  // One letter short of the real password, and written to a file the program can read, so the run
  // gets past the command line and is refused later, with exit 1 instead of 2.
  kaltest::WriteFile(dir_ + "/wrong", "op-secre\n");
  const std::string inu = KALCPINU_PATH, outu = KALCPOUTU_PATH;
  struct Case {
    std::string program;
    Words words;
    int exit;
    std::string outHas;
  };
  // The cases build on each other. The first writes ann.kex, the fourth is refused because that
  // file now exists, and the listing at the end finds it. The wrong password and the unknown user
  // get file names of their own, so that an existing file can't be the cause of their exit code 1.
  const Case cases[] = {
      // The operator's password from a file's first line, or the word after
      // the node id.
      {outu, {"-f", "$DIR/ann.kex", "-pwfile", "$DIR/pw", "S=Amsel", "1"}, 0, "copied \"Amsel,Ann\" agenda"},
      {outu, {"-f", "$DIR/again.kex", "-pwfile", "$DIR/wrong", "S=Amsel", "1"}, 1, ""},
      {outu, {"-f", "$DIR/word.kex", "S=Amsel", "1", "op-secret"}, 0, "copied \"Amsel,Ann\" agenda"},
      // Refusals the core reports and then counts as handled.
      {outu, {"-f", "$DIR/ann.kex", "S=Amsel", "1", "op-secret"}, 1, ""},
      {outu, {"-f", "$DIR/nobody.kex", "S=Nobody", "1", "op-secret"}, 1, ""},
      {inu, {"-ls", "$DIR/*.kex"}, 0, "ann.kex"},
  };
  for (const Case& c : cases) {
    const Ran ran = Run(c.program, c.words);
    const std::string what = c.program + " " + testing::PrintToString(c.words);
    EXPECT_EQ(ran.exit, c.exit) << what << "\n" << ran.out << ran.err;
    // An empty outHas is found in any output, so for the refusals the exit code is the whole
    // check.
    EXPECT_NE(ran.out.find(c.outHas), std::string::npos) << what << "\n" << ran.out;
  }
}

}  // namespace
