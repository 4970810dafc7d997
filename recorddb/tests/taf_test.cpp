// The transaction activity file: its bytes, the users' agreement on a lock
// manager, portable-mode locking, automatic recovery of listed logs (replay
// of a hand-built log, what counts as already applied, which paths are
// refused) and the lock manager requests that ask for recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dio.h"
#include "engine_fixture.h"
#include "lmc.h"
#include "pl/bytes.h"
#include "pl/clock.h"
#include "rdbtest/engine_twin.h"
#include "taf.h"
#include "task.h"

using namespace rdb;

namespace {

using rdbtest::t_reported;
using rdbtest::Task;

std::string CalSchema() { return kaltest::ReadFile(rdbtest::DataPath("cal.schema")); }

void Put16(std::string& s, std::size_t at, int v) {
  if (s.size() < at + 2) s.resize(at + 2, '\0');
  pl::put_le16(s.data() + at, static_cast<std::uint16_t>(v));
}

void Put32(std::string& s, std::size_t at, std::uint32_t v) {
  if (s.size() < at + 4) s.resize(at + 4, '\0');
  pl::put_le32(s.data() + at, v);
}

void PutName(std::string& s, std::size_t at, const std::string& name) {
  if (s.size() < at + 48) s.resize(at + 48, '\0');
  s.replace(at, name.size(), name);
}

// An activity file record: transport word, users, lock manager, logs.
std::string TafBytes(int transport, int users, const std::string& lockmgr, const std::vector<std::string>& logs) {
  std::string s(1014, '\0');
  Put16(s, 0, transport);
  Put16(s, 2, users);
  PutName(s, 4, lockmgr);
  Put16(s, 52, static_cast<int>(logs.size()));
  for (std::size_t i = 0; i < logs.size(); ++i) PutName(s, 54 + 48 * i, logs[i]);
  return s;
}

// A task whose activity file is "\\db\\orvia.taf".
class DbTask : public Task {
 public:
  DbTask() { EXPECT_EQ(d_dbtaf("\\db\\", get()), 0); }
};

class TafTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rdbtest::WriteDictionary(inst_, "/db/cal.dbd", CalSchema());
    DbTask t;
    ASSERT_EQ(d_open("\\db\\cal", "o", &t), 0);
    ASSERT_EQ(d_initialize(&t, 0), 0);
    ASSERT_EQ(d_close(&t), 0);
  }
  std::string Native(const std::string& rel) { return inst_.drive() + "/" + rel; }
  std::string Taf() { return kaltest::ReadFile(Native("db/orvia.taf")); }

  kaltest::ScratchInstall inst_;
};

TEST_F(TafTest, FirstUserWritesTheRecordAndUsersAreCounted) {
  EXPECT_EQ(Taf(), TafBytes(0, 0, "lockmgr", {})) << "left by the set-up's open and close";
  DbTask a;
  ASSERT_EQ(d_open("\\db\\cal", "o", &a), 0);
  EXPECT_EQ(Taf(), TafBytes(0, 1, "lockmgr", {}));

  // A second user of the same activity file who names another lock manager
  // is refused and not counted.
  rdbtest::WriteDictionary(inst_, "/db/db2/cal.dbd", CalSchema());
  DbTask b;
  ASSERT_EQ(d_lockmgr("otherlm", &b), 0);
  EXPECT_EQ(d_open("\\db\\db2\\cal", "o", &b), DBE_TAF_LOCKMGR);
  EXPECT_EQ(Taf(), TafBytes(0, 1, "lockmgr", {}));

  ASSERT_EQ(d_close(&a), 0);
  EXPECT_EQ(Taf(), TafBytes(0, 0, "lockmgr", {}));
  EXPECT_EQ(d_open("\\db\\db2\\cal", "o", &b), 0) << "with nobody counted the record takes the newcomer's";
  EXPECT_EQ(Taf(), TafBytes(0, 1, "otherlm", {}));
}

