// Dorvanix: the administration program.
#include <QApplication>

#include "admin/app.h"

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  admin::CDorvanixApp& app = admin::theApp();
  if (!app.InitInstance()) return 1;
  const int rc = QApplication::exec();
  (void)app.ExitInstance();
  return rc;
}
