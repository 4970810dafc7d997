// The export file's readers: the line reader, the header into an item
// record over small hand-written files, the value readers as tables, and
// bodies imported into a real engine's agenda.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "agenda/export_reader.h"
#include "agenda/status.h"
#include "agenda/tasks.h"
#include "base/mv_tz.h"
#include "client/events.h"
#include "client/instances.h"
#include "client/items.h"
#include "client/requests.h"
#include "protocol/eng_status.h"
// after the engine statuses it names
#include "client_fixture.h"
#include "kaltest/scratch.h"

namespace {

using clienttest::ClientEngine;

// A file of the given bytes, opened for reading.
class TextStream {
 public:
  // Writes the text by its length, so control bytes go in as they are. The rewind is needed before
  // the first read: C requires a repositioning call between writing to and reading from the same
  // stream. The second member of the stream record is its line counter, which starts at 0. The
  // checks are EXPECT because a constructor cannot use the ASSERT macros, which return from the
  // function.
  explicit TextStream(const std::string& text) : in{std::tmpfile(), 0} {
    EXPECT_NE(in.fp, nullptr);
    EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), in.fp), text.size());
    std::rewind(in.fp);
  }
  // Closing a tmpfile() stream also deletes it, so no test file is left behind.
  ~TextStream() { std::fclose(in.fp); }
  // A copy would hold the same FILE pointer and close it a second time.
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;
  // Public because the tests pass its address to the readers and then look at its line counter.
  ImportStream in;
};

// Reads a fixed-size character field. strnlen stops at the field's end, so a field filled to its
// last byte without a terminator does not run into its neighbour.
std::string Field(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }
// The descriptive texts share one character array, so a text is found by its offset. The size is
// that of the whole field including the terminator: 11 for an employee number of up to 10
// characters.
std::string ItemText(const KalItem& item, std::size_t at, std::size_t size) {
  return Field(item.texts + at, size);
}
// The display settings lie in the item record as a run of bytes that begins at its day member.
// They are copied out to be read by name, so the layout of KalDisplayBlock must match those bytes.
KalDisplayBlock Display(const KalItem& item) {
  KalDisplayBlock block{};
  std::memcpy(&block, &item.day, sizeof block);
  return block;
}

// ---------------------------------------------------------------------------
// Lines.

TEST(ReaderLines, LinesComeWithoutTheirEndsAndCommentAndAddressLinesKeepABreak) {
  // Ten characters over the limit. The reader hands out the first KAL_IMPORT_LINE_MAX characters
  // as one line and the remaining ten as the next, so nothing is lost.
  const std::string longLine(KAL_IMPORT_LINE_MAX + 10, 'x');
  // Exactly the limit, counting the T. It must come back whole, and its line end must not turn up
  // as an extra empty line: the next line expected is "S 1".
  const std::string exact = "T" + std::string(KAL_IMPORT_LINE_MAX - 1, 'y');
  // Covers both kinds of line end and the two kinds of line that get a CR LF back, "C" and "U a".
  // "U b" gets none, and neither does "Ua", which lacks the blank after the U. The hex escape \x1a
  // ends at the S, because S is not a hex digit.
  TextStream s("T Title\r\nC comment\nU a street\nU b 42\nUa\n" + longLine + "\n" + exact + "\nS 1\x1aS 2\n");
  std::vector<char> buffer(KAL_IMPORT_LINE_SIZE);
  const std::vector<std::string> expected = {"T Title",
                                             "C comment\r\n",
                                             "U a street\r\n",
                                             "U b 42",
                                             "Ua",
                                             std::string(KAL_IMPORT_LINE_MAX, 'x'),
                                             "xxxxxxxxxx",
                                             exact,
                                             "S 1"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The reader returns false when it delivered a line and true at the end of the text.
    ASSERT_FALSE(ImportLineRead(&s.in, buffer.data(), KAL_IMPORT_LINE_SIZE)) << i;
    EXPECT_EQ(std::string(buffer.data()), expected[i]) << i;
    // The counter goes up once for each line delivered, so the two pieces of the overlong line
    // count as two.
    EXPECT_EQ(s.in.line, i + 1);
  }
  // The control-Z ended the text: what follows it is never read.
  EXPECT_TRUE(ImportLineRead(&s.in, buffer.data(), KAL_IMPORT_LINE_SIZE));
  // At the end the buffer is emptied, so the last line cannot be taken for a new one.
  EXPECT_STREQ(buffer.data(), "");
}

// ---------------------------------------------------------------------------
// The header.

// Offsets of the item's descriptive texts.
constexpr std::size_t kAddressAt = 0, kEmployeeAt = 129, kPhoneAt = 140, kFaxAt = 161, kExtensionAt = 182,
                      kJobTitleAt = 188, kResourceNameAt = 221, kResourceNumberAt = 254, kCapacityAt = 265;

// What one header call fills in. The starting values differ from what the cases expect: counts of
// 99 and an encryption flag of true show whether the reader wrote them, even where the right
// result is 0 or false.
struct Header {
  KalItem item{};
  char version[8] = "unset";
  std::uint32_t instances = 99, tasks = 99;
  bool encrypted = true;
};

const std::string kTop = "{ \nF Kalvor Export File\nV A.02.51\nE FALSE\n";

class ReaderHeader : public ::testing::Test {
 protected:
  // A drive without a user.ini: every default is the built-in one.
  kaltest::ScratchInstall install_;
};

