/*
 * Edits one user or resource record in a property sheet and saves it through a session. The sheet
 * holds a working copy of the record, and its pages hold pointers to that copy. Each page's
 * DoDataExchange moves texts between the controls and the record's fixed-width fields, checking
 * them on the way back. OK makes the active page store its values, then SaveItem creates or
 * updates the item and closes the sheet on success. Passwords travel just one way, from the
 * controls to the record, and are wiped on destruction.
 */
#include "admin/iteminfo.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <string>

#include "admin/resource.h"
#include "admin/strings.h"
#include "admin/ui.h"
#include "client/ids.h"
#include "client/items.h"
#include "nodeadm/admtable.h"
#include "nodeadm/status_text.h"
#include "wipe.h"

namespace admin {

namespace {

// Where each text lies among the record's texts, and its width with the NUL.
struct Text {
  std::size_t at;
  std::size_t width;
};
// The fields lie end to end, each starting where the one before it stops: 129 + 11 = 140 for the
// phone, 140 + 21 = 161 for the fax. Changing one width moves everything after it.
constexpr Text kAddress{0, 129};
constexpr Text kEmployee{129, 11};
constexpr Text kPhone{140, 21};
constexpr Text kFax{161, 21};
constexpr Text kExtension{182, 6};
constexpr Text kJobTitle{188, 33};
constexpr Text kResourceName{221, 33};
constexpr Text kResourceNumber{254, 11};
constexpr Text kCapacity{265, 21};
// These checks tie the table to the record's real layout, so a change to one alone fails to
// compile.
static_assert(kResourceName.at == KAL_RESOURCE_NAME_AT && kResourceName.width == KAL_RESOURCE_NAME_SIZE);
static_assert(kResourceNumber.width == KAL_RESOURCE_NUMBER_SIZE);
static_assert(kCapacity.at + kCapacity.width == sizeof(KalItem::texts));

// The engine keeps at most 15 characters of a password.
constexpr int kPassWordMax = 15;
static_assert(sizeof(KalItem::passWord) == kPassWordMax + 1);

// The width bounds the scan, so a field filled to its last byte without a NUL is still read
// correctly.
QString FromField(const char* field, std::size_t width) {
  return QString::fromLocal8Bit(field, static_cast<qsizetype>(strnlen(field, width)));
}

// Stores `value` NUL-terminated in the field. The controls' limits keep
// plain text within the width; a text whose characters take more bytes
// than the field holds is refused rather than cut.
bool ToField(CDataExchange* dx, const QString& value, char* field, std::size_t width) {
  const QByteArray bytes = value.toLocal8Bit();
  // An equal length is refused as well, because the NUL needs a byte: a field of width 11 takes at
  // most 10 bytes, and 10 is the number the message gives.
  if (static_cast<std::size_t>(bytes.size()) >= width) {
    ShowMessage(FormatString(IDS_TEXT_TOO_LONG, QString::number(width - 1)), MB_ICONEXCLAMATION);
    dx->Fail();
    return false;
  }
  // Clearing the whole field supplies the NUL and removes the rest of a longer earlier text.
  std::memset(field, 0, width);
  std::memcpy(field, bytes.constData(), static_cast<std::size_t>(bytes.size()));
  return true;
}

// One single-line text of the record both ways.
void DDX_Field(CDataExchange* dx, int id, char* field, std::size_t width) {
  // After a failure the remaining fields are passed over, so the control that failed stays the
  // last one prepared and the user sees one message.
  if (dx->failed()) return;
  QString value;
  // DDX_Text works in both directions, so the field is read before it when loading and written
  // after it when saving.
  if (!dx->saving()) value = FromField(field, width);
  DDX_Text(dx, id, value);
  if (dx->saving()) (void)ToField(dx, value, field, width);
}

void DDX_Field(CDataExchange* dx, int id, KalItem* item, Text text) {
  DDX_Field(dx, id, item->texts + text.at, text.width);
}

// The record keeps the address's line breaks as CR LF, each two characters
// of its limit.
int AddressLength(const QString& text) { return static_cast<int>(text.size() + text.count(QLatin1Char('\n'))); }

void DDX_Address(CDataExchange* dx, int id, KalItem* item) {
  if (dx->failed()) return;
  auto* edit = qobject_cast<QPlainTextEdit*>(dx->dialog()->GetDlgItem(id));
  if (edit == nullptr) return;
  dx->PrepareCtrl(edit);
  char* field = item->texts + kAddress.at;
  if (!dx->saving()) {
    QString text = FromField(field, kAddress.width);
    // The edit works with bare line feeds, so the record's pairs are reduced here and restored
    // when saving.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QSignalBlocker block(edit);
    edit->setPlainText(text);
    return;
  }
  // The pairs are put back before the length is checked. Two one-letter lines are 3 characters in
  // the edit and 4 in the record, the same count AddressLength gives.
  QString text = edit->toPlainText();
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  (void)ToField(dx, text, field, kAddress.width);
}

// A multi-line edit that refuses what would make its text longer than
// `max` characters, as a line edit's limit does.
QPlainTextEdit* MakeMultiLine(CDialog* dialog, int id, int max) {
  auto* edit = new QPlainTextEdit(dialog);
  SetCtrlId(edit, id);
  edit->setTabChangesFocus(true);
  // `kept` lives in the handler and holds the last text that a change signal found within the
  // limit. Passing the edit as context ends the connection together with it.
  QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, max, kept = QString()]() mutable {
    const QString text = edit->toPlainText();
    if (AddressLength(text) <= max) {
      kept = text;
      return;
    }
    // Putting the old text back would otherwise call this handler again.
    const QSignalBlocker block(edit);
    // setPlainText moves the cursor to the start, so its place is worked out first. If a character
    // typed at 50 makes 129 out of 128, the cursor stands at 51 and goes back to 51 - 1 = 50. Both
    // bounds keep the position inside the restored text.
    const int at = std::min(edit->textCursor().position(), static_cast<int>(kept.size()));
    edit->setPlainText(kept);
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(std::max(0, at - static_cast<int>(text.size() - kept.size())));
    edit->setTextCursor(cursor);
  });
  return edit;
}

