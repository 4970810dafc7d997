/*
 * Builds the search pages for users, resources and groups. The users and resources pages share a
 * base: Search moves the edits into the page's criteria record, asks for the first window of
 * results and fills the list handed to the constructor, and the arrows ask for the window after or
 * before. The position is kept in markers_, which goes with every such call and is destroyed when
 * a new search starts, the page is left or the page is destroyed. The derived pages supply
 * criteria, columns, the library call, the edit sheet and the wording, while copying, editing and
 * deleting act on the list's selected row.
 */
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <cstring>
#include <span>

#include "admin/calls.h"
#include "admin/iteminfo.h"
#include "admin/resource.h"
#include "admin/search.h"
#include "admin/strings.h"
#include "admin/ui.h"
#include "client/ids.h"
#include "nodeadm/admclient.h"
#include "nodeadm/admtable.h"
#include "nodeadm/status_text.h"
#include "search_fields.h"

namespace admin {
namespace {

// One criterion: its edit, label and place in the record.
struct Criterion {
  int id;
  const char* label;
  // Points into the page's own criteria_ record, so a table of these is valid only as long as the
  // page and can be built afresh wherever it is needed.
  char* field;
  std::size_t width;  // with the terminating NUL
};

// Reading stops at the width, so a field filled to its last byte without a NUL still gives its
// text and nothing from the field after it.
QString FieldText(const char* field, std::size_t width) {
  return QString::fromLatin1(field, static_cast<qsizetype>(strnlen(field, width)));
}

// The text into its field, cut to the field's width.
void PutField(char* field, std::size_t width, const QString& text) {
  const QByteArray bytes = text.toLatin1();
  // One byte is kept for the NUL: with a width of 5, "Smith" is stored as "Smit". The width must
  // be at least 1, because width - 1 is unsigned and would wrap at 0.
  const std::size_t n = std::min(static_cast<std::size_t>(bytes.size()), width - 1);
  // Clearing the whole field both terminates the new text and removes the tail of a longer one
  // stored there before.
  std::memset(field, 0, width);
  std::memcpy(field, bytes.constData(), n);
}

// "2" after the text when it still fits the field.
void AppendTwo(char* field, std::size_t width) {
  // The length is measured without the last byte, which belongs to the NUL. In a field of 4, "ab"
  // gives n = 2 and becomes "ab2"; "abc" gives n = 3, and since 3 + 1 is not below 4 it stays
  // unchanged.
  const std::size_t n = strnlen(field, width - 1);
  if (n + 1 < width) {
    field[n] = '2';
    field[n + 1] = '\0';
  }
}

// Serves both directions: each field's text is the starting value, and only a saving exchange
// writes to the record. Fields are taken in table order, so the first bad one in the table is the
// one that stops the exchange.
void Exchange(CDataExchange* dx, std::span<const Criterion> criteria) {
  for (const Criterion& c : criteria) {
    QString text = FieldText(c.field, c.width);
    DDX_Text(dx, c.id, text);
    DDV_MaxChars(dx, text, static_cast<int>(c.width - 1));
    // Stops before the bad text is stored. Fields earlier in the table have already been written
    // by then, so the record counts only when the whole exchange succeeded, which OnSearch checks
    // through UpdateData.
    if (dx->failed()) return;
    if (dx->saving()) PutField(c.field, c.width, text);
  }
}

// Edits with labels in a grid, two criteria a line, each limited to what
// its field holds.
QGridLayout* MakeCriteria(CDialog* page, std::span<const Criterion> criteria) {
  auto* grid = new QGridLayout;
  int index = 0;
  for (const Criterion& c : criteria) {
    QLineEdit* edit = page->MakeEdit(c.id);
    edit->setMaxLength(static_cast<int>(c.width - 1));
    auto* label = new QLabel(QString::fromLatin1(c.label), page);
    // The buddy lets the letter marked with & in the label move the focus to the edit.
    label->setBuddy(edit);
    const int line = index % (static_cast<int>(criteria.size() + 1) / 2);
    const int column = index < static_cast<int>(criteria.size() + 1) / 2 ? 0 : 2;
    grid->addWidget(label, line, column);
    grid->addWidget(edit, line, column + 1);
    ++index;
  }
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  return grid;
}

// The arrow buttons, drawn by the style; the names are the captions their
// pictures were known by.
QPushButton* MakeArrow(CDialog* page, int id, bool right) {
  QPushButton* b = page->MakeButton(id, QString());
  b->setIcon(page->style()->standardIcon(right ? QStyle::SP_ArrowRight : QStyle::SP_ArrowLeft));
  b->setAccessibleName(right ? QStringLiteral("Right2") : QStringLiteral("Left2"));
  // Push buttons in a Qt dialog are auto-default, so without this the Enter key could press an
  // arrow that has the focus.
  b->setAutoDefault(false);
  return b;
}

// Lay finds the arrows again by these ids and OnInitDialog connects all three buttons by them, so
// the ids here must stay in step with both.
QHBoxLayout* MakeSearchRow(CDialog* page) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(MakeArrow(page, CSearchSheet::IDC_PREVIOUS, false));
  row->addWidget(MakeArrow(page, CSearchSheet::IDC_NEXT, true));
  row->addWidget(page->MakeButton(CSearchSheet::IDC_SEARCH, QStringLiteral("&Search"), true));
  return row;
}

// The null test makes this usable when no search was ever made. Both leaving a page and destroying
// it come through here.
void EndSearch(MV_ListHandle* markers) {
  if (*markers != nullptr) (void)MV_ListDestroy(markers);
}

// Asks, then deletes the item of the selected row; a failure is told.
void DeleteSelected(CSearchResultListCtrl* list, BaseAccess* session, const QString& question) {
  const int row = list->GetSelectedRow();
  // The item belongs to the list, so it must not be used once its row is deleted. A null item, as
  // when nothing is selected, ends the call before the question is asked.
  const KalItem* item = list->Item(row);
  if (item == nullptr) return;
  if (ShowMessage(question, MB_YESNO | MB_ICONQUESTION, LoadString(IDS_DELETE)) != IDYES) return;
  MV_Status st = 0;
  {
    // The inner scope ends the wait cursor before a failure message can open.
    CWaitCursor wait;
    st = adm_functions.ansi_ItemDelete(session, &item->xItemId);
  }
  if (st != 0) {
    (void)ShowMessage(FormatString(IDS_ITEM_NOT_DELETED, QString::fromStdString(AdmStatusText(st))),
                      MB_ICONEXCLAMATION);
    // The row goes only after the library has reported success, so a refused deletion leaves the
    // list as it was.
    return;
  }
  (void)list->DeleteRow(row);
  list->UpdateCount();
}

// Leaving a page empties the list and ends the page's search.
void LeavePage(CSearchResultListCtrl* list, MV_ListHandle* markers, QPushButton* left, QPushButton* right) {
  // A page without a list counts as emptied. When the rows cannot be deleted, the search and the
  // arrows keep their state, so that they still match what is shown.
  bool deleted = true;
  if (list != nullptr) {
    deleted = list->DeleteAllRows();
    list->UpdateCount();
  }
  if (deleted) {
    EndSearch(markers);
    // Without the search's position there is no window to move to.
    if (left != nullptr) left->setEnabled(false);
    if (right != nullptr) right->setEnabled(false);
  }
}

}  // namespace