// Each case feeds one small file to KalUserImportGetInfo and compares the status, the line where
// reading stopped and, on success, the fields filled. After a fault the line is that of the
// offending line; after success it is that of the closing brace, or the last line when there is no
// brace.
TEST_F(ReaderHeader, TheHeaderFillsTheItemRecordOrStopsAtTheFirstFault) {
  const std::string a100(100, 'a'), b100(100, 'b');
  struct Case {
    const char* what;
    std::string text;
    MV_Status status;
    std::uint64_t line;  // where the reading stopped
    // Null for the failing cases, whose record is not looked at.
    std::function<void(const Header&)> check;
  };
  const std::vector<Case> cases = {
      {"not an export file", "x \n{ \n", XF_NOT_EXPORT_FILE, 1, nullptr},
      {"an empty file", "", XF_NOT_EXPORT_FILE, 0, nullptr},
      {"empty lines, then another file type", "\n\n{ \n\nF Other File\n", XF_NOT_EXPORT_FILE, 5, nullptr},
      {"the file type must follow the brace", "{ \nV A.02.51\n", XF_NOT_EXPORT_FILE, 2, nullptr},
      {"every X key",
       kTop + "X S=Amsel/G=Ann/I=AB/X=jr/OU1=u1/OU2=u2/OU3=u3/OU4=u4/O=Org/C=de/A=admd/P=prmd\nN 2 1\n} \n", 0, 7,
       [](const Header& h) {
         // The X line is split at "/" into key=value fields; names go to x400Name and the rest to
         // x400Address. The sizes given to Field are one more than the longest text: 41 for a
         // surname of 40.
         const KalItem& i = h.item;
         EXPECT_EQ(Field(i.x400Name.surname, 41), "Amsel");
         EXPECT_EQ(Field(i.x400Name.givenName, 17), "Ann");
         EXPECT_EQ(Field(i.x400Name.initials, 6), "AB");
         EXPECT_EQ(Field(i.x400Name.generation, 4), "jr");
         // OU1 to OU4 land in the array from index 0, so OU1=u1 is read back from orgUnit[0].
         for (int u = 0; u < 4; ++u) EXPECT_EQ(Field(i.x400Address.orgUnit[u], 33), "u" + std::to_string(u + 1));
         EXPECT_EQ(Field(i.x400Address.organisation, 65), "Org");
         EXPECT_EQ(Field(i.x400Address.country, 4), "de");
         EXPECT_EQ(Field(i.x400Address.admd, 17), "admd");
         EXPECT_EQ(Field(i.x400Address.prmd, 17), "prmd");
         // On a user's N line the first number counts instances and the second tasks.
         EXPECT_EQ(h.instances, 2u);
         EXPECT_EQ(h.tasks, 1u);
         EXPECT_STREQ(h.version, "A.02.");  // cut to the caller's buffer
         // The flag started as true, so this shows that the "E FALSE" line was taken in.
         EXPECT_FALSE(h.encrypted);
       }},
      {"X values are cut to their fields, blanks before a key skipped",
       kTop + "X S=" + std::string(50, 's') + "/  C=DEUTSCH/G=\n} \n", 0, 6,
       [](const Header& h) {
         // Fifty characters go into a field of 41 bytes: 40 are kept and the last byte stays for
         // the terminator. DEUTSCH is cut to DEU in the same way, and "G=" with nothing after it
         // is accepted as an empty given name.
         EXPECT_EQ(Field(h.item.x400Name.surname, 41), std::string(40, 's'));
         EXPECT_EQ(Field(h.item.x400Address.country, 4), "DEU");
         EXPECT_EQ(Field(h.item.x400Name.givenName, 17), "");
       }},
      {"X key OU5", kTop + "X S=Amsel/OU5=x\nN 2 1\n} \n", XF_X_BAD_KEY, 5, nullptr},
      {"X key in lower case", kTop + "X s=Amsel\n} \n", XF_X_BAD_KEY, 5, nullptr},
      {"X has no ID key: I is the initials, without =", kTop + "X S=Amsel/ID=7\n} \n", XF_X_NO_EQUALS, 5, nullptr},
      {"X key without =", kTop + "X S=Amsel/G Ann\n} \n", XF_X_NO_EQUALS, 5, nullptr},
      {"U lines: the address joined with its breaks, the others replaced",
       kTop + "U a 12 Main Street\nU a Springfield\nU b 4711\nU c 555-1234\nU d 555-9999\nU e 1234567\nU f " +
           std::string(40, 'j') + "\nU g ignored\n} \n",
       0, 13,
       [](const Header& h) {
         // Each "U a" line arrives with a CR LF that ImportLineRead put back. The breaks between
         // the lines stay and the one after the last line is taken off.
         EXPECT_EQ(ItemText(h.item, kAddressAt, 129), "12 Main Street\r\nSpringfield");
         EXPECT_EQ(ItemText(h.item, kEmployeeAt, 11), "4711");
         EXPECT_EQ(ItemText(h.item, kPhoneAt, 21), "555-1234");
         EXPECT_EQ(ItemText(h.item, kFaxAt, 21), "555-9999");
         // Extension and job title are cut to their fields: seven digits to 5, forty letters to
         // 32. The "U g" line that follows them is passed over without an error.
         EXPECT_EQ(ItemText(h.item, kExtensionAt, 6), "12345");
         EXPECT_EQ(ItemText(h.item, kJobTitleAt, 33), std::string(32, 'j'));
       }},
      {"the address stops at 128 characters", kTop + "U a " + a100 + "\nU a " + b100 + "\nU a c\n} \n", 0, 8,
       [&](const Header& h) {
         // 100 characters, 2 for the line break and 26 of the second line make 128, which leaves
         // one byte of the 129 for the terminator. The third line finds no room and adds nothing,
         // also without an error.
         EXPECT_EQ(ItemText(h.item, kAddressAt, 129), a100 + "\r\n" + std::string(26, 'b'));
       }},
      {"an empty address line without its blank still gives a line break", kTop + "U a\nU a x\n} \n", 0, 7,
       [](const Header& h) { EXPECT_EQ(ItemText(h.item, kAddressAt, 129), "\r\nx"); }},
      {"the password field keeps 15 characters", kTop + "I 0123456789abcdefXYZ\n} \n", 0, 6,
       [](const Header& h) { EXPECT_EQ(Field(h.item.passWord, 16), "0123456789abcde"); }},
      {"the P line's twelve numbers", kTop + "P 0 420 1080 1 30 127 1 1 10 1 3 2880\n} \n", 0, 6,
       [](const Header& h) {
         // The twelve numbers go to three places in the order of the line: seven to the display
         // block, two to pair20, then the item flags and the first reminder's flag and lead. The
         // day's limits are minutes after midnight, so 420 is 7:00 and 1080 is 18:00.
         const KalDisplayBlock d = Display(h.item);
         EXPECT_EQ(d.labelFlags, 0u);
         EXPECT_EQ(d.startDay, 420u);
         EXPECT_EQ(d.endDay, 1080u);
         EXPECT_EQ(d.display, 1u);
         EXPECT_EQ(d.timeInc, 30u);
         EXPECT_EQ(d.shownDays, 127u);
         EXPECT_EQ(d.timeFormat, 1u);
         EXPECT_EQ(h.item.pair20.itemId, 1u);
         EXPECT_EQ(h.item.pair20.nodeId, 10u);
         EXPECT_EQ(h.item.itemFlags, 1u);
         EXPECT_EQ(h.item.reminder[0].flag, 3u);
         EXPECT_EQ(h.item.reminder[0].lead, 2880u);
       }},
      {"a P line without a digit changes nothing", kTop + "P none\n} \n", 0, 6,
       [](const Header& h) { EXPECT_EQ(Display(h.item).startDay, 480u); }},
      {"a P number too large for its field", kTop + "P 0 70000 1080\n} \n", XF_BAD_NUMBER, 5, nullptr},
      {"R lines make a resource file with one count",
       "{ \nF Kalvor Export File\nV A.02.53\nE FALSE\nX S=Room Orion\nR a Room Orion\nR b 17\nR c 12 seats\nR d "
       "555\nR e 77\nR f 556\nI \nP 4 480 1140 1 15 255 2 0 15 0 0 0\nN 4 9\n} \n  \nK Events:\n",
       0, 15,
       [](const Header& h) {
         // The N line reads "4 9", but a resource has only the one count. The 9 is passed over and
         // the task count is set to 0 instead of keeping its 99.
         EXPECT_EQ(h.instances, 4u);
         EXPECT_EQ(h.tasks, 0u);
         EXPECT_EQ(ItemText(h.item, kResourceNameAt, 33), "Room Orion");
         EXPECT_EQ(ItemText(h.item, kResourceNumberAt, 11), "17");
         EXPECT_EQ(ItemText(h.item, kCapacityAt, 21), "12 seats");
         // Telephone, extension and fax of a resource use the same places in the record as those
         // of a user; only name, number and capacity have places of their own.
         EXPECT_EQ(ItemText(h.item, kPhoneAt, 21), "555");
         EXPECT_EQ(ItemText(h.item, kExtensionAt, 6), "77");
         EXPECT_EQ(ItemText(h.item, kFaxAt, 21), "556");
       }},
      {"a user's N line with one number", kTop + "N 7\n} \n", 0, 6,
       [](const Header& h) {
         // With a single number the task count becomes 0 and does not keep the caller's 99.
         EXPECT_EQ(h.instances, 7u);
         EXPECT_EQ(h.tasks, 0u);
       }},
      {"a count too large", kTop + "N 4294967296 0\n} \n", XF_BAD_NUMBER, 5, nullptr},
      {"E TRUE, and no closing brace: the header ends with the file", kTop + "E TRUE\nN 1 2", 0, 6,
       [](const Header& h) {
         EXPECT_TRUE(h.encrypted);
         EXPECT_EQ(h.tasks, 2u);
       }},
  };
  for (const Case& c : cases) {
    // The checks are lambdas shared by the loop, so a failure inside one names its case only
    // through this trace.
    SCOPED_TRACE(c.what);
    TextStream s(c.text);
    // A fresh record for each case, so that no case sees values left by the one before.
    Header h;
    testing::internal::CaptureStdout();  // the missing user.ini's notice
    // The version size given is 6 although the buffer holds 8: five characters and the terminator
    // fit, so "A.02.51" comes back as "A.02.".
    const MV_Status st = KalUserImportGetInfo(&s.in, &h.item, h.version, 6, &h.instances, &h.tasks, &h.encrypted);
    // Ends the capture, which must happen before the next case starts another. The text is dropped
    // here; WithoutAPLineTheItemGetsTheDefaultSettings compares it.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(st, c.status);
    EXPECT_EQ(s.in.line, c.line);
    // An empty std::function tests as false, so cases without a check are passed over.
    if (c.check) c.check(h);
  }
}

