// Writers killed at random moments: a child process commits transactions of
// the bank (transfers between keyed accounts, entries connected to and
// removed from their account's set, new accounts) and is killed with SIGKILL
// after a random time, wherever it is: opening and recovering, inside a
// transaction, committing, or between transactions. The database is then
// opened again, which recovers it, and checked: every transaction is there
// whole or not at all, the money adds up, every key matches its record and
// every set holds both ways. KALVOR_KILL_ROUNDS sets the kills per setting
// (a few by default, so that the suite stays short).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include "bank_fixture.h"

namespace {

using banktest::BankTask;
using banktest::Settings;

using KillLoopTest = banktest::BankTest;

TEST_P(KillLoopTest, EveryKillLeavesEachTransactionWholeOrAbsent) {
  const int rounds = banktest::CountFromEnv("KALVOR_KILL_ROUNDS", 8);
  std::mt19937 rng(20261214);
  std::int32_t committed = 0;
  int kills_while_open = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1));
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(report[0]);
      ::_exit(banktest::RunWriter(GetParam(), 1000u + static_cast<unsigned>(round), report[1], -1));
    }
    ::close(report[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 150000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const int reports = banktest::DrainReports(report[0]);
    ::close(report[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << WEXITSTATUS(status);
    const std::int32_t reported = reports > 0 ? reports - 1 : 0;
    if (reports > 0) ++kills_while_open;

    BankTask t(GetParam());
    ASSERT_EQ(t.Open(), 0);
    const std::int32_t now = banktest::CheckBank(t.get());
    ASSERT_FALSE(HasFailure());
    // Each reported commit is there; the one under way may be too.
    ASSERT_GE(now, committed + reported);
    ASSERT_LE(now, committed + reported + 1);
    ASSERT_EQ(d_close(&t), 0);
    committed = now;
  }
  std::cout << banktest::Describe(GetParam()) << ": " << rounds << " kills (" << kills_while_open
            << " after the open), " << committed << " transactions committed\n";
}

std::string Name(const ::testing::TestParamInfo<Settings>& info) { return banktest::Describe(info.param); }

constexpr Settings kSettings[] = {
    {"o", 0, 0},
    {"o", 2, OPT_CLOSEFILES},
    {"x", 2, OPT_CLOSEFILES},
};

INSTANTIATE_TEST_SUITE_P(Settings, KillLoopTest, ::testing::ValuesIn(kSettings), Name);

}  // namespace
