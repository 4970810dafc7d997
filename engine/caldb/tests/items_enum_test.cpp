// The walks through items: the session's item cursor in id order and in file
// order, page by page and past items deleted in between, and the pages of an
// item result set; each showing a reader only what it may see.
#include <gtest/gtest.h>

#include <vector>

#include "caldb/items.h"
#include "caldb/sessions.h"
#include "items_fixture.h"
#include "same_bytes.h"
#include "setkeys.h"
#include "resultsets_internal.h"
#include "items_internal.h"

namespace {

using namespace kalvor;
using itemtest::kNode;

// Reads items back page by page in two ways: through the session's cursor with db_ItemsEnumerate,
// and through the members of a result set with db_ItemEnum. Three items join those the new node
// already holds, so a full walk by id gives 1, 2, 3, 6, 300, 301, 302. Page makes one cursor call
// and Take turns the returned list into plain records, which are compared with the stored ones.
// The cursor's place is kept in the session, so the calls of a test depend on each other: type 1
// begins a walk and type 2 goes on with it.
class ItemWalkTest : public itemtest::ItemFixture {
 protected:
  void SetUp() override {
    ItemFixture::SetUp();
    AddItem({300, kNode}, ITEM_USER, "Jones", "Ann");
    AddItem({301, kNode}, ITEM_USER, "Smith", "Bob");
    AddItem({302, kNode}, ITEM_RESOURCE, "Room", "Blue");
  }
  // The list's records, destroyed.
  static std::vector<ItemRec> Take(MV_ListHandle list) {
    std::vector<ItemRec> out;
    XItemId id{};
    ItemRec rec{};
    for (MV_Status st = MV_ListGetFirst(list, &id, &rec); st == 0; st = MV_ListGetNext(list, &id, &rec)) {
      // The list is keyed by item id, and that key has to agree with the id inside the record.
      EXPECT_TRUE(SameItem(id, rec.xItemId));
      out.push_back(rec);
    }
    // The handle came by value, so the caller's own copy is stale after this and must not be used
    // again.
    EXPECT_EQ(MV_ListDestroy(&list), 0u);
    return out;
  }
  static std::vector<std::uint16_t> Ids(const std::vector<ItemRec>& recs) {
    std::vector<std::uint16_t> ids;
    for (const ItemRec& r : recs) ids.push_back(r.xItemId.itemId);
    return ids;
  }
  // One page of the cursor: its item ids and whether it ended.
  std::vector<ItemRec> Page(std::uint32_t callType, std::uint32_t kind, std::uint32_t max, bool* ended,
                            MV_Status want = 0) {
    // Goes in as the page size and comes back as the number of records delivered, which is
    // compared with the list below.
    std::uint32_t count = max;
    MV_ListHandle list = nullptr;
    EXPECT_EQ(db_ItemsEnumerate(ctx(), callType, kind, 0, &count, &list, ended), want);
    // A refused call leaves the handle null; the status was already checked, so there is nothing
    // more to read.
    if (list == nullptr) return {};
    std::vector<ItemRec> recs = Take(list);
    EXPECT_EQ(count, recs.size());
    return recs;
  }
  void ContinueAfterDeletion(std::uint32_t kind);
};

TEST_F(ItemWalkTest, TheCursorPagesThroughTheItemsInIdOrderShowingEachReaderItsView) {
  As(300);
  // Starts as true so that the EXPECT_FALSE below shows the call itself wrote it.
  bool ended = true;
  std::vector<ItemRec> page = Page(1, ITEM_CURSOR_BY_ID, 3, &ended);
  EXPECT_EQ(Ids(page), (std::vector<std::uint16_t>{1, 2, 3}));
  EXPECT_FALSE(ended);
  // Another operation in between moves the engine's positions.
  ItemRec other{};
  ASSERT_EQ(db_ItemGetById(ctx(), XItemId{302, kNode}, &other), 0u);
  // The cursor's state is in the session, so the look-up of item 302 must not disturb it; the next
  // page goes on at 6.
  EXPECT_EQ(ctx().enumeration.byte, 1);
  page = Page(2, ITEM_CURSOR_BY_ID, 3, &ended);
  EXPECT_EQ(Ids(page), (std::vector<std::uint16_t>{6, 300, 301}));
  EXPECT_FALSE(ended);
  for (const ItemRec& rec : page) {
    // The expected record passes through ItemRecordForCaller as well, so the literal checks on the
    // password and dayStart are what pin down the result independently of that function.
    ItemRec want = Stored(rec.xItemId);
    ItemRecordForCaller(want, rec.xItemId.itemId == 300);
    EXPECT_TRUE(SameBytes(rec, want)) << rec.xItemId.itemId;
    EXPECT_EQ(rec.PassWord[0], 0);
  }
  EXPECT_EQ(page[1].dayStart, 420);  // its own record, whole
  EXPECT_EQ(page[2].dayStart, 0);    // another's, public
  page = Page(2, ITEM_CURSOR_BY_ID, 3, &ended);
  EXPECT_EQ(Ids(page), (std::vector<std::uint16_t>{302}));
  // The page asked for three and got one; the end is reported with that short page, without a
  // further empty call.
  EXPECT_TRUE(ended);
  EXPECT_TRUE(logs_.Empty());
}

// The cursor reads on after its last item and the one before it were deleted
// between two pages, and stays at the end past it.
void ItemWalkTest::ContinueAfterDeletion(std::uint32_t kind) {
  bool ended = true;
  EXPECT_EQ(Ids(Page(1, kind, 5, &ended)), (std::vector<std::uint16_t>{1, 2, 3, 6, 300}));
  Write([&] {
    // Item 300 was the last one read and 6 the one before it, so the cursor can resume neither at
    // its last record nor one step back.
    ASSERT_EQ(ItemDeleteByXItemId(ctx(), XItemId{300, kNode}), 0u);
    ASSERT_EQ(ItemDeleteByXItemId(ctx(), XItemId{6, kNode}), 0u);
  });
  EXPECT_EQ(Ids(Page(2, kind, 5, &ended)), (std::vector<std::uint16_t>{301, 302}));
  EXPECT_TRUE(ended);
  // Reading past the end succeeds with an empty page rather than failing.
  EXPECT_TRUE(Page(2, kind, 5, &ended).empty());
  EXPECT_TRUE(ended);
  AddItem({303, kNode}, ITEM_USER, "Late", "Comer");
  // In id order it comes after the last item read; in file order it may take
  // a slot a deleted item left, which the cursor has passed.
  const std::vector<std::uint16_t> late = Ids(Page(2, kind, 5, &ended));
  // For file order the page's content is left open, since it depends on the slot item 303 was
  // given.
  if (kind == ITEM_CURSOR_BY_ID) {
    EXPECT_EQ(late, (std::vector<std::uint16_t>{303}));
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(logs_.Empty());
}

TEST_F(ItemWalkTest, TheCursorInIdOrderContinuesAfterDeletedItems) { ContinueAfterDeletion(ITEM_CURSOR_BY_ID); }
TEST_F(ItemWalkTest, TheCursorInFileOrderContinuesAfterDeletedItems) {
  ContinueAfterDeletion(ITEM_CURSOR_BY_FILE);
}

TEST_F(ItemWalkTest, CursorGuardsEndTheCursor) {
  bool ended = true;
  // No page of type 1 came before, so there is nothing to continue.
  Page(2, ITEM_CURSOR_BY_ID, 5, &ended, CAL_PAGE_NOT_STARTED);
  Page(3, ITEM_CURSOR_BY_ID, 5, &ended, CAL_BAD_PAGE_TYPE);
  Page(1, 3, 5, &ended, CAL_BAD_MODE);
  std::uint32_t count = 5;
  MV_ListHandle list = nullptr;
  // Called directly because Page passes 0 for this mode argument. The refusal must also clear the
  // count, which went in as 5.
  EXPECT_EQ(db_ItemsEnumerate(ctx(), 1, ITEM_CURSOR_BY_ID, 1, &count, &list, &ended), CAL_ITEM_ENUM_MODE);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);

  // Two of seven items are read, so the cursor is still open when the other kind arrives.
  EXPECT_EQ(Page(1, ITEM_CURSOR_BY_FILE, 2, &ended).size(), 2u);
  // Continuing with the other kind ends the cursor.
  Page(2, ITEM_CURSOR_BY_ID, 2, &ended, CAL_BAD_MODE);
  EXPECT_EQ(ctx().enumeration.word, ITEM_CURSOR_NONE);
  // Even the kind that began the walk cannot go on now; a new type 1 call would be needed.
  Page(2, ITEM_CURSOR_BY_FILE, 2, &ended, CAL_PAGE_NOT_STARTED);
  EXPECT_FALSE(ended);
  EXPECT_EQ(logs_.Read("ops.log"), "");
  ctx().baseOpen = false;  // the base closed
  Page(1, ITEM_CURSOR_BY_ID, 2, &ended, CAL_BASE_NOT_OPEN);
}

TEST_F(ItemWalkTest, ResultSetPagesShowZwsopEverythingButPasswordsAndOthersTheirView) {
  ASSERT_EQ(ResultSetDbAttach(ctx(), 1), 0u);
  ASSERT_EQ(db_SetOpBegin(ctx(), -1, "ItemSelect"), 0u);
  kaltmp::SetRec set{};
  ASSERT_EQ(SetCreate(ctx(), SETCLASS_ITEM, &set), 0u);
  // SetSelectMemberToCurrent takes no set id, so the set has to be made current before members are
  // added.
  ASSERT_EQ(SetMakeCurrent(ctx(), set.setId, nullptr), 0u);
  for (const std::uint16_t id : {2, 300, 301, 302}) {
    ASSERT_EQ(XItemIdExist(ctx(), XItemId{id, kNode}), 0u);
    const XItemId xid{id, kNode};
    ASSERT_EQ(SetSelectMemberToCurrent(ctx(), &xid), 0u);
  }
  ASSERT_EQ(db_SetOpEnd(ctx(), -1, 0, false), 0u);
  // These two serve the refusals at the end: a set of the wrong class, and an item set no page was
  // read from.
  kaltmp::SetRec events{};
  kaltmp::SetRec unread{};
  ASSERT_EQ(db_SetOpBegin(ctx(), -1, "EventSelect"), 0u);
  ASSERT_EQ(SetCreate(ctx(), SETCLASS_EVENT, &events), 0u);
  ASSERT_EQ(SetCreate(ctx(), SETCLASS_ITEM, &unread), 0u);
  ASSERT_EQ(db_SetOpEnd(ctx(), -1, 0, false), 0u);
  // A member deleted meanwhile is skipped.
  Write([&] { ASSERT_EQ(ItemDeleteByXItemId(ctx(), XItemId{2, kNode}), 0u); });

  for (const std::uint16_t reader : {std::uint16_t{300}, std::uint16_t{kZwsopItem}}) {
    As(reader);
    std::vector<ItemRec> seen;
    bool ended = false;
    // Each reader begins again with type 1, so the second one gets the full set although the first
    // read to its end.
    for (std::uint32_t type = 1; !ended; type = 2) {
      MV_ListHandle list = nullptr;
      // Here the caller makes the list, unlike with the cursor; Take destroys it, so each page
      // needs a new one.
      ASSERT_EQ(MV_ListCreate(&list, sizeof(XItemId), sizeof(ItemRec), 0, nullptr, nullptr), 0u);
      std::uint32_t count = 0;
      ASSERT_EQ(db_ItemEnum(ctx(), type, 0, set.setId, 2, list, &count, &ended), 0u);
      const std::vector<ItemRec> page = Take(list);
      EXPECT_EQ(count, page.size());
      seen.insert(seen.end(), page.begin(), page.end());
    }
    ASSERT_EQ(Ids(seen), (std::vector<std::uint16_t>{300, 301, 302})) << reader;
    for (const ItemRec& rec : seen) {
      ItemRec want = Stored(rec.xItemId);
      ItemRecordForCaller(want, reader == kZwsopItem || rec.xItemId.itemId == reader);
      EXPECT_TRUE(SameBytes(rec, want)) << reader << " reads " << rec.xItemId.itemId;
    }
  }

  MV_ListHandle list = nullptr;
  ASSERT_EQ(MV_ListCreate(&list, sizeof(XItemId), sizeof(ItemRec), 0, nullptr, nullptr), 0u);
  const struct {
    const char* what;
    std::uint32_t type, mode, setId, max;
    MV_Status want;
  } cases[] = {
      {"call type 3", 3, 0, set.setId, 2, CAL_BAD_PAGE_TYPE},
      {"mode 1", 1, 1, set.setId, 2, CAL_BAD_MODE},
      {"page of 0", 1, 0, set.setId, 0, CAL_ZERO_PAGE},
      {"unknown set", 1, 0, 999999, 2, CAL_NO_SUCH_SET},
      {"a set of events", 1, 0, events.setId, 2, CAL_WRONG_SET_CLASS},
      {"continuing a set never read", 2, 0, unread.setId, 2, CAL_PAGE_NOT_STARTED},
  };
  for (const auto& c : cases) {
    // Both outputs start with values a refusal must overwrite.
    std::uint32_t count = 7;
    bool ended = true;
    EXPECT_EQ(db_ItemEnum(ctx(), c.type, c.mode, c.setId, c.max, list, &count, &ended), c.want) << c.what;
    EXPECT_EQ(count, 0u) << c.what;
    EXPECT_FALSE(ended) << c.what;
  }
  // One list served all the refused calls, and none of them put a record in it.
  EXPECT_TRUE(Take(list).empty());
  EXPECT_EQ(logs_.Read("ops.log"), "");
  ResultSetsClose(ctx());
}

}  // namespace