// The header and body readers are called one after the other on one stream, so the header reader
// must not read past the brace line.
TEST_F(ReaderHeader, TheBodyStartsRightAfterTheClosingBrace) {
  TextStream s(kTop + "N 1 0\n} \n  \nK Events:\n");
  Header h;
  // Every output may be null when the caller wants only to get past the header.
  ASSERT_EQ(KalUserImportGetInfo(&s.in, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 0u);
  char line[KAL_IMPORT_LINE_SIZE];
  ASSERT_FALSE(ImportLineRead(&s.in, line, sizeof line));
  // Only the line end is removed; a line of two blanks comes back as two blanks and not as an
  // empty line.
  EXPECT_STREQ(line, "  ");
}

// The settings come from user.ini when the header has no P line. A user.ini that cannot be opened
// is no error: a notice is printed and the built-in values are used. A value that cannot be read
// fails the call.
TEST_F(ReaderHeader, WithoutAPLineTheItemGetsTheDefaultSettings) {
  const std::string ini = install_.drive() + KAL_IMPORT_USER_INI;
  struct Case {
    const char* what;
    const char* userIni;  // null: no file
    MV_Status status;
    const char* printed;
    std::uint16_t startDay, endDay;
    std::uint8_t timeInc, timeFormat, shownDays;
    std::uint32_t labels;
  };
  // Times are kept as minutes after midnight: 9h00 becomes 540 and 17h30 becomes 1050, against
  // built-in values of 480 and 1140. The two hidden days clear the bits 64 and 1 of 255, which
  // leaves 190. An empty file is opened without trouble, so it gives the built-in values and no
  // notice.
  const Case cases[] = {
      {"no user.ini", nullptr, 0,
       "kalcpinu: CANNOT OPEN \"/users/kalvor/misc/user.ini\", default values will be used\n", 480, 1140, 15, 2,
       255, 4},
      {"an empty user.ini", "", 0, "", 480, 1140, 15, 2, 255, 4},
      {"a user.ini with values",
       "[GEN]\nStartDay = 9h00\nEndDay = 17h30\nTimeInc = 30\nTimeFormat = 1\nShowSunday = FALSE\nShowSaturday = "
       "FALSE\nShowLabels = FALSE\n",
       0, "", 540, 1050, 30, 1, 255 & ~64 & ~1, 0},
      {"a user.ini with an invalid value", "[GEN]\nStartDay = noon\n", XF_USER_INI_VALUE, "", 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one scratch drive, so the file of the case before must go first. On the
    // first pass there is nothing to remove, and the result is not looked at.
    std::remove(ini.c_str());
    if (c.userIni != nullptr) kaltest::WriteFile(ini, c.userIni);
    TextStream s(kTop + "N 0 0\n} \n");
    KalItem item{};
    testing::internal::CaptureStdout();
    const MV_Status st = KalUserImportGetInfo(&s.in, &item, nullptr, 0, nullptr, nullptr, nullptr);
    // Compared for the failing case too: an invalid value is reported by the status alone and
    // prints nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(st, c.status);
    // The zeros in the failing row are only fillers and are not compared.
    if (c.status != 0) continue;
    const KalDisplayBlock d = Display(item);
    EXPECT_EQ(d.startDay, c.startDay);
    EXPECT_EQ(d.endDay, c.endDay);
    EXPECT_EQ(d.timeInc, c.timeInc);
    EXPECT_EQ(d.timeFormat, c.timeFormat);
    EXPECT_EQ(d.shownDays, c.shownDays);
    EXPECT_EQ(d.labelFlags, c.labels);
    EXPECT_EQ(d.display, 1u);
    EXPECT_EQ(item.pair20.itemId, 0u);  // refresh off, every 15 minutes
    EXPECT_EQ(item.pair20.nodeId, 15u);
  }
}

// ---------------------------------------------------------------------------
// The value readers.

TEST(ReaderValues, SecurityAndPriorityComeFromTheRLinesTwoCharacters) {
  // The first character gives the security (N 0, C 1, P 2, A 3) and anything else, small letters
  // included, gives 0. The second gives the priority from 0 to 4, and anything else gives 2. So
  // "a1" yields 0 and 1, "A5" yields 3 and 2, and blanks in front are skipped.
  struct Case {
    const char* text;
    std::uint32_t security;
    std::uint16_t priority;
  };
  const Case cases[] = {{"A1", 3, 1}, {"x9", 0, 2}, {"C4", 1, 4},   {"P0", 2, 0}, {"N3", 0, 3},
                        {"a1", 0, 1}, {"A5", 3, 2}, {"  P2", 2, 2}, {"", 0, 2}};
  for (const Case& c : cases) {
    KalEvent event{};
    SetEventPriorityAndSecurity(c.text, &event);
    EXPECT_EQ(event.access, c.security) << c.text;
    EXPECT_EQ(event.s52, c.priority) << c.text;
  }
}

TEST(ReaderValues, NumbersAreReadWithinTheirFields) {
  struct Case {
    const char* what;
    // The readers differ in what they fill in. Each is wrapped to deliver a 64-bit number, so that
    // one table and one loop serve them all.
    std::function<MV_Status(std::uint64_t*)> read;
    MV_Status status;
    std::uint64_t value;
  };
  // Starts the duration at 7, so a row expecting 7 shows that a failed read leaves the caller's
  // value alone, while "abc" succeeds and writes 0.
  auto duration = [](const char* text) {
    // The pointer is captured by value and points to a string literal, so it is still valid when
    // the loop calls the lambda after this function has returned.
    return [text](std::uint64_t* v) {
      std::uint32_t d = 7;
      const MV_Status st = SetApiDuration(text, &d);
      *v = d;
      return st;
    };
  };
  auto taskPriority = [](const char* text) {
    return [text](std::uint64_t* v) {
      KalTsk task{};
      const MV_Status st = SetTaskPriority(text, &task);
      *v = task.weight;
      return st;
    };
  };
  auto completion = [](const char* text) {
    return [text](std::uint64_t* v) {
      std::uint8_t level = 0;
      const MV_Status st = GetTaskCompletionLevel(text, &level);
      *v = level;
      return st;
    };
  };
  // The flag tells the reader whether the engine knows event classes; without it the class becomes
  // 0 whatever the text says.
  auto eventClass = [](bool newer, const char* text) {
    return [newer, text](std::uint64_t* v) {
      KalEvent event{};
      // Neither the default nor a class in the table, so the row for 65536 can show that the
      // failed read left it unchanged.
      event.eventClass = 9;
      const MV_Status st = SetEventClassIdFor(newer, text, &event);
      *v = event.eventClass;
      return st;
    };
  };
  // The limits are tried just past each field's width: 4294967296 for 32 bits, 65536 for 16, and
  // 256 for 8. A value one too large must fail and not wrap: 256 kept in 8 bits would read as a
  // completion of 0.
  const std::vector<Case> cases = {
      {"duration", duration("60"), 0, 60},
      {"duration after blanks", duration("  15"), 0, 15},
      {"the longest duration", duration("4294967295"), 0, 4294967295u},
      {"a duration too long", duration("4294967296"), XF_BAD_NUMBER, 7},
      {"a negative duration", duration("-1"), XF_BAD_NUMBER, 7},
      {"a duration without digits", duration("abc"), 0, 0},
      {"task priority 0 gives 2", taskPriority("0"), 0, 2},
      {"task priority 7", taskPriority("7"), 0, 7},
      {"task priority 12", taskPriority("12"), 0, 12},
      {"a capital letter gives 0", taskPriority("A"), 0, 0},
      {"a small letter gives 2", taskPriority("a"), 0, 2},
      {"a character between 9 and A gives 2", taskPriority(":"), 0, 2},
      {"a task priority beyond 8 bits", taskPriority("300"), XF_BAD_NUMBER, 0},
      {"completion", completion("100"), 0, 100},
      {"a completion beyond 8 bits", completion("256"), XF_BAD_NUMBER, 0},
      {"class 3", eventClass(true, "3"), 0, 3},
      {"holiday class 1 becomes 0", eventClass(true, "1"), 0, 0},
      {"holiday class 2 becomes 0", eventClass(true, "2"), 0, 0},
      {"an older engine gives 0", eventClass(false, "3"), 0, 0},
      {"a class beyond 16 bits", eventClass(true, "65536"), XF_BAD_NUMBER, 9},
  };
  for (const Case& c : cases) {
    std::uint64_t value = 0;
    EXPECT_EQ(c.read(&value), c.status) << c.what;
    // Compared after failures as well, because what a failed read leaves behind is part of the
    // rule.
    EXPECT_EQ(value, c.value) << c.what;
  }
}

TEST(ReaderValues, ModeAttendanceAndEncryptionTakeTheirLetters) {
  struct Mode {
    const char* text;
    std::uint32_t from, to;
  };
  // Only the first letter counts, in either case. A text that starts with neither T nor E leaves
  // the mode as it was, so "Notes:" stays with the tasks and "" stays at 0.
  for (const Mode& m : {Mode{"Tasks:", KAL_IMPORT_EVENTS, KAL_IMPORT_TASKS}, Mode{"tasks", 0, KAL_IMPORT_TASKS},
                        Mode{"Events:", KAL_IMPORT_TASKS, KAL_IMPORT_EVENTS}, Mode{"e", 1, KAL_IMPORT_EVENTS},
                        Mode{"Notes:", KAL_IMPORT_TASKS, KAL_IMPORT_TASKS}, Mode{"", 0, 0}}) {
    std::uint32_t mode = m.from;
    SetImportMode(m.text, &mode);
    EXPECT_EQ(mode, m.to) << m.text;
  }
  struct Attendance {
    const char* text;
    MV_Status status;
    bool attends;
    std::uint32_t start, duration;
  };
  // Only an F, in either case, means not attending; even "?" counts as attending. The times are
  // optional: after a bare "FALSE" they keep the caller's 5 and 6. With a number too large the
  // call fails and both times stay, but the attendance has already been set.
  for (const Attendance& a :
       {Attendance{"TRUE 18942370 30", 0, true, 18942370, 30}, Attendance{"FALSE 0 0", 0, false, 0, 0},
        Attendance{" f 1 2", 0, false, 1, 2}, Attendance{"? 3 4", 0, true, 3, 4},
        Attendance{"FALSE", 0, false, 5, 6}, Attendance{"TRUE 4294967296 1", XF_BAD_NUMBER, true, 5, 6}}) {
    bool attends = false;
    std::uint32_t start = 5, duration = 6;
    EXPECT_EQ(GetAttendanceState(a.text, &attends, &start, &duration), a.status) << a.text;
    EXPECT_EQ(attends, a.attends) << a.text;
    EXPECT_EQ(start, a.start) << a.text;
    EXPECT_EQ(duration, a.duration) << a.text;
  }
  struct Encryption {
    const char* text;
    bool from, to;
  };
  // Here a text that is neither true nor false keeps the state it found: "yes" leaves true as
  // true, and the empty text leaves false.
  for (const Encryption& e : {Encryption{"TRUE", false, true}, Encryption{"f", true, false},
                              Encryption{"yes", true, true}, Encryption{"", false, false}}) {
    bool encrypted = e.from;
    GetEncryptionState(e.text, &encrypted);
    EXPECT_EQ(encrypted, e.to) << e.text;
  }
}

TEST(ReaderValues, TimesAreNumbersOrDateTexts) {
  MV_TZRulesHandle rules = nullptr;
  // The date texts need the zone rules; plain numbers are engine minutes already and are taken as
  // they stand.
  ASSERT_EQ(MV_TZRulesCreate(&rules, (std::string(KAL_SOURCE_DIR) + "/base/timezone.ini").c_str(), nullptr), 0u);
  struct Case {
    const char* text;
    MV_Status status;
    std::uint32_t time;
  };
  // Engine time counts minutes from 1 January 1991 00:00 UTC, so 01:00 GMT on that day is 60 and
  // 0:30 on the next is 1440 + 30 = 1470. The fields may come in any order and in either case. The
  // two failing rows leave the time at 7.
  const Case cases[] = {
      {"18942360", 0, 18942360},
      {"  Y=1991/M=1/D=1/T=01:00/Z=GMT", 0, 60},
      {"y=1991/m=jan/d=2/t=0:30/z=GMT", 0, 1440 + 30},
      {"D=1", XF_DATE_KEY_MISSING, 7},
      {"4294967296", XF_BAD_NUMBER, 7},
  };
  for (const Case& c : cases) {
    std::uint32_t time = 7;
    EXPECT_EQ(SetApiTime(c.text, rules, &time), c.status) << c.text;
    EXPECT_EQ(time, c.time) << c.text;
  }
  EXPECT_EQ(MV_TZRulesDestroy(&rules), 0u);
}

// ---------------------------------------------------------------------------
// Bodies imported into a real engine.

constexpr std::uint32_t kMonday = 18942360 - 2 * 1440 - 600;  // 2027-01-04 00:00

// One instance of the importing item's agenda as the engine keeps it.
struct Imported {
  // Only values, no handles, so that the list stays usable after Agenda has released the engine's
  // lists.
  std::string title;
  std::uint32_t start, duration;
  std::uint16_t eventClass, priority;
  std::uint32_t security;
  std::string location, comment;
  std::uint8_t flag4;
  // The attendance has its own start and duration, which may differ from those of the instance.
  std::uint32_t attendStart, attendDuration;
};

// Gives each test an engine with a user and a resource, signed on as the user. Import runs the
// reader under test and Agenda reads the result back through the ordinary client calls, so the
// tests compare what the engine kept and not what the reader meant to send.
class ReaderImport : public ClientEngine {
 protected:
  void SetUp() override {
    // The base must be set up first, since signing on and making items need its connection.
    ClientEngine::SetUp();
    ASSERT_EQ(SignOn(sysop_), 0u);
    ann_ = Make(KAL_ITEM_USER, "Amsel", "Ann");
    room_ = Make(KAL_ITEM_RESOURCE, "Room Orion", "");
    // The system operator makes the two items, but the imports run as Ann. This matters for the
    // notes in the comments, which depend on whether the importing user made and owns a record.
    ASSERT_EQ(SignOn(ann_), 0u);
  }

  // Imports the body into who's agenda; the report on standard output goes to *printed.
  MV_Status Import(TextStream& s, const XItemId& who, std::string* printed, std::uint32_t* failed = nullptr,
                   std::uint32_t from = 1, std::uint32_t to = 0xFFFFFFFF) {
    // The reader reports on standard output, so it is captured around this one call. The default
    // range, 1 to the largest 32-bit minute, lets the tests that don't care about dates import
    // everything.
    testing::internal::CaptureStdout();
    const MV_Status st = KalUserImport(&s.in, ba_, &who, from, to, failed);
    *printed = testing::internal::GetCapturedStdout();
    return st;
  }

  // Returns a reference into the caller's list, so that list must outlive it. With equal titles
  // the first one is returned.
  static const Imported& Titled(const std::vector<Imported>& agenda, const std::string& title) {
    // Static, so the reference returned for an unknown title stays valid; the test is marked as
    // failed and goes on with empty values.
    static const Imported none{};
    for (const Imported& i : agenda)
      if (i.title == title) return i;
    ADD_FAILURE() << "no event " << title;
    return none;
  }

  // Ann's agenda, in the order of the instances' starts.
  std::vector<Imported> Agenda() {
    // The steps are: select Ann's instances into a set held by the engine, fetch events, instances
    // and attendances as lists, join them by id, then release the lists and the set.
    std::vector<Imported> out;
    std::uint32_t set = 0, count = 0, minVol = 0;
    std::uint8_t more = 0, end = 0;
    EXPECT_EQ(EvInstSelectForOwner(ba_, 0, 0, 0, &ann_, 1, 0xFFFFFFFF, nullptr, 0, &set, &count, &more, nullptr),
              0u);
    // With nothing selected there are no lists to release.
    if (count == 0) return out;
    MV_ListHandle events = nullptr, instances = nullptr, attendances = nullptr;
    // One call asks for up to 1000 instances and there is no second, so a test must stay below
    // that number to see its whole agenda.
    EXPECT_EQ(EvInstEnum(ba_, KAL_ENUM_FIRST, 0, set, 1000, &events, &instances, &attendances, &minVol, &end), 0u);
    XInstanceId id{};
    KalInstance in{};
    for (MV_Status st = MV_ListGetFirst(instances, &id, &in); st == 0; st = MV_ListGetNext(instances, &id, &in)) {
      KalEvent ev{};
      // An instance id contains the id of its event, which is the key to the title, class,
      // priority and security in the event list.
      EXPECT_EQ(MV_ListGet(events, &id.event, &ev), 0u);
      Imported i{ev.title,
                 in.start,
                 in.duration,
                 ev.eventClass,
                 ev.s52,
                 ev.access,
                 Field(in.text36, sizeof in.text36),
                 "",
                 0,
                 0,
                 0};
      // Larger than the longest comment the tests expect, which is 8000 + 2 + 8000 = 16002
      // characters.
      std::vector<char> comment(20000);
      std::uint32_t length = 0;
      // A failing call is taken to mean that there is no comment, and the text stays empty.
      if (EvInstCommentGet(ba_, 0, &id, comment.data(), static_cast<std::uint32_t>(comment.size()), &length) == 0)
        i.comment = comment.data();
      // The caller points to the attendance fields it wants; the three set here are written
      // straight into the record.
      KalAttendFields fields;
      fields.flag4 = &i.flag4;
      fields.start = &i.attendStart;
      fields.duration = &i.attendDuration;
      // Asks for Ann's attendance by her id, so this helper serves her agenda only.
      EXPECT_EQ(EventAttendInfosGet(ba_, &id, &ann_, fields), 0u);
      out.push_back(i);
    }
    for (MV_ListHandle* l : {&events, &instances, &attendances}) EXPECT_EQ(MV_ListDestroy(l), 0u);
    EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);
    // Sorted here so that the tests do not depend on the order in which the engine hands out the
    // instances.
    std::sort(out.begin(), out.end(), [](const Imported& a, const Imported& b) { return a.start < b.start; });
    return out;
  }

  XItemId ann_{}, room_{};
  const XItemId sysop_{KAL_SYSOP_ITEM, 1};
};

TEST_F(ReaderImport, EventsAreCreatedWithTheirFieldsAndTheNotesOfOtherUsers) {
  // An O line closes a record. M names the creator and W the owner. The four records try a full
  // event, a duration of 0, an event without comment lines and an attendance the engine will not
  // take.
  TextStream s(
      "K Events:\n"
      "S 18942360\nD 60\nT Planning\nG Room 12\nI 0\nR A1\nM Brandt Bo\nW Cole Cy\nA TRUE 18942370 30\n"
      "C Bring the figures.\nC [.?O] Brandt Bo\nO \n  \n"
      "S 18942600\nD 0\nT Lunch\nI 4\nR P3\nM Amsel Ann\nW Amsel Ann\nA FALSE 0 0\nO \n  \n"
      "S 18943000\nD 30\nT Call\nI 0\nR N0\nM Amsel Ann\nW Brandt Bo\nA TRUE 18943000 30\nO \n  \n"
      "S 18943100\nD 30\nT Broken\nA TRUE 4294967000 1000\nO \n  \n");
  std::string printed;
  std::uint32_t failed = 9;
  // The call itself succeeds although one record failed; such records are counted and reported by
  // title, and reading goes on.
  ASSERT_EQ(Import(s, ann_, &printed, &failed), 0u);
  // An attendance the engine refuses fails its record, which leaves nothing behind.
  EXPECT_EQ(failed, 1u);
  // A duration of 0 is raised to one minute with a warning, and the event is still made. Only the
  // refused record adds to the failure count.
  EXPECT_EQ(printed,
            "WARNING: changing duration of \"Lunch\" event to one.\n"
            "kalcpin: Unable to import event \"Broken\"\n");
  const std::vector<Imported> agenda = Agenda();
  ASSERT_EQ(agenda.size(), 3u);
  const Imported& planning = Titled(agenda, "Planning");
  EXPECT_EQ(planning.title, "Planning");
  EXPECT_EQ(planning.start, 18942360u);
  EXPECT_EQ(planning.duration, 60u);
  EXPECT_EQ(planning.eventClass, 0u);
  // From "R A1": A is security 3 and the digit is the priority.
  EXPECT_EQ(planning.security, 3u);
  EXPECT_EQ(planning.priority, 1u);
  EXPECT_EQ(planning.location, "Room 12");
  // Neither creator nor owner is Ann, so both are written as notes in front of the text. The
  // attendee line is kept as plain comment text, and no break follows the last line.
  EXPECT_EQ(planning.comment,
            "Event creator: Brandt Bo\r\nEvent owner: Cole Cy\r\nBring the figures.\r\n[.?O] Brandt Bo");
  EXPECT_EQ(planning.flag4, 1u);
  // Ten minutes after the event's own start: the attendance times are kept apart from the
  // instance's.
  EXPECT_EQ(planning.attendStart, 18942370u);
  EXPECT_EQ(planning.attendDuration, 30u);

  const Imported& lunch = Titled(agenda, "Lunch");
  EXPECT_EQ(lunch.title, "Lunch");
  EXPECT_EQ(lunch.duration, 1u);
  EXPECT_EQ(lunch.eventClass, 4u);
  // From "R P3": P is security 2 and the digit is the priority.
  EXPECT_EQ(lunch.security, 2u);
  EXPECT_EQ(lunch.priority, 3u);
  EXPECT_EQ(lunch.location, "");
  EXPECT_EQ(lunch.comment, "");  // the importing user made and owns it
  EXPECT_EQ(lunch.flag4, 0u);
  EXPECT_EQ(lunch.attendStart, lunch.start);  // "FALSE 0 0": the instance's own time

  // A record without comment lines gets its notes alone.
  EXPECT_EQ(Titled(agenda, "Call").comment, "Event owner: Brandt Bo");
}

TEST_F(ReaderImport, AnotherUsersFileIsReadHeaderFirstThenBodyFromOneStream) {
  FILE* fp = std::fopen(KAL_AGENDA_DATA "/reader_bo.kex", "r");
  ASSERT_NE(fp, nullptr);
  // Both readers get this one record, so the body reader carries on at the place and line number
  // where the header reader stopped.
  ImportStream in{fp, 0};
  KalItem bo{};
  char version[16] = {};
  std::uint32_t instances = 0, tasks = 9;
  bool encrypted = true;
  testing::internal::CaptureStdout();
  const MV_Status header = KalUserImportGetInfo(&in, &bo, version, sizeof version, &instances, &tasks, &encrypted);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(header, 0u);
  EXPECT_EQ(in.line, 16u);
  EXPECT_STREQ(version, "A.02.51");
  EXPECT_EQ(instances, 2u);
  EXPECT_EQ(tasks, 0u);
  EXPECT_FALSE(encrypted);
  EXPECT_EQ(Field(bo.x400Name.surname, 41), "Brandt");
  EXPECT_EQ(Field(bo.x400Address.organisation, 65), "Harbour Works");
  EXPECT_EQ(ItemText(bo, kAddressAt, 129), "Kai 4\r\n20457 Hamburg");
  EXPECT_EQ(ItemText(bo, kFaxAt, 21), "");
  EXPECT_EQ(ItemText(bo, kJobTitleAt, 33), "Planner");
  const KalDisplayBlock d = Display(bo);
  // 450 minutes after midnight is 7:30. The shown days 62 are 2 + 4 + 8 + 16 + 32, five days of
  // the week.
  EXPECT_EQ(d.startDay, 450u);
  EXPECT_EQ(d.shownDays, 62u);
  EXPECT_EQ(bo.reminder[0].lead, 10u);

  std::string printed;
  std::uint32_t failed = 9;
  // Captured by hand, because the Import helper takes a TextStream and this test reads a file from
  // disk.
  testing::internal::CaptureStdout();
  const MV_Status body = KalUserImport(&in, ba_, &ann_, 1, 0xFFFFFFFF, &failed);
  printed = testing::internal::GetCapturedStdout();
  // Closed before the ASSERT that follows, which would leave the function on failure and skip the
  // closing.
  std::fclose(fp);
  ASSERT_EQ(body, 0u);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(failed, 0u);
  const std::vector<Imported> agenda = Agenda();
  ASSERT_EQ(agenda.size(), 2u);
  const Imported& tour = Titled(agenda, "Harbour tour");
  EXPECT_EQ(tour.location, "Pier 3");
  EXPECT_EQ(tour.security, 1u);
  EXPECT_EQ(tour.priority, 2u);
  // The file is Bo's but Ann imports it, so Bo is noted as both creator and owner.
  EXPECT_EQ(tour.comment, "Event creator: Brandt Bo\r\nEvent owner: Brandt Bo\r\nBring boots.\r\n[.?O] Amsel Ann");
  const Imported& review = Titled(agenda, "Review");
  EXPECT_EQ(review.duration, 90u);
  EXPECT_EQ(review.priority, 4u);
  EXPECT_EQ(review.comment, "");
}

TEST_F(ReaderImport, ACommentBeyondItsLimitIsDroppedForThatRecordOnly) {
  // Two such lines with their break make 16002 characters and are kept; a third would make 24004
  // and is too much.
  const std::string line(8000, 'c');
  TextStream s("K Events:\nS 18942360\nD 60\nT Long\nC " + line + "\nC " + line + "\nC " + line +
               "\nC tail\nO \n  \nS 18942600\nD 60\nT Short\nC short\nO \n  \n"
               "S 18943000\nD 60\nT Broken line\nC ends with a break\nC \nO \n");
  std::string printed;
  ASSERT_EQ(Import(s, ann_, &printed), 0u);
  const std::vector<Imported> agenda = Agenda();
  ASSERT_EQ(agenda.size(), 3u);
  // The comment is cut between lines, not within one. The short "tail" after the dropped line is
  // left out too, although it would have been small; the next record starts with an empty comment
  // again.
  EXPECT_EQ(Titled(agenda, "Long").comment, line + "\r\n" + line);
  EXPECT_EQ(Titled(agenda, "Short").comment, "short");
  // The writer gives a text that ends with a break an empty last line.
  EXPECT_EQ(Titled(agenda, "Broken line").comment, "ends with a break\r\n");
}

// Unlike a record the engine refuses, a line that breaks the format stops the whole import with a
// status. What was created before it stays in the agenda.
TEST_F(ReaderImport, AFormatErrorEndsTheImportAtItsLineAndKeepsWhatWasCreated) {
  struct Case {
    const char* what;
    std::string text;
    MV_Status status;
    std::uint64_t line;
    std::size_t created;
  };
  const std::string first = "K Events:\nS 18942360\nD 60\nT First\nO \n";
  const Case cases[] = {
      {"a location among tasks", first + "K Tasks:\nS 1\nG Room\nO \n", XF_LINE_NOT_ALLOWED, 8, 1},
      {"a class among tasks", first + "K Tasks:\nI 0\n", XF_LINE_NOT_ALLOWED, 7, 1},
      {"another file type", first + "F Other\nS 18942600\nT Second\nO \n", XF_NOT_EXPORT_FILE, 6, 1},
      {"another version", first + "V A.02.53\n", XF_WRONG_VERSION, 6, 1},
      {"a count of 0 and 0 ends the reading", first + "N 0 0\nS 18942600\nT Second\nO \n", 0, 6, 1},
      {"a start too large", first + "S 99999999999\nT Second\nO \n", XF_BAD_NUMBER, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextStream s(c.text);
    std::string printed;
    EXPECT_EQ(Import(s, ann_, &printed), c.status);
    // The stream stops at the offending line. For the counts of 0 and 0, which end the reading
    // with status 0, it stops at the N line, and the event after it is not made.
    EXPECT_EQ(s.in.line, c.line);
    const std::vector<Imported> agenda = Agenda();
    EXPECT_EQ(agenda.size(), c.created);
    // Start every case from an empty agenda.
    std::uint32_t set = 0, count = 0, minVol = 0;
    std::uint8_t more = 0, end = 0;
    ASSERT_EQ(EvInstSelectForOwner(ba_, 0, 0, 0, &ann_, 1, 0xFFFFFFFF, nullptr, 0, &set, &count, &more, nullptr),
              0u);
    // Nothing was selected, so there is nothing to delete.
    if (count == 0) continue;
    MV_ListHandle events = nullptr, instances = nullptr, attendances = nullptr;
    ASSERT_EQ(EvInstEnum(ba_, KAL_ENUM_FIRST, 0, set, 1000, &events, &instances, &attendances, &minVol, &end), 0u);
    XEventId id{};
    KalEvent ev{};
    // Walks the events and not the instances.
    for (MV_Status st = MV_ListGetFirst(events, &id, &ev); st == 0; st = MV_ListGetNext(events, &id, &ev))
      EXPECT_EQ(EventDeleteById(ba_, 0, &id, nullptr, nullptr), 0u);
    for (MV_ListHandle* l : {&events, &instances, &attendances}) EXPECT_EQ(MV_ListDestroy(l), 0u);
    EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);
  }
}

TEST_F(ReaderImport, TasksAreCreatedWithTheirNotesAndTheRangeSkipsOnlyFinishedOnes) {
  // One week from Monday 00:00: 7 * 1440 = 10080 minutes. The times around 18942360 lie inside it,
  // while 100 and 200 are on the first day of 1991.
  const std::uint32_t week = kMonday + 7 * 1440;
  // Among tasks D is the due time and not a duration, R the weight and L the completion. The same
  // letters go back to their event meaning after "K Events:".
  TextStream s(
      "K Tasks:\n"
      "S 18942360\nD 18943000\nT Report\nR 3\nL 20\nM Amsel Ann\nW Amsel Ann\nO \n  \n"
      "S 100\nD 200\nT Old and done\nR 0\nL 100\nO \n  \n"
      "S 100\nD 18943000\nT Done this week\nR 0\nL 100\nM Amsel Ann\nO \n  \n"
      "S 100\nD 200\nT Old and open\nR 7\nL 99\nM Brandt Bo\nW Amsel Ann\nC See notes.\nC Soon.\nO \n  \n"
      "K Events:\nS 100\nD 60\nT Long ago\nO \n  \nS 18942360\nD 60\nT Inside\nA TRUE 18942360 60\nO \n");
  std::string printed;
  std::uint32_t failed = 9;
  ASSERT_EQ(Import(s, ann_, &printed, &failed, kMonday, week), 0u);
  EXPECT_EQ(printed, "");
  // Records skipped because of the range do not count as failed.
  EXPECT_EQ(failed, 0u);
  const std::vector<Imported> agenda = Agenda();
  // For events the range has no exception: "Long ago" is left out although nothing marks it as
  // finished.
  ASSERT_EQ(agenda.size(), 1u);
  EXPECT_EQ(agenda[0].title, "Inside");

  struct Made {
    std::uint32_t start, due;
    std::uint8_t weight, completion;
    std::string comment;
  };
  std::vector<std::pair<std::string, Made>> tasks;
  std::uint32_t set = 0, count = 0;
  ASSERT_EQ(TaskSelectForOwner(ba_, 0, 0, 0, &ann_, &set, &count), 0u);
  MV_ListHandle list = nullptr;
  std::uint8_t end = 0;
  ASSERT_EQ(TaskEnum(ba_, KAL_ENUM_FIRST, 0, set, 100, &list, &end), 0u);
  XTaskId id{};
  KalTsk t{};
  for (MV_Status st = MV_ListGetFirst(list, &id, &t); st == 0; st = MV_ListGetNext(list, &id, &t)) {
    char comment[256] = {};
    std::uint32_t length = 0;
    // A task without a comment makes the call fail; the text is emptied so that it compares as "".
    if (TaskCommentGet(ba_, 0, &id, comment, sizeof comment, &length) != 0) comment[0] = '\0';
    tasks.push_back({t.title, {t.start, t.due, t.weight, t.completion, comment}});
  }
  EXPECT_EQ(MV_ListDestroy(&list), 0u);
  EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);
  // Sorted by title, so that the indexes below do not depend on the engine's order.
  std::sort(tasks.begin(), tasks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The finished task outside the range is skipped without a word; the
  // unfinished one outside it and the finished one due inside it are made.
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[0].first, "Done this week");
  EXPECT_EQ(tasks[0].second.completion, 100u);
  EXPECT_EQ(tasks[0].second.weight, 2u);  // priority 0 reads as 2
  EXPECT_EQ(tasks[1].first, "Old and open");
  EXPECT_EQ(tasks[1].second.weight, 7u);
  // Only the creator gets a note, because the W line names Ann, who is importing. A completion of
  // 99 still counts as unfinished, which is why this old task was made.
  EXPECT_EQ(tasks[1].second.comment, "Task creator: Brandt Bo\r\nSee notes.\r\nSoon.");
  EXPECT_EQ(tasks[2].first, "Report");
  EXPECT_EQ(tasks[2].second.start, 18942360u);
  EXPECT_EQ(tasks[2].second.due, 18943000u);
  EXPECT_EQ(tasks[2].second.weight, 3u);
  EXPECT_EQ(tasks[2].second.completion, 20u);
  EXPECT_EQ(tasks[2].second.comment, "");  // made and owned by Ann herself
}

