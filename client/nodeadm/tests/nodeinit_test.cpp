// Node creation on a scratch installation: names, the records written, the
// check of the nodes already described, what a failure leaves behind, and
// the engine serving a meeting on the node made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "adm_fixture.h"
#include "base/profile.h"
#include "client/attendsel.h"
#include "client/events.h"
#include "client/signon.h"
#include "client/status.h"
#include "client/timezone.h"
#include "nodeadm/admclient.h"
#include "nodeadm/nodeinit.h"
#include "pl/fs.h"
#include "pl/paths.h"
#include "schema/nodeinit.h"

namespace {

TEST(NodeNames, FollowTheLetterSequence) {
  struct Case {
    std::vector<std::string> names;
    MV_Status status;
    const char* next;
  };
  std::vector<std::string> n1to9;
  for (char d = '1'; d <= '9'; ++d) n1to9.push_back(std::string{'N', d});
  std::vector<std::string> n1to9a1 = n1to9;
  n1to9a1.push_back("A1");
  const Case cases[] = {
      {{}, 0, "N1"},
      {{"N1", "N2"}, 0, "N3"},
      {n1to9, 0, "A1"},
      {n1to9a1, 0, "A2"},
      {{"M9", "A3"}, 0, "O1"},
      {{"X8"}, 0, "X9"},
      {{"X9", "N1"}, ADM_NO_NAME_LEFT, ""},
      {{"Y1"}, ADM_NO_NAME_LEFT, ""},
  };
  for (const Case& c : cases) {
    std::string next;
    EXPECT_EQ(AdmNextNodeName(c.names.data(), c.names.size(), &next), c.status) << c.next;
    if (c.status == 0) {
      EXPECT_EQ(next, c.next);
    }
  }
}

class NodeCreation : public admtest::Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    if (HasFatalFailure()) return;
    adm_functions.adm_Kalstatus = admtest::NothingRuns;
  }

  std::string Key(const char* section, const char* key) {
    char buf[129];
    if (MV_GetProfileStr(kKalvorIni, section, key, buf, sizeof buf, "") != 0) return "(missing)";
    return buf;
  }

  // The host node record of the node in db/nodes/NAME.
  std::pair<std::uint16_t, std::string> Host(const std::string& name) {
    KalNodeDb db;
    db.name = name;
    bool found = false;
    std::uint16_t id = 0;
    std::string version;
    EXPECT_EQ(kal_read_node_host(db, &found, &id, &version), 0u);
    EXPECT_TRUE(found) << name;
    return {id, version};
  }
};

TEST_F(NodeCreation, NamesTheNodesInTurnAndDescribesThem) {
  ASSERT_EQ(ansi_InitNode("10000", "main,hq", "GMT", 0), 0u);
  ASSERT_EQ(ansi_InitNode("10001", "", "", 0), 0u);
  EXPECT_TRUE(Exists("/users/kalvor/db/nodes/N1/perm"));
  EXPECT_EQ(Key("10000", "name"), "N1");
  EXPECT_EQ(Key("10000", "version"), "A.02.50");
  EXPECT_EQ(Key("10000", "aliases"), "main,hq");
  EXPECT_EQ(Key("10000", "timezone"), "GMT");
  EXPECT_EQ(Key("10001", "name"), "N2");
  EXPECT_EQ(Host("N1"), (std::pair<std::uint16_t, std::string>{10000, "A.02.50"}));
  EXPECT_EQ(Host("N2").first, 10001);
  // kaldbfix finds its key rebuild program on the drive, the one the build made.
  unsigned mode = 0;
  ASSERT_TRUE(pl::file_mode("/users/kalvor/bin/keybuild", &mode));
  EXPECT_EQ(mode & 0700u, 0700u);
  std::string placed, built;
  ASSERT_TRUE(pl::read_native_file(pl::native_path("/users/kalvor/bin/keybuild"), placed));
  ASSERT_TRUE(pl::read_native_file(KAL_KEYBUILD_PROGRAM, built));
  EXPECT_TRUE(placed == built);

  MV_ListHandle aliases = nullptr;
  ASSERT_EQ(ansi_GetNodeAliases(&aliases), 0u);
  char id[kAdmSectionSize] = "10000";
  char data[kAdmAliasDataSize] = {};
  ASSERT_EQ(MV_ListGet(aliases, id, data), 0u);
  EXPECT_STREQ(data, "main,hq");
  EXPECT_STREQ(data + kAdmAliasesSize, "GMT");
  std::strcpy(id, "10001");
  ASSERT_EQ(MV_ListGet(aliases, id, data), 0u);
  EXPECT_EQ(Key("10001", "timezone"), "(missing)");
  EXPECT_STREQ(data + kAdmAliasesSize, "GMT");  // no zone of its own: the default
  ASSERT_EQ(MV_ListDestroy(&aliases), 0u);
}

