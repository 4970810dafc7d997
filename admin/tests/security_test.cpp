// The node security page against a stand-in node that keeps its grants:
// the rows it shows and their order, the check boxes, Add and Delete, and
// Apply, which sends the changes in order, checks them before and reads
// them back after, and puts back what it sent when anything fails.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "admin/app.h"
#include "admin/search.h"
#include "admin/security.h"
#include "client/baseaccess.h"
#include "client/ids.h"
#include "client/items.h"
#include "client/security.h"
#include "client/status.h"
#include "dialog_fixture.h"
#include "engine_stage.h"
#include "nodeadm/admclient.h"
#include "nodeadm/status.h"
#include "nodeadm/status_text.h"

namespace {

using admin::CInfoSecurityPage;
using admin::GrantRow;

constexpr std::uint16_t kNode = 7;
constexpr std::uint32_t kType = 3;

KalSecurity Grant(std::uint16_t grantee, std::uint32_t rights) {
  KalSecurity g{};
  // Item 1 is the grantor of every grant made here, so Grant(1, ...) has the same item on both
  // sides: the operator's own grant.
  g.key.grantor = {1, kNode};
  g.key.grantee = {grantee, kNode};
  g.key.securityType = kType;
  g.rights[0] = rights;
  g.rights[3] = 0x55;  // a word the page never touches
  return g;
}

KalItem User(std::uint16_t id, const char* surname, const char* given) {
  KalItem item{};
  item.xItemId = {id, kNode};
  std::strcpy(item.x400Name.surname, surname);
  std::strcpy(item.x400Name.givenName, given);
  return item;
}

// What reached the node, one line a call: "create 5 rights 16", "update 0
// rights 4", "delete 6".
struct Node {
  std::vector<KalSecurity> grants;
  // Keyed by item number only. A grantee without an entry here is one whose item is gone from the
  // node.
  std::map<std::uint16_t, KalItem> items;
  std::vector<std::string> calls;
  int lists = 0;     // security lists read
  // Counts from 0 since calls was last cleared, undo calls included. Just the one call at this
  // index fails, so the undo calls after it can succeed. With -1 nothing fails, because the index
  // of a logged call is at least 0.
  int fail_at = -1;  // the index of the change call that fails
  MV_Status fail_status = CAL_FAILED;
  bool keep_old = false;  // updates answer 0 but change nothing
};
Node g;

// Compares the whole key, so grantor, grantee and security type must all agree for two grants to
// be the same.
bool SameKey(const KalSecurityKey& a, const KalSecurityKey& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Gives end() when no grant has the key. The iterator is good only until grants changes, as a
// create may move the vector's storage.
std::vector<KalSecurity>::iterator FindGrant(const KalSecurityKey& key) {
  for (auto it = g.grants.begin(); it != g.grants.end(); ++it)
    if (SameKey(it->key, key)) return it;
  return g.grants.end();
}

MV_Status FakeList(BaseAccess*, MV_ListHandle* list) {
  // Counted before the handle is checked, so a refused read counts as well.
  ++g.lists;
  // The caller must pass a null handle; a list left over from an earlier read is refused, not
  // overwritten.
  if (*list != nullptr) return ADM_LIST_NOT_EMPTY;
  if (MV_Status st = MV_ListCreate(list, sizeof(KalSecurityKey), sizeof(KalSecurity), 0, nullptr, nullptr))
    return st;
  // Grants go out in the order the node holds them, which leaves the sorting to the page. An add
  // that fails marks the test as failed, but the listing goes on.
  for (const KalSecurity& s : g.grants) EXPECT_EQ(MV_ListAddLast(*list, &s.key, &s), 0u);
  return 0;
}

MV_Status FakeItem(BaseAccess*, const XItemId* id, KalItem* item) {
  // The node part of the id is ignored. Grantees 1 and 9 have no item in the fixture and end in
  // CAL_ITEM_NOT_FOUND.
  const auto it = g.items.find(id->itemId);
  if (it == g.items.end()) return CAL_ITEM_NOT_FOUND;
  *item = it->second;
  return 0;
}

// The next change call's failure, when it is the one to fail.
bool Fails() { return static_cast<int>(g.calls.size()) - 1 == g.fail_at; }

// Logs the call, then applies the planned failure, and only then looks at the grants, so a call
// that fails by plan leaves the node unchanged. A key that is already held is refused as well,
// which shows up a page that creates where it should update.
MV_Status FakeCreate(BaseAccess*, std::uint32_t, const KalSecurity* s) {
  g.calls.push_back("create " + std::to_string(s->key.grantee.itemId) + " rights " + std::to_string(s->rights[0]));
  if (Fails()) return g.fail_status;
  if (FindGrant(s->key) != g.grants.end()) return CAL_SECURITY_EXISTS;
  // A created grant goes to the end, so one that is deleted and put back changes its place in the
  // vector.
  g.grants.push_back(*s);
  return 0;
}

// Works in the same order as FakeCreate, but needs the key to be there. The log shows the first
// rights word only; the other words have to be checked in the grants.
MV_Status FakeUpdate(BaseAccess*, std::uint32_t, const KalSecurity* s) {
  g.calls.push_back("update " + std::to_string(s->key.grantee.itemId) + " rights " + std::to_string(s->rights[0]));
  if (Fails()) return g.fail_status;
  const auto it = FindGrant(s->key);
  if (it == g.grants.end()) return CAL_SECURITY_NOT_FOUND;
  // The whole record is replaced, so a page that lost the 0x55 in word 3 would wipe it here.
  if (!g.keep_old) *it = *s;
  return 0;
}

MV_Status FakeDelete(BaseAccess*, std::uint32_t, const XItemId* grantor, const XItemId* grantee,
                     std::uint32_t kind) {
  g.calls.push_back("delete " + std::to_string(grantee->itemId));
  if (Fails()) return g.fail_status;
  // The key arrives in parts and is put together again, so a wrong grantor or kind finds nothing,
  // even when the grantee is right.
  const auto it = FindGrant(KalSecurityKey{*grantor, *grantee, kind});
  if (it == g.grants.end()) return CAL_SECURITY_NOT_FOUND;
  g.grants.erase(it);
  return 0;
}

// The members are public because the table in ChangesTheNodeNoLongerAllowsAreRefusedBeforeSending
// works the page through a SecurityPage pointer in plain lambdas, where protected members could
// not be reached.
class SecurityPage : public dlgtest::DialogTest {
 public:
  void SetUp() override {
    DialogTest::SetUp();
    adm_functions.ansi_SysopSecurityListGet = FakeList;
    admin::kal_calls.ItemGetById = FakeItem;
    admin::kal_calls.SecurityCreate = FakeCreate;
    admin::kal_calls.SecurityUpdate = FakeUpdate;
    admin::kal_calls.SecurityDeleteByKey = FakeDelete;
    session_.nodeId = kNode;
    Open();
  }
  void TearDown() override {
    delete sheet_;
    DialogTest::TearDown();
  }

  // A fresh node and the page, in a sheet, over it. The node holds the
  // operator's own grant, any unlisted user's, two users' (surnames in
  // mixed case) and one whose grantee is gone.
  void Open() {
    // Null on the first call, from SetUp, where delete does nothing. A test that calls Open again
    // drops the old sheet here, and any page or row pointer it kept is stale.
    delete sheet_;
    // Also resets the log, the list counter and the planned failures, so each opening starts from
    // the defaults.
    g = Node{};
    // The order 5, 1, 0, 9, 6 differs on purpose from the order shown, 0, 6, 5, so a page that did
    // not sort would fail.
    g.grants = {Grant(5, admin::kRightGroupsByUser), Grant(1, 31), Grant(0, admin::kRightHolidays | 4),
                Grant(9, 2), Grant(6, admin::kRightGroupsByAdministrator)};
    // User 8 has an item but no grant, which makes it the one to add. Items 1 and 9 are left out.
    g.items = {{5, User(5, "Zeta", "Anna")}, {6, User(6, "alpha", "Bert")}, {8, User(8, "Mid", "Carl")}};
    ui_.messages.clear();
    sheet_ = new admin::CPropertySheet(QStringLiteral("Node Properties"));
    page_ = new CInfoSecurityPage(&session_);
    sheet_->AddPage(page_);
    sheet_->Prepare();
  }

  // Each row's grantee item number and change state, in list order.
  std::vector<std::pair<int, std::uint32_t>> Rows() const {
    // A state of 0 is a row as the node holds it, 1 an added row and 2 an edited one. Deleted rows
    // leave the list and so do not show here.
    std::vector<std::pair<int, std::uint32_t>> rows;
    for (int i = 0; i < page_->m_list->GetItemCount(); ++i)
      rows.emplace_back(page_->Row(i)->security.key.grantee.itemId, page_->Row(i)->state);
    return rows;
  }
  // Gives -1 when the grantee is not listed. Rows move when one is added or deleted, so look the
  // row up again after such a change.
  int RowOf(int grantee) const {
    for (int i = 0; i < page_->m_list->GetItemCount(); ++i)
      if (page_->Row(i)->security.key.grantee.itemId == grantee) return i;
    return -1;
  }
  // Controls carry their numeric id as object name, which is how the tests find them.
  QCheckBox* Box(int id) const { return page_->findChild<QCheckBox*>(QString::number(id)); }
  // The ticked boxes' bits.
  std::uint32_t Ticked() const {
    // Built from the boxes and not from the row, so comparing it with the row's rights shows
    // whether the page filled the boxes properly.
    std::uint32_t bits = 0;
    const std::pair<int, std::uint32_t> boxes[] = {{admin::IDC_RIGHT_HOLIDAYS, admin::kRightHolidays},
                                                   {admin::IDC_RIGHT_RESOURCES, admin::kRightResources},
                                                   {admin::IDC_RIGHT_GROUPS_ADMIN,
                                                    admin::kRightGroupsByAdministrator},
                                                   {admin::IDC_RIGHT_GROUPS_USER, admin::kRightGroupsByUser}};
    for (const auto& [id, bit] : boxes)
      if (Box(id)->isChecked()) bits |= bit;
    return bits;
  }
  // A failed ASSERT leaves just this helper; the test that called it carries on.
  void Select(int grantee) { ASSERT_TRUE(page_->m_list->SelectRow(RowOf(grantee))); }
  void Click(int id) {
    QWidget* w = page_->findChild<QWidget*>(QString::number(id));
    ASSERT_NE(w, nullptr) << id;
    QTest::mouseClick(w, Qt::LeftButton);
  }
  // The sheet's OK; whether it closed.
  bool Ok() {
    // Calls the handler directly, with no modal loop, so a test can press OK again on the same
    // sheet after a refusal or a success.
    sheet_->OnOK();
    return sheet_->result() == admin::IDOK;
  }

  // The page holds a pointer to this session, so the sheet has to go first; TearDown deletes it
  // while the session still exists.
  BaseAccess session_;
  admin::CPropertySheet* sheet_ = nullptr;
  CInfoSecurityPage* page_ = nullptr;
};

TEST_F(SecurityPage, AnyUnlistedUserFirstThenBySurnameTheOperatorAndLostGranteesNotShown) {
  // Grantees 1 and 9 are dropped. "alpha" comes before "Zeta", which a plain byte comparison would
  // turn round, since capitals sort before small letters there.
  EXPECT_EQ(Rows(), (std::vector<std::pair<int, std::uint32_t>>{{0, 0}, {6, 0}, {5, 0}}));
  // The node has no item 0, so this name is supplied by the page; the null item id next to it
  // marks the row as no real user.
  EXPECT_STREQ(page_->Row(0)->item.x400Name.surname, "Any Unlisted User");
  EXPECT_TRUE(XItemIdIsNull(page_->Row(0)->item.xItemId));
  EXPECT_STREQ(page_->Row(1)->item.x400Name.surname, "alpha");
  EXPECT_EQ(page_->Row(2)->security.rights[3], 0x55u);
  // Row 0 is selected and the boxes show its rights.
  EXPECT_EQ(page_->SelectedRow(), 0);
  EXPECT_EQ(Ticked(), admin::kRightHolidays | admin::kRightResources);
  EXPECT_EQ(g.lists, 1);
  EXPECT_TRUE(g.calls.empty());
}

TEST_F(SecurityPage, GrantComparator) {
  // Known by its grantee 0. The row below has the same surname but grantee 4, so a comparator that
  // went by the name would take the two for equal.
  GrantRow unlisted{};
  unlisted.security = Grant(0, 0);
  std::strcpy(unlisted.item.x400Name.surname, "Any Unlisted User");
  GrantRow named = unlisted;  // a user may be called so too
  named.security = Grant(4, 0);
  GrantRow a{User(2, "abel", "Zoe"), Grant(2, 0), 0};
  GrantRow b{User(3, "Baker", "adam"), Grant(3, 0), 0};
  GrantRow b2{User(5, "BAKER", "Adam"), Grant(5, 0), 0};
  struct Case {
    const GrantRow* left;
    const GrantRow* right;
    // With 0 names run upwards and with 1 downwards, but any unlisted user stays first both ways.
    std::intptr_t param;
    int sign;
  } cases[] = {
      {&unlisted, &a, 0, -1}, {&a, &unlisted, 0, 1},  {&unlisted, &named, 0, -1},
      {&named, &a, 0, 1},     {&a, &b, 0, -1},        {&b, &b2, 0, 0},
      {&a, &b, 1, 1},         {&unlisted, &a, 1, -1}, {&b, &b2, 1, 0},
  };
  for (const Case& c : cases) {
    const int r = CInfoSecurityPage::CompareGrants(c.left, c.right, c.param);
    // Only the sign is compared, as the size of a comparator's result carries no meaning. The rows
    // b and b2 differ in letter case alone and must give 0.
    EXPECT_EQ((r > 0) - (r < 0), c.sign)
        << c.left->item.x400Name.surname << " " << c.right->item.x400Name.surname << " " << c.param;
  }
}

TEST_F(SecurityPage, RowZeroCannotBeDeletedOthersAreDeletedOnApplyOnly) {
  // Row 0 is selected when the page opens, so this click is aimed at any unlisted user.
  Click(admin::IDC_SECURITY_DELETE);
  EXPECT_EQ(ui_.messages, std::vector<QString>{QStringLiteral("This security entry cannot be deleted.")});
  EXPECT_EQ(page_->m_list->GetItemCount(), 3);

  Select(6);
  Click(admin::IDC_SECURITY_DELETE);
  EXPECT_EQ(Rows(), (std::vector<std::pair<int, std::uint32_t>>{{0, 0}, {5, 0}}));
  // Delete with no row selected does nothing.
  page_->m_list->clearSelection();
  Click(admin::IDC_SECURITY_DELETE);
  EXPECT_EQ(page_->m_list->GetItemCount(), 2);
  // Still the one message from the first click, so deleting with no selection is silent.
  EXPECT_EQ(ui_.messages.size(), 1u);
  EXPECT_TRUE(g.calls.empty());

  ASSERT_TRUE(Ok());
  EXPECT_EQ(g.calls, std::vector<std::string>{"delete 6"});
  // The log shows that the call was sent; this shows that its key matched and the grant is gone.
  EXPECT_EQ(FindGrant(Grant(6, 0).key), g.grants.end());
}

TEST_F(SecurityPage, CheckBoxesFollowTheSelectedRowAndChangeOnlyItsFirstWord) {
  Select(5);
  EXPECT_EQ(Ticked(), admin::kRightGroupsByUser);
  Select(6);
  EXPECT_EQ(Ticked(), admin::kRightGroupsByAdministrator);
  Click(admin::IDC_RIGHT_RESOURCES);
  Click(admin::IDC_RIGHT_GROUPS_ADMIN);
  // Grant 6 starts at 2. Ticking resources gives 2 + 4 = 6, and unticking the administrator's
  // groups leaves 4.
  EXPECT_EQ(page_->Row(RowOf(6))->security.rights[0], admin::kRightResources);
  EXPECT_EQ(page_->Row(RowOf(6))->security.rights[3], 0x55u);
  EXPECT_EQ(Rows(), (std::vector<std::pair<int, std::uint32_t>>{{0, 0}, {6, 2}, {5, 0}}));
  // Going to another row and back shows that the edit is kept in the row and not just in the
  // boxes.
  Select(0);
  EXPECT_EQ(Ticked(), admin::kRightHolidays | admin::kRightResources);
  Select(6);
  EXPECT_EQ(Ticked(), admin::kRightResources);
  EXPECT_TRUE(g.calls.empty());
}

TEST_F(SecurityPage, UncheckingHolidaysOnAGrantSendsOneUpdateOnOk) {
  Select(0);
  Click(admin::IDC_RIGHT_HOLIDAYS);
  EXPECT_TRUE(g.calls.empty());
  ASSERT_TRUE(Ok());
  // The grant held 16 + 4 = 20, and taking off holidays (16) leaves 4.
  EXPECT_EQ(g.calls, std::vector<std::string>{"update 0 rights 4"});
  // The update replaces the whole record, so word 3 survives only if the page sent it back
  // unchanged.
  EXPECT_EQ(FindGrant(Grant(0, 0).key)->rights[3], 0x55u);
  // Applied: nothing is left to send.
  EXPECT_EQ(Rows(), (std::vector<std::pair<int, std::uint32_t>>{{0, 0}, {6, 0}, {5, 0}}));
  g.calls.clear();
  ASSERT_TRUE(Ok());
  EXPECT_TRUE(g.calls.empty());
}

TEST_F(SecurityPage, AddedUserStartsWithTheRightsOfAnyUnlistedUser) {
  // Goes in below the search sheet, at the point where a chosen user becomes a row.
  page_->AddGrant(g.items[8]);
  // "Mid" is sorted in between "alpha" and "Zeta" at once, with state 1 for a grant still to be
  // created.
  ASSERT_EQ(Rows(), (std::vector<std::pair<int, std::uint32_t>>{{0, 0}, {6, 0}, {8, 1}, {5, 0}}));
  const GrantRow& added = *page_->Row(2);
  EXPECT_STREQ(added.item.x400Name.surname, "Mid");
  EXPECT_EQ(added.security.key.grantor.itemId, 1);
  EXPECT_EQ(added.security.key.securityType, kType);
  EXPECT_EQ(added.security.rights[0], admin::kRightHolidays | admin::kRightResources);
  // Leaving the new row and coming back makes the page fill the boxes from the row again.
  Select(5);
  Select(8);
  EXPECT_EQ(Ticked(), admin::kRightHolidays | admin::kRightResources);

  // A grantee listed already gets no second row; it is selected.
  page_->AddGrant(g.items[5]);
  EXPECT_EQ(page_->m_list->GetItemCount(), 4);
  EXPECT_EQ(page_->SelectedRow(), RowOf(5));
  EXPECT_TRUE(g.calls.empty());
}

TEST_F(SecurityPage, AddRunsTheSearchSheetForOneUser) {
  struct Play {
    int result;
    bool choose;
  };
  // The rounds share one page, so the one that adds the user has to come last. Cancel with a user
  // found and OK with none found must both leave the list as it was.
  for (const Play play : {Play{admin::IDCANCEL, true}, Play{admin::IDOK, false}, Play{admin::IDOK, true}}) {
    // Runs in place of the modal loop when Add opens its sheet, and its return value is what the
    // page sees as the dialog's result.
    ui_.modal = [&](admin::CDialog& dialog) {
      // A cast to a reference throws if Add opens some other dialog, so the test cannot go on with
      // the wrong one.
      auto& sheet = dynamic_cast<admin::CSearchSheet&>(dialog);
      EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Search"));
      EXPECT_EQ(sheet.GetPageCount(), 1);
      EXPECT_FALSE(sheet.Browse());
      if (play.choose) {
        MV_ListHandle found = nullptr;
        EXPECT_EQ(MV_ListCreate(&found, sizeof(XItemId), sizeof(KalItem), 0, nullptr, nullptr), 0u);
        EXPECT_EQ(MV_ListAddLast(found, &g.items[8].xItemId, &g.items[8]), 0u);
        EXPECT_TRUE(sheet.ResultList().Fill(found));
        EXPECT_EQ(MV_ListDestroy(&found), 0u);
      }
      if (play.result == admin::IDOK) sheet.OnOK();
      else sheet.OnCancel();
      return sheet.result();
    };
    Click(admin::IDC_SECURITY_ADD);
    EXPECT_EQ(RowOf(8) >= 0, play.result == admin::IDOK && play.choose) << play.result << play.choose;
  }
  EXPECT_EQ(page_->Row(RowOf(8))->state, admin::kGrantToCreate);
}

TEST_F(SecurityPage, CreationsAndUpdatesInListOrderThenDeletionsByKey) {
  Select(6);
  Click(admin::IDC_SECURITY_DELETE);
  // Row 0 still holds 20 here, so user 8 starts with 20. User 6, added after row 0 is changed
  // below, starts with 21.
  page_->AddGrant(g.items[8]);
  Select(5);
  Click(admin::IDC_RIGHT_HOLIDAYS);
  Select(0);
  Click(admin::IDC_RIGHT_GROUPS_USER);
  page_->AddGrant(g.items[6]);  // deleted and added again: its grant is updated
  EXPECT_TRUE(g.calls.empty());
  ASSERT_TRUE(Ok());
  // The rows stand as 0, 6, 8, 5. Row 0 goes from 20 to 21 with the user's groups (1), and row 5
  // from 1 to 17 with holidays (16). Grant 6 never left the node, so it gets an update; a create
  // would be refused as already there.
  EXPECT_EQ(g.calls, (std::vector<std::string>{"update 0 rights 21", "update 6 rights 21", "create 8 rights 20",
                                               "update 5 rights 17"}));
  g.calls.clear();
  page_->AddGrant(g.items[8]);  // listed: nothing new
  Select(8);
  Click(admin::IDC_SECURITY_DELETE);
  ASSERT_TRUE(Ok());
  // Once applied, user 8 counts as held by the node, so dropping its row now needs a real delete.
  EXPECT_EQ(g.calls, (std::vector<std::string>{"delete 8"}));
}

TEST_F(SecurityPage, CancelSendsNothing) {
  Select(6);
  Click(admin::IDC_SECURITY_DELETE);
  page_->AddGrant(g.items[8]);
  Click(admin::IDC_RIGHT_HOLIDAYS);
  const std::vector<KalSecurity> before = g.grants;
  sheet_->OnCancel();
  EXPECT_EQ(sheet_->result(), admin::IDCANCEL);
  EXPECT_TRUE(g.calls.empty());
  // Still the one read from opening: cancelling does not go back to the node at all.
  EXPECT_EQ(g.lists, 1);
  EXPECT_EQ(g.grants.size(), before.size());
}

// A failing call leaves the node as it was, the sheet open on the page
// with the message, and the changes in the page to try again.
TEST_F(SecurityPage, AFailureOnApplyUndoesWhatWasSent) {
  const std::vector<KalSecurity> before = g.grants;
  // Finds each grant by key, so their order does not matter, and compares every byte, so a lost
  // rights word counts as a difference.
  const auto same_as_before = [&] {
    if (g.grants.size() != before.size()) return false;
    for (const KalSecurity& s : before) {
      const auto it = FindGrant(s.key);
      if (it == g.grants.end() || std::memcmp(&*it, &s, sizeof s) != 0) return false;
    }
    return true;
  };
  Select(6);
  Click(admin::IDC_SECURITY_DELETE);
  page_->AddGrant(g.items[8]);
  Select(5);
  Click(admin::IDC_RIGHT_HOLIDAYS);
  // The rows 8 and 5 in list order, then the deletion. User 8 takes over 20 from row 0, and grant
  // 5 becomes 1 + 16 = 17.
  const std::vector<std::string> sent = {"create 8 rights 20", "update 5 rights 17", "delete 6"};
  const QString words = QString::fromStdString(AdmStatusText(CAL_FAILED));
  struct Case {
    int fail_at;
    // The calls that went through, taken back last one first; the failing call itself needs no
    // undo. When the delete at index 2 fails, grant 5 goes back to 1 and then user 8 is deleted.
    std::vector<std::string> undone;
  } cases[] = {
      {0, {}},
      {1, {"delete 8"}},
      {2, {"update 5 rights 1", "delete 8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_at);
    // Must be empty before OK, since fail_at is an index into this log.
    g.calls.clear();
    ui_.messages.clear();
    g.fail_at = c.fail_at;
    EXPECT_FALSE(Ok());
    // The failing call is logged too, hence the + 1: with fail_at 1 the log begins with the create
    // and the failed update.
    std::vector<std::string> expected(sent.begin(), sent.begin() + c.fail_at + 1);
    expected.insert(expected.end(), c.undone.begin(), c.undone.end());
    EXPECT_EQ(g.calls, expected);
    EXPECT_TRUE(same_as_before());
    EXPECT_EQ(ui_.messages, std::vector<QString>{QStringLiteral("The rights were not changed: ") + words});
    EXPECT_EQ(sheet_->GetActivePage(), page_);
    // The states are kept, so the next round sends the same calls again. The deleted row 6 stays
    // hidden, but its delete is still pending.
    EXPECT_EQ(Rows(), (std::vector<std::pair<int, std::uint32_t>>{{0, 0}, {8, 1}, {5, 2}}));
  }

  // An undo that fails as well is told as such.
  g.calls.clear();
  ui_.messages.clear();
  g.fail_at = 2;
  g.fail_status = CAL_FAILED;
  // Tells the undo from the change by the value: the change sends 17 and passes through, while the
  // undo sends the old 1 and fails. It captures nothing, so it can stand in the table as a plain
  // function.
  admin::kal_calls.SecurityUpdate = [](BaseAccess* ba, std::uint32_t mode, const KalSecurity* s) {
    return s->rights[0] == admin::kRightGroupsByUser ? MV_Status{CAL_FAILED} : FakeUpdate(ba, mode, s);
  };
  EXPECT_FALSE(Ok());
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_TRUE(ui_.messages[0].startsWith(QStringLiteral("The rights could not all be changed: ") + words + "\n"));
  admin::kal_calls.SecurityUpdate = FakeUpdate;

  // Once the node answers, the same changes go through.
  g.grants = before;
  g.calls.clear();
  // The undo that failed left the node changed, which is why its grants are put back by hand
  // before this last try.
  g.fail_at = -1;
  EXPECT_TRUE(Ok());
  EXPECT_EQ(g.calls, sent);
}

// What can be known before sending is checked first: then nothing is sent.
TEST_F(SecurityPage, ChangesTheNodeNoLongerAllowsAreRefusedBeforeSending) {
  struct Case {
    const char* name;
    // Runs after Open has listed the grants, so the page works from rows that no longer match the
    // node, and only a new look at the node on OK can tell.
    void (*node)();  // what happened on the node meanwhile
    void (*page)(SecurityPage*);
    MV_Status status;
  } cases[] = {
      {"updated grant gone", [] { g.grants.erase(FindGrant(Grant(5, 0).key)); },
       [](SecurityPage* t) {
         t->Select(5);
         t->Click(admin::IDC_RIGHT_HOLIDAYS);
       },
       CAL_SECURITY_NOT_FOUND},
      {"created grant there", [] { g.grants.push_back(Grant(8, 0)); },
       [](SecurityPage* t) { t->page_->AddGrant(g.items[8]); }, CAL_SECURITY_EXISTS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    c.page(this);
    c.node();
    EXPECT_FALSE(Ok());
    // An empty log shows that the refusal came from the check beforehand and not from a change
    // call that failed.
    EXPECT_TRUE(g.calls.empty());
    EXPECT_EQ(ui_.messages, std::vector<QString>{QStringLiteral("The rights were not changed: ") +
                                                 QString::fromStdString(AdmStatusText(c.status))});
  }
  Open();
  // A grant deleted on the node already is as the page wants it.
  Select(6);
  Click(admin::IDC_SECURITY_DELETE);
  // Takes the grant away behind the page's back. Sending the delete now would end in
  // CAL_SECURITY_NOT_FOUND, so the page has to leave it out.
  g.grants.erase(FindGrant(Grant(6, 0).key));
  EXPECT_TRUE(Ok());
  EXPECT_TRUE(g.calls.empty());
}

TEST_F(SecurityPage, RightsReadBackOtherThanSentAreUndone) {
  Select(6);
  Click(admin::IDC_SECURITY_DELETE);
  Select(5);
  Click(admin::IDC_RIGHT_HOLIDAYS);
  // The update answers 0 but grant 5 stays at 1, so the mismatch with the 17 sent can only be seen
  // by reading back.
  g.keep_old = true;
  EXPECT_FALSE(Ok());
  // The first two are the changes, the last two their undo in reverse order. Grant 6 is created
  // again with its old rights, 2.
  EXPECT_EQ(g.calls, (std::vector<std::string>{"update 5 rights 17", "delete 6", "create 6 rights 2",
                                               "update 5 rights 1"}));
  // Back to the five grants of Open, so the deleted one really was restored.
  EXPECT_EQ(g.grants.size(), 5u);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_TRUE(ui_.messages[0].startsWith(QStringLiteral("The rights were not changed: the node read back")));
}

// Three grantees beside any unlisted user, the second one selected.
using dlgtest::DialogShots;

TEST_F(DialogShots, SecurityPage) {
  // This test runs on another fixture, so it has to set up the two reading calls and the node
  // itself.
  adm_functions.ansi_SysopSecurityListGet = FakeList;
  admin::kal_calls.ItemGetById = FakeItem;
  g = Node{};
  g.grants = {Grant(0, admin::kRightHolidays), Grant(5, admin::kRightGroupsByUser | admin::kRightResources),
              Grant(6, admin::kRightGroupsByAdministrator),
              Grant(8, admin::kRightHolidays | admin::kRightResources)};
  KalItem items[] = {User(5, "Whitcombe", "Ada"), User(6, "Okafor", "Ngozi"), User(8, "Lindqvist", "Erik")};
  const char* units[] = {"Sales", "Research", "Finance"};
  for (KalItem& item : items) {
    std::strcpy(item.x400Name.initials, "A");
    // By remainder, item 6 gets the first unit and items 5 and 8 the third.
    std::strcpy(item.x400Address.orgUnit[0], units[item.xItemId.itemId % 3]);
    std::strcpy(item.x400Address.organisation, "Kalvor");
    std::strcpy(item.x400Address.country, "UK");
    g.items[item.xItemId.itemId] = item;
  }
  // Declared before the sheet, so it is destroyed after it and outlives the page that points to
  // it.
  BaseAccess session;
  session.nodeId = kNode;
  admin::CPropertySheet sheet(admin::LoadString(admin::IDS_NODE_PROPERTIES));
  auto* page = new CInfoSecurityPage(&session);
  sheet.AddPage(page);
  sheet.Prepare();
  ASSERT_EQ(page->m_list->GetItemCount(), 4);
  // Row 0 is any unlisted user, so row 2 is the second grantee by surname.
  ASSERT_TRUE(page->m_list->SelectRow(2));
  Save(sheet, "security_page.png");
}

// Against a real engine: a user made through the library is found through
// the search sheet, granted a right on the page and the grant read back;
// then the grant is deleted on the page.
class SecurityPageOnEngine : public dlgtest::SignedInStage {
 protected:
  // The page in a sheet over the signed-in node; `play` works it, then OK.
  // Whether the sheet closed.
  bool RunPage(const std::function<void(CInfoSecurityPage&)>& play) {
    // A new sheet for each run, so the second run shows what the node holds and not what the first
    // page remembered.
    admin::CPropertySheet sheet(QStringLiteral("Node Properties"));
    auto* page = new CInfoSecurityPage(admin::theApp().m_session);
    sheet.AddPage(page);
    sheet.Prepare();
    // A failed ASSERT inside play returns from play alone; OK is pressed all the same.
    play(*page);
    sheet.OnOK();
    return sheet.result() == admin::IDOK;
  }
  static int RowOf(const CInfoSecurityPage& page, const XItemId& grantee) {
    for (int i = 0; i < page.m_list->GetItemCount(); ++i)
      if (page.Row(i)->security.key.grantee.itemId == grantee.itemId) return i;
    return -1;
  }
};

TEST_F(SecurityPageOnEngine, GrantAFoundUserARightAndDeleteTheGrant) {
  BaseAccess* session = admin::theApp().m_session;
  KalItem user{};
  user.itemType = KAL_ITEM_USER;
  std::strcpy(user.x400Name.surname, "Okafor");
  std::strcpy(user.x400Name.givenName, "Ngozi");
  std::strcpy(user.passWord, "Pw-12345");
  // The create call fills in the new user's item id, which the rest of the test uses to find the
  // row and the grant.
  ASSERT_EQ(ItemCreate(session, &user), 0u);
  ASSERT_FALSE(XItemIdIsNull(user.xItemId));

  // Kept outside the lambda because its grantor and type are needed for SecurityGet after the page
  // is gone.
  KalSecurity unlisted{};
  ui_.modal = [&](admin::CDialog& dialog) {
    auto& sheet = dynamic_cast<admin::CSearchSheet&>(dialog);
    auto* surname =
        sheet.UsersPage().findChild<QLineEdit*>(QString::number(admin::CSearchUsersPage::IDC_LAST_NAME));
    QTest::keyClicks(surname, QStringLiteral("Okafor"));
    QTest::mouseClick(sheet.UsersPage().findChild<QPushButton*>(QString::number(admin::CSearchSheet::IDC_SEARCH)),
                      Qt::LeftButton);
    EXPECT_EQ(sheet.ResultList().GetItemCount(), 1);
    sheet.OnOK();
    return sheet.result();
  };
  EXPECT_TRUE(RunPage([&](CInfoSecurityPage& page) {
    ASSERT_GE(page.m_list->GetItemCount(), 1);
    EXPECT_STREQ(page.Row(0)->item.x400Name.surname, "Any Unlisted User");
    unlisted = page.Row(0)->security;
    QTest::mouseClick(page.findChild<QPushButton*>(QString::number(admin::IDC_SECURITY_ADD)), Qt::LeftButton);
    // The place depends on the surname and on the other grants the node holds, so the row is
    // looked up by grantee.
    const int row = RowOf(page, user.xItemId);
    ASSERT_GE(row, 0);
    ASSERT_TRUE(page.m_list->SelectRow(row));
    QTest::mouseClick(page.findChild<QCheckBox*>(QString::number(admin::IDC_RIGHT_HOLIDAYS)), Qt::LeftButton);
  }));
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(ui_.messages.empty()) << ui_.messages.front().toStdString();

  KalSecurity back{};
  ASSERT_EQ(SecurityGet(session, 0, &unlisted.key.grantor, &user.xItemId, unlisted.key.securityType, &back), 0u);
  // The new grant starts with row 0's rights and the click flips one bit, so this holds whichever
  // way the bit stood: 20 would become 4, and 0 would become 16.
  EXPECT_EQ(back.rights[0], unlisted.rights[0] ^ admin::kRightHolidays);
  EXPECT_EQ(back.rights[1], unlisted.rights[1]);

  // Shown again as the node holds it; deleted on OK.
  EXPECT_TRUE(RunPage([&](CInfoSecurityPage& page) {
    const int row = RowOf(page, user.xItemId);
    // Must be past row 0, which cannot be deleted.
    ASSERT_GE(row, 1);
    EXPECT_STREQ(page.Row(row)->item.x400Name.surname, "Okafor");
    EXPECT_EQ(page.Row(row)->security.rights[0], back.rights[0]);
    ASSERT_TRUE(page.m_list->SelectRow(row));
    QTest::mouseClick(page.findChild<QPushButton*>(QString::number(admin::IDC_SECURITY_DELETE)), Qt::LeftButton);
  }));
  EXPECT_TRUE(ui_.messages.empty());
  // Asks the node itself, as a missing row on the page would not prove that the delete was sent.
  EXPECT_EQ(SecurityGet(session, 0, &unlisted.key.grantor, &user.xItemId, unlisted.key.securityType, &back),
            CAL_SECURITY_NOT_FOUND);
}

}  // namespace
