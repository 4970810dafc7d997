// The main frame's menu, accelerators and prompts, command enabling over a
// fake service status, the title through sign-in and sign-out, start and
// exit, help, the profile, and the About box.
#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QTest>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "admin/app.h"
#include "admin/mainframe.h"
#include "admin/resource.h"
#include "admin/strings.h"
#include "dialog_fixture.h"
#include "nodeadm/services.h"
#include "protocol/eng_status.h"

namespace {

using admin::CMainFrame;
using admin::theApp;

// Takes the place of the program's UI calls: help requests are recorded instead of opening a help
// viewer, and the Shift state comes from a flag, so a test needs neither a viewer nor a keyboard.
// Everything else is inherited from RecordingUi.
struct HelpUi : dlgtest::RecordingUi {
  void WinHelp(std::uint32_t data, std::uint32_t command) override { help.emplace_back(data, command); }
  bool ShiftHeld() override { return shift; }
  // One pair of data and command for each request, in call order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> help;
  bool shift = false;
};

// The rows the fake status finds running, and how often it was asked.
std::set<int> g_running;
int g_status_calls = 0;
// Stands in for the engine's status call. It rebuilds the service instance counts from g_running
// each time, so a test changes what is running by editing that set and triggering another status
// call.
MV_Status FakeStatus() {
  ++g_status_calls;
  // Counts are cleared first; otherwise a row taken out of g_running would still count as running
  // from an earlier call.
  ResetServiceInstances();
  for (int row : g_running) (void)IncServiceInstances(row);
  return 0;
}

// A marker for "signed in" with no object behind it. It may be compared and passed to the fakes,
// but must never be dereferenced or reach a real engine call.
BaseAccess* const kSession = reinterpret_cast<BaseAccess*>(0x1000);
MV_Status g_close_status = 0;
int g_closes = 0;
// Clears the caller's pointer even when g_close_status is a failure, so a test can pair a failed
// close with a session that is gone.
MV_Status FakeClose(BaseAccess** ba) {
  ++g_closes;
  *ba = nullptr;
  return g_close_status;
}
int g_stop_logs = 0;
MV_Status FakeStopLog() {
  ++g_stop_logs;
  return 0;
}
std::string g_log_file;
// Keeps a copy of the path, so the test can compare it after the caller's buffer has gone. The
// path must not be null.
MV_Status FakeStartLog(const char* file) {
  g_log_file = file;
  return 0;
}

class MainFrameTest : public dlgtest::DialogTest {
 protected:
  // The counters and the fake status are globals that outlive a test, so they are reset here.
  // help_ui_ needs no reset, because each test gets a new fixture object.
  void SetUp() override {
    DialogTest::SetUp();
    admin::SetUi(&help_ui_);
    g_running.clear();
    g_status_calls = 0;
    g_closes = 0;
    g_close_status = 0;
    g_stop_logs = 0;
    // Calls made through this table now land in the fakes. The fake for starting the log is
    // installed only by the test that needs it.
    adm_functions.adm_Kalstatus = FakeStatus;
    adm_functions.ansi_NodeClose = FakeClose;
    adm_functions.ansi_StopLog = FakeStopLog;
  }
  // The application object outlives the test, so the marker session is dropped before the base
  // class tears down. Later tests rely on starting signed out.
  void TearDown() override {
    theApp().m_session = nullptr;
    DialogTest::TearDown();
  }
  CMainFrame& Frame() { return *theApp().m_pMainWnd; }
  QString Title() { return Frame().windowTitle(); }
  HelpUi help_ui_;
};

// The menu as text: each popup's title, then its items as "id text" and its
// separators as "-".
std::vector<std::string> MenuText(QMenuBar* bar) {
  std::vector<std::string> out;
  for (QAction* popup : bar->actions()) {
    std::string line = popup->text().toStdString() + ":";
    for (QAction* a : popup->menu()->actions())
      line += a->isSeparator() ? " -" : " " + a->objectName().toStdString() + " " + a->text().toStdString() + ";";
    out.push_back(line);
  }
  return out;
}

TEST_F(MainFrameTest, MenuHasEveryItemWithItsIdTextAndSeparator) {
  const std::vector<std::string> want = {
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one menu in two lines
      "&Node: 32800 &Sign-In...; 32811 &New Local Node...; - 32812 &Properties...; - 32803 C&hange Password...; - "
      "57665 E&xit;",
      "&User: 32813 New &User...; - 32819 &Properties...; 32820 &Copy...; 32821 &Delete...;",
      "&Resource: 32814 New &Resource...; - 32817 &Properties...; 32824 &Copy...; 32823 &Delete...;",
      "&Connections: 32815 &New Node Connection...; - 32798 &Properties...; 32792 &Delete...;",
      "&Services: 32807 &Properties...;",
      "&Window: 59393 &Status Bar;",
      "&Help: 32816 &Contents; 32818 &Search...; - 57664 &About Vodezuze Virodu Administrator...;",
  };
  EXPECT_EQ(MenuText(Frame().menuBar()), want);
}

TEST_F(MainFrameTest, EveryCommandShowsItsPromptOnHover) {
  // The prompt is read from the action's status tip, which Qt shows when the item is hovered, so
  // no mouse movement has to be simulated.
  const std::pair<std::uint32_t, const char*> prompts[] = {
      {32792, "Deletes a node connection"},
      {32798, "Changes node connection configuration"},
      {32800, "Signs-In to a node"},
      {32803, "Changes administrator password"},
      {32807, "Starts & stops services"},
      {32811, "Creates a new node"},
      {32812, "Changes local node properties"},
      {32813, "Adds a new user"},
      {32814, "Adds a new resource"},
      {32815, "Creates a new connection to another node"},
      {32816, "Displays the table of contents for online documentation"},
      {32817, "Changes selected resource properties"},
      {32818, "Searches the online documentation"},
      {32819, "Changes selected user properties"},
      {32820, "Creates a new user based on selection"},
      {32821, "Deletes a selected user"},
      {32823, "Deletes a selected resource"},
      {32824, "Creates a new resource based on selection"},
  };
  for (const auto& [id, text] : prompts) {
    QAction* a = Frame().Action(id);
    ASSERT_NE(a, nullptr) << id;
    EXPECT_EQ(a->statusTip().toStdString(), text) << id;
  }
  // These two texts are read straight from the string resources rather than through a menu action.
  EXPECT_EQ(admin::LoadString(32797).toStdString(), "Attributes security rights to users");
  EXPECT_EQ(admin::LoadString(57344).toStdString(), "Dorvanix");
  // The status bar's indicators.
  for (const auto& [id, text] : {std::pair{59137, "CAP"}, {59138, "NUM"}, {59139, "SCRL"}}) {
    // The panes are found by object name, which is the decimal id, as with the menu actions.
    auto* pane = Frame().findChild<QLabel*>(QString::number(id));
    ASSERT_NE(pane, nullptr) << id;
    EXPECT_EQ(pane->text().toStdString(), text);
  }
}

TEST_F(MainFrameTest, AcceleratorsBindTheirKeysToTheirCommands) {
  // A multiset, so a shortcut registered twice shows up as a difference; a plain set would hide
  // it. Commands may have two keys: 57634 is bound to both Ctrl+C and Ctrl+Ins.
  std::multiset<std::pair<std::string, std::string>> got;
  for (QShortcut* s : Frame().findChildren<QShortcut*>())
    got.emplace(s->key().toString(QKeySequence::PortableText).toStdString(), s->objectName().toStdString());
  const std::multiset<std::pair<std::string, std::string>> want = {
      {"Ctrl+C", "57634"}, {"Ctrl+N", "57600"},        {"Ctrl+O", "57601"},    {"Ctrl+S", "57603"},
      {"Ctrl+V", "57637"}, {"Alt+Backspace", "57643"}, {"Shift+Del", "57635"}, {"F1", "57670"},
      {"F6", "57680"},     {"Shift+F6", "57681"},      {"Ctrl+Ins", "57634"},  {"Shift+Ins", "57637"},
      {"Ctrl+X", "57635"}, {"Ctrl+Z", "57643"},
  };
  EXPECT_EQ(got, want);
}

// Which commands are enabled for the services running and the session.
TEST_F(MainFrameTest, CommandsAreEnabledByTheServicesAndTheSession) {
  // The running rows and the session are the input; the last three fields are the expected state
  // of three groups of commands.
  struct Case {
    std::set<int> running;
    bool session;
    bool sign_in, connections, signed_in;
  };
  // Sign-in needs row 1, the connection commands need a session and row 2, and the user, resource,
  // password and node property commands need only a session. With row 2 and a session but no row
  // 1, sign-in is off while the other two groups are on.
  const Case cases[] = {
      {{}, false, false, false, false},    {{0}, false, false, false, false}, {{1}, false, true, false, false},
      {{1, 2}, false, true, false, false}, {{1}, true, true, false, true},    {{1, 2}, true, true, true, true},
      {{2}, true, false, true, true},
  };
  for (const Case& c : cases) {
    g_running = c.running;
    theApp().m_session = c.session ? kSession : nullptr;
    // Called directly, so the result can be checked at once without waiting for an idle update.
    Frame().UpdateCommands();
    const std::string label =
        "case running " + std::to_string(c.running.size()) + " session " + std::to_string(c.session);
    EXPECT_EQ(Frame().Action(admin::ID_NODE_SIGNIN)->isEnabled(), c.sign_in) << label;
    for (std::uint32_t id : {32792u, 32815u, 32798u})
      EXPECT_EQ(Frame().Action(id)->isEnabled(), c.connections) << label << " " << id;
    for (std::uint32_t id : {32813u, 32819u, 32820u, 32821u, 32814u, 32817u, 32824u, 32823u, 32803u, 32812u})
      EXPECT_EQ(Frame().Action(id)->isEnabled(), c.signed_in) << label << " " << id;
    // These stay enabled in every case, whatever is running and whether or not there is a session.
    for (std::uint32_t id : {32811u, 32807u, 32816u, 32818u, 57664u, 57665u, 59393u})
      EXPECT_TRUE(Frame().Action(id)->isEnabled()) << label << " " << id;
  }
}

// Without a session the answer is already no, so the handler must decide before it makes a status
// call. The zero count proves that order.
TEST_F(MainFrameTest, ConnectionsWithoutSessionDoNotAskTheStatus) {
  admin::CCmdUI ui;
  ui.m_nID = admin::ID_CONNECTIONS_NEW;
  theApp().OnUpdateConnections(&ui);
  EXPECT_FALSE(ui.enabled);
  EXPECT_EQ(g_status_calls, 0);
}

TEST_F(MainFrameTest, SignInFollowsTheEngineWhenTheMenuOpensAndAtIdle) {
  QAction* sign_in = Frame().Action(admin::ID_NODE_SIGNIN);
  QMenu* node = Frame().menuBar()->actions().front()->menu();
  // Emits the menu's signal without opening a popup. The connected slots run before the call
  // returns, so the action can be checked on the next line.
  QMetaObject::invokeMethod(node, "aboutToShow");
  EXPECT_FALSE(sign_in->isEnabled());
  g_running = {1};
  QMetaObject::invokeMethod(node, "aboutToShow");
  EXPECT_TRUE(sign_in->isEnabled());
  // The engine stops; the idle update greys the item without the menu.
  g_running.clear();
  // qWaitFor runs the event loop, which gives the idle update its chance, and returns as soon as
  // the item is disabled. The 20 seconds are only an upper limit for slow machines.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !sign_in->isEnabled(); }, 20000));
}

TEST_F(MainFrameTest, TitleHoldsTheSignedInNodeBetweenItsBrackets) {
  const QString blank = QStringLiteral("Brevanto Vodezuze Virodu Administrator - [ ]");
  theApp().UpdateTitle(QStringLiteral("kalhost,main"));
  EXPECT_EQ(Title(), blank);  // nobody signed in
  theApp().m_session = kSession;
  // The same call as before with only the session changed, which shows that the session decides
  // whether the name appears.
  theApp().UpdateTitle(QStringLiteral("kalhost,main"));
  EXPECT_EQ(Title(), QStringLiteral("Brevanto Vodezuze Virodu Administrator - [kalhost,main]"));

  // A failed close still signs out, and its status is returned.
  g_close_status = CAL_BASE_NOT_OPEN;
  EXPECT_EQ(theApp().SignOut(), CAL_BASE_NOT_OPEN);
  EXPECT_EQ(theApp().m_session, nullptr);
  EXPECT_EQ(Title(), blank);
  // Nothing open: nothing closed, 0.
  EXPECT_EQ(theApp().SignOut(), 0u);
  // The second sign-out found no session and did not reach the close call, so the count stays at
  // one.
  EXPECT_EQ(g_closes, 1);
}

TEST_F(MainFrameTest, StartLogsInTheInstallationsLogDirectory) {
  kaltest::ScratchInstall install;
  std::filesystem::create_directories(install.drive() + "/users/kalvor/misc");
  kaltest::WriteFile(install.drive() + "/users/kalvor/misc/kalvor.ini", "[SYS]\nlog_dir = /users/kalvor/log\n");
  // Must be in place before InitInstance, which starts the log.
  adm_functions.ansi_StartLog = FakeStartLog;
  // SetUp does not reset this path, so it is emptied here to make sure the value checked below
  // comes from this start.
  g_log_file.clear();
  ASSERT_TRUE(theApp().InitInstance());
  EXPECT_EQ(Title(), QStringLiteral("Brevanto Vodezuze Virodu Administrator - [ ]"));
  EXPECT_EQ(g_log_file, theApp().m_logFile);
  // The log_dir value from the ini file followed by the log's file name. The scratch drive prefix
  // is not part of the path handed to the engine.
  EXPECT_EQ(g_log_file, "/users/kalvor/log/dorvanix.log");
}

TEST_F(MainFrameTest, ExitStopsTheLogOnlyAfterTheSessionClosed) {
  struct Case {
    bool session;
    MV_Status close;
    int stops;
  };
  // A close that reports the base as not open counts as closed, so the log is stopped. Any
  // different failure, represented by the value one higher, leaves the log running.
  for (const Case& c : {Case{false, 0, 1}, Case{true, 0, 1}, Case{true, CAL_BASE_NOT_OPEN, 1},
                        Case{true, CAL_BASE_NOT_OPEN + 1, 0}}) {
    g_stop_logs = 0;
    g_close_status = c.close;
    // Set again in each round, because closing the session in the previous round clears it.
    theApp().m_session = c.session ? kSession : nullptr;
    (void)theApp().ExitInstance();
    EXPECT_EQ(g_stop_logs, c.stops) << c.session << " " << c.close;
  }
}

TEST_F(MainFrameTest, HelpIsIgnoredForTheCommandsWithoutHelp) {
  // Bare command ids; the loop adds HID_BASE_COMMAND to form the help context that is filtered.
  const std::uint32_t ignored[] = {32792, 32797, 32798, 32800, 32803, 32804, 32805, 32806, 32807,
                                   32811, 32812, 32813, 32814, 32815, 57664, 57665, 59393};
  for (std::uint32_t id : ignored) theApp().WinHelp(admin::HID_BASE_COMMAND + id, admin::HELP_CONTEXT);
  EXPECT_TRUE(help_ui_.help.empty());
  // The third entry is 32800 without the base. It goes through although the same command with the
  // base added is ignored, so the filter must compare the full context value and not just the
  // command id.
  const std::uint32_t helped[] = {32819 + admin::HID_BASE_COMMAND, 32817 + admin::HID_BASE_COMMAND, 32800,
                                  admin::HID_BASE_RESOURCE + 128};
  for (std::uint32_t data : helped) theApp().WinHelp(data, admin::HELP_CONTEXT);
  // Stops the test on a wrong count, since the loop below indexes the recorded requests.
  ASSERT_EQ(help_ui_.help.size(), std::size(helped));
  for (std::size_t i = 0; i < std::size(helped); ++i) EXPECT_EQ(help_ui_.help[i].first, helped[i]);

  // F1 on an open menu asks for the highlighted command's help.
  help_ui_.help.clear();
  QMenu* user = Frame().menuBar()->actions().at(1)->menu();
  ASSERT_NE(user, nullptr);
  theApp().m_session = kSession;  // a greyed item cannot be highlighted here
  // The first command has help and the second does not, so two key presses must leave a single
  // request.
  for (std::uint32_t id : {admin::ID_USER_PROPERTIES, admin::ID_USER_NEW}) {
    user->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(user));
    user->setActiveAction(Frame().Action(id));
    // Confirms that the highlight was accepted; otherwise F1 would be tested with no command
    // selected.
    ASSERT_EQ(user->activeAction(), Frame().Action(id));
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(user, &f1);
    // F1 closes the menu in both rounds, even for the command whose help request is dropped.
    EXPECT_FALSE(user->isVisible());
  }
  ASSERT_EQ(help_ui_.help.size(), 1u);
  EXPECT_EQ(help_ui_.help[0].first, admin::HID_BASE_COMMAND + admin::ID_USER_PROPERTIES);
}

