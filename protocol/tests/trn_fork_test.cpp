// Descriptor passing between two processes. Kept in a program of its own so
// that nothing else runs on other threads when the process forks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "protocol/trn.h"
#include "trn_test_util.h"

namespace {

// The child's side: it closes the copy of the connection that the fork gave
// it, so the one it uses can only be the one it is passed.
int Child(TrnDesc* exchange, int inherited) {
  ::close(inherited);
  TrnDesc* d = nullptr;
  if (TrnDescRecv(&d, exchange, 10, 0) != 0 || d == nullptr) return 2;
  if (d->kind != DESC_ISOCKET || d->connected != 0) return 3;
  if (trntest::Write(d, "hello from the child") != 0) return 4;
  if (trntest::Read(d, 2) != "ok") return 5;
  return TrnDescDestroy(&d) == 0 ? 0 : 6;
}

TEST(TrnDescPass, TcpConnectionToAnotherProcess) {
  trntest::Install install;
  TrnDesc *served = nullptr, *client = nullptr;
  trntest::TcpPair(&served, &client);
  TrnDesc *parentEnd = nullptr, *childEnd = nullptr;
  ASSERT_EQ(TrnDescExchangePair(&parentEnd, &childEnd), 0u);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(Child(childEnd, served->handle));

  // (void): a clean-up status is not what these tests check.
  (void)TrnDescDestroy(&childEnd);
  ASSERT_EQ(TrnDescSend(served, parentEnd, 10, 0), 0u);
  ASSERT_EQ(TrnDescDestroy(&served), 0u);

  EXPECT_EQ(trntest::Read(client, 20), "hello from the child");
  ASSERT_EQ(trntest::Write(client, "ok"), 0u);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  char c;
  std::uint32_t len = 1;
  EXPECT_EQ(TrnDescRead(client, &c, &len, 5, 0), SOCK_EOF);  // every copy is closed now
  (void)TrnDescDestroy(&client);
  (void)TrnDescDestroy(&parentEnd);
}

}  // namespace
