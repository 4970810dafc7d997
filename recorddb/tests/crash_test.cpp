// Crashes at every step of a commit and of the recovery: a child process
// runs the transaction and ends at the chosen step (killed there, or with
// every write it had not synced dropped as by a power loss); the database is
// then opened again, which recovers it. Before the commit point the files
// hold the old state, from it on the new one, never a mix, and no log is left
// listed.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fileio.h"
#include "rdbtest/engine_twin.h"
#include "trx_fixture.h"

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
  void ExpectGeneration(int gen, const char* what) {
    std::int32_t used = 0;
    EXPECT_EQ(GenerationOnDisk(inst_, &used), gen) << what;
    EXPECT_EQ(used, gen == 1 ? trxtest::kSlotsA : trxtest::kSlotsA + trxtest::kNewA) << what;
    EXPECT_EQ(ListedLogs(inst_), 0) << what;
  }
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
    {"commit:flushed", 1, Crash::kPowerLoss, 0},
    {"commit:log-finished", 1, Crash::kPowerLoss, 0},
    {"commit:listed", 2, Crash::kPowerLoss, 0},
    {"commit:applied", 2, Crash::kPowerLoss, 0},
    {"commit:written", 2, Crash::kPowerLoss, 0},
    {"commit:delisted", 2, Crash::kPowerLoss, 0},
    {"commit:ended", 2, Crash::kPowerLoss, 0},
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
                       d_trend(&t);
                     }),
            rdbtest::kCrashExitCode);
  EXPECT_EQ(ListedLogs(inst), 1);
  DbTask t;
  ASSERT_EQ(open_x(t), 0);
  EXPECT_EQ(ListedLogs(inst), 0);
  EXPECT_EQ(GenerationOnDisk(inst), 2);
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

class CrashMidwayTest : public ::testing::TestWithParam<Crash> {
 protected:
  void SetUp() override { trxtest::CreateDatabase(inst_); }
  kaltest::ScratchInstall inst_;
};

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
    ASSERT_EQ(t.Open(), 0);
    ASSERT_EQ(d_trbegin("first", &t), 0);
    trxtest::ChangeEverything(2);
    ASSERT_EQ(d_trend(&t), 0);
    rdbtest::crash_at("commit:log-finished");
    ASSERT_EQ(d_trbegin("second", &t), 0);
    trxtest::WriteGeneration(3, trxtest::kFileA, trxtest::kSlotsA + trxtest::kNewA);
    trxtest::WriteGeneration(3, trxtest::kFileB, trxtest::kSlotsB);
    d_trend(&t);
  });
  ASSERT_EQ(code, rdbtest::kCrashExitCode);
  Reopen();
  EXPECT_EQ(GenerationOnDisk(inst_), 2);
  EXPECT_EQ(ListedLogs(inst_), 0);
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashMidwayTest, ::testing::Values(Crash::kKill, Crash::kPowerLoss),
                         [](const auto& info) { return std::string(info.param == Crash::kKill ? "Kill" : "PowerLoss"); });

}  // namespace