// What the users and resources pages share.

CSearchItemPage::CSearchItemPage(const QString& title, BaseAccess* session, CSearchResultListCtrl* list,
                                 QWidget* parent)
    : CPropertyPage(title, parent), session_(session), list_(list) {}

// Covers a page destroyed with its search still open; after a normal leave there may be nothing
// left to end.
CSearchItemPage::~CSearchItemPage() { EndSearch(&markers_); }

// Each derived constructor must call this once its criteria are laid out, because OnInitDialog
// uses left_ and right_ without a null test.
void CSearchItemPage::Lay(QLayout* criteria) {
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(criteria);
  layout->addStretch();
  layout->addLayout(MakeSearchRow(this));
  // The arrows are looked up by id, which works only after MakeSearchRow has created them.
  left_ = qobject_cast<QPushButton*>(GetDlgItem(CSearchSheet::IDC_PREVIOUS));
  right_ = qobject_cast<QPushButton*>(GetDlgItem(CSearchSheet::IDC_NEXT));
}

bool CSearchItemPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  // Until a search has succeeded there is no position to move from, so both arrows start disabled
  // and Run enables them.
  left_->setEnabled(false);
  right_->setEnabled(false);
  OnButton(CSearchSheet::IDC_SEARCH, [this] { OnSearch(); });
  OnButton(CSearchSheet::IDC_NEXT, [this] { OnNext(); });
  OnButton(CSearchSheet::IDC_PREVIOUS, [this] { OnPrevious(); });
  return true;
}

