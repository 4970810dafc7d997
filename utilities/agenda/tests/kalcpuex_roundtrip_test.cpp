// A user's agenda carried from one node to another by the programs, as a
// person would: kalcpinu makes the user on node 1 from a file, kalcpoutu
// exports her agenda there, kalcpinu adds her on node 2 from that export,
// and both agendas, read back through the client library, agree field for
// field. The same for a user's tasks, made through the task calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "agenda/kalcprex.h"
#include "agenda/kalcpuex.h"
#include "agenda/projects.h"
#include "agenda/tasks.h"
#include "client/baseaccess.h"
#include "client/events.h"
#include "client/items.h"
#include "client/signon.h"
#include "client/status.h"
#include "kaltest/scratch.h"
#include "kaltest/two_nodes.h"
#include "pl/fs.h"
#include "protocol/eng_status.h"

#include "agenda_run.h"
#include "agenda_tasks.h"

namespace {

using kaltest::TwoNodes;

constexpr std::uint32_t kFrom = 18943800 - 30 * 1440;  // a month around the file's events
constexpr std::uint32_t kTo = 18943800 + 30 * 1440;
constexpr std::uint32_t kWednesday10 = 18942360;  // 2027-01-06 10:00
constexpr std::uint32_t kDay = 1440;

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
    return RunCommand("cd '" + nodes_->dir() + "' && KALVOR_REGISTRY='" + nodes_->node(side).registry + "' '" +
                          program + "' " + words + " 2>&1",
                      out);
  }

  // An import program adding the item of a file on the side's node, and an
  // export program writing there the agenda of the item its first words name.
  int AddFrom(TwoNodes::Side side, const char* program, const std::string& file, std::string* out) {
    return Program(side, program, "-add -f '" + file + "' -pwfile '" + pwFile_[side] + "' " + NodeWord(side), out);
  }
  int ExportTo(TwoNodes::Side side, const char* program, const std::string& item, const std::string& file,
               std::string* out) {
    return Program(side, program, item + " -f '" + file + "' -pwfile '" + pwFile_[side] + "' " + NodeWord(side),
                   out);
  }
  std::string NodeWord(TwoNodes::Side side) const { return std::to_string(nodes_->node(side).node); }

  // The system operator of each node: node 1 through its own section, node 2
  // through node 1's section for it.
  void OpenSessions() {
    const TwoNodes::Node& a = nodes_->node(TwoNodes::kA);
    ::setenv("KALVOR_REGISTRY", a.registry.c_str(), 1);
    pl::set_drive_root(a.drive);
    std::uint16_t node = 1;
    ASSERT_EQ(SchedBaseOpen(&a_, A_01_02, &node, "/users/kalvor/misc/kalvor.ini", "UTL"), 0u);
    const std::string pwA = nodes_->Password(TwoNodes::kA, "sysop"), pwB = nodes_->Password(TwoNodes::kB, "sysop");
    ASSERT_EQ(SignOnSysOp(a_, 1, pwA), 0u);
    node = 2;
    ASSERT_EQ(SchedBaseOpenExt(&b_, A_01_02, &node, "/users/kalvor/misc/kalvor.ini", "127.0.0.1,kaleng,2",
                               "127.0.0.1"),
              0u);
    ASSERT_EQ(SignOnSysOp(b_, 2, pwB), 0u);
  }
  // Signs a side's session on as an item (a user without a password) or,
  // with the system operator's id, as the operator.
  MV_Status SignOn(TwoNodes::Side side, const XItemId& who) {
    BaseAccess* ba = side == TwoNodes::kA ? a_ : b_;
    if (who.itemId == KAL_SYSOP_ITEM) return SignOnSysOp(ba, who.nodeId, nodes_->Password(side, "sysop"));
    return SchedBaseOpenForItem(ba, &who, "", KAL_SIGNON_SCRAMBLED);
  }
  static MV_Status SignOnSysOp(BaseAccess* ba, std::uint16_t node, const std::string& password) {
    const XItemId sysop{KAL_SYSOP_ITEM, node};
    return SchedBaseOpenForItem(ba, &sysop, password.c_str(),
                                KAL_SIGNON_SCRAMBLED | SysOpPasswordHash(password.c_str()));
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
  const std::string source = AgendaData("cpu_round.kex");
  const std::string file = nodes_->dir() + "/rita.kex";
  std::string out;
  ASSERT_EQ(AddFrom(TwoNodes::kA, KALCPINU_PATH, source, &out), 0) << out;
  ASSERT_EQ(ExportTo(TwoNodes::kA, KALCPOUTU_PATH, "S=Rundreise", file, &out), 0) << out;
  EXPECT_EQ(out, "kalcpoutu: working, please wait...\nkalcpoutu: copied \"Rundreise,Rita\" agenda to \"" + file +
                     "\"\n");
  ASSERT_EQ(AddFrom(TwoNodes::kB, KALCPINU_PATH, file, &out), 0) << out;
  EXPECT_EQ(out,
            "kalcpinu: working, please wait...\n"
            "kalcpinu: added \"Rundreise,Rita\" to node 2\n"
            "kalcpinu: copied \"Rundreise,Rita\" agenda to node 2\n");

  ASSERT_NO_FATAL_FAILURE(OpenSessions());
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

// Every task of an owner by its title, with its comment.
struct OwnedTask {
  KalTsk rec;
  std::string comment;
};
std::map<std::string, OwnedTask> Tasks(BaseAccess* ba, const XItemId& owner) {
  std::map<std::string, OwnedTask> tasks;
  std::uint32_t set = 0, count = 0;
  EXPECT_EQ(TaskSelectForOwner(ba, 0, 0, 0, &owner, &set, &count), 0u);
  MV_ListHandle list = nullptr;
  std::uint8_t end = count == 0 ? 1 : 0;
  for (std::uint32_t step = KAL_ENUM_FIRST; end == 0; step = KAL_ENUM_NEXT)
    EXPECT_EQ(TaskEnum(ba, step, 0, set, 100, &list, &end), 0u);
  XTaskId id{};
  KalTsk t{};
  for (MV_Status st = list == nullptr ? MV_LIST_END : MV_ListGetFirst(list, &id, &t); st == 0;
       st = MV_ListGetNext(list, &id, &t)) {
    char comment[1024] = {};
    std::uint32_t length = 0;
    const MV_Status c = TaskCommentGet(ba, 0, &id, comment, sizeof comment, &length);
    EXPECT_TRUE(c == 0 || c == CAL_NO_STREAM) << c;
    tasks[t.title] = {t, c == 0 ? std::string(comment) : std::string()};
  }
  if (list != nullptr) {
    EXPECT_EQ(MV_ListDestroy(&list), 0u);
  }
  if (set != 0) {
    EXPECT_EQ(SetDeleteById(ba, 0, set), 0u);
  }
  EXPECT_EQ(tasks.size(), count);
  return tasks;
}

// Ann's tasks: a tree whose top task takes its completion from its two
// sub-tasks, one of them in a project; a task she delegated to Bo, and one
// Bo delegated to her. The file carries every task with its dates, priority,
// completion and comment; who made a task another user's survives as a note
// of its comment, and nothing of the tree, the delegations or the project.
TEST_F(CoreRoundTrip, AUsersTasksExportToTheirFileAndImportOnTheOtherNode) {
  ASSERT_NO_FATAL_FAILURE(OpenSessions());
  const XItemId sysopA{KAL_SYSOP_ITEM, 1};
  XItemId ann{}, bo{};
  for (auto [who, surname, given] : {std::tuple{&ann, "Amsel", "Ann"}, std::tuple{&bo, "Brandt", "Bo"}}) {
    KalItem item{};
    item.itemType = KAL_ITEM_USER;
    std::strcpy(item.x400Name.surname, surname);
    std::strcpy(item.x400Name.givenName, given);
    ASSERT_EQ(ItemCreate(a_, &item), 0u) << surname;
    *who = item.xItemId;
  }
  ASSERT_EQ(SignOn(TwoNodes::kA, bo), 0u);
  const XTaskId contract = MakeTask(a_, "Sign contract", kWednesday10, kWednesday10 + 2 * kDay, 3, 10);
  ASSERT_EQ(TaskDelegate(a_, 0, &contract, &ann), 0u);

  ASSERT_EQ(SignOn(TwoNodes::kA, ann), 0u);
  KalProject launch{};
  std::strcpy(launch.name, "Launch");
  XProjectId project{};
  ASSERT_EQ(ProjectCreate(a_, 0, &launch, &project), 0u);
  KalTsk top{};
  ASSERT_EQ(TaskSetNull(a_, 0, &top), 0u);
  std::strcpy(top.title, "Prepare launch");
  top.start = kWednesday10;
  top.due = kWednesday10 + 7 * kDay;
  top.weight = 2;
  top.rollup = 0;  // its completion is its sub-tasks'
  XTaskId parent{};
  ASSERT_EQ(TaskCreate(a_, 0, &top, &parent), 0u);
  const XTaskId notes = MakeTask(a_, "Write notes", kWednesday10, kWednesday10 + kDay, 1, 100);
  const XTaskId hall = MakeTask(a_, "Book hall", kWednesday10 + kDay, kWednesday10 + 2 * kDay, 3, 40,
                                "Ask for the big hall.\r\nTwo days.");
  ASSERT_EQ(TaskAttach(a_, 0, &parent, &notes), 0u);
  ASSERT_EQ(TaskAttach(a_, 0, &parent, &hall), 0u);
  ASSERT_EQ(TaskLinkToProject(a_, 0, hall, project), 0u);
  const XTaskId budget = MakeTask(a_, "Review budget", kWednesday10 + 2 * kDay, kWednesday10 + 3 * kDay, 2, 0);
  ASSERT_EQ(TaskDelegate(a_, 0, &budget, &bo), 0u);
  ASSERT_EQ(SignOn(TwoNodes::kA, sysopA), 0u);

  const std::map<std::string, OwnedTask> onA = Tasks(a_, ann);
  ASSERT_EQ(onA.size(), 5u);
  // (1 x 100 + 3 x 40) / 4, rounded
  EXPECT_EQ(onA.at("Prepare launch").rec.completion, 55u);
  EXPECT_EQ(onA.at("Book hall").rec.project.id, project.id);

  const std::string file = nodes_->dir() + "/ann.kex";
  std::string out;
  ASSERT_EQ(ExportTo(TwoNodes::kA, KALCPOUTU_PATH, "S=Amsel", file, &out), 0) << out;
  // The golden file has the owner's tasks newest first, as the engine gives them.
  std::ifstream golden(AgendaData("user_tasks_export.golden"), std::ios::binary);
  std::ostringstream expected;
  expected << golden.rdbuf();
  EXPECT_EQ(kaltest::ReadFile(file), expected.str());

  ASSERT_EQ(AddFrom(TwoNodes::kB, KALCPINU_PATH, file, &out), 0) << out;
  EXPECT_EQ(out,
            "kalcpinu: working, please wait...\n"
            "kalcpinu: added \"Amsel,Ann\" to node 2\n"
            "kalcpinu: copied \"Amsel,Ann\" agenda to node 2\n");
  XItemId annB{};
  ASSERT_EQ(ItemIdByUserNameGet(b_, "Amsel, Ann", &annB, 0), 0u);
  const std::map<std::string, OwnedTask> onB = Tasks(b_, annB);
  ASSERT_EQ(onB.size(), onA.size());
  for (const auto& [title, a] : onA) {
    SCOPED_TRACE(title);
    ASSERT_EQ(onB.count(title), 1u);
    const KalTsk& b = onB.at(title).rec;
    EXPECT_EQ(b.start, a.rec.start);
    EXPECT_EQ(b.due, a.rec.due);
    EXPECT_EQ(b.weight, a.rec.weight);
    EXPECT_EQ(b.completion, a.rec.completion);
    EXPECT_EQ(onB.at(title).comment, title == "Sign contract" ? "Task creator: Brandt Bo" : a.comment);
    EXPECT_EQ(b.parentTask.id, 0u);
    EXPECT_EQ(b.subTaskCount, 0u);
    EXPECT_EQ(b.project.id, 0u);
    EXPECT_EQ(b.delegatee.itemId, 0u);
    EXPECT_EQ(b.delegator.itemId, 0u);
  }
  EXPECT_EQ(onB.at("Book hall").comment, "Ask for the big hall.\r\nTwo days.");
}

// A resource's agenda the same way: kalcpinr makes the studio on node 1
// from a file, kalcpoutr exports it, kalcpinr adds it on node 2 from that
// export, and both agendas agree.
TEST_F(CoreRoundTrip, AResourceAgendaExportedOnOneNodeImportsOnTheOtherTheSame) {
  const std::string source = AgendaData("cpr_studio.kex");
  const std::string file = nodes_->dir() + "/studio.kex";
  std::string out;
  ASSERT_EQ(AddFrom(TwoNodes::kA, KALCPINR_PATH, source, &out), 0) << out;
  ASSERT_EQ(ExportTo(TwoNodes::kA, KALCPOUTR_PATH, "'R=Studio Nord'", file, &out), 0) << out;
  EXPECT_EQ(out, "kalcpoutr: working, please wait...\nkalcpoutr: copied \"Studio Nord\" resource to \"" + file +
                     "\"\n");
  ASSERT_EQ(AddFrom(TwoNodes::kB, KALCPINR_PATH, file, &out), 0) << out;
  EXPECT_EQ(out,
            "kalcpinr: working, please wait...\n"
            "kalcpinr: added \"Studio Nord\" resource to node 2\n"
            "kalcpinr: copied \"Studio Nord\" agenda to node 2\n");

  ASSERT_NO_FATAL_FAILURE(OpenSessions());
  KalItem studioA{}, studioB{};
  std::uint32_t count = 0;
  ASSERT_EQ(kalcpr::ResourceSelectAndEnum(a_, "R=Studio Nord", &studioA, nullptr, &count), 0u);
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(kalcpr::ResourceSelectAndEnum(b_, "R=Studio Nord", &studioB, nullptr, &count), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(std::memcmp(studioA.texts + KAL_RESOURCE_NAME_AT, studioB.texts + KAL_RESOURCE_NAME_AT,
                        sizeof studioA.texts - KAL_RESOURCE_NAME_AT),
            0)
      << "name, number and capacity";
  EXPECT_STREQ(studioB.x400Name.surname, "Lange");

  const std::vector<std::string> onA = Agenda(a_, studioA.xItemId);
  EXPECT_EQ(onA.size(), 2u);
  EXPECT_EQ(onA, Agenda(b_, studioB.xItemId)) << kaltest::ReadFile(file);
}

}  // namespace