TEST_F(TafTest, PortableModeFailsWhileTheGuardFileIsMissing) {
  std::filesystem::remove(Native("db/orvia.taf"));
  DbTask t;
  ASSERT_EQ(d_lockcomm(LMC_INTERNAL, &t), 0);
  ASSERT_EQ(d_dbuserid("tester", &t), 0);
  ASSERT_EQ(d_on_opt(LMC_OPT_PORTABLE, &t), 0);
  ASSERT_EQ(d_open("\\db\\cal", "x", &t), 0);
  EXPECT_TRUE(std::filesystem::exists(Native("db/orvia.lfg")))
      << "created with the activity file, given back after use";
  EXPECT_EQ(Taf(), TafBytes(3, 1, "lockmgr", {}));

  // A user that died holding the lock took the guard file with it.
  std::filesystem::remove(Native("db/orvia.lfg"));
  taf_set_retry_limit(3);
  EXPECT_EQ(d_close(&t), DBE_TAF_OPEN);
  EXPECT_EQ(Taf(), TafBytes(3, 1, "lockmgr", {})) << "nothing written without the lock";
}

// The guard file of portable mode under the file twin: one that cannot be
// created with a new activity file is reported and leaves the next open free
// to start over; one created with a new activity file survives a power loss
// (else every later open would wait for a lock nobody holds).
TEST_F(TafTest, PortableGuardFileUnderAFaultAndAPowerLoss) {
  auto open_portable = [](DbTask& t) {
    EXPECT_EQ(d_lockcomm(LMC_INTERNAL, &t), 0);
    EXPECT_EQ(d_dbuserid("tester", &t), 0);
    EXPECT_EQ(d_on_opt(LMC_OPT_PORTABLE, &t), 0);
    taf_set_retry_limit(3);
    return d_open("\\db\\cal", "x", &t);
  };
  const std::string guard = Native("db/orvia.lfg");
  std::filesystem::remove(Native("db/orvia.taf"));
  rdbtest::twin().fail(pl::FileOp::kCreate, "*orvia.lfg", 1, EIO);
  {
    DbTask t;
    EXPECT_EQ(open_portable(t), DBE_TAF_OPEN);
  }
  rdbtest::twin().clear_plan();
  EXPECT_FALSE(std::filesystem::exists(guard));
  EXPECT_FALSE(std::filesystem::exists(Native("db/orvia.taf"))) << "the activity file went with its guard";
  {
    DbTask t;
    ASSERT_EQ(open_portable(t), 0) << "the next open starts over";
    EXPECT_EQ(d_close(&t), 0);
  }

  std::filesystem::remove(Native("db/orvia.taf"));
  std::filesystem::remove(guard);
  rdbtest::twin().set_journal(true);
  {
    DbTask t;
    ASSERT_EQ(open_portable(t), 0);
    EXPECT_EQ(d_close(&t), 0);
  }
  rdbtest::twin().power_loss_now();
  rdbtest::twin().set_journal(false);
  EXPECT_TRUE(std::filesystem::exists(guard)) << "the guard file was not made durable";
  DbTask t;
  EXPECT_EQ(open_portable(t), 0);
  EXPECT_EQ(d_close(&t), 0);
}

