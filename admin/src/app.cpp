/*
 * Keeps the main window and the one administration session, and stands between the menu and the
 * dialogs. OnCommand maps a command id to a handler that mostly runs a dialog or sheet modally,
 * while OnUpdateCommand enables menu items from the same session pointer and from the running
 * services. Among the dialogs, sign-in alone is handed the pointer's address, so that it can
 * replace the session. InitInstance runs before the event loop and ExitInstance after it, while
 * the window still exists. The profile methods read and write the current user's settings under
 * one registry key.
 */
#include "admin/app.h"

#include <memory>

#include "admin/changepassword.h"
#include "admin/connections.h"
#include "admin/iteminfo.h"
#include "admin/localnode.h"
#include "admin/mainframe.h"
#include "admin/resource.h"
#include "admin/search.h"
#include "admin/services.h"
#include "admin/signin.h"
#include "admin/strings.h"
#include "admin/ui.h"
#include "base/logdir.h"
#include "base/profile.h"
#include "nodeadm/admtable.h"
#include "nodeadm/services.h"
#include "pl/bytes.h"
#include "pl/registry.h"
#include "protocol/eng_status.h"

namespace admin {
namespace {

constexpr const char* kLogName = "dorvanix.log";

// Commands that have no help of their own.
constexpr std::uint32_t kNoHelp[] = {
    ID_CONNECTIONS_DELETE,
    ID_NODE_SECURITY,
    ID_CONNECTIONS_PROPERTIES,
    ID_NODE_SIGNIN,
    ID_NODE_CHANGEPASSWORD,
    ID_NODE_CHANGEPASSWORD + 1,
    ID_NODE_CHANGEPASSWORD + 2,
    ID_NODE_CHANGEPASSWORD + 3,
    ID_SERVICES_PROPERTIES,
    ID_NODE_NEWLOCALNODE,
    ID_NODE_PROPERTIES,
    ID_USER_NEW,
    ID_RESOURCE_NEW,
    ID_CONNECTIONS_NEW,
    ID_APP_ABOUT,
    ID_APP_EXIT,
    ID_VIEW_STATUS_BAR,
};

// A running count after a fresh status; a failure leaves it 0.
std::uint32_t RunningCount(int row) {
  // The status call comes first so that the count read below is current. Entries of adm_functions
  // are tested for null before use, since the program keeps running after a failed adm_Init.
  if (adm_functions.adm_Kalstatus != nullptr) (void)adm_functions.adm_Kalstatus();
  std::uint32_t count = 0;
  if (GetServiceInstances(row, &count) != 0) count = 0;
  return count;
}

// Closes *session; a session that was no longer open counts as closed.
MV_Status CloseSession(BaseAccess** session) {
  if (adm_functions.ansi_NodeClose == nullptr) return 0;
  const MV_Status st = adm_functions.ansi_NodeClose(session);
  // Treating "not open" as success lets ExitInstance go on to stop the log when the session has
  // already ended.
  return st == CAL_BASE_NOT_OPEN ? 0 : st;
}

// The key of one section of the application's profile.
std::string SectionKey(const CDorvanixApp& app, const QString& section) {
  return app.ProfileKey() + "\\" + section.toStdString();
}

}  // namespace

CDorvanixApp::CDorvanixApp() = default;

// Does nothing after a normal run: main deletes the frame and nulls the pointer while the
// QApplication still exists, which this static object outlives.
CDorvanixApp::~CDorvanixApp() { delete m_pMainWnd; }

CDorvanixApp& theApp() {
  static CDorvanixApp app;
  return app;
}

// The key is built from table texts, so changing one of those strings makes the program look for
// its saved settings elsewhere.
std::string CDorvanixApp::ProfileKey() const {
  return "Software\\" + LoadString(IDS_REGISTRY_COMPANY).toStdString() + "\\" +
         LoadString(IDS_REGISTRY_PRODUCT).toStdString() + "\\" + LoadString(IDS_APP_TITLE).toStdString();
}

// Shows the window first, then sets up the administration library, the log and the node version
// check, each step running only if the one before allowed it. Every path returns true, so a failed
// step costs only the steps after it.
bool CDorvanixApp::InitInstance() {
  if (m_pMainWnd == nullptr) m_pMainWnd = new CMainFrame;
  UpdateTitle(QStringLiteral(" "));
  m_pMainWnd->show();

  // The administration library's failures at start are not shown: the
  // program runs on with what it could set up.
  if (adm_Init() != 0) return true;
  char dir[261];
  // Only a status that IsProfileError accepts ends the setup here; any other nonzero status
  // carries on with the directory in dir.
  if (const MV_Status st = MV_LogDirGet(kKalvorIni, dir, sizeof dir); st != 0 && IsProfileError(st)) return true;
  m_logFile = MV_LogPath(dir, kLogName);
  if (adm_functions.ansi_StartLog == nullptr || adm_functions.ansi_StartLog(m_logFile.c_str()) != 0) return true;
  if (adm_functions.adm_CheckNodeVersions != nullptr) (void)adm_functions.adm_CheckNodeVersions();
  return true;
}

int CDorvanixApp::ExitInstance() {
  MV_Status st = 0;
  if (m_session != nullptr) st = CloseSession(&m_session);
  // The log is stopped only after the session closed without error, or when there was none;
  // otherwise it is left running.
  if (st == 0 && adm_functions.ansi_StopLog != nullptr) (void)adm_functions.ansi_StopLog();
  return 0;
}

void CDorvanixApp::UpdateTitle(const QString& text) {
  if (m_pMainWnd == nullptr) return;
  // Without a session the caller's text is dropped for a single space, so a title can't go on
  // naming a node after sign-out.
  const QString shown = m_session == nullptr ? QStringLiteral(" ") : text;
  m_pMainWnd->setWindowTitle(FormatString(IDS_MAINFRAME_TITLE, shown));
}

MV_Status CDorvanixApp::SignOut() {
  MV_Status st = 0;
  if (m_session != nullptr && adm_functions.ansi_NodeClose != nullptr)
    st = adm_functions.ansi_NodeClose(&m_session);
  // The session is gone for the program whatever the close said.
  m_session = nullptr;
  // Must follow the clearing of m_session: UpdateTitle looks at the pointer to decide whether to
  // show the text.
  UpdateTitle(QString());
  return st;
}

void CDorvanixApp::WinHelp(std::uint32_t data, std::uint32_t command) {
  // Help data for a command is its id plus HID_BASE_COMMAND, so the ids listed in kNoHelp are
  // dropped silently. Requests with data 0, or based on HID_BASE_RESOURCE, pass through.
  for (const std::uint32_t id : kNoHelp)
    if (data == HID_BASE_COMMAND + id) return;
  Ui().WinHelp(data, command);
}

void CDorvanixApp::OnAppAbout() {
  CAboutDlg dlg(m_pMainWnd);
  (void)dlg.DoModal();
}

void CDorvanixApp::OnServicesProperties() {
  CServicesDlg dlg(m_pMainWnd);
  (void)dlg.DoModal();
}

void CDorvanixApp::OnNodeSignIn() {
  CSignInDlg dlg(&m_session, m_pMainWnd);
  (void)dlg.DoModal();
}

void CDorvanixApp::OnNodeChangePassword() {
  CChangePasswordDlg dlg(m_session, m_pMainWnd, nullptr, true);
  (void)dlg.DoModal();
}

void CDorvanixApp::OnNodeNewLocalNode() {
  std::unique_ptr<CInfoLocalNodesSheet> sheet;
  {
    // The inner block limits the wait cursor to building the sheet; it has to be gone before
    // DoModal hands control to the user. The pointer is declared outside so the sheet survives the
    // block.
    CWaitCursor wait;
    sheet = std::make_unique<CInfoLocalNodesSheet>(IDS_NEW_LOCAL_NODE, nullptr, m_pMainWnd);
  }
  (void)sheet->DoModal();
}

void CDorvanixApp::OnNodeProperties() {
  // The sheet reads the node's values from the engine as it is made.
  std::unique_ptr<CInfoLocalNodesSheet> sheet;
  {
    CWaitCursor wait;
    sheet = std::make_unique<CInfoLocalNodesSheet>(IDS_NODE_PROPERTIES, m_session, m_pMainWnd);
  }
  (void)sheet->DoModal();
}

void CDorvanixApp::OnUserNew() {
  CInfoUserSheet sheet(m_session, nullptr, IDS_NEW_USER, m_pMainWnd);
  (void)sheet.DoModal();
}

void CDorvanixApp::OnResourceNew() {
  CInfoResourceSheet sheet(m_session, nullptr, IDS_NEW_RESOURCE, m_pMainWnd);
  (void)sheet.DoModal();
}

void CDorvanixApp::OnUserProperties() {
  // The last argument is the index of the first page: 0 opens on users, and 1, in
  // OnResourceProperties, on resources. Browse mode supplies the Properties, Copy and Delete
  // buttons.
  CSearchSheet sheet(m_session, IDS_SEARCH, m_pMainWnd, CSearchSheet::kAllPages, true, 0);
  (void)sheet.DoModal();
}

void CDorvanixApp::OnResourceProperties() {
  CSearchSheet sheet(m_session, IDS_SEARCH, m_pMainWnd, CSearchSheet::kAllPages, true, 1);
  (void)sheet.DoModal();
}

void CDorvanixApp::OnConnectionsNew() {
  CNodeConnectionDlg dlg(m_session, true, QString(), 0, QString(), m_pMainWnd);
  (void)dlg.DoModal();
}

void CDorvanixApp::OnConnectionsProperties() {
  CNodeConnectionsDlg dlg(m_session, m_pMainWnd);
  (void)dlg.DoModal();
}

// Returns false for an id it doesn't handle. Properties, Copy and Delete of a kind share one
// handler, because the user must first find the item in the search sheet and then press the button
// there.
bool CDorvanixApp::OnCommand(std::uint32_t id) {
  switch (id) {
    case ID_APP_ABOUT: OnAppAbout(); return true;
    case ID_SERVICES_PROPERTIES: OnServicesProperties(); return true;
    case ID_NODE_SIGNIN: OnNodeSignIn(); return true;
    case ID_NODE_CHANGEPASSWORD: OnNodeChangePassword(); return true;
    case ID_NODE_NEWLOCALNODE: OnNodeNewLocalNode(); return true;
    case ID_NODE_PROPERTIES: OnNodeProperties(); return true;
    case ID_USER_NEW: OnUserNew(); return true;
    case ID_RESOURCE_NEW: OnResourceNew(); return true;
    case ID_USER_PROPERTIES:
    case ID_USER_COPY:
    case ID_USER_DELETE: OnUserProperties(); return true;
    case ID_RESOURCE_PROPERTIES:
    case ID_RESOURCE_COPY:
    case ID_RESOURCE_DELETE: OnResourceProperties(); return true;
    case ID_CONNECTIONS_NEW: OnConnectionsNew(); return true;
    case ID_CONNECTIONS_PROPERTIES:
    case ID_CONNECTIONS_DELETE: OnConnectionsProperties(); return true;
    case ID_HELP_CONTENTS: WinHelp(0, HELP_INDEX); return true;
    case ID_HELP_SEARCH: WinHelp(0, HELP_FINDER); return true;
    case ID_HELP: WinHelp(HID_BASE_RESOURCE + IDR_MAINFRAME, HELP_CONTEXT); return true;
    default: return false;
  }
}

bool CDorvanixApp::OnUpdateCommand(CCmdUI* ui) {
  switch (ui->m_nID) {
    case ID_NODE_SIGNIN: OnUpdateNodeSignIn(ui); return true;
    case ID_CONNECTIONS_DELETE:
    case ID_CONNECTIONS_NEW:
    case ID_CONNECTIONS_PROPERTIES: OnUpdateConnections(ui); return true;
    case ID_USER_NEW:
    case ID_USER_PROPERTIES:
    case ID_USER_COPY:
    case ID_USER_DELETE:
    case ID_RESOURCE_NEW:
    case ID_RESOURCE_PROPERTIES:
    case ID_RESOURCE_COPY:
    case ID_RESOURCE_DELETE:
    case ID_NODE_CHANGEPASSWORD:
    case ID_NODE_PROPERTIES: OnUpdateSignedIn(ui); return true;
    default: return false;
  }
}

void CDorvanixApp::OnUpdateNodeSignIn(CCmdUI* ui) { ui->Enable(RunningCount(kEngineRow) > 0); }

void CDorvanixApp::OnUpdateConnections(CCmdUI* ui) {
  // The session test comes first, so while signed out no service status is requested.
  ui->Enable(m_session != nullptr && RunningCount(kConnectionsRow) > 0);
}

void CDorvanixApp::OnUpdateSignedIn(CCmdUI* ui) { ui->Enable(m_session != nullptr); }

int CDorvanixApp::GetProfileInt(const QString& section, const QString& entry, int dflt) const {
  pl::reg::Value v;
  // A missing value, another type or a size other than four bytes gives dflt. The bytes are
  // little-endian: 2C 01 00 00 reads as 300, and FF FF FF FF as -1, matching what WriteProfileInt
  // stores.
  if (pl::reg::read_value(pl::reg::Hive::kCurrentUser, SectionKey(*this, section), entry.toStdString(), v) != 0 ||
      v.type != pl::reg::Type::kDword || v.bytes.size() != 4)
    return dflt;
  return static_cast<int>(pl::get_le32(v.bytes.data()));
}

QString CDorvanixApp::GetProfileString(const QString& section, const QString& entry, const QString& dflt) const {
  std::string text;
  // Only a failed read gives dflt; a stored empty string comes back empty. Text crosses as UTF-8
  // in both directions.
  if (pl::reg::read_string(pl::reg::Hive::kCurrentUser, SectionKey(*this, section), entry.toStdString(), text) !=
      0)
    return dflt;
  return QString::fromStdString(text);
}

bool CDorvanixApp::WriteProfileInt(const QString& section, const QString& entry, int value) {
  const std::string key = SectionKey(*this, section);
  // The section's key is created before the value is written, and a failure here leaves the value
  // unwritten.
  if (pl::reg::create_key(pl::reg::Hive::kCurrentUser, key) != 0) return false;
  pl::reg::Value v;
  v.type = pl::reg::Type::kDword;
  v.bytes.resize(4);
  pl::put_le32(v.bytes.data(), static_cast<std::uint32_t>(value));
  return pl::reg::write_value(pl::reg::Hive::kCurrentUser, key, entry.toStdString(), v) == 0;
}

bool CDorvanixApp::WriteProfileString(const QString& section, const QString& entry, const QString& value) {
  const std::string key = SectionKey(*this, section);
  if (pl::reg::create_key(pl::reg::Hive::kCurrentUser, key) != 0) return false;
  return pl::reg::write_string(pl::reg::Hive::kCurrentUser, key, entry.toStdString(), value.toStdString()) == 0;
}

}  // namespace admin
