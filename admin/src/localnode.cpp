/*
 * Shows the settings of an existing node, or gathers those of a new one and creates it; a null
 * session selects the second mode. For an existing node the constructor reads the values through
 * the session, and OK writes back nothing but the alias. For a new node DoDataExchange checks the
 * id, then OnOK has the services stopped, creates the node, starts the services again and has the
 * operator's password set. The time zone box and the region list are filled from one file and
 * follow each other through a number stored with every entry.
 */
#include "admin/localnode.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "admin/app.h"
#include "admin/calls.h"
#include "admin/changepassword.h"
#include "admin/resource.h"
#include "admin/strings.h"
#include "admin/ui.h"
#include "base/mv_list.h"
#include "base/ntsys.h"
#include "base/profile.h"
#include "nodeadm/admtable.h"
#include "nodeadm/nodeinit.h"
#include "nodeadm/services.h"
#include "nodeadm/status_text.h"
#include "pl/clock.h"
#include "pl/fs.h"
#include "pl/net.h"
#include "protocol/trn.h"
#include "wipe.h"

namespace admin {
namespace {

constexpr const char* kTimeZoneFile = "/users/kalvor/misc/timezone.ini";
// The section that holds the installation's default zone.
constexpr const char* kTimeZoneSection = "TIMEZONE";
constexpr std::uint16_t kComputerNameSize = 65;
constexpr std::uint16_t kServerProfileSize = 800;
// The host name buffer of the sign-in to the new node.
constexpr std::size_t kHostNameSize = 256;
// Stopped services take a moment to let go of the databases.
constexpr std::uint32_t kStopSettleMs = 900;

QString FromField(const char* text) { return QString::fromLocal8Bit(text); }

// This computer's name as the node entries name it; empty when it cannot be
// read.
QString ThisComputerName(int max) {
  std::string name;
  if (!pl::host_name(name)) return {};
  return QString::fromLocal8Bit(name.c_str()).left(max).toLower();
}

// A key of the server's node configuration for the node of `section`.
MV_Status ServerKey(BaseAccess* session, const std::string& section, std::uint32_t key, std::string* value) {
  // `value` is assigned on success alone, so a caller's earlier value survives a failure. The scan
  // is bounded by the buffer in case the text fills it.
  char text[kServerProfileSize] = {};
  const std::string name = LoadString(key).toStdString();
  const MV_Status st =
      kal_calls.Server_GetProfileStr(session, 0, kKalvorIni, section.c_str(), name.c_str(), text, sizeof text, "");
  if (st == 0) *value = std::string(text, strnlen(text, sizeof text));
  return st;
}

// Looks for the key anywhere inside the string of region keys. An empty key would be found in
// every string, so it is ruled out first.
bool IsRegionKey(const QString& key, const QString& regionKeys) {
  return !key.isEmpty() && regionKeys.contains(key, Qt::CaseInsensitive);
}

bool LessCaseless(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; }

// The node id the page's text names, 0 when it names none.
std::uint16_t NodeIdOf(const QString& text) {
  // Text that is not a number gives 0, and so does one beyond 16 bits: 70000 is turned into 0
  // rather than cut down to 4464.
  bool ok = false;
  const uint value = text.toUInt(&ok, 10);
  return ok && value <= 0xFFFF ? static_cast<std::uint16_t>(value) : 0;
}

}  // namespace

// The computer name starts as this computer's, which is right for a new node. For an existing node
// ReadNodeValues replaces it with the server's.
CInfoLocalNodesGeneralPage::CInfoLocalNodesGeneralPage(BaseAccess* session, QWidget* parent)
    : CPropertyPage(QStringLiteral("General"), parent),
      m_session(session),
      m_computerName(ThisComputerName(kComputerNameMax)),
      m_newNode(session == nullptr) {
  setObjectName(QString::number(IDD));
  auto* fields = new QGridLayout;
  struct Row {
    int id;
    const char* label;
  };
  const Row edits[] = {{IDC_COMPUTER_NAME, "&Computer Name"}, {IDC_NODE_ID, "&Node-ID"}, {IDC_ALIAS, "&Alias"}};
  int line = 0;
  for (const Row& r : edits) {
    QLineEdit* edit = MakeEdit(r.id);
    QLabel* label = MakeStatic(-1, QString::fromLatin1(r.label));
    label->setBuddy(edit);
    fields->addWidget(label, line, 0);
    fields->addWidget(edit, line, 1);
    ++line;
  }
  QComboBox* zones = MakeCombo(IDC_TIME_ZONE);
  zones->setEditable(false);
  QLabel* zoneLabel = MakeStatic(-1, QStringLiteral("&Time Zone"));
  zoneLabel->setBuddy(zones);
  fields->addWidget(zoneLabel, line, 0);
  fields->addWidget(zones, line, 1);
  ++line;
  QListWidget* regions = MakeListBox(IDC_REGION);
  QLabel* regionLabel = MakeStatic(-1, QStringLiteral("&Region"));
  regionLabel->setBuddy(regions);
  fields->addWidget(regionLabel, line, 0, Qt::AlignTop);
  fields->addWidget(regions, line, 1);
  fields->setColumnStretch(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  // Each of the two handlers changes the other control with that control's signals blocked, so
  // they cannot call each other in a loop.
  connect(zones, &QComboBox::currentIndexChanged, this, [this] { OnSelchangeTimeZone(); });
  connect(regions, &QListWidget::currentRowChanged, this, [this] { OnSelchangeRegion(); });
  if (session != nullptr) ReadNodeValues();
}

// Reads the values in order and stops at the first error, leaving the later members as they were:
// when the host name cannot be read, the id is shown without zone or alias.
void CInfoLocalNodesGeneralPage::ReadNodeValues() {
  std::uint16_t node = 0;
  if (kal_calls.NodeIdGetCurrent(m_session, &node) != 0) return;
  m_nodeId = QString::number(node);
  char host[kComputerNameSize] = {};
  if (kal_calls.HostNameServerGet(m_session, host, sizeof host) != 0) return;
  // Ends the text even if the name fills the buffer, since FromField reads up to a NUL.
  host[sizeof host - 1] = '\0';
  m_computerName = FromField(host);

  // A node's configuration section is named by its number in decimal.
  const std::string section = m_nodeId.toStdString();
  std::string zone;
  MV_Status st = ServerKey(m_session, section, IDS_KEY_TIMEZONE, &zone);
  // A node without a zone of its own takes the installation's default. Just the missing key leads
  // there; other errors end the reading.
  if (st == PROFILE_NO_KEY) st = ServerKey(m_session, kTimeZoneSection, IDS_KEY_DEFAULT, &zone);
  if (st != 0) return;
  m_timeZone = QString::fromLocal8Bit(zone.c_str()).left(kTimeZoneMax);

  std::string alias;
  st = ServerKey(m_session, section, IDS_KEY_ALIASES, &alias);
  // Having no alias is normal and leaves the field empty.
  if (st != 0 && st != PROFILE_NO_KEY) return;
  m_alias = QString::fromLocal8Bit(alias.c_str()).left(kAliasMax);
}

bool CInfoLocalNodesGeneralPage::OnInitDialog() {
  CWaitCursor wait;
  const std::pair<int, int> limits[] = {{IDC_COMPUTER_NAME, kComputerNameMax},
                                        {IDC_NODE_ID, kNodeIdMax},
                                        {IDC_ALIAS, kAliasMax}};
  for (const auto& [id, max] : limits) qobject_cast<QLineEdit*>(GetDlgItem(id))->setMaxLength(max);
  m_timeZones = qobject_cast<QComboBox*>(GetDlgItem(IDC_TIME_ZONE));
  m_regions = qobject_cast<QListWidget*>(GetDlgItem(IDC_REGION));

  // The lists must be filled before values are loaded into the page, because DoDataExchange looks
  // for the node's zone among the entries.
  if (!LoadTimeZones()) {
    ShowMessage(LoadString(IDS_TIMEZONE_FILE_ERROR), MB_OK);
    const QSignalBlocker block(m_timeZones);
    m_timeZones->clear();
    m_regions->clear();
    // The index 0 ties this one zone to no region, so the page stays usable without the file.
    m_timeZones->addItem(QStringLiteral("EST5EDT"), 0);
  }

  // A new node is made on this computer, so its name is shown but cannot be changed.
  if (m_newNode) {
    GetDlgItem(IDC_COMPUTER_NAME)->setEnabled(false);
  } else {
    // The alias lives in the node's own computer's configuration: only
    // there can it be changed.
    const QString here = ThisComputerName(kComputerNameMax);
    GetDlgItem(IDC_ALIAS)->setEnabled(!here.isEmpty() && here.compare(m_computerName, Qt::CaseInsensitive) == 0);
    for (int id : {IDC_COMPUTER_NAME, IDC_NODE_ID, IDC_TIME_ZONE, IDC_REGION}) GetDlgItem(id)->setEnabled(false);
  }
  return CPropertyPage::OnInitDialog();
}

// Each section of the file that has an index key is a zone. The index joins the zone to the
// regions listed under the section's region keys. Everything is gathered in local vectors first,
// so a failure leaves both controls untouched.
bool CInfoLocalNodesGeneralPage::LoadTimeZones() {
  struct Entry {
    QString name;
    std::uint32_t data;
  };
  std::vector<Entry> zones;
  std::vector<Entry> regions;
  const QString indexKey = LoadString(IDS_KEY_INDEX);
  const QString regionKeys = LoadString(IDS_REGION_KEYS);

  MV_ListHandle sections = nullptr;
  if (MV_GetProfileSections(kTimeZoneFile, &sections) != 0) return false;
  std::uint32_t sectionSize = 0;
  bool ok = MV_ListGetIdSize(sections, &sectionSize) == 0;
  // The extra byte keeps the text terminated when a name takes up its whole element.
  std::vector<char> section(sectionSize + 1, '\0');
  MV_Status walk = ok ? MV_ListGetFirst(sections, section.data(), nullptr) : MV_LIST_END;
  for (; ok && walk == 0; walk = MV_ListGetNext(sections, section.data(), nullptr)) {
    MV_ListHandle keys = nullptr;
    std::uint32_t keySize = 0;
    std::uint32_t valueSize = 0;
    // If one section cannot be read, the walk ends and the load fails as a whole; a partly filled
    // list is not shown.
    ok = MV_GetProfileSection(kTimeZoneFile, section.data(), &keys) == 0 &&
         MV_ListGetIdSize(keys, &keySize) == 0 && MV_ListGetDataSize(keys, &valueSize) == 0;
    std::vector<char> key(keySize + 1, '\0');
    std::vector<char> value(valueSize + 1, '\0');
    bool indexed = false;
    std::uint32_t index = 0;
    if (ok) {
      for (MV_Status k = MV_ListGetFirst(keys, key.data(), value.data()); k == 0 && !indexed;
           k = MV_ListGetNext(keys, key.data(), value.data())) {
        if (FromField(key.data()).compare(indexKey, Qt::CaseInsensitive) != 0) continue;
        indexed = true;
        // A value that is not a number gives 0, which lists the zone without regions.
        index = static_cast<std::uint32_t>(std::strtoul(value.data(), nullptr, 10));
      }
    }
    if (indexed) zones.push_back({FromField(section.data()), index});
    // The keys are walked a second time because a region key may stand before the index key, whose
    // number the regions need.
    if (indexed && index != 0) {
      for (MV_Status k = MV_ListGetFirst(keys, key.data(), value.data()); k == 0;
           k = MV_ListGetNext(keys, key.data(), value.data())) {
        const QString name = FromField(key.data());
        if (!IsRegionKey(name, regionKeys)) continue;
        // The first name under a key beginning with c becomes the zone's main region. With index 5
        // and the value "Boston, Miami", Boston is stored with kMainRegion + 5 and Miami with 5.
        const bool main = name.startsWith(QLatin1Char('c'), Qt::CaseInsensitive);
        bool first = true;
        for (QString region : FromField(value.data()).split(QLatin1Char(','))) {
          // Finds the first character that is neither blank nor tab, so that the spaces after a
          // comma are removed.
          const auto blanks = std::find_if(region.cbegin(), region.cend(), [](QChar c) {
            return c != QLatin1Char(' ') && c != QLatin1Char('\t');
          });
          region.remove(0, blanks - region.cbegin());
          if (!region.isEmpty()) regions.push_back({region, main && first ? kMainRegion + index : index});
          first = false;
        }
      }
    }
    // Done for each section, including one whose sizes could not be read.
    if (keys != nullptr) (void)MV_ListDestroy(&keys);
  }
  (void)MV_ListDestroy(&sections);
  // Only MV_LIST_END proves that all sections were seen; any other status means that the walk
  // broke off.
  if (!ok || walk != MV_LIST_END) return false;

  // Both lists are sorted, as the administrator looks names up in them.
  const auto byName = [](const Entry& a, const Entry& b) { return LessCaseless(a.name, b.name); };
  std::stable_sort(zones.begin(), zones.end(), byName);
  std::stable_sort(regions.begin(), regions.end(), byName);
  // Filling the controls changes their current entries, and the handlers must not react to that.
  const QSignalBlocker blockZones(m_timeZones);
  const QSignalBlocker blockRegions(m_regions);
  m_timeZones->clear();
  m_regions->clear();
  for (const Entry& z : zones) m_timeZones->addItem(z.name, z.data);
  for (const Entry& r : regions) {
    auto* item = new QListWidgetItem(r.name, m_regions);
    item->setData(Qt::UserRole, r.data);
  }
  // A combo box selects the first item it receives; this undoes it, so no zone is chosen until
  // DoDataExchange sets one.
  m_timeZones->setCurrentIndex(-1);
  return true;
}

void CInfoLocalNodesGeneralPage::DoDataExchange(CDataExchange* dx) {
  CPropertyPage::DoDataExchange(dx);
  DDX_Control(dx, IDC_TIME_ZONE, m_timeZones);
  DDX_Control(dx, IDC_REGION, m_regions);
  // A failed check ends the pass, so that its control is the one focused.
  DDX_Text(dx, IDC_COMPUTER_NAME, m_computerName);
  DDV_MaxChars(dx, m_computerName, kComputerNameMax);
  if (dx->failed()) return;
  DDX_Text(dx, IDC_NODE_ID, m_nodeId);
  DDV_MaxChars(dx, m_nodeId, kNodeIdMax);
  if (dx->failed()) return;
  // The id of an existing node cannot be edited, so the range is checked for a new one alone.
  if (dx->saving() && m_newNode) {
    bool ok = false;
    // Blanks around the number are allowed: " 012" is read as 12 and, if in range, kept as "12".
    const int id = m_nodeId.trimmed().toInt(&ok, 10);
    if (!ok || id < kNodeIdLowest || id > kNodeIdHighest) {
      ShowMessage(LoadString(IDS_NODE_ID_RANGE), MB_OK | MB_ICONEXCLAMATION);
      dx->Fail();
      return;
    }
    // The node's section is named by the number as the library writes it.
    m_nodeId = QString::number(id);
  }
  DDX_Text(dx, IDC_ALIAS, m_alias);
  DDV_MaxChars(dx, m_alias, kAliasMax);
  if (dx->failed()) return;
  dx->PrepareCtrl(m_timeZones);
  if (dx->saving()) {
    m_timeZone = m_timeZones->currentText();
    DDV_MaxChars(dx, m_timeZone, kTimeZoneMax);
  } else {
    // Compares beginnings, since the stored zone may have been cut to kTimeZoneMax characters. The
    // first match wins, and an empty zone matches the first entry.
    int found = -1;
    for (int i = 0; i < m_timeZones->count() && found < 0; ++i)
      if (m_timeZones->itemText(i).startsWith(m_timeZone, Qt::CaseInsensitive)) found = i;
    {
      const QSignalBlocker block(m_timeZones);
      m_timeZones->setCurrentIndex(found);
    }
    // Called directly because the signal was blocked above; it marks the region that belongs to
    // the zone.
    OnSelchangeTimeZone();
  }
}

// Marks the main region of the chosen zone, found by the number kMainRegion + index. A zone
// without one clears the region selection, so no region of another zone stays marked.
void CInfoLocalNodesGeneralPage::OnSelchangeTimeZone() {
  if (m_timeZones == nullptr || m_regions == nullptr || m_timeZones->currentIndex() < 0) return;
  const std::uint32_t index = m_timeZones->currentData().toUInt();
  if (index == 0) return;
  int found = -1;
  for (int i = 0; i < m_regions->count() && found < 0; ++i)
    if (m_regions->item(i)->data(Qt::UserRole).toUInt() == kMainRegion + index) found = i;
  const QSignalBlocker block(m_regions);
  m_regions->setCurrentRow(found);
  if (found < 0) m_regions->clearSelection();
}

// The opposite direction: any region, main or not, leads to its zone. The low 16 bits hold the
// index, so kMainRegion + 5 and plain 5 both select the zone with index 5.
void CInfoLocalNodesGeneralPage::OnSelchangeRegion() {
  if (m_timeZones == nullptr || m_regions == nullptr || m_regions->currentItem() == nullptr) return;
  const std::uint32_t index = m_regions->currentItem()->data(Qt::UserRole).toUInt() & 0xFFFFu;
  if (index == 0) return;
  const QSignalBlocker block(m_timeZones);
  m_timeZones->setCurrentIndex(m_timeZones->findData(index));
}

void CInfoLocalNodesGeneralPage::OnOK() {
  if (!m_newNode) {
    // Another computer's node is not described in this computer's
    // configuration; a node of the same id there must keep its own alias.
    if (!GetDlgItem(IDC_ALIAS)->isEnabled()) return;
    const std::string section = m_nodeId.toStdString();
    const std::string key = LoadString(IDS_KEY_ALIASES).toStdString();
    const std::string alias = m_alias.toLocal8Bit().toStdString();
    (void)MV_UpdateProfileStr(kKalvorIni, section.c_str(), key.c_str(), alias.c_str());
    return;
  }

  // False covers both a refusal by the administrator and an error; in either case nothing has been
  // created.
  if (!StopServicesPrompt()) return;
  const std::string node = m_nodeId.toStdString();
  const std::string alias = m_alias.toLocal8Bit().toStdString();
  const std::string zone = m_timeZone.toLocal8Bit().toStdString();
  MV_Status st = 0;
  {
    // The wait cursor ends with this scope, before a message can appear.
    CWaitCursor wait;
    st = adm_functions.adm_InitNode(node.c_str(), alias.c_str(), zone.c_str(), 0);
  }
  switch (st) {
    case 0: break;
    case ADM_NODE_EXISTS:
    case ADM_DIRECTORY_EXISTS:
    case NT_SYS_ACCESS_DENIED:
    case MV_LIST_DUPLICATE: {
      // These four results lead to a question instead of an error. The last argument of
      // adm_InitNode is 1 only after a yes here; the first attempt passes 0.
      if (ShowMessage(LoadString(IDS_NODE_EXISTS), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
      CWaitCursor wait;
      st = adm_functions.adm_InitNode(node.c_str(), alias.c_str(), zone.c_str(), 1);
      if (st != 0) {
        ShowMessage(LoadString(IDS_INIT_NODE_FAILED), MB_OK | MB_ICONEXCLAMATION);
        return;
      }
      break;
    }
    // Creation was turned down because services still run, so the user is told and the method
    // ends.
    case ADM_SERVICES_UP: ShowMessage(LoadString(IDS_SERVER_STILL_UP), MB_OK | MB_ICONEXCLAMATION); return;
    default: ShowMessage(LoadString(IDS_INIT_NODE_FAILED), MB_OK | MB_ICONEXCLAMATION); return;
  }

  // The node exists from here on, whatever fails next; the administrator is
  // told what did.
  if (const MV_Status failed = InitializeNode(m_nodeId); failed != 0) {
    ShowMessage(FormatString(IDS_NODE_SETUP_FAILED, QString::fromStdString(AdmStatusText(failed))),
                MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  // Left out when the setup above fails, even though the node exists by then.
  theApp().UpdateTitle(QStringLiteral(" "));
}

// True means that no service is running any more and the node can be created. If none was running
// to begin with, nothing is asked.
bool CInfoLocalNodesGeneralPage::StopServicesPrompt() {
  MV_Status st = adm_functions.adm_Kalstatus();
  // The first call may come before the administration library is set up; it is then initialised
  // and asked once more.
  if (st == ADM_HOOK_NOT_SET) {
    (void)adm_Init();
    st = adm_functions.adm_Kalstatus();
  }
  if (st != 0) return false;
  int row = 0;
  std::uint32_t running = 0;
  // The loop can end in three ways: past the last row, which means no service runs; at a service
  // with running instances, with st 0; or on an error.
  for (st = GetFirstService(&row); st == 0; st = GetNextService(&row)) {
    st = GetServiceInstances(row, &running);
    if (st != 0 || running > 0) break;
  }
  if (st == ADM_ROW_OUT_OF_RANGE) return true;
  if (st != 0) return false;

  if (ShowMessage(LoadString(IDS_STOP_SERVICES), MB_YESNO | MB_ICONQUESTION) != IDYES) return false;
  const MV_Status stopped = adm_functions.adm_StopServices();
  // The wait comes before the result is looked at, so it takes place even when stopping failed.
  pl::sleep_ms(kStopSettleMs);
  if (stopped != 0) return false;
  // The program's session went with the engine.
  return theApp().SignOut() == 0;
}

MV_Status CInfoLocalNodesGeneralPage::InitializeNode(const QString& nodeId) {
  // The services must be up before the node can be opened below.
  if (const MV_Status st = adm_functions.adm_StartServices(); st != 0) return st;
  std::string host;
  // A name that would leave no room for the NUL in kHostNameSize is refused, so 255 characters is
  // the longest accepted.
  if (!pl::host_name(host) || host.empty() || host.size() >= kHostNameSize) return TRN_NO_HOST;

  // Node creation gives the system operator a first password of its own,
  // alone in a file only the installation's user reads; a node made without
  // one signs on with the empty password.
  const std::string file = OperatorPassWordFile("sysop", NodeIdOf(nodeId));
  std::string password;
  const bool first = pl::read_text_file(file, password);
  // Keeps the first line only. Without a line break find gives npos, min turns that into the size,
  // and nothing is erased.
  if (first) password.erase(std::min(password.find('\n'), password.size()));
  else password.clear();

  const std::string node = nodeId.toStdString();
  BaseAccess* session = nullptr;
  MV_Status st = adm_functions.ansi_NodeOpen(host.c_str(), node.c_str(), password.c_str(), &session);
  // The file's name is passed on only if the password was read from it, so the closing message
  // names a file that really holds it.
  if (st == 0) SetNodePassword(session, LoadString(IDS_NODE_PASSWORD), password, first ? file : std::string());
  // The copy is cleared as soon as it is no longer needed, whether or not the node was opened.
  Wipe(password);
  if (session != nullptr) {
    // A session is closed even after a failed open that left one behind. The earlier error takes
    // precedence over one from closing.
    const MV_Status closed = adm_functions.ansi_NodeClose(&session);
    if (st == 0) st = closed;
  }
  return st;
}

// Offers the dialog until a password is set or the administrator declines. After cancelling, yes
// opens it again, while no leads to a message saying which password the node is left with.
void CInfoLocalNodesGeneralPage::SetNodePassword(BaseAccess* session, const QString& caption,
                                                 const std::string& current, const std::string& passwordFile) {
  // The dialog itself refuses an empty password and says why a change
  // failed; leaving it without a password set is asked about.
  for (;;) {
    // The administrator is not asked for the password the node was made
    // with: the dialog is given it, out of sight, as the old one the
    // engine wants before it lets the operator's password change.
    CChangePasswordDlg dlg(session, this, &caption, true);
    // Prepare runs ahead of DoModal because the controls are changed before the dialog is shown.
    dlg.Prepare();
    for (int id : {IDC_OLD_PASSWORD_LABEL, IDC_OLD_PASSWORD}) {
      dlg.GetDlgItem(id)->setEnabled(false);
      dlg.GetDlgItem(id)->hide();
    }
    qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_OLD_PASSWORD))->setText(QString::fromStdString(current));
    if (dlg.DoModal() == IDOK) return;
    if (ShowMessage(LoadString(IDS_SET_NODE_PASSWORD), MB_YESNO | MB_ICONQUESTION) != IDYES) break;
  }
  // With a file the message tells where the first password can be read; without one it says that
  // the node has none.
  if (!passwordFile.empty())
    ShowMessage(FormatString(IDS_NODE_FIRST_PASSWORD, QString::fromStdString(passwordFile)),
                MB_OK | MB_ICONEXCLAMATION);
  else ShowMessage(LoadString(IDS_NODE_WITHOUT_PASSWORD), MB_OK | MB_ICONEXCLAMATION);
}

CInfoLocalNodesSheet::CInfoLocalNodesSheet(std::uint32_t caption, BaseAccess* session, QWidget* parent,
                                           int firstPage)
    : CInfoLocalNodesSheet(LoadString(caption), session, parent, firstPage) {}

// The security page works on an open node, so it is added only when there is a session. Both pages
// are members of the sheet and live as long as it does.
CInfoLocalNodesSheet::CInfoLocalNodesSheet(const QString& caption, BaseAccess* session, QWidget* parent,
                                           int firstPage)
    : CPropertySheet(caption, parent, firstPage), m_generalPage(session), m_securityPage(session) {
  AddPage(&m_generalPage);
  if (session != nullptr) AddPage(&m_securityPage);
}

bool CInfoLocalNodesSheet::OnInitDialog() {
  CPropertySheet::OnInitDialog();
  MoveOkCancelRight();
  return true;
}

}  // namespace admin
