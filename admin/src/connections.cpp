/*
 * Lists the connections to other nodes and lets the operator add, change, delete and reset them.
 * CNodeConnectionsDlg fetches the node records and the connection statistics, joins them by node
 * id and keeps one text row per node in the list. Its commands read the node id back from the
 * selected row. CNodeConnectionDlg edits one connection: it loads counters from the statistics
 * into members, shows them through DoDataExchange and sends a record to the engine at OK. The list
 * is fetched again only when that dialog ends with IDOK or the user refreshes.
 */
#include "admin/connections.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "admin/app.h"
#include "admin/calls.h"
#include "admin/resource.h"
#include "admin/strings.h"
#include "admin/ui.h"
#include "client/requestq.h"
#include "client/status.h"
#include "nodeadm/admtable.h"
#include "nodeadm/status.h"
#include "protocol/trn.h"

namespace admin {
namespace {

// Column titles and widths in percent of the list's width.
constexpr std::uint32_t kTitles[] = {IDS_COL_COMPUTER_NAME, IDS_COL_NODE_ID,    IDS_COL_NODE_ALIAS,
                                     IDS_COL_AVAILABLE,     IDS_COL_CONFIGURED, IDS_COL_RETRY_TIME};
// The widths add up to 100. A new column needs an entry here and in kTitles, a new kColumns and a
// matching text in DrawItem.
constexpr std::uint32_t kWidths[] = {18, 15, 18, 15, 16, 18};
constexpr int kColumns = 6;
// Five digits are enough for the largest node id, 65535, though they also admit 99999, which the
// range check turns away.
constexpr int kNodeIdDigits = 5;
constexpr int kConfiguredDigits = 3;
constexpr std::int32_t kNodeIdMin = 1;
constexpr std::int32_t kNodeIdMax = 65535;
// The record keeps the number of connections in one byte.
constexpr std::int32_t kConfiguredMax = 255;
// The retry and failure counters are in seconds, while the dialogs show whole minutes.
constexpr std::uint32_t kSecondsPerMinute = 60;

// The engine names the daemon missing when it knows; when it cannot reach
// the daemon at all it reports the failed connection instead.
bool DaemonAbsent(MV_Status st) { return st == KAL_ENG_SNC_NOT_RUNNING || st == CAL_RN_CONNECTION_FAILED; }

void ShowError(std::uint32_t id) { (void)ShowMessage(LoadString(id), MB_OK | MB_ICONEXCLAMATION); }

// A whole number in an edit; text that is none fails the pass with a
// message.
void DDX_Int(CDataExchange* dx, int id, std::int32_t& value) {
  QWidget* w = dx->dialog()->GetDlgItem(id);
  auto* edit = qobject_cast<QLineEdit*>(w);
  // Once a pass has failed the remaining numbers are not read, so a single bad entry gives a
  // single message.
  if (edit == nullptr || (dx->saving() && dx->failed())) return;
  dx->PrepareCtrl(edit);
  if (!dx->saving()) {
    edit->setText(QString::number(value));
    return;
  }
  bool ok = false;
  // Blanks around the number are accepted, but an empty edit or "12a" is not.
  const std::int32_t read = edit->text().trimmed().toInt(&ok);
  if (!ok) {
    (void)ShowMessage(LoadString(IDS_PARSE_INT), MB_ICONEXCLAMATION);
    dx->Fail();
    return;
  }
  // Reached only after a good parse, so bad text leaves the member at its former value.
  value = read;
}

// Both bounds are allowed, and the check runs only while saving.
void DDV_MinMaxInt(CDataExchange* dx, std::int32_t value, std::int32_t min, std::int32_t max) {
  if (!dx->saving() || dx->failed() || (value >= min && value <= max)) return;
  (void)ShowMessage(LoadString(IDS_PARSE_INT_RANGE)
                        .replace(QStringLiteral("%1"), QString::number(min))
                        .replace(QStringLiteral("%2"), QString::number(max)),
                    MB_ICONEXCLAMATION);
  dx->Fail();
}

// Copies a text into a record's field of `size` bytes, at most `max`
// characters, the rest of the field cleared.
void CopyField(char* field, std::size_t size, const QByteArray& text, std::size_t max) {
  std::memset(field, 0, size);
  // The smallest of three limits wins, and size - 1 keeps a closing zero. A text of 30 bytes with
  // max 20 and a 16-byte field copies 15.
  std::memcpy(field, text.constData(), std::min({static_cast<std::size_t>(text.size()), max, size - 1}));
}

template <std::size_t N>
QString FieldText(const char (&field)[N]) {
  // strnlen stops at the field's end, so a field filled to its last byte without a closing zero is
  // still read within bounds.
  return QString::fromLocal8Bit(field, static_cast<qsizetype>(strnlen(field, N)));
}

template <std::size_t N>
void Put(char (&field)[N], const QByteArray& text) {
  CopyField(field, N, text, N - 1);
}

// Reverses the decimal text that OnRefresh writes into the row, which is the row's only record of
// the node id.
std::uint16_t RowNode(const NodeConnectionRow& row) {
  return static_cast<std::uint16_t>(std::strtoul(row.node, nullptr, 10));
}

// The edit starts as the dialog's child, and a group box's layout later takes it over. GetDlgItem
// still finds it because it searches all descendants.
QLineEdit* ReadOnlyEdit(CDialog* dlg, int id) {
  QLineEdit* e = dlg->MakeEdit(id);
  e->setEnabled(false);
  return e;
}

}  // namespace

bool CNodeConnectionListCtrl::SetColumns() { return CFullRowListCtrl::SetColumns(kTitles, kWidths, kColumns); }

void CNodeConnectionListCtrl::resizeEvent(QResizeEvent* event) {
  // The base class handles the new size first, then the percentages are applied to it again.
  CFullRowListCtrl::resizeEvent(event);
  (void)ResizeColumns(kTitles, kWidths, kColumns);
}

void CNodeConnectionListCtrl::DrawItem(const DrawItemRecord& item) const {
  const auto* row = static_cast<const NodeConnectionRow*>(item.itemData);
  if (row == nullptr) return;
  // The texts must stand in the order of kTitles.
  DrawRow(item, {row->computer, row->node, row->alias, row->available, row->configured, row->retry});
}

// ---------------------------------------------------------------------------
// The node connections dialog.

CNodeConnectionsDlg::CNodeConnectionsDlg(BaseAccess* session, QWidget* parent)
    : CDialog(parent), m_session(session) {
  setWindowTitle(QStringLiteral("Connections to Other Nodes"));
  setObjectName(QString::number(IDD));
  auto* list = new CNodeConnectionListCtrl(this);
  // The id lets DoDataExchange bind the list to m_list, through which the other methods reach it.
  SetCtrlId(list, IDC_LIST);
  list->setMinimumSize(560, 220);

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(MakeButton(IDOK, QStringLiteral("OK"), true));
  buttons->addWidget(MakeButton(IDCANCEL, QStringLiteral("Cancel")));
  buttons->addWidget(MakeButton(IDC_PROPERTIES, QStringLiteral("&Properties...")));
  buttons->addWidget(MakeButton(ID_HELP, QStringLiteral("&Help")));
  buttons->addSpacing(12);
  buttons->addWidget(MakeButton(IDC_REFRESH, QStringLiteral("Re&fresh")));
  buttons->addWidget(MakeButton(IDC_NEW, QStringLiteral("&New...")));
  buttons->addWidget(MakeButton(IDC_DELETE, QStringLiteral("&Delete")));
  buttons->addWidget(MakeButton(IDC_RESET, QStringLiteral("&Reset")));
  buttons->addWidget(MakeButton(IDC_GET_DIRECTORY, QStringLiteral("&Get Directory")));
  buttons->addStretch();

  auto* layout = new QHBoxLayout(this);
  layout->addWidget(list, 1);
  layout->addLayout(buttons);

  // OK and Cancel are not wired here, since CDialog::Prepare connects them.
  OnButton(IDC_PROPERTIES, [this] { OnProperties(); });
  OnButton(ID_HELP, [] { theApp().WinHelp(HID_BASE_RESOURCE + IDD, HELP_CONTEXT); });
  OnButton(IDC_REFRESH, [this] { OnRefresh(); });
  OnButton(IDC_NEW, [this] { OnNew(); });
  OnButton(IDC_DELETE, [this] { OnDelete(); });
  OnButton(IDC_RESET, [this] { OnReset(); });
  OnButton(IDC_GET_DIRECTORY, [this] { OnGetDirectory(); });
}

CNodeConnectionsDlg::~CNodeConnectionsDlg() {
  // Both lists are kept between refreshes, because OnRefresh passes the same pointers to the
  // fetching calls each time. They are released only here.
  if (m_nodes != nullptr) (void)MV_ListDestroy(&m_nodes);
  // The statistics' elements own lists of their own.
  if (m_stats != nullptr) (void)kal_calls.SncStatsListDestroy(&m_stats);
}

void CNodeConnectionsDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_LIST, m_list);
}

