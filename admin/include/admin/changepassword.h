// The dialog that sets a new password for the node administrator (the
// system operator of the session's node): with the old password from the
// menu, without it (and with its own caption) right after a node was made.
// The texts typed are wiped from the dialog's buffers once used, whether
// the change succeeded or not. OnOK blocks on the engine.
#pragma once

#include <QString>

#include "admin/cdialog.h"

struct BaseAccess;

namespace admin {

enum : int {
  IDD_CHANGE_PASSWORD = 145,
  IDC_OLD_PASSWORD = 1026,
  IDC_NEW_PASSWORD = 1093,
  IDC_CONFIRM_PASSWORD = 1094,
  IDC_OLD_PASSWORD_LABEL = 1108,
};

class CChangePasswordDlg : public CDialog {
  Q_OBJECT

 public:
  CChangePasswordDlg(BaseAccess* session, QWidget* parent, const QString* caption, bool oldRequired);
  ~CChangePasswordDlg() override;

  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void DoDataExchange(CDataExchange* dx) override;

  BaseAccess* m_session;
  bool m_oldRequired;
  const QString* m_caption;
  QString m_oldPassword;
  QString m_newPassword;
  QString m_confirmPassword;

 private:
  // Overwrites the three texts, in the members and in the edits.
  void WipePassWords();
};

}  // namespace admin
