// Transactions in one process: argument and state errors, commit and abort
// of a transaction that spills to the log, and the failures around the
// commit point (a listing that fails, a data file that cannot be synced once
// or for good, and what a task may do while its log stays listed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fileio.h"
#include "rdbtest/engine_twin.h"
#include "trx_fixture.h"

using namespace rdb;

namespace {

using rdbtest::t_reported;
using trxtest::DbTask;
using trxtest::GenerationOnDisk;
using trxtest::ListedLogs;

class TrxTest : public ::testing::Test {
 protected:
  void SetUp() override { trxtest::CreateDatabase(inst_); }
  void TearDown() override { rdbtest::twin().clear_plan(); }
  std::int32_t UsedA() {
    std::int32_t used = 0;
    GenerationOnDisk(inst_, &used);
    return used;
  }

  kaltest::ScratchInstall inst_;
};

TEST_F(TrxTest, CallsRefusedInTheWrongState) {
  DbTask t;
  EXPECT_EQ(d_trbegin("t", &t), DBE_NOT_OPEN);
  EXPECT_EQ(d_trend(&t), DBE_NO_TRANSACTION);
  ASSERT_EQ(t.Open(), 0);
  EXPECT_EQ(d_trbegin(nullptr, &t), DBE_NO_TRANSACTION_ID);
  EXPECT_EQ(d_trbegin("", &t), DBE_NO_TRANSACTION_ID);
  t_reported.clear();
  EXPECT_EQ(d_trabort(&t), 0) << "nothing to abandon";
  EXPECT_EQ(t_reported, std::vector<std::int32_t>{DBE_NO_TRANSACTION});
  ASSERT_EQ(d_trbegin("0123456789abcdefghijKLMNO", &t), 0);
  EXPECT_EQ(t.get()->context->transaction_id, "0123456789abcdefghij");
  EXPECT_EQ(d_trbegin("again", &t), DBE_TRANSACTION_ACTIVE);
  EXPECT_EQ(d_incopen("\\db\\trx", &t), DBE_TRANSACTION_ACTIVE);
  ASSERT_EQ(d_trabort(&t), 0);
  ASSERT_EQ(d_on_opt(OPT_READONLY, &t), 0);
  EXPECT_EQ(d_trbegin("t", &t), DBE_READONLY);
}

TEST_F(TrxTest, ALogOutsideTheActivityFilesTreeIsRefused) {
  std::filesystem::create_directories(inst_.drive() + "/logs");
  DbTask t;
  ASSERT_EQ(d_dblog("\\logs\\", &t), 0);
  ASSERT_EQ(t.Open(), 0);
  EXPECT_EQ(d_trbegin("t", &t), DBE_BAD_DIRECTORY) << "recovery could never replay its log";
}

TEST_F(TrxTest, CommitAndAbortOfASpillingTransaction) {
  DbTask t;
  ASSERT_EQ(t.Open(), 0);
  ASSERT_EQ(d_trbegin("abandoned", &t), 0);
  trxtest::ChangeEverything(2);
  EXPECT_TRUE(t.get()->context->log_spilled);
  ASSERT_EQ(d_trabort(&t), 0);
  EXPECT_EQ(GenerationOnDisk(inst_), 1);
  EXPECT_EQ(UsedA(), trxtest::kSlotsA);
  std::byte* slot = nullptr;
  ASSERT_EQ(dio_read_slot(trxtest::Address(trxtest::kFileA, 1), false, &slot), 0);
  std::byte want[10];
  trxtest::SlotBytes(1, trxtest::kFileA, 1, want);
  EXPECT_EQ(std::memcmp(slot, want, 10), 0) << "the cache forgot the abandoned change";

  ASSERT_EQ(d_trbegin("kept", &t), 0);
  trxtest::ChangeEverything(2);
  ASSERT_EQ(d_trend(&t), 0);
  EXPECT_EQ(GenerationOnDisk(inst_), 2) << "on disk before the task closes";
  EXPECT_EQ(UsedA(), trxtest::kSlotsA + trxtest::kNewA);
  EXPECT_EQ(ListedLogs(inst_), 1) << "listed until the files it wrote are synced";
  EXPECT_TRUE(std::filesystem::exists(inst_.drive() + "/db/orvia.log"));

  // A transaction that changed nothing still registers its log, in place
  // of the last one.
  ASSERT_EQ(d_trbegin("empty", &t), 0);
  ASSERT_EQ(d_trend(&t), 0);
  EXPECT_EQ(ListedLogs(inst_), 1);
  ASSERT_EQ(d_close(&t), 0);
  EXPECT_EQ(ListedLogs(inst_), 0) << "the close syncs the files and removes it";
  EXPECT_EQ(GenerationOnDisk(inst_), 2);
}

// A commit that syncs its files itself (here under syncfiles; also in shared
// mode) settles a failed sync at once.
TEST_F(TrxTest, AFailedSyncAfterTheCommitPointIsSettledAtOnce) {
  DbTask t;
  ASSERT_EQ(d_on_opt(OPT_SYNCFILES, &t), 0);
  ASSERT_EQ(t.Open(), 0);
  ASSERT_EQ(d_trbegin("t", &t), 0);
  trxtest::ChangeEverything(2);
  // The commit's own flush is the first sync of a.dat after the listing.
  rdbtest::twin().observe(
      [&, armed = false, failed = false](pl::FileOp op, std::string_view name, std::int64_t) mutable {
        if (op == pl::FileOp::kSync && name.ends_with(".taf")) armed = true;
        if (armed && !failed && op == pl::FileOp::kSync && name.ends_with("a.dat")) {
          failed = true;
          return EIO;
        }
        return 0;
      });
  t_reported.clear();
  EXPECT_EQ(d_trend(&t), 0) << "replayed from its log and delisted";
  EXPECT_EQ(t_reported, std::vector<std::int32_t>{DBE_WRITE});
  rdbtest::twin().clear_plan();
  EXPECT_EQ(ListedLogs(inst_), 0);
  EXPECT_EQ(GenerationOnDisk(inst_), 2);
  EXPECT_EQ(UsedA(), trxtest::kSlotsA + trxtest::kNewA);
  ASSERT_EQ(d_trbegin("next", &t), 0) << "the task goes on";
  trxtest::ChangeEverything(3);
  ASSERT_EQ(d_trend(&t), 0);
  EXPECT_EQ(GenerationOnDisk(inst_), 3);
}

TEST_F(TrxTest, ALogThatCannotBeAppliedStaysListedAndBlocksTheTask) {
  DbTask t;
  ASSERT_EQ(d_on_opt(OPT_DELETELOG | OPT_SYNCFILES, &t), 0);
  ASSERT_EQ(t.Open(), 0);
  ASSERT_EQ(d_trbegin("t", &t), 0);
  trxtest::ChangeEverything(2);
  // Past the listing, a.dat can no longer be synced at all.
  rdbtest::twin().observe([armed = false](pl::FileOp op, std::string_view name, std::int64_t) mutable {
    if (op == pl::FileOp::kSync && name.ends_with(".taf")) armed = true;
    return armed && op == pl::FileOp::kSync && name.ends_with("a.dat") ? EIO : 0;
  });
  EXPECT_EQ(d_trend(&t), DBE_WRITE);
  EXPECT_EQ(ListedLogs(inst_), 1) << "left for recovery";
  EXPECT_EQ(d_trend(&t), DBE_NO_TRANSACTION) << "the failed commit is over";
  EXPECT_EQ(d_trbegin("next", &t), DBE_RECOVERY_FAILED) << "it would overwrite the listed log";
  rdbtest::twin().clear_plan();
  ASSERT_EQ(d_close(&t), 0);
  EXPECT_TRUE(std::filesystem::exists(inst_.drive() + "/db/orvia.log")) << "deletelog spares a listed log";

  // The next open recovers it: the commit is complete, never half of it.
  ASSERT_EQ(t.Open(), 0);
  EXPECT_EQ(ListedLogs(inst_), 0);
  EXPECT_EQ(GenerationOnDisk(inst_), 2);
  EXPECT_EQ(UsedA(), trxtest::kSlotsA + trxtest::kNewA);
  EXPECT_EQ(d_trbegin("next", &t), 0) << "no longer listed";
  ASSERT_EQ(d_trabort(&t), 0);
}

TEST_F(TrxTest, AFailedListingLeavesTheTransactionActive) {
  DbTask t;
  ASSERT_EQ(t.Open(), 0);
  ASSERT_EQ(d_trbegin("t", &t), 0);
  trxtest::ChangeEverything(2);
  // The first write of the activity file after the log is finished fails.
  rdbtest::twin().observe(
      [armed = false, failed = false](pl::FileOp op, std::string_view name, std::int64_t) mutable {
        if (op == pl::FileOp::kSync && name.ends_with(".log")) armed = true;
        if (armed && !failed && op == pl::FileOp::kWrite && name.ends_with(".taf")) {
          failed = true;
          return EIO;
        }
        return 0;
      });
  EXPECT_EQ(d_trend(&t), DBE_TAF_IO);
  EXPECT_FALSE(t.get()->context->transaction_id.empty());
  EXPECT_EQ(t.get()->context->commit_phase, 0) << "a retry writes to the log again, not to the files";
  EXPECT_EQ(ListedLogs(inst_), 0);
  EXPECT_EQ(GenerationOnDisk(inst_), 1);
  EXPECT_EQ(UsedA(), trxtest::kSlotsA);
  rdbtest::twin().clear_plan();
  ASSERT_EQ(d_trend(&t), 0) << "committed on the second call";
  EXPECT_EQ(GenerationOnDisk(inst_), 2);
  EXPECT_EQ(ListedLogs(inst_), 1);
  ASSERT_EQ(d_close(&t), 0);
  EXPECT_EQ(ListedLogs(inst_), 0);
}

// Opens the database and commits generation 2.
void OpenAndCommitFirst(DbTask& t) {
  ASSERT_EQ(t.Open(), 0);
  ASSERT_EQ(d_trbegin("first", &t), 0);
  trxtest::ChangeEverything(2);
  ASSERT_EQ(d_trend(&t), 0);
}

// A commit waits for two syncs in a row: the log (beside the files the last
// commit wrote), then the listing, which delists the last commit's log. Its
// own files are synced by the next commit's log sync, or by the close.
TEST_F(TrxTest, ACommitsFilesAreSyncedWithTheNextCommitsLog) {
  DbTask t;
  OpenAndCommitFirst(t);
  EXPECT_EQ(ListedLogs(inst_), 1);
  EXPECT_EQ(GenerationOnDisk(inst_), 2) << "written, not yet synced";

  // Each sync of the second commit: its round (1 before the listing's sync,
  // 2 for the listing's) and the file.
  std::vector<std::pair<int, std::string>> syncs;
  rdbtest::twin().observe([&, round = 1](pl::FileOp op, std::string_view name, std::int64_t) mutable {
    if (op != pl::FileOp::kSync) return 0;
    const std::string file(name.substr(name.find_last_of("\\/") + 1));
    syncs.emplace_back(file.ends_with(".taf") ? 2 : round, file);
    if (file.ends_with(".taf")) round = 3;
    return 0;
  });
  ASSERT_EQ(d_trbegin("second", &t), 0);
  trxtest::ChangeEverything(3);
  ASSERT_EQ(d_trend(&t), 0);
  rdbtest::twin().clear_plan();
  std::sort(syncs.begin(), syncs.end());
  const std::vector<std::pair<int, std::string>> want = {{1, "a.dat"},
                                                         {1, "b.dat"},
                                                         {1, "orvia~.log"},
                                                         {2, "orvia.taf"}};
  EXPECT_EQ(syncs, want);
  EXPECT_EQ(ListedLogs(inst_), 1) << "the second log in place of the first";
  EXPECT_EQ(GenerationOnDisk(inst_), 3);
  ASSERT_EQ(d_close(&t), 0);
  EXPECT_EQ(ListedLogs(inst_), 0);
  EXPECT_EQ(GenerationOnDisk(inst_), 3);
}

// A task takes its logs in turn and keeps each open between its turns:
// however many commits go round them, each is opened once, and the close
// gives every one up, so that the database opens again in the thread.
TEST_F(TrxTest, ATasksLogsStayOpenBetweenTheirTurnsUntilTheClose) {
  const int before = zvx_open_count();
  DbTask t;
  OpenAndCommitFirst(t);
  std::map<std::string, int> opens;
  rdbtest::twin().observe([&](pl::FileOp op, std::string_view name, std::int64_t) {
    if (op == pl::FileOp::kOpen && name.ends_with(".log")) ++opens[std::string(name)];
    return 0;
  });
  for (int round = 0; round < 9; ++round) {
    ASSERT_EQ(d_trbegin("next", &t), 0);
    trxtest::ChangeEverything(3);
    ASSERT_EQ(d_trend(&t), 0);
  }
  rdbtest::twin().clear_plan();
  EXPECT_GE(opens.size(), 2u) << "the commits took the logs in turn";
  for (const auto& [log, n] : opens) EXPECT_EQ(n, 1) << log;
  ASSERT_EQ(d_close(&t), 0);
  EXPECT_EQ(GenerationOnDisk(inst_), 3);
  EXPECT_EQ(zvx_open_count(), before) << "the close gives the logs kept open up";
  ASSERT_EQ(t.Open(), 0);
  ASSERT_EQ(d_trbegin("again", &t), 0);
  trxtest::ChangeEverything(4);
  ASSERT_EQ(d_trend(&t), 0);
  ASSERT_EQ(d_close(&t), 0);
  EXPECT_EQ(GenerationOnDisk(inst_), 4);
}

// A sync of the files a commit left unsynced fails in the next commit's log
// sync: that commit stops before its commit point, and the first one is put
// back from its log (the files may have lost its pages), not delisted.
TEST_F(TrxTest, AFailedSyncOfTheLastCommitsFilesReplaysItsLog) {
  DbTask t;
  OpenAndCommitFirst(t);
  rdbtest::twin().fail(pl::FileOp::kSync, "*b.dat", 1, EIO);
  ASSERT_EQ(d_trbegin("second", &t), 0);
  trxtest::ChangeEverything(3);
  EXPECT_EQ(d_trend(&t), DBE_WRITE);
  rdbtest::twin().clear_plan();
  EXPECT_EQ(ListedLogs(inst_), 1) << "the first log stays listed";
  ASSERT_EQ(d_trabort(&t), 0);
  std::vector<pl::FileOp> ops;
  rdbtest::twin().observe([&](pl::FileOp op, std::string_view name, std::int64_t) {
    if (name.ends_with("orvia.log") && op == pl::FileOp::kRead) ops.push_back(op);
    return 0;
  });
  ASSERT_EQ(d_close(&t), 0);
  rdbtest::twin().clear_plan();
  EXPECT_FALSE(ops.empty()) << "the close replays the first log";
  EXPECT_EQ(ListedLogs(inst_), 0);
  EXPECT_EQ(GenerationOnDisk(inst_), 2);
  ASSERT_EQ(t.Open(), 0);
  ASSERT_EQ(d_trbegin("again", &t), 0);
  trxtest::ChangeEverything(3);
  ASSERT_EQ(d_trend(&t), 0);
  ASSERT_EQ(d_close(&t), 0);
  EXPECT_EQ(GenerationOnDisk(inst_), 3);
}

// The open of another database by another task of the process recovers the
// listed logs of the activity file they share, but not one a live task left
// listed after writing its commit into the files.
TEST_F(TrxTest, AnotherTasksRecoveryLeavesALiveTasksListedLogAlone) {
  rdbtest::WriteDictionary(inst_, "/db/other.dbd",
                           "page 64\nfile data c.dat\nrecord odd in c.dat\n  field v long\n");
  DbTask t;
  OpenAndCommitFirst(t);
  ASSERT_EQ(ListedLogs(inst_), 1);
  rdbtest::Task other;  // shares the thread's page cache, sized by the first task
  ASSERT_EQ(d_dbtaf("\\db\\", &other), 0);
  ASSERT_EQ(d_dblog("\\db\\", &other), 0);
  ASSERT_EQ(d_dbuserid("other", &other), 0);
  ASSERT_EQ(d_open("\\db\\other", "o", &other), 0);
  EXPECT_EQ(ListedLogs(inst_), 1) << "left to its task";
  ASSERT_EQ(d_close(&other), 0);
  ASSERT_EQ(d_trbegin("second", &t), 0);
  trxtest::ChangeEverything(3);
  ASSERT_EQ(d_trend(&t), 0);
  ASSERT_EQ(d_close(&t), 0);
  EXPECT_EQ(ListedLogs(inst_), 0);
  EXPECT_EQ(GenerationOnDisk(inst_), 3);
}

}  // namespace