bool CNodeConnectionsDlg::OnInitDialog() {
  // Must come first: its exchange pass binds m_list. The columns are then set before any row is
  // inserted.
  CDialog::OnInitDialog();
  if (m_list != nullptr && m_list->SetColumns()) OnRefresh();
  return true;
}

// `index` receives the list's answer even when nothing is selected, in which case it is negative
// and the result is null. The row belongs to the list, so the pointer must not be used after the
// row is deleted or the list refilled.
const NodeConnectionRow* CNodeConnectionsDlg::SelectedRow(int* index) const {
  if (m_list == nullptr) return nullptr;
  const int row = m_list->GetSelectedRow();
  if (index != nullptr) *index = row;
  return row < 0 ? nullptr : static_cast<const NodeConnectionRow*>(m_list->GetItemData(row));
}

void CNodeConnectionsDlg::OnRefresh() {
  if (m_session == nullptr || m_list == nullptr) return;
  CWaitCursor wait;
  MV_Status st = adm_functions.ansi_GetRemoteNodes(m_session, &m_nodes);
  // The statistics are asked for only when the node list arrived, so `st` holds the first failure
  // of the two calls.
  if (st == 0) st = kal_calls.ansi_GetRemoteNodesStats(m_session, &m_stats);
  if (DaemonAbsent(st)) {
    ShowError(IDS_SNC_NOT_RUNNING);
    EndDialog(IDCANCEL);
    return;
  }
  // Any other failure leaves the rows already on screen, because the list is emptied only below
  // this point.
  if (st != 0) return;

  // Holds back repainting while the rows are replaced; each path from here on must reach the line
  // that turns it on again.
  m_list->setUpdatesEnabled(false);
  (void)m_list->DeleteAllItems();
  std::uint16_t id = 0;
  KalRemoteNode node{};
  int index = 0;
  // The walk ends at the first status other than 0. Each step uses `id` to find the next node, so
  // the body must not change it; the lookup below works on its own `key`.
  for (MV_Status walk = MV_ListGetFirst(m_nodes, &id, &node); walk == 0;
       walk = MV_ListGetNext(m_nodes, &id, &node)) {
    // calloc leaves the texts empty and terminated. The row must come from the C heap, as it is
    // released with free.
    auto* row = static_cast<NodeConnectionRow*>(std::calloc(1, sizeof(NodeConnectionRow)));
    if (row == nullptr) continue;
    Put(row->computer, QByteArray(node.host, static_cast<qsizetype>(strnlen(node.host, sizeof node.host))));
    Put(row->node, QByteArray::number(node.nodeId));
    Put(row->alias, QByteArray(node.name, static_cast<qsizetype>(strnlen(node.name, sizeof node.name))));
    KalSncStatsElement element{};
    std::uint16_t key = node.nodeId;
    if (m_stats != nullptr && MV_ListGet(m_stats, &key, &element) == 0) {
      const std::uint32_t* c = element.stats.counters;
      Put(row->available, QByteArray::number(static_cast<std::int32_t>(c[kSncAvailable])));
      Put(row->configured, QByteArray::number(static_cast<std::int32_t>(c[kSncConfigured])));
      // Whole minutes, rounded down: 150 seconds give 2 and 59 give 0.
      Put(row->retry, QByteArray::number(static_cast<std::int32_t>(c[kSncNextRetry] / kSecondsPerMinute)));
    } else {
      Put(row->available, "0");
      Put(row->configured, "??");
      Put(row->retry, "??");
    }
    // An accepted row passes to the list; a rejected one is still owned here and has to be freed.
    if (m_list->InsertRow(index, row) < 0) {
      std::free(row);
      continue;
    }
    // Advances only after an insertion, so skipped nodes leave no gaps in the row numbers.
    ++index;
  }
  m_list->setUpdatesEnabled(true);
}

