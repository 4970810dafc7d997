// The node property sheet against stand-ins for node creation, the
// services, the sign-in and the engine's answers, on a scratch drive with a
// small "timezone.ini": the node id's range, the services prompt, the
// statuses of node creation, the new node's password, the zone and region
// lists, and Node Properties on this and on another computer. Then, against
// a real lock manager and engine, a new local node made from the program and
// signed in to.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "admin/app.h"
#include "admin/changepassword.h"
#include "admin/localnode.h"
#include "admin/resource.h"
#include "admin/signin.h"
#include "base/mv_list.h"
#include "base/ntsys.h"
#include "base/profile.h"
#include "client/baseaccess.h"
#include "client/items.h"
#include "client/signon.h"
#include "dialog_fixture.h"
#include "engine_stage.h"
#include "kaltest/scratch.h"
#include "nodeadm/nodeinit.h"
#include "nodeadm/services.h"
#include "nodeadm/status_text.h"
#include "pl/net.h"

namespace {

using admin::CInfoLocalNodesGeneralPage;
using admin::CInfoLocalNodesSheet;
using Page = CInfoLocalNodesGeneralPage;

struct InitCall {
  std::string node, alias, zone;
  int replace;
  bool operator==(const InitCall&) const = default;
};

// What the stand-ins were asked and what they answer.
struct Fake {
  int running = -1;  // the service row that runs, -1 for none
  int statusCalls = 0;
  int stops = 0;
  int starts = 0;
  MV_Status startStatus = 0;
  std::vector<InitCall> inits;
  std::vector<MV_Status> initResults;  // in turn; 0 when none is left
  std::vector<std::string> opens;      // "host node password"
  int closes = 0;
  std::vector<std::string> passwords;  // the new passwords sent
  std::vector<std::string> olds;       // with these old ones
  // The engine's answers for Node Properties.
  std::string serverHost = "othercomputer";
  MV_Status timezoneStatus = PROFILE_NO_KEY;
  std::string defaultZone = "CET-1CEST";
  std::string aliases = "hq";
};
Fake g;
BaseAccess g_session;

MV_Status FakeStatus() {
  ++g.statusCalls;
  ResetServiceInstances();
  if (g.running >= 0) return IncServiceInstances(g.running);
  return 0;
}
MV_Status FakeStop() {
  ++g.stops;
  return 0;
}
MV_Status FakeStart() {
  ++g.starts;
  return g.startStatus;
}
MV_Status FakeInit(const char* node, const char* aliases, const char* zone, int replace) {
  g.inits.push_back({node, aliases, zone, replace});
  if (g.initResults.size() < g.inits.size()) return 0;
  return g.initResults[g.inits.size() - 1];
}
MV_Status FakeOpen(const char* host, const char* node, const char* password, BaseAccess** ba) {
  g.opens.push_back(std::string(host) + " " + node + " " + password);
  *ba = &g_session;
  return 0;
}
MV_Status FakeClose(BaseAccess** ba) {
  ++g.closes;
  *ba = nullptr;
  return 0;
}
MV_Status FakeChange(BaseAccess*, std::uint16_t, const char* old, const char* password) {
  g.olds.emplace_back(old);
  g.passwords.emplace_back(password);
  return 0;
}

MV_Status FakeNodeId(BaseAccess*, std::uint16_t* node) {
  *node = 10002;
  return 0;
}
MV_Status FakeHost(BaseAccess*, char* text, std::uint16_t size) {
  std::strncpy(text, g.serverHost.c_str(), size - 1u);
  return 0;
}
MV_Status FakeServerProfile(BaseAccess*, std::uint32_t, const char* file, const char* section, const char* key,
                            char* text, std::uint16_t size, const char*) {
  if (std::strcmp(file, kKalvorIni) != 0) return PROFILE_OPEN_FAILED;
  std::string value;
  MV_Status st = 0;
  if (std::strcmp(section, "10002") == 0 && std::strcmp(key, "timezone") == 0) st = g.timezoneStatus;
  else if (std::strcmp(section, "TIMEZONE") == 0 && std::strcmp(key, "default") == 0) value = g.defaultZone;
  else if (std::strcmp(section, "10002") == 0 && std::strcmp(key, "aliases") == 0) value = g.aliases;
  else st = PROFILE_NO_KEY;
  std::strncpy(text, value.c_str(), size - 1u);
  return st;
}

// The node's grants, for the Security page.
MV_Status ShotGrants(BaseAccess*, MV_ListHandle* list) {
  if (MV_Status st = MV_ListCreate(list, sizeof(KalSecurityKey), sizeof(KalSecurity), 0, nullptr, nullptr))
    return st;
  const std::pair<std::uint16_t, std::uint32_t> grants[] = {{0, 16}, {1, 31}, {5, 16 | 4}, {6, 2 | 1}};
  for (const auto& [grantee, rights] : grants) {
    KalSecurity grant{};
    grant.key.grantor = {1, 10002};
    grant.key.grantee = {grantee, 10002};
    grant.key.securityType = 3;
    grant.rights[0] = rights;
    if (MV_Status st = MV_ListAddLast(*list, &grant.key, &grant)) return st;
  }
  return 0;
}
MV_Status ShotItem(BaseAccess*, const KalXItemId* id, KalItem* item) {
  *item = KalItem{};
  item->xItemId = *id;
  std::strcpy(item->x400Name.surname, id->itemId == 5 ? "Amsel" : "Brandt");
  std::strcpy(item->x400Name.givenName, id->itemId == 5 ? "Ann" : "Bruno");
  return 0;
}

QString ThisHost() {
  std::string name;
  EXPECT_TRUE(pl::host_name(name));
  return QString::fromStdString(name);
}

// The stand-ins in their slots and the zones on the drive.
void Stage(const kaltest::ScratchInstall& drive) {
  g = Fake{};
  g_session = BaseAccess{};
  g_session.nodeId = 10002;
  std::filesystem::create_directories(drive.drive() + "/users/kalvor/misc");
  std::filesystem::copy_file(KAL_TEST_DATA_DIR "/timezone.ini", drive.drive() + "/users/kalvor/misc/timezone.ini");
  adm_functions.adm_Kalstatus = FakeStatus;
  adm_functions.adm_StopServices = FakeStop;
  adm_functions.adm_StartServices = FakeStart;
  adm_functions.adm_InitNode = FakeInit;
  adm_functions.ansi_NodeOpen = FakeOpen;
  adm_functions.ansi_NodeClose = FakeClose;
  adm_functions.ansi_SysopPassWordChange = FakeChange;
  admin::kal_calls.NodeIdGetCurrent = FakeNodeId;
  admin::kal_calls.HostNameServerGet = FakeHost;
  admin::kal_calls.Server_GetProfileStr = FakeServerProfile;
  adm_functions.ansi_SysopSecurityListGet = ShotGrants;
  admin::kal_calls.ItemGetById = ShotItem;
}

class LocalNode : public dlgtest::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    Stage(drive_);
  }

  static QLineEdit* Edit(QWidget& w, int id) { return w.findChild<QLineEdit*>(QString::number(id)); }
  static QComboBox* Zones(QWidget& w) { return w.findChild<QComboBox*>(QString::number(Page::IDC_TIME_ZONE)); }
  static QListWidget* Regions(QWidget& w) { return w.findChild<QListWidget*>(QString::number(Page::IDC_REGION)); }
  static void Type(QWidget& w, int id, const QString& text) {
    Edit(w, id)->clear();
    QTest::keyClicks(Edit(w, id), text);
  }
  static void PressOk(CInfoLocalNodesSheet& sheet) {
    QTest::mouseClick(qobject_cast<QPushButton*>(sheet.GetDlgItem(admin::IDOK)), Qt::LeftButton);
  }
  static QStringList Items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
  }
  static QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
  }
  static QString Selected(const QListWidget* list) {
    const QList<QListWidgetItem*> items = list->selectedItems();
    return items.isEmpty() ? QString() : items.front()->text();
  }
  static QString Text(std::uint32_t id) { return admin::LoadString(id); }

  // Plays the password dialog: each entry a password typed twice and OK,
  // or empty for Cancel.
  void PlayPasswords(std::vector<QString> typed) {
    ui_.modal = [this, typed, turn = std::size_t{0}](admin::CDialog& dialog) mutable {
      auto& dlg = dynamic_cast<admin::CChangePasswordDlg&>(dialog);
      captions_.push_back(dlg.windowTitle());
      oldShown_ = !dlg.GetDlgItem(admin::IDC_OLD_PASSWORD)->isHidden();
      const QString text = turn < typed.size() ? typed[turn] : QString();
      ++turn;
      if (text.isEmpty()) {
        dlg.OnCancel();
      } else {
        for (int id : {admin::IDC_NEW_PASSWORD, admin::IDC_CONFIRM_PASSWORD}) Type(dlg, id, text);
        dlg.OnOK();
      }
      return dlg.result();
    };
  }

  // A new node sheet with `node` typed, applied; whether it closed.
  bool NewNode(const QString& node) {
    CInfoLocalNodesSheet sheet(admin::IDS_NEW_LOCAL_NODE, nullptr);
    sheet.Prepare();
    Type(sheet, Page::IDC_NODE_ID, node);
    Type(sheet, Page::IDC_ALIAS, QStringLiteral("branch"));
    PressOk(sheet);
    return sheet.result() == admin::IDOK;
  }

  kaltest::ScratchInstall drive_;
  std::vector<QString> captions_;
  bool oldShown_ = true;
};