// `limit` counts characters without the NUL, while Text::width counts bytes with it; that is why
// an employee number has 10 here and 11 there.
struct Row {
  int id;
  const char* label;
  int limit;
  enum Kind { kLine, kPassWord, kMultiLine } kind = kLine;
};

// The page's rows, label beside control, down one column.
template <std::size_t N>
void Lay(CDialog* page, const Row (&rows)[N]) {
  auto* grid = new QGridLayout;
  int line = 0;
  for (const Row& r : rows) {
    QWidget* control = nullptr;
    if (r.kind == Row::kMultiLine) {
      control = MakeMultiLine(page, r.id, r.limit);
    } else {
      control = page->MakeEdit(r.id, r.kind == Row::kPassWord);
    }
    QLabel* label = page->MakeStatic(0, QString::fromLatin1(r.label));
    // The buddy lets the letter marked with & in the label move the focus to the control.
    label->setBuddy(control);
    grid->addWidget(label, line, 0, r.kind == Row::kMultiLine ? Qt::AlignTop : Qt::Alignment());
    grid->addWidget(control, line, 1);
    ++line;
  }
  grid->setColumnStretch(1, 1);
  // The stretch under the grid takes up the spare height, so the rows stay together at the top.
  auto* column = new QVBoxLayout(page);
  column->addLayout(grid);
  column->addStretch();
}

// The limits of the fields kept in the record's texts must stay one below their Text widths, such
// as 128 for the address of width 129. A larger limit would let the user type what ToField then
// refuses.
constexpr Row kUserRows[] = {{IDC_SURNAME, "&Last Name", 40},
                             {IDC_GIVENNAME, "&First Name", 16},
                             {IDC_INITIALS, "&Initials:", 5},
                             {IDC_USER_EMPLOYEE, "&Employee #:", 10},
                             {IDC_ITEM_PHONE, "&Phone:", 20},
                             {IDC_ITEM_EXTENSION, "Exten&sion:", 5},
                             {IDC_ITEM_FAX, "Fa&x:", 20},
                             {IDC_USER_JOBTITLE, "&Job Title:", 32},
                             {IDC_ITEM_ADDRESS, "Office Mailing &Address:", 128, Row::kMultiLine},
                             {IDC_ITEM_PASSWORD, "Pass&word:", kPassWordMax, Row::kPassWord},
                             {IDC_ITEM_CONFIRM, "&Confirm Password:", kPassWordMax, Row::kPassWord}};