void CNodeConnectionsDlg::OnProperties() {
  const NodeConnectionRow* row = SelectedRow();
  if (row == nullptr) return;
  // The texts are turned into strings of their own here, so the dialog does not depend on the row.
  CNodeConnectionDlg dlg(m_session, false, FieldText(row->alias), RowNode(*row), FieldText(row->computer), this);
  if (dlg.DoModal() == IDOK) OnRefresh();
}

void CNodeConnectionsDlg::OnNew() {
  // The empty alias makes the dialog exchange and check the node id, which a new connection needs.
  CNodeConnectionDlg dlg(m_session, true, QString(), 0, QString(), this);
  if (dlg.DoModal() == IDOK) OnRefresh();
}

void CNodeConnectionsDlg::OnDelete() {
  int index = -1;
  const NodeConnectionRow* row = SelectedRow(&index);
  if (row == nullptr) return;
  if (ShowMessage(LoadString(IDS_DELETE_CONNECTION), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  CWaitCursor wait;
  // The engine is asked first, and the row leaves the list only after it agreed. A refusal keeps
  // the list as it was.
  if (adm_functions.ansi_DeleteRemoteNode(m_session, RowNode(*row)) != 0) {
    ShowError(IDS_CONNECTION_NOT_DELETED);
    return;
  }
  (void)m_list->DeleteItem(index);
}

void CNodeConnectionsDlg::OnReset() {
  CWaitCursor wait;
  const NodeConnectionRow* row = SelectedRow();
  if (row == nullptr) return;
  // Acts on the connection as the row names it and does not reload the list, so its figures stay
  // until the next refresh.
  const MV_Status st =
      kal_calls.SNC_Configure(m_session, kSncRetryNow, RowNode(*row), row->computer, kConnectionService, 0, 0);
  if (DaemonAbsent(st)) ShowError(IDS_SNC_NOT_RUNNING);
  else if (st != 0) ShowError(IDS_SNC_ERROR);
}

void CNodeConnectionsDlg::OnGetDirectory() {
  CWaitCursor wait;
  const NodeConnectionRow* row = SelectedRow();
  if (row == nullptr) return;
  // The request number has to be received but is not kept. Only a request that could not be made
  // is reported, and nothing here waits for the directory.
  std::uint32_t request = 0;
  if (kal_calls.RemoteNodeItemsReq(m_session, 0, RowNode(*row), &request) != 0) ShowError(IDS_DIRECTORY_FAILED);
}

// ---------------------------------------------------------------------------
// The node connection properties dialog.

CNodeConnectionDlg::CNodeConnectionDlg(BaseAccess* session, bool isNew, const QString& alias, std::uint16_t nodeId,
                                       const QString& computer, QWidget* parent)
    : CDialog(parent), m_bNew(isNew), m_session(session), m_alias(alias), m_computer(computer), m_nodeId(nodeId) {
  setWindowTitle(QStringLiteral("Node Connection Properties"));
  setObjectName(QString::number(IDD));

  // A label whose mnemonic reaches `edit`.
  const auto labelled = [this](QGridLayout* grid, int line, int column, const char* text, QLineEdit* edit) {
    // Id 0 leaves the label unnamed, as no code looks it up. The buddy makes the label's
    // underlined letter move the focus to the edit.
    QLabel* label = MakeStatic(0, QString::fromLatin1(text));
    label->setBuddy(edit);
    grid->addWidget(label, line, column);
    grid->addWidget(edit, line, column + 1);
  };

  auto* names = new QGridLayout;
  QLineEdit* computerEdit = MakeEdit(IDC_COMPUTER);
  computerEdit->setMaxLength(kComputerMax);
  labelled(names, 0, 0, "Computer &Name", computerEdit);
  QLineEdit* nodeEdit = MakeEdit(IDC_NODE_ID);
  nodeEdit->setMaxLength(kNodeIdDigits);
  labelled(names, 1, 0, "Node-&ID", nodeEdit);
  // The alias stays hidden: a known node's alias only keeps its node id
  // from being exchanged.
  QLineEdit* aliasEdit = MakeEdit(IDC_ALIAS);
  aliasEdit->setMaxLength(kAliasMax);
  aliasEdit->setEnabled(false);
  aliasEdit->hide();
  QLabel* aliasLabel = MakeStatic(0, QStringLiteral("&Alias"));
  aliasLabel->setBuddy(aliasEdit);
  aliasLabel->hide();

  auto* connections = new QGroupBox(QStringLiteral("Total Connections"), this);
  auto* cgrid = new QGridLayout(connections);
  QLineEdit* configured = MakeEdit(IDC_CONFIGURED, false, connections);
  configured->setMaxLength(kConfiguredDigits);
  labelled(cgrid, 0, 0, "&Configured", configured);
  labelled(cgrid, 1, 0, "Available", ReadOnlyEdit(this, IDC_AVAILABLE));
  labelled(cgrid, 2, 0, "Granted", ReadOnlyEdit(this, IDC_GRANTED));
  labelled(cgrid, 3, 0, "Failed", ReadOnlyEdit(this, IDC_FAILED));

  auto* retry = new QGroupBox(QStringLiteral("Connection Retry Time (mins)"), this);
  auto* rgrid = new QGridLayout(retry);
  labelled(rgrid, 0, 0, "&Max Retry", MakeEdit(IDC_MAX_RETRY));
  labelled(rgrid, 1, 0, "Next Retry", ReadOnlyEdit(this, IDC_NEXT_RETRY));
  labelled(rgrid, 2, 0, "Last Fail", ReadOnlyEdit(this, IDC_LAST_FAIL));
  rgrid->addWidget(MakeButton(IDC_RETRY_NOW, QStringLiteral("Re&try Now")), 3, 1);

  auto* requests = new QGroupBox(QStringLiteral("Requests Calls"), this);
  auto* qgrid = new QGridLayout(requests);
  labelled(qgrid, 0, 0, "Total", ReadOnlyEdit(this, IDC_TOTAL));
  labelled(qgrid, 1, 0, "Succesful", ReadOnlyEdit(this, IDC_SUCCESSFUL));
  labelled(qgrid, 2, 0, "Frees", ReadOnlyEdit(this, IDC_FREES));
  // A label and its edit take two columns, so the second set starts at 2 and fills 2 and 3, beside
  // the first in 0 and 1.
  labelled(qgrid, 0, 2, "In Queue", ReadOnlyEdit(this, IDC_IN_QUEUE));
  labelled(qgrid, 1, 2, "Cancels", ReadOnlyEdit(this, IDC_CANCELS));
  labelled(qgrid, 2, 2, "Retries", ReadOnlyEdit(this, IDC_RETRIES));

  auto* groups = new QHBoxLayout;
  groups->addWidget(connections);
  groups->addWidget(retry);
  auto* left = new QVBoxLayout;
  left->addLayout(names);
  left->addLayout(groups);
  left->addWidget(requests);

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(MakeButton(IDOK, QStringLiteral("OK"), true));
  buttons->addWidget(MakeButton(IDCANCEL, QStringLiteral("Cancel")));
  buttons->addWidget(MakeButton(IDC_REFRESH, QStringLiteral("&Refresh")));
  buttons->addWidget(MakeButton(ID_HELP, QStringLiteral("&Help")));
  buttons->addStretch();

  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(buttons);

  OnButton(IDC_REFRESH, [this] { OnRefresh(); });
  OnButton(IDC_RETRY_NOW, [this] { OnRetryNow(); });
  OnButton(ID_HELP, [] { theApp().WinHelp(HID_BASE_RESOURCE + IDD, HELP_CONTEXT); });
}

CNodeConnectionDlg::~CNodeConnectionDlg() {
  // Still null for a dialog that never fetched statistics, such as one for a new connection that
  // was not refreshed.
  if (m_stats != nullptr) (void)kal_calls.SncStatsListDestroy(&m_stats);
}

void CNodeConnectionDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Text(dx, IDC_COMPUTER, m_computer);
  DDV_MaxChars(dx, m_computer, kComputerMax);
  // Tested before the alias is exchanged below, so the value from before this pass decides. A node
  // with an alias keeps the id given to the constructor.
  if (m_alias.isEmpty()) {
    DDX_Int(dx, IDC_NODE_ID, m_nodeId);
    DDV_MinMaxInt(dx, m_nodeId, kNodeIdMin, kNodeIdMax);
  }
  DDX_Text(dx, IDC_ALIAS, m_alias);
  DDV_MaxChars(dx, m_alias, kAliasMax);
  DDX_Int(dx, IDC_CONFIGURED, m_configured);
  // The upper limit lets OnOK store the number in the record's single byte without loss.
  DDV_MinMaxInt(dx, m_configured, 0, kConfiguredMax);
  // The figures from here on are read back while saving too, even from disabled edits. Each edit
  // must therefore hold a number, which the loading pass in OnInitDialog provides; an empty one
  // would fail the save.
  DDX_Int(dx, IDC_AVAILABLE, m_available);
  DDX_Int(dx, IDC_GRANTED, m_granted);
  DDX_Int(dx, IDC_FAILED, m_failed);
  DDX_Int(dx, IDC_MAX_RETRY, m_maxRetry);
  DDX_Int(dx, IDC_NEXT_RETRY, m_nextRetry);
  DDX_Int(dx, IDC_LAST_FAIL, m_lastFailure);
  DDX_Int(dx, IDC_TOTAL, m_total);
  DDX_Int(dx, IDC_SUCCESSFUL, m_successful);
  DDX_Int(dx, IDC_FREES, m_frees);
  DDX_Int(dx, IDC_IN_QUEUE, m_inQueue);
  DDX_Int(dx, IDC_CANCELS, m_cancels);
  DDX_Int(dx, IDC_RETRIES, m_retries);
}

bool CNodeConnectionDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  for (int id : {IDC_NEXT_RETRY, IDC_LAST_FAIL, IDC_TOTAL, IDC_SUCCESSFUL, IDC_FREES, IDC_IN_QUEUE, IDC_CANCELS,
                 IDC_RETRIES, IDC_FAILED, IDC_GRANTED, IDC_AVAILABLE})
    if (QWidget* w = GetDlgItem(id)) w->setEnabled(false);
  // Service and access method are the same for every connection and are set once here. OnOK adds
  // name, host, node id and the configured count.
  m_node = KalRemoteNode{};
  CopyField(m_node.service, sizeof m_node.service, kRecordService, sizeof m_node.service - 1);
  m_node.accessMethod = KAL_RN_ENGINE;
  if (m_bNew) {
    // A node not yet added has no connection to retry, and no statistics are fetched for it.
    if (QWidget* w = GetDlgItem(IDC_RETRY_NOW)) w->setEnabled(false);
    return true;
  }
  if (kal_calls.ansi_GetRemoteNodesStats(m_session, &m_stats) == 0 && FindElement()) {
    FillFromElement();
    // The base class has already shown the initial members, so a second pass is needed to show the
    // fetched figures. If fetching fails, the dialog still opens with the initial ones.
    UpdateData(false);
  }
  // An existing connection keeps its identity; only its figures can be edited.
  for (int id : {IDC_COMPUTER, IDC_NODE_ID, IDC_ALIAS})
    if (QWidget* w = GetDlgItem(id)) w->setEnabled(false);
  return true;
}