bool CSearchItemPage::OnKillActive() {
  // The list comes from outside and gets its columns from whichever page becomes active, so rows
  // of this page's kind must be gone before the base class lets the page go.
  LeavePage(list_, &markers_, left_, right_);
  return CPropertyPage::OnKillActive();
}

void CSearchItemPage::OnSearch() {
  if (!UpdateData(true)) return;
  // A new search must not continue from the old position. If the old one cannot be ended, nothing
  // is searched and the list keeps its rows.
  if (markers_ != nullptr && MV_ListDestroy(&markers_) != 0) return;
  Run(ADM_PAGE_FIRST);
}

void CSearchItemPage::OnNext() { Run(ADM_PAGE_NEXT); }

void CSearchItemPage::OnPrevious() { Run(ADM_PAGE_PREVIOUS); }

// The arrows follow the ends the library reports and the list shows the
// result; a failure is told, never dropped.
void CSearchItemPage::Run(std::uint32_t mode) {
  CWaitCursor wait;
  MV_ListHandle result = nullptr;
  // Both ends are assumed reached, so an arrow is enabled only when the library clears its flag.
  // On a first window with more to follow, atStart = 1 and atEnd = 0 disable the left arrow and
  // enable the right one.
  std::uint8_t atStart = 1;
  std::uint8_t atEnd = 1;
  const MV_Status st = Search(mode, &result, &atStart, &atEnd);
  bool listed = true;
  if (st == 0) {
    left_->setEnabled(atStart == 0);
    right_->setEnabled(atEnd == 0);
    // A page without a list counts as listed, so only a real failure to fill brings the second
    // message.
    listed = list_ == nullptr || list_->Fill(result);
  }
  // The result is released on success and failure alike, and before any message. Fill therefore
  // has to take what it needs from it while it runs.
  if (result != nullptr) (void)MV_ListDestroy(&result);
  if (st != 0)
    (void)ShowMessage(FormatString(IDS_SEARCH_FAILED, QString::fromStdString(AdmStatusText(st))),
                      MB_ICONEXCLAMATION);
  else if (!listed) (void)ShowMessage(LoadString(IDS_RESULTS_NOT_LISTED), MB_ICONEXCLAMATION);
}

void CSearchItemPage::OnProperties() {
  KalItem* item = list_->Item(list_->GetSelectedRow());
  if (item == nullptr) return;
  // Source and target are the same row here. That works because Edit writes the target only after
  // its sheet was closed with OK; a cancelled edit leaves the row untouched.
  if (!Edit(*item, PropertiesCaption(), item)) return;
  list_->viewport()->update();
}

void CSearchItemPage::OnCopy() {
  KalItem* item = list_->Item(list_->GetSelectedRow());
  if (item == nullptr) return;
  // Works on a copy of the record, so neither the cleared id nor the marked name reaches the list
  // if the sheet is cancelled.
  KalItem copy = *item;
  XItemIdSetNull(&copy.xItemId);
  MarkCopy(&copy);
  if (!Edit(copy, CopyCaption(), item)) return;
  list_->viewport()->update();
}

void CSearchItemPage::OnDelete() {
  const KalItem* item = list_->Item(list_->GetSelectedRow());
  if (item == nullptr) return;
  DeleteSelected(list_, session_, DeleteQuestion(*item));
}

// The users page.

CSearchUsersPage::CSearchUsersPage(BaseAccess* session, CSearchResultListCtrl* list, QWidget* parent)
    : CSearchItemPage(QStringLiteral("Users"), session, list, parent) {
  setObjectName(QString::number(IDD));
  auto& n = criteria_.x400Name;
  auto& a = criteria_.x400Address;
  // Table order decides the place in the grid: the first six stand at the left, the rest at the
  // right. The four organisational units use consecutive control ids from IDC_ORG_UNIT1, so the
  // three numbers after it must stay free.
  const Criterion criteria[] = {
      {IDC_LAST_NAME, "&Last Name", n.surname, sizeof n.surname},
      {IDC_FIRST_NAME, "&First Name", n.givenName, sizeof n.givenName},
      {IDC_INITIALS, "&Initials", n.initials, sizeof n.initials},
      {IDC_GENERATION, "&Generation", n.generation, sizeof n.generation},
      {IDC_COUNTRY, "&Country", a.country, sizeof a.country},
      {IDC_PRIVATE_DOMAIN, "&Private Domain", a.prmd, sizeof a.prmd},
      {IDC_ORG_UNIT1, "Org Unit &1", a.orgUnit[0], sizeof a.orgUnit[0]},
      {IDC_ORG_UNIT1 + 1, "Org Unit &2", a.orgUnit[1], sizeof a.orgUnit[1]},
      {IDC_ORG_UNIT1 + 2, "Org Unit &3", a.orgUnit[2], sizeof a.orgUnit[2]},
      {IDC_ORG_UNIT1 + 3, "Org Unit &4", a.orgUnit[3], sizeof a.orgUnit[3]},
      {IDC_ORGANIZATION, "Organi&zation", a.organisation, sizeof a.organisation},
      {IDC_ADMIN_DOMAIN, "&Admin Domain", a.admd, sizeof a.admd},
  };
  Lay(MakeCriteria(this, criteria));
}

