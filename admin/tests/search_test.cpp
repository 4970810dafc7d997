// The search sheet against stand-in searches: sorting, the count and the
// first row selected, paging as far as the library reports, the list
// emptied between pages, the buttons only for items of the node, Copy,
// Delete and Properties, and the selection mode; then against a real
// engine, a user found and deleted through the sheet.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "admin/iteminfo.h"
#include "admin/search.h"
#include "client/baseaccess.h"
#include "client/ids.h"
#include "client/items.h"
#include "client/status.h"
#include "dialog_fixture.h"
#include "engine_stage.h"
#include "nodeadm/admclient.h"
#include "pl/clock.h"

namespace {

using admin::CSearchResultListCtrl;
using admin::CSearchSheet;
using dlgtest::DialogShots;

// SetUp gives the session this node, and FakeIsLocal treats it as the local one. User() and
// Resource() build their ids with it by default, so a test has to ask for kOtherNode to get a row
// that is not local.
constexpr std::uint16_t kLocalNode = 7;
constexpr std::uint16_t kOtherNode = 9;
// Resources keep their strings in the one `texts` block of the record. The number starts right
// behind the name field, so its offset is the name's offset plus the name's size.
constexpr std::size_t kNameAt = KAL_RESOURCE_NAME_AT;
constexpr std::size_t kNumberAt = KAL_RESOURCE_NAME_AT + KAL_RESOURCE_NAME_SIZE;

// Builds a record that is zero apart from its id and two names, so each field a test does not set
// reads as an empty string. snprintf is bounded by the field, so a longer name is cut and still
// ends in a zero byte.
KalItem User(std::uint16_t item, const char* surname, const char* given, std::uint16_t node = kLocalNode) {
  KalItem r{};
  XItemIdSet(&r.xItemId, node, item);
  std::snprintf(r.x400Name.surname, sizeof r.x400Name.surname, "%s", surname);
  std::snprintf(r.x400Name.givenName, sizeof r.x400Name.givenName, "%s", given);
  return r;
}

// Writes both strings into `texts` at their offsets. The size passed for the name stops it from
// running into the number behind it.
KalItem Resource(std::uint16_t item, const char* name, const char* number) {
  KalItem r{};
  XItemIdSet(&r.xItemId, kLocalNode, item);
  std::snprintf(r.texts + kNameAt, KAL_RESOURCE_NAME_SIZE, "%s", name);
  std::snprintf(r.texts + kNumberAt, KAL_RESOURCE_NUMBER_SIZE, "%s", number);
  return r;
}

// One recorded search request. The strings are copied out of the pattern, so a test can compare
// them after the call has returned. For a user search the resource name is simply what lies at
// that offset of the pattern.
struct SearchCall {
  std::uint32_t mode;
  std::string surname;
  std::string resourceName;
  // Tells a new search from a move: false when the caller passed a null position handle, true when
  // it passed the one from an earlier call.
  bool hadMarkers;
};

// What the stand-in searches answer and what reached them.
struct Fake {
  std::vector<KalItem> found;
  // By default the answer is both the first and the last window, which leaves Previous and Next
  // disabled. Tests that need paging clear one or both flags.
  std::uint8_t atStart = 1;
  std::uint8_t atEnd = 1;
  MV_Status status = 0;
  MV_Status deleteStatus = 0;
  MV_Status localStatus = 0;
  std::vector<SearchCall> searches;
  std::vector<XItemId> deleted;
  std::vector<std::string> created;
};
Fake g;

// Stands in for both the user and the resource search. The request is recorded before the status
// is looked at, so failed searches count in g.searches too. On failure the handles and both end
// flags are left untouched.
MV_Status FakeSearch(BaseAccess*, std::uint32_t mode, const KalItem* pattern, MV_ListHandle* result,
                     MV_ListHandle* markers, std::uint8_t* first, std::uint8_t* last) {
  g.searches.push_back({mode, pattern->x400Name.surname, pattern->texts + kNameAt, *markers != nullptr});
  if (g.status != 0) return g.status;
  // The position list is made only when the caller has none. A caller that keeps its handle gets
  // it back unchanged, and the next call then records hadMarkers as true.
  if (*markers == nullptr && ItemListCreate(markers) != 0) return KAL_BAD_LIST;
  // The result list is new on each successful call and is filled in the order of g.found, so any
  // other order seen in the sheet comes from the sheet's own sorting.
  if (ItemListCreate(result) != 0) return KAL_BAD_LIST;
  for (const KalItem& item : g.found)
    if (MV_ListAddTo(*result, &item.xItemId, &item) != 0) return KAL_BAD_LIST;
  *first = g.atStart;
  *last = g.atEnd;
  return 0;
}

// The flag is set from the node even when localStatus reports a failure. A caller that looked only
// at the flag would therefore take a row of node 7 as local although the test failed.
MV_Status FakeIsLocal(BaseAccess*, const XItemId* id, std::uint8_t* flag) {
  *flag = id->nodeId == kLocalNode ? 1 : 0;
  return g.localStatus;
}

// The id is recorded whatever the status, so a delete that fails also leaves an entry in
// g.deleted.
MV_Status FakeDelete(BaseAccess*, const XItemId* id) {
  g.deleted.push_back(*id);
  return g.deleteStatus;
}

// Serves for users and resources. It writes an id into the caller's record, as a create has to;
// item number 900 is used by no test's own rows, so finding it in a row shows that the created
// record came back.
MV_Status FakeCreate(BaseAccess*, KalItem* item) {
  g.created.emplace_back(item->x400Name.surname);
  XItemIdSet(&item->xItemId, kLocalNode, 900);
  return 0;
}

// Accepts the update and changes nothing, so a new value in a row after OK can only come from what
// was entered in the dialog.
MV_Status FakeUpdate(BaseAccess*, KalItem*) { return 0; }

class SearchSheet : public dlgtest::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // The reset comes before a test fills in its own answers. A test may therefore set just the
    // fields it cares about and rely on the defaults for the rest.
    g = Fake{};
    admin::kal_calls.ansi_UserSearch = FakeSearch;
    admin::kal_calls.ansi_ResourceSearch = FakeSearch;
    admin::kal_calls.ItemIdxIsLocal = FakeIsLocal;
    adm_functions.ansi_ItemDelete = FakeDelete;
    adm_functions.ansi_UserDefaultsApply = FakeCreate;
    adm_functions.ansi_ResourceDefaultsApply = FakeCreate;
    adm_functions.ansi_ItemUpdate = FakeUpdate;
    session_.nodeId = kLocalNode;
  }

  // Controls carry their numeric id, in decimal, as object name. findChild looks through all
  // levels below the parent and gives null when there is no match. Both pages have buttons with
  // the same ids, such as IDC_SEARCH, so those are looked up from the page and not from the sheet.
  template <class W = QWidget>
  static W* Ctrl(const QWidget& parent, int id) {
    return parent.findChild<W*>(QString::number(id));
  }
  // Checks that the button exists and is enabled, because a click on a disabled one would do
  // nothing and the test would fail later for a less clear reason. An ASSERT here leaves only this
  // function; the calling test goes on with the failure recorded.
  static void Click(const QWidget& parent, int id) {
    auto* b = Ctrl<QPushButton>(parent, id);
    ASSERT_NE(b, nullptr) << id;
    ASSERT_TRUE(b->isEnabled()) << id;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  // The sheet in browse mode, shown, on `page`.
  std::unique_ptr<CSearchSheet> Browse(int page = 0) {
    auto sheet =
        std::make_unique<CSearchSheet>(&session_, admin::IDS_SEARCH, nullptr, CSearchSheet::kAllPages, true, page);
    sheet->Prepare();
    return sheet;
  }
  // Reads the rows from top to bottom, so comparing the result checks the order as well as the
  // content.
  static std::vector<std::string> Surnames(CSearchResultListCtrl& list) {
    std::vector<std::string> names;
    for (int i = 0; i < list.GetItemCount(); ++i) names.emplace_back(list.Item(i)->x400Name.surname);
    return names;
  }
  // Properties, Copy and Delete are meant to change together. If they differ the EXPECT records a
  // failure, and the result is true only when all three are enabled.
  static bool ButtonsEnabled(const CSearchSheet& sheet) {
    const bool p = Ctrl(sheet, CSearchSheet::IDC_PROPERTIES)->isEnabled();
    const bool c = Ctrl(sheet, CSearchSheet::IDC_COPY)->isEnabled();
    const bool d = Ctrl(sheet, CSearchSheet::IDC_DELETE)->isEnabled();
    EXPECT_TRUE(p == c && c == d);
    return p && c && d;
  }

  BaseAccess session_;
};

