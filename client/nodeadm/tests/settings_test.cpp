// The default settings of new items: read from a local settings file, and
// the groups a new user joins, applied through a real engine.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "adm_fixture.h"
#include "client/groups.h"
#include "client/items.h"
#include "client/requests.h"
#include "client/signon.h"
#include "kaltest/scratch.h"
#include "nodeadm/admclient.h"
#include "nodeadm/nodeinit.h"
#include "nodeadm/settings.h"

namespace {

// Checks how a settings file becomes an ItemSettings record, first from local text without an
// engine, then on a served node where group names must be resolved. A Settings test writes the
// text, reads it with a section path, a mode and a selection, and compares the status and the
// stored fields. DefaultGroups first builds a node with known groups and also creates users from
// the settings. Both fixtures reuse one record, which is freed before it is read into again and at
// tear-down.
class Settings : public ::testing::Test {
 protected:
  // Reads `text` as "user.ini" with the section path and mode given.
  MV_Status Read(const std::string& text, const char* path = "GEN", std::uint32_t mode = 0,
                 std::uint32_t select = 63) {
    kaltest::WriteFile(install_.drive() + kFile, text);
    (void)ItemSettingFree(&s_);
    // The null base access keeps the read local, which works as long as the selection asks for
    // nothing that needs the engine.
    return ItemSettingGetFromIniFile(nullptr, mode, kFile, path, select, 0, &s_);
  }
  void TearDown() override { (void)ItemSettingFree(&s_); }

