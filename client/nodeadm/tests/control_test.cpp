// Service control against the real lock manager and engine on a scratch
// installation drive, and the administrator's session on a node that node
// creation made.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "adm_fixture.h"
#include "client/items.h"
#include "client/status.h"
#include "nodeadm/admclient.h"

namespace {

using pl::scm::State;

using ServiceControl = admtest::NodeInstallation;

TEST_F(ServiceControl, InstallStartPauseContinueStopAndUninstall) {
  for (int row : {0, 1}) ASSERT_EQ(nt_Kalctrl(row, kAdmInstall), 0u) << row;
  EXPECT_TRUE(pl::scm::service_exists("kallckd"));
  EXPECT_TRUE(pl::scm::service_exists("kalengd"));

  // Starting the engine starts the lock manager it needs first.
  ASSERT_EQ(adm_functions.adm_Kalstart(1), 0u);
  EXPECT_EQ(WaitState("kallckd", State::kRunning), State::kRunning);
  EXPECT_EQ(WaitState("kalengd", State::kRunning), State::kRunning);
  ASSERT_EQ(adm_functions.adm_Kalstatus(), 0u);
  std::uint32_t n = 0;
  for (int row : {0, 1}) {
    EXPECT_EQ(GetServiceInstances(row, &n), 0u);
    EXPECT_GE(n, 1u) << row;
  }
  int down = 1;
  EXPECT_EQ(CheckStatus(&down), 0u);
  EXPECT_EQ(down, 0);

  ASSERT_EQ(nt_Kalctrl(1, kAdmPause), 0u);
  EXPECT_EQ(State("kalengd"), State::kPaused);
  ASSERT_EQ(nt_Kalctrl(1, kAdmContinue), 0u);
  EXPECT_EQ(State("kalengd"), State::kRunning);

  // Stopping the lock manager stops the engine that depends on it first.
  int row = 0;
  ASSERT_EQ(adm_functions.adm_Kalstop(&row), 0u);
  EXPECT_EQ(State("kalengd"), State::kStopped);
  EXPECT_EQ(State("kallckd"), State::kStopped);

  for (int r : {1, 0}) ASSERT_EQ(nt_Kalctrl(r, kAdmUninstall), 0u) << r;
  EXPECT_FALSE(pl::scm::service_exists("kalengd"));
  EXPECT_FALSE(pl::scm::service_exists("kallckd"));

  // A service whose program is gone is removed without running anything.
  ASSERT_EQ(nt_Kalctrl(1, kAdmInstall), 0u);
  std::filesystem::remove(Native("/users/kalvor/bin/kalengd.exe"));
  EXPECT_EQ(nt_Kalctrl(1, kAdmUninstall), 0u);
  EXPECT_FALSE(pl::scm::service_exists("kalengd"));
  // A row without its program cannot be started.
  EXPECT_EQ(nt_Kalstart(1), ADM_PROCESS_NOT_CREATED);
}

TEST_F(ServiceControl, AControlFromAnotherUserIsRefused) {
  ASSERT_EQ(nt_Kalctrl(0, kAdmInstall), 0u);
  ASSERT_EQ(nt_Kalstart(0), 0u);
  ASSERT_EQ(WaitState("kallckd", State::kRunning), State::kRunning);
  // Everything readable, so that only the service itself can refuse.
  std::filesystem::permissions(install_.root(), std::filesystem::perms::all, std::filesystem::perm_options::add);
  for (const auto& e : std::filesystem::recursive_directory_iterator(install_.root()))
    std::filesystem::permissions(e.path(),
                                 std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(nt_Kalctrl(0, kAdmStop) == ADM_CONTROL_FAILED ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(State("kallckd"), State::kRunning);
  int row = 0;
  EXPECT_EQ(nt_Kalstop(&row), 0u);
  EXPECT_EQ(State("kallckd"), State::kStopped);
}

TEST_F(ServiceControl, TheEngineServesANewNodeToTheAdministrator) {
  kaltest::WriteFile(Native("/users/kalvor/misc/user.ini"),
                     "[GEN]\nStartDay = 8h30\nOU1 = Sales\nViewNormalEvent = YES\nCanBookMe = FALSE\n");
  ASSERT_EQ(nt_Kalctrl(0, kAdmInstall), 0u);
  ASSERT_EQ(nt_Kalctrl(1, kAdmInstall), 0u);
  ASSERT_EQ(nt_Kalstart(1), 0u);
  ASSERT_EQ(WaitState("kalengd", State::kRunning), State::kRunning);

  BaseAccess* ba = nullptr;
  ASSERT_EQ(ansi_NodeOpen("127.0.0.1", "main", SysopPassWord().c_str(), &ba), 0u);
  ASSERT_NE(ba, nullptr);
  EXPECT_EQ(ba->nodeId, 1);
  KalItem user{};
  std::strcpy(user.x400Name.surname, "User1");
  std::strcpy(user.x400Name.givenName, "Test");
  ASSERT_EQ(ansi_UserDefaultsApply(ba, &user), 0u);
  KalItem back{};
  ASSERT_EQ(ItemGetById(ba, &user.xItemId, &back), 0u);
  EXPECT_STREQ(back.x400Name.surname, "User1");
  EXPECT_EQ(back.day.dayStart, 510);
  KalItem next{};
  EXPECT_EQ(ansi_GetUserDefaults(ba, &next), 0u);  // the name parts a new user is offered
  EXPECT_STREQ(next.x400Address.orgUnit[0], "Sales");
  MV_ListHandle rights = nullptr;
  ASSERT_EQ(ansi_SysopSecurityListGet(ba, &rights), 0u);
  std::uint32_t n = 0;
  EXPECT_EQ(MV_ListGetElemNum(rights, &n), 0u);
  EXPECT_GE(n, 1u);  // at least the right SYSOP grants everybody
  EXPECT_EQ(ansi_SysopSecurityListGet(ba, &rights), ADM_LIST_NOT_EMPTY);
  EXPECT_EQ(MV_ListDestroy(&rights), 0u);

  ASSERT_EQ(ansi_SysopPassWordChange(ba, 1, SysopPassWord().c_str(), "Secret-1"), 0u);
  EXPECT_EQ(ansi_NodeClose(&ba), 0u);

  EXPECT_EQ(ansi_NodeOpen("127.0.0.1", "1", "wrong", &ba), std::uint32_t{CAL_NO_RIGHT});
  EXPECT_EQ(ba, nullptr);
  EXPECT_EQ(ansi_NodeOpen("127.0.0.1", "nosuch", "Secret-1", &ba), ADM_UNKNOWN_NODE);
  (void)ansi_NodeClose(&ba);  // no node was opened on it
  EXPECT_EQ(ba, nullptr);
  ASSERT_EQ(ansi_NodeOpen("127.0.0.1", "1", "Secret-1", &ba), 0u);
  EXPECT_EQ(ansi_NodeClose(&ba), 0u);
  // Rows 2 and 3 have neither programs nor services here: stopped already.
  EXPECT_EQ(nt_StopServices(), 0u);
  EXPECT_EQ(State("kalengd"), State::kStopped);
}

}  // namespace
