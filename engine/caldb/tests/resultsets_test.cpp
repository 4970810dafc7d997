// Result sets on both stores: the same selections page alike, members whose
// records went away are skipped, bad sets give the clients' statuses, and a
// session's sets end with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "caldb/sessions.h"
#include "caldb/transactions.h"
#include "rs_fixture.h"
#include "setkeys.h"
#include "resultsets_internal.h"

namespace {

using rstest::kNode;
using rstest::Session;

// ---------------------------------------------------------------- member keys

struct KeyCase {
  // The row's setClass picks the layout used for both directions, so the two byte lists beside it
  // must describe one and the same member of that class.
  std::uint16_t setClass;
  std::vector<std::uint8_t> identity;  // the in-memory identity, host order
  std::vector<std::uint8_t> key;       // the member key's leading bytes; the rest is zero
};

// Packs each identity into a member key and unpacks it again, comparing against bytes written out
// by hand. The identities are spelled low byte first, as a little-endian host stores them. An
// event id 0x0A0B0C0D on node 0x0102 lies in memory as 0D 0C 0B 0A 02 01 00 00; its key moves the
// node to the front and turns both fields round, giving 01 02 0A 0B 0C 0D. The attendee row does
// the same for two node fields, each ahead of the id it belongs to.
TEST(MemberKeys, PackBigEndianNodeFirstAndBack) {
  const std::vector<KeyCase> cases = {
      // XItemId {item 0x0304, node 0x0102}
      {SETCLASS_ITEM, {0x04, 0x03, 0x02, 0x01}, {0x01, 0x02, 0x03, 0x04}},
      // XAttendeeId {event 0x0A0B0C0D, node 0x0102, instance 0x0304, item 0x0506, node 0x0708}
      {SETCLASS_ATTENDEE,
       {0x0D, 0x0C, 0x0B, 0x0A, 0x02, 0x01, 0, 0, 0x04, 0x03, 0, 0, 0x06, 0x05, 0x08, 0x07},
       {0x01, 0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x03, 0x04, 0x07, 0x08, 0x05, 0x06}},
      {SETCLASS_GROUP, {0x0D, 0x0C, 0x0B, 0x0A, 0x02, 0x01, 0, 0}, {0x01, 0x02, 0x0A, 0x0B, 0x0C, 0x0D}},
      {SETCLASS_EVENT, {0x0D, 0x0C, 0x0B, 0x0A, 0x02, 0x01, 0, 0}, {0x01, 0x02, 0x0A, 0x0B, 0x0C, 0x0D}},
      {SETCLASS_NODE, {0x02, 0x01}, {0x01, 0x02}},
      {SETCLASS_REQUEST, {0x0D, 0x0C, 0x0B, 0x0A}, {0x0A, 0x0B, 0x0C, 0x0D}},
      // TimeStampId {type 3, packed id copied as it is}
      {SETCLASS_TIMESTAMP,
       {3, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 3, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
      // SecurityKey {grantor {0x0304, 0x0102}, grantee {0x0708, 0x0506}, type 0x0A0B0C0D}
      {SETCLASS_SECURITY,
       {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x0D, 0x0C, 0x0B, 0x0A},
       {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0A, 0x0B, 0x0C, 0x0D}},
      {SETCLASS_TSK, {0x0D, 0x0C, 0x0B, 0x0A, 0x02, 0x01, 0, 0}, {0x01, 0x02, 0x0A, 0x0B, 0x0C, 0x0D}},
      {SETCLASS_NOTE, {0x0D, 0x0C, 0x0B, 0x0A, 0x02, 0x01, 0, 0}, {0x01, 0x02, 0x0A, 0x0B, 0x0C, 0x0D}},
      {SETCLASS_PROJECT, {0x0D, 0x0C, 0x0B, 0x0A, 0x02, 0x01, 0, 0}, {0x01, 0x02, 0x0A, 0x0B, 0x0C, 0x0D}},
      {SETCLASS_INSTANCE,
       {0x0D, 0x0C, 0x0B, 0x0A, 0x02, 0x01, 0, 0, 0x04, 0x03, 0, 0},
       {0x01, 0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x03, 0x04}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.setClass);
    ASSERT_NE(SetClassFind(c.setClass), nullptr);
    // The packer takes a bare pointer and no length, so the row must hold exactly as many bytes as
    // the class expects before its data is handed over.
    ASSERT_EQ(SetClassFind(c.setClass)->identitySize, c.identity.size());
    std::uint8_t key[kMemberKeySize];
    ASSERT_TRUE(SetMemberKeyFromIdentity(c.setClass, c.identity.data(), key));
    std::vector<std::uint8_t> want = c.key;
    // Padding the expectation to the full key size makes the comparison cover the tail too: a key
    // whose unused bytes were left unset would fail here.
    want.resize(kMemberKeySize, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(key, key + kMemberKeySize), want);
    // The 0xEE fill shows whether unpacking writes the whole identity. The two zero bytes after an
    // event's node, for example, are not carried by the key and have to be written as zero, or
    // they would still read 0xEE.
    std::vector<std::uint8_t> back(c.identity.size(), 0xEE);
    ASSERT_TRUE(SetIdentityFromMemberKey(c.setClass, key, back.data()));
    EXPECT_EQ(back, c.identity);
  }
  std::uint8_t key[kMemberKeySize];
  // Class 4 is not in the class table, so packing refuses it and the lookup gives null. The
  // identity passed is merely a valid pointer.
  EXPECT_FALSE(SetMemberKeyFromIdentity(4, cases[0].identity.data(), key));
  EXPECT_EQ(SetClassFind(4), nullptr);
}

// Two stamps of type 6 that agree in their first eight bytes and differ in the eight after them
// must pack to one key. For this type the trailing bytes do not belong to the identity, unlike the
// type 3 stamp of the table above, whose packed id is copied on beyond its first four bytes.
TEST(MemberKeys, AgendaStampIsItsItemAlone) {
  const std::uint8_t a[20] = {6, 0, 0, 0, 0x2C, 0x01, 0x07, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
  const std::uint8_t b[20] = {6, 0, 0, 0, 0x2C, 0x01, 0x07, 0x00, 9, 9, 9, 9, 9, 9, 9, 9};
  std::uint8_t ka[kMemberKeySize], kb[kMemberKeySize];
  ASSERT_TRUE(SetMemberKeyFromIdentity(SETCLASS_TIMESTAMP, a, ka));
  ASSERT_TRUE(SetMemberKeyFromIdentity(SETCLASS_TIMESTAMP, b, kb));
  EXPECT_EQ(std::memcmp(ka, kb, kMemberKeySize), 0);
  // The type takes key bytes 0 to 3 and the item bytes 4 to 7, so everything from byte 8 on has to
  // be zero. If the differing tails leaked in, the same stamp could enter a set twice.
  for (std::size_t i = 8; i < kMemberKeySize; ++i) EXPECT_EQ(ka[i], 0) << i;
}

// Bytewise order of member keys is numeric order, also above 255 in every field.
TEST(MemberKeys, BytewiseOrderIsNumericOrder) {
  // Listed as item, then node. 255 and 256 are the telling pair: low byte first they would be FF
  // 00 and 00 01 and sort the wrong way round, high byte first they are 00 FF and 01 00. Item
  // 65535 on node 6 must still come before the items of node 7, because the node leads the key.
  const kalvor::XItemId ids[] = {{300, 7}, {40000, 7}, {255, 7}, {256, 7}, {1, 300}, {65535, 6}, {2, 256}};
  std::vector<std::vector<std::uint8_t>> keys;
  for (const kalvor::XItemId& id : ids) {
    std::uint8_t k[kMemberKeySize];
    ASSERT_TRUE(SetMemberKeyFromIdentity(SETCLASS_ITEM, &id, k));
    keys.emplace_back(k, k + kMemberKeySize);
  }
  // Sorts positions instead of the keys, so the two orders can be compared directly. For these ids
  // both must come out as 5, 2, 3, 0, 1, 6, 4: node 6 first, then node 7 by item, then nodes 256
  // and 300.
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
  // Starting from the already sorted positions does no harm: the ids are distinct, so the numeric
  // sort has a single possible result whatever order it begins with.
  std::vector<std::size_t> numeric = order;
  std::sort(numeric.begin(), numeric.end(), [&](std::size_t x, std::size_t y) {
    return std::pair(ids[x].nodeId, ids[x].itemId) < std::pair(ids[y].nodeId, ids[y].itemId);
  });
  EXPECT_EQ(order, numeric);
}

// ---------------------------------------------------------------- the stores

// Items added to the node besides the operators, with node and item ids
// above 255.
std::vector<kalvor::XItemId> SomeItems(std::size_t count) {
  std::vector<kalvor::XItemId> ids;
  for (std::size_t i = 0; i < count; ++i) {
    // 7919 and 65000 have no common factor, so the ids do not repeat for any count up to 65000,
    // and the largest, 65255, still fits 16 bits. They jump about (256, 8175, and for i = 9 back
    // to 6527), so insertion order differs from key order. Starting at 256 keeps them clear of
    // operator items 1 to 6.
    const auto item = static_cast<std::uint16_t>(256 + (i * 7919) % 65000);
    // The nodes rotate through 300, kNode and 60001, so the node part of the key takes part in the
    // ordering and has values on both sides of 255.
    const std::uint16_t node = i % 3 == 0 ? 300 : (i % 3 == 1 ? kNode : 60001);
    ids.push_back({item, node});
  }
  return ids;
}

// Adds the items in one transaction. A failing ASSERT leaves just this helper, not the test that
// called it, so a caller goes on with whatever was added.
void AddItems(Session& s, const std::vector<kalvor::XItemId>& ids) {
  ASSERT_EQ(d_trbegin("AddItems", s.task()), 0);
  for (const kalvor::XItemId& id : ids) rstest::AddItem(s.task(), 0, id);
  ASSERT_EQ(d_trend(s.task()), 0);
}

// Selects every item of the node into a new set of class 1, as a selection
// operation does; returns the set id.
std::uint32_t SelectItems(Session& s) {
  SessionContext& ctx = s.ctx();
  // Opens the bracket that db_SetOpEnd closes below. A set created inside belongs to the bracket
  // until it ends, which is what lets a failed selection be dropped.
  EXPECT_EQ(db_SetOpBegin(ctx, -1, "ItemSelect"), 0u);
  kaltmp::SetRec d{};
  MV_Status st = SetCreate(ctx, SETCLASS_ITEM, &d);
  // Creating a set does not make it current, and members are added to the current set, so this
  // step has to come before the walk.
  if (st == 0) st = SetMakeCurrent(ctx, d.setId, nullptr);
  DB_STATUS dst = d_keyfrst(kalvor::ITEMREC_itemKey, ctx.task, 0);
  while (st == 0 && dst == 0) {
    // Adding a member relies on the record the walk stands on: without a current record
    // SetSelectMemberToCurrent gives SET_NO_CURRENT_RECORD. The walk may therefore move on only
    // after the member has been added.
    kalvor::ItemRec item{};
    EXPECT_EQ(d_recread(&item, ctx.task, 0), 0);
    st = SetSelectMemberToCurrent(ctx, &item.xItemId);
    dst = d_keynext(kalvor::ITEMREC_itemKey, ctx.task, 0);
  }
  // DB_NOT_FOUND means the walk ran off the end of the key. If creating the set or adding a member
  // fails, the loop stops with dst still 0, so this line also reports a selection that was cut
  // short.
  EXPECT_EQ(dst, DB_NOT_FOUND);
  // Passing st on decides the fate of the new set: 0 keeps it, a failure drops it and comes back
  // as the result.
  EXPECT_EQ(db_SetOpEnd(ctx, -1, st, false), 0u);
  return d.setId;
}

// All pages of a set, read with the given page size: each page's item ids.
std::vector<std::vector<kalvor::XItemId>> ReadPages(Session& s, std::uint32_t setId, std::uint32_t pageSize) {
  std::vector<std::vector<kalvor::XItemId>> pages;
  // Type 1 starts the set from its beginning and type 2 continues after the previous page; a
  // continuation without a start is refused with CAL_PAGE_NOT_STARTED.
  for (std::uint32_t type = 1;; type = 2) {
    std::vector<std::byte> records;
    std::uint32_t count = 0;
    bool ended = false;
    // Each page has a bracket of its own, so the set and its reading position must outlast the
    // bracket in which they were made.
    EXPECT_EQ(db_SetOpBegin(s.ctx(), -1, "ItemEnum"), 0u);
    const MV_Status st = SetEnumPage(s.ctx(), SETCLASS_ITEM, type, setId, pageSize, records, &count, &ended);
    EXPECT_EQ(db_SetOpEnd(s.ctx(), -1, st, false), 0u);
    EXPECT_EQ(records.size(), count * sizeof(kalvor::ItemRec));
    std::vector<kalvor::XItemId> page;
    for (std::uint32_t i = 0; i < count; ++i) {
      kalvor::ItemRec r{};
      // The page is a plain byte buffer of records laid end to end. Copying each one out avoids
      // reading an ItemRec through a pointer that might not be aligned for it.
      std::memcpy(&r, records.data() + i * sizeof r, sizeof r);
      page.push_back(r.xItemId);
    }
    pages.push_back(page);
    // A page that failed is still in the result, usually visible as a short one. The limit ends
    // the loop after 1001 pages, so a store that does not report its end fails the comparison
    // instead of hanging the test.
    if (ended || st != 0 || pages.size() > 1000) return pages;
  }
}

// Joins the pages into (node, item) pairs. With the node first, the ordinary pair comparison gives
// the order of the member keys, which the item-first layout of XItemId would not.
std::vector<std::pair<std::uint16_t, std::uint16_t>> Flatten(
    const std::vector<std::vector<kalvor::XItemId>>& pages) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> all;
  for (const auto& p : pages) {
    for (const kalvor::XItemId& id : p) all.emplace_back(id.nodeId, id.itemId);
  }
  return all;
}

// One combination of store and member mode. ndx selects the index file over the session's copy of
// the database, and setByAddr is handed on to ResultSetsOpen; the four combinations must give the
// same answers in the tests that take them.
struct StoreCase {
  bool ndx;
  bool setByAddr;
};

// Gives each test a fresh node. The sessions are locals of the test body, so they close and clear
// their directories while inst_ still exists.
class Stores : public ::testing::TestWithParam<StoreCase> {
 protected:
  Stores() { rstest::MakeNode(inst_); }
  Session Open(int sid) { return Session(sid, GetParam().ndx, GetParam().setByAddr); }
  kaltest::ScratchInstall inst_;
};

INSTANTIATE_TEST_SUITE_P(ResultSets, Stores,
                         ::testing::Values(StoreCase{false, false}, StoreCase{false, true}, StoreCase{true, false},
                                           StoreCase{true, true}),
                         [](const auto& info) {
                           // Builds the suffix of the test name, for example IndexFileByAddress.
                           // The names must differ between the four cases and consist of letters,
                           // digits or underscores for the test framework to accept them.
                           return std::string(info.param.ndx ? "IndexFile" : "Database") +
                                  (info.param.setByAddr ? "ByAddress" : "ByIdentity");
                         });

TEST_P(Stores, PagesHoldEveryMemberOnceInKeyOrder) {
  Session s(1, GetParam().ndx, GetParam().setByAddr);
  const std::vector<kalvor::XItemId> ids = SomeItems(250);
  AddItems(s, ids);
  const std::uint32_t setId = SelectItems(s);
  // The set-id counter of the node's template starts at 1024, and the index file must number its
  // sets from the same value.
  EXPECT_EQ(setId, 1024u);
  const auto pages = ReadPages(s, setId, 100);
  // 250 added items and 6 operators make 256 members: two pages of 100 and one of 56.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].size(), 100u);
  EXPECT_EQ(pages[1].size(), 100u);
  EXPECT_EQ(pages[2].size(), 56u);  // 250 and the six operators
  std::vector<std::pair<std::uint16_t, std::uint16_t>> want;
  for (const kalvor::XItemId& id : ids) want.emplace_back(id.nodeId, id.itemId);
  for (std::uint16_t i = 1; i <= 6; ++i) want.emplace_back(kNode, i);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Flatten(pages), want);
  // After the end, a continuing page is empty and ends.
  std::vector<std::byte> records;
  // Starts at 9 so that the check below proves the call resets the count and does not merely leave
  // it alone.
  std::uint32_t count = 9;
  bool ended = false;
  EXPECT_EQ(SetEnumPage(s.ctx(), SETCLASS_ITEM, 2, setId, 100, records, &count, &ended), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(ended);
}

TEST(ResultSets, BothStoresGiveIdenticalPages) {
  kaltest::ScratchInstall inst;
  rstest::MakeNode(inst);
  const std::vector<kalvor::XItemId> ids = SomeItems(400);
  {
    // The inner scope ends the adding session before another one opens the node. Each store is
    // then filled by a new session from the same unchanged items.
    Session s(1);
    AddItems(s, ids);
  }
  std::vector<std::vector<std::vector<kalvor::XItemId>>> results;
  for (const bool ndx : {false, true}) {
    Session s(2, ndx);
    const std::uint32_t setId = SelectItems(s);
    // 406 members in pages of 37 give ten full pages and one of 36. The odd size puts page borders
    // at places that do not line up with the way the ids were made.
    results.push_back(ReadPages(s, setId, 37));
  }
  ASSERT_EQ(results[0].size(), results[1].size());
  for (std::size_t p = 0; p < results[0].size(); ++p)
    EXPECT_EQ(Flatten({results[0][p]}), Flatten({results[1][p]})) << p;
}

TEST_P(Stores, MemberDeletedMeanwhileIsSkippedAndThePageFilled) {
  Session s(1, GetParam().ndx, GetParam().setByAddr);
  AddItems(s, {{300, kNode}, {301, kNode}, {302, kNode}, {303, kNode}});
  // The set is taken before the change and holds ten members: the six operators and items 300 to
  // 303.
  const std::uint32_t setId = SelectItems(s);
  // Item 301 goes; item 302 goes and comes back as a new record.
  ASSERT_EQ(d_trbegin("Change", s.task()), 0);
  for (const std::uint16_t item : {301, 302}) {
    // Key fields are given in the order of the key, node first, although XItemId holds the item
    // first.
    const std::uint16_t key[2] = {kNode, item};
    ASSERT_EQ(d_keyfind(kalvor::ITEMREC_itemKey, key, s.task(), 0), 0);
    ASSERT_EQ(d_delete(s.task(), 0), 0);
  }
  // A record in 301's slot: by address it is another identity.
  rstest::AddItem(s.task(), 0, {500, 9});
  rstest::AddItem(s.task(), 0, {302, kNode});
  ASSERT_EQ(d_trend(s.task()), 0);
  // The page size equals the original number of members. Eight are left, so one page must hold
  // them all and report the end; 303 shows that reading goes on past the two gaps. 302 stays out
  // in all four cases: a new record with the old id does not take over the membership.
  const auto pages = ReadPages(s, setId, 10);
  std::vector<std::pair<std::uint16_t, std::uint16_t>> want;
  for (std::uint16_t i = 1; i <= 6; ++i) want.emplace_back(kNode, i);
  want.emplace_back(kNode, 300);
  want.emplace_back(kNode, 303);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(Flatten(pages), want);
}

TEST_P(Stores, BadSetsGiveTheClientsStatuses) {
  Session s(1, GetParam().ndx, GetParam().setByAddr);
  const std::uint32_t setId = SelectItems(s);
  std::vector<std::byte> records;
  std::uint32_t count = 0;
  bool ended = false;
  SessionContext& ctx = s.ctx();
  EXPECT_EQ(SetEnumPage(ctx, SETCLASS_ITEM, 1, 999, 10, records, &count, &ended), CAL_NO_SUCH_SET);
  EXPECT_EQ(SetEnumPage(ctx, SETCLASS_EVENT, 1, setId, 10, records, &count, &ended), CAL_WRONG_SET_CLASS);
  // No first page of this set has been read yet: the refused calls above did not start it either.
  EXPECT_EQ(SetEnumPage(ctx, SETCLASS_ITEM, 2, setId, 10, records, &count, &ended), CAL_PAGE_NOT_STARTED);
  EXPECT_EQ(SetEnumPage(ctx, SETCLASS_ITEM, 3, setId, 10, records, &count, &ended), CAL_BAD_PAGE_TYPE);
  EXPECT_EQ(SetEnumPage(ctx, SETCLASS_ITEM, 1, setId, 0, records, &count, &ended), CAL_ZERO_PAGE);
  // None of the refused calls may leave records behind, as a caller could otherwise send them on.
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(SetCreate(ctx, 4, nullptr), SET_BAD_CLASS);

  // Request 272.
  EXPECT_EQ(db_SetDeleteById(ctx, 1, setId), CAL_BAD_MODE);
  EXPECT_EQ(db_SetDeleteById(ctx, 0, 999), CAL_NO_SUCH_SET);
  EXPECT_EQ(db_SetDeleteById(ctx, 0, setId), 0u);
  EXPECT_EQ(SetEnumPage(ctx, SETCLASS_ITEM, 1, setId, 10, records, &count, &ended), CAL_NO_SUCH_SET);
  EXPECT_EQ(db_SetDeleteById(ctx, 0, setId), CAL_NO_SUCH_SET);
  // A context that was never opened is refused for that reason, before the set id is looked at.
  SessionContext closed;
  EXPECT_EQ(db_SetDeleteById(closed, 0, setId), CAL_BASE_NOT_OPEN);
  // The deleted id comes back first.
  kaltmp::SetRec d{};
  EXPECT_EQ(SetCreate(ctx, SETCLASS_ITEM, &d), 0u);
  // A freed id is used again before the counter moves on: 1024 is handed out a second time, and
  // the next set gets 1025.
  EXPECT_EQ(d.setId, setId);
  EXPECT_EQ(SetCreate(ctx, SETCLASS_ITEM, &d), 0u);
  EXPECT_EQ(d.setId, setId + 1);
}

// Walks through the rules for the current set and the reading position on two sets, a and b. The
// steps build on one another: a holds items 1 and 2 from the first part on, and later checks
// depend on where the earlier reads stopped.
TEST_P(Stores, FrontEndRules) {
  Session s(1, GetParam().ndx, GetParam().setByAddr);
  SessionContext& ctx = s.ctx();
  kaltmp::SetRec a{}, b{};
  ASSERT_EQ(SetCreate(ctx, SETCLASS_ITEM, &a), 0u);
  ASSERT_EQ(SetCreate(ctx, SETCLASS_ITEM, &b), 0u);
  EXPECT_EQ(SetSelectMemberToCurrent(ctx, nullptr), SET_NONE_CURRENT);  // creating makes nothing current
  ASSERT_EQ(SetMakeCurrent(ctx, a.setId, nullptr), 0u);
  // Clears the engine's current record, so the next call has a current set and a valid id but no
  // record to take in.
  ASSERT_EQ(d_crset(nullptr, s.task(), 0), 0);
  const kalvor::XItemId sysop{1, kNode};
  EXPECT_EQ(SetSelectMemberToCurrent(ctx, &sysop), SET_NO_CURRENT_RECORD);
  ASSERT_EQ(d_keyfind(kalvor::ITEMREC_itemKey, std::array<std::uint16_t, 2>{kNode, 1}.data(), s.task(), 0), 0);
  EXPECT_EQ(SetSelectMemberToCurrent(ctx, &sysop), 0u);
  // A duplicate is answered with its own status and leaves the set as it was: the reads below
  // still find item 1 once.
  EXPECT_EQ(SetSelectMemberToCurrent(ctx, &sysop), SET_ALREADY_MEMBER);
  ASSERT_EQ(d_keyfind(kalvor::ITEMREC_itemKey, std::array<std::uint16_t, 2>{kNode, 2}.data(), s.task(), 0), 0);
  const kalvor::XItemId zwsop{2, kNode};
  EXPECT_EQ(SetSelectMemberToCurrent(ctx, &zwsop), 0u);
  // b stays empty while a is read; a's position survives making b current.
  kalvor::XItemId id{};
  // An empty record buffer asks for the member's id alone.
  EXPECT_EQ(SetGetNextMemberInCurrent(ctx, &id, {}), 0u);
  EXPECT_EQ(id.itemId, 1);
  // The context saved here stands after item 1, so a restore must make item 2 the next member,
  // even once the set has been read to its end.
  std::uint8_t saved[kSetContextSize];
  ASSERT_EQ(SetFetchContext(ctx, saved), 0u);
  EXPECT_EQ(SetGetNextMemberInCurrent(ctx, &id, {}), 0u);
  EXPECT_EQ(id.itemId, 2);
  EXPECT_EQ(SetGetNextMemberInCurrent(ctx, &id, {}), SET_END);
  EXPECT_EQ(SetGetNextMemberInCurrent(ctx, &id, {}), SET_END);
  ASSERT_EQ(SetRestoreContext(ctx, saved), 0u);
  // A null context is refused and must not disturb the position restored just before; the read of
  // item 2 further down depends on it.
  EXPECT_EQ(SetRestoreContext(ctx, nullptr), SET_NO_POSITION);
  ASSERT_EQ(SetMakeCurrent(ctx, b.setId, nullptr), 0u);
  EXPECT_EQ(SetGetNextMemberInCurrent(ctx, &id, {}), SET_END);
  // The position belongs to the set and not to the session: after the detour through the empty set
  // b, a goes on with item 2 and not with item 1.
  ASSERT_EQ(SetMakeCurrent(ctx, a.setId, nullptr), 0u);
  EXPECT_EQ(SetGetNextMemberInCurrent(ctx, &id, {}), 0u);
  EXPECT_EQ(id.itemId, 2);
  // A record buffer of another size is refused before anything moves.
  std::vector<std::byte> small(10);
  ASSERT_EQ(SetResetContext(ctx), 0u);
  // A buffer of 10 bytes does not fit an ItemRec. The refusal must not use up a member, so the
  // read with a buffer of the right size still returns item 1.
  EXPECT_EQ(SetGetNextMemberInCurrent(ctx, nullptr, small), SET_NDX_INCONSISTENT);
  std::vector<std::byte> rec(sizeof(kalvor::ItemRec));
  EXPECT_EQ(SetGetNextMemberInCurrent(ctx, &id, rec), 0u);
  EXPECT_EQ(id.itemId, 1);
  // Deleting the current set leaves none current.
  ASSERT_EQ(SetDelete(ctx, a.setId), 0u);
  EXPECT_EQ(SetGetNextMemberInCurrent(ctx, &id, {}), SET_NONE_CURRENT);
  EXPECT_EQ(SetDelete(ctx, a.setId), SET_NOT_FOUND);
  EXPECT_EQ(SetMakeCurrent(ctx, a.setId, nullptr), SET_NOT_FOUND);
}

TEST_P(Stores, SetsAreTheSessionsAndEndWithIt) {
  // Held by pointer so that the session can be closed in the middle of the test while a new one
  // with the same id is opened after it.
  auto first = std::make_unique<Session>(1, GetParam().ndx, GetParam().setByAddr);
  const std::uint32_t setId = SelectItems(*first);
  if (GetParam().ndx) {
    // Another session knows no set of the first one.
    Session other(2, GetParam().ndx, GetParam().setByAddr);
    EXPECT_EQ(db_SetDeleteById(other.ctx(), 0, setId), CAL_NO_SUCH_SET);
  } else {
    // Another session's copy, opened while the first holds the node alone.
    ASSERT_EQ(ResultSetDbCopy("\\node\\tmp", "\\node\\tmp\\2"), 0u);
    // A session built by hand, because the fixture's Session would open the node itself. This task
    // opens the copied result-set database alone.
    TASK_HANDLE t{};
    ASSERT_EQ(dt_opentask(&t), 0);
    ASSERT_EQ(d_dbtaf("\\node\\tmp\\2\\", &t), 0);
    ASSERT_EQ(d_dblog("\\node\\tmp\\2\\", &t), 0);
    ASSERT_EQ(d_open("\\node\\tmp\\2\\kaltmp", "o", &t), 0);
    SessionContext other;
    other.task = &t;
    other.baseOpen = true;
    // Database number 0, as kaltmp is the one database this task has open. In the fixture's
    // session it comes second, after the node, and is number 1.
    ASSERT_EQ(ResultSetDbAttach(other, 0), 0u);
    EXPECT_EQ(db_SetDeleteById(other, 0, setId), CAL_NO_SUCH_SET);
    ASSERT_EQ(d_close(&t), 0);
    ASSERT_EQ(dt_closetask(&t), 0);
    ResultSetDbRemove("\\node\\tmp\\2");
  }
  const std::string dir = first->dir();
  first->Close();
  // Closing removes the session's directory together with the sets in it, in either store.
  EXPECT_FALSE(std::filesystem::exists(pl::native_path(dir)));
  Session again(1, GetParam().ndx, GetParam().setByAddr);
  EXPECT_EQ(db_SetDeleteById(again.ctx(), 0, setId), CAL_NO_SUCH_SET);
  kaltmp::SetRec d{};
  EXPECT_EQ(SetCreate(again.ctx(), SETCLASS_ITEM, &d), 0u);
  // The same session id gives the same directory, but its store starts afresh, so numbering begins
  // at 1024 again.
  EXPECT_EQ(d.setId, 1024u);
}

TEST(ResultSets, AbortedSelectionLeavesNoSet) {
  kaltest::ScratchInstall inst;
  rstest::MakeNode(inst);
  Session s(1);
  SessionContext& ctx = s.ctx();
  ASSERT_EQ(db_SetOpBegin(ctx, -1, "ItemSelect"), 0u);
  kaltmp::SetRec d{};
  ASSERT_EQ(SetCreate(ctx, SETCLASS_ITEM, &d), 0u);
  // The end of the bracket hands back the failure it was given and drops the set on the way; the
  // delete that follows finds nothing.
  EXPECT_EQ(db_SetOpEnd(ctx, -1, CAL_FAILED, false), CAL_FAILED);
  EXPECT_EQ(db_SetDeleteById(ctx, 0, d.setId), CAL_NO_SUCH_SET);
}

TEST(ResultSets, AFailedBracketDropsOnlyTheSetsItMade) {
  kaltest::ScratchInstall inst;
  rstest::MakeNode(inst);
  Session s(1);
  SessionContext& ctx = s.ctx();
  AddItems(s, SomeItems(5));
  // Made in an earlier bracket that ended well, so the failure below must not touch it.
  const std::uint32_t kept = SelectItems(s);
  ASSERT_EQ(db_SetOpBegin(ctx, -1, "ItemSelect"), 0u);
  kaltmp::SetRec made{}, deleted{};
  ASSERT_EQ(SetCreate(ctx, SETCLASS_ITEM, &made), 0u);
  ASSERT_EQ(SetCreate(ctx, SETCLASS_ITEM, &deleted), 0u);
  // This set is already gone when the bracket fails. Dropping the bracket's sets has to cope with
  // an id that no longer exists and still remove the other one.
  ASSERT_EQ(SetDelete(ctx, deleted.setId), 0u);
  EXPECT_EQ(db_SetOpEnd(ctx, -1, CAL_FAILED, false), CAL_FAILED);
  EXPECT_EQ(db_SetDeleteById(ctx, 0, made.setId), CAL_NO_SUCH_SET);
  EXPECT_EQ(ReadPages(s, kept, 100).front().size(), 5u + 6u) << "the five items and the six operators";
  // The next bracket starts with nothing to drop.
  ASSERT_EQ(db_SetOpBegin(ctx, -1, "ItemSelect"), 0u);
  // An empty bracket that fails must drop nothing. If the list of made sets were carried over from
  // an earlier bracket, the final delete of the kept set would find it missing.
  EXPECT_EQ(db_SetOpEnd(ctx, -1, CAL_FAILED, false), CAL_FAILED);
  EXPECT_EQ(db_SetDeleteById(ctx, 0, kept), 0u);
}

TEST(ResultSets, IndexFileKeepsInsertionOrderWhenAsked) {
  kaltest::ScratchInstall inst;
  rstest::MakeNode(inst);
  IndexSetOptions options;
  // With orderSet the members come back in the order they were added, and not in key order.
  options.orderSet = true;
  Session s(1, true, false, options);
  SessionContext& ctx = s.ctx();
  kaltmp::SetRec d{};
  ASSERT_EQ(SetCreate(ctx, SETCLASS_ITEM, &d), 0u);
  ASSERT_EQ(SetMakeCurrent(ctx, d.setId, nullptr), 0u);
  // Key order would be 1, 2, 5, 6, so the two orders cannot be confused.
  for (const std::uint16_t item : {5, 2, 6, 1}) {
    ASSERT_EQ(d_keyfind(kalvor::ITEMREC_itemKey, std::array<std::uint16_t, 2>{kNode, item}.data(), s.task(), 0),
              0);
    const kalvor::XItemId id{item, kNode};
    ASSERT_EQ(SetSelectMemberToCurrent(ctx, &id), 0u);
  }
  std::vector<std::uint16_t> order;
  kalvor::XItemId id{};
  std::uint8_t saved[kSetContextSize];
  while (SetGetNextMemberInCurrent(ctx, &id, {}) == 0) {
    order.push_back(id.itemId);
    // Saves the position after items 5 and 2. Restoring it at the end of the set must make 6, the
    // third item added, the next one.
    if (order.size() == 2) {
      ASSERT_EQ(SetFetchContext(ctx, saved), 0u);
    }
  }
  EXPECT_EQ(order, (std::vector<std::uint16_t>{5, 2, 6, 1}));
  ASSERT_EQ(SetRestoreContext(ctx, saved), 0u);
  ASSERT_EQ(SetGetNextMemberInCurrent(ctx, &id, {}), 0u);
  EXPECT_EQ(id.itemId, 6);
  // Order number 9 when 4 members were added.
  const std::uint32_t nine = 9;
  // In this mode the saved context begins with the order number, four bytes in host order. 9 lies
  // beyond the 4 members that were added and is refused instead of being read as the end of the
  // set.
  std::memcpy(saved, &nine, 4);
  EXPECT_EQ(SetRestoreContext(ctx, saved), SET_NDX_INCONSISTENT);
}

TEST(ResultSets, IndexFileThatCannotBeMadeFallsBackToTheDatabase) {
  kaltest::ScratchInstall inst;
  rstest::MakeNode(inst);
  SessionContext ctx;
  ResultSetsOpen(ctx, true, false, IndexSetOptions{}, "\\no\\such\\dir", "kaltmp.ndx");
  // A null ndx is the sign that the sets go to the database instead; the open reports nothing
  // itself, so callers have to look at this pointer.
  EXPECT_EQ(ctx.sets.ndx, nullptr);
  IndexSetStore* store = nullptr;
  EXPECT_EQ(IndexSetCreate(nullptr, IndexSetOptions{}, "\\node", "x.ndx"), SET_NO_PLACE);
  EXPECT_NE(IndexSetCreate(&store, IndexSetOptions{}, "\\no\\such\\dir", "x.ndx"), 0u);
  // A failed create leaves the caller's pointer null, so there is no half-made store to free.
  EXPECT_EQ(store, nullptr);
}

// A failing index file is an error for the reader, never an empty set.
TEST(ResultSets, FailingIndexFileIsReported) {
  kaltest::ScratchInstall inst;
  rstest::MakeNode(inst);
  IndexSetOptions options;
  // Turns write caching off, so that the set's pages are in the file when it is cut.
  options.cacheWrites = false;
  Session s(1, true, false, options);
  AddItems(s, SomeItems(3000));
  const std::uint32_t setId = SelectItems(s);
  // Cuts the file under the open store. The index over 3006 members is far larger than 4096 bytes,
  // so reading them must run into the missing part.
  std::filesystem::resize_file(pl::native_path(s.dir() + "\\kaltmp.ndx"), 4096);
  std::vector<std::byte> records;
  std::uint32_t count = 0;
  bool ended = false;
  const MV_Status st = SetEnumPage(s.ctx(), SETCLASS_ITEM, 1, setId, 1000, records, &count, &ended);
  EXPECT_NE(st, 0u);
  // An end reported along with the error could be taken for a set that was read to its last
  // member.
  EXPECT_FALSE(ended);
}

}  // namespace
