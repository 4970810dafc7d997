// Dorvanix: the administration program.
//
// With KAL_ADMIN_SCREENSHOT naming a PNG file, the program saves a picture
// of its main window once it is shown and ends (scripts/screenshots).
#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include "admin/app.h"
#include "admin/mainframe.h"
#include "base/ntsys.h"

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  // The suite's paths ("/users/kalvor/...") are under the installation; an
  // administrator may still sign in to other computers' nodes without one.
  (void)nt_sys_chToInstallDrive();
  admin::CDorvanixApp& app = admin::theApp();
  if (!app.InitInstance()) return 1;
  const QString shot = qEnvironmentVariable("KAL_ADMIN_SCREENSHOT");
  if (!shot.isEmpty()) {
    QTimer::singleShot(1000, &qapp, [&app, shot] {
      const bool saved = app.m_pMainWnd->grab().save(shot, "PNG");
      QApplication::exit(saved ? 0 : 1);
    });
  }
  const int rc = QApplication::exec();
  (void)app.ExitInstance();
  // The frame goes before the application object does.
  delete app.m_pMainWnd;
  app.m_pMainWnd = nullptr;
  return rc;
}