// The contact's names have control ids of their own but are stored in the same surname and given
// name fields that a user record has.
constexpr Row kResourceRows[] = {{IDC_RESOURCE_NAME, "&Resource Name", 32},
                                 {IDC_ITEM_ADDRESS, "&Location", 128, Row::kMultiLine},
                                 {IDC_RESOURCE_NUMBER, "Res&ource #", 10},
                                 {IDC_RESOURCE_CAPACITY, "&Capacity", 20},
                                 {IDC_RESOURCE_SURNAME, "Contact's Last &Name", 40},
                                 {IDC_RESOURCE_GIVENNAME, "Contact's &First Name", 16},
                                 {IDC_ITEM_PHONE, "&Phone", 20},
                                 {IDC_ITEM_EXTENSION, "&Extension", 5},
                                 {IDC_ITEM_FAX, "Fa&x", 20},
                                 {IDC_ITEM_PASSWORD, "Pass&word:", kPassWordMax, Row::kPassWord},
                                 {IDC_ITEM_CONFIRM, "Con&firm Password:", kPassWordMax, Row::kPassWord}};

// The four unit ids must be consecutive, since DoDataExchange counts up from the first.
constexpr Row kX400Rows[] = {{IDC_SURNAME, "&Last Name", 40},
                             {IDC_GIVENNAME, "&First Name", 16},
                             {IDC_INITIALS, "&Initials", 5},
                             {IDC_X400_GENERATION, "&Generation", 3},
                             {IDC_X400_ORGUNIT1, "Org Unit &1", 32},
                             {IDC_X400_ORGUNIT1 + 1, "Org Unit &2", 32},
                             {IDC_X400_ORGUNIT1 + 2, "Org Unit &3", 32},
                             {IDC_X400_ORGUNIT1 + 3, "Org Unit &4", 32},
                             {IDC_X400_ORGANIZATION, "Organi&zation", 64},
                             {IDC_X400_COUNTRY, "&Country", 3},
                             {IDC_X400_PRIVATE_DOMAIN, "&Private Domain", 16},
                             {IDC_X400_ADMIN_DOMAIN, "&Admin Domain", 16}};

// A required name: not empty and not beginning with a blank.
bool NamePresent(const char* field) { return field[0] != '\0' && field[0] != ' '; }

// The control is prepared again just before Fail, because by then the page has passed other
// controls and the last of them would count as the one that failed.
void Refuse(CDataExchange* dx, std::uint32_t message, int id) {
  ShowMessage(LoadString(message), MB_ICONEXCLAMATION);
  dx->PrepareCtrl(dx->dialog()->GetDlgItem(id));
  dx->Fail();
}

// What can be typed into each line edit: a longer entry is refused at the
// control, never cut. (The multi-line edit keeps its own limit.)
template <std::size_t N>
void ApplyLimits(CDialog* page, const Row (&rows)[N]) {
  for (const Row& r : rows)
    if (auto* edit = qobject_cast<QLineEdit*>(page->GetDlgItem(r.id))) edit->setMaxLength(r.limit);
}

// Creates the item when the record has no id, else updates it; a failure
// is told and keeps the sheet open.
template <class Create>
void SaveItem(CPropertySheet* sheet, BaseAccess* session, KalItem* item, Create create) {
  // Without a session nothing is saved and the sheet stays open.
  if (session == nullptr) return;
  MV_Status st = 0;
  {
    // The inner scope ends the wait cursor before a message box can appear.
    CWaitCursor wait;
    st = XItemIdIsNull(item->xItemId) ? create(session, item) : adm_functions.ansi_ItemUpdate(session, item);
  }
  if (st != 0) {
    ShowMessage(FormatString(IDS_ITEM_NOT_SAVED, QString::fromStdString(AdmStatusText(st))), MB_ICONEXCLAMATION);
    return;
  }
  // Reached on success alone; after a failure the sheet stays open with what was typed, so the
  // user can try again.
  sheet->EndDialog(IDOK);
}