// Searches the statistics already fetched and asks the engine for nothing. False means there are
// none yet or that they lack this node.
bool CNodeConnectionDlg::FindElement() {
  if (m_stats == nullptr) return false;
  const auto key = static_cast<std::uint16_t>(m_nodeId);
  return MV_ListGet(m_stats, &key, &m_element) == 0;
}

// Changes members only; callers follow with UpdateData(false) to show them.
void CNodeConnectionDlg::FillFromElement() {
  const std::uint32_t* c = m_element.stats.counters;
  const auto value = [c](int field) { return static_cast<std::int32_t>(c[field]); };
  const auto minutes = [c](int field) { return static_cast<std::int32_t>(c[field] / kSecondsPerMinute); };
  m_available = value(kSncAvailable);
  m_cancels = value(kSncCancels);
  m_frees = value(kSncFrees);
  m_inQueue = value(kSncInQueue);
  m_retries = value(kSncRetries);
  m_total = value(kSncTotal);
  m_configured = value(kSncConfigured);
  m_failed = value(kSncFailed);
  m_granted = value(kSncGranted);
  // Not a counter of its own: a total of 120 with 5 cancels shows 115.
  m_successful = m_total - m_cancels;
  m_lastFailure = minutes(kSncLastFailure);
  m_maxRetry = minutes(kSncMaxRetry);
  m_nextRetry = minutes(kSncNextRetry);
}

