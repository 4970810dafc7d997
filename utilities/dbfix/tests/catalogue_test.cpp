// The report catalogue's exact lines, what each category counts and marks,
// and what the caller is told to do next.
#include <gtest/gtest.h>

#include <string>

#include "dbfix/err.h"
#include "dbfix/lib.h"
#include "dbfix/msg.h"

namespace {

using namespace dbfix;

// Checks the report functions by capturing standard output and comparing it, the returned code and
// the counters in the Eb with values worked out beforehand. The fixture sets the parameters, the
// file table and the program's name, then calls init_err, and each report or trace works on that
// Eb. A report returns the code its caller must act on: 0 to carry on, QUIT to stop, or a
// reference error's own code, which trace takes in turn. The later tests look at the catalogue
// table itself and at the text helpers that break lines and format ids, addresses and times.
struct Fixture {
  Eb eb;
  Fixture(int debug = 0, int verbosity = 1) {
    eb.params.debug = debug;
    eb.params.verbosity = static_cast<std::uint16_t>(verbosity);
    // Eight entries allow file numbers 0 to 7 to be marked. The cases here go up to file 5, so a
    // case with a file number of 8 or more needs a larger table.
    eb.filedata_tab.assign(8, FileData{});
    eb.prog_name = "chkf";
    eb.syntax_str = "chkf -h";
    init_err(eb);
  }
};

// Chooses the report function, and with it how LineCase::where is read.
enum Form { kPlain, kFile, kRec };

// For kPlain the where field is ignored. For kRec it is a database address with the file in the
// top byte, so (4u << 24) | 9 prints as [4:9].
struct LineCase {
  Code code;
  Form form;
  std::uint32_t where;  // file number or DBA
  const char* detail;
  const char* printed;
  Code returned;
};

// Lines worked out by hand from the catalogue: head with the code in five
// hexadecimal digits, location, text, detail, the place for reference errors.
const LineCase kLines[] = {
    {ERR_NEXTSLOT, kFile, 3, "17",
     "*** DATABASE ERROR #17111 found in file #3: NEXTSLOT is incorrect or out of\n    range: 17\n\n", 0},
    {ERR_DBA, kRec, (4u << 24) | 9, "[4:9]",
     "*** DATABASE ERROR #17119 found in [4:9]: DBA is incorrect or out of range:\n    [4:9]\n\n", 0},
    {FIX_DCHAIN, kFile, 2, "0",
     ">>> Fix #17164 in file #2: Delete Chain has been rebuilt.  Number of deleted\n    records: 0\n\n", 0},
    {WARN_FREE_SPACE, kPlain, 0, "x", "*** Warning #17172: Free disk space available to kalvor is low. x\n\n", 0},
    {STOP_NEXTSLOT, kFile, 5, "",
     "*** ERROR #17185 in file #5: Nextslot or filesize is inconsistant.  Please use\n    chkf first. \n\n", QUIT},
    {REF_NULL_POINTER, kPlain, 0, "rec",
     "*** REFERENCE ERROR #171A3: Attempted to dereference a null pointer: rec\n    [check.test]\n\n",
     REF_NULL_POINTER},
    {IO_READ, kPlain, 0, "errno 5:EIO.", "*** IO ERROR #171C7: Unsuccessful Read. errno 5:EIO.\n\n", QUIT},
    {WW_TYPE, kRec, (3u << 24) | 1, "(99)",
     "*** DATA WRITE WARNING #171E1 in [3:1]: Record type is incorrect or out of\n    range (99)\n\n", QUIT},
};

// A new Fixture for each case starts the counters afresh, so a count of exactly 1 shows that this
// one report was counted once.
TEST(Catalogue, EachFormPrintsItsExactLineAndTellsTheCallerWhatToDo) {
  for (const LineCase& c : kLines) {
    SCOPED_TRACE(c.code);
    Fixture f;
    testing::internal::CaptureStdout();
    Code r = 0;
    switch (c.form) {
      case kPlain: r = report_plain(f.eb, c.code, "check.test", "%s", c.detail); break;
      case kFile: r = report_file(f.eb, c.code, static_cast<int>(c.where), "check.test", "%s", c.detail); break;
      case kRec: r = report_rec(f.eb, c.code, c.where, "check.test", "%s", c.detail); break;
    }
    // Reading the capture also ends it. Googletest allows one stdout capture at a time, so the
    // next case could not start its own without this.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(r, c.returned);
    // The counters are indexed by position in the catalogue, not by code, hence the lookup through
    // find_error.
    EXPECT_EQ(f.eb.err_counts[find_error(f.eb, c.code)], 1u);
  }
}

// The calls share one Eb and their order matters: the error marks file 3 first, then the fix on
// the same file must clear has_errors and set fixed.
TEST(Catalogue, ReportsCountAndMarkTheirFile) {
  Fixture f;
  testing::internal::CaptureStdout();
  EXPECT_EQ(report_file(f.eb, ERR_NEXTSLOT, 3, "t", "%ld", 17L), 0u);
  EXPECT_TRUE(f.eb.filedata_tab[3].has_errors);
  EXPECT_EQ(f.eb.count.errors, 1u);
  EXPECT_EQ(report_file(f.eb, FIX_NUM_RECS, 3, "t", "%s", ""), 0u);
  EXPECT_FALSE(f.eb.filedata_tab[3].has_errors);
  EXPECT_TRUE(f.eb.filedata_tab[3].fixed);
  EXPECT_EQ(report_plain(f.eb, IO_WRITE, "t", "%s", ""), QUIT);
  EXPECT_EQ(f.eb.count.critical_io, 1u);
  EXPECT_EQ(report_plain(f.eb, REF_TYPE, "t", "%s", ""), static_cast<Code>(REF_TYPE));
  EXPECT_EQ(f.eb.count.critical_internal, 1u);
  // The text is not needed here, but the capture must be closed before another test opens one.
  testing::internal::GetCapturedStdout();
}

// QUIT given as a code prints nothing and comes back unchanged, so a caller can hand it up through
// report or trace without a second message.
TEST(Catalogue, TheQuitCodeIsPassedOnSilently) {
  Fixture f;
  testing::internal::CaptureStdout();
  EXPECT_EQ(report_plain(f.eb, QUIT, "t", "%s", "anything"), QUIT);
  EXPECT_EQ(trace(f.eb, QUIT, "caller"), QUIT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Catalogue, AReferenceErrorIsTracedOnceAtEveryLevelOfTheCallChain) {
  Fixture f;
  testing::internal::CaptureStdout();
  // Each call gets the status the previous one returned, so the code has to survive every level
  // for the outer places to be printed.
  Code st = report_plain(f.eb, REF_NULL_POINTER, "lib.inner", "%s", "p");
  st = trace(f.eb, st, "check.middle");
  st = trace(f.eb, st, "chkf.outer");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(st, static_cast<Code>(REF_NULL_POINTER));
  for (const char* place : {"[lib.inner]", "[check.middle]", "[chkf.outer]"})
    EXPECT_NE(out.find(place), std::string::npos) << out;
}

// Verbosity only silences the line. The file mark and the fix counter must still change, since
// they are set apart from the printing.
TEST(Catalogue, AFixAtVerbosityZeroPrintsNothingButCounts) {
  Fixture f(0, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(report_file(f.eb, FIX_NEXTSLOT, 2, "t", "%d", 5), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(f.eb.filedata_tab[2].fixed);
  EXPECT_EQ(f.eb.count.fixes, 1u);
}

TEST(Catalogue, ACommandLineErrorPrintsThePassSyntax) {
  Fixture f;
  testing::internal::CaptureStdout();
  // The program name and syntax after the message are the ones the fixture put into prog_name and
  // syntax_str.
  EXPECT_EQ(report_plain(f.eb, CMD_BAD_ARGUMENT, "t", "%s", "-q"), QUIT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "*** COMMAND LINE ERROR #17191: Bad Command Line argument: -q\n\nSyntax for chkf:\n\nchkf -h\n\n");
}

TEST(Catalogue, HoldsEveryCodeOfItsEightCategoriesInNumberingOrder) {
  const CatalogueEntry* c = catalogue();
  int per_category[kCategoryCount] = {};
  for (std::uint16_t i = 0; i < kCatalogueSize; ++i) ++per_category[c[i].category];
  // Category 0 has no entries. The other numbers add up to 154, so a code added to the catalogue
  // needs its category's number raised here.
  const int expected[kCategoryCount] = {0, 53, 30, 2, 8, 5, 18, 31, 7};
  for (int k = 0; k < kCategoryCount; ++k) EXPECT_EQ(per_category[k], expected[k]) << k;
  Eb eb;
  // Each code must be found at its own position, which also rules out a code listed twice, as one
  // of the two positions would then fail.
  for (std::uint16_t i = 0; i < kCatalogueSize; ++i) EXPECT_EQ(find_error(eb, c[i].code), i);
  EXPECT_EQ(find_error(eb, 94480), kNotInCatalogue);
}

TEST(Catalogue, ProfileStatusesHaveTheirTexts) {
  EXPECT_EQ(profile_error_text(86529, "remotenode.ini", "7"), "Error:  Can't Open remotenode.ini File");
  EXPECT_EQ(profile_error_text(86531, "remotenode.ini", "7"), "Error:  remotenode.ini:  7:  Key Not Found");
  // A status without a text of its own is printed in hexadecimal, without a prefix.
  EXPECT_EQ(profile_error_text(0x1234, "r", "7"), "Error:  r:  7:  Undocumented error # 1234");
}

TEST(Messages, LinesBreakAtColumn79WithTheContinuationIndented) {
  const std::string s79(79, 'a'), s80(80, 'b');
  EXPECT_EQ(make_linebreak(s79.c_str(), 0), s79);
  EXPECT_EQ(make_linebreak(s80.c_str(), 0), std::string(79, 'b') + "\nb");
  // The marker and the x run take 72 columns and " tail" brings them to 77. " of" would reach 80,
  // so the break falls before it, and the next line is indented by two to stand under the text
  // after "* ".
  const std::string words = "* " + std::string(70, 'x') + " tail of the message";
  EXPECT_EQ(make_linebreak(words.c_str(), linebreak_indent(words)),
            "* " + std::string(70, 'x') + " tail\n  of the message");
  // A formatted text longer than the buffer is cut, never written past it.
  testing::internal::CaptureStdout();
  const std::string huge(5000, 'z');
  print_msg(nullptr, 0, "%s", huge.c_str());
  EXPECT_LT(testing::internal::GetCapturedStdout().size(), kMsgBufferSize + 40);
}

TEST(Messages, TextForms) {
  // Bit 14 (0x4000) is the lock and a complemented word is a deleted record. The complement of 5
  // has bit 14 set too, yet must not read as locked: the bit counts only after the word is turned
  // back.
  EXPECT_EQ(rid_str(5 | 0x4000), "(Lck/5)");
  EXPECT_EQ(rid_str(static_cast<std::uint16_t>(~(5 | 0x4000))), "(Del/Lck/5)");
  EXPECT_EQ(rid_str(static_cast<std::uint16_t>(~5)), "(Del/5)");
  EXPECT_EQ(dba_str((3u << 24) | 17), "[3:17]");
  EXPECT_EQ(elapsed_str(59), "59 secs");
  EXPECT_EQ(elapsed_str(61), "01:01 min");
  EXPECT_EQ(elapsed_str(3600), "01:00:00 hour");
  // The high 16 bits are printed first, then the low 16 bits: 7 and 256.
  EXPECT_EQ(ni_str(7 * 65536 + 256), "{NI:7,256}");
}

}  // namespace
