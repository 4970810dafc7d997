// The node connections dialogs: the list of the remote nodes the signed-in
// node reaches through the node connection daemon, with the daemon's
// figures for each, and the properties of one remote node (a new one, or a
// known one with all its statistics and its number of connections). The
// remote nodes come through the administration function table, the
// statistics and the daemon's calls through kal_calls; every call blocks on
// the engine.
#pragma once

#include <QString>
#include <cstdint>

#include "admin/cdialog.h"
#include "admin/fullrowlist.h"
#include "base/mv_list.h"
#include "client/snc.h"
#include "protocol/kal_structs.h"

struct BaseAccess;

namespace admin {

// The counters of a statistics element, in element order.
enum : int {
  kSncFailed = 0,
  kSncInQueue = 1,
  kSncGranted = 2,
  kSncAvailable = 3,
  kSncConfigured = 4,
  kSncTotal = 5,
  kSncRetries = 6,
  kSncCancels = 7,
  kSncFrees = 8,
  kSncLastFailure = 9,
  kSncNextRetry = 10,
  kSncMaxRetry = 12,
};

// The service every remote node is reached by, as the daemon names it.
inline constexpr const char* kConnectionService = "kaleng";
// The same service as the engine's remote-node record must spell it: the
// engine refuses an engine-to-engine node with any other text, and the
// daemon reads it as "kaleng".
inline constexpr const char* kRecordService = "zctzxz";
// What the daemon is asked to do with a node when the user resets it or
// retries now.
inline constexpr std::uint32_t kSncRetryNow = 5;

// One row of the node connections list: its six texts.
struct NodeConnectionRow {
  char computer[65];
  char node[20];
  char alias[33];
  char available[20];
  char configured[20];
  char retry[20];
};
static_assert(sizeof(NodeConnectionRow) == 178);

class CNodeConnectionListCtrl : public CFullRowListCtrl {
  Q_OBJECT

 public:
  explicit CNodeConnectionListCtrl(QWidget* parent = nullptr) : CFullRowListCtrl(parent) {}
  // The six columns; false when they could not be set.
  bool SetColumns();

 protected:
  void DrawItem(const DrawItemRecord& item) const override;
  // The columns keep their shares of the width the list is given.
  void resizeEvent(QResizeEvent* event) override;
};

class CNodeConnectionsDlg : public CDialog {
  Q_OBJECT

 public:
  enum : int {
    IDD = 135,
    IDC_NEW = 3,
    IDC_DELETE = 4,
    IDC_REFRESH = 1008,
    IDC_LIST = 1036,
    IDC_PROPERTIES = 1074,
    IDC_RESET = 1087,
    IDC_GET_DIRECTORY = 1088,
  };

  explicit CNodeConnectionsDlg(BaseAccess* session, QWidget* parent = nullptr);
  ~CNodeConnectionsDlg() override;

  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnRefresh();
  void OnProperties();
  void OnNew();
  void OnDelete();
  void OnReset();
  void OnGetDirectory();

  BaseAccess* m_session;
  MV_ListHandle m_nodes = nullptr;
  MV_ListHandle m_stats = nullptr;
  CNodeConnectionListCtrl* m_list = nullptr;

 private:
  // The selected row's record, null when no row is selected.
  const NodeConnectionRow* SelectedRow(int* index = nullptr) const;
};

class CNodeConnectionDlg : public CDialog {
  Q_OBJECT

 public:
  enum : int {
    IDD = 136,
    IDC_REFRESH = 1008,
    IDC_COMPUTER = 1047,
    IDC_NODE_ID = 1049,
    IDC_ALIAS = 1050,
    IDC_MAX_RETRY = 1054,
    IDC_NEXT_RETRY = 1055,
    IDC_LAST_FAIL = 1056,
    IDC_RETRY_NOW = 1057,
    IDC_TOTAL = 1061,
    IDC_SUCCESSFUL = 1062,
    IDC_FREES = 1063,
    IDC_IN_QUEUE = 1064,
    IDC_CANCELS = 1065,
    IDC_RETRIES = 1066,
    IDC_FAILED = 1069,
    IDC_GRANTED = 1070,
    IDC_CONFIGURED = 1071,
    IDC_AVAILABLE = 1076,
  };
  // The texts' limits.
  static constexpr int kComputerMax = 64;
  static constexpr int kAliasMax = 32;

  // A new node when `isNew`; else the known node `nodeId` with its alias
  // and computer name.
  CNodeConnectionDlg(BaseAccess* session, bool isNew, const QString& alias = {}, std::uint16_t nodeId = 0,
                     const QString& computer = {}, QWidget* parent = nullptr);
  ~CNodeConnectionDlg() override;

  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;
  void OnRefresh();
  void OnRetryNow();

  bool m_bNew;
  MV_ListHandle m_stats = nullptr;
  BaseAccess* m_session;
  KalRemoteNode m_node{};
  KalSncStatsElement m_element{};
  QString m_alias;
  QString m_computer;
  std::int32_t m_configured = 2;
  std::int32_t m_nodeId = 0;
  std::int32_t m_maxRetry = 64;
  std::int32_t m_failed = 0;
  std::int32_t m_granted = 0;
  std::int32_t m_available = 0;
  std::int32_t m_cancels = 0;
  std::int32_t m_frees = 0;
  std::int32_t m_inQueue = 0;
  std::int32_t m_retries = 0;
  std::int32_t m_successful = 0;
  std::int32_t m_total = 0;
  std::int32_t m_lastFailure = 0;
  std::int32_t m_nextRetry = 0;

 private:
  // Looks the node up in the statistics list; true when its element was
  // found (then in m_element).
  bool FindElement();
  // The members from m_element.
  void FillFromElement();
};

}  // namespace admin