TEST_F(ReaderImport, AResourceFileRefusesTaskRecordsAndEachReaderItsOtherKindOfItem) {
  std::string printed;
  {
    // A well-formed body, so the status can only come from the kind of item: the user reader
    // refuses the room, and the resource reader refuses Ann.
    TextStream s("K Events:\nS 18942360\nD 60\nT Booked\nO \n");
    EXPECT_EQ(Import(s, room_, &printed), XF_WRONG_ITEM_KIND);
    TextStream r("K Events:\nS 18942360\nD 60\nT Booked\nO \n");
    EXPECT_EQ(KalResImport(&r.in, ba_, &ann_, 1, 0xFFFFFFFF), XF_WRONG_ITEM_KIND);
  }
  // The room must be signed on for the import into its own agenda.
  ASSERT_EQ(SignOn(room_), 0u);
  TextStream s("K Tasks:\nL 5\nS 18942360\nD 18943000\nT Report\nO \n");
  EXPECT_EQ(KalResImport(&s.in, ba_, &room_, 1, 0xFFFFFFFF), XF_LINE_NOT_ALLOWED);
  EXPECT_EQ(s.in.line, 3u);  // L is ignored, S is the first task line
}

TEST_F(ReaderImport, AResourceFileIsImportedUntilItsCountOfZero) {
  ASSERT_EQ(SignOn(room_), 0u);
  TextStream s(
      "K Events:\nS 18942360\nD 60\nT Booked\nG Wing B\nI 0\nR C2\nM Amsel Ann\nW Amsel Ann\nA TRUE 18942360 "
      "60\nO \n  \nN 0\nS 18942600\nD 60\nT Never\nO \n");
  ASSERT_EQ(KalResImport(&s.in, ba_, &room_, 1, 0xFFFFFFFF), 0u);
  EXPECT_EQ(s.in.line, 13u);
  std::uint32_t set = 0, count = 0;
  std::uint8_t more = 0;
  // Selects the room's instances itself, because Agenda reads Ann's.
  ASSERT_EQ(EvInstSelectForOwner(ba_, 0, 0, 0, &room_, 1, 0xFFFFFFFF, nullptr, 0, &set, &count, &more, nullptr),
            0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);
}

// More events than a page of the agenda that reads them back.
TEST_F(ReaderImport, ThreeHundredEventsAreImportedEachOnce) {
  // Each event lasts 30 minutes and starts when the one before ends, so 300 of them cover 9000
  // minutes, a little over six days, without overlapping.
  std::string body = "K Events:\n";
  for (int i = 0; i < 300; ++i) {
    body += "S " + std::to_string(kMonday + 30 * i) + "\nD 30\nT Event " + std::to_string(i) +
            "\nI 0\nR N2\nM Amsel Ann\nW Amsel Ann\nA TRUE " + std::to_string(kMonday + 30 * i) +
            " 30\nC note\nO \n  \n";
  }
  TextStream s(body);
  std::string printed;
  ASSERT_EQ(Import(s, ann_, &printed), 0u);
  // A record lost or made twice would change the count. The 300 stay below the 1000 that Agenda
  // asks for.
  EXPECT_EQ(Agenda().size(), 300u);
}

}  // namespace
