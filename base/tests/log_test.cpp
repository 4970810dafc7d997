/*
 * Runs the logging calls against a scratch installation and compares the complete text of the
 * files they leave, with date and thread id masked. The fixture enables logging on the test's
 * thread before each test and disables it afterwards; a test that needs another table or mode
 * disables it first and enables it again. Records append to their files, so tests remove a file
 * before they look at a new record alone. Much of the checking is about which file a record
 * reaches, with console.log as the fallback.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "../src/log_internal.h"
#include "kaltest/scratch.h"
#include "pl/error.h"
#include "pl/thread.h"

// A record's buffers are nothrow array allocations. While the flag is set, this
// program refuses them on the flagged thread, so that the out-of-memory
// records can be seen without a switch in the logging code.
namespace {
thread_local bool t_refuseNothrowArrays = false;
}  // namespace

// Replaces the nothrow array form for the whole program. It goes through the throwing form and
// turns its exception into the null that nothrow callers test for.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (t_refuseNothrowArrays) return nullptr;
  try {
    return ::operator new[](size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

const std::string kRule = std::string(79, '-') + "\n";
const std::string kHead = kRule + "DATE = *\nPID = *\n";

// Masks the two lines that change from run to run, after checking their form.
std::string Mask(const std::string& text) {
  // A line that does not have this form stays unmasked, so the comparison with kHead then fails.
  // Seconds may read 60, for a leap second.
  static const std::regex date(
      "DATE = (Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|"
      "Nov|Dec) [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} [0-9]{4}\n");
  static const std::regex pid("PID = [0-9]+\n");
  return std::regex_replace(std::regex_replace(text, date, "DATE = *\n"), pid, "PID = *\n");
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An error left by an earlier test would add a SYSTEM line to the records.
    pl::set_last_error(0);
    ASSERT_EQ(EnableLogging(nullptr), 0u);
  }
  // (void): a clean-up status is not what these tests check.
  void TearDown() override { (void)DisableLogging(); }

  std::string Path(const std::string& name) const { return install_.drive() + "/" + name; }
  std::string Read(const std::string& name) const { return kaltest::ReadFile(Path(name)); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
  void Remove(const std::string& name) const { std::filesystem::remove(Path(name)); }

  // As a member it is built before SetUp and destroyed after TearDown, so it outlasts the logging
  // that writes into it.
  kaltest::ScratchInstall install_;
};

TEST_F(LogTest, ErrorRecordWithSystemError) {
  // The name is taken relative to the scratch drive: "\\eng.log" is the file that Read("eng.log")
  // opens.
  ASSERT_EQ(SetLog(MASTER_LOG, 1, "\\eng.log"), 0u);
  pl::set_last_error(10054);
  // errno is given a different error to show that the record quotes the platform layer's slot
  // instead, and that errno is 0 afterwards.
  errno = EINVAL;
  // The code is written in hex: 86048 is 0x15020.
  WriteErrLog(MASTER_LOG, 86048, "ReadTrHeader: SocketRead");

  const std::string raw = Read("eng.log");
  EXPECT_EQ(Mask(raw), kHead +
                           "SYSTEM errno = 10054 -> Connection reset by peer\n"
                           "MORVISK ERRCODE Ox15020 -> ReadTrHeader: SocketRead\n");
  EXPECT_NE(raw.find("PID = " + std::to_string(pl::current_thread_id()) + "\n"), std::string::npos);
  EXPECT_EQ(errno, 0);
  EXPECT_FALSE(Exists("console.log"));

  // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
  // 077 the expected mode would be 0600, with 022 it stays 0640.
  const ::mode_t mask = ::umask(0);
  ::umask(mask);
  struct ::stat st {};
  ASSERT_EQ(::stat(Path("eng.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);
}

TEST_F(LogTest, SystemLineOnlyForRealErrors) {
  ASSERT_EQ(SetLog(MASTER_LOG, 1, "\\eng.log"), 0u);
  struct Case {
    std::uint32_t error;
    std::string line;
  };
  const Case cases[] = {
      {0, ""},
      {183, ""},  // left behind by calls that succeeded
      {997, ""},
      {10035, ""},  // a non-blocking socket's signal to wait
      {10046, "SYSTEM errno = 10046 -> Protocol family not supported \n"},
      {123456, "SYSTEM errno = 123456 -> Invalid errno\n"},
  };
  for (const Case& c : cases) {
    // Without this the record of the previous case would still be in the file.
    Remove("eng.log");
    pl::set_last_error(c.error);
    WriteErrLog(MASTER_LOG, 0x10101, "m");
    EXPECT_EQ(Mask(Read("eng.log")), kHead + c.line + "MORVISK ERRCODE Ox10101 -> m\n") << c.error;
  }
  // Asking for the error also clears one that does not count, so the slot itself reads 0
  // afterwards.
  pl::set_last_error(183);
  EXPECT_EQ(SysErrorGet(), 0u);
  EXPECT_EQ(pl::last_error(), 0u);
}

TEST_F(LogTest, MessageRecord) {
  ASSERT_EQ(SetLog(MASTER_LOG, 1, "\\eng.log"), 0u);
  pl::set_last_error(10054);  // message records never quote it
  WriteErrLogFormat(MASTER_LOG, "kalengd version: %s (%d, %lx)", "A.02.58", -3, 255u);
  EXPECT_EQ(Mask(Read("eng.log")), kHead + "kalengd version: A.02.58 (-3, FF)\n");
}

TEST_F(LogTest, NeverRegisteredIdGoesToFallbackAsListError) {
  ASSERT_EQ(SetLog(MASTER_LOG, 1, "\\eng.log"), 0u);
  // Id 7 is in no table, and 65793 is 0x10101. The record is still written, with a LIST SYSTEM
  // ERROR line in front of its text.
  WriteErrLog(7, 65793, "Caller: step");
  WriteErrLogFormat(7, "text %u", 5u);
  EXPECT_EQ(Mask(Read("console.log")), kHead + "LIST SYSTEM ERROR\nMORVISK ERRCODE Ox10101 -> Caller: step\n" +
                                           kHead + "LIST SYSTEM ERROR\n\ntext 5\n");
  EXPECT_FALSE(Exists("eng.log"));  // no copies after a registry failure
}

TEST_F(LogTest, UnopenableFilesListedInSlotOrder) {
  ASSERT_EQ(DisableLogging(), 0u);
  ASSERT_EQ(EnableLogging(KalLogTableGet), 0u);
  // SetLog accepts a path whose directory does not exist; the failure shows only when a record is
  // written.
  ASSERT_EQ(SetLog(MASTER_LOG, 1, "\\missing\\eng.log"), 0u);
  ASSERT_EQ(SetLog(SECONDARY_LOG, 1, "\\missing\\all.log"), 0u);
  ASSERT_EQ(SetLog(DBVERR_LOG, 1, "\\missing\\dbv.log"), 0u);
  // 6 is 4 + 2, a copy to the master log and one to a secondary log. With the record's own file
  // that makes three files to open.
  ASSERT_EQ(SetLogLevel(6), 0u);
  pl::set_last_error(0);
  WriteErrLog(DBVERR_LOG, 0x13101, "d_open: open_db_file");
  // The record's own file comes last in the list although the record was addressed to it, because
  // the order is that of the table and not of the roles.
  EXPECT_EQ(Mask(Read("console.log")), kHead +
                                           "UNABLE TO OPEN LOG FILE -> \"\\missing\\eng.log\"\n"
                                           "                        -> \"\\missing\\all.log\"\n"
                                           "                        -> \"\\missing\\dbv.log\"\n"
                                           "MORVISK ERRCODE Ox13101 -> d_open: open_db_file\n");
}

TEST_F(LogTest, LongUnopenableNames) {
  // 128 characters is the longest name that is quoted; one more and a fixed text stands in for it.
  for (std::size_t length : {128u, 129u}) {
    std::string name = "\\missing\\";
    // The prefix has 9 characters, so 119 or 120 letters are added.
    name.append(length - name.size(), 'n');
    ASSERT_EQ(SetLog(MASTER_LOG, 1, name.c_str()), 0u);
    Remove("console.log");
    pl::set_last_error(0);
    WriteErrLog(MASTER_LOG, 1, "m");
    const std::string shown = length <= 128 ? "\"" + name + "\"" : "name too long to print";
    EXPECT_EQ(Mask(Read("console.log")),
              kHead + "UNABLE TO OPEN LOG FILE -> " + shown + "\nMORVISK ERRCODE Ox1 -> m\n")
        << length;
  }
}

TEST_F(LogTest, FilesOfARecord) {
  ASSERT_EQ(DisableLogging(), 0u);
  ASSERT_EQ(EnableLogging(KalLogTableGet), 0u);
  ASSERT_EQ(SetLog(MASTER_LOG, 1, "\\master.log"), 0u);
  ASSERT_EQ(SetLog(SECONDARY_LOG, 1, "\\low.log"), 0u);
  ASSERT_EQ(SetLog(SECONDARY_HIGH_LOG, 1, "\\high.log"), 0u);
  ASSERT_EQ(SetLog(DBVERR_LOG, 1, "\\dbv.log"), 0u);
  struct Case {
    std::uint32_t id;
    std::uint32_t level;
    std::vector<std::string> files;
  };
  // Bit 4 of the level adds the master log and bit 2 a secondary log: the low one for 256 and
  // DBVERR_LOG, the high one for 0x1000000. A file that is both target and copy gets the record
  // once, as MASTER_LOG at level 7 shows. Console and stdout records are not copied, and an id
  // without a usable file goes to console.log.
  const Case cases[] = {
      {256, 4, {"master.log"}},
      {256, 1, {"console.log"}},
      {256, 6, {"master.log", "low.log"}},
      {0x1000000, 2, {"high.log"}},
      {0x1000000, 6, {"master.log", "high.log"}},
      {DBVERR_LOG, 1, {"dbv.log"}},
      {DBVERR_LOG, 7, {"dbv.log", "low.log", "master.log"}},
      {ACTIVITY_LOG, 1, {"console.log"}},  // in the table, but not enabled
      {SECONDARY_LOG, 4, {"low.log", "master.log"}},
      {SECONDARY_HIGH_LOG, 2, {"high.log"}},
      {MASTER_LOG, 7, {"master.log"}},
      {CONSOLE_LOG, 7, {"console.log"}},
      {STDOUT_LOG, 7, {"stdout.log"}},
  };
  const std::string all[] = {"console.log", "stdout.log", "master.log", "low.log", "high.log", "dbv.log"};
  for (const Case& c : cases) {
    for (const std::string& f : all) Remove(f);
    ASSERT_EQ(SetLogLevel(c.level), 0u);
    WriteErrLog(c.id, 1, "m");
    // All six files are checked, so a copy that strays into an unexpected one fails the test too.
    // A missing file reads as empty text.
    for (const std::string& f : all) {
      const bool expected = std::find(c.files.begin(), c.files.end(), f) != c.files.end();
      EXPECT_EQ(Mask(Read(f)), expected ? kHead + "MORVISK ERRCODE Ox1 -> m\n" : "")
          << "id " << c.id << " level " << c.level << " file " << f;
    }
  }
}

TEST_F(LogTest, NothingWorksWhileDisabled) {
  ASSERT_EQ(DisableLogging(), 0u);
  EXPECT_EQ(DisableLogging(), LOG_NOT_ENABLED);
  EXPECT_EQ(SetLogLevel(1), LOG_NOT_ENABLED);
  EXPECT_EQ(SetLog(MASTER_LOG, 1, "\\eng.log"), LOG_NOT_ENABLED);
  // While disabled, records are dropped without falling back to console.log.
  WriteErrLog(CONSOLE_LOG, 1, "m");
  WriteErrLogFormat(CONSOLE_LOG, "m");
  EXPECT_FALSE(Exists("console.log"));
  ASSERT_EQ(EnableLogging(nullptr), 0u);
}

TEST_F(LogTest, OwnFailuresAreLoggedUnder256) {
  // The refused call leaves the logging that is already enabled in place, which is why both
  // failures can be logged. No master file is set here, so they land in console.log.
  EXPECT_EQ(EnableLogging(nullptr), LOG_ALREADY_ENABLED);
  EXPECT_EQ(SetLog(9999, 1, "\\x.log"), LOG_BAD_ERRLOGID);
  EXPECT_EQ(Mask(Read("console.log")),
            kHead + "MORVISK ERRCODE Ox10102 -> EnableLogging: logging system already enabled\n" + kHead +
                "MORVISK ERRCODE Ox10103 -> SetLog: unknown errlogid\n");
}

TEST_F(LogTest, SetLogChangesOnlyWhatIsGiven) {
  ASSERT_EQ(SetLog(MASTER_LOG, 1, "\\eng.log"), 0u);
  // 2 is neither 0 nor 1, so the flag stays as it was, and a null name keeps the old name; the
  // call still succeeds.
  EXPECT_EQ(SetLog(MASTER_LOG, 2, nullptr), 0u);  // neither flag nor name
  WriteErrLog(MASTER_LOG, 1, "a");
  EXPECT_EQ(SetLog(MASTER_LOG, -1, "\\other.log"), 0u);  // name only
  WriteErrLog(MASTER_LOG, 1, "b");
  // Clearing the flag keeps the log registered but sends its records to console.log.
  EXPECT_EQ(SetLog(MASTER_LOG, 0, nullptr), 0u);  // flag only
  WriteErrLog(MASTER_LOG, 1, "c");
  EXPECT_EQ(Mask(Read("eng.log")), kHead + "MORVISK ERRCODE Ox1 -> a\n");
  EXPECT_EQ(Mask(Read("other.log")), kHead + "MORVISK ERRCODE Ox1 -> b\n");
  EXPECT_EQ(Mask(Read("console.log")), kHead + "MORVISK ERRCODE Ox1 -> c\n");
}

// Tables that EnableLogging must refuse, handed over by one callback.
struct Table {
  // The three vectors run in parallel, entry i of each describing one log. The names are borrowed,
  // so the arrays they point to must outlive the table.
  std::vector<std::uint32_t> ids;
  std::vector<std::int32_t> enabled;
  std::vector<char*> names;
};
// The callback takes no context argument, so the table to hand over is passed through this
// pointer, which must be set before EnableLogging is called.
Table* g_table = nullptr;

// Hands out pointers into the vectors and takes the count from ids alone, so all three must have
// the same length.
void TableCallback(std::uint32_t** ids, std::int32_t** enabled, char*** names, std::uint32_t* count) {
  *ids = g_table->ids.data();
  *enabled = g_table->enabled.data();
  *names = g_table->names.data();
  *count = static_cast<std::uint32_t>(g_table->ids.size());
}

TEST_F(LogTest, EnableLoggingRefusesBadTables) {
  ASSERT_EQ(DisableLogging(), 0u);
  char a[] = "\\a.log", b[] = "\\b.log";
  struct Case {
    Table table;
    MV_Status expected;
  };
  // Each table breaks one rule: an id below 256, an id repeated with another in between, a flag
  // other than 0 or 1, and a null name.
  Case cases[] = {
      {{{300, 255}, {1, 0}, {a, b}}, LOG_BAD_ERRLOGID},
      {{{300, 301, 300}, {1, 0, 0}, {a, b, b}}, LOG_DUPLICATE_ERRLOGID},
      {{{300, 301}, {1, 2}, {a, b}}, LOG_NOT_BOOLEAN},
      {{{300, 301}, {1, 0}, {a, nullptr}}, LOG_MISSING_FILENAME},
  };
  for (Case& c : cases) {
    g_table = &c.table;
    EXPECT_EQ(EnableLogging(TableCallback), c.expected);
    EXPECT_EQ(SetLog(300, 1, nullptr), LOG_NOT_ENABLED);  // stays disabled
  }
  // Id 301 is valid but switched off, so its record must not create b.log.
  Table good{{300, 301}, {1, 0}, {a, b}};
  g_table = &good;
  ASSERT_EQ(EnableLogging(TableCallback), 0u);
  WriteErrLog(300, 1, "m");
  WriteErrLog(301, 1, "m");
  EXPECT_EQ(Mask(Read("a.log")), kHead + "MORVISK ERRCODE Ox1 -> m\n");
  EXPECT_FALSE(Exists("b.log"));
  g_table = nullptr;
}

TEST_F(LogTest, ModuleLogTableIsPerThreadAndUnnamed) {
  std::uint32_t* ids = nullptr;
  std::int32_t* enabled = nullptr;
  char** names = nullptr;
  std::uint32_t count = 0;
  KalLogTableGet(&ids, &enabled, &names, &count);
  ASSERT_EQ(count, 30u);
  for (std::uint32_t i = 0; i < count; ++i) {
    // 256 is the lowest id that EnableLogging accepts in a table, so these ids pass that check.
    EXPECT_GE(ids[i], 256u);
    EXPECT_EQ(enabled[i], 0);
    EXPECT_STREQ(names[i], "");
  }
  std::uint32_t* otherIds = nullptr;
  std::thread([&] {
    std::int32_t* e;
    char** n;
    std::uint32_t c;
    KalLogTableGet(&otherIds, &e, &n, &c);
  }).join();
  // The other thread has ended by now, so its pointer is only compared and not followed.
  EXPECT_NE(otherIds, ids);
}

TEST_F(LogTest, OversizedMessagesAreCutToTheRecord) {
  ASSERT_EQ(SetLog(MASTER_LOG, 1, "\\eng.log"), 0u);
  const std::string big(5000, 'x');
  WriteErrLog(MASTER_LOG, 1, big.c_str());
  std::string log = Read("eng.log");
  // The size covers the whole record with its rule, date and PID lines. The cut falls inside the
  // message and the final newline survives.
  EXPECT_EQ(log.size(), 1408u);
  EXPECT_EQ(log.back(), '\n');
  EXPECT_NE(log.find("MORVISK ERRCODE Ox1 -> xxx"), std::string::npos);

  Remove("eng.log");
  WriteErrLogFormat(MASTER_LOG, "%s", big.c_str());
  log = Read("eng.log");
  // A formatted record has a higher limit than an error record.
  EXPECT_EQ(log.size(), 2432u);
  EXPECT_EQ(log.back(), '\n');

  Remove("eng.log");
  WriteErrLog(MASTER_LOG, 1, nullptr);
  EXPECT_EQ(Mask(Read("eng.log")), kHead + "MORVISK ERRCODE Ox1 -> WriteErrLog: errmesg is NULL\n");
}

TEST_F(LogTest, OutOfMemoryRecords) {
  ASSERT_EQ(SetLog(MASTER_LOG, 1, "\\eng.log"), 0u);
  // From here until the flag is cleared, this thread gets no record buffers. The two file records
  // then go to console.log in a short form, even though eng.log is set, and the two stderr records
  // produce nothing.
  t_refuseNothrowArrays = true;
  WriteErrLog(MASTER_LOG, 86048, "Caller: step");
  WriteErrLogFormat(MASTER_LOG, "count %d", 3);
  ::testing::internal::CaptureStderr();
  WriteErrLogStderr(1, "nothing");
  WriteLogMessage("nothing");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  t_refuseNothrowArrays = false;

  // This date form ends in a newline of its own and is followed by another; both are replaced by
  // the single one in the mask.
  static const std::regex ctime(
      "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\n\n");
  const std::string tid = std::to_string(pl::current_thread_id()) + "\n";
  const std::string oom = kRule + "!! KALVOR: OUT OF MEMORY CONDITION !!\n";
  // The formatted record shows its format string unexpanded, as "count %d", and without a newline
  // at the end.
  EXPECT_EQ(std::regex_replace(Read("console.log"), ctime, "*\n"),
            oom + "*\n" + tid + "Ox15020\nCaller: step\n" + oom + "*\n" + tid + "count %d");
  EXPECT_FALSE(Exists("eng.log"));
}

TEST_F(LogTest, StandardErrorRecords) {
  ASSERT_EQ(DisableLogging(), 0u);  // written whether or not logging is enabled
  // The error record quotes this error; the message record after it does not.
  pl::set_last_error(10061);
  ::testing::internal::CaptureStderr();
  WriteErrLogStderr(86048, "KalStartUp: EnableLogging");
  WriteLogMessage("kalengd version: %s", "A.02.58");
  EXPECT_EQ(
      Mask(::testing::internal::GetCapturedStderr()),
      kHead +
          "SYSTEM errno = 10061 -> Connection refused\nMORVISK ERRCODE Ox15020 -> KalStartUp: EnableLogging\n" +
          kHead + "kalengd version: A.02.58\n");
  ASSERT_EQ(EnableLogging(nullptr), 0u);
}

TEST_F(LogTest, ConcurrentRecordsNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kRecords = 100;
  // Long enough to make a torn write likely to show, yet short enough that a record stays below
  // the 1408 bytes at which it would be cut.
  const std::string filler(900, 'f');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Per-thread build: every thread enables its own logging.
      ASSERT_EQ(EnableLogging(nullptr), 0u);
      ASSERT_EQ(SetLog(MASTER_LOG, 1, "\\shared.log"), 0u);
      for (int r = 0; r < kRecords; ++r) {
        const std::string msg = "T" + std::to_string(t) + " R" + std::to_string(r) + " " + filler;
        // Even records take the error path and odd ones the format path, so both kinds compete for
        // the same file.
        if (r % 2 == 0) WriteErrLog(MASTER_LOG, 1, msg.c_str());
        else WriteErrLogFormat(MASTER_LOG, "%s", msg.c_str());
      }
      ASSERT_EQ(DisableLogging(), 0u);
    });
  }
  for (std::thread& th : threads) th.join();

  const std::string log = Read("shared.log");
  const std::regex record("DATE = [^\n]*\nPID = [0-9]+\n(MORVISK ERRCODE Ox1 -> )?T([0-9]) R([0-9]+) f{900}\n");
  std::vector<int> next(kThreads, 0);
  std::size_t pos = 0;
  int count = 0;
  while (pos < log.size()) {
    // The file is split at the rule lines. What lies between two of them must match one complete
    // record, so text from another thread inside it fails the match.
    ASSERT_EQ(log.compare(pos, kRule.size(), kRule), 0) << "at " << pos;
    pos += kRule.size();
    std::size_t end = log.find(kRule, pos);
    if (end == std::string::npos) end = log.size();
    const std::string body = log.substr(pos, end - pos);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(body, m, record)) << body.substr(0, 200);
    const int t = std::stoi(m[2]);
    const int r = std::stoi(m[3]);
    // Record numbers of a thread must run 0, 1, 2 and so on, which catches lost, repeated and
    // reordered records.
    EXPECT_EQ(r, next[t]++);              // each thread's records in its own order
    EXPECT_EQ(m[1].matched, r % 2 == 0);  // and each of the right kind
    pos = end;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kRecords);
}

TEST_F(LogTest, ProcessWideBuildServesEveryThread) {
  // Per-thread build: another thread has logging of its own to enable.
  std::thread([] {
    // Logging enabled by the fixture belongs to the main thread, so this thread sees it as not
    // enabled and its record is dropped.
    EXPECT_EQ(SetLog(MASTER_LOG, 1, "\\utl.log"), LOG_NOT_ENABLED);
    WriteErrLog(CONSOLE_LOG, 1, "not enabled here");
  }).join();
  EXPECT_FALSE(Exists("console.log"));
  ASSERT_EQ(DisableLogging(), 0u);

  // The mode is changed only while logging is disabled, here and when it is set back below.
  MV_LogSetProcessWide(true);
  ASSERT_EQ(EnableLogging(nullptr), 0u);
  ASSERT_EQ(SetLog(MASTER_LOG, 1, "\\utl.log"), 0u);
  std::thread([] {
    EXPECT_EQ(EnableLogging(nullptr), LOG_ALREADY_ENABLED);  // logged under 256, so to the master log
    WriteErrLog(MASTER_LOG, 1, "from another thread");
  }).join();
  EXPECT_EQ(DisableLogging(), 0u);
  MV_LogSetProcessWide(false);

  EXPECT_EQ(Mask(Read("utl.log")),
            kHead + "MORVISK ERRCODE Ox10102 -> EnableLogging: logging system already enabled\n" + kHead +
                "MORVISK ERRCODE Ox1 -> from another thread\n");
  EXPECT_FALSE(Exists("console.log"));
  ASSERT_EQ(EnableLogging(nullptr), 0u);
}

TEST(LogThreadValue, SlotIsPerThread) {
  std::int32_t v = 42;
  // Operation 0 stores the value and 1 reads it back; v is changed in between so that a read would
  // be noticed.
  ThreadValueAccess(0, &v);
  v = 7;
  ThreadValueAccess(2, &v);  // neither stores nor reads
  EXPECT_EQ(v, 7);
  ThreadValueAccess(1, &v);
  EXPECT_EQ(v, 42);
  std::thread([] {
    // Starts at -1 so that the 0 of an unused slot can be told from a read that did nothing.
    std::int32_t w = -1;
    ThreadValueAccess(1, &w);
    EXPECT_EQ(w, 0);
  }).join();
}

TEST(SysErrorText, Texts) {
  std::string system;
  // The expected text comes from the platform, so the test does not depend on its wording.
  ASSERT_TRUE(pl::system_message(pl::kErrFileNotFound, system));
  const std::pair<std::uint32_t, std::string> cases[] = {
      {10009, "Bad socket number"},
      {10046, "Protocol family not supported "},
      {10054, "Connection reset by peer"},
      {11002, "Host not found in hosts file"},
      {11004, "No data for last operation"},
      {pl::kErrFileNotFound, system},
      {123456, "Invalid errno"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(SysErrorText(error), text) << error;
}

TEST(LogStrings, CharacterSets) {
  // The terminator counts as a member even of an empty set.
  EXPECT_TRUE(CharInSet('\0', ""));
  EXPECT_TRUE(CharInSet(',', " ,"));
  EXPECT_FALSE(CharInSet('a', " ,"));

  char buf[16];
  EXPECT_STREQ(StrCopyUntilSet(buf, "key = value", " ="), "key");
  EXPECT_STREQ(StrCopyUntilSet(buf, "plain", ","), "plain");

  EXPECT_STREQ(StrSkipSet("  \tword ", " \t"), "word ");
  EXPECT_STREQ(StrSkipSet("   ", " "), "");

  // Trimming works in place, so it needs a writable array and not a literal.
  char trim[] = "word \t ";
  EXPECT_STREQ(StrTrimSet(trim, " \t"), "word");
  char allSet[] = "   ";
  EXPECT_STREQ(StrTrimSet(allSet, " "), "");
}

TEST(LogStrings, TokenCopyAlwaysTerminatesAndFills) {
  char buf[8];
  // The filler shows which bytes the copy leaves untouched.
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_STREQ(StrTokenCopy(buf, "ab,cd", 8, ","), "ab");
  EXPECT_EQ(std::string(buf, 8), std::string("ab\0\0\0\0\0\0", 8));  // the rest zero-filled

  std::memset(buf, 'Z', sizeof buf);
  StrTokenCopy(buf, "abcdefghij", 4, ",");
  // With room for 4, three characters and a terminator are written, and the fifth byte keeps its
  // filler.
  EXPECT_EQ(std::string(buf, 5), std::string("abc\0Z", 5));  // n - 1 characters, never past n

  std::memset(buf, 'Z', sizeof buf);
  StrTokenCopy(buf, "abc", 0, ",");
  EXPECT_EQ(buf[0], 'Z');  // no room: nothing written
}

}  // namespace