TEST_F(SearchSheet, SearchSortsTheRowsSelectsTheFirstAndCounts) {
  // The names mix upper and lower case on purpose. By byte value "baker" and "smithers" would
  // follow all the capitalised names; without case "baker" comes second, and "Smith" stands before
  // "smithers" because it is a prefix of it.
  g.found = {User(260, "smithers", "Zoe"), User(261, "Adams", "Bo"),  User(262, "Moore", "Al"),
             User(263, "baker", "Cy"),     User(264, "Smith", "Ann"), User(265, "Lee", "Di"),
             User(266, "Kuru", "Ed")};
  auto sheet = Browse();
  EXPECT_EQ(sheet->CountLabel()->text(), QStringLiteral("0 found"));
  EXPECT_FALSE(ButtonsEnabled(*sheet));
  QTest::keyClicks(Ctrl<QLineEdit>(sheet->UsersPage(), admin::CSearchUsersPage::IDC_LAST_NAME),
                   QStringLiteral("S"));
  Click(sheet->UsersPage(), CSearchSheet::IDC_SEARCH);

  ASSERT_EQ(g.searches.size(), 1u);
  EXPECT_EQ(g.searches[0].mode, ADM_PAGE_FIRST);
  EXPECT_EQ(g.searches[0].surname, "S");
  EXPECT_FALSE(g.searches[0].hadMarkers);
  CSearchResultListCtrl& list = sheet->ResultList();
  // Case does not order.
  EXPECT_EQ(Surnames(list),
            (std::vector<std::string>{"Adams", "baker", "Kuru", "Lee", "Moore", "Smith", "smithers"}));
  EXPECT_EQ(list.GetSelectedRow(), 0);
  EXPECT_EQ(sheet->CountLabel()->text(), QStringLiteral("7 found"));
  // One column for each text of UserTexts: the node, four name parts, four organisational units,
  // the organisation, the country and two domains.
  EXPECT_EQ(list.columnCount(), 13);
  EXPECT_TRUE(ButtonsEnabled(*sheet));

  // A new search ends the one before.
  Click(sheet->UsersPage(), CSearchSheet::IDC_SEARCH);
  ASSERT_EQ(g.searches.size(), 2u);
  EXPECT_FALSE(g.searches[1].hadMarkers);
}

