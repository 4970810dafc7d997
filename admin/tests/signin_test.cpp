// The sign-in dialog against a stand-in administration table: the message
// for each way a sign-in fails, the text split at a blank or a comma, the
// session it replaces, and the recent hosts kept in the profile.
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "admin/app.h"
#include "admin/signin.h"
#include "base/mv_list.h"
#include "client/status.h"
#include "dialog_fixture.h"
#include "nodeadm/nodeinit.h"
#include "nodeadm/status.h"
#include "pl/net.h"
#include "protocol/trn.h"

namespace {

using admin::CSignInDlg;

char g_token;
BaseAccess* const kSession = reinterpret_cast<BaseAccess*>(&g_token);

// What the stand-in table was asked and what it answers.
struct Fake {
  std::vector<std::string> calls;  // "open host node password" and "close"
  MV_Status open_status = 0;
  bool open_leaves_connection = false;  // a failure after connecting
  MV_Status close_status = 0;
  std::vector<std::pair<std::string, std::string>> nodes;  // id, alias
  MV_Status aliases_status = 0;
};
Fake g;

MV_Status FakeOpen(const char* host, const char* node, const char* password, BaseAccess** ba) {
  g.calls.push_back("open " + std::string(host != nullptr ? host : "(null)") + " " +
                    (node != nullptr ? node : "(null)") + " " + password);
  *ba = g.open_status == 0 || g.open_leaves_connection ? kSession : nullptr;
  return g.open_status;
}

MV_Status FakeClose(BaseAccess** ba) {
  g.calls.emplace_back("close");
  if (g.close_status == 0) *ba = nullptr;
  return g.close_status;
}

MV_Status FakeAliases(MV_ListHandle* list) {
  if (g.aliases_status != 0) return g.aliases_status;
  if (MV_Status st = MV_ListCreate(list, kAdmSectionSize, kAdmAliasDataSize, MV_LIST_STRING_ID, nullptr, nullptr))
    return st;
  for (const auto& [id, alias] : g.nodes) {
    char key[kAdmSectionSize] = {};
    char data[kAdmAliasDataSize] = {};
    std::strncpy(key, id.c_str(), sizeof key - 1);
    std::strncpy(data, alias.c_str(), kAdmAliasesSize - 1);
    if (MV_Status st = MV_ListAddLast(*list, key, data)) return st;
  }
  return 0;
}

class SignIn : public dlgtest::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    g = Fake{};
    adm_functions.ansi_NodeOpen = FakeOpen;
    adm_functions.ansi_NodeClose = FakeClose;
    adm_functions.ansi_GetNodeAliases = FakeAliases;
    std::string name;
    ASSERT_TRUE(pl::host_name(name));
    computer_ = QString::fromStdString(name).toLower();
  }

  // Types the password and the computer and node, then presses OK.
  static bool SignInWith(CSignInDlg& dlg, const QString& password, const QString& host) {
    auto* edit = dlg.findChild<QLineEdit*>(QString::number(admin::IDC_SIGNIN_PASSWORD));
    edit->clear();
    QTest::keyClicks(edit, password);
    dlg.m_combo->setEditText(host);
    dlg.OnOK();
    return dlg.result() == admin::IDOK;
  }

  static QStringList Items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
  }

  void WriteHosts(const QStringList& hosts, int count, const QString& server) {
    admin::CDorvanixApp& app = admin::theApp();
    for (int i = 0; i < hosts.size(); ++i)
      ASSERT_TRUE(
          app.WriteProfileString(QStringLiteral("Recent Hosts"), QStringLiteral("Host%1").arg(i + 1), hosts[i]));
    ASSERT_TRUE(app.WriteProfileInt(QStringLiteral("Recent Hosts"), QStringLiteral("HostCount"), count));
    ASSERT_TRUE(app.WriteProfileString(QStringLiteral("Recent Hosts"), QStringLiteral("HostServer"), server));
  }

  static QString Profile(const char* entry) {
    return admin::theApp().GetProfileString(QStringLiteral("Recent Hosts"), QString::fromLatin1(entry),
                                            QStringLiteral("(none)"));
  }

  QString computer_;
};

