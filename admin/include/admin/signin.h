// The sign-in dialog: opens the program's administration session on a
// computer and node as the node's system operator, after closing the one
// it replaces, and keeps the last four computers and nodes in the current
// user's profile ("Recent Hosts"). The password typed is wiped from the
// dialog's buffers once it has been used. OnOK blocks on the engine.
#pragma once

#include <QString>
#include <array>

#include "admin/cdialog.h"

struct BaseAccess;
class QComboBox;

namespace admin {

enum : int {
  IDD_SIGNIN = 134,
  IDC_SIGNIN_PASSWORD = 1024,
  IDC_SIGNIN_HOST = 1046,
  IDB_SIGNIN_BANNER = 153,
};

class CSignInDlg : public CDialog {
  Q_OBJECT

 public:
  // `session` is the application's session handle, which a sign-in replaces.
  CSignInDlg(BaseAccess** session, QWidget* parent = nullptr);
  ~CSignInDlg() override;

  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void DoDataExchange(CDataExchange* dx) override;
  void LoadRecentHosts();
  void SaveRecentHosts(const QString& text);

  std::array<QString, 4> m_recentHosts;
  QComboBox* m_combo = nullptr;
  QString m_password;
  QString m_hostNode;
  BaseAccess** m_session;

 private:
  // Overwrites every copy of the password the dialog holds, the edit's too.
  void WipePassWord();
};

}  // namespace admin