// The last argument picks the key: 0 is the surname or resource name, 1 the given name or number.
// The pairs are chosen so that byte order would give the opposite sign: 'a' is 97 and 'B' is 66,
// so "adams" would follow "Baker" if case counted.
TEST_F(SearchSheet, TheComparatorsOrderByTheirKeysWithoutCase) {
  const KalItem a = User(260, "adams", "Zed");
  const KalItem b = User(261, "Baker", "amy");
  EXPECT_LT(CSearchResultListCtrl::CompareUsers(&a, &b, 0), 0);
  EXPECT_GT(CSearchResultListCtrl::CompareUsers(&a, &b, 1), 0);
  const KalItem c = User(262, "ADAMS", "zed");
  EXPECT_EQ(CSearchResultListCtrl::CompareUsers(&a, &c, 0), 0);
  EXPECT_EQ(CSearchResultListCtrl::CompareUsers(&a, &c, 1), 0);
  const KalItem r = Resource(270, "room", "B9");
  const KalItem s = Resource(271, "Salon", "a1");
  EXPECT_LT(CSearchResultListCtrl::CompareResources(&r, &s, 0), 0);
  EXPECT_GT(CSearchResultListCtrl::CompareResources(&r, &s, 1), 0);
}

TEST_F(SearchSheet, RowsShowTheTextsOfTheirMode) {
  KalItem u = User(261, "Smith", "Ann", 10001);
  std::strcpy(u.x400Name.initials, "AS");
  std::strcpy(u.x400Address.orgUnit[0], "Sales");
  std::strcpy(u.x400Address.organisation, "Acme");
  std::strcpy(u.x400Address.country, "NZ");
  std::strcpy(u.x400Address.prmd, "priv");
  std::strcpy(u.x400Address.admd, "adm");
  const std::vector<QByteArray> users = CSearchResultListCtrl::UserTexts(u);
  // The node number comes first. Fields that were left unset still give an empty text, so each
  // later text stays under its own column.
  EXPECT_EQ(users, (std::vector<QByteArray>{"10001", "Smith", "Ann", "AS", "", "Sales", "", "", "", "Acme", "NZ",
                                            "priv", "adm"}));
  KalItem r = Resource(270, "Boardroom", "R-12");
  std::strcpy(r.texts, "Level 3");         // address
  std::strcpy(r.texts + 140, "555-0100");  // phone
  std::strcpy(r.texts + 161, "555-0101");  // fax
  std::strcpy(r.texts + 182, "42");        // extension
  std::strcpy(r.texts + 265, "12 seats");  // capacity
  std::strcpy(r.x400Name.surname, "Ngata");
  std::strcpy(r.x400Name.givenName, "Hemi");
  const std::vector<QByteArray> resources = CSearchResultListCtrl::ResourceTexts(r);
  // The columns do not follow the layout of the record. Capacity, at offset 265, is the fifth
  // text, ahead of the phone at 140, and the extension at 182 comes before the fax at 161.
  EXPECT_EQ(resources, (std::vector<QByteArray>{"7", "Boardroom", "R-12", "Level 3", "12 seats", "Ngata", "Hemi",
                                                "555-0100", "42", "555-0101"}));
  // A text that fills its field to the last byte ends at the field.
  std::memset(u.x400Name.surname, 'x', sizeof u.x400Name.surname);
  // The memset left no zero byte in the surname, so the length has to come from the size of the
  // field. Reading on to the next zero byte would give a longer text.
  EXPECT_EQ(CSearchResultListCtrl::UserTexts(u)[1].size(), static_cast<qsizetype>(sizeof u.x400Name.surname));
}

TEST_F(SearchSheet, SortingKeepsEachRowsRecordAndTheSelectionFollowsIt) {
  admin::CFullRowListCtrl list;
  const int values[] = {30, 10, 20, 10};
  for (int i = 0; i < 4; ++i) {
    auto* data = static_cast<int*>(std::malloc(sizeof(int)));
    *data = values[i];
    ASSERT_EQ(list.InsertRow(i, data), i);
  }
  // The rows are told apart by their data pointers and not by their values, since the two tens
  // have equal values and only the pointer shows which one came first.
  const void* chosen = list.GetItemData(2);  // the 20
  const void* firstTen = list.GetItemData(1);
  const void* secondTen = list.GetItemData(3);
  ASSERT_TRUE(list.SelectRow(2));
  const auto ascending = [](const void* a, const void* b, std::intptr_t) {
    return *static_cast<const int*>(a) - *static_cast<const int*>(b);
  };
  ASSERT_TRUE(list.SortItems(ascending, 0));
  std::vector<int> order;
  for (int i = 0; i < list.GetItemCount(); ++i) order.push_back(*static_cast<const int*>(list.GetItemData(i)));
  EXPECT_EQ(order, (std::vector<int>{10, 10, 20, 30}));
  // Sorting 30, 10, 20, 10 gives 10, 10, 20, 30. Two values are smaller than 20, so the selected
  // record belongs at index 2.
  EXPECT_EQ(list.GetSelectedRow(), 2);
  EXPECT_EQ(list.GetItemData(2), chosen);
  // Equal keys keep their order.
  EXPECT_EQ(list.GetItemData(0), firstTen);
  EXPECT_EQ(list.GetItemData(1), secondTen);
  // Without a comparison function there is no order to apply, and SortItems reports that by
  // returning false.
  EXPECT_FALSE(list.SortItems(nullptr, 0));
}