// Every failure says why in words and leaves the program signed out with
// the dialog open; a connection the library handed back with the failure
// is closed.
TEST_F(SignIn, EachFailureShowsItsMessageAndLeavesNoSession) {
  struct Case {
    MV_Status status;
    bool leaves_connection;
    const char* message;
  } cases[] = {
      {CAL_NO_RIGHT, false, "Access denied."},
      {TRN_HOST_LOOKUP, false, "Bad computer name."},
      {TRN_SERVICE_NOT_FOUND, false, "Bad computer name."},
      {ADM_UNKNOWN_NODE, true, "Unknown node."},
      {CAL_NODE_NOT_SERVED, true, "Unknown node."},
      // No engine listening: the code and, on the next line, its meaning.
      {TRN_CONNECT_FAILED, false,
       "Failed to connect to selected computer: (code=0x1130b)\nstatus 70411 TRN_CONNECT_FAILED: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    g = Fake{};
    g.open_status = c.status;
    g.open_leaves_connection = c.leaves_connection;
    ui_.messages.clear();
    CSignInDlg dlg(&admin::theApp().m_session, nullptr);
    dlg.Prepare();
    EXPECT_FALSE(SignInWith(dlg, QStringLiteral("pw"), QStringLiteral("alpha,1")));
    ASSERT_EQ(ui_.messages.size(), 1u);
    EXPECT_TRUE(ui_.messages[0].startsWith(QString::fromLatin1(c.message))) << ui_.messages[0].toStdString();
    EXPECT_EQ(admin::theApp().m_session, nullptr);
    std::vector<std::string> calls = {"open alpha 1 pw"};
    if (c.leaves_connection) calls.emplace_back("close");
    EXPECT_EQ(g.calls, calls);
    EXPECT_EQ(Profile("HostServer"), QStringLiteral("(none)"));
  }
}

TEST_F(SignIn, TheTextIsSplitAtABlankOrAComma) {
  struct Case {
    const char* typed;
    const char* open;
    const char* stored;  // null: the sign-in fails
  } cases[] = {
      {"alpha,1", "open alpha 1 pw", "alpha,1"},
      {"alpha 1", "open alpha 1 pw", "alpha,1"},
      {" alpha ,, main ", "open alpha main pw", "alpha,main"},
      // No node part: the library answers "unknown node" for a missing node.
      {"alpha", "open alpha (null) pw", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    g = Fake{};
    if (c.stored == nullptr) {
      g.open_status = ADM_UNKNOWN_NODE;
      g.open_leaves_connection = true;
    }
    ui_.messages.clear();
    CSignInDlg dlg(&admin::theApp().m_session, nullptr);
    dlg.Prepare();
    const bool ok = SignInWith(dlg, QStringLiteral("pw"), QString::fromLatin1(c.typed));
    ASSERT_FALSE(g.calls.empty());
    EXPECT_EQ(g.calls[0], c.open);
    if (c.stored != nullptr) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(admin::theApp().m_session, kSession);
      EXPECT_EQ(Profile("HostServer"), QString::fromLatin1(c.stored));
      EXPECT_EQ(Profile("Host1"), QString::fromLatin1(c.stored));
      EXPECT_EQ(TitleNow(), Title(QString::fromLatin1(c.stored)));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(ui_.messages, std::vector<QString>{QStringLiteral("Unknown node.")});
    }
    admin::theApp().m_session = nullptr;
  }
}

// The session signed in before is closed before the new one opens; a close
// that fails keeps the dialog open and the session as it was; one that
// finds the session already gone does not stop the sign-in.
TEST_F(SignIn, ThePreviousSessionIsClosedFirst) {
  struct Case {
    MV_Status close_status;
    std::vector<std::string> calls;
    BaseAccess* after;
  } cases[] = {
      {0, {"close", "open beta 2 pw"}, kSession},
      {CAL_BASE_NOT_OPEN, {"close", "open beta 2 pw"}, kSession},
      {SOCK_WRITE_FAIL, {"close"}, kSession},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.close_status);
    g = Fake{};
    g.close_status = c.close_status;
    admin::theApp().m_session = kSession;
    CSignInDlg dlg(&admin::theApp().m_session, nullptr);
    dlg.Prepare();
    EXPECT_EQ(SignInWith(dlg, QStringLiteral("pw"), QStringLiteral("beta,2")), c.close_status != SOCK_WRITE_FAIL);
    EXPECT_EQ(g.calls, c.calls);
    EXPECT_EQ(admin::theApp().m_session, c.after);
  }
}