// Written through a volatile pointer because the compiler could drop plain writes to memory that
// is about to go away.
void WipeItemPassWord(KalItem* item) {
  volatile char* p = item->passWord;
  for (std::size_t i = 0; i < sizeof item->passWord; ++i) p[i] = 0;
}

}  // namespace

// The pages.

CInfoItemPage::CInfoItemPage(const QString& title, QWidget* parent) : CPropertyPage(title, parent) {}

// The typed password exists in two controls and two strings, and each of them is cleared.
CInfoItemPage::~CInfoItemPage() {
  WipeEdit(this, IDC_ITEM_PASSWORD);
  WipeEdit(this, IDC_ITEM_CONFIRM);
  Wipe(m_password);
  Wipe(m_confirm);
}

// The page does not own the record; the caller must keep it alive as long as the page uses it.
void CInfoItemPage::SetItem(KalItem* item) {
  m_item = item;
  RemoveHelp();
}

// Works when saving only, so a password held in the record is never put on the screen. Two empty
// controls count as equal and leave the record's password empty.
void CInfoItemPage::DoDataExchange(CDataExchange* dx) {
  CPropertyPage::DoDataExchange(dx);
  if (!dx->saving() || m_item == nullptr) return;
  DDX_Text(dx, IDC_ITEM_PASSWORD, m_password);
  DDX_Text(dx, IDC_ITEM_CONFIRM, m_confirm);
  // Compared before anything is stored, so a mismatch leaves the record's password as it was. The
  // derived pages then see the failure and stop.
  if (m_password != m_confirm) {
    Refuse(dx, IDS_PASSWORDS_DIFFER, IDC_ITEM_PASSWORD);
    return;
  }
  (void)ToField(dx, m_password.left(kPassWordMax), m_item->passWord, sizeof m_item->passWord);
}

CInfoUserPage::CInfoUserPage(QWidget* parent) : CInfoItemPage(QStringLiteral("User"), parent) {
  setObjectName(QString::number(IDD_INFO_USER));
  Lay(this, kUserRows);
}

// The limits are set on controls that the constructor has already made through Lay.
bool CInfoUserPage::OnInitDialog() {
  CInfoItemPage::OnInitDialog();
  ApplyLimits(this, kUserRows);
  return true;
}

// The names may have changed on the X.400 page.
bool CInfoUserPage::OnSetActive() { return UpdateData(false) && CInfoItemPage::OnSetActive(); }

void CInfoUserPage::DoDataExchange(CDataExchange* dx) {
  CInfoItemPage::DoDataExchange(dx);
  if (m_item == nullptr || dx->failed()) return;
  KalX400Name& name = m_item->x400Name;
  DDX_Field(dx, IDC_SURNAME, name.surname, sizeof name.surname);
  DDX_Field(dx, IDC_GIVENNAME, name.givenName, sizeof name.givenName);
  DDX_Field(dx, IDC_INITIALS, name.initials, sizeof name.initials);
  DDX_Field(dx, IDC_USER_EMPLOYEE, m_item, kEmployee);
  DDX_Field(dx, IDC_ITEM_PHONE, m_item, kPhone);
  DDX_Field(dx, IDC_ITEM_EXTENSION, m_item, kExtension);
  DDX_Field(dx, IDC_ITEM_FAX, m_item, kFax);
  DDX_Field(dx, IDC_USER_JOBTITLE, m_item, kJobTitle);
  DDX_Address(dx, IDC_ITEM_ADDRESS, m_item);
  // The names are checked after the transfer, so a refused value is already in the working copy;
  // the failure is what holds the user on the page.
  if (!dx->saving() || dx->failed()) return;
  // The else lets one message appear at a time, the last name before the first.
  if (!NamePresent(name.surname)) Refuse(dx, IDS_NAMES_REQUIRED, IDC_SURNAME);
  else if (!NamePresent(name.givenName)) Refuse(dx, IDS_NAMES_REQUIRED, IDC_GIVENNAME);
}