TEST_F(SearchSheet, NextAndPreviousFollowTheEndsTheLibraryReports) {
  struct Case {
    std::uint8_t atStart, atEnd;
    bool previous, next;
  };
  // Each flag governs one button: Previous is enabled when the window is not at the start, Next
  // when it is not at the end. The four rows cover all combinations; {1, 0} is a first window with
  // more to follow, so only Next is enabled.
  const Case cases[] = {{1, 1, false, false}, {1, 0, false, true}, {0, 0, true, true}, {0, 1, true, false}};
  g.found = {User(260, "Adams", "Bo")};
  auto sheet = Browse();
  const QWidget& page = sheet->UsersPage();
  EXPECT_FALSE(Ctrl(page, CSearchSheet::IDC_NEXT)->isEnabled());
  EXPECT_FALSE(Ctrl(page, CSearchSheet::IDC_PREVIOUS)->isEnabled());
  EXPECT_EQ(Ctrl(page, CSearchSheet::IDC_NEXT)->accessibleName(), QStringLiteral("Right2"));
  EXPECT_EQ(Ctrl(page, CSearchSheet::IDC_PREVIOUS)->accessibleName(), QStringLiteral("Left2"));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.atStart} << int{c.atEnd});
    g.atStart = c.atStart;
    g.atEnd = c.atEnd;
    Click(page, CSearchSheet::IDC_SEARCH);
    EXPECT_EQ(Ctrl(page, CSearchSheet::IDC_PREVIOUS)->isEnabled(), c.previous);
    EXPECT_EQ(Ctrl(page, CSearchSheet::IDC_NEXT)->isEnabled(), c.next);
  }
  // The windows move on the search's position.
  g.atStart = 0;
  // With both flags at 0 each button stays enabled after each move, so Next and Previous can be
  // clicked one after the other.
  g.atEnd = 0;
  Click(page, CSearchSheet::IDC_SEARCH);
  Click(page, CSearchSheet::IDC_NEXT);
  Click(page, CSearchSheet::IDC_PREVIOUS);
  ASSERT_GE(g.searches.size(), 2u);
  // The loop above has already recorded four searches and one more followed it, so the two moves
  // are read from the end of the list.
  EXPECT_EQ(g.searches[g.searches.size() - 2].mode, ADM_PAGE_NEXT);
  EXPECT_EQ(g.searches.back().mode, ADM_PAGE_PREVIOUS);
  EXPECT_TRUE(g.searches.back().hadMarkers);

  // Resources: the library reports both ends, so both stay disabled.
  ASSERT_TRUE(sheet->SetActivePage(1));
  g.found = {Resource(270, "room", "1")};
  g.atStart = 1;
  g.atEnd = 1;
  Click(sheet->ResourcesPage(), CSearchSheet::IDC_SEARCH);
  EXPECT_FALSE(Ctrl(sheet->ResourcesPage(), CSearchSheet::IDC_PREVIOUS)->isEnabled());
  EXPECT_FALSE(Ctrl(sheet->ResourcesPage(), CSearchSheet::IDC_NEXT)->isEnabled());
}

TEST_F(SearchSheet, SwitchingPagesEmptiesTheList) {
  g.found = {User(260, "Adams", "Bo"), User(261, "Baker", "Cy")};
  // More windows are reported, so Next is enabled after the search. That it is disabled after
  // going to the other page and back shows that the position was dropped.
  g.atEnd = 0;
  auto sheet = Browse();
  Click(sheet->UsersPage(), CSearchSheet::IDC_SEARCH);
  EXPECT_EQ(sheet->CountLabel()->text(), QStringLiteral("2 found"));
  sheet->GetTabControl()->setCurrentIndex(1);
  EXPECT_EQ(sheet->ResultList().GetItemCount(), 0);
  EXPECT_EQ(sheet->CountLabel()->text(), QStringLiteral("0 found"));
  EXPECT_EQ(sheet->ResultList().Mode(), int{CSearchResultListCtrl::kResources});
  EXPECT_EQ(sheet->ResultList().columnCount(), 10);
  EXPECT_FALSE(ButtonsEnabled(*sheet));
  // The users' search ended with the page: no window to move to.
  sheet->GetTabControl()->setCurrentIndex(0);
  EXPECT_EQ(sheet->ResultList().GetItemCount(), 0);
  EXPECT_EQ(sheet->ResultList().columnCount(), 13);
  EXPECT_FALSE(Ctrl(sheet->UsersPage(), CSearchSheet::IDC_NEXT)->isEnabled());
  // The record of the row selected when the page was left is kept.
  EXPECT_STREQ(sheet->UsersPage().ChosenItem().x400Name.surname, "Adams");
}

TEST_F(SearchSheet, RowsOfAnotherNodeDisableTheButtons) {
  g.found = {User(260, "Adams", "Bo", kOtherNode), User(261, "Baker", "Cy")};
  auto sheet = Browse();
  // Real mouse clicks on rows follow, and they need a window on screen whose rows have been laid
  // out.
  sheet->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
  Click(sheet->UsersPage(), CSearchSheet::IDC_SEARCH);
  CSearchResultListCtrl& list = sheet->ResultList();
  // "Adams" sorts first and belongs to the other node, so the automatic selection lands on a row
  // that is not local.
  ASSERT_EQ(list.GetSelectedRow(), 0);
  EXPECT_FALSE(ButtonsEnabled(*sheet));
  // A click on the local row enables them, one on the other row not.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.RowBounds(1).center());
  EXPECT_EQ(list.GetSelectedRow(), 1);
  EXPECT_TRUE(ButtonsEnabled(*sheet));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.RowBounds(0).center());
  EXPECT_EQ(list.GetSelectedRow(), 0);
  EXPECT_FALSE(ButtonsEnabled(*sheet));
  // A test that fails counts as not local.
  g.localStatus = KAL_BAD_LIST;
  (void)list.SelectRow(1);
  // Row 1 is local, and FakeIsLocal still sets its flag to 1. Only the failing status can be what
  // disables the buttons here.
  list.UpdateButtons();
  EXPECT_FALSE(ButtonsEnabled(*sheet));
}

