// A user's agenda carried from one node to another by the programs, as a
// person would: kalcpinu makes the user on node 1 from a file, kalcpoutu
// exports her agenda there, kalcpinu adds her on node 2 from that export,
// and both agendas, read back through the client library, agree field for
// field.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agenda/kalcpuex.h"
#include "client/baseaccess.h"
#include "client/events.h"
#include "client/items.h"
#include "client/signon.h"
#include "client/status.h"
#include "kaltest/scratch.h"
#include "kaltest/two_nodes.h"
#include "pl/fs.h"
#include "protocol/eng_status.h"

namespace {

using kaltest::TwoNodes;

constexpr std::uint32_t kFrom = 18943800 - 30 * 1440;  // a month around the file's events
constexpr std::uint32_t kTo = 18943800 + 30 * 1440;

class CoreRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    oldRoot_ = pl::drive_root();
    if (const char* r = std::getenv("KALVOR_REGISTRY")) oldRegistry_ = r;
    nodes_ = std::make_unique<TwoNodes>(KAL_SOURCE_DIR, KAL_BUILD_DIR);
    ASSERT_TRUE(nodes_->up()) << nodes_->output();
    for (const TwoNodes::Side s : {TwoNodes::kA, TwoNodes::kB}) {
      kaltest::WriteFile(nodes_->node(s).drive + "/users/kalvor/misc/user.ini", "[GEN]\n");
      pwFile_[s] =
          nodes_->node(s).drive + "/users/kalvor/misc/sysop-password." + std::to_string(nodes_->node(s).node);
    }
  }
  void TearDown() override {
    for (BaseAccess** b : {&a_, &b_})
      if (*b != nullptr) (void)SchedBaseClose(b);
    pl::set_drive_root(oldRoot_);
    if (oldRegistry_.empty()) ::unsetenv("KALVOR_REGISTRY");
    else ::setenv("KALVOR_REGISTRY", oldRegistry_.c_str(), 1);
  }

  // Runs a program against a side's installation; its exit code and output.
  int Program(TwoNodes::Side side, const char* program, const std::string& words, std::string* out) {
    const std::string command = "cd '" + nodes_->dir() + "' && KALVOR_REGISTRY='" + nodes_->node(side).registry +
                                "' '" + program + "' " + words + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    std::array<char, 512> buf{};
    out->clear();
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), p) != nullptr) *out += buf.data();
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The user's instances, one text each, in order of their start: every
  // field the export file carries.
  std::vector<std::string> Agenda(BaseAccess* ba, const XItemId& user) {
    std::vector<std::string> rows;
    std::uint32_t set = 0, count = 0;
    std::uint8_t more = 0;
    EXPECT_EQ(EvInstSelectForOwner(ba, 0, 0, 0, &user, kFrom, kTo, nullptr, 0, &set, &count, &more, nullptr), 0u);
    if (count == 0) return rows;
    MV_ListHandle events = nullptr, instances = nullptr, attendances = nullptr;
    std::uint32_t minVol = 0;
    std::uint8_t end = 0;
    EXPECT_EQ(EvInstEnum(ba, KAL_ENUM_FIRST, 0, set, 100, &events, &instances, &attendances, &minVol, &end), 0u);
    XInstanceId id{};
    KalInstance listed{};
    for (MV_Status st = MV_ListGetFirst(instances, &id, &listed); st == 0;
         st = MV_ListGetNext(instances, &id, &listed)) {
      KalEvent ev{};
      KalInstance inst{};
      MV_ListHandle attendees = nullptr;
      EXPECT_EQ(EvInstGetById(ba, &id, &ev, &inst, &attendees), 0u);
      std::string attends = "not attending";
      XAttendeeId aid{};
      KalEventAttend att{};
      for (MV_Status a = MV_ListGetFirst(attendees, &aid, &att); a == 0;
           a = MV_ListGetNext(attendees, &aid, &att)) {
        if (aid.item.itemId != user.itemId || aid.item.nodeId != user.nodeId) continue;
        const bool yes = att.attendeeFlags[3] != 0 || att.attendeeFlags[2] == 0;
        attends =
            std::string(yes ? "TRUE " : "FALSE ") + std::to_string(att.start) + " " + std::to_string(att.duration);
      }
      (void)MV_ListDestroy(&attendees);
      char comment[4096] = {};
      std::uint32_t length = 0;
      if (EvInstCommentGet(ba, 0, &id, comment, sizeof comment, &length) != 0) comment[0] = '\0';
      rows.push_back(std::to_string(inst.start) + "|" + std::to_string(inst.duration) + "|" + ev.title + "|" +
                     inst.text36 + "|class " + std::to_string(ev.eventClass) + "|security " +
                     std::to_string(ev.access) + "|priority " + std::to_string(ev.s52) + "|" + attends + "|" +
                     comment);
    }
    for (MV_ListHandle* l : {&events, &instances, &attendances}) (void)MV_ListDestroy(l);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::unique_ptr<TwoNodes> nodes_;
  std::string pwFile_[2];
  BaseAccess* a_ = nullptr;
  BaseAccess* b_ = nullptr;
  std::string oldRoot_, oldRegistry_;
};

