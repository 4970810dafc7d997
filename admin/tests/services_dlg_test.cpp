// The services dialog against a stand-in status, start and stop: the lines
// it shows, what Start and Stop do with and without a selection, and the
// sign-out before the lock manager or the engine stops.
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "admin/app.h"
#include "admin/services.h"
#include "dialog_fixture.h"
#include "nodeadm/services.h"
#include "nodeadm/status.h"

namespace {

using admin::CServicesDlg;

struct Fake {
  std::vector<int> running;  // rows the status finds running
  std::vector<std::string> calls;
  MV_Status status_status = 0;
};
Fake g;

MV_Status FakeStatus() {
  if (g.status_status != 0) return g.status_status;
  ResetServiceInstances();
  for (int row : g.running) (void)IncServiceInstances(row);
  return 0;
}
MV_Status FakeStart(int row) {
  g.calls.push_back("start " + std::to_string(row));
  return 0;
}
MV_Status FakeStop(int* row) {
  g.calls.push_back("stop " + std::to_string(*row));
  return 0;
}
MV_Status FakeClose(BaseAccess** ba) {
  g.calls.emplace_back("close");
  *ba = nullptr;
  return 0;
}

char g_token;

class ServicesDialog : public dlgtest::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    g = Fake{};
    adm_functions.adm_Kalstatus = FakeStatus;
    adm_functions.adm_Kalstart = FakeStart;
    adm_functions.adm_Kalstop = FakeStop;
    adm_functions.ansi_NodeClose = FakeClose;
  }
  void TearDown() override {
    ResetServiceInstances();
    DialogTest::TearDown();
  }

  static QStringList Lines(const CServicesDlg& dlg) {
    QStringList lines;
    for (int i = 0; i < dlg.m_list->count(); ++i) lines << dlg.m_list->item(i)->text();
    return lines;
  }
};

TEST_F(ServicesDialog, OneLinePerServiceWithStartedBetweenTheTabs) {
  g.running = {0, 1};
  CServicesDlg dlg(nullptr);
  dlg.Prepare();
  EXPECT_EQ(Lines(dlg), (QStringList{
                            QStringLiteral("Calendar Lock Manager\tStarted\tAutomatic"),
                            QStringLiteral("Calendar Engine\tStarted\tAutomatic"),
                            QStringLiteral("Calendar Synchronous Node Connections\t\tAutomatic"),
                            QStringLiteral("Calendar Zelvane Wide Services\t\tAutomatic"),
                        }));
  EXPECT_EQ(dlg.m_list->currentRow(), 0);

  // Refresh keeps the selection; a status that fails leaves the list alone.
  dlg.m_list->setCurrentRow(2);
  g.running = {2};
  QTest::mouseClick(dlg.findChild<QPushButton*>(QString::number(admin::IDC_SERVICE_REFRESH)), Qt::LeftButton);
  EXPECT_EQ(dlg.m_list->item(2)->text(),
            QStringLiteral("Calendar Synchronous Node Connections\tStarted\tAutomatic"));
  EXPECT_EQ(dlg.m_list->currentRow(), 2);
  g.status_status = ADM_ENUM_FAILED;
  g.running = {};
  dlg.OnRefresh();
  EXPECT_EQ(dlg.m_list->item(2)->text(),
            QStringLiteral("Calendar Synchronous Node Connections\tStarted\tAutomatic"));
}

// Start and Stop act on the selected line; with none they do nothing.
// Stopping the lock manager or the engine signs out first (the title's
// brackets empty); the other services leave the session alone.
TEST_F(ServicesDialog, StartAndStopTheSelectedService) {
  struct Case {
    int line;  // -1: nothing selected
    int button;
    bool signed_in;
    std::vector<std::string> calls;
  } cases[] = {
      {-1, admin::IDC_SERVICE_START, true, {}},
      {-1, admin::IDC_SERVICE_STOP, true, {}},
      {2, admin::IDC_SERVICE_START, true, {"start 2"}},
      {3, admin::IDC_SERVICE_STOP, true, {"stop 3"}},
      {1, admin::IDC_SERVICE_STOP, true, {"close", "stop 1"}},
      {0, admin::IDC_SERVICE_STOP, true, {"close", "stop 0"}},
      {1, admin::IDC_SERVICE_STOP, false, {"stop 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.line) + " " + std::to_string(c.button));
    g.calls.clear();
    admin::theApp().m_session = c.signed_in ? reinterpret_cast<BaseAccess*>(&g_token) : nullptr;
    admin::theApp().UpdateTitle(QStringLiteral("host,1"));
    CServicesDlg dlg(nullptr);
    dlg.Prepare();
    if (c.line < 0) dlg.m_list->clearSelection();
    else dlg.m_list->setCurrentRow(c.line);
    QTest::mouseClick(dlg.findChild<QPushButton*>(QString::number(c.button)), Qt::LeftButton);
    EXPECT_EQ(g.calls, c.calls);
    const bool signs_out = c.line == 0 || c.line == 1;
    const bool signed_out = !c.signed_in || (signs_out && c.button == admin::IDC_SERVICE_STOP);
    EXPECT_EQ(admin::theApp().m_session == nullptr, signed_out);
    EXPECT_EQ(TitleNow(), Title(signed_out ? QStringLiteral(" ") : QStringLiteral("host,1")));
  }
}

}  // namespace
