/*
 * Runs the dialog that asks for a password and a "computer,node" text and opens a session on that
 * node. The host list is filled from the stored recent entries and from the local nodes, and a
 * successful sign-in puts its entry first and stores the list again. OK closes the session held
 * through the caller's pointer, splits the typed text and opens the new session into the same
 * pointer; a failed opening is told in a message and leaves the dialog open with that pointer
 * null.
 */
#include "admin/signin.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <string>

#include "admin/app.h"
#include "admin/resource.h"
#include "admin/strings.h"
#include "admin/ui.h"
#include "client/status.h"
#include "nodeadm/admtable.h"
#include "nodeadm/nodeinit.h"
#include "nodeadm/status.h"
#include "nodeadm/status_text.h"
#include "pl/net.h"
#include "protocol/trn.h"
#include "wipe.h"

namespace admin {

namespace {

constexpr int kPassWordMax = 16;
constexpr int kHostTextMax = 256;
constexpr int kRecentHostsKept = 4;
const QString kSection = QStringLiteral("Recent Hosts");

// The first string of the list that begins with `text`, case ignored; -1.
int FindPrefix(const QComboBox* combo, const QString& text) {
  for (int i = 0; i < combo->count(); ++i)
    if (combo->itemText(i).startsWith(text, Qt::CaseInsensitive)) return i;
  return -1;
}

// The banner under the fields: a band of blue with the program's name.
QPixmap Banner() {
  QPixmap pixmap(320, 48);
  QPainter painter(&pixmap);
  QLinearGradient band(0, 0, pixmap.width(), 0);
  band.setColorAt(0, QColor(0x1f, 0x3a, 0x68));
  band.setColorAt(1, QColor(0x6f, 0x9f, 0xd8));
  painter.fillRect(pixmap.rect(), band);
  painter.setPen(QColor(0xff, 0xff, 0xff, 0x50));
  // Eight columns (x from 210 to 308) and four rows (y from 8 to 38) of outlines; the translucent
  // pen lets the band show through.
  for (int x = 210; x < pixmap.width(); x += 14)
    for (int y = 8; y < pixmap.height() - 6; y += 10) painter.drawRect(x, y, 10, 6);
  QFont font = painter.font();
  font.setBold(true);
  font.setPointSize(16);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(pixmap.rect().adjusted(14, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   LoadString(IDS_APP_TITLE));
  return pixmap;
}

// The machine's name as the local nodes' entries name it.
QString LocalComputerName() {
  std::string name;
  if (!pl::host_name(name)) return {};
  return QString::fromLocal8Bit(name.c_str()).toLower();
}

}  // namespace

// `session` is the address of the caller's own pointer: OnOK replaces what it points to, so that
// pointer must outlive the dialog.
CSignInDlg::CSignInDlg(BaseAccess** session, QWidget* parent) : CDialog(parent), m_session(session) {
  setWindowTitle(QStringLiteral("Administrator Sign-In"));
  setObjectName(QString::number(IDD_SIGNIN));
  QLineEdit* password = MakeEdit(IDC_SIGNIN_PASSWORD, true);
  password->setMaxLength(kPassWordMax);
  QComboBox* host = MakeCombo(IDC_SIGNIN_HOST);
  host->setMinimumWidth(220);
  QLabel* passwordLabel = MakeStatic(-1, QStringLiteral("&Password"));
  passwordLabel->setBuddy(password);
  QLabel* hostLabel = MakeStatic(-1, QStringLiteral("Computer Name, &Node"));
  hostLabel->setBuddy(host);

  auto* fields = new QGridLayout;
  fields->addWidget(passwordLabel, 0, 0);
  fields->addWidget(password, 0, 1);
  fields->addWidget(hostLabel, 1, 0);
  fields->addWidget(host, 1, 1);
  auto* banner = new QLabel(this);
  banner->setObjectName(QString::number(IDB_SIGNIN_BANNER));
  banner->setPixmap(Banner());
  auto* left = new QVBoxLayout;
  left->addLayout(fields);
  left->addWidget(banner);
  left->addStretch();

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(MakeButton(IDOK, QStringLiteral("OK"), true));
  buttons->addWidget(MakeButton(IDCANCEL, QStringLiteral("Cancel")));
  buttons->addWidget(MakeButton(ID_HELP, QStringLiteral("&Help")));
  buttons->addStretch();
  OnButton(ID_HELP, [] { theApp().WinHelp(HID_BASE_RESOURCE + IDD_SIGNIN); });

  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(buttons);
  setTabOrder(password, host);
}

// Covers a dialog destroyed without OnOK or OnCancel having run to its end.
CSignInDlg::~CSignInDlg() { WipePassWord(); }

void CSignInDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_SIGNIN_HOST, m_combo);
  DDX_Text(dx, IDC_SIGNIN_PASSWORD, m_password);
  DDV_MaxChars(dx, m_password, kPassWordMax);
  DDX_Text(dx, IDC_SIGNIN_HOST, m_hostNode);
}

