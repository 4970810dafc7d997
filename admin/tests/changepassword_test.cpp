// The change-password dialog against a stand-in password change: the
// 15-character edits, the checks made before any request, the wrong old
// password, the dialog without the old password, and the texts wiped.
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <string>
#include <vector>

#include "admin/changepassword.h"
#include "client/baseaccess.h"
#include "client/status.h"
#include "dialog_fixture.h"
#include "protocol/trn.h"

namespace {

using admin::CChangePasswordDlg;

struct Call {
  std::uint16_t node;
  std::string old_password;
  std::string new_password;
  bool operator==(const Call&) const = default;
};
struct Fake {
  std::vector<Call> calls;
  MV_Status status = 0;
};
Fake g;

MV_Status FakeChange(BaseAccess*, std::uint16_t node, const char* old_password, const char* new_password) {
  g.calls.push_back({node, old_password, new_password});
  return g.status;
}

class ChangePassword : public dlgtest::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    g = Fake{};
    adm_functions.ansi_SysopPassWordChange = FakeChange;
    session_.nodeId = 7;
  }

  static QLineEdit* Edit(const CChangePasswordDlg& dlg, int id) {
    return dlg.findChild<QLineEdit*>(QString::number(id));
  }
  // Types the three texts (null: leaves that edit alone) and presses OK.
  static bool Submit(CChangePasswordDlg& dlg, const char* old_text, const char* new_text, const char* confirm) {
    const std::pair<int, const char*> typed[] = {{admin::IDC_OLD_PASSWORD, old_text},
                                                 {admin::IDC_NEW_PASSWORD, new_text},
                                                 {admin::IDC_CONFIRM_PASSWORD, confirm}};
    for (const auto& [id, text] : typed) {
      if (text == nullptr) continue;
      Edit(dlg, id)->clear();
      QTest::keyClicks(Edit(dlg, id), QString::fromLatin1(text));
    }
    dlg.OnOK();
    return dlg.result() == admin::IDOK;
  }

  BaseAccess session_;
};

TEST_F(ChangePassword, EachEditTakesFifteenCharactersAndHidesThem) {
  CChangePasswordDlg dlg(&session_, nullptr, nullptr, true);
  dlg.Prepare();
  for (int id : {admin::IDC_OLD_PASSWORD, admin::IDC_NEW_PASSWORD, admin::IDC_CONFIRM_PASSWORD}) {
    SCOPED_TRACE(id);
    QTest::keyClicks(Edit(dlg, id), QStringLiteral("0123456789abcdefgh"));
    EXPECT_EQ(Edit(dlg, id)->text(), QStringLiteral("0123456789abcde"));
    EXPECT_EQ(Edit(dlg, id)->echoMode(), QLineEdit::Password);
  }
}

// What reaches the library, what the user is told, and whether the dialog
// closes.
TEST_F(ChangePassword, ChecksBeforeTheRequestAndTheAnswers) {
  struct Case {
    const char* name;
    const char* new_text;
    const char* confirm;
    MV_Status answer;
    bool request;
    const char* message;  // null: none
    bool closes;
  } cases[] = {
      {"changed", "Newer1", "Newer1", 0, true, nullptr, true},
      {"texts differ", "Newer1", "newer1", 0, false, "The passwords entered were not the same. Try again.", false},
      {"empty", "", "", 0, false, "The new password must not be empty. Type a password.", false},
      {"wrong old password", "Newer1", "Newer1", CAL_NO_RIGHT, true, "Incorrect password.", false},
      {"another failure", "Newer1", "Newer1", SOCK_WRITE_FAIL, true, "The password was not changed: status 70659 ",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g = Fake{};
    g.status = c.answer;
    ui_.messages.clear();
    CChangePasswordDlg dlg(&session_, nullptr, nullptr, true);
    dlg.Prepare();
    EXPECT_EQ(Submit(dlg, "Older1", c.new_text, c.confirm), c.closes);
    if (c.request) EXPECT_EQ(g.calls, (std::vector<Call>{{7, "Older1", c.confirm}}));
    else EXPECT_TRUE(g.calls.empty());
    if (c.message == nullptr) {
      EXPECT_TRUE(ui_.messages.empty());
    } else {
      ASSERT_EQ(ui_.messages.size(), 1u);
      EXPECT_TRUE(ui_.messages[0].startsWith(QString::fromLatin1(c.message))) << ui_.messages[0].toStdString();
    }
  }
}

// A wrong old password leaves the dialog open for another try, which can
// succeed; the texts are gone from the edits and the members afterwards.
TEST_F(ChangePassword, AnotherTryAfterAWrongOldPassword) {
  CChangePasswordDlg dlg(&session_, nullptr, nullptr, true);
  dlg.Prepare();
  g.status = CAL_NO_RIGHT;
  EXPECT_FALSE(Submit(dlg, "Wrong", "Newer1", "Newer1"));
  g.status = 0;
  EXPECT_TRUE(Submit(dlg, "Older1", nullptr, nullptr));
  EXPECT_EQ(g.calls, (std::vector<Call>{{7, "Wrong", "Newer1"}, {7, "Older1", "Newer1"}}));
  for (int id : {admin::IDC_OLD_PASSWORD, admin::IDC_NEW_PASSWORD, admin::IDC_CONFIRM_PASSWORD})
    EXPECT_EQ(Edit(dlg, id)->text(), QString()) << id;
  EXPECT_EQ(dlg.m_oldPassword + dlg.m_newPassword + dlg.m_confirmPassword, QString());
}

// After a node is made the old password is not asked for: hidden, and an
// empty text is passed; the caption is the caller's.
TEST_F(ChangePassword, WithoutTheOldPassword) {
  const QString caption = QStringLiteral("New Local Node");
  CChangePasswordDlg dlg(&session_, nullptr, &caption, false);
  dlg.Prepare();
  EXPECT_EQ(dlg.windowTitle(), caption);
  for (int id : {admin::IDC_OLD_PASSWORD_LABEL, admin::IDC_OLD_PASSWORD}) {
    EXPECT_FALSE(dlg.GetDlgItem(id)->isEnabled()) << id;
    EXPECT_TRUE(dlg.GetDlgItem(id)->isHidden()) << id;
  }
  EXPECT_TRUE(Submit(dlg, nullptr, "First1", "First1"));
  EXPECT_EQ(g.calls, (std::vector<Call>{{7, "", "First1"}}));
}

}  // namespace
