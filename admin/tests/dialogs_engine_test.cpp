// The three dialogs run through the application's commands against a real
// lock manager and engine of a scratch installation: an administrator
// starts the engine from the services dialog, signs in (after a wrong
// password), changes the password, which the next sign-in needs, and stops
// the engine again, which signs the program out.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <string>

#include "admin/app.h"
#include "admin/changepassword.h"
#include "admin/resource.h"
#include "admin/services.h"
#include "admin/signin.h"
#include "dialog_fixture.h"
#include "engine_stage.h"
#include "nodeadm/services.h"
#include "pl/clock.h"

namespace {

using admin::theApp;

class DialogsOnEngine : public dlgtest::EngineStage {
 protected:
  bool SignInEnabled() {
    admin::CCmdUI ui;
    ui.m_nID = admin::ID_NODE_SIGNIN;
    theApp().OnUpdateCommand(&ui);
    return ui.enabled;
  }

  // Presses `button` on the services dialog's line `line`, then refreshes
  // until the line shows `started` (ten seconds at most); the line's text.
  QString ServiceCommand(int line, int button, bool started) {
    QString text;
    ui_.modal = [&](admin::CDialog& dialog) {
      auto& dlg = dynamic_cast<admin::CServicesDlg&>(dialog);
      dlg.m_list->setCurrentRow(line);
      QTest::mouseClick(dlg.findChild<QPushButton*>(QString::number(button)), Qt::LeftButton);
      for (int i = 0; i < 1000; ++i) {
        text = dlg.m_list->item(line)->text();
        if (text.contains(QStringLiteral("\tStarted\t")) == started) break;
        pl::sleep_ms(10);
        dlg.OnRefresh();
      }
      dlg.OnClose();
      return dlg.result();
    };
    EXPECT_TRUE(theApp().OnCommand(admin::ID_SERVICES_PROPERTIES));
    return text;
  }

  // Signs in to node 1 with `password`; the messages shown.
  std::vector<QString> SignIn(const std::string& password, bool* closed) {
    ui_.messages.clear();
    ui_.modal = [&](admin::CDialog& dialog) {
      auto& dlg = dynamic_cast<admin::CSignInDlg&>(dialog);
      QTest::keyClicks(dlg.findChild<QLineEdit*>(QString::number(admin::IDC_SIGNIN_PASSWORD)),
                       QString::fromStdString(password));
      dlg.m_combo->setEditText(QStringLiteral("127.0.0.1,1"));
      dlg.OnOK();
      *closed = dlg.result() == admin::IDOK;
      return dlg.result();
    };
    EXPECT_TRUE(theApp().OnCommand(admin::ID_NODE_SIGNIN));
    return ui_.messages;
  }
};

TEST_F(DialogsOnEngine, StartSignInChangeThePasswordAndStop) {
  EXPECT_FALSE(SignInEnabled());
  EXPECT_EQ(ServiceCommand(1, admin::IDC_SERVICE_START, true),
            QStringLiteral("Calendar Engine\tStarted\tAutomatic"));
  ASSERT_EQ(WaitState("kalengd", pl::scm::State::kRunning), pl::scm::State::kRunning);
  EXPECT_TRUE(SignInEnabled());

  bool closed = true;
  EXPECT_EQ(SignIn("wrong", &closed), std::vector<QString>{QStringLiteral("Access denied.")});
  EXPECT_FALSE(closed);
  EXPECT_EQ(theApp().m_session, nullptr);
  const std::string first = SysopPassWord();
  EXPECT_TRUE(SignIn(first, &closed).empty());
  ASSERT_TRUE(closed);
  ASSERT_NE(theApp().m_session, nullptr);

  // The old password must be right; the new one signs in from then on.
  ui_.messages.clear();
  int tries = 0;
  ui_.modal = [&](admin::CDialog& dialog) {
    auto& dlg = dynamic_cast<admin::CChangePasswordDlg&>(dialog);
    for (const char* old : {"wrong", first.c_str()}) {
      ++tries;
      const std::pair<int, QString> typed[] = {{admin::IDC_OLD_PASSWORD, QString::fromLatin1(old)},
                                               {admin::IDC_NEW_PASSWORD, QStringLiteral("Changed1")},
                                               {admin::IDC_CONFIRM_PASSWORD, QStringLiteral("Changed1")}};
      for (const auto& [id, text] : typed) {
        auto* edit = dlg.findChild<QLineEdit*>(QString::number(id));
        edit->clear();
        QTest::keyClicks(edit, text);
      }
      dlg.OnOK();
      if (dlg.result() == admin::IDOK) break;
    }
    for (int id : {admin::IDC_OLD_PASSWORD, admin::IDC_NEW_PASSWORD, admin::IDC_CONFIRM_PASSWORD})
      EXPECT_EQ(dlg.findChild<QLineEdit*>(QString::number(id))->text(), QString()) << id;
    return dlg.result();
  };
  EXPECT_TRUE(theApp().OnCommand(admin::ID_NODE_CHANGEPASSWORD));
  EXPECT_EQ(tries, 2);
  EXPECT_EQ(ui_.messages, std::vector<QString>{QStringLiteral("Incorrect password.")});

  EXPECT_EQ(SignIn(first, &closed), std::vector<QString>{QStringLiteral("Access denied.")});
  EXPECT_EQ(theApp().m_session, nullptr);
  EXPECT_TRUE(SignIn("Changed1", &closed).empty());
  EXPECT_TRUE(closed);
  ASSERT_NE(theApp().m_session, nullptr);

  EXPECT_EQ(ServiceCommand(1, admin::IDC_SERVICE_STOP, false), QStringLiteral("Calendar Engine\t\tAutomatic"));
  EXPECT_EQ(theApp().m_session, nullptr);
  EXPECT_EQ(WaitState("kalengd", pl::scm::State::kStopped), pl::scm::State::kStopped);
  EXPECT_FALSE(SignInEnabled());
}

}  // namespace