  static constexpr const char* kFile = "/users/kalvor/misc/user.ini";
  kaltest::ScratchInstall install_;
  ItemSettings s_{};
};

TEST_F(Settings, ValuesAreCheckedAndStoredAsTheEngineKeepsThem) {
  struct Case {
    const char* line;
    MV_Status status;
    std::uint32_t (*value)(const ItemSettings&);
    std::uint32_t expected;
  };
  // Stored values are often not the number in the file. "8h30" becomes 8 * 60 + 30 = 510 minutes.
  // TimeBeforeReminder takes 24 as hours (24 * 60 = 1440) but 7 as days (7 * 1440 = 10080), and
  // refuses 3. DefaultReminder 2 is kept as 3, and RefreshFrequency 0 turns the refresh off, while
  // 30 is kept as minutes.
  const Case cases[] = {
      {"StartDay = 8h30", 0, [](const ItemSettings& s) -> std::uint32_t { return s.start_day; }, 510},
      {"StartDay = 8", SETTING_BAD_TIME, nullptr, 0},
      {"EndDay = 25h00", SETTING_OUT_OF_RANGE, nullptr, 0},
      {"TimeInc = 25", SETTING_OUT_OF_RANGE, nullptr, 0},
      {"TimeInc = 20", 0, [](const ItemSettings& s) -> std::uint32_t { return s.time_inc; }, 20},
      {"RefreshFrequency = 3", SETTING_OUT_OF_RANGE, nullptr, 0},
      {"RefreshFrequency = 0", 0, [](const ItemSettings& s) -> std::uint32_t { return s.refresh_on; }, 0},
      {"RefreshFrequency = 30", 0, [](const ItemSettings& s) -> std::uint32_t { return s.refresh_minutes; }, 30},
      {"TimeBeforeReminder = 24", 0, [](const ItemSettings& s) { return s.reminder_minutes; }, 1440},
      {"TimeBeforeReminder = 7", 0, [](const ItemSettings& s) { return s.reminder_minutes; }, 10080},
      {"TimeBeforeReminder = 3", SETTING_OUT_OF_RANGE, nullptr, 0},
      {"DefaultReminder = 2", 0, [](const ItemSettings& s) { return s.reminder_kind; }, 3},
      {"ShowLabels = false", 0, [](const ItemSettings& s) { return s.show_labels; }, 0},
      {"ShowSunday = maybe", SETTING_NOT_BOOLEAN, nullptr, 0},
      {"ViewNormalEvent = time", 0, [](const ItemSettings& s) -> std::uint32_t { return s.view_event[0]; }, 1},
      {"ViewSecretEvent = perhaps", SETTING_NOT_YES_NO_TIME, nullptr, 0},
      {"TimeFormat = x", SETTING_NOT_NUMBER, nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(std::string("[GEN]\n") + c.line + "\n"), c.status) << c.line;
    // Refused lines have no value function, so only their status is compared.
    if (c.value != nullptr) {
      EXPECT_EQ(c.value(s_), c.expected) << c.line;
    }
  }
}

TEST_F(Settings, SectionPathsDefaultsAndLenientReading) {
  EXPECT_EQ(Read("[GEN]\nStartDay = 7h00\nEndDay = 17h00\n[SALES]\nStartDay = 9h00\n", "GEN/SALES"), 0u);
  EXPECT_EQ(s_.start_day, 9 * 60);  // the later section wins
  EXPECT_EQ(s_.end_day, 17 * 60);   // only in GEN
  EXPECT_EQ(s_.time_inc, 15);       // missing everywhere: the default
  // The present flag tells a default from a value that the file gave; the number alone cannot.
  EXPECT_EQ(s_.present[kTimeInc], 0);
  // Each section on the path must exist: GEN is there, but the missing SALES still fails the read.
  EXPECT_EQ(Read("[GEN]\nStartDay = 7h00\n", "GEN/SALES"), std::uint32_t{SETTING_NO_SECTION});

  testing::internal::CaptureStdout();
  // The same StartDay line fails a strict read with SETTING_BAD_TIME; a lenient read returns 0,
  // prints the bad line and carries on with the keys after it.
  EXPECT_EQ(Read("[GEN]\nStartDay = 8\nTimeInc = 30\n", "GEN", kSetLenient | kSetPrintErrors), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "StartDay = 8   <<< INVALID TIME ERROR >>>\n");
  // 480 is also what "8h00" would give, so it is the printed message that shows the value was
  // refused.
  EXPECT_EQ(s_.start_day, 480);  // the default in place of the bad value
  EXPECT_EQ(s_.time_inc, 30);

  // Without the engine, nothing that needs it is asked for.
  EXPECT_EQ(Read("[GEN]\n", "GEN", 0, kSetDesignates), std::uint32_t{SETTING_NO_BASE_ACCESS});
  kaltest::WriteFile(install_.drive() + kFile, "");
  (void)ItemSettingFree(&s_);
  // A file that does not exist has a status of its own, distinct from that of a missing section.
  EXPECT_EQ(ItemSettingGetFromIniFile(nullptr, 0, "/users/kalvor/misc/none.ini", "GEN", 63, 0, &s_),
            std::uint32_t{SETTING_NO_FILE});
}

TEST_F(Settings, TheTimeZoneIsTheIndexItsZoneHasInTheRulesFile) {
  kaltest::WriteFile(install_.drive() + "/users/kalvor/misc/kalvor.ini",
                     "[TIMEZONE]\nrules = /users/kalvor/misc/zones.ini\n");
  // An index of 258 does not fit the one-byte field; cut to a byte it would be 258 - 256 = 2, the
  // index of GMT, so 0 is expected instead. Bare has a section but no index.
  kaltest::WriteFile(install_.drive() + "/users/kalvor/misc/zones.ini",
                     "[GMT]\nindex = 2\n[EST5EDT]\nindex = 7\n[Far]\nindex = 258\n[Bare]\nname = Bare\n");
  const std::pair<const char*, std::uint8_t> cases[] = {{"GMT", 2},  {"EST5EDT", 7}, {"Far", 0},
                                                        {"Bare", 0}, {"Nowhere", 0}, {"", 0}};
  for (const auto& [zone, index] : cases) {
    // A zone that cannot be resolved is no error, even in a strict read: the index is 0 and the
    // key, even when empty, still counts as present.
    EXPECT_EQ(Read(std::string("[GEN]\nTimeZone = ") + zone + "\n"), 0u) << zone;
    EXPECT_EQ(s_.time_zone, index) << zone;
    EXPECT_EQ(s_.present[kTimeZone], 1) << zone;
  }
}

// A node served by the engine, opened by the administrator, with four
// administrative groups (two of them called "Twins") and a public group of a user.
class DefaultGroups : public admtest::NodeInstallation {
 protected:
  void SetUp() override {
    NodeInstallation::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so without this check the
    // set-up would go on with a broken installation.
    if (HasFatalFailure()) return;
    for (int row : {0, 1}) ASSERT_EQ(nt_Kalctrl(row, kAdmInstall), 0u) << row;
    ASSERT_EQ(nt_Kalstart(1), 0u);
    ASSERT_EQ(WaitState("kalengd", pl::scm::State::kRunning), pl::scm::State::kRunning);
    ASSERT_EQ(ansi_NodeOpen("127.0.0.1", "1", SysopPassWord().c_str(), &ba_), 0u);
    // The second "Twins" overwrites the first one's id in the map, yet the node holds both groups;
    // the test of ambiguous names relies on that.
    for (const char* name : {"Sales", "Board", "Twins", "Twins"}) ASSERT_EQ(Group(1, name, &groups_[name]), 0u);
    // A public group that a user, not SYSOP, owns: the right to make one
    // is one of the defaults.
    WriteUserIni("CreatePublicGroups = TRUE\n");
    KalItem owner{};
    std::strcpy(owner.x400Name.surname, "Owner");
    std::strcpy(owner.passWord, "Owner-pw");
    // Applies the user.ini just written, so the file has to be in place before this call for the
    // owner to get the right.
    ASSERT_EQ(ansi_UserDefaultsApply(ba_, &owner), 0u);
    // Mode 0 gives a group to the signed-on item, so the owner must sign on before "Club" is made.
    ASSERT_EQ(SchedBaseOpenForItem(ba_, &owner.xItemId, "Owner-pw", 0), 0u);
    ASSERT_EQ(Group(0, "Club", &groups_["Club"]), 0u);
    // Signs SYSOP on again, because the tests create their users as the administrator.
    const XItemId sysop{KAL_SYSOP_ITEM, 1};
    ASSERT_EQ(SchedBaseOpenForItem(ba_, &sysop, SysopPassWord().c_str(), 0), 0u);
  }
  void TearDown() override {
    (void)ItemSettingFree(&s_);
    // TearDown also runs after a SetUp that stopped early, when no node may have been opened.
    if (ba_ != nullptr) {
      EXPECT_EQ(ansi_NodeClose(&ba_), 0u);
    }
    NodeInstallation::TearDown();
  }