TEST_F(SearchSheet, CopyOpensANewUserWithTwoAppendedAndCreatesIt) {
  KalItem full = User(262, "", "Ann");
  // Leaves the last byte at the zero that User() put there, so the surname is as long as it can be
  // and still ends properly.
  std::memset(full.x400Name.surname, 'x', sizeof full.x400Name.surname - 1);  // 40 characters
  g.found = {User(260, "Smith", "Ann"), full};
  auto sheet = Browse();
  Click(sheet->UsersPage(), CSearchSheet::IDC_SEARCH);
  ASSERT_STREQ(sheet->ResultList().Item(0)->x400Name.surname, "Smith");
  std::vector<QString> seen;
  // The handler plays the user: it receives the dialog that was opened modally, fills it in, and
  // its return value is the result of the dialog.
  ui_.modal = [&](admin::CDialog& dialog) {
    auto& info = dynamic_cast<admin::CInfoUserSheet&>(dialog);
    seen.push_back(info.windowTitle());
    seen.push_back(Ctrl<QLineEdit>(info.m_userPage, admin::IDC_SURNAME)->text());
    seen.push_back(Ctrl<QLineEdit>(info.m_userPage, admin::IDC_GIVENNAME)->text());
    // The copy must not carry the id of the original, or saving it would concern the existing
    // user. The new id is given when the item is created.
    EXPECT_TRUE(XItemIdIsNull(info.Item().xItemId));
    Ctrl<QLineEdit>(info.m_userPage, admin::IDC_ITEM_PASSWORD)->setText(QStringLiteral("Secret1"));
    Ctrl<QLineEdit>(info.m_userPage, admin::IDC_ITEM_CONFIRM)->setText(QStringLiteral("Secret1"));
    info.OnOK();
    return info.result();
  };
  Click(*sheet, CSearchSheet::IDC_COPY);
  EXPECT_EQ(seen,
            (std::vector<QString>{QStringLiteral("New User"), QStringLiteral("Smith2"), QStringLiteral("Ann2")}));
  EXPECT_EQ(g.created, std::vector<std::string>{"Smith2"}) << ui_.messages.size();
  // The row shows the new item.
  EXPECT_STREQ(sheet->ResultList().Item(0)->x400Name.surname, "Smith2");
  EXPECT_EQ(sheet->ResultList().Item(0)->xItemId.itemId, 900);

  // A surname that fills its field keeps it: nothing is cut or overrun.
  (void)sheet->ResultList().SelectRow(1);
  seen.clear();
  ui_.modal = [&](admin::CDialog& dialog) {
    auto& info = dynamic_cast<admin::CInfoUserSheet&>(dialog);
    seen.push_back(Ctrl<QLineEdit>(info.m_userPage, admin::IDC_SURNAME)->text());
    seen.push_back(Ctrl<QLineEdit>(info.m_userPage, admin::IDC_GIVENNAME)->text());
    return int{admin::IDCANCEL};
  };
  Click(*sheet, CSearchSheet::IDC_COPY);
  // Each field is handled alone. The full surname stays at 40 characters, while the given name
  // still has room and gets its "2".
  EXPECT_EQ(seen, (std::vector<QString>{QString(40, QLatin1Char('x')), QStringLiteral("Ann2")}));
  EXPECT_EQ(sheet->ResultList().Item(1)->xItemId.itemId, 262) << "a cancelled copy leaves the row";
}

TEST_F(SearchSheet, CopyOfAResourceAppendsToNameAndNumber) {
  g.found = {Resource(270, "Boardroom", "R-12")};
  auto sheet = Browse(1);
  Click(sheet->ResourcesPage(), CSearchSheet::IDC_SEARCH);
  std::vector<QString> seen;
  ui_.modal = [&](admin::CDialog& dialog) {
    auto& info = dynamic_cast<admin::CInfoResourceSheet&>(dialog);
    seen.push_back(info.windowTitle());
    seen.push_back(Ctrl<QLineEdit>(info.m_resourcePage, admin::IDC_RESOURCE_NAME)->text());
    seen.push_back(Ctrl<QLineEdit>(info.m_resourcePage, admin::IDC_RESOURCE_NUMBER)->text());
    return int{admin::IDCANCEL};
  };
  Click(*sheet, CSearchSheet::IDC_COPY);
  // The digit is appended as text and not counted up: "R-12" becomes "R-122", not "R-13".
  EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("New Resource"), QStringLiteral("Boardroom2"),
                                        QStringLiteral("R-122")}));
}

TEST_F(SearchSheet, DeleteAsksFirstAndNoSendsNothing) {
  g.found = {User(260, "Smith", "Ann"), User(261, "Tane", "Mere")};
  auto sheet = Browse();
  Click(sheet->UsersPage(), CSearchSheet::IDC_SEARCH);
  // Queues one answer, for the first question only. The later deletes in this test find the queue
  // used up, and their questions count as answered with Yes.
  ui_.answers = {admin::IDNO};
  Click(*sheet, CSearchSheet::IDC_DELETE);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0], QStringLiteral("Want to delete user?\nAnn Smith"));
  EXPECT_EQ(ui_.captions[0], QStringLiteral("Delete"));
  EXPECT_EQ(ui_.types[0], admin::MB_YESNO | admin::MB_ICONQUESTION);
  EXPECT_TRUE(g.deleted.empty());
  EXPECT_EQ(sheet->ResultList().GetItemCount(), 2);

  // A failing delete is told and keeps the row.
  g.deleteStatus = KAL_BAD_LIST;
  Click(*sheet, CSearchSheet::IDC_DELETE);
  // One message from the refused attempt, then the question of the second attempt and the report
  // that it failed.
  ASSERT_EQ(ui_.messages.size(), 3u);
  EXPECT_TRUE(ui_.messages[2].startsWith(QStringLiteral("The item was not deleted: ")))
      << ui_.messages[2].toStdString();
  EXPECT_EQ(sheet->ResultList().GetItemCount(), 2);

  g.deleteStatus = 0;
  // The failed attempt was recorded as well. Without clearing the list, the size checked below
  // would be 2.
  g.deleted.clear();
  Click(*sheet, CSearchSheet::IDC_DELETE);
  ASSERT_EQ(g.deleted.size(), 1u);
  EXPECT_EQ(g.deleted[0].itemId, 260);
  EXPECT_EQ(Surnames(sheet->ResultList()), std::vector<std::string>{"Tane"});
  EXPECT_EQ(sheet->CountLabel()->text(), QStringLiteral("1 found"));
  EXPECT_FALSE(ButtonsEnabled(*sheet)) << "no row is selected after the delete";
}

