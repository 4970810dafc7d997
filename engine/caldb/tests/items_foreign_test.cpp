// Retiring foreign items: made local here (key, attendance and memberships
// move, every remote node is told with the key in a stream of its own) or
// deleted; the same retirement arriving from another node, outdated or not;
// and the copies a remote item's agenda held, which go with the item.
#include <cstring>
#include <string>
#include <vector>

#include "consistency.h"
#include "caldb/groups.h"
#include "caldb/items.h"
#include "caldb/requestq.h"
#include "caldb/streams.h"
#include "evdelete_fixture.h"
#include "itemnumbers.h"
#include "timestamp_internal.h"
#include "streams_internal.h"
#include "groups_internal.h"

namespace {

using namespace evdeltest;

constexpr XItemId kSysop{kSysopItem, kNode};

class ForeignRetirement : public EventFixture {
 protected:
  // A foreign user with the key, allocated as the synchronisation requests do.
  XItemId Foreigner(const char* key) {
    XItemId id{};
    EXPECT_EQ(db_ItemAllocate(ctx(), 1, 2, key, &id), 0u);
    return id;
  }
  std::vector<RequestRec> Queued(std::uint32_t code) {
    std::vector<RequestRec> out;
    for (const auto& r : Requests())
      if (r.TrCode == code) out.push_back(r);
    return out;
  }
  std::vector<std::string> Walks() {
    std::vector<std::string> faults;
    EXPECT_EQ(EventSideConsistencyWalk(ctx(), &faults), 0u);
    EXPECT_EQ(ItemReferenceConsistencyWalk(ctx(), &faults), 0u);
    return faults;
  }
  std::string Key(XItemId item) {
    char key[kSynchKeySize] = {};
    const MV_Status st = db_SynchKeyForXItemIdGet(ctx(), 0, item, key);
    return st == 0 ? std::string(key) : "status " + std::to_string(st);
  }
  XGroupId GroupWith(XItemId member) {
    As(kAnna.itemId);
    GroupRec g{};
    g.private_ = GROUP_PRIVATE;
    std::strcpy(g.name, "crew");
    XGroupId id{};
    EXPECT_EQ(db_GroupCreate(ctx(), 0, g, &id), 0u);
    MemberRec m{};
    m.member = member;
    EXPECT_EQ(db_GroupAddTo(ctx(), 1, id, std::span<const MemberRec>(&m, 1)), 0u);
    As(kSysopItem);
    return id;
  }
  std::size_t Attending(XItemId item) {
    std::size_t n = 0;
    for (const auto& a : All<AttendeeRec>(ATTENDEEREC)) n += SameItem(a.xAttendeeId.xItemId, item) ? 1 : 0;
    return n;
  }
};

TEST_F(ForeignRetirement, MadeLocalKeepsKeyAttendanceAndMembershipAndTellsEveryNode) {
  const XItemId foreign = Foreigner("ext-k");
  const XEventId ev = Event({.owner = kAnna, .attendees = {kAnna, foreign}, .spans = {{1440, 60}, {2880, 60}}});
  const XGroupId group = GroupWith(foreign);
  XItemId made{};
  ASSERT_EQ(db_ForeignerDeleteByIdLoc(ctx(), 1, foreign, &made), 0u);
  EXPECT_EQ(made.nodeId, kNode);
  EXPECT_FALSE(Exists(foreign));
  EXPECT_EQ(Key(made), "ext-k");
  EXPECT_EQ(Attending(made), 2u);
  EXPECT_EQ(Attending(foreign), 0u);
  bool member = false;
  ASSERT_EQ(XItemIdGroupMemberIs(ctx(), made, group, &member), 0u);
  EXPECT_TRUE(member);
  EXPECT_EQ(Stored(made).itemFlags, 0u);
  EXPECT_GT(Stored(made).created, 0u);
  // One request per remote node (8 and 9), each with its own stream of the key.
  const std::vector<RequestRec> told = Queued(TRCODE_ZWSFOREIGNERDELETED);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[0].Data3, told[1].Data3);
  for (const RequestRec& r : told) {
    EXPECT_TRUE(SameItem(r.DataXItemId, foreign));
    EXPECT_EQ(r.Data1, made.itemId);
    EXPECT_EQ(r.Data2, made.nodeId);
    EXPECT_EQ(r.Data4, 1u);
    std::byte body[kSynchKeySize + 1] = {};
    std::uint32_t read = 0, left = 0;
    ASSERT_EQ(StreamGet(ctx(), kSysop, r.Data3, 0, body, &read, &left), 0u);
    EXPECT_EQ(read, kSynchKeySize);
    EXPECT_STREQ(reinterpret_cast<const char*>(body), "ext-k");
  }
  EXPECT_TRUE(Walks().empty());
  EXPECT_FALSE(Refers(ev).empty());  // the event itself stays
  // The foreign id goes back to the store.
  XItemId again{};
  ASSERT_EQ(db_ItemAllocate(ctx(), 1, 2, "ext-2", &again), 0u);
  EXPECT_TRUE(SameItem(again, foreign));
}