TEST_F(TafTest, ACommitterWaitsForAFreeLogSlot) {
  std::vector<std::string> nine;
  for (int i = 0; i < 9; ++i) nine.push_back("\\db\\u" + std::to_string(i) + ".log");
  DbTask t;
  ASSERT_EQ(d_open("\\db\\cal", "o", &t), 0);
  kaltest::WriteFile(Native("db/orvia.taf"), TafBytes(0, 2, "lockmgr", nine));

  DB_STATUS added = 1;
  std::thread committer([&] {
    DbTask other;  // a committer of another process: no open (which would recover the nine)
    added = other.get()->context->ops.taf_add_log("\\db\\new.log");
  });
  // Another user finishes: the entries after its own move up, keeping the
  // order recovery replays them in; the waiting committer's comes last. Had
  // it not waited, there would be ten.
  pl::sleep_ms(300);
  TASK_CONTEXT* ctx = t.get()->context;
  ASSERT_EQ(ctx->ops.taf_lock(0), 0);
  ASSERT_EQ(ctx->ops.taf_remove_log("\\db\\u0.log"), 0);
  ASSERT_EQ(ctx->ops.taf_write_unlock(), 0);
  committer.join();
  EXPECT_EQ(added, 0);
  std::vector<std::string> after(nine.begin() + 1, nine.end());
  after.push_back("\\db\\new.log");
  EXPECT_EQ(Taf().substr(52), TafBytes(0, 2, "lockmgr", after).substr(52));
}

// A log of the cal database (files cal.dat, cal.key, more.dat) holding page 1
// and page zero of more.dat, laid out by hand: header 2 + 3 x 50 bytes, the
// directory at 152, the area of more.dat at 191 (bitmap 4 bytes, one index
// page of 1024, page zero 12), the page image after it at 1231.
std::string HandBuiltLog(const std::string& image, const std::string& pg0) {
  std::string log;
  Put16(log, 0, 3);
  Put16(log, 2, 256);
  PutName(log, 4, "\\db\\cal.dat");
  Put16(log, 52, 256);
  PutName(log, 54, "\\db\\cal.key");
  Put16(log, 102, 128);
  PutName(log, 104, "\\db\\more.dat");
  // Directory records (13 bytes each): extent, area, page-zero byte, reserved.
  Put32(log, 152, 1);
  Put32(log, 165, 1);
  Put32(log, 178, 2);
  Put32(log, 182, 191);
  log.resize(191, '\0');
  log[186] = 1;
  Put32(log, 191, 0x8000);  // index page 0 written
  Put32(log, 195, 1231);    // page 1; page 2 is not in the log
  log.resize(1219, '\0');
  log += pg0;
  log += image;
  return log;
}