  // mode 1: owned by SYSOP; 0: by the signed-on item.
  MV_Status Group(std::uint32_t mode, const char* name, XGroupId* id) {
    KalGroup g{};
    std::strcpy(g.name, name);
    return GroupCreate(ba_, mode, &g, id);
  }
  void WriteUserIni(const std::string& keys) { kaltest::WriteFile(Native(kUserIni), "[GEN]\n" + keys); }

  static constexpr const char* kUserIni = "/users/kalvor/misc/user.ini";
  BaseAccess* ba_ = nullptr;
  std::map<std::string, XGroupId> groups_;
  ItemSettings s_{};
};

TEST_F(DefaultGroups, ANewUserGetsItsPersonalGroupItsGroupsAndItsZone) {
  // Sales is named twice, as the personal group and as Group1, while Twins and Club are not named;
  // the membership read below must show just Board and Sales.
  WriteUserIni("PersonalGroup = Sales\nGroup0 = Board\nGroup1 = Sales\nTimeZone = GMT\n");
  KalItem user{};
  std::strcpy(user.x400Name.surname, "Amsel");
  std::strcpy(user.passWord, "Ann-pw");
  ASSERT_EQ(ansi_UserDefaultsApply(ba_, &user), 0u);

  KalItem back{};
  ASSERT_EQ(ItemGetById(ba_, &user.xItemId, &back), 0u);
  EXPECT_TRUE(XGroupIdEqual(back.personalDirectory, groups_["Sales"]));
  EXPECT_EQ(back.b769, 2) << "the zone's index in the zone file";

  // The user's own view: the groups it is a member of.
  ASSERT_EQ(SchedBaseOpenForItem(ba_, &user.xItemId, "Ann-pw", 0), 0u);
  constexpr std::uint32_t kMemberOf = 0x10;
  std::uint32_t set = 0, count = 0;
  ASSERT_EQ(GroupSelect(ba_, 0, kMemberOf, 0, &set, &count), 0u);
  MV_ListHandle list = nullptr;
  std::uint8_t end = 0;
  ASSERT_EQ(GroupEnum(ba_, KAL_ENUM_FIRST, 0, set, 10, &list, &end), 0u);
  std::set<std::string> joined;
  XGroupId id{};
  KalGroup g{};
  // The walk ends at the first status other than 0, which is also how the end of the list is
  // reported.
  for (MV_Status w = MV_ListGetFirst(list, &id, &g); w == 0; w = MV_ListGetNext(list, &id, &g))
    joined.insert(g.name);
  (void)MV_ListDestroy(&list);
  (void)SetDeleteById(ba_, 0, set);
  EXPECT_EQ(joined, (std::set<std::string>{"Board", "Sales"}));
}

TEST_F(DefaultGroups, GroupNamesMustNameOneAdministrativeGroup) {
  struct Case {
    const char* keys;
    std::uint32_t mode;
    MV_Status status;
  };
  // A name must match exactly one group, and one that SYSOP owns: Nosuch matches none, Club
  // belongs to a user and Twins matches two. The lenient case has to stay last, because the checks
  // after the loop look at the record it leaves.
  const Case cases[] = {
      {"Group0 = Nosuch\n", 0, SETTING_NO_GROUP},
      {"Group0 = Club\n", 0, SETTING_NOT_ADMIN_GROUP},
      {"PersonalGroup = Twins\n", 0, SETTING_MANY_GROUPS},
      {"Group0 = Nosuch\nGroup1 = Board\n", kSetLenient, 0},
  };
  for (const Case& c : cases) {
    WriteUserIni(c.keys);
    (void)ItemSettingFree(&s_);
    EXPECT_EQ(ItemSettingGetFromIniFile(ba_, c.mode, kUserIni, "GEN", kSetPersonalGroup | kSetGroups, 0, &s_),
              c.status)
        << c.keys;
  }
  // Lenient: the group found is kept, the other reported.
  std::uint32_t n = 0;
  EXPECT_EQ(MV_ListGetElemNum(s_.groups, &n), 0u);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(s_.has_groups, 1);
  // The last case has no PersonalGroup key, so the flag shows that nothing remains from the Twins
  // case before it.
  EXPECT_EQ(s_.present[kPersonalGroup], 0);

  testing::internal::CaptureStdout();
  WriteUserIni("Group0 = Club\n");
  (void)ItemSettingFree(&s_);
  // The lenient read succeeds even though its only group is refused; the printed line is the one
  // sign of it.
  EXPECT_EQ(ItemSettingGetFromIniFile(ba_, kSetLenient | kSetPrintErrors, kUserIni, "GEN", kSetGroups, 0, &s_),
            0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Group0 = Club   <<< NOT AN ADMIN GROUP ERROR >>>\n");

  // The administrator's creation reads strictly: no user is made.
  WriteUserIni("Group0 = Nosuch\n");
  KalItem user{};
  std::strcpy(user.x400Name.surname, "Brandt");
  EXPECT_EQ(ansi_UserDefaultsApply(ba_, &user), std::uint32_t{SETTING_NO_GROUP});
  // A created user gets its id in this record, as the test above uses it, so a null id shows that
  // the failure came before any creation.
  EXPECT_TRUE(XItemIdIsNull(user.xItemId));
}

}  // namespace