bool CSignInDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_combo->lineEdit()->setMaxLength(kHostTextMax);
  LoadRecentHosts();
  return true;
}

void CSignInDlg::LoadRecentHosts() {
  CDorvanixApp& app = theApp();
  const QString computer = LocalComputerName();
  m_combo->setUpdatesEnabled(false);
  m_combo->clear();
  // A stored count above four is cut to what SaveRecentHosts writes; zero or a negative one skips
  // the loop.
  const int count = std::min(app.GetProfileInt(kSection, QStringLiteral("HostCount"), 0), kRecentHostsKept);
  for (int i = 0; i < count; ++i) {
    m_recentHosts[static_cast<std::size_t>(i)] =
        app.GetProfileString(kSection, QStringLiteral("Host%1").arg(i + 1), QString());
    if (!m_recentHosts[static_cast<std::size_t>(i)].isEmpty())
      m_combo->addItem(m_recentHosts[static_cast<std::size_t>(i)]);
  }

  MV_ListHandle nodes = nullptr;
  MV_Status st = adm_functions.ansi_GetNodeAliases(&nodes);
  if (st == 0) {
    char id[kAdmSectionSize] = {};
    char data[kAdmAliasDataSize] = {};
    for (st = MV_ListGetFirst(nodes, id, data); st == 0; st = MV_ListGetNext(nodes, id, data)) {
      // The length is bounded by the alias field's size, so the read stops there even without a
      // terminating zero. A node without an alias is listed by its id.
      const QString alias = QString::fromLocal8Bit(data, static_cast<qsizetype>(strnlen(data, kAdmAliasesSize)));
      const QString entry = computer + QLatin1Char(',') + (alias.isEmpty() ? QString::fromLocal8Bit(id) : alias);
      if (FindPrefix(m_combo, entry) < 0) m_combo->addItem(entry);
    }
  }
  // The first item added to an empty combo box becomes the current one and fills the edit, so both
  // are reset before the text is chosen.
  m_combo->setCurrentIndex(-1);
  m_combo->clearEditText();
  // MV_LIST_END means the aliases were read to their end. Then the text of the last sign-in is
  // offered, or the first recent host if none is stored; after another status the edit stays
  // empty.
  if (st == MV_LIST_END) {
    const QString server = app.GetProfileString(kSection, QStringLiteral("HostServer"), QString());
    m_combo->setEditText(server.isEmpty() ? m_recentHosts[0] : server);
  }
  m_combo->setUpdatesEnabled(true);
  if (nodes != nullptr) (void)MV_ListDestroy(&nodes);
}