TEST_F(TafTest, OpeningReplaysAListedLogIntoTheDatabaseFiles) {
  std::string image(128, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(0x40 + i % 32);
  std::string pg0;
  Put32(pg0, 0, 0);
  Put32(pg0, 4, 5);  // next free slot
  Put32(pg0, 8, 7);  // update time stamp
  // A user that kept its log in its own directory died between listing the
  // log and delisting it.
  kaltest::WriteFile(Native("db/s1/orvia.log"), HandBuiltLog(image, pg0));
  kaltest::WriteFile(Native("db/orvia.taf"), TafBytes(0, 1, "lockmgr", {"\\db\\s1\\orvia.log"}));

  DbTask t;
  ASSERT_EQ(d_open("\\db\\cal", "o", &t), 0);
  EXPECT_EQ(t_reported, std::vector<std::int32_t>{DBE_RECOVERY_NOTICE});
  EXPECT_EQ(Taf(), TafBytes(0, 1, "lockmgr", {})) << "delisted, the dead user no longer counted";
  const std::string more = kaltest::ReadFile(Native("db/more.dat"));
  ASSERT_EQ(more.size(), 256u);
  EXPECT_EQ(more.substr(0, 12), pg0);
  EXPECT_EQ(more.substr(128), image) << "written as logged, its time field included";
  EXPECT_EQ(dio_next_slot(2), 5) << "the replayed page zero is what the open reads";
}

struct RecoveryCase {
  const char* what;
  const char* listed;   // name in the activity file
  const char* create;   // file created at that drive path ("" none, "/" a directory)
  const char* content;  // its bytes
  bool opens;           // the open succeeds (and the log is delisted)
  DB_STATUS status;     // else the open's status
};

class RecoveryTest : public TafTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(RecoveryTest, OnlyAMissingLogCountsAsApplied) {
  const RecoveryCase& c = GetParam();
  if (std::string(c.create) == "/") {
    std::filesystem::create_directories(Native("db/s1/orvia.log"));
  } else if (c.create[0] != '\0') {
    kaltest::WriteFile(Native(c.create), c.content);
  }
  const std::string more_before = kaltest::ReadFile(Native("db/more.dat"));
  kaltest::WriteFile(Native("db/orvia.taf"), TafBytes(0, 1, "lockmgr", {c.listed}));
  DbTask t;
  if (c.opens) {
    EXPECT_EQ(d_open("\\db\\cal", "o", &t), 0) << c.what;
    EXPECT_EQ(Taf(), TafBytes(0, 1, "lockmgr", {})) << c.what;
  } else {
    EXPECT_EQ(d_open("\\db\\cal", "o", &t), c.status) << c.what;
    EXPECT_NE(std::find(t_reported.begin(), t_reported.end(), DBE_RECOVERY_FAILED), t_reported.end()) << c.what;
    EXPECT_EQ(Taf(), TafBytes(0, 1, "lockmgr", {c.listed})) << c.what << ": still listed, still counted";
  }
  EXPECT_EQ(kaltest::ReadFile(Native("db/more.dat")), more_before) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecoveryTest,
    ::testing::Values(RecoveryCase{"missing log", "\\db\\s1\\orvia.log", "", "", true, 0},
                      RecoveryCase{"empty log", "\\db\\s1\\orvia.log", "db/s1/orvia.log", "", false, DBE_LOG_IO},
                      RecoveryCase{"truncated header", "\\db\\orvia.log", "db/orvia.log", "\x03", false,
                                   DBE_LOG_IO},
                      RecoveryCase{"unreadable log", "\\db\\s1\\orvia.log", "/", "", false, DBE_TAF_OPEN},
                      RecoveryCase{"outside the tree", "\\elsewhere\\orvia.log", "", "", false, DBE_TAF_IO},
                      RecoveryCase{"climbing out", "\\db\\..\\..\\orvia.log", "", "", false, DBE_TAF_IO}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

// A listing written with an end mark (length at byte 36 of its entry, then
// the sum) whose log does not give it: the log's sync never finished, so the
// commit never reached its point. The open drops the listing and touches no
// file; unmarked, the same log fails the recovery ("truncated header").
TEST_F(TafTest, AListingWhoseLogDoesNotGiveItsEndMarkIsDropped) {
  kaltest::WriteFile(Native("db/orvia.log"), "\x03");
  const std::string more_before = kaltest::ReadFile(Native("db/more.dat"));
  std::string taf = TafBytes(0, 1, "lockmgr", {"\\db\\orvia.log"});
  Put32(taf, 54 + 36, 1);
  Put32(taf, 54 + 40, 0x5EED);
  kaltest::WriteFile(Native("db/orvia.taf"), taf);
  DbTask t;
  EXPECT_EQ(d_open("\\db\\cal", "o", &t), 0);
  EXPECT_EQ(Taf(), TafBytes(0, 1, "lockmgr", {}));
  EXPECT_EQ(kaltest::ReadFile(Native("db/more.dat")), more_before);
}

// A transport that answers from a script and records what it was sent.
struct Script {
  std::vector<std::string> replies;  // reply bodies, in order
  std::vector<int> sent;             // message types
};
Script* g_script = nullptr;

DB_STATUS ScriptedTrans(std::uint16_t type, std::byte*, std::size_t, std::byte* reply, std::size_t reply_size) {
  g_script->sent.push_back(type);
  if (reply == nullptr) return 0;
  std::string r = g_script->replies.empty() ? std::string() : g_script->replies.front();
  if (!g_script->replies.empty()) g_script->replies.erase(g_script->replies.begin());
  r.resize(reply_size, '\0');
  std::memcpy(reply, r.data(), reply_size);
  return 0;
}

std::string Reply(int status, const std::string& name = "", int value = 0) {
  std::string r;
  Put16(r, 0, status);
  PutName(r, 2, name);
  Put16(r, 50, value);
  return r;
}

class RequestTest : public TafTest {
 protected:
  void SetUp() override {
    TafTest::SetUp();
    ASSERT_EQ(d_open("\\db\\cal", "o", &t_), 0);
    TASK_CONTEXT* ctx = t_.get()->context;
    ctx->ops.trans = ScriptedTrans;
    ctx->busy_pause = 0;
    g_script = &script_;
  }
  void TearDown() override { g_script = nullptr; }

  DbTask t_;
  Script script_;
};

TEST_F(RequestTest, RepliesDecideRetriesAndRecovery) {
  struct Case {
    const char* what;
    int type;
    std::vector<std::string> replies;
    std::vector<int> sent;
    DB_STATUS status;
  };
  const Case cases[] = {
      {"busy twice", 3, {Reply(-4), Reply(-4), Reply(0)}, {3, 3, 3}, 0},
      {"refused", 3, {Reply(-3)}, {3}, DB_NOT_GRANTED},
      {"not granted", 3, {Reply(-2)}, {3}, DB_NOT_GRANTED},
      {"open, recovery flag 2", 1, {Reply(0, "", 2)}, {1}, 0},
      {"open, recovery flag 1", 1, {Reply(0, "", 1)}, {1, 8}, 0},
      {"recover a missing log first", 3, {Reply(-5, "\\db\\gone.log"), Reply(0)}, {3, 8, 3}, 0},
      {"refused log path", 3, {Reply(-5, "\\x\\gone.log")}, {3, 9}, DBE_TAF_IO},
  };
  for (const Case& c : cases) {
    script_ = Script{c.replies, {}};
    t_reported.clear();
    std::byte body[8] = {}, reply[64] = {};
    EXPECT_EQ(lmc_request(static_cast<std::uint16_t>(c.type), body, 6, reply, 54), c.status) << c.what;
    EXPECT_EQ(script_.sent, c.sent) << c.what;
  }
  EXPECT_EQ(t_reported,
            (std::vector<std::int32_t>{DBE_RECOVERY_NOTICE, DBE_TAF_IO, DBE_RECOVERY_FAILED, DBE_TAF_IO}))
      << "the refused path is reported as a failed recovery";
}

// A reply status no lock manager sends is never taken for a grant.
TEST_F(RequestTest, UnknownReplyStatusIsASynchronisationError) {
  for (int status : {-7, 1, -915}) {
    script_ = Script{{Reply(status)}, {}};
    std::byte body[8] = {}, reply[64] = {};
    EXPECT_EQ(lmc_request(3, body, 6, reply, 50), DBE_LOCKMGR_SYNC) << status;
    EXPECT_EQ(script_.sent, std::vector<int>{3});
  }
}

TEST_F(RequestTest, ARecoveryAskedForIsDelistedAndTheRequestRepeated) {
  TASK_CONTEXT* ctx = t_.get()->context;
  // Another user's log, listed and already gone from the disk.
  ASSERT_EQ(ctx->ops.taf_add_log("\\db\\gone.log"), 0);
  ASSERT_EQ(Taf(), TafBytes(0, 1, "lockmgr", {"\\db\\gone.log"}));
  script_ = Script{{Reply(-5, "\\db\\gone.log"), Reply(0)}, {}};
  std::byte body[8] = {}, reply[64] = {};
  EXPECT_EQ(lmc_request(3, body, 6, reply, 50), 0);
  EXPECT_EQ(script_.sent, (std::vector<int>{3, 8, 3}));
  EXPECT_EQ(Taf(), TafBytes(0, 0, "lockmgr", {})) << "delisted, its dead owner no longer counted";
}

}  // namespace