CInfoResourcePage::CInfoResourcePage(QWidget* parent) : CInfoItemPage(QStringLiteral("Resource"), parent) {
  setObjectName(QString::number(IDD_INFO_RESOURCE));
  Lay(this, kResourceRows);
}

bool CInfoResourcePage::OnInitDialog() {
  CInfoItemPage::OnInitDialog();
  ApplyLimits(this, kResourceRows);
  return true;
}

// Fills the controls from the record again, and a failed transfer keeps the page from becoming
// active.
bool CInfoResourcePage::OnSetActive() { return UpdateData(false) && CInfoItemPage::OnSetActive(); }

void CInfoResourcePage::DoDataExchange(CDataExchange* dx) {
  CInfoItemPage::DoDataExchange(dx);
  if (m_item == nullptr || dx->failed()) return;
  KalX400Name& name = m_item->x400Name;
  DDX_Field(dx, IDC_RESOURCE_NAME, m_item, kResourceName);
  DDX_Address(dx, IDC_ITEM_ADDRESS, m_item);
  DDX_Field(dx, IDC_RESOURCE_NUMBER, m_item, kResourceNumber);
  DDX_Field(dx, IDC_RESOURCE_CAPACITY, m_item, kCapacity);
  DDX_Field(dx, IDC_RESOURCE_SURNAME, name.surname, sizeof name.surname);
  DDX_Field(dx, IDC_RESOURCE_GIVENNAME, name.givenName, sizeof name.givenName);
  DDX_Field(dx, IDC_ITEM_PHONE, m_item, kPhone);
  DDX_Field(dx, IDC_ITEM_EXTENSION, m_item, kExtension);
  DDX_Field(dx, IDC_ITEM_FAX, m_item, kFax);
  if (!dx->saving() || dx->failed()) return;
  // The contact's names may stay empty; the resource name is the one text required here.
  if (!NamePresent(m_item->texts + kResourceName.at)) Refuse(dx, IDS_RESOURCE_NAME_REQUIRED, IDC_RESOURCE_NAME);
}

CInfoX400Page::CInfoX400Page(QWidget* parent) : CPropertyPage(QStringLiteral("X400 Address"), parent) {
  setObjectName(QString::number(IDD_INFO_X400));
  Lay(this, kX400Rows);
}

// This page derives from CPropertyPage directly, so it has no password controls and needs its own
// pointer to the record.
void CInfoX400Page::SetItem(KalItem* item) {
  m_item = item;
  RemoveHelp();
}

bool CInfoX400Page::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  ApplyLimits(this, kX400Rows);
  return true;
}

// Last name, first name and initials are also on the user page and share the same fields, so the
// controls are refilled to show what was entered there.
bool CInfoX400Page::OnSetActive() { return UpdateData(false) && CPropertyPage::OnSetActive(); }

void CInfoX400Page::DoDataExchange(CDataExchange* dx) {
  CPropertyPage::DoDataExchange(dx);
  // dx->failed() need not be tested here, as DDX_Field does so for each field.
  if (m_item == nullptr) return;
  KalX400Name& name = m_item->x400Name;
  KalX400Address& address = m_item->x400Address;
  DDX_Field(dx, IDC_SURNAME, name.surname, sizeof name.surname);
  DDX_Field(dx, IDC_GIVENNAME, name.givenName, sizeof name.givenName);
  DDX_Field(dx, IDC_INITIALS, name.initials, sizeof name.initials);
  DDX_Field(dx, IDC_X400_GENERATION, name.generation, sizeof name.generation);
  for (int i = 0; i < 4; ++i) DDX_Field(dx, IDC_X400_ORGUNIT1 + i, address.orgUnit[i], sizeof address.orgUnit[i]);
  DDX_Field(dx, IDC_X400_ORGANIZATION, address.organisation, sizeof address.organisation);
  DDX_Field(dx, IDC_X400_COUNTRY, address.country, sizeof address.country);
  DDX_Field(dx, IDC_X400_PRIVATE_DOMAIN, address.prmd, sizeof address.prmd);
  DDX_Field(dx, IDC_X400_ADMIN_DOMAIN, address.admd, sizeof address.admd);
}