void CSearchUsersPage::DoDataExchange(CDataExchange* dx) {
  CPropertyPage::DoDataExchange(dx);
  auto& n = criteria_.x400Name;
  auto& a = criteria_.x400Address;
  // The same ids and fields as in the constructor, which must be kept in step by hand. The order
  // may differ, since here it only settles which field is checked first; labels play no part in an
  // exchange.
  const Criterion criteria[] = {
      {IDC_LAST_NAME, "", n.surname, sizeof n.surname},
      {IDC_FIRST_NAME, "", n.givenName, sizeof n.givenName},
      {IDC_INITIALS, "", n.initials, sizeof n.initials},
      {IDC_GENERATION, "", n.generation, sizeof n.generation},
      {IDC_ORG_UNIT1, "", a.orgUnit[0], sizeof a.orgUnit[0]},
      {IDC_ORG_UNIT1 + 1, "", a.orgUnit[1], sizeof a.orgUnit[1]},
      {IDC_ORG_UNIT1 + 2, "", a.orgUnit[2], sizeof a.orgUnit[2]},
      {IDC_ORG_UNIT1 + 3, "", a.orgUnit[3], sizeof a.orgUnit[3]},
      {IDC_ORGANIZATION, "", a.organisation, sizeof a.organisation},
      {IDC_COUNTRY, "", a.country, sizeof a.country},
      {IDC_PRIVATE_DOMAIN, "", a.prmd, sizeof a.prmd},
      {IDC_ADMIN_DOMAIN, "", a.admd, sizeof a.admd},
  };
  Exchange(dx, criteria);
}

bool CSearchUsersPage::OnSetActive() {
  if (list_ != nullptr) (void)list_->SetUserColumns();
  return CPropertyPage::OnSetActive();
}

bool CSearchUsersPage::OnKillActive() {
  if (list_ != nullptr) {
    // The selection has to be copied before the base class empties the list. This copy is what
    // ChosenItem offers after the sheet has closed; with nothing selected, the earlier choice
    // stays.
    if (const KalItem* item = list_->Item(list_->GetSelectedRow())) chosen_ = *item;
  }
  return CSearchItemPage::OnKillActive();
}

MV_Status CSearchUsersPage::Search(std::uint32_t mode, MV_ListHandle* result, std::uint8_t* atStart,
                                   std::uint8_t* atEnd) {
  // Passing markers_ by address lets the library keep its place between calls, so the next and
  // previous modes continue from the last window.
  return kal_calls.ansi_UserSearch(session_, mode, &criteria_, result, &markers_, atStart, atEnd);
}

bool CSearchUsersPage::Edit(const KalItem& source, std::uint32_t caption, KalItem* item) {
  // The sheet gets a pointer to the source, which must therefore stay alive until the sheet is
  // done.
  CInfoUserSheet sheet(session_, &source, caption, nullptr, 0);
  if (sheet.DoModal() != IDOK) return false;
  *item = sheet.Item();
  return true;
}

std::uint32_t CSearchUsersPage::PropertiesCaption() const { return IDS_USER_PROPERTIES; }

std::uint32_t CSearchUsersPage::CopyCaption() const { return IDS_NEW_USER; }

void CSearchUsersPage::MarkCopy(KalItem* copy) const {
  // Both names are marked, so a copy of Anna Smith is offered as Anna2 Smith2. A name that already
  // fills its field stays as it is.
  AppendTwo(copy->x400Name.surname, sizeof copy->x400Name.surname);
  AppendTwo(copy->x400Name.givenName, sizeof copy->x400Name.givenName);
}

QString CSearchUsersPage::DeleteQuestion(const KalItem& item) const {
  const auto& n = item.x400Name;
  // Both names go in through one arg call, so a name that itself contains "%2" is not taken for a
  // placeholder.
  return LoadString(IDS_DELETE_USER)
      .arg(FieldText(n.givenName, sizeof n.givenName), FieldText(n.surname, sizeof n.surname));
}