void CSignInDlg::SaveRecentHosts(const QString& text) {
  const int found = FindPrefix(m_combo, text);
  if (found >= 0) {
    // Moves the entry to the front: with a,1 b,2 c,3 in the list, signing in to c,3 gives c,3 a,1
    // b,2. The changes can move the current item, so the text is set again.
    m_combo->removeItem(found);
    m_combo->insertItem(0, text);
    m_combo->setCurrentIndex(-1);
    m_combo->setEditText(text);
    if (auto* view = m_combo->view()) view->scrollTo(m_combo->model()->index(found, 0), QListView::PositionAtTop);
  } else {
    m_combo->insertItem(0, text);
  }
  CDorvanixApp& app = theApp();
  // The list also holds local nodes and may be longer than what is kept: with five entries, Host1
  // to Host4 are written and HostCount is 4.
  const int count = std::min(m_combo->count(), kRecentHostsKept);
  for (int i = 0; i < count; ++i)
    (void)app.WriteProfileString(kSection, QStringLiteral("Host%1").arg(i + 1), m_combo->itemText(i));
  (void)app.WriteProfileInt(kSection, QStringLiteral("HostCount"), count);
  (void)app.WriteProfileString(kSection, QStringLiteral("HostServer"), text);
}

void CSignInDlg::OnOK() {
  CWaitCursor wait;
  if (!UpdateData(true)) return;
  // The old session is closed first because its pointer is about to be overwritten.
  // CAL_BASE_NOT_OPEN counts as closed; after another failure the pointer is kept and the dialog
  // stays open with the password cleared.
  if (*m_session != nullptr) {
    const MV_Status st = adm_functions.ansi_NodeClose(m_session);
    if (st != 0 && st != CAL_BASE_NOT_OPEN) {
      WipePassWord();
      return;
    }
  }
  *m_session = nullptr;

  std::string password = m_password.toStdString();
  // Blanks and commas both separate, and a run of them counts as one: "calhost, 10000" gives
  // calhost and 10000. Further words are ignored.
  const QStringList tokens = m_hostNode.split(QRegularExpression(QStringLiteral("[ ,]")), Qt::SkipEmptyParts);
  const std::string computer = tokens.size() > 0 ? tokens[0].toStdString() : std::string();
  const std::string node = tokens.size() > 1 ? tokens[1].toStdString() : std::string();
  // A part that was not typed is passed as null, not as an empty text.
  const MV_Status st = adm_functions.ansi_NodeOpen(tokens.size() > 0 ? computer.c_str() : nullptr,
                                                   tokens.size() > 1 ? node.c_str() : nullptr, password.c_str(),
                                                   m_session);
  // Done before the status is looked at, so the copy is overwritten on success and failure alike.
  Wipe(password);
  if (st != 0) {
    // A failure after the connection was made (an unknown node) hands the
    // connection back: closed here, or it would stay open until the program
    // ends.
    if (*m_session != nullptr) (void)adm_functions.ansi_NodeClose(m_session);
    *m_session = nullptr;
    QString message;
    switch (st) {
      case CAL_NO_RIGHT: message = LoadString(IDS_ACCESS_DENIED); break;
      case TRN_HOST_LOOKUP:
      case TRN_SERVICE_NOT_FOUND: message = LoadString(IDS_BAD_COMPUTER_NAME); break;
      case ADM_UNKNOWN_NODE:
      case CAL_NODE_NOT_SERVED: message = LoadString(IDS_UNKNOWN_NODE); break;
      default:
        // The code alone does not tell the administrator what went wrong.
        message = FormatString(IDS_CONNECT_FAILED, QString::number(st, 16)) + QLatin1Char('\n') +
                  QString::fromStdString(AdmStatusText(st));
        break;
    }
    (void)Ui().MessageBox(this, message, MB_OK, QString());
    return;
  }
  // Rebuilt from the parts, so the stored entry has one comma and no blanks however it was typed;
  // without a node it ends in the comma.
  const QString text = QString::fromStdString(computer) + QLatin1Char(',') + QString::fromStdString(node);
  SaveRecentHosts(text);
  theApp().UpdateTitle(text);
  WipePassWord();
  EndDialog(IDOK);
}

void CSignInDlg::OnCancel() {
  WipePassWord();
  CDialog::OnCancel();
}

// The order matters: QString shares its buffer, and Wipe writes through data(), which would make a
// private copy first and overwrite that one while the edit still held the same text.
void CSignInDlg::WipePassWord() {
  WipeEdit(this, IDC_SIGNIN_PASSWORD);
  Wipe(m_password);
}

}  // namespace admin