// The sheets.

CInfoItemSheet::CInfoItemSheet(const QString& caption, QWidget* parent, int firstPage)
    : CPropertySheet(caption, parent, firstPage) {}

// The pages are members of the derived sheets and are destroyed before this runs, so none of them
// outlives the record it points to.
CInfoItemSheet::~CInfoItemSheet() { WipeItemPassWord(&m_item); }

// Starts from an empty record, so nothing of an earlier item remains. The source is copied, and
// the caller's record does not change while the user edits. A null session gives false and leaves
// the sheet with an empty record that SaveItem will not save.
bool CInfoItemSheet::Take(BaseAccess* session, const KalItem* source) {
  m_item = KalItem{};
  m_session = nullptr;
  if (session == nullptr) return false;
  m_session = session;
  if (source != nullptr) m_item = *source;
  return true;
}

bool CInfoItemSheet::OnInitDialog() {
  CPropertySheet::OnInitDialog();
  MoveOkCancelRight();
  RemoveHelp();
  return true;
}

void CInfoItemSheet::OnOK() {
  // OnKillActive lets the active page hand over its values; if it refuses, nothing is saved and
  // the sheet stays open.
  if (CPropertyPage* page = GetActivePage(); page != nullptr && !page->OnKillActive()) return;
  // The lambda leads to the derived sheet's Create, which is how users and resources share this
  // path.
  SaveItem(this, m_session, &m_item, [this](BaseAccess* session, KalItem* item) { return Create(session, item); });
}

CInfoUserSheet::CInfoUserSheet(BaseAccess* session, const KalItem* source, const QString& caption, QWidget* parent,
                               int firstPage)
    : CInfoItemSheet(caption, parent, firstPage) {
  SetItem(session, source);
}

CInfoUserSheet::CInfoUserSheet(BaseAccess* session, const KalItem* source, std::uint32_t caption, QWidget* parent,
                               int firstPage)
    : CInfoUserSheet(session, source, LoadString(caption), parent, firstPage) {}

// May be called again for another item: the pages then get the record once more but are added just
// the first time. Without a session no page is added.
void CInfoUserSheet::SetItem(BaseAccess* session, const KalItem* source) {
  if (!Take(session, source)) return;
  // A new user starts from the defaults the session supplies. The status is ignored, so the sheet
  // opens even when they cannot be fetched.
  if (source == nullptr) (void)adm_functions.ansi_GetUserDefaults(session, &m_item);
  m_userPage.SetItem(&m_item);
  m_x400Page.SetItem(&m_item);
  if (GetPageCount() == 0) {
    AddPage(&m_userPage);
    AddPage(&m_x400Page);
  }
}

// SaveItem comes here when the record has no id; a changed user goes through ansi_ItemUpdate
// instead.
MV_Status CInfoUserSheet::Create(BaseAccess* session, KalItem* item) {
  return adm_functions.ansi_UserDefaultsApply(session, item);
}

CInfoResourceSheet::CInfoResourceSheet(BaseAccess* session, const KalItem* source, const QString& caption,
                                       QWidget* parent, int firstPage)
    : CInfoItemSheet(caption, parent, firstPage) {
  SetItem(session, source);
}

CInfoResourceSheet::CInfoResourceSheet(BaseAccess* session, const KalItem* source, std::uint32_t caption,
                                       QWidget* parent, int firstPage)
    : CInfoResourceSheet(session, source, LoadString(caption), parent, firstPage) {}

// Unlike the user sheet this one asks for no defaults, so a new resource starts with an empty
// record.
void CInfoResourceSheet::SetItem(BaseAccess* session, const KalItem* source) {
  if (!Take(session, source)) return;
  m_resourcePage.SetItem(&m_item);
  if (GetPageCount() == 0) AddPage(&m_resourcePage);
}

// The counterpart of the user sheet's Create, used for a resource that has no id yet.
MV_Status CInfoResourceSheet::Create(BaseAccess* session, KalItem* item) {
  return adm_functions.ansi_ResourceDefaultsApply(session, item);
}

}  // namespace admin