// Both operators of every new node get a password of their own, each alone
// in a file that only the installation's user may read.
TEST_F(NodeCreation, EachNodesOperatorsGetPasswordsInPrivateFiles) {
  ASSERT_EQ(ansi_InitNode("4", "", "", 0), 0u);
  ASSERT_EQ(ansi_InitNode("5", "", "", 0), 0u);
  std::vector<std::string> seen;
  for (const std::uint16_t node : {4, 5}) {
    for (const char* op : {"sysop", "zwsop"}) {
      const std::string path = OperatorPassWordFile(op, node);
      EXPECT_EQ(path, "/users/kalvor/misc/" + std::string(op) + "-password." + std::to_string(node));
      unsigned mode = 0;
      ASSERT_TRUE(pl::file_mode(path, &mode)) << path;
      EXPECT_EQ(mode & 0777u, 0600u) << path;
      const std::string text = Read(path);
      ASSERT_EQ(text.size(), 16u) << path;
      EXPECT_EQ(text.back(), '\n');
      seen.push_back(text);
    }
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "every password is new";
}

TEST_F(NodeCreation, ANodeThatExistsIsRefusedOrRebuiltAndTheOldOneKept) {
  ASSERT_EQ(ansi_InitNode("7", "", "", 0), 0u);
  kaltest::WriteFile(Native("/users/kalvor/db/nodes/N1/marker"), "old");
  const std::string ini = Read(kKalvorIni);
  EXPECT_EQ(ansi_InitNode("7", "", "", 0), ADM_NODE_EXISTS);
  EXPECT_EQ(Read(kKalvorIni), ini);

  ASSERT_EQ(ansi_InitNode("7", "", "", 1), 0u);
  EXPECT_FALSE(Exists("/users/kalvor/db/nodes/N1/marker"));
  EXPECT_EQ(Read("/users/kalvor/db/nodes/N1.replaced1/marker"), "old");
  EXPECT_EQ(Key("7", "name"), "N1");
  EXPECT_EQ(Host("N1").first, 7);

  // A directory of the chosen name that no section describes.
  std::filesystem::create_directories(Native("/users/kalvor/db/nodes/N2"));
  EXPECT_EQ(ansi_InitNode("8", "", "", 0), ADM_DIRECTORY_EXISTS);
}

TEST_F(NodeCreation, ANodeNameThatIsNoPlainDirectoryNameIsNeverUsed) {
  std::filesystem::create_directories(Native("/users/kalvor/db/nodes/N1"));
  for (const char* name : {"..", ".", "a/"}) {
    WriteIni(std::string("[5]\nname = ") + name + "\nversion = A.02.50\n");
    EXPECT_EQ(ansi_InitNode("5", "", "", 1), ADM_BAD_NODE_NAME) << name;
    EXPECT_TRUE(Exists("/users/kalvor/db/nodes/Zezeri"));
    EXPECT_TRUE(Exists("/users/kalvor/db/nodes/N1"));
  }
}

TEST_F(NodeCreation, TheDescribedNodesAreCheckedAgainstTheirDatabases) {
  ASSERT_EQ(ansi_InitNode("3", "", "", 0), 0u);
  // Section 3's database says 3; described as 4 it no longer matches.
  const std::string ini = Read(kKalvorIni);
  kaltest::WriteFile(Native(kKalvorIni), std::string(ini).replace(ini.find("[3]"), 3, "[4]"));
  EXPECT_EQ(ansi_InitNode("9", "", "", 0), ADM_NODE_ID_MISMATCH);
  EXPECT_FALSE(Exists("/users/kalvor/db/nodes/N2"));
  // Node 0 is refused; a rebuild keeps the node under its name.
  kaltest::WriteFile(Native(kKalvorIni), ini);
  EXPECT_EQ(InitDB(0, "", nullptr, "A.02.50", 0), ADM_BAD_ARGUMENT);
  ASSERT_EQ(ansi_InitNode("3", "", "", 1), 0u);
  EXPECT_EQ(Key("3", "version"), "A.02.50");
}

TEST_F(NodeCreation, AFailureAtAnyStepLeavesNoDirectoryAndTheIniAsItWas) {
  ASSERT_EQ(ansi_InitNode("1", "", "", 0), 0u);
  const std::string ini = Read(kKalvorIni);
  const std::string nodes = "/users/kalvor/db/nodes/";
  struct Step {
    const char* name;
    void (*inject)(NodeCreation&);
    void (*undo)(NodeCreation&);
  };
  const Step steps[] = {
      {"services up", [](NodeCreation&) { adm_functions.adm_Kalstatus = [] { return IncServiceInstances(1); }; },
       [](NodeCreation&) { adm_functions.adm_Kalstatus = admtest::NothingRuns; }},
      {"no template",
       [](NodeCreation& t) {
         std::filesystem::rename(t.Native("/users/kalvor/db/nodes/Zezeri"), t.Native("/users/kalvor/db/Z"));
       },
       [](NodeCreation& t) {
         std::filesystem::rename(t.Native("/users/kalvor/db/Z"), t.Native("/users/kalvor/db/nodes/Zezeri"));
       }},
      {"broken template",
       [](NodeCreation& t) {
         std::filesystem::rename(t.Native("/users/kalvor/db/nodes/Zezeri/perm/kalvor.dbd"),
                                 t.Native("/users/kalvor/db/kalvor.dbd"));
       },
       [](NodeCreation& t) {
         std::filesystem::rename(t.Native("/users/kalvor/db/kalvor.dbd"),
                                 t.Native("/users/kalvor/db/nodes/Zezeri/perm/kalvor.dbd"));
       }},
      {"bad configuration",
       [](NodeCreation& t) {
         std::string ini = t.Read(kKalvorIni);
         kaltest::WriteFile(t.Native(kKalvorIni),
                            ini.replace(ini.find("[DB]\n"), 5, "[DB]\ndbversion = A.01.02\n"));
       },
       nullptr},
  };
  for (const Step& s : steps) {
    s.inject(*this);
    EXPECT_NE(ansi_InitNode("2", "", "", 0), 0u) << s.name;
    EXPECT_FALSE(Exists(nodes + "N2")) << s.name;
    if (s.undo) {
      EXPECT_EQ(Read(kKalvorIni), ini) << s.name;
      s.undo(*this);
    }
    kaltest::WriteFile(Native(kKalvorIni), ini);
  }
  // A replaced node whose rebuild fails is moved back.
  std::filesystem::rename(Native(nodes + "Zezeri/perm/kalvor.dbd"), Native("/users/kalvor/db/kalvor.dbd"));
  EXPECT_NE(ansi_InitNode("1", "", "", 1), 0u);
  EXPECT_EQ(Host("N1").first, 1);
  EXPECT_FALSE(Exists(nodes + "N1.replaced1"));
  EXPECT_EQ(Read(kKalvorIni), ini);
}

// The engine answers a client's time-zone rules only while [TIMEZONE]
// checksum matches the rules file: node creation writes the rules file's
// checksum when the section has none or another one (25432 for the
// fixture's rules, worked out apart from the suite's code), and leaves the
// section alone when there is no rules file to compute it from.
TEST_F(NodeCreation, WritesTheZoneChecksumTheEngineChecks) {
  struct Case {
    const char* name;
    const char* zones;     // the time-zone section before the creation
    const char* checksum;  // its checksum afterwards
  };
  const Case cases[] = {
      {"none, as the demo writes it", "[TIMEZONE]\ndefault = GMT\nrules = /users/kalvor/misc/timezone.ini\n",
       "25432"},
      {"stale", "[TIMEZONE]\ndefault = GMT\nchecksum = 1\n", "25432"},
      {"no section", "", "25432"},
      {"no rules file", "[TIMEZONE]\nrules = /users/kalvor/misc/none.ini\n", "(missing)"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(Native("/users/kalvor/db/nodes/N1"));
    WriteIniZones(c.zones, "");
    EXPECT_EQ(ansi_InitNode("1", "", "", 0), 0u) << c.name;
    EXPECT_EQ(Key("TIMEZONE", "checksum"), c.checksum) << c.name;
    EXPECT_EQ(Key("1", "name"), "N1") << c.name;
  }
}

// The titles and start times in one item's agenda between from and to.
std::vector<std::pair<std::string, std::uint32_t>> Agenda(BaseAccess* ba, const XItemId& who, std::uint32_t from,
                                                          std::uint32_t to) {
  std::vector<std::pair<std::string, std::uint32_t>> seen;
  MV_ListHandle items = nullptr;
  EXPECT_EQ(MV_ListCreate(&items, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
  EXPECT_EQ(MV_ListAddTo(items, &who, nullptr), 0u);
  std::uint32_t set = 0, count = 0;
  EXPECT_EQ(AttendSelect(ba, 0, 0, 0, 0, from, to, items, &set, &count), 0u);
  (void)MV_ListDestroy(&items);
  MV_ListHandle events = nullptr, instances = nullptr, attendances = nullptr;
  std::uint8_t end = 0;
  // The least page the engine accepts is learnt from its refusal of a smaller one.
  std::uint32_t step = KAL_ENUM_FIRST, page = 1;
  for (int calls = 0; end == 0 && calls < 10; ++calls) {
    const MV_Status st = AttendEnum(ba, step, 0, set, page, &events, &instances, &attendances, &end);
    if (st == CAL_RD_PAGE_TOO_SMALL && page < ba->minVol) {
      page = ba->minVol;
      continue;
    }
    EXPECT_EQ(st, 0u);
    step = KAL_ENUM_NEXT;
  }
  EXPECT_EQ(end, 1u);
  XInstanceId id{};
  KalInstance instance{};
  for (MV_Status w = MV_ListGetFirst(instances, &id, &instance); w == 0;
       w = MV_ListGetNext(instances, &id, &instance)) {
    KalEvent event{};
    EXPECT_EQ(MV_ListGet(events, &id.event, &event), 0u);
    seen.emplace_back(event.title, instance.start);
  }
  for (MV_ListHandle* l : {&events, &instances, &attendances})
    if (*l != nullptr) (void)MV_ListDestroy(l);
  EXPECT_EQ(SetDeleteById(ba, 0, set), 0u);
  return seen;
}

// Node creation, the services started on the node, two users made by the
// administrator, a meeting booked by one of them, both agendas read.
TEST_F(NodeCreation, TheEngineServesAMeetingOnTheNodeMade) {
  AddProgram(KALLCKD_PATH, "kallckd");
  AddProgram(KAL_ENGINE_PROGRAM, "kalengd");
  ASSERT_EQ(ansi_InitNode("1", "main", "GMT", 0), 0u);
  kaltest::WriteFile(Native("/users/kalvor/misc/user.ini"), "[GEN]\nStartDay = 8h00\n");
  ASSERT_EQ(adm_Init(), 0u);
  for (int row : {0, 1}) ASSERT_EQ(nt_Kalctrl(row, kAdmInstall), 0u) << row;
  ASSERT_EQ(nt_Kalstart(1), 0u);
  ASSERT_EQ(WaitState("kalengd", pl::scm::State::kRunning), pl::scm::State::kRunning);

  // The system operator has the password node creation gave it, and no other.
  BaseAccess* ba = nullptr;
  EXPECT_NE(ansi_NodeOpen("127.0.0.1", "main", "", &ba), 0u);
  std::string sysop = Read(OperatorPassWordFile("sysop", 1));
  ASSERT_FALSE(sysop.empty());
  sysop.pop_back();
  ASSERT_EQ(ansi_NodeOpen("127.0.0.1", "main", sysop.c_str(), &ba), 0u);
  KalItem ann{}, bo{};
  std::strcpy(ann.x400Name.surname, "Amsel");
  std::strcpy(ann.x400Name.givenName, "Ann");
  std::strcpy(ann.passWord, "Ann-pw");
  std::strcpy(bo.x400Name.surname, "Brandt");
  std::strcpy(bo.x400Name.givenName, "Bo");
  std::strcpy(bo.passWord, "Bo-pw");
  ASSERT_EQ(ansi_UserDefaultsApply(ba, &ann), 0u);
  ASSERT_EQ(ansi_UserDefaultsApply(ba, &bo), 0u);
  EXPECT_EQ(ann.xItemId.nodeId, 1);
  EXPECT_NE(ann.xItemId.itemId, bo.xItemId.itemId);

  ASSERT_EQ(SchedBaseOpenForItem(ba, &ann.xItemId, "Ann-pw", 0), 0u);
  constexpr std::uint32_t kWednesday10 = 18942360;  // 2027-01-06 10:00 in minutes since 1991
  KalEvent ev{};
  EventRecordInit(&ev);
  std::strcpy(ev.title, "Planning meeting");
  MV_ListHandle who = nullptr, when = nullptr;
  ASSERT_EQ(MV_ListCreate(&who, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
  ASSERT_EQ(MV_ListCreate(&when, sizeof(KalTriple32), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
  for (const XItemId& id : {bo.xItemId, ann.xItemId}) ASSERT_EQ(MV_ListAddTo(who, &id, nullptr), 0u);
  const KalTriple32 hour{{kWednesday10, 60, 0}};
  ASSERT_EQ(MV_ListAddTo(when, &hour, nullptr), 0u);
  XEventId event{};
  EXPECT_EQ(EventCreate(ba, 0, 0, &ev, who, when, "Bring the figures.", nullptr, &event, nullptr), 0u);
  (void)MV_ListDestroy(&who);
  (void)MV_ListDestroy(&when);
  EXPECT_FALSE(XEventIdIsNull(event));

  const std::vector<std::pair<std::string, std::uint32_t>> meeting = {{"Planning meeting", kWednesday10}};
  EXPECT_EQ(Agenda(ba, ann.xItemId, kWednesday10 - 3 * 1440, kWednesday10 + 3 * 1440), meeting);
  ASSERT_EQ(SchedBaseOpenForItem(ba, &bo.xItemId, "Bo-pw", 0), 0u);
  EXPECT_EQ(Agenda(ba, bo.xItemId, kWednesday10 - 3 * 1440, kWednesday10 + 3 * 1440), meeting);
  EXPECT_TRUE(Agenda(ba, bo.xItemId, kWednesday10 + 120, kWednesday10 + 1440).empty());
  EXPECT_EQ(ansi_NodeClose(&ba), 0u);
}

// A node made on an installation whose "kalvor.ini" carries no zone
// checksum (the demo's) gives a client the time-zone rules, and the session
// goes on.
TEST_F(NodeCreation, ANodeMadeWithoutAZoneChecksumGivesTheZoneRules) {
  AddProgram(KALLCKD_PATH, "kallckd");
  AddProgram(KAL_ENGINE_PROGRAM, "kalengd");
  WriteIniZones("[TIMEZONE]\ndefault = GMT\nrules = /users/kalvor/misc/timezone.ini\n", "");
  ASSERT_EQ(ansi_InitNode("1", "main", "GMT", 0), 0u);
  ASSERT_EQ(adm_Init(), 0u);
  for (int row : {0, 1}) ASSERT_EQ(nt_Kalctrl(row, kAdmInstall), 0u) << row;
  ASSERT_EQ(nt_Kalstart(1), 0u);
  ASSERT_EQ(WaitState("kalengd", pl::scm::State::kRunning), pl::scm::State::kRunning);

  BaseAccess* ba = nullptr;
  ASSERT_EQ(ansi_NodeOpen("127.0.0.1", "main", SysopPassWord().c_str(), &ba), 0u);
  MV_ListHandle rules = nullptr;
  EXPECT_EQ(TimeZoneRulesGet(ba, 0, &rules, nullptr), 0u);
  char key[kTZKeySize] = "GMT";
  MV_TZZone zone{};
  EXPECT_EQ(MV_ListGet(rules, key, &zone), 0u);
  EXPECT_STREQ(zone.name, "Greenwich");
  if (rules != nullptr) {
    EXPECT_EQ(MV_TZRulesListDestroy(&rules), 0u);
  }
  MV_ListHandle table = nullptr;
  EXPECT_EQ(TimeZoneTableGet(ba, 0, &table), 0u);
  if (table != nullptr) {
    EXPECT_EQ(MV_ListDestroy(&table), 0u);
  }
  EXPECT_EQ(ansi_NodeClose(&ba), 0u);
}

}  // namespace