// Only four recent hosts are read whatever HostCount says; the local nodes
// follow as "computer,alias" (or the node id without an alias) unless an
// entry already begins with them; HostServer fills the edit field.
TEST_F(SignIn, RecentHostsAndLocalNodesFillTheList) {
  WriteHosts({QStringLiteral("h1,1"), QStringLiteral("h2,2"), computer_ + QStringLiteral(",main"),
              QStringLiteral("h4,4"), QStringLiteral("h5,5"), QStringLiteral("h6,6"), QStringLiteral("h7,7")},
             7, QStringLiteral("h2,2"));
  g.nodes = {{"1", "main"}, {"2", ""}, {"3", "third"}};
  CSignInDlg dlg(&admin::theApp().m_session, nullptr);
  dlg.Prepare();
  EXPECT_EQ(Items(dlg.m_combo),
            (QStringList{QStringLiteral("h1,1"), QStringLiteral("h2,2"), computer_ + QStringLiteral(",main"),
                         QStringLiteral("h4,4"), computer_ + QStringLiteral(",2"),
                         computer_ + QStringLiteral(",third")}));
  EXPECT_EQ(dlg.m_combo->currentText(), QStringLiteral("h2,2"));

  // Without HostServer the first recent host is shown; without the node
  // list, nothing is.
  WriteHosts({QStringLiteral("h1,1")}, 1, QString());
  CSignInDlg second(&admin::theApp().m_session, nullptr);
  second.Prepare();
  EXPECT_EQ(second.m_combo->currentText(), QStringLiteral("h1,1"));
  g.aliases_status = ADM_FILE_NOT_FOUND;
  CSignInDlg third(&admin::theApp().m_session, nullptr);
  third.Prepare();
  EXPECT_EQ(Items(third.m_combo), QStringList{QStringLiteral("h1,1")});
  EXPECT_EQ(third.m_combo->currentText(), QString());
}

// A sign-in puts its entry at the top, keeps four, and the next opening
// shows it in the edit field; the password leaves the dialog.
TEST_F(SignIn, ASignInMovesItsEntryToTheTopAndKeepsFour) {
  WriteHosts({QStringLiteral("h1,1"), QStringLiteral("h2,2"), QStringLiteral("h3,3"), QStringLiteral("h4,4")}, 4,
             QStringLiteral("h1,1"));
  {
    CSignInDlg dlg(&admin::theApp().m_session, nullptr);
    dlg.Prepare();
    ASSERT_TRUE(SignInWith(dlg, QStringLiteral("secret"), QStringLiteral("h3 3")));
    EXPECT_EQ(dlg.findChild<QLineEdit*>(QString::number(admin::IDC_SIGNIN_PASSWORD))->text(), QString());
    EXPECT_EQ(dlg.m_password, QString());
  }
  EXPECT_EQ(admin::theApp().GetProfileInt(QStringLiteral("Recent Hosts"), QStringLiteral("HostCount"), -1), 4);
  EXPECT_EQ(Profile("Host1"), QStringLiteral("h3,3"));
  EXPECT_EQ(Profile("Host2"), QStringLiteral("h1,1"));
  EXPECT_EQ(Profile("Host3"), QStringLiteral("h2,2"));
  EXPECT_EQ(Profile("Host4"), QStringLiteral("h4,4"));
  EXPECT_EQ(Profile("HostServer"), QStringLiteral("h3,3"));
  admin::theApp().m_session = nullptr;

  {
    CSignInDlg dlg(&admin::theApp().m_session, nullptr);
    dlg.Prepare();
    EXPECT_EQ(dlg.m_combo->currentText(), QStringLiteral("h3,3"));
    ASSERT_TRUE(SignInWith(dlg, QStringLiteral("secret"), QStringLiteral("new,9")));
  }
  EXPECT_EQ(Profile("Host1"), QStringLiteral("new,9"));
  EXPECT_EQ(Profile("Host4"), QStringLiteral("h2,2"));
  EXPECT_EQ(admin::theApp().GetProfileInt(QStringLiteral("Recent Hosts"), QStringLiteral("HostCount"), -1), 4);
}

TEST_F(SignIn, ThePasswordTakesSixteenCharactersAndIsNeverShown) {
  CSignInDlg dlg(&admin::theApp().m_session, nullptr);
  dlg.Prepare();
  auto* edit = dlg.findChild<QLineEdit*>(QString::number(admin::IDC_SIGNIN_PASSWORD));
  QTest::keyClicks(edit, QStringLiteral("0123456789abcdefXYZ"));
  EXPECT_EQ(edit->text(), QStringLiteral("0123456789abcdef"));
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dlg.m_combo->lineEdit()->maxLength(), 256);
}

}  // namespace
