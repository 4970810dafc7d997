/*
 * Implements the search sheet, whose user and resource pages share one result list below the tabs.
 * Filling the list sorts it, selects the first row and refreshes the count label and the buttons;
 * a row's record is turned into column texts when the row is drawn. The sheet has two forms: for
 * browsing it gets its own row of five buttons, otherwise it keeps OK and Cancel. In the browsing
 * form Properties, Copy and Delete are passed to the active page. OnInitDialog connects the list
 * to its session, label and buttons, and the refresh methods skip a session or label that is still
 * null.
 */
#include "admin/search.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <iterator>

#include "admin/app.h"
#include "admin/calls.h"
#include "admin/resource.h"
#include "admin/strings.h"
#include "admin/ui.h"
#include "client/ids.h"
#include "client/items.h"
#include "search_fields.h"

namespace admin {
namespace {

// Space between the sheet's parts, as the dialog units of its layout.
constexpr int kGap = 7;

// Columns match by position with kUserWidths and with the texts from UserTexts. The asserts below
// compare only titles with widths, so a new column also needs its text at the same place in
// UserTexts, and a fourteenth would need another entry in DrawItem.
const std::uint32_t kUserTitles[] = {IDS_COL_NODE_ID,      IDS_COL_LAST_NAME,  IDS_COL_FIRST_NAME,
                                     IDS_COL_INITIALS,     IDS_COL_GENERATION, IDS_COL_ORG_UNIT1,
                                     IDS_COL_ORG_UNIT2,    IDS_COL_ORG_UNIT3,  IDS_COL_ORG_UNIT4,
                                     IDS_COL_ORGANIZATION, IDS_COL_COUNTRY,    IDS_COL_PRIVATE_DOMAIN,
                                     IDS_COL_ADMIN_DOMAIN};
// A column of width 0 still holds its position: index 4 is the generation, and the initials before
// it and the first unit after it keep their places.
const std::uint32_t kUserWidths[] = {12, 18, 15, 10, 0, 12, 12, 0, 0, 10, 9, 0, 0};
const std::uint32_t kResourceTitles[] = {IDS_COL_NODE_ID,
                                         IDS_COL_RESOURCE_NAME,
                                         IDS_COL_RESOURCE_NUMBER,
                                         IDS_COL_ADDRESS,
                                         IDS_COL_CAPACITY,
                                         IDS_COL_CONTACT_LAST_NAME,
                                         IDS_COL_CONTACT_FIRST_NAME,
                                         IDS_COL_PHONE,
                                         IDS_COL_EXTENSION,
                                         IDS_COL_FAX};
const std::uint32_t kResourceWidths[] = {12, 14, 9, 10, 5, 20, 15, 9, 5, 0};
// SetColumns gets a single count, taken from the titles, for both arrays, so their lengths have to
// agree.
static_assert(std::size(kUserTitles) == std::size(kUserWidths));
static_assert(std::size(kResourceTitles) == std::size(kResourceWidths));

// Reads at most width bytes, so a field without a terminating NUL is still bounded: with width 4,
// "AB" followed by NULs gives 2 bytes and "ABCD" gives 4.
QByteArray Field(const char* field, std::size_t width) {
  return {field, static_cast<qsizetype>(strnlen(field, width))};
}

// The sign of the result gives the order, and case is ignored, so "smith" and "SMITH" return 0.
// Both fields must have the same width.
int CompareFields(const char* a, const char* b, std::size_t width) {
  return QString::compare(QString::fromLatin1(Field(a, width)), QString::fromLatin1(Field(b, width)),
                          Qt::CaseInsensitive);
}

}  // namespace

// The result list.

CSearchResultListCtrl::CSearchResultListCtrl(QWidget* parent) : CFullRowListCtrl(parent) {}

// Uses DeleteAllItems and not DeleteAllRows, so that teardown does not reach for the buttons or
// the session through UpdateButtons.
CSearchResultListCtrl::~CSearchResultListCtrl() { (void)DeleteAllItems(); }

bool CSearchResultListCtrl::SetUserColumns() {
  // The mode selects the comparison in Fill and the text builder in DrawItem, so it has to fit the
  // kind of records in the list.
  mode_ = kUsers;
  return SetColumns(kUserTitles, kUserWidths, static_cast<int>(std::size(kUserTitles)));
}

bool CSearchResultListCtrl::SetResourceColumns() {
  mode_ = kResources;
  return SetColumns(kResourceTitles, kResourceWidths, static_cast<int>(std::size(kResourceTitles)));
}

bool CSearchResultListCtrl::Fill(MV_ListHandle list) {
  bool done = FillFromList(list, kItemSize);
  if (done && GetItemCount() > 0) {
    // Parameter 0 sorts by surname or resource name. Sorting comes before SelectRow so that the
    // selection lands on the first row of the sorted order.
    done = SortItems(mode_ == kResources ? &CompareResources : &CompareUsers, 0);
    (void)SelectRow(0);
  }
  // Refreshed after a failure too, so the label and the buttons reflect whatever rows the list now
  // has.
  UpdateCount();
  UpdateButtons();
  return done;
}

void CSearchResultListCtrl::UpdateCount() {
  if (count_ != nullptr) count_->setText(FormatString(IDS_FOUND, QString::number(GetItemCount())));
}

// The buttons are enabled only when the selected row has an item that the session reports as
// local. A null session, no selected item, a non-zero return from the call or a zero local flag
// leaves them disabled.
void CSearchResultListCtrl::UpdateButtons() const {
  bool enable = false;
  if (session_ != nullptr) {
    if (const KalItem* item = Item(GetSelectedRow())) {
      std::uint8_t local = 0;
      enable = kal_calls.ItemIdxIsLocal(session_, &item->xItemId, &local) == 0 && local != 0;
    }
  }
  for (QWidget* button : buttons_)
    if (button != nullptr) button->setEnabled(enable);
}

bool CSearchResultListCtrl::DeleteRow(int row) {
  const bool done = DeleteItem(row);
  // Removing a row can change what is selected, so the button state is worked out again whether or
  // not the deletion succeeded.
  UpdateButtons();
  return done;
}

bool CSearchResultListCtrl::DeleteAllRows() {
  const bool done = DeleteAllItems();
  UpdateButtons();
  return done;
}

int CSearchResultListCtrl::CompareUsers(const void* a, const void* b, std::intptr_t param) {
  const auto& x = static_cast<const KalItem*>(a)->x400Name;
  const auto& y = static_cast<const KalItem*>(b)->x400Name;
  // Only one key is compared per call: with 0, two users with the same surname count as equal
  // whatever their given names.
  if (param == 0) return CompareFields(x.surname, y.surname, sizeof x.surname);
  return CompareFields(x.givenName, y.givenName, sizeof x.givenName);
}

// Parameter 0 compares resource names and any other value resource numbers, both cut from the
// record's texts at fixed offsets.
int CSearchResultListCtrl::CompareResources(const void* a, const void* b, std::intptr_t param) {
  const auto* x = static_cast<const KalItem*>(a);
  const auto* y = static_cast<const KalItem*>(b);
  if (param == 0)
    return CompareFields(x->texts + kResourceNameAt, y->texts + kResourceNameAt, KAL_RESOURCE_NAME_SIZE);
  return CompareFields(x->texts + kResourceNumberAt, y->texts + kResourceNumberAt, KAL_RESOURCE_NUMBER_SIZE);
}

std::vector<QByteArray> CSearchResultListCtrl::UserTexts(const KalItem& item) {
  // These must stay references to the record's members, so that sizeof below sees whole arrays and
  // gives the right field widths.
  const auto& n = item.x400Name;
  const auto& a = item.x400Address;
  return {QByteArray::number(XItemIdNodeGet(item.xItemId)),
          Field(n.surname, sizeof n.surname),
          Field(n.givenName, sizeof n.givenName),
          Field(n.initials, sizeof n.initials),
          Field(n.generation, sizeof n.generation),
          Field(a.orgUnit[0], sizeof a.orgUnit[0]),
          Field(a.orgUnit[1], sizeof a.orgUnit[1]),
          Field(a.orgUnit[2], sizeof a.orgUnit[2]),
          Field(a.orgUnit[3], sizeof a.orgUnit[3]),
          Field(a.organisation, sizeof a.organisation),
          Field(a.country, sizeof a.country),
          Field(a.prmd, sizeof a.prmd),
          Field(a.admd, sizeof a.admd)};
}

// The contact's names come from the X.400 name, the other fields from the texts block. Its phone
// field, for example, starts at 140 and is 21 wide, so it ends at 161, where the fax field begins.
std::vector<QByteArray> CSearchResultListCtrl::ResourceTexts(const KalItem& item) {
  const auto& n = item.x400Name;
  return {QByteArray::number(XItemIdNodeGet(item.xItemId)),
          Field(item.texts + kResourceNameAt, KAL_RESOURCE_NAME_SIZE),
          Field(item.texts + kResourceNumberAt, KAL_RESOURCE_NUMBER_SIZE),
          Field(item.texts + kAddressAt, kAddressSize),
          Field(item.texts + kCapacityAt, kCapacitySize),
          Field(n.surname, sizeof n.surname),
          Field(n.givenName, sizeof n.givenName),
          Field(item.texts + kPhoneAt, kPhoneSize),
          Field(item.texts + kExtensionAt, kExtensionSize),
          Field(item.texts + kFaxAt, kFaxSize)};
}

void CSearchResultListCtrl::DrawItem(const DrawItemRecord& item) const {
  if (item.itemData == nullptr) return;
  const auto& record = *static_cast<const KalItem*>(item.itemData);
  // This vector has to outlive the DrawRow call, which gets bare pointers into its strings. A
  // resource gives ten texts, so the last three places are passed as null.
  const std::vector<QByteArray> texts = mode_ == kResources ? ResourceTexts(record) : UserTexts(record);
  const int before = GetSelectedRow();
  // Thirteen columns at most: the users'.
  DrawRow(item,
          {texts.size() > 0 ? texts[0].constData() : nullptr, texts.size() > 1 ? texts[1].constData() : nullptr,
           texts.size() > 2 ? texts[2].constData() : nullptr, texts.size() > 3 ? texts[3].constData() : nullptr,
           texts.size() > 4 ? texts[4].constData() : nullptr, texts.size() > 5 ? texts[5].constData() : nullptr,
           texts.size() > 6 ? texts[6].constData() : nullptr, texts.size() > 7 ? texts[7].constData() : nullptr,
           texts.size() > 8 ? texts[8].constData() : nullptr, texts.size() > 9 ? texts[9].constData() : nullptr,
           texts.size() > 10 ? texts[10].constData() : nullptr,
           texts.size() > 11 ? texts[11].constData() : nullptr,
           texts.size() > 12 ? texts[12].constData() : nullptr});
  // The selection is compared across the draw so that the buttons are worked out again only if it
  // moved.
  if (GetSelectedRow() != before) UpdateButtons();
}

void CSearchResultListCtrl::mousePressEvent(QMouseEvent* event) {
  // The base class goes first so that UpdateButtons sees the row selected by this click.
  CFullRowListCtrl::mousePressEvent(event);
  UpdateButtons();
}

// The sheet.

CSearchSheet::CSearchSheet(BaseAccess* session, std::uint32_t caption, QWidget* parent, std::uint32_t pages,
                           bool browse, int firstPage)
    : CSearchSheet(session, LoadString(caption), parent, pages, browse, firstPage) {}

// The pages argument is a bit mask that decides which pages become tabs. Both item pages are given
// list_, and members are initialised in declaration order, so list_ has to be declared before
// them.
CSearchSheet::CSearchSheet(BaseAccess* session, const QString& caption, QWidget* parent, std::uint32_t pages,
                           bool browse, int firstPage)
    : CPropertySheet(caption, parent, firstPage),
      list_(new CSearchResultListCtrl(this)),
      users_(new CSearchUsersPage(session, list_)),
      groups_(new CSearchGroupsPage(session)),
      resources_(new CSearchResourcesPage(session, list_)),
      session_(session),
      browse_(browse),
      pages_(pages) {
  if ((pages & kUsersPage) != 0) AddPage(users_);
  if ((pages & kResourcesPage) != 0) AddPage(resources_);
}

CSearchSheet::~CSearchSheet() {
  // The pages end their searches while the list still exists.
  delete users_;
  // Deleting a child widget detaches it from its parent, so Qt's later cleanup of the sheet's
  // children does not delete a page twice.
  delete resources_;
  delete groups_;
}

bool CSearchSheet::OnInitDialog() {
  CPropertySheet::OnInitDialog();
  QBoxLayout* column = SheetLayout();
  QHBoxLayout* row = ButtonRow();
  // The OK button's width serves as the minimum for the browsing buttons and as the width of the
  // gaps in the other form.
  const int buttonWidth = GetDlgItem(IDOK)->sizeHint().width();

  if (browse_) {
    for (const int id : {int{IDOK}, int{IDCANCEL}, int{ID_APPLY_NOW}, int{IDHELP}}) {
      GetDlgItem(id)->hide();
      GetDlgItem(id)->setEnabled(false);
    }
    RemoveHelp();
  }

  // The list under the tabs, half as high as the tabs' pages.
  SetCtrlId(list_, IDC_RESULTS);
  list_->setFrameShape(QFrame::StyledPanel);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->setFocusPolicy(Qt::StrongFocus);
  list_->setMinimumHeight(GetTabControl()->sizeHint().height() / 2);
  list_->setFont(font());
  // The first set of columns follows the page that is active at opening; any page other than
  // resources_ gets the user columns.
  if (GetActivePage() == resources_) (void)list_->SetResourceColumns();
  else (void)list_->SetUserColumns();

  // The count just above the list, as high as a horizontal scroll bar.
  count_ = MakeStatic(IDC_COUNT, FormatString(IDS_FOUND, QStringLiteral("0")));
  // The larger of the two heights wins: a label 14 pixels high beside a 17 pixel scroll bar extent
  // becomes 17.
  count_->setFixedHeight(std::max(count_->sizeHint().height(), style()->pixelMetric(QStyle::PM_ScrollBarExtent)));
  const int at = column->indexOf(GetTabControl()) + 1;
  column->insertWidget(at, count_);
  // The label has just taken position at, so the list goes one below it; stretch 1 lets it take up
  // extra height.
  column->insertWidget(at + 1, list_, 1);
  column->setSpacing(kGap);

  if (browse_) {
    struct Place {
      int id;
      std::uint32_t text;
    };
    const Place places[] = {{IDC_CLOSE, IDS_CLOSE},
                            {IDC_PROPERTIES, IDS_PROPERTIES_BUTTON},
                            {IDC_COPY, IDS_COPY_BUTTON},
                            {IDC_DELETE, IDS_DELETE_BUTTON},
                            {IDC_HELP, IDS_HELP_BUTTON}};
    for (const Place& p : places) {
      QPushButton* b = MakeButton(p.id, LoadString(p.text));
      b->setMinimumWidth(buttonWidth);
      b->setFont(font());
      // Otherwise Qt could let Enter in the dialog press one of these buttons.
      b->setAutoDefault(false);
      row->addWidget(b);
      buttons_.push_back(b);
      // The id is captured by value, because p refers to a local table that is gone by the time
      // the button is pressed.
      OnButton(p.id, [this, id = p.id] { OnPageCommand(id); });
    }
    // The indexes follow the order of places: 1 is Properties, 2 Copy and 3 Delete. Close at 0 and
    // Help at 4 are left out, so they do not depend on the selected item.
    list_->SetButtons({buttons_[1], buttons_[2], buttons_[3]});
  } else {
    // OK and Cancel in the last two of the five places.
    for (const int id : {int{ID_APPLY_NOW}, int{IDHELP}}) {
      GetDlgItem(id)->hide();
      GetDlgItem(id)->setEnabled(false);
    }
    RemoveHelp();
    const int okAt = row->indexOf(GetDlgItem(IDOK));
    for (int i = 0; i < 3; ++i) {
      auto* gap = new QWidget(this);
      gap->setFixedWidth(buttonWidth);
      // Each gap goes in at OK's old position and pushes OK along: from position 0, three gaps
      // move it to 3.
      row->insertWidget(okAt, gap);
    }
  }
  row->setSpacing(kGap);
  // The session and the label have to be set before the two updates, which would otherwise find
  // them null and have nothing to work on.
  list_->SetSession(session_);
  list_->SetCountLabel(count_);
  list_->UpdateButtons();
  list_->UpdateCount();
  // Keeps the width and fits the height to the label and list added above.
  resize(width(), sizeHint().height());
  return true;
}

// Close and Help need no page, so they are dealt with first. For the others the active page is
// matched against the two item pages, and the command is dropped if it is neither.
void CSearchSheet::OnPageCommand(int id) {
  switch (id) {
    case IDC_CLOSE: EndDialog(IDCANCEL); return;
    case IDC_HELP: (void)theApp().OnCommand(ID_HELP); return;
    default: break;
  }
  CPropertyPage* active = GetActivePage();
  CSearchItemPage* page = nullptr;
  // Comparing pointers yields the page as a CSearchItemPage without a cast from CPropertyPage.
  if (active == users_) page = users_;
  else if (active == resources_) page = resources_;
  if (page == nullptr) return;
  if (id == IDC_PROPERTIES) page->OnProperties();
  else if (id == IDC_COPY) page->OnCopy();
  else if (id == IDC_DELETE) page->OnDelete();
}

}  // namespace admin
