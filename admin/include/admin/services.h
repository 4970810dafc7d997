// The services dialog: the suite's four services in the service table's row
// order with whether each runs and its start type, and starting or stopping
// the selected one through the administration function table. Stopping the
// lock manager or the engine signs the program out first, since the session
// cannot outlive them. The control calls block until their control process
// ends.
#pragma once

#include "admin/cdialog.h"

class QListWidget;

namespace admin {

enum : int {
  IDD_SERVICES = 130,
  IDC_SERVICES_CLOSE = 8,
  IDC_SERVICE_START = 1000,
  IDC_SERVICE_STOP = 1001,
  IDC_SERVICE_LIST = 1002,
  IDC_SERVICES_LABEL = 1003,
  IDC_STATUS_LABEL = 1005,
  IDC_STARTUP_LABEL = 1006,
  IDC_SERVICE_REFRESH = 1008,
};

// The rows of the service table (nodeadm/services.h) that the program's
// commands depend on.
enum : int { kLockManagerRow = 0, kEngineRow = 1, kConnectionsRow = 2 };

class ServiceLineDelegate;

class CServicesDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CServicesDlg(QWidget* parent = nullptr);

  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnClose();
  void OnRefresh();
  void OnStart();
  void OnStop();

  QListWidget* m_list = nullptr;

 private:
  // The selected line's index (its service-table row), -1 for none.
  int SelectedLine() const;
  ServiceLineDelegate* delegate_;
};

}  // namespace admin
