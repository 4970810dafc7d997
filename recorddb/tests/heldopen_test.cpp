// A database opened one-user ("o") or exclusively ("x") is refused to every
// other process at d_open, while its holder commits transactions, also with
// its data files closed between uses: the refused opens read and write
// nothing, and the holder's work is whole afterwards. KALVOR_OPEN_ATTEMPTS
// sets the attempts per setting.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

#include "bank_fixture.h"

namespace {

using banktest::BankTask;
using banktest::Settings;

using HeldOpenTest = banktest::BankTest;

TEST_P(HeldOpenTest, EveryOtherProcessIsRefusedWhileTheHolderCommits) {
  const int attempts = banktest::CountFromEnv("KALVOR_OPEN_ATTEMPTS", 100);
  int report[2], stop[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(stop), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(report[0]);
    ::close(stop[1]);
    ::_exit(banktest::RunWriter(GetParam(), 7, report[1], stop[0]));
  }
  ::close(report[1]);
  ::close(stop[0]);
  // Open, and one transaction committed.
  std::int32_t reports = 0;
  char buf[1];
  while (reports < 2) {
    const ssize_t got = ::read(report[0], buf, 1);
    if (got <= 0) break;
    ++reports;
  }
  EXPECT_EQ(reports, 2) << "the holder opened and committed";

  const Settings others[] = {{"o", 0, 0}, {"x", 0, 0}, {"s", 0, 0}, {"x", 2, OPT_CLOSEFILES}};
  int refused = 0;
  bool writing = reports == 2;
  for (int i = 0; i < attempts && writing; ++i) {
    // The attempts are spread over the holder's commits: every tenth waits
    // for the next one.
    if (i % 10 == 9) {
      writing = ::read(report[0], buf, 1) == 1;
      if (!writing) ADD_FAILURE() << "the holder stopped";
      reports += writing ? 1 : 0;
    }
    const Settings& s = others[static_cast<std::size_t>(i) % std::size(others)];
    BankTask t(s);
    const DB_STATUS st = t.Open();
    if (st != DBE_FILE_IN_USE || rdbtest::t_reported != std::vector<std::int32_t>{DBE_FILE_IN_USE}) {
      ADD_FAILURE() << "attempt " << i << " in mode " << s.mode << ": status " << st << ", "
                    << rdbtest::t_reported.size() << " reports";
      break;
    }
    ++refused;
  }
  ::close(stop[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  reports += banktest::DrainReports(report[0]);
  ::close(report[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the holder was never disturbed";
  EXPECT_EQ(refused, attempts);

  BankTask t(Settings{"o", 0, 0});
  ASSERT_EQ(t.Open(), 0);
  EXPECT_EQ(banktest::CheckBank(t.get()), reports - 1) << "every commit whole, nothing else";
  std::cout << banktest::Describe(GetParam()) << ": " << refused << " opens refused against " << reports - 1
            << " commits\n";
}

std::string Name(const ::testing::TestParamInfo<Settings>& info) { return banktest::Describe(info.param); }

constexpr Settings kHolders[] = {
    {"o", 0, 0},
    {"x", 0, 0},
    {"x", 0, OPT_CLOSEFILES},
    {"o", 2, OPT_CLOSEFILES},
};

INSTANTIATE_TEST_SUITE_P(Holders, HeldOpenTest, ::testing::ValuesIn(kHolders), Name);

}  // namespace
