// Crashes at every step of a commit and of the recovery: a child process
// runs the transaction and ends at the chosen step (killed there, or with
// every write it had not synced dropped as by a power loss); the database is
// then opened again, which recovers it. Before the commit point the files
// hold the old state, from it on the new one, never a mix, and no log is left
// listed.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fileio.h"
#include "rdbtest/engine_twin.h"
#include "recorddb/records.h"
#include "trx_fixture.h"

using namespace rdb;

namespace {

using trxtest::DbTask;
using trxtest::GenerationOnDisk;
using trxtest::ListedLogs;

enum class Crash { kKill, kPowerLoss };

// Runs `body` in a child process that crashes at `step` and returns how it
// ended: its exit code, or -1 when it did not exit.
template <class Body>
int RunChild(const std::string& step, Crash crash, Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    rdbtest::crash_at(step);
    if (crash == Crash::kPowerLoss) {
      rdbtest::twin().set_journal(true);
    }
    body();
    ::_exit(::testing::Test::HasFailure() ? 2 : 0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The transaction of generation 2 over the database of generation 1.
void Commit(std::uint32_t options) {
  DbTask t;
  if (options) {
    EXPECT_EQ(d_on_opt(options, &t), 0);
  }
  ASSERT_EQ(t.Open(), 0);
  ASSERT_EQ(d_trbegin("crash", &t), 0);
  trxtest::ChangeEverything(2);
  ASSERT_EQ(d_trend(&t), 0);
  ASSERT_EQ(d_close(&t), 0);
}

// What the files hold: generation `gen`, every used slot of a.dat counted,
// no log listed.
void ExpectGenerationIn(const kaltest::ScratchInstall& inst, int gen, const char* what) {
  std::int32_t used = 0;
  EXPECT_EQ(GenerationOnDisk(inst, &used), gen) << what;
  EXPECT_EQ(used, gen == 1 ? trxtest::kSlotsA : trxtest::kSlotsA + trxtest::kNewA) << what;
  EXPECT_EQ(ListedLogs(inst), 0) << what;
}

// Opens the database (which recovers it) and closes it again.
void Reopen() {
  DbTask t;
  ASSERT_EQ(t.Open(), 0);
  ASSERT_EQ(d_close(&t), 0);
}

struct StepCase {
  const char* step;
  int generation;  // what the files hold afterwards
  Crash crash;
  std::uint32_t options;
};

class CrashTest : public ::testing::TestWithParam<StepCase> {
 protected:
  void SetUp() override { trxtest::CreateDatabase(inst_); }
  void ExpectGeneration(int gen, const char* what) { ExpectGenerationIn(inst_, gen, what); }
  kaltest::ScratchInstall inst_;
};

TEST_P(CrashTest, OldStateBeforeTheCommitPointNewStateFromIt) {
  const StepCase& c = GetParam();
  ASSERT_EQ(RunChild(c.step, c.crash, [&] { Commit(c.options); }), rdbtest::kCrashExitCode) << c.step;
  Reopen();
  ExpectGeneration(c.generation, c.step);
}

std::string CaseName(const ::testing::TestParamInfo<StepCase>& info) {
  std::string n = info.param.step;
  for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  if (info.param.crash == Crash::kPowerLoss) n += "_power_loss";
  if (info.param.options & OPT_SYNCFILES) n += "_syncfiles";
  if (info.param.options & OPT_CLOSEFILES) n += "_closefiles";
  return n;
}

constexpr StepCase kSteps[] = {
    {"commit:flushed", 1, Crash::kKill, 0},
    {"commit:log-finished", 1, Crash::kKill, 0},
    {"commit:listed", 2, Crash::kKill, 0},
    {"commit:applied", 2, Crash::kKill, 0},
    {"commit:written", 2, Crash::kKill, 0},
    {"commit:delisted", 2, Crash::kKill, 0},
    {"commit:ended", 2, Crash::kKill, 0},
    {"commit:left-listed", 2, Crash::kKill, 0},
    {"committed:settle", 2, Crash::kKill, 0},
    {"committed:synced", 2, Crash::kKill, 0},
    {"committed:delisted", 2, Crash::kKill, 0},
    {"commit:flushed", 1, Crash::kPowerLoss, 0},
    {"commit:log-finished", 1, Crash::kPowerLoss, 0},
    {"commit:listed", 2, Crash::kPowerLoss, 0},
    {"commit:applied", 2, Crash::kPowerLoss, 0},
    {"commit:written", 2, Crash::kPowerLoss, 0},
    {"commit:delisted", 2, Crash::kPowerLoss, 0},
    {"commit:ended", 2, Crash::kPowerLoss, 0},
    {"commit:left-listed", 2, Crash::kPowerLoss, 0},
    {"committed:settle", 2, Crash::kPowerLoss, 0},
    {"committed:synced", 2, Crash::kPowerLoss, 0},
    {"committed:delisted", 2, Crash::kPowerLoss, 0},
    {"commit:delisted", 2, Crash::kPowerLoss, OPT_SYNCFILES},
    {"commit:delisted", 2, Crash::kPowerLoss, OPT_CLOSEFILES},
};

INSTANTIATE_TEST_SUITE_P(Steps, CrashTest, ::testing::ValuesIn(kSteps), CaseName);

TEST(ExclusiveCrashTest, AnExclusiveOpenRecoversAsAOneUserOpenDoes) {
  kaltest::ScratchInstall inst;
  trxtest::CreateDatabase(inst);
  auto open_x = [](DbTask& t) {
    EXPECT_EQ(d_lockcomm(LMC_INTERNAL, &t), 0);
    EXPECT_EQ(d_dbuserid("tester", &t), 0);
    return d_open("\\db\\trx", "x", &t);
  };
  ASSERT_EQ(RunChild("commit:applied", Crash::kPowerLoss,
                     [&] {
                       DbTask t;
                       ASSERT_EQ(open_x(t), 0);
                       ASSERT_EQ(d_trbegin("crash", &t), 0);
                       trxtest::ChangeEverything(2);
                       (void)d_trend(&t);  // the crash point ends the child inside it
                     }),
            rdbtest::kCrashExitCode);
  EXPECT_EQ(ListedLogs(inst), 1);
  DbTask t;
  ASSERT_EQ(open_x(t), 0);
  EXPECT_EQ(ListedLogs(inst), 0);
  EXPECT_EQ(GenerationOnDisk(inst), 2);
}

// A file the transaction did not change is listed in the log without an
// area; recovery still brings back the file it did change, and leaves the
// other as it was.
TEST(CrashOfOneFileTest, RecoveryBringsBackTheChangedFileAndLeavesTheOther) {
  kaltest::ScratchInstall inst;
  trxtest::CreateDatabase(inst);
  ASSERT_EQ(RunChild("commit:listed", Crash::kPowerLoss,
                     [] {
                       DbTask t;
                       ASSERT_EQ(t.Open(), 0);
                       ASSERT_EQ(d_trbegin("crash", &t), 0);
                       trxtest::WriteGeneration(3, trxtest::kFileB, trxtest::kSlotsB);
                       (void)d_trend(&t);  // the crash point ends the child inside it
                     }),
            rdbtest::kCrashExitCode);
  EXPECT_EQ(ListedLogs(inst), 1);
  Reopen();
  EXPECT_EQ(ListedLogs(inst), 0);
  EXPECT_EQ(trxtest::FileGeneration(inst, trxtest::kFileB), 3);
  EXPECT_EQ(trxtest::FileGeneration(inst, trxtest::kFileA), 1);
}

TEST(SpillTest, LogAndActivityFileOfACommitStoppedBeforeDelisting) {
  kaltest::ScratchInstall inst;
  trxtest::CreateDatabase(inst);
  ASSERT_EQ(RunChild("commit:written", Crash::kKill, [] { Commit(0); }), rdbtest::kCrashExitCode);
  EXPECT_TRUE(rdbtest::MatchesFixture(kaltest::ReadFile(inst.drive() + "/db/orvia.log"),
                                      rdbtest::ReadFixture(rdbtest::DataPath("trx_spill_log.hex"))));
  EXPECT_TRUE(rdbtest::MatchesFixture(kaltest::ReadFile(inst.drive() + "/db/orvia.taf"),
                                      rdbtest::ReadFixture(rdbtest::DataPath("trx_spill_taf.hex"))));
}

// Runs `body` over a task alone in a child, over a disk whose syncs flush
// its whole cache, and a power loss after it; the child's exit code.
int RunOverAFlushingDisk(const std::function<void(DbTask&)>& body) {
  rdbtest::twin().set_device_flush(true);
  const int code = RunChild("", Crash::kPowerLoss, [&] {
    DbTask t;
    ASSERT_EQ(t.Open(), 0);
    body(t);
    if (!::testing::Test::HasFailure()) rdbtest::crash_now();
  });
  rdbtest::twin().set_device_flush(false);
  return code;
}

// Over a disk whose syncs flush its whole cache, a task alone waits for one
// sync per commit, its log's, the listing written back to ride with it; the
// files, written in place, ride with later commits' log syncs. A power loss
// after the last commit keeps every commit.
TEST(FlushingDiskTest, ATaskAloneSyncsOnlyItsLogPerCommitAndKeepsEveryCommit) {
  kaltest::ScratchInstall inst;
  trxtest::CreateDatabase(inst);
  const int code = RunOverAFlushingDisk([](DbTask& t) {
    ASSERT_EQ(d_trbegin("first", &t), 0);
    trxtest::ChangeEverything(2);
    ASSERT_EQ(d_trend(&t), 0);
    std::vector<std::string> syncs;
    rdbtest::twin().observe([&](pl::FileOp op, std::string_view name, std::int64_t) {
      if (op == pl::FileOp::kSync) syncs.emplace_back(name.substr(name.find_last_of("\\/") + 1));
      return 0;
    });
    int data_syncs = 0;
    // The files tell generations 1 to 4 apart: eight commits, 3 and 4 in turn.
    for (int n = 0; n < 8; ++n) {
      const int gen = 3 + n % 2;
      syncs.clear();
      ASSERT_EQ(d_trbegin("in place", &t), 0);
      trxtest::WriteGeneration(gen, trxtest::kFileA, trxtest::kSlotsA + trxtest::kNewA);
      trxtest::WriteGeneration(gen, trxtest::kFileB, trxtest::kSlotsB);
      ASSERT_EQ(d_trend(&t), 0);
      const auto logs =
          std::count_if(syncs.begin(), syncs.end(), [](const std::string& f) { return f.ends_with(".log"); });
      const auto data =
          std::count_if(syncs.begin(), syncs.end(), [](const std::string& f) { return f.ends_with(".dat"); });
      EXPECT_EQ(logs, 1) << "commit " << gen;
      EXPECT_LE(data, 1) << "commit " << gen;
      EXPECT_EQ(logs + data, static_cast<long>(syncs.size())) << "commit " << gen << ": no sync of the listing";
      data_syncs += static_cast<int>(data);
    }
    // Only a grown file has a sync of its own.
    EXPECT_LE(data_syncs, 1);
    rdbtest::twin().clear_plan();
  });
  ASSERT_EQ(code, rdbtest::kCrashExitCode);
  Reopen();
  ExpectGenerationIn(inst, 4, "after the power loss");
}

// A commit's files, written after its log sync, are made durable by the
// flush of a later commit's log sync, written back before it: here the one
// commit that changed file A has its log taken again by later commits that
// change only file B, and the power loss that follows keeps A's change.
TEST(FlushingDiskTest, ACommitsFilesRideWithALaterCommitsLogSync) {
  kaltest::ScratchInstall inst;
  trxtest::CreateDatabase(inst);
  const int code = RunOverAFlushingDisk([](DbTask& t) {
    ASSERT_EQ(d_trbegin("a", &t), 0);
    trxtest::WriteGeneration(2, trxtest::kFileA, trxtest::kSlotsA);
    ASSERT_EQ(d_trend(&t), 0);
    int data_syncs = 0;
    rdbtest::twin().observe([&](pl::FileOp op, std::string_view name, std::int64_t) {
      if (op == pl::FileOp::kSync && name.ends_with(".dat")) ++data_syncs;
      return 0;
    });
    for (int n = 0; n < 6; ++n) {
      ASSERT_EQ(d_trbegin("b", &t), 0);
      trxtest::WriteGeneration(3 + n % 2, trxtest::kFileB, trxtest::kSlotsB);
      ASSERT_EQ(d_trend(&t), 0);
    }
    rdbtest::twin().clear_plan();
    EXPECT_EQ(data_syncs, 0) << "no settle of its own";
  });
  ASSERT_EQ(code, rdbtest::kCrashExitCode);
  Reopen();
  EXPECT_EQ(trxtest::FileGeneration(inst, trxtest::kFileA), 2);
  EXPECT_EQ(trxtest::FileGeneration(inst, trxtest::kFileB), 4);
}

// A shared user's first commit writes a log the open created: a power loss
// after the commit point still finds it, and recovery completes the commit.
TEST(SharedPowerLossTest, AFirstCommitIntoANewLogIsRecoveredAfterAPowerLoss) {
  auto open_s = [](DbTask& t, const char* user) {
    EXPECT_EQ(d_lockcomm(LMC_INTERNAL, &t), 0);
    EXPECT_EQ(d_dbuserid(user, &t), 0);
    return d_open("\\db\\trx", "s", &t);
  };
  for (const char* step : {"commit:listed", "commit:written"}) {
    SCOPED_TRACE(step);
    kaltest::ScratchInstall inst;
    trxtest::CreateDatabase(inst);
    ASSERT_EQ(RunChild(step, Crash::kPowerLoss,
                       [&] {
                         const LOCK_REQUEST both[] = {{10000, 'w'}, {10001, 'w'}};
                         DbTask t;
                         ASSERT_EQ(open_s(t, "writer"), 0);
                         ASSERT_EQ(d_trbegin("crash", &t), 0);
                         ASSERT_EQ(d_lock(2, both, &t, 0), 0);
                         trxtest::ChangeEverything(2);
                         (void)d_trend(&t);  // the crash point ends the child inside it
                       }),
              rdbtest::kCrashExitCode);
    DbTask t;
    ASSERT_EQ(open_s(t, "reader"), 0);
    ASSERT_EQ(d_close(&t), 0);
    EXPECT_EQ(GenerationOnDisk(inst), 2);
    EXPECT_EQ(ListedLogs(inst), 0);
  }
}

// Two shared users of one process change the same pages one after the
// other and the power goes with both still open (or after the second has
// closed): whatever either commit left for later, recovery must end with
// the second user's pages, never the first one's put back over them.
TEST(SharedPowerLossTest, TheNewerOfTwoUsersCommitsSurvivesAPowerLoss) {
  auto open_s = [](DbTask& t, const char* user) {
    EXPECT_EQ(d_lockcomm(LMC_INTERNAL, &t), 0);
    EXPECT_EQ(d_dbuserid(user, &t), 0);
    return d_open("\\db\\trx", "s", &t);
  };
  auto commit = [](DbTask& t, int gen) {
    const LOCK_REQUEST both[] = {{10000, 'w'}, {10001, 'w'}};
    ASSERT_EQ(d_trbegin("power", &t), 0);
    ASSERT_EQ(d_lock(2, both, &t, 0), 0);
    trxtest::ChangeEverything(gen);
    ASSERT_EQ(d_trend(&t), 0);
  };
  for (const bool second_closes : {false, true}) {
    SCOPED_TRACE(second_closes ? "the second user closed" : "both users open");
    kaltest::ScratchInstall inst;
    trxtest::CreateDatabase(inst);
    ASSERT_EQ(RunChild("", Crash::kPowerLoss,
                       [&] {
                         DbTask first, second;
                         ASSERT_EQ(open_s(first, "first"), 0);
                         ASSERT_EQ(open_s(second, "second"), 0);
                         commit(first, 2);
                         commit(second, 3);
                         if (second_closes) {
                           ASSERT_EQ(d_close(&second), 0);
                         }
                         rdbtest::crash_now();
                       }),
              rdbtest::kCrashExitCode);
    DbTask t;
    ASSERT_EQ(open_s(t, "reader"), 0);
    ASSERT_EQ(d_close(&t), 0);
    EXPECT_EQ(GenerationOnDisk(inst), 3);
    EXPECT_EQ(ListedLogs(inst), 0);
  }
}

// Opens the test database in shared mode as `user`, and commits generation
// `gen` into every used slot under a write lock on both files.
DB_STATUS OpenShared(DbTask& t, const char* user) {
  EXPECT_EQ(d_lockcomm(LMC_INTERNAL, &t), 0);
  EXPECT_EQ(d_dbuserid(user, &t), 0);
  return d_open("\\db\\trx", "s", &t);
}

DB_STATUS CommitShared(DbTask& t, int gen) {
  const LOCK_REQUEST both[] = {{10000, 'w'}, {10001, 'w'}};
  EXPECT_EQ(d_trbegin("shared", &t), 0);
  EXPECT_EQ(d_lock(2, both, &t, 0), 0);
  trxtest::ChangeEverything(gen);
  return d_trend(&t);
}

// Opens the database in shared mode after a crash, which recovers it, and
// closes it again.
void RecoverShared() {
  DbTask t;
  ASSERT_EQ(OpenShared(t, "reader"), 0);
  ASSERT_EQ(d_close(&t), 0);
}

// A shared commit leaves its delisting unsynced, and another user then
// changes the same file outside any transaction and frees it: that change
// must not lose to a replay of the first user's log after a power loss (the
// delisting is made durable before the change).
TEST(SharedPowerLossTest, AnUnloggedChangeAfterAnotherUsersCommitSurvivesAPowerLoss) {
  kaltest::ScratchInstall inst;
  trxtest::CreateDatabase(inst);
  ASSERT_EQ(RunChild("", Crash::kPowerLoss,
                     [&] {
                       DbTask first, second;
                       ASSERT_EQ(OpenShared(first, "first"), 0);
                       ASSERT_EQ(OpenShared(second, "second"), 0);
                       ASSERT_EQ(CommitShared(first, 2), 0);
                       const LOCK_REQUEST b[] = {{10001, 'x'}};
                       ASSERT_EQ(d_lock(1, b, &second, 0), 0);
                       trxtest::WriteGeneration(3, trxtest::kFileB, trxtest::kSlotsB);
                       ASSERT_EQ(d_recfree(10001, &second, 0), 0);
                       rdbtest::crash_now();
                     }),
            rdbtest::kCrashExitCode);
  RecoverShared();
  EXPECT_EQ(trxtest::FileGeneration(inst, trxtest::kFileB), 3);
  EXPECT_EQ(trxtest::FileGeneration(inst, trxtest::kFileA), 2);
  EXPECT_EQ(ListedLogs(inst), 0);
}

// A shared commit waits for one round of syncs: its log and its listing side
// by side (with the slots added beyond a file's end). It gives its locks up
// with its files written but not synced, its log listed; the next commit
// takes the user's other log, and the files are synced once for both at the
// close, which delists both logs.
TEST(SharedCommitTest, ACommitSyncsItsLogAndListingAndLeavesItsFilesForLater) {
  kaltest::ScratchInstall inst;
  trxtest::CreateDatabase(inst);
  DbTask t;
  ASSERT_EQ(OpenShared(t, "writer"), 0);
  ASSERT_EQ(CommitShared(t, 2), 0);
  std::vector<std::string> syncs;
  rdbtest::twin().observe([&](pl::FileOp op, std::string_view name, std::int64_t) {
    if (op == pl::FileOp::kSync) syncs.emplace_back(name.substr(name.find_last_of("\\/") + 1));
    return 0;
  });
  ASSERT_EQ(CommitShared(t, 3), 0);
  rdbtest::twin().clear_plan();
  std::sort(syncs.begin(), syncs.end());
  // a.dat: the slots added beyond its end go with the log.
  const std::vector<std::string> want = {"a.dat", "orvia.taf", "writer~.log"};
  EXPECT_EQ(syncs, want);
  EXPECT_EQ(ListedLogs(inst), 2);
  ASSERT_EQ(d_close(&t), 0);
  EXPECT_EQ(ListedLogs(inst), 0);
  EXPECT_EQ(GenerationOnDisk(inst), 3);
}

// A commit gives its locks up with its files unsynced; whoever needs a log's
// place back syncs the files of every such commit, its own and other
// users', before delisting them. Here the second user's fifth commit takes
// its first log again: the first user's change to the other file, never
// synced by that user, must survive the power loss that follows.
TEST(SharedPowerLossTest, TheSyncBeforeADelistingCoversOtherUsersCommits) {
  kaltest::ScratchInstall inst;
  trxtest::CreateDatabase(inst);
  auto commit_one = [](DbTask& t, std::int32_t file, std::int32_t slots, int gen) {
    const LOCK_REQUEST item[] = {{static_cast<std::uint32_t>(10000 + file), 'w'}};
    ASSERT_EQ(d_trbegin("one", &t), 0);
    ASSERT_EQ(d_lock(1, item, &t, 0), 0);
    trxtest::WriteGeneration(gen, file, slots);
    ASSERT_EQ(d_trend(&t), 0);
  };
  ASSERT_EQ(RunChild("", Crash::kPowerLoss,
                     [&] {
                       DbTask first, second;
                       ASSERT_EQ(OpenShared(first, "first"), 0);
                       ASSERT_EQ(OpenShared(second, "second"), 0);
                       commit_one(first, trxtest::kFileA, trxtest::kSlotsA, 2);
                       for (int k = 0; k < 5; ++k)
                         commit_one(second, trxtest::kFileB, trxtest::kSlotsB, 3 + k % 2);
                       rdbtest::crash_now();
                     }),
            rdbtest::kCrashExitCode);
  RecoverShared();
  EXPECT_EQ(trxtest::FileGeneration(inst, trxtest::kFileA), 2);
  EXPECT_EQ(trxtest::FileGeneration(inst, trxtest::kFileB), 3);
  EXPECT_EQ(ListedLogs(inst), 0);
}

// A shared commit syncs its listing and its log side by side, so a power
// loss may keep the listing and lose the log's last writes. Recovery must
// drop that listing rather than replay what the log held before: here an
// older commit of the same user, whose pages a later one has replaced.
TEST(SharedPowerLossTest, AListingWhoseLogDidNotReachTheDiskIsDropped) {
  kaltest::ScratchInstall inst;
  trxtest::CreateDatabase(inst);
  for (const auto& [user, gen] : {std::pair{"writer", 2}, std::pair{"other", 3}}) {
    DbTask t;
    ASSERT_EQ(OpenShared(t, user), 0);
    ASSERT_EQ(CommitShared(t, gen), 0);
    ASSERT_EQ(d_close(&t), 0);
  }
  ASSERT_EQ(RunChild("commit:listed", Crash::kPowerLoss,
                     [] {
                       rdbtest::twin().observe([](pl::FileOp op, std::string_view name, std::int64_t) {
                         return op == pl::FileOp::kSync && name.ends_with("writer.log") ? pl::kSkipCall : 0;
                       });
                       DbTask t;
                       ASSERT_EQ(OpenShared(t, "writer"), 0);
                       (void)CommitShared(t, 4);  // the crash point ends the child inside it
                     }),
            rdbtest::kCrashExitCode);
  DbTask t;
  ASSERT_EQ(OpenShared(t, "reader"), 0);
  ASSERT_EQ(d_close(&t), 0);
  EXPECT_EQ(GenerationOnDisk(inst), 3);
  EXPECT_EQ(ListedLogs(inst), 0);
}

// A log whose sync fails takes its listing back at once: the commit reports
// the failure and leaves nothing of itself in the files or the activity file.
TEST(SharedPowerLossTest, AFailedLogSyncTakesTheListingBack) {
  kaltest::ScratchInstall inst;
  trxtest::CreateDatabase(inst);
  {
    DbTask t;
    ASSERT_EQ(OpenShared(t, "writer"), 0);
    rdbtest::twin().fail(pl::FileOp::kSync, "*writer.log", 1, EIO);
    EXPECT_NE(CommitShared(t, 2), 0);
    rdbtest::twin().clear_plan();
    EXPECT_EQ(ListedLogs(inst), 0);
    EXPECT_EQ(d_trabort(&t), 0);
    ASSERT_EQ(d_close(&t), 0);
  }
  DbTask t;
  ASSERT_EQ(OpenShared(t, "reader"), 0);
  ASSERT_EQ(d_close(&t), 0);
  EXPECT_EQ(GenerationOnDisk(inst), 1);
}

class CrashMidwayTest : public ::testing::TestWithParam<Crash> {
 protected:
  void SetUp() override { trxtest::CreateDatabase(inst_); }
  // Opens the database (which recovers it): the files hold generation
  // `gen` and no log is listed.
  void ExpectRecovered(int gen) {
    Reopen();
    EXPECT_EQ(GenerationOnDisk(inst_), gen);
    EXPECT_EQ(ListedLogs(inst_), 0);
  }
  kaltest::ScratchInstall inst_;
};

// In a child: opens the database and commits generation 2 in a first
// transaction.
void OpenAndCommitFirst(DbTask& t) {
  ASSERT_EQ(t.Open(), 0);
  ASSERT_EQ(d_trbegin("first", &t), 0);
  trxtest::ChangeEverything(2);
  ASSERT_EQ(d_trend(&t), 0);
}

// Generation 3 into every used slot of both files.
void WriteGenerationThree() {
  trxtest::WriteGeneration(3, trxtest::kFileA, trxtest::kSlotsA + trxtest::kNewA);
  trxtest::WriteGeneration(3, trxtest::kFileB, trxtest::kSlotsB);
}

TEST_P(CrashMidwayTest, HalfTheDatabaseWritesDone) {
  // Ends the child at the second database write after the log is listed.
  const int code = RunChild("", GetParam(), [] {
    rdbtest::twin().observe([listed = false, log_synced = false, writes = 0](pl::FileOp op, std::string_view name,
                                                                             std::int64_t) mutable {
      if (op == pl::FileOp::kSync && name.ends_with(".log")) log_synced = true;
      if (log_synced && op == pl::FileOp::kSync && name.ends_with(".taf")) listed = true;
      if (listed && op == pl::FileOp::kWrite && name.ends_with(".dat") && ++writes == 2) {
        rdbtest::twin().power_loss_now();
        ::_exit(rdbtest::kCrashExitCode);
      }
      return 0;
    });
    Commit(0);
  });
  ASSERT_EQ(code, rdbtest::kCrashExitCode);
  Reopen();
  std::int32_t used = 0;
  EXPECT_EQ(GenerationOnDisk(inst_, &used), 2);
  EXPECT_EQ(used, trxtest::kSlotsA + trxtest::kNewA);
  EXPECT_EQ(ListedLogs(inst_), 0);
}

TEST_P(CrashMidwayTest, CrashesDuringRecoveryAreRecoveredAgain) {
  // "" ends the recovering child once its open is done and the log delisted.
  for (const char* step : {"recover:file-written", "recover:replayed", ""}) {
    trxtest::CreateDatabase(inst_);
    ASSERT_EQ(RunChild("commit:listed", Crash::kKill, [] { Commit(0); }), rdbtest::kCrashExitCode);
    ASSERT_EQ(RunChild(step, GetParam(),
                       [] {
                         Reopen();
                         rdbtest::twin().power_loss_now();
                         ::_exit(rdbtest::kCrashExitCode);
                       }),
              rdbtest::kCrashExitCode)
        << step;
    EXPECT_EQ(ListedLogs(inst_), step[0] ? 1 : 0) << step;
    Reopen();
    EXPECT_EQ(GenerationOnDisk(inst_), 2) << step;
    EXPECT_EQ(ListedLogs(inst_), 0) << step;
  }
}

TEST_P(CrashMidwayTest, ADelistedLogIsNeverReplayedOverALaterTransaction) {
  // The first transaction commits; the second is lost before its commit
  // point, after it has rewritten the same log.
  const int code = RunChild("", GetParam(), [] {
    DbTask t;
    OpenAndCommitFirst(t);
    rdbtest::crash_at("commit:log-finished");
    ASSERT_EQ(d_trbegin("second", &t), 0);
    WriteGenerationThree();
    (void)d_trend(&t);  // the crash point ends the child inside it
  });
  ASSERT_EQ(code, rdbtest::kCrashExitCode);
  ExpectRecovered(2);
}

// A commit leaves its delisting unsynced; a change made outside a
// transaction afterwards must not be undone by a replay of that log after a
// power loss.
TEST_P(CrashMidwayTest, AChangeAfterACommitIsNeverUndoneByItsLog) {
  const int code = RunChild("", GetParam(), [] {
    DbTask t;
    OpenAndCommitFirst(t);
    WriteGenerationThree();
    // The begin writes and syncs the changed pages.
    ASSERT_EQ(d_trbegin("second", &t), 0);
    rdbtest::crash_now();
  });
  ASSERT_EQ(code, rdbtest::kCrashExitCode);
  ExpectRecovered(3);
}

// The sync of a delisting left waiting, made before a change outside a
// transaction: a crash there leaves the committed state.
TEST_P(CrashMidwayTest, CrashWhileTheDelistingIsSettled) {
  const int code = RunChild("", GetParam(), [] {
    DbTask t;
    OpenAndCommitFirst(t);
    rdbtest::crash_at("delisting:settle");
    trxtest::WriteGeneration(3, trxtest::kFileB, trxtest::kSlotsB);
    (void)d_trbegin("second", &t);
  });
  ASSERT_EQ(code, rdbtest::kCrashExitCode);
  ExpectRecovered(2);
}

// A commit leaves its log listed and its files unsynced; a change outside a
// transaction syncs them and delists the log first. A crash at any step of
// that leaves the committed state.
TEST_P(CrashMidwayTest, CrashWhileALogLeftListedIsSettled) {
  for (const char* step : {"committed:settle", "committed:synced", "committed:delisted"}) {
    trxtest::CreateDatabase(inst_);
    const int code = RunChild("", GetParam(), [step] {
      DbTask t;
      OpenAndCommitFirst(t);
      rdbtest::crash_at(step);
      trxtest::WriteGeneration(3, trxtest::kFileB, trxtest::kSlotsB);
      (void)d_trbegin("second", &t);
    });
    ASSERT_EQ(code, rdbtest::kCrashExitCode) << step;
    ExpectRecovered(2);
  }
}

// A transaction that is not logged still sends the pages its cache cannot
// hold to the task's log. The log the last commit delisted without a sync
// may come back listed after a power loss, and is replayed then: the pages
// must not go into it. Under closefiles each write to the log reaches the
// disk at once, as any write may.
TEST_P(CrashMidwayTest, AnUnloggedTransactionLeavesTheLastCommitsLogAlone) {
  const int code = RunChild("", GetParam(), [] {
    DbTask t;
    OpenAndCommitFirst(t);
    ASSERT_EQ(d_off_opt(OPT_TRLOGGING, &t), 0);
    ASSERT_EQ(d_on_opt(OPT_CLOSEFILES, &t), 0);
    ASSERT_EQ(d_trbegin("second", &t), 0);
    WriteGenerationThree();
    rdbtest::crash_now();
  });
  ASSERT_EQ(code, rdbtest::kCrashExitCode);
  ExpectRecovered(2);
}

// Commits take the task's two logs in turn; a crash in the second commit
// after its commit point is recovered from the second log.
TEST_P(CrashMidwayTest, TheSecondCommitIsRecoveredFromTheOtherLog) {
  const int code = RunChild("", GetParam(), [] {
    DbTask t;
    OpenAndCommitFirst(t);
    rdbtest::crash_at("commit:applied");
    ASSERT_EQ(d_trbegin("second", &t), 0);
    WriteGenerationThree();
    (void)d_trend(&t);
  });
  ASSERT_EQ(code, rdbtest::kCrashExitCode);
  EXPECT_TRUE(std::filesystem::exists(inst_.drive() + "/db/orvia~.log"));
  ExpectRecovered(3);
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashMidwayTest, ::testing::Values(Crash::kKill, Crash::kPowerLoss),
                         [](const auto& info) {
                           return std::string(info.param == Crash::kKill ? "Kill" : "PowerLoss");
                         });

// A failing file operation anywhere on the way (dictionary, activity file,
// log, directory syncs, removal) is reported and loses nothing: the database
// opens afterwards with the old state or the new one, no log listed.
struct FaultCase {
  const char* name;
  pl::FileOp op;
  const char* pattern;
  bool fresh_taf;    // the activity file is created by the open
  DB_STATUS open;    // what the open returns
  DB_STATUS begin;   // what the transaction's begin returns (when the open succeeds)
  DB_STATUS commit;  // what the commit returns (when the begin succeeds)
  int generation;    // afterwards
};

class FileFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FileFaultTest, IsReportedAndLosesNothing) {
  const FaultCase& c = GetParam();
  kaltest::ScratchInstall inst;
  trxtest::CreateDatabase(inst);
  if (c.fresh_taf) std::filesystem::remove(inst.drive() + "/db/orvia.taf");
  rdbtest::twin().fail(c.op, c.pattern, 1, EIO);
  {
    DbTask t;
    ASSERT_EQ(d_on_opt(OPT_DELETELOG, &t), 0);
    EXPECT_EQ(t.Open(), c.open);
    if (c.open == 0) {
      const DB_STATUS begun = d_trbegin("fault", &t);
      EXPECT_EQ(begun, c.begin);
      if (begun == 0) {
        trxtest::ChangeEverything(2);
        EXPECT_EQ(d_trend(&t), c.commit);
      }
      EXPECT_EQ(d_close(&t), 0);
    }
  }
  rdbtest::twin().clear_plan();
  Reopen();
  ExpectGenerationIn(inst, c.generation, c.name);
}

constexpr FaultCase kFaults[] = {
    {"dictionary_open", pl::FileOp::kOpen, "*trx.dbd", false, DBE_DICTIONARY, 0, 0, 1},
    {"dictionary_read", pl::FileOp::kRead, "*trx.dbd", false, DBE_DICTIONARY, 0, 0, 1},
    {"activity_file_create", pl::FileOp::kCreate, "*orvia.taf", true, DBE_TAF_OPEN, 0, 0, 1},
    {"activity_file_dir_sync", pl::FileOp::kSyncDir, "*", true, DBE_TAF_IO, 0, 0, 1},
    {"log_create", pl::FileOp::kCreate, "*.log", false, 0, DBE_TAF_OPEN, 0, 1},
    {"log_dir_sync", pl::FileOp::kSyncDir, "*", false, 0, DBE_LOG_IO, 0, 1},
    {"log_write", pl::FileOp::kWrite, "*.log", false, 0, DBE_LOG_IO, 0, 1},
    {"log_sync", pl::FileOp::kSync, "*.log", false, 0, 0, DBE_WRITE, 1},
    {"activity_file_write", pl::FileOp::kWrite, "*.taf", false, DBE_TAF_IO, 0, 0, 1},
    {"log_removal", pl::FileOp::kRemove, "*.log", false, 0, 0, 0, 2},
};

INSTANTIATE_TEST_SUITE_P(Faults, FileFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RemovalCrashTest, ALogRemovedAtCloseComesBackDelistedAfterAPowerLoss) {
  kaltest::ScratchInstall inst;
  trxtest::CreateDatabase(inst);
  ASSERT_EQ(RunChild("", Crash::kPowerLoss,
                     [] {
                       Commit(OPT_DELETELOG);
                       rdbtest::crash_now();
                     }),
            rdbtest::kCrashExitCode);
  // Nothing synced the directory after the removal.
  EXPECT_TRUE(std::filesystem::exists(inst.drive() + "/db/orvia.log"));
  Reopen();
  ExpectGenerationIn(inst, 2, "log removed");
}

// The mutation check of the directory syncs: with the sync that follows the
// creation of the log (or of the activity file) left out, the power-loss
// crash at the commit point loses the new name and with it the committed
// state, which the crash test sees; with the sync in place it finds the new
// state. For the activity file the log exists already, so that the log's own
// directory sync does not cover the lost one.
class DirSyncMutationTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DirSyncMutationTest, ThePowerLossCrashTestDetectsAMissingDirectorySync) {
  const std::string created = GetParam();
  for (const bool skip : {false, true}) {
    kaltest::ScratchInstall inst;
    trxtest::CreateDatabase(inst);
    if (created == ".taf") {
      std::filesystem::remove(inst.drive() + "/db/orvia.taf");
      kaltest::WriteFile(inst.drive() + "/db/orvia.log", "");
    }
    ASSERT_FALSE(std::filesystem::exists(inst.drive() + "/db/orvia" + created));
    const int code = RunChild("commit:listed", Crash::kPowerLoss, [&] {
      if (skip) {
        rdbtest::twin().observe([&, armed = false](pl::FileOp op, std::string_view name, std::int64_t) mutable {
          if (op == pl::FileOp::kCreate && name.ends_with(created)) armed = true;
          if (!armed || op != pl::FileOp::kSyncDir) return 0;
          armed = false;
          return pl::kSkipCall;
        });
      }
      Commit(0);
    });
    ASSERT_EQ(code, rdbtest::kCrashExitCode);
    DbTask t;
    const bool opened = t.Open() == 0;
    if (opened) {
      EXPECT_EQ(d_close(&t), 0);
    }
    const int gen = GenerationOnDisk(inst);
    if (skip) {
      // The committed transaction went with the name: the crash test's
      // expectation (generation 2) fails.
      EXPECT_EQ(gen, 1) << created;
    } else {
      EXPECT_TRUE(opened) << created;
      EXPECT_EQ(gen, 2) << created;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Created, DirSyncMutationTest, ::testing::Values(".log", ".taf"),
                         [](const auto& info) { return std::string(info.param + 1); });

}  // namespace
