/*
 * Asks for the old password, the new one and its repetition, and has the engine change the
 * administrator's password. OnOK checks the entries, makes the call and closes the dialog only on
 * success; after a failure the dialog stays open with its entries for another try. The passwords
 * live both in the edits and in members, so success, cancel and destruction all go through
 * WipePassWords.
 */
#include "admin/changepassword.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "admin/resource.h"
#include "admin/strings.h"
#include "admin/ui.h"
#include "client/items.h"
#include "client/status.h"
#include "nodeadm/admtable.h"
#include "nodeadm/status_text.h"
#include "wipe.h"

namespace admin {

namespace {

// The engine keeps at most 15 characters of a password.
constexpr int kPassWordMax = 15;

}  // namespace

// `caption` is kept as a pointer and read in OnInitDialog, so the string must still exist when the
// dialog is started.
CChangePasswordDlg::CChangePasswordDlg(BaseAccess* session, QWidget* parent, const QString* caption,
                                       bool oldRequired)
    : CDialog(parent), m_session(session), m_oldRequired(oldRequired), m_caption(caption) {
  setWindowTitle(QStringLiteral("Change Node Administrator Password"));
  setObjectName(QString::number(IDD_CHANGE_PASSWORD));
  auto* fields = new QGridLayout;
  struct Field {
    int label;
    const char* text;
    int edit;
  };
  // Only the old password's label needs an id, because OnInitDialog hides it. The other two share
  // -1 and cannot be told apart by lookup.
  const Field rows[] = {{IDC_OLD_PASSWORD_LABEL, "&Old Password", IDC_OLD_PASSWORD},
                        {-1, "&New Password", IDC_NEW_PASSWORD},
                        {-1, "&Confirm New Password", IDC_CONFIRM_PASSWORD}};
  int line = 0;
  for (const Field& f : rows) {
    QLineEdit* edit = MakeEdit(f.edit, true);
    QLabel* label = MakeStatic(f.label, QString::fromLatin1(f.text));
    label->setBuddy(edit);
    fields->addWidget(label, line, 0);
    fields->addWidget(edit, line, 1);
    ++line;
  }
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(MakeButton(IDOK, QStringLiteral("OK"), true));
  buttons->addWidget(MakeButton(IDCANCEL, QStringLiteral("Cancel")));
  buttons->addStretch();
  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  left->addLayout(fields);
  left->addStretch();
  layout->addLayout(left, 1);
  layout->addLayout(buttons);
}

// The edits are child widgets and still exist in this body; Qt deletes them later, in the base
// destructor.
CChangePasswordDlg::~CChangePasswordDlg() { WipePassWords(); }

void CChangePasswordDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Text(dx, IDC_CONFIRM_PASSWORD, m_confirmPassword);
  DDX_Text(dx, IDC_NEW_PASSWORD, m_newPassword);
  DDX_Text(dx, IDC_OLD_PASSWORD, m_oldPassword);
}

bool CChangePasswordDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (m_caption != nullptr) setWindowTitle(*m_caption);
  // The widgets are hidden, not removed, so the exchange and the wipe still find them.
  if (!m_oldRequired) {
    for (int id : {IDC_OLD_PASSWORD_LABEL, IDC_OLD_PASSWORD}) {
      GetDlgItem(id)->setEnabled(false);
      GetDlgItem(id)->hide();
    }
  }
  for (int id : {IDC_OLD_PASSWORD, IDC_NEW_PASSWORD, IDC_CONFIRM_PASSWORD})
    qobject_cast<QLineEdit*>(GetDlgItem(id))->setMaxLength(kPassWordMax);
  return true;
}

void CChangePasswordDlg::OnOK() {
  if (!UpdateData(true)) return;
  CWaitCursor wait;
  // The comparison comes first, so a new password with an empty repetition is reported as a
  // mismatch. Two empty entries match and reach the next check.
  if (m_confirmPassword != m_newPassword) {
    (void)Ui().MessageBox(this, LoadString(IDS_PASSWORDS_DIFFER), MB_OK, QString());
    return;
  }
  // An empty password would leave the node's administrator open to anyone.
  if (m_newPassword.isEmpty()) {
    (void)Ui().MessageBox(this, LoadString(IDS_PASSWORD_EMPTY), MB_OK, QString());
    return;
  }
  // Stays 0 when there is no session to ask.
  std::uint16_t node = 0;
  if (m_session != nullptr) (void)NodeIdGetCurrent(m_session, &node);
  std::string oldPassword = m_oldRequired ? m_oldPassword.toStdString() : std::string();
  std::string newPassword = m_confirmPassword.toStdString();
  // The session keeps the operator's password to sign on as the operator
  // again; the library's change keeps it in step with the engine's.
  const MV_Status st =
      adm_functions.ansi_SysopPassWordChange(m_session, node, oldPassword.c_str(), newPassword.c_str());
  // Wiped before the status is looked at, so none of the returns below leaves these copies behind.
  // They must outlive the call, which reads them through c_str().
  Wipe(oldPassword);
  Wipe(newPassword);
  if (st == CAL_NO_RIGHT) {
    (void)Ui().MessageBox(this, LoadString(IDS_INCORRECT_PASSWORD), MB_OK, QString());
    return;
  }
  if (st != 0) {
    (void)Ui().MessageBox(this, FormatString(IDS_PASSWORD_NOT_CHANGED, QString::fromStdString(AdmStatusText(st))),
                          MB_OK, QString());
    return;
  }
  WipePassWords();
  EndDialog(IDOK);
}

void CChangePasswordDlg::OnCancel() {
  // Done before the base class ends the dialog, so the entries are cleared when DoModal returns to
  // its caller.
  WipePassWords();
  CDialog::OnCancel();
}

void CChangePasswordDlg::WipePassWords() {
  for (int id : {IDC_OLD_PASSWORD, IDC_NEW_PASSWORD, IDC_CONFIRM_PASSWORD}) WipeEdit(this, id);
  Wipe(m_oldPassword);
  Wipe(m_newPassword);
  Wipe(m_confirmPassword);
}

}  // namespace admin