void CNodeConnectionDlg::OnRefresh() {
  CWaitCursor wait;
  // On failure the figures on screen stay. On success they are all overwritten, including a
  // configured count or maximum retry typed but not yet saved.
  if (kal_calls.ansi_GetRemoteNodesStats(m_session, &m_stats) != 0 || !FindElement()) return;
  FillFromElement();
  UpdateData(false);
}

void CNodeConnectionDlg::OnRetryNow() {
  CWaitCursor wait;
  // Taken from the member without a save pass. The button works only for existing nodes, whose
  // name edit is locked and so agrees with the member. The array must outlive the call, which
  // reads its bytes.
  const QByteArray host = m_computer.toLocal8Bit();
  const MV_Status st = kal_calls.SNC_Configure(m_session, kSncRetryNow, static_cast<std::uint16_t>(m_nodeId),
                                               host.constData(), kConnectionService, 0, 0);
  if (DaemonAbsent(st)) ShowError(IDS_SNC_NOT_RUNNING);
  else if (st != 0) ShowError(IDS_RETRY_FAILED);
}

void CNodeConnectionDlg::OnOK() {
  CWaitCursor wait;
  // Nothing is put in the record unless the whole pass succeeded, so the casts below see checked
  // values.
  if (!UpdateData(true)) return;
  CopyField(m_node.name, sizeof m_node.name, m_alias.toLocal8Bit(), kAliasMax);
  CopyField(m_node.host, sizeof m_node.host, m_computer.toLocal8Bit(), kComputerMax);
  m_node.nodeId = static_cast<std::uint16_t>(m_nodeId);
  m_node.flag = static_cast<std::uint8_t>(m_configured & 0xFF);

  // Stays true only if the engine accepted the change or there was nothing to change. Otherwise
  // the dialog remains open with the entries.
  bool done = true;
  if (m_bNew) {
    // Three kinds of failure get a message of their own: a computer name that was not found, a
    // problem with the other node, and everything else.
    const MV_Status st = adm_functions.ansi_AddRemoteNode(m_session, &m_node);
    done = st == 0;
    if (st == TRN_HOST_LOOKUP) ShowError(IDS_BAD_COMPUTER_NAME);
    else if (st == CAL_NODE_NOT_SERVED || st == CAL_NODE_EXISTS || st == ADM_UNKNOWN_NODE)
      ShowError(IDS_OTHER_NODE_MISSING);
    else if (st != 0) ShowError(IDS_NODE_NOT_ADDED);
  } else if (!FindElement()) {
    // Without the daemon's figures nothing tells whether anything changed.
    done = false;
  } else {
    const std::uint32_t* c = m_element.stats.counters;
    // The minutes are turned back into seconds to compare: 10 shown for 600 seconds gives 600
    // again and counts as unchanged. The 64-bit product keeps large entries from overflowing.
    const bool changed = static_cast<std::int64_t>(m_maxRetry) * kSecondsPerMinute != c[kSncMaxRetry] ||
                         static_cast<std::uint32_t>(m_configured) != c[kSncConfigured];
    // With nothing changed the engine is not called, and the dialog closes as if it had succeeded.
    if (changed && adm_functions.ansi_ModifyRemoteNode(m_session, &m_node) != 0) {
      ShowError(IDS_NODE_NOT_UPDATED);
      done = false;
    }
  }
  // IDOK is also what makes the list dialog fetch its rows again.
  if (done) EndDialog(IDOK);
}

}  // namespace admin