// The resources page.

CSearchResourcesPage::CSearchResourcesPage(BaseAccess* session, CSearchResultListCtrl* list, QWidget* parent)
    : CSearchItemPage(QStringLiteral("Resources"), session, list, parent) {
  setObjectName(QString::number(IDD));
  // Name and number are slices of the one texts buffer, so offset and size must be given together;
  // sizeof on texts would give the whole buffer.
  const Criterion criteria[] = {
      {IDC_RESOURCE_NAME, "Resource &Name", criteria_.texts + kResourceNameAt, KAL_RESOURCE_NAME_SIZE},
      {IDC_RESOURCE_NUMBER, "Res&ource #", criteria_.texts + kResourceNumberAt, KAL_RESOURCE_NUMBER_SIZE},
  };
  Lay(MakeCriteria(this, criteria));
}

void CSearchResourcesPage::DoDataExchange(CDataExchange* dx) {
  CPropertyPage::DoDataExchange(dx);
  const Criterion criteria[] = {
      {IDC_RESOURCE_NAME, "", criteria_.texts + kResourceNameAt, KAL_RESOURCE_NAME_SIZE},
      {IDC_RESOURCE_NUMBER, "", criteria_.texts + kResourceNumberAt, KAL_RESOURCE_NUMBER_SIZE},
  };
  Exchange(dx, criteria);
}

bool CSearchResourcesPage::OnSetActive() {
  if (list_ != nullptr) (void)list_->SetResourceColumns();
  return CPropertyPage::OnSetActive();
}

MV_Status CSearchResourcesPage::Search(std::uint32_t mode, MV_ListHandle* result, std::uint8_t* atStart,
                                       std::uint8_t* atEnd) {
  return kal_calls.ansi_ResourceSearch(session_, mode, &criteria_, result, &markers_, atStart, atEnd);
}

bool CSearchResourcesPage::Edit(const KalItem& source, std::uint32_t caption, KalItem* item) {
  CInfoResourceSheet sheet(session_, &source, caption, nullptr, 0);
  if (sheet.DoModal() != IDOK) return false;
  *item = sheet.Item();
  return true;
}

std::uint32_t CSearchResourcesPage::PropertiesCaption() const { return IDS_RESOURCE_PROPERTIES; }

std::uint32_t CSearchResourcesPage::CopyCaption() const { return IDS_NEW_RESOURCE; }

void CSearchResourcesPage::MarkCopy(KalItem* copy) const {
  AppendTwo(copy->texts + kResourceNameAt, KAL_RESOURCE_NAME_SIZE);
  AppendTwo(copy->texts + kResourceNumberAt, KAL_RESOURCE_NUMBER_SIZE);
}

QString CSearchResourcesPage::DeleteQuestion(const KalItem& item) const {
  return LoadString(IDS_DELETE_RESOURCE)
      .arg(FieldText(item.texts + kResourceNameAt, KAL_RESOURCE_NAME_SIZE),
           FieldText(item.texts + kResourceNumberAt, KAL_RESOURCE_NUMBER_SIZE));
}

// The groups page: its controls only.

CSearchGroupsPage::CSearchGroupsPage(BaseAccess* session, QWidget* parent)
    : CPropertyPage(QStringLiteral("Groups"), parent), session_(session) {
  setObjectName(QString::number(IDD));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QStringLiteral("&Groups Available:"), this);
  QListWidget* groups = MakeListBox(IDC_GROUPS);
  label->setBuddy(groups);
  layout->addWidget(label);
  layout->addWidget(groups);
  auto* shown = new QGroupBox(QStringLiteral("Groups Displayed"), this);
  auto* checks = new QHBoxLayout(shown);
  auto* publicGroups = new QCheckBox(QStringLiteral("P&ublic"), shown);
  // The check boxes are created directly, not through a Make helper, so they need their control
  // ids set here.
  SetCtrlId(publicGroups, IDC_PUBLIC);
  auto* privateGroups = new QCheckBox(QStringLiteral("Pri&vate"), shown);
  SetCtrlId(privateGroups, IDC_PRIVATE);
  checks->addWidget(publicGroups);
  checks->addWidget(privateGroups);
  layout->addWidget(shown);
  layout->addWidget(new QLabel(QStringLiteral("Selected Group:"), this));
  layout->addWidget(new QLabel(QStringLiteral("Group Owner:"), this));
  layout->addWidget(MakeButton(CSearchSheet::IDC_SEARCH, QStringLiteral("&Search")));
}

}  // namespace admin