TEST_F(CoreRoundTrip, AnAgendaExportedOnOneNodeImportsOnTheOtherFieldForField) {
  const std::string source = std::string(KAL_AGENDA_DATA) + "/cpu_round.kex";
  const std::string file = nodes_->dir() + "/rita.kex";
  std::string out;
  ASSERT_EQ(Program(TwoNodes::kA, KALCPINU_PATH, "-add -f '" + source + "' -pwfile '" + pwFile_[0] + "' 1", &out),
            0)
      << out;
  ASSERT_EQ(Program(TwoNodes::kA, KALCPOUTU_PATH, "S=Rundreise -f '" + file + "' -pwfile '" + pwFile_[0] + "' 1",
                    &out),
            0)
      << out;
  EXPECT_EQ(out, "kalcpoutu: working, please wait...\nkalcpoutu: copied \"Rundreise,Rita\" agenda to \"" + file +
                     "\"\n");
  ASSERT_EQ(Program(TwoNodes::kB, KALCPINU_PATH, "-add -f '" + file + "' -pwfile '" + pwFile_[1] + "' 2", &out), 0)
      << out;
  EXPECT_EQ(out,
            "kalcpinu: working, please wait...\n"
            "kalcpinu: added \"Rundreise,Rita\" to node 2\n"
            "kalcpinu: copied \"Rundreise,Rita\" agenda to node 2\n");

  // Node 1 through its own section, node 2 through node 1's section for it.
  const TwoNodes::Node& a = nodes_->node(TwoNodes::kA);
  ::setenv("KALVOR_REGISTRY", a.registry.c_str(), 1);
  pl::set_drive_root(a.drive);
  std::uint16_t node = 1;
  ASSERT_EQ(SchedBaseOpen(&a_, A_01_02, &node, "/users/kalvor/misc/kalvor.ini", "UTL"), 0u);
  const std::string pwA = nodes_->Password(TwoNodes::kA, "sysop"), pwB = nodes_->Password(TwoNodes::kB, "sysop");
  const XItemId sysopA{KAL_SYSOP_ITEM, 1}, sysopB{KAL_SYSOP_ITEM, 2};
  ASSERT_EQ(SchedBaseOpenForItem(a_, &sysopA, pwA.c_str(), KAL_SIGNON_SCRAMBLED | SysOpPasswordHash(pwA.c_str())),
            0u);
  node = 2;
  ASSERT_EQ(SchedBaseOpenExt(&b_, A_01_02, &node, "/users/kalvor/misc/kalvor.ini", "127.0.0.1,kaleng,2",
                             "127.0.0.1"),
            0u);
  ASSERT_EQ(SchedBaseOpenForItem(b_, &sysopB, pwB.c_str(), KAL_SIGNON_SCRAMBLED | SysOpPasswordHash(pwB.c_str())),
            0u);
  XItemId ritaA{}, ritaB{};
  ASSERT_EQ(ItemIdByUserNameGet(a_, "Rundreise, Rita", &ritaA, 0), 0u);
  ASSERT_EQ(ItemIdByUserNameGet(b_, "Rundreise, Rita", &ritaB, 0), 0u);

  KalItem recA{}, recB{};
  ASSERT_EQ(ItemGetById(a_, &ritaA, &recA), 0u);
  ASSERT_EQ(ItemGetById(b_, &ritaB, &recB), 0u);
  EXPECT_STREQ(recB.x400Address.orgUnit[0], "Travel");
  EXPECT_EQ(std::memcmp(recA.texts, recB.texts, 221), 0) << "the contact texts";

  const std::vector<std::string> onA = Agenda(a_, ritaA);
  EXPECT_EQ(onA.size(), 2u);
  EXPECT_EQ(onA, Agenda(b_, ritaB)) << kaltest::ReadFile(file);
}

}  // namespace