TEST_F(SearchSheet, DeletingAResourceNamesItsNameAndNumber) {
  g.found = {Resource(270, "Boardroom", "R-12")};
  auto sheet = Browse(1);
  Click(sheet->ResourcesPage(), CSearchSheet::IDC_SEARCH);
  ui_.answers = {admin::IDNO};
  Click(*sheet, CSearchSheet::IDC_DELETE);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0], QStringLiteral("Want to delete resource?\nBoardroom R-12"));
  EXPECT_TRUE(g.deleted.empty());
}

TEST_F(SearchSheet, PropertiesReplacesTheRowsRecordAfterOk) {
  g.found = {User(260, "Smith", "Ann")};
  auto sheet = Browse();
  Click(sheet->UsersPage(), CSearchSheet::IDC_SEARCH);
  QString title;
  ui_.modal = [&](admin::CDialog& dialog) {
    auto& info = dynamic_cast<admin::CInfoUserSheet&>(dialog);
    title = info.windowTitle();
    // Properties works on the existing record and so keeps its id, whereas Copy starts from a null
    // one.
    EXPECT_EQ(info.Item().xItemId.itemId, 260);
    auto* surname = Ctrl<QLineEdit>(info.m_userPage, admin::IDC_SURNAME);
    surname->clear();
    // The name is typed and not set, because QLineEdit treats typed text as edited by the user and
    // text from setText as not edited.
    QTest::keyClicks(surname, QStringLiteral("Smythe"));
    info.OnOK();
    return info.result();
  };
  Click(*sheet, CSearchSheet::IDC_PROPERTIES);
  EXPECT_EQ(title, QStringLiteral("User Properties"));
  EXPECT_STREQ(sheet->ResultList().Item(0)->x400Name.surname, "Smythe") << ui_.messages.size();
  EXPECT_EQ(sheet->ResultList().Item(0)->xItemId.itemId, 260);
}

TEST_F(SearchSheet, AFailedSearchIsToldAndChangesNothing) {
  g.found = {User(260, "Smith", "Ann")};
  auto sheet = Browse();
  Click(sheet->UsersPage(), CSearchSheet::IDC_SEARCH);
  // The search before this one succeeded, so the sheet already holds a row and a position when the
  // failure arrives.
  g.status = KAL_BAD_LIST;
  Click(sheet->UsersPage(), CSearchSheet::IDC_SEARCH);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_TRUE(ui_.messages[0].startsWith(QStringLiteral("The search failed: "))) << ui_.messages[0].toStdString();
  // The message must be longer than its fixed start, which means that some reason follows it.
  EXPECT_GT(ui_.messages[0].size(), QStringLiteral("The search failed: ").size());
}

TEST_F(SearchSheet, CriteriaAreBoundedByTheirFields) {
  auto sheet = Browse();
  struct Case {
    int id;
    int limit;
  };
  using P = admin::CSearchUsersPage;
  // The ids of the four organisational units are consecutive, so IDC_ORG_UNIT1 + 3 is the fourth,
  // which is read back below as orgUnit[3].
  const Case users[] = {{P::IDC_LAST_NAME, 40}, {P::IDC_FIRST_NAME, 16},     {P::IDC_INITIALS, 5},
                        {P::IDC_GENERATION, 3}, {P::IDC_ORG_UNIT1 + 3, 32},  {P::IDC_ORGANIZATION, 64},
                        {P::IDC_COUNTRY, 3},    {P::IDC_PRIVATE_DOMAIN, 16}, {P::IDC_ADMIN_DOMAIN, 16}};
  // Seventy characters are more than the largest limit, 64, so each edit has to cut the input at
  // its own limit.
  const QString typed(70, QLatin1Char('q'));
  for (const Case& c : users) {
    SCOPED_TRACE(c.id);
    auto* edit = Ctrl<QLineEdit>(sheet->UsersPage(), c.id);
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, typed);
    EXPECT_EQ(edit->text().size(), c.limit);
  }
  Click(sheet->UsersPage(), CSearchSheet::IDC_SEARCH);
  ASSERT_EQ(g.searches.size(), 1u);
  EXPECT_EQ(g.searches[0].surname, std::string(40, 'q'));
  EXPECT_EQ(sheet->UsersPage().Criteria().x400Address.orgUnit[3], std::string(32, 'q'));

  ASSERT_TRUE(sheet->SetActivePage(1));
  using R = admin::CSearchResourcesPage;
  for (const Case& c : {Case{R::IDC_RESOURCE_NAME, 32}, Case{R::IDC_RESOURCE_NUMBER, 10}}) {
    auto* edit = Ctrl<QLineEdit>(sheet->ResourcesPage(), c.id);
    QTest::keyClicks(edit, typed);
    EXPECT_EQ(edit->text().size(), c.limit);
  }
  Click(sheet->ResourcesPage(), CSearchSheet::IDC_SEARCH);
  // The number field right behind the name also holds q's by now. A name without its ending zero
  // byte would run into them and come out longer than 32.
  EXPECT_EQ(g.searches.back().resourceName, std::string(32, 'q'));
}