TEST_F(ForeignRetirement, DeletedLeavesNothingAndRefusalsChangeNothing) {
  const XItemId foreign = Foreigner("ext-d");
  Event({.owner = kAnna, .attendees = {kAnna, foreign}, .spans = {{1440, 60}}});
  GroupWith(foreign);
  const std::string before = Snapshot();
  XItemId made{9, 9};
  EXPECT_EQ(db_ForeignerDeleteByIdLoc(ctx(), 2, foreign, &made), CAL_BAD_MODE);
  EXPECT_EQ(made.itemId, 0u);
  EXPECT_EQ(db_ForeignerDeleteByIdLoc(ctx(), 0, kAnna, &made), CAL_NOT_FOREIGN_ITEM);
  EXPECT_EQ(db_ForeignerDeleteByIdLoc(ctx(), 0, {999, 60000}, &made), CAL_ITEM_NOT_FOUND);
  EXPECT_EQ(db_ForeignerDeleteByIdRem(ctx(), 0, {999, 60000}, nullptr, 5), CAL_ITEM_NOT_FOUND);
  As(kBob.itemId);
  EXPECT_EQ(db_ForeignerDeleteByIdLoc(ctx(), 0, foreign, &made), CAL_NO_RIGHT);
  EXPECT_EQ(db_ForeignerDeleteByIdRem(ctx(), 0, foreign, nullptr, 5), CAL_NO_RIGHT);
  As(kSysopItem);
  EXPECT_EQ(Snapshot(), before);
  ASSERT_EQ(db_ForeignerDeleteByIdLoc(ctx(), 0, foreign, &made), 0u);
  EXPECT_TRUE(SameItem(made, XItemId{}));
  EXPECT_FALSE(Exists(foreign));
  EXPECT_EQ(Attending(foreign), 0u);
  EXPECT_EQ(Key(foreign), "status " + std::to_string(CAL_SYNCHKEY_NONE));
  const std::vector<RequestRec> told = Queued(TRCODE_ZWSFOREIGNERDELETED);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].Data1 + told[0].Data2 + told[0].Data4, 0u);
  EXPECT_TRUE(Walks().empty());
}

TEST_F(ForeignRetirement, FromAfarReplacedOnceAndNeverByAnOutdatedRetirement) {
  const XItemId foreign = Foreigner("ext-r");
  Event({.owner = kAnna, .attendees = {kAnna, foreign}, .spans = {{1440, 60}, {2880, 60}}});
  Event({.owner = kBob, .attendees = {kBob, foreign}, .spans = {{4320, 60}}});
  ItemRec replacement = Stored(foreign);
  replacement.xItemId = {400, 8};
  ItemRec existing = replacement;
  existing.xItemId = kFar;
  As(kZwsopItem);
  EXPECT_EQ(db_ForeignerDeleteByIdRem(ctx(), 1, foreign, &existing, 2000), CAL_REPLACEMENT_PRESENT);
  ItemRec local = replacement;
  local.xItemId = {400, kNode};
  EXPECT_EQ(db_ForeignerDeleteByIdRem(ctx(), 1, foreign, &local, 2000), CAL_BAD_REPLACEMENT);
  // A newer change of the replacement is known: the retirement is dropped.
  Write([&] {
    ASSERT_EQ(TimeStampAddOrUpdate(ctx(), TS_ITEM, &replacement.xItemId, 3000, TS_ATTENDING_NODE, false), 0u);
  });
  const std::string before = Snapshot();
  EXPECT_EQ(db_ForeignerDeleteByIdRem(ctx(), 1, foreign, &replacement, 2000), 0u);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_TRUE(Exists(foreign));

  ASSERT_EQ(db_ForeignerDeleteByIdRem(ctx(), 1, foreign, &replacement, 4000), 0u);
  EXPECT_FALSE(Exists(foreign));
  EXPECT_TRUE(Exists(replacement.xItemId));
  As(kSysopItem);
  EXPECT_EQ(Key(replacement.xItemId), "ext-r");
  EXPECT_EQ(Attending(replacement.xItemId), 3u);
  std::size_t rights = 0;
  for (const auto& r : All<SecurityRec>(SECURITYREC))
    rights += SameItem(r.securityKey.grantor, replacement.xItemId);
  EXPECT_EQ(rights, 6u);
  // Node 8 hears of each local event its item now attends, once.
  const std::vector<RequestRec> told = Queued(TRCODE_ZWSATTENDADD);
  ASSERT_EQ(told.size(), 2u);
  for (const RequestRec& r : told) {
    EXPECT_EQ(r.NodeId, 8u);
    EXPECT_TRUE(SameItem(r.DataXItemId, replacement.xItemId));
  }
  EXPECT_NE(told[0].Data1, told[1].Data1);
  EXPECT_TRUE(Walks().empty());
}

TEST_F(ForeignRetirement, ARemoteItemTakesTheCopiesHeldOnlyForItsAgenda) {
  // Node 8's events: one attended only by its own items, one by Anna too.
  // Replaced by another item of node 8, the item's agenda is no longer
  // held here: the first copy goes instead of passing to the successor.
  const XItemId successor{301, 8};
  AddItem(successor, 2, "Far", "Flo");
  HoldAgenda(kFar);
  const XEventId onlyFar = Event(
      {.owner = kFarther, .attendees = {kFar, kFarther}, .spans = {{1440, 60}}, .homeNode = 8, .eventId = 70});
  const XEventId withAnna =
      Event({.owner = kFarther, .attendees = {kFar, kAnna}, .spans = {{2880, 60}}, .homeNode = 8, .eventId = 71});
  ReplaceCounts counts{};
  As(kZwsopItem);
  ASSERT_EQ(db_ItemDeleteById(ctx(), kFar, successor, 0, &counts), 0u);
  EXPECT_EQ(Refers(onlyFar), "");
  EXPECT_FALSE(Refers(withAnna).empty());
  EXPECT_EQ(Attending(kFar), 0u);
  EXPECT_EQ(Attending(successor), 1u);
  EXPECT_EQ(counts.attendees, 1u);
  EXPECT_TRUE(Walks().empty());
}

}  // namespace