// The range is checked before anything else happens; a text that is no
// number is out of range too.
TEST_F(LocalNode, NodeIdOutsideTenThousandToTwentyThousandIsRefused) {
  struct Case {
    const char* typed;
    bool accepted;
  };
  const Case cases[] = {{"9999", false}, {"20001", false}, {"12x", false},
                        {"", false},     {"10000", true},  {"20000", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    g = Fake{};
    g.initResults = {ADM_SERVICES_UP};  // ends the flow after creation
    ui_.messages.clear();
    ui_.types.clear();
    const bool closed = NewNode(QString::fromLatin1(c.typed));
    EXPECT_EQ(closed, c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(ui_.messages, std::vector<QString>{QStringLiteral("Node-ID must be in range\n10000 to 20000.")});
      EXPECT_EQ(ui_.types, std::vector<unsigned>{admin::MB_ICONEXCLAMATION});
      EXPECT_EQ(g.statusCalls, 0);
      EXPECT_TRUE(g.inits.empty());
    } else {
      ASSERT_EQ(g.inits.size(), 1u);
      EXPECT_EQ(g.inits[0], (InitCall{c.typed, "branch", "EST5EDT", 0}));
    }
  }
}

TEST_F(LocalNode, EditsTakeNoMoreThanTheirFields) {
  CInfoLocalNodesSheet sheet(admin::IDS_NEW_LOCAL_NODE, nullptr);
  sheet.Prepare();
  EXPECT_FALSE(Edit(sheet, Page::IDC_COMPUTER_NAME)->isEnabled());
  EXPECT_EQ(Edit(sheet, Page::IDC_COMPUTER_NAME)->text(), ThisHost().toLower());
  EXPECT_EQ(Edit(sheet, Page::IDC_NODE_ID)->text(), QStringLiteral("10000"));
  const std::pair<int, int> limits[] = {{Page::IDC_NODE_ID, 19}, {Page::IDC_ALIAS, 32}};
  for (const auto& [id, max] : limits) {
    Type(sheet, id, QString(40, QLatin1Char('7')));
    EXPECT_EQ(Edit(sheet, id)->text().size(), max) << id;
  }
  EXPECT_EQ(Edit(sheet, Page::IDC_COMPUTER_NAME)->maxLength(), 64);
}

// The services prompt: nothing running goes on at once; No keeps them and
// makes nothing; Yes stops them, signs the program out and goes on.
TEST_F(LocalNode, RunningServicesAreStoppedOnlyWhenTheAdministratorSaysSo) {
  struct Case {
    int running;
    int answer;
    int stops;
    std::size_t inits;
  };
  const Case cases[] = {{-1, admin::IDYES, 0, 1}, {1, admin::IDNO, 0, 0}, {1, admin::IDYES, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.running * 10 + c.answer);
    g = Fake{};
    g.running = c.running;
    g.initResults = {ADM_SERVICES_UP};  // ends the flow after creation
    ui_.messages.clear();
    ui_.answers = {c.answer};
    admin::theApp().m_session = &g_session;
    EXPECT_TRUE(NewNode(QStringLiteral("10002")));
    EXPECT_EQ(g.stops, c.stops);
    EXPECT_EQ(g.inits.size(), c.inits);
    std::vector<QString> expected;
    if (c.running >= 0) expected.push_back(Text(admin::IDS_STOP_SERVICES));
    if (c.inits != 0) expected.push_back(Text(admin::IDS_SERVER_STILL_UP));
    EXPECT_EQ(ui_.messages, expected);
    EXPECT_EQ(admin::theApp().m_session == nullptr, c.stops == 1);
    ui_.answers.clear();
  }
  admin::theApp().m_session = nullptr;
}

// An existing node is replaced only when the administrator says so; other
// failures of node creation end the flow with their message.
TEST_F(LocalNode, NodeCreationFailuresAreToldByStatus) {
  struct Case {
    std::vector<MV_Status> results;
    int answer;
    std::vector<int> replaces;
    std::vector<std::uint32_t> messages;
    bool setUp;  // the services were started and the password asked
  };
  const Case cases[] = {
      {{ADM_NODE_EXISTS}, admin::IDYES, {0, 1}, {admin::IDS_NODE_EXISTS}, true},
      {{ADM_DIRECTORY_EXISTS}, admin::IDNO, {0}, {admin::IDS_NODE_EXISTS}, false},
      {{MV_LIST_DUPLICATE, ADM_DB_FAILED},
       admin::IDYES,
       {0, 1},
       {admin::IDS_NODE_EXISTS, admin::IDS_INIT_NODE_FAILED},
       false},
      {{NT_SYS_ACCESS_DENIED}, admin::IDNO, {0}, {admin::IDS_NODE_EXISTS}, false},
      {{ADM_SERVICES_UP}, admin::IDYES, {0}, {admin::IDS_SERVER_STILL_UP}, false},
      {{ADM_VERSION_MISMATCH}, admin::IDYES, {0}, {admin::IDS_INIT_NODE_FAILED}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.results.front());
    g = Fake{};
    g.initResults = c.results;
    ui_.messages.clear();
    ui_.answers = {c.answer};
    PlayPasswords({QStringLiteral("Secret-1")});
    EXPECT_TRUE(NewNode(QStringLiteral("10002")));
    std::vector<int> replaces;
    for (const InitCall& call : g.inits) replaces.push_back(call.replace);
    EXPECT_EQ(replaces, c.replaces);
    std::vector<QString> expected;
    for (std::uint32_t id : c.messages) expected.push_back(Text(id));
    EXPECT_EQ(ui_.messages, expected);
    EXPECT_EQ(g.starts, c.setUp ? 1 : 0);
    EXPECT_EQ(g.passwords, c.setUp ? std::vector<std::string>{"Secret-1"} : std::vector<std::string>{});
    ui_.answers.clear();
  }
}

// The new node is opened as its operator with the first password node
// creation gave it, and the password dialog (own caption, no old password)
// comes back until a password is set.
TEST_F(LocalNode, NewNodeGetsThePasswordTheAdministratorSets) {
  kaltest::WriteFile(drive_.drive() + OperatorPassWordFile("sysop", 10002), "Fr1st-pw\n");
  ui_.answers = {admin::IDYES};  // set it now, after the first Cancel
  PlayPasswords({QString(), QStringLiteral("Chosen-1")});
  EXPECT_TRUE(NewNode(QStringLiteral("10002")));
  std::string host;
  ASSERT_TRUE(pl::host_name(host));
  EXPECT_EQ(g.opens, std::vector<std::string>{host + " 10002 Fr1st-pw"});
  EXPECT_EQ(captions_, (std::vector<QString>{QStringLiteral("Node Password"), QStringLiteral("Node Password")}));
  EXPECT_FALSE(oldShown_);
  EXPECT_EQ(g.passwords, std::vector<std::string>{"Chosen-1"});
  EXPECT_EQ(g.olds, std::vector<std::string>{"Fr1st-pw"});
  EXPECT_EQ(ui_.messages, std::vector<QString>{Text(admin::IDS_SET_NODE_PASSWORD)});
  EXPECT_EQ(g.closes, 1);
}

// Giving up on the password is warned about: the node keeps its first
// password (named by its file), or has none at all.
TEST_F(LocalNode, LeavingWithoutAPasswordIsWarnedAbout) {
  for (const bool firstFile : {true, false}) {
    SCOPED_TRACE(firstFile);
    g = Fake{};
    const std::string file = OperatorPassWordFile("sysop", 10002);
    if (firstFile) kaltest::WriteFile(drive_.drive() + file, "Fr1st-pw\n");
    else std::filesystem::remove(drive_.drive() + file);
    ui_.messages.clear();
    ui_.types.clear();
    ui_.answers = {admin::IDNO};
    PlayPasswords({});
    EXPECT_TRUE(NewNode(QStringLiteral("10002")));
    ASSERT_EQ(g.opens.size(), 1u);
    EXPECT_EQ(g.opens[0].substr(g.opens[0].rfind(' ')), firstFile ? " Fr1st-pw" : " ");
    const QString warning = firstFile
                                ? admin::FormatString(admin::IDS_NODE_FIRST_PASSWORD, QString::fromStdString(file))
                                : Text(admin::IDS_NODE_WITHOUT_PASSWORD);
    EXPECT_EQ(ui_.messages, (std::vector<QString>{Text(admin::IDS_SET_NODE_PASSWORD), warning}));
    EXPECT_EQ(ui_.types.back(), admin::MB_ICONEXCLAMATION);
    EXPECT_TRUE(g.passwords.empty());
    EXPECT_EQ(g.closes, 1);
  }
}

TEST_F(LocalNode, AFailureAfterCreationIsToldInWords) {
  g.startStatus = ADM_CONTROL_FAILED;
  EXPECT_TRUE(NewNode(QStringLiteral("10002")));
  EXPECT_TRUE(g.opens.empty());
  EXPECT_EQ(ui_.messages,
            std::vector<QString>{admin::FormatString(admin::IDS_NODE_SETUP_FAILED,
                                                     QString::fromStdString(AdmStatusText(ADM_CONTROL_FAILED)))});
}

// Zones and regions sorted by name; a zone selects its main region (none
// for a zone without one), a region selects its zone, a zone numbered 0
// leaves the region alone.
TEST_F(LocalNode, ZonesAndRegionsSelectEachOther) {
  g.initResults = {ADM_SERVICES_UP};
  CInfoLocalNodesSheet sheet(admin::IDS_NEW_LOCAL_NODE, nullptr);
  sheet.Prepare();
  QComboBox* zones = Zones(sheet);
  QListWidget* regions = Regions(sheet);
  EXPECT_EQ(Items(zones), (QStringList{"CET-1CEST", "EST5EDT", "GMT", "ZERO"}));
  EXPECT_EQ(Items(regions), (QStringList{"Austria", "Bahamas", "Canada", "France", "Germany", "Haiti", "Iceland",
                                         "United States"}));
  EXPECT_EQ(zones->currentText(), QStringLiteral("EST5EDT"));
  EXPECT_EQ(Selected(regions), QStringLiteral("United States"));

  QTest::keyClick(zones, Qt::Key_Up);
  EXPECT_EQ(zones->currentText(), QStringLiteral("CET-1CEST"));
  EXPECT_EQ(Selected(regions), QStringLiteral("Germany"));

  const auto click = [regions](const char* name) {
    const QListWidgetItem* item = regions->findItems(QString::fromLatin1(name), Qt::MatchExactly).front();
    QTest::mouseClick(regions->viewport(), Qt::LeftButton, {}, regions->visualItemRect(item).center());
  };
  click("Haiti");
  EXPECT_EQ(zones->currentText(), QStringLiteral("EST5EDT"));
  click("Iceland");
  EXPECT_EQ(zones->currentText(), QStringLiteral("GMT"));

  QTest::keyClick(zones, Qt::Key_Up);  // EST5EDT
  EXPECT_EQ(Selected(regions), QStringLiteral("United States"));
  QTest::keyClick(zones, Qt::Key_Down);  // GMT: no main region
  EXPECT_EQ(Selected(regions), QString());
  click("France");
  EXPECT_EQ(zones->currentText(), QStringLiteral("CET-1CEST"));
  QTest::keyClick(zones, Qt::Key_End);  // ZERO
  EXPECT_EQ(zones->currentText(), QStringLiteral("ZERO"));
  EXPECT_EQ(Selected(regions), QStringLiteral("France"));

  // The zone chosen is the one the node is made with.
  PressOk(sheet);
  ASSERT_EQ(g.inits.size(), 1u);
  EXPECT_EQ(g.inits[0].zone, "ZERO");
}

TEST_F(LocalNode, WithoutTheZoneFileOnlyEst5EdtIsOffered) {
  std::filesystem::remove(drive_.drive() + "/users/kalvor/misc/timezone.ini");
  CInfoLocalNodesSheet sheet(admin::IDS_NEW_LOCAL_NODE, nullptr);
  sheet.Prepare();
  EXPECT_EQ(ui_.messages, std::vector<QString>{QStringLiteral("Error accessing the timezone setting file.")});
  EXPECT_EQ(Items(Zones(sheet)), QStringList{"EST5EDT"});
  EXPECT_EQ(Zones(sheet)->currentText(), QStringLiteral("EST5EDT"));
  EXPECT_EQ(Regions(sheet)->count(), 0);
}

// Node Properties shows the engine's values, all fixed but the alias, which
// only the node's own computer may change; OK writes it into this
// computer's configuration there and nowhere else.
TEST_F(LocalNode, NodePropertiesChangeTheAliasOnlyOnTheNodesComputer) {
  const std::string ini = drive_.drive() + kKalvorIni;
  kaltest::WriteFile(ini, "[TIMEZONE]\ndefault = CET-1CEST\n[10002]\nname = N1\naliases = hq\n");
  for (const bool here : {false, true}) {
    SCOPED_TRACE(here);
    g.serverHost = here ? ThisHost().toUpper().toStdString() : "othercomputer";
    CInfoLocalNodesSheet sheet(admin::IDS_NODE_PROPERTIES, &g_session);
    sheet.Prepare();
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Node Properties"));
    ASSERT_EQ(sheet.GetPageCount(), 2);
    EXPECT_EQ(sheet.GetTabControl()->tabText(1), QStringLiteral("Security"));
    EXPECT_EQ(Edit(sheet, Page::IDC_COMPUTER_NAME)->text(), QString::fromStdString(g.serverHost));
    EXPECT_EQ(Edit(sheet, Page::IDC_NODE_ID)->text(), QStringLiteral("10002"));
    EXPECT_EQ(Edit(sheet, Page::IDC_ALIAS)->text(), QStringLiteral("hq"));
    EXPECT_EQ(Zones(sheet)->currentText(), QStringLiteral("CET-1CEST"));
    EXPECT_EQ(Selected(Regions(sheet)), QStringLiteral("Germany"));
    for (int id : {Page::IDC_COMPUTER_NAME, Page::IDC_NODE_ID, Page::IDC_TIME_ZONE, Page::IDC_REGION})
      EXPECT_FALSE(sheet.GetDlgItem(id)->isEnabled()) << id;
    EXPECT_EQ(Edit(sheet, Page::IDC_ALIAS)->isEnabled(), here);
    Edit(sheet, Page::IDC_ALIAS)->setText(QStringLiteral("main2"));
    PressOk(sheet);
    EXPECT_EQ(sheet.result(), admin::IDOK);
    char alias[40] = {};
    ASSERT_EQ(MV_GetProfileStr(kKalvorIni, "10002", "aliases", alias, sizeof alias, ""), 0u);
    EXPECT_STREQ(alias, here ? "main2" : "hq");
  }
  EXPECT_TRUE(g.inits.empty());
  EXPECT_EQ(g.statusCalls, 0);
}

// The node's own time zone comes first; a failing read keeps the values
// read so far.
TEST_F(LocalNode, NodePropertiesReadTheZoneAndStopAtAFailure) {
  struct Case {
    MV_Status timezone;
    const char* zone;
    const char* alias;
  };
  const Case cases[] = {{0, "", "hq"}, {PROFILE_NO_KEY, "CET-1CEST", "hq"}, {PROFILE_NO_SECTION, "EST5EDT", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timezone);
    g.timezoneStatus = c.timezone;
    CInfoLocalNodesGeneralPage page(&g_session);
    EXPECT_EQ(page.m_timeZone, QString::fromLatin1(c.zone));
    EXPECT_EQ(page.m_alias, QString::fromLatin1(c.alias));
    EXPECT_EQ(page.m_nodeId, QStringLiteral("10002"));
    EXPECT_FALSE(page.m_newNode);
  }
}

TEST_F(LocalNode, TheCommandsOpenTheSheetWithTheirCaptions) {
  std::vector<std::pair<QString, int>> seen;
  ui_.modal = [&](admin::CDialog& dialog) {
    auto& sheet = dynamic_cast<CInfoLocalNodesSheet&>(dialog);
    seen.emplace_back(sheet.windowTitle(), sheet.GetPageCount());
    // The sheet goes with another page than the first one shown.
    (void)sheet.SetActivePage(sheet.GetPageCount() - 1);
    sheet.OnCancel();
    return sheet.result();
  };
  EXPECT_TRUE(admin::theApp().OnCommand(admin::ID_NODE_NEWLOCALNODE));
  admin::theApp().m_session = &g_session;
  EXPECT_TRUE(admin::theApp().OnCommand(admin::ID_NODE_PROPERTIES));
  admin::theApp().m_session = nullptr;
  EXPECT_EQ(seen, (std::vector<std::pair<QString, int>>{{QStringLiteral("New Local Node"), 1},
                                                        {QStringLiteral("Node Properties"), 2}}));
  EXPECT_TRUE(g.inits.empty());
}

// Against a real lock manager and engine: a new local node made from the
// program with a password of the administrator's choosing, which the client
// library and the program's sign-in then sign in with.
class LocalNodeOnEngine : public dlgtest::EngineStage {
 protected:
  void SetUp() override {
    EngineStage::SetUp();
    if (HasFatalFailure()) return;
    // Other tests' services on this machine are none of this node's.
    adm_functions.adm_Kalstatus = admtest::NothingRuns;
    // The scratch installation has the lock manager and the engine only.
    self_ = this;
    adm_functions.adm_StartServices = [] {
      for (int row : {0, 1})
        if (MV_Status st = nt_Kalctrl(row, kAdmStart); st != 0) return st;
      return self_->WaitState("kalengd", pl::scm::State::kRunning) == pl::scm::State::kRunning
                 ? MV_Status{0}
                 : MV_Status{ADM_CONTROL_TIMED_OUT};
    };
  }
  static LocalNodeOnEngine* self_;
};
LocalNodeOnEngine* LocalNodeOnEngine::self_ = nullptr;

TEST_F(LocalNodeOnEngine, MakeANewLocalNodeAndSignInToIt) {
  int tries = 0;
  ui_.modal = [&](admin::CDialog& dialog) {
    if (auto* password = dynamic_cast<admin::CChangePasswordDlg*>(&dialog)) {
      // A refused password is not tried for ever.
      if (++tries > 2) {
        ui_.answers = {admin::IDNO};
        password->OnCancel();
        return password->result();
      }
      for (int id : {admin::IDC_NEW_PASSWORD, admin::IDC_CONFIRM_PASSWORD}) {
        auto* edit = password->findChild<QLineEdit*>(QString::number(id));
        QTest::keyClicks(edit, QStringLiteral("Branch-pw1"));
      }
      password->OnOK();
      return password->result();
    }
    auto& sheet = dynamic_cast<CInfoLocalNodesSheet&>(dialog);
    for (const auto& [id, text] : {std::pair{Page::IDC_NODE_ID, "10002"}, std::pair{Page::IDC_ALIAS, "branch"}}) {
      auto* edit = sheet.findChild<QLineEdit*>(QString::number(id));
      edit->clear();
      QTest::keyClicks(edit, QString::fromLatin1(text));
    }
    sheet.findChild<QComboBox*>(QString::number(Page::IDC_TIME_ZONE))->setCurrentText(QStringLiteral("GMT"));
    sheet.OnOK();
    return sheet.result();
  };
  EXPECT_TRUE(admin::theApp().OnCommand(admin::ID_NODE_NEWLOCALNODE));
  EXPECT_EQ(ui_.messages, std::vector<QString>{});
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(admin::theApp().m_session, nullptr);
  char alias[40] = {};
  ASSERT_EQ(MV_GetProfileStr(kKalvorIni, "10002", "aliases", alias, sizeof alias, ""), 0u);
  EXPECT_STREQ(alias, "branch");
  ASSERT_EQ(State("kalengd"), pl::scm::State::kRunning);

  // The client library signs in with the password set, and with no other.
  BaseAccess* session = nullptr;
  EXPECT_NE(adm_functions.ansi_NodeOpen("127.0.0.1", "10002", "", &session), 0u);
  if (session != nullptr) (void)adm_functions.ansi_NodeClose(&session);
  ASSERT_EQ(adm_functions.ansi_NodeOpen("127.0.0.1", "10002", "Branch-pw1", &session), 0u);
  std::uint16_t node = 0;
  EXPECT_EQ(NodeIdGetCurrent(session, &node), 0u);
  EXPECT_EQ(node, 10002);
  EXPECT_EQ(adm_functions.ansi_NodeClose(&session), 0u);

  // And so does the program's sign-in, by the node's alias.
  ui_.modal = [&](admin::CDialog& dialog) {
    auto& dlg = dynamic_cast<admin::CSignInDlg&>(dialog);
    QTest::keyClicks(dlg.findChild<QLineEdit*>(QString::number(admin::IDC_SIGNIN_PASSWORD)),
                     QStringLiteral("Branch-pw1"));
    dlg.m_combo->setEditText(QStringLiteral("127.0.0.1,branch"));
    dlg.OnOK();
    return dlg.result();
  };
  EXPECT_TRUE(admin::theApp().OnCommand(admin::ID_NODE_SIGNIN));
  EXPECT_EQ(ui_.messages, std::vector<QString>{});
  ASSERT_NE(admin::theApp().m_session, nullptr);
  EXPECT_EQ(NodeIdGetCurrent(admin::theApp().m_session, &node), 0u);
  EXPECT_EQ(node, 10002);
}

using dlgtest::DialogShots;

TEST_F(DialogShots, LocalNodeSheets) {
  kaltest::ScratchInstall drive;
  Stage(drive);
  {
    CInfoLocalNodesSheet sheet(admin::IDS_NEW_LOCAL_NODE, nullptr);
    sheet.Prepare();
    auto* id = sheet.findChild<QLineEdit*>(QString::number(Page::IDC_NODE_ID));
    id->setText(QStringLiteral("10002"));
    sheet.findChild<QLineEdit*>(QString::number(Page::IDC_ALIAS))->setText(QStringLiteral("branch,east"));
    Save(sheet, "new_local_node.png");
  }
  std::string host;
  ASSERT_TRUE(pl::host_name(host));
  g.serverHost = host;
  CInfoLocalNodesSheet sheet(admin::IDS_NODE_PROPERTIES, &g_session);
  sheet.Prepare();
  Save(sheet, "node_properties_general.png");
  ASSERT_TRUE(sheet.SetActivePage(1));
  Save(sheet, "node_properties_security.png");
}

}  // namespace