TEST_F(SearchSheet, SelectionModeShowsTheUsersPageWithOkAndCancel) {
  g.found = {User(260, "Smith", "Ann"), User(261, "Tane", "Mere")};
  CSearchSheet sheet(&session_, admin::IDS_SEARCH, nullptr, CSearchSheet::kUsersPage, false);
  sheet.Prepare();
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  EXPECT_EQ(sheet.GetPageCount(), 1);
  EXPECT_EQ(sheet.GetPage(0), &sheet.UsersPage());
  // These buttons are not created at all in selection mode, so the lookup gives null. Apply and
  // the standard Help button do exist and are only hidden, which is why they are tested with
  // isVisible further down. That test needs the sheet to be shown.
  for (int id : {int{CSearchSheet::IDC_CLOSE}, int{CSearchSheet::IDC_PROPERTIES}, int{CSearchSheet::IDC_COPY},
                 int{CSearchSheet::IDC_DELETE}, int{CSearchSheet::IDC_HELP}})
    EXPECT_EQ(Ctrl(sheet, id), nullptr) << id;
  QWidget* ok = Ctrl(sheet, admin::IDOK);
  QWidget* cancel = Ctrl(sheet, admin::IDCANCEL);
  EXPECT_TRUE(ok->isVisible());
  EXPECT_TRUE(cancel->isVisible());
  EXPECT_FALSE(Ctrl(sheet, admin::ID_APPLY_NOW)->isVisible());
  EXPECT_FALSE(Ctrl(sheet, admin::IDHELP)->isVisible());
  // OK and Cancel close the row at the list's right edge.
  const QWidget& list = sheet.ResultList();
  // The list's edge is converted to the sheet's coordinates so that it can be compared with the
  // geometry of the buttons.
  const int listRight = list.mapTo(&sheet, QPoint(list.width(), 0)).x();
  EXPECT_LT(ok->geometry().right(), cancel->geometry().left());
  // QRect::right() is left + width - 1, so the values differ by one even when the edges meet. The
  // tolerance of 2 covers that.
  EXPECT_LE(std::abs(cancel->geometry().right() - listRight), 2);
  EXPECT_GT(ok->geometry().left(), sheet.width() / 3) << "three places are left empty before OK";

  Click(sheet.UsersPage(), CSearchSheet::IDC_SEARCH);
  (void)sheet.ResultList().SelectRow(1);
  // OK is called directly and must hand over the record of the row selected last, "Tane", and not
  // the first row that the search selected by itself.
  sheet.OnOK();
  EXPECT_EQ(sheet.result(), admin::IDOK);
  EXPECT_STREQ(sheet.UsersPage().ChosenItem().x400Name.surname, "Tane");
}

TEST_F(SearchSheet, TheCommandsOpenTheSheetOnTheirPage) {
  // The commands take their session from the application object. It is set back to null after the
  // commands because session_ ends with this test while the object lives on.
  admin::theApp().m_session = &session_;
  std::vector<std::pair<QString, int>> seen;
  ui_.modal = [&](admin::CDialog& dialog) {
    auto& sheet = dynamic_cast<CSearchSheet&>(dialog);
    seen.emplace_back(sheet.windowTitle(), sheet.GetActiveIndex());
    EXPECT_TRUE(sheet.Browse());
    EXPECT_EQ(sheet.GetPageCount(), 2);
    Click(sheet, CSearchSheet::IDC_CLOSE);
    return sheet.result();
  };
  // A user command opens the sheet on page 0 and a resource command on page 1. Both open the full
  // sheet with its two pages.
  EXPECT_TRUE(admin::theApp().OnCommand(admin::ID_USER_PROPERTIES));
  EXPECT_TRUE(admin::theApp().OnCommand(admin::ID_RESOURCE_DELETE));
  admin::theApp().m_session = nullptr;
  EXPECT_EQ(seen,
            (std::vector<std::pair<QString, int>>{{QStringLiteral("Search"), 0}, {QStringLiteral("Search"), 1}}));
}

TEST_F(DialogShots, SearchSheets) {
  BaseAccess session;
  session.nodeId = kLocalNode;
  // This test runs on another fixture, so the SetUp of SearchSheet does not apply, and the answers
  // and the functions used here are put in place by hand.
  g = Fake{};
  admin::kal_calls.ansi_UserSearch = FakeSearch;
  admin::kal_calls.ansi_ResourceSearch = FakeSearch;
  admin::kal_calls.ItemIdxIsLocal = FakeIsLocal;
  g.found = {User(260, "Smith", "Ann"), User(261, "Tane", "Mere"), User(262, "Okafor", "Chidi"),
             User(263, "Lindqvist", "Eva", kOtherNode)};
  for (KalItem& u : g.found) {
    std::strcpy(u.x400Address.orgUnit[0], "Surveys");
    std::strcpy(u.x400Address.organisation, "Kalvor");
    std::strcpy(u.x400Address.country, "NZ");
  }
  std::strcpy(g.found[0].x400Name.initials, "AS");
  g.atEnd = 0;
  {
    CSearchSheet sheet(&session, admin::IDS_SEARCH, nullptr, CSearchSheet::kAllPages, true);
    sheet.Prepare();
    QTest::keyClicks(sheet.UsersPage().findChild<QLineEdit*>(
                         QString::number(admin::CSearchUsersPage::IDC_COUNTRY)),
                     QStringLiteral("NZ"));
    sheet.UsersPage().OnSearch();
    (void)sheet.ResultList().SelectRow(1);
    // Sorted, the rows are Lindqvist, Okafor, Smith, Tane. Row 0 belongs to the other node, so row
    // 1 is selected to show the three buttons enabled in the picture.
    sheet.ResultList().UpdateButtons();
    Save(sheet, "search_users.png");
  }
  g.found = {Resource(270, "Boardroom", "R-12"), Resource(271, "Lab", "L-2"), Resource(272, "Annex", "A-1")};
  std::strcpy(g.found[0].texts + 265, "12 seats");
  g.atEnd = 1;  // the library reports both ends for resources
  std::strcpy(g.found[0].x400Name.surname, "Ngata");
  {
    CSearchSheet sheet(&session, admin::IDS_SEARCH, nullptr, CSearchSheet::kAllPages, true, 1);
    sheet.Prepare();
    sheet.ResourcesPage().OnSearch();
    Save(sheet, "search_resources.png");
  }
  g.found = {User(260, "Smith", "Ann"), User(261, "Tane", "Mere")};
  {
    CSearchSheet sheet(&session, admin::IDS_SEARCH, nullptr, CSearchSheet::kUsersPage, false);
    sheet.Prepare();
    sheet.UsersPage().OnSearch();
    Save(sheet, "search_select.png");
  }
}