// OK has two outcomes here: with Shift held it reveals the build line and keeps the box open, and
// without Shift it closes the box with IDOK.
TEST_F(MainFrameTest, AboutShowsTheBuildOnlyWithShift) {
  admin::CAboutDlg about;
  about.Prepare();
  about.show();
  QWidget* build = about.GetDlgItem(admin::IDC_BUILD);
  ASSERT_NE(build, nullptr);
  EXPECT_FALSE(build->isVisible());
  EXPECT_EQ(qobject_cast<QLabel*>(build)->text(), QStringLiteral("Dorvanix BUILD 970331-17:00"));
  // Shift comes from the fake UI, not from the click, which is sent without modifiers.
  help_ui_.shift = true;
  QTest::mouseClick(about.GetDlgItem(admin::IDOK), Qt::LeftButton);
  EXPECT_TRUE(about.isVisible());
  EXPECT_TRUE(build->isVisible());
  EXPECT_TRUE(build->isEnabled());
  help_ui_.shift = false;
  QTest::mouseClick(about.GetDlgItem(admin::IDOK), Qt::LeftButton);
  EXPECT_FALSE(about.isVisible());
  EXPECT_EQ(about.result(), admin::IDOK);
}

TEST_F(MainFrameTest, ProfileValuesLiveUnderTheProgramsKey) {
  EXPECT_EQ(theApp().ProfileKey(), "Software\\Brevanto\\Vodezuze Virodu Administrator\\Dorvanix");
  // Nothing has been written yet, so the caller's default comes back. It differs from the 3 stored
  // later, so the two results cannot be confused.
  EXPECT_EQ(theApp().GetProfileInt("Recent Hosts", "HostCount", 7), 7);
  EXPECT_EQ(theApp().GetProfileString("Recent Hosts", "Host1", "none"), QStringLiteral("none"));
  // The reads below depend on these writes, so a failed write ends the test here.
  ASSERT_TRUE(theApp().WriteProfileInt("Recent Hosts", "HostCount", 3));
  ASSERT_TRUE(theApp().WriteProfileString("Recent Hosts", "Host1", "kalhost,main"));
  EXPECT_EQ(theApp().GetProfileInt("Recent Hosts", "HostCount", 7), 3);
  EXPECT_EQ(theApp().GetProfileString("Recent Hosts", "Host1"), QStringLiteral("kalhost,main"));
  // An integer is not read as a text, nor a text as an integer.
  EXPECT_EQ(theApp().GetProfileString("Recent Hosts", "HostCount", "x"), QStringLiteral("x"));
  EXPECT_EQ(theApp().GetProfileInt("Recent Hosts", "Host1", -1), -1);
}

}  // namespace

// The font configuration library keeps its caches until the process ends;
// the leak checker of the sanitizer builds is told so, and only of it.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the sanitizer runtime looks for
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
