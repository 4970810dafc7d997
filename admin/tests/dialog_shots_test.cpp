// Pictures of the sign-in and services dialogs for a person to look at:
// written only when KAL_ADMIN_SHOT_DIR names a directory (the screenshot
// script sets it), skipped otherwise.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "admin/services.h"
#include "admin/signin.h"
#include "dialog_fixture.h"
#include "nodeadm/services.h"

namespace {

MV_Status EngineAndLockManagerRun() {
  ResetServiceInstances();
  (void)IncServiceInstances(0);
  (void)IncServiceInstances(1);
  return 0;
}

MV_Status NoLocalNodes(MV_ListHandle*) { return ADM_FILE_NOT_FOUND; }

using dlgtest::DialogShots;

TEST_F(DialogShots, SignInAndServices) {
  adm_functions.ansi_GetNodeAliases = NoLocalNodes;
  adm_functions.adm_Kalstatus = EngineAndLockManagerRun;
  admin::CSignInDlg signin(&admin::theApp().m_session, nullptr);
  signin.Prepare();
  signin.m_combo->addItem(QStringLiteral("calhost,main"));
  signin.m_combo->setEditText(QStringLiteral("calhost,main"));
  QTest::keyClicks(signin.findChild<QLineEdit*>(QString::number(admin::IDC_SIGNIN_PASSWORD)),
                   QStringLiteral("secret"));
  Save(signin, "signin.png");

  admin::CServicesDlg services(nullptr);
  services.Prepare();
  Save(services, "services.png");
  ResetServiceInstances();
}

}  // namespace