// Against a real engine: a user made through the client library is found
// by its surname through the sheet and deleted through it.
class SearchSheetOnEngine : public dlgtest::SignedInStage {
 protected:
  void Prepare() override {
    // The node's defaults for new users.
    kaltest::WriteFile(Native("/users/kalvor/misc/user.ini"), "[GEN]\nStartDay = 8h00\n");
  }

  // Creates a user through the client library, without the sheet. The record goes in with a null
  // id, and the one filled in by the call is returned for the test to check. A function that
  // returns a value cannot use ASSERT, hence the EXPECT.
  XItemId AddUser(const char* surname, const char* given) {
    KalItem item = User(0, surname, given, 0);
    std::strcpy(item.passWord, "Pw-12345");
    EXPECT_EQ(ansi_UserDefaultsApply(admin::theApp().m_session, &item), 0u) << surname;
    return item.xItemId;
  }
  // The surnames a library search by `surname` finds.
  std::vector<std::string> Find(const char* surname) {
    KalItem pattern = User(0, surname, "", 0);
    MV_ListHandle result = nullptr;
    MV_ListHandle markers = nullptr;
    std::uint8_t first = 1;
    std::uint8_t last = 1;
    std::vector<std::string> names;
    EXPECT_EQ(ansi_UserSearch(admin::theApp().m_session, ADM_PAGE_FIRST, &pattern, &result, &markers, &first,
                              &last),
              0u);
    XItemId id{};
    KalItem item{};
    for (MV_Status st = MV_ListGetFirst(result, &id, &item); st == 0; st = MV_ListGetNext(result, &id, &item))
      names.emplace_back(item.x400Name.surname);
    (void)MV_ListDestroy(&result);
    (void)MV_ListDestroy(&markers);
    return names;
  }
};

TEST_F(SearchSheetOnEngine, FindAUserByItsSurnameAndDeleteIt) {
  // This user is never touched through the sheet. Finding it at the end shows that the delete
  // removed only the selected one.
  const XItemId kept = AddUser("Whitcombe", "Ada");
  const XItemId gone = AddUser("Rangi", "Tama");
  ASSERT_FALSE(XItemIdIsNull(kept));
  ASSERT_FALSE(XItemIdIsNull(gone));
  ASSERT_EQ(Find("Rangi"), std::vector<std::string>{"Rangi"});

  std::vector<std::string> listed;
  ui_.modal = [&](admin::CDialog& dialog) {
    auto& sheet = dynamic_cast<CSearchSheet&>(dialog);
    auto* surname =
        sheet.UsersPage().findChild<QLineEdit*>(QString::number(admin::CSearchUsersPage::IDC_LAST_NAME));
    QTest::keyClicks(surname, QStringLiteral("Rangi"));
    QTest::mouseClick(sheet.UsersPage().findChild<QPushButton*>(QString::number(CSearchSheet::IDC_SEARCH)),
                      Qt::LeftButton);
    // The surnames are copied before Delete is clicked, since the row and its record are gone from
    // the list afterwards.
    for (int i = 0; i < sheet.ResultList().GetItemCount(); ++i)
      listed.emplace_back(sheet.ResultList().Item(i)->x400Name.surname);
    auto* remove = sheet.findChild<QPushButton*>(QString::number(CSearchSheet::IDC_DELETE));
    EXPECT_TRUE(remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);  // the question is answered Yes
    EXPECT_EQ(sheet.ResultList().GetItemCount(), 0);
    QTest::mouseClick(sheet.findChild<QPushButton*>(QString::number(CSearchSheet::IDC_CLOSE)), Qt::LeftButton);
    return sheet.result();
  };
  EXPECT_TRUE(admin::theApp().OnCommand(admin::ID_USER_PROPERTIES));
  EXPECT_EQ(listed, std::vector<std::string>{"Rangi"});
  // The only message is the question itself, so neither the search nor the delete reported a
  // failure.
  ASSERT_EQ(ui_.messages.size(), 1u) << ui_.messages.back().toStdString();
  EXPECT_EQ(ui_.messages[0], QStringLiteral("Want to delete user?\nTama Rangi"));
  EXPECT_TRUE(Find("Rangi").empty());
  EXPECT_EQ(Find("Whitcombe"), std::vector<std::string>{"Whitcombe"});
}

}  // namespace
