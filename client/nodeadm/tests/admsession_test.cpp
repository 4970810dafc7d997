// The administrator's session keeps what it needs (the system operator's
// password, to sign on as that operator again) in its own base access:
// sessions on two threads keep theirs apart, and a session never sees what
// a closed one kept.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "adm_fixture.h"
#include "client/baseaccess.h"
#include "client/ids.h"
#include "client/items.h"
#include "client/signon.h"
#include "nodeadm/admclient.h"

namespace {

class AdminSession : public admtest::NodeInstallation {
 protected:
  void StartEngine() {
    kaltest::WriteFile(Native("/users/kalvor/misc/user.ini"), "[GEN]\nStartDay = 8h00\n");
    for (int row : {0, 1}) ASSERT_EQ(nt_Kalctrl(row, kAdmInstall), 0u) << row;
    ASSERT_EQ(nt_Kalstart(1), 0u);
    ASSERT_EQ(WaitState("kalengd", pl::scm::State::kRunning), pl::scm::State::kRunning);
  }

  std::string PassWordOf(std::uint16_t node) {
    std::string text = Read(OperatorPassWordFile("sysop", node));
    if (!text.empty()) text.pop_back();
    return text;
  }
};

KalItem NewUser(const char* surname) {
  KalItem user{};
  std::strcpy(user.x400Name.surname, surname);
  return user;
}

// Each thread is the administrator of its own node: making a user signs on
// as the new user and back as the system operator with the session's own
// password, before and after the session changed it.
TEST_F(AdminSession, SessionsOnTwoThreadsKeepTheirOwnPasswords) {
  adm_functions.adm_Kalstatus = admtest::NothingRuns;
  ASSERT_EQ(ansi_InitNode("2", "second", "GMT", 0), 0u);
  ASSERT_EQ(adm_Init(), 0u);
  StartEngine();
  if (HasFatalFailure()) return;

  struct Run {
    std::uint16_t node;
    std::string password;
    std::vector<std::pair<std::string, MV_Status>> steps;
  };
  Run runs[] = {{1, PassWordOf(1), {}}, {2, PassWordOf(2), {}}};
  ASSERT_NE(runs[0].password, runs[1].password);
  auto administer = [](Run* run) {
    const std::string node = std::to_string(run->node);
    const std::string changed = "Changed-" + node;
    BaseAccess* ba = nullptr;
    auto step = [&](const std::string& what, MV_Status st) { run->steps.emplace_back(what, st); };
    step("open", ansi_NodeOpen("127.0.0.1", node.c_str(), run->password.c_str(), &ba));
    if (ba == nullptr) return;
    for (int i = 0; i < 3; ++i) {
      KalItem user = NewUser(("Before" + std::to_string(i)).c_str());
      step("user before the change", ansi_UserDefaultsApply(ba, &user));
    }
    step("change", ansi_SysopPassWordChange(ba, run->node, run->password.c_str(), changed.c_str()));
    for (int i = 0; i < 3; ++i) {
      KalItem user = NewUser(("After" + std::to_string(i)).c_str());
      step("user after the change", ansi_UserDefaultsApply(ba, &user));
    }
    step("close", ansi_NodeClose(&ba));
  };
  std::thread first(administer, &runs[0]);
  std::thread second(administer, &runs[1]);
  first.join();
  second.join();
  for (const Run& run : runs) {
    EXPECT_EQ(run.steps.size(), 9u) << "node " << run.node;
    for (const auto& [what, st] : run.steps) EXPECT_EQ(st, 0u) << "node " << run.node << ": " << what;
  }
}

// A session closed by the client library's own call, and a new one that the
// allocator puts where it was: the new one, not opened as the
// administrator's session, knows no system operator's password and makes
// no item, although it signed on as that operator itself.
TEST_F(AdminSession, ASessionWhereAClosedOneWasDoesNotSeeItsPassword) {
  StartEngine();
  if (HasFatalFailure()) return;
  BaseAccess* closed = nullptr;
  ASSERT_EQ(ansi_NodeOpen("127.0.0.1", "1", SysopPassWord().c_str(), &closed), 0u);
  const BaseAccess* where = closed;
  ASSERT_EQ(SchedBaseClose(&closed), 0u);

  BaseAccess* ba = nullptr;
  std::uint16_t node = 1;
  ASSERT_EQ(SchedBaseOpen(&ba, KAL_KEEP_LOGGING | A_01_02, &node, kKalvorIni, "UTL"), 0u);
  XItemId sysop{};
  ASSERT_EQ(ItemIdxGetSysop(ba, &sysop), 0u);
  ASSERT_EQ(SchedBaseOpenForItem(ba, &sysop, SysopPassWord().c_str(), 0), 0u);
  const bool same_place = ba == where;
  KalItem user = NewUser("Stranger");
  EXPECT_EQ(ansi_UserDefaultsApply(ba, &user), ADM_NO_SESSION);
  EXPECT_EQ(SchedBaseClose(&ba), 0u);
  if (!same_place) GTEST_SKIP() << "the allocator put the new session elsewhere";
}

}  // namespace
