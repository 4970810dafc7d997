// Items: allocation with its security records in one transaction, the update
// copy rules by who updates, what a reader is shown (never a password), the
// user-name look-up, and items that other nodes send.
#include "caldb/items.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "caldb/sessions.h"
#include "caldb/security.h"
#include "caldb/events.h"
#include "items_fixture.h"
#include "same_bytes.h"
#include "itemnumbers.h"
#include "security_rights.h"
#include "items_internal.h"

namespace {

using namespace kalvor;
using itemtest::kNode;

// Runs the item operations on a fresh node and compares what they return with the records read
// back directly from the database. Who asks is set in the session by its signed-on and acting
// items, and many tests are tables that change these two and repeat one call. Records are either
// allocated through the operation under test or stored directly by the fixture when a known id or
// content is needed. Refusals are checked for their status and, in most tests, for leaving ids,
// records and the operations log as they were.
constexpr XItemId kSysop{kSysopItem, kNode};
constexpr XItemId kZwsop{kZwsopItem, kNode};
constexpr XItemId kSynchop{kSynchopItem, kNode};

class ItemTest : public itemtest::ItemFixture {
 protected:
  // Looks the record up by its full key and compares the first rights word alone; a missing record
  // and a different word both give false. An empty grantee stands for everybody.
  bool HasSecurity(XItemId grantor, XItemId grantee, std::uint32_t type, std::uint32_t word1) {
    SecurityRec rec{};
    return SecurityGetBySecurityKey(ctx(), SecurityKey{grantor, grantee, type}, &rec) == 0 &&
           rec.rights[0] == word1;
  }
  // Scans the whole file for one grantor, so that tests can show there are no security records
  // beyond those they look up by key.
  std::size_t SecurityCount(XItemId grantor) {
    std::size_t n = 0;
    for (const SecurityRec& rec : All<SecurityRec>(SECURITYREC)) n += SameItem(rec.securityKey.grantor, grantor);
    return n;
  }
};

TEST_F(ItemTest, AllocationGivesTheNextIdTheDefaultsAndTheSevenSecurityRecords) {
  // Users and resources draw on the same counter, so the room gets 257 right after the user's 256.
  const XItemId user = Allocate(ITEM_USER);
  const XItemId room = Allocate(ITEM_RESOURCE);
  EXPECT_TRUE(SameItem(user, XItemId{256, kNode}));
  EXPECT_TRUE(SameItem(room, XItemId{257, kNode}));

  const ItemRec stored = Stored(user);
  ItemRec want{};
  ItemRecordClear(want, 2);
  want.xItemId = user;
  want.itemType = ITEM_USER;
  // The creation time cannot be predicted, so it is copied from the stored record and checked
  // separately for not being zero.
  want.created = stored.created;
  EXPECT_NE(stored.created, 0u);
  // Comparing the whole record catches any field that differs from the defaults, not just the ones
  // named here.
  EXPECT_TRUE(SameBytes(stored, want));
  EXPECT_TRUE(ItemHasDefaults(stored));

  for (const XItemId item : {user, room}) {
    // Six records grant to everybody, type 1 with the word 193 and types 2 to 6 with 0. With the
    // one for SYSOP that makes the seven counted below.
    for (std::uint32_t type = 1; type <= 6; ++type) EXPECT_TRUE(HasSecurity(item, {}, type, type == 1 ? 193 : 0));
    EXPECT_TRUE(HasSecurity(item, kSysop, 2, 1));
    EXPECT_EQ(SecurityCount(item), 7u);
  }
  EXPECT_TRUE(logs_.Empty());
}

TEST_F(ItemTest, AllocationGuards) {
  // Stored directly under its own id, so the counter does not move and 256 is still the next id at
  // the end of the test.
  AddItem({300, kNode}, ITEM_USER, "Jones", "Ann");
  const struct {
    const char* what;
    XItemId acting;
    std::uint32_t mode;
    std::uint16_t type;
    const char* key;
    MV_Status want;
  } cases[] = {
      {"mode 2", kSysop, 2, ITEM_USER, "", CAL_BAD_MODE},
      {"type 3", kSysop, 0, 3, "", CAL_ITEM_BAD_TYPE},
      {"a user makes a user", {300, kNode}, 0, ITEM_USER, "", CAL_NO_RIGHT},
      {"a user without the directory right makes a room", {300, kNode}, 0, ITEM_RESOURCE, "", CAL_NO_RIGHT},
      {"ZWSOP is no administrator of items", kZwsop, 0, ITEM_USER, "", CAL_NO_RIGHT},
      {"SYSOP of another node", {kSysopItem, 9}, 0, ITEM_USER, "", CAL_NO_RIGHT},
      {"a foreign item needs a key", kSynchop, 1, ITEM_USER, "", CAL_SYNCHKEY_EMPTY},
  };
  for (const auto& c : cases) {
    // The signed-on item stays SYSOP from the set-up, so these refusals follow the acting item.
    ctx().actingItem = c.acting;
    // Starts as a non-empty id to show that a refusal clears it.
    XItemId id{1, 1};
    EXPECT_EQ(db_ItemAllocate(ctx(), c.mode, c.type, c.key, &id), c.want) << c.what;
    EXPECT_TRUE(SameItem(id, XItemId{})) << c.what;
  }
  // None of them is logged, and none took an id.
  EXPECT_EQ(logs_.Read("ops.log"), "");
  As(kSysopItem);
  EXPECT_TRUE(SameItem(Allocate(ITEM_USER), XItemId{256, kNode}));

  ctx().baseOpen = false;  // the base closed
  XItemId id{};
  EXPECT_EQ(db_ItemAllocate(ctx(), 0, ITEM_USER, "", &id), CAL_BASE_NOT_OPEN);
}

TEST_F(ItemTest, AForeignItemIsAllocatedWithItsKeyAndAKeyInUseLeavesNothing) {
  As(kSynchopItem);
  XItemId first{};
  ASSERT_EQ(db_ItemAllocate(ctx(), 1, ITEM_USER, "sync-key-1", &first), 0u);
  // Foreign items count from 256 as well, but under the pseudo node 60000, so they do not collide
  // with local ids.
  EXPECT_TRUE(SameItem(first, XItemId{256, 60000}));
  const ItemRec stored = Stored(first);
  EXPECT_EQ(stored.itemFlags, 1u);
  ASSERT_EQ(All<ClassRec>(CLASSREC).size(), 1u);
  const ClassRec cls = All<ClassRec>(CLASSREC)[0];
  EXPECT_STREQ(cls.key, "sync-key-1");
  EXPECT_EQ(cls.kind, 3u);
  // Item and class record refer to each other: the class record holds the item's id and the item
  // holds the class id. Both directions must agree.
  EXPECT_TRUE(SameItem(cls.xItemId, first));
  EXPECT_EQ(stored.classId.id, cls.classId.id);
  // The class id belongs to the local node even though the item itself is on 60000.
  EXPECT_EQ(stored.classId.nodeId, kNode);
  // A foreign item grants everybody, not the local SYSOP.
  EXPECT_EQ(SecurityCount(first), 6u);

  XItemId again{};
  EXPECT_EQ(db_ItemAllocate(ctx(), 1, ITEM_USER, "sync-key-1", &again), CAL_SYNCHKEY_TAKEN);
  EXPECT_TRUE(SameItem(again, XItemId{}));
  // 257 is the id the refused allocation would have used; neither an item nor security records may
  // be left under it.
  EXPECT_FALSE(Exists(XItemId{257, 60000}));
  EXPECT_EQ(SecurityCount(XItemId{257, 60000}), 0u);
  EXPECT_EQ(logs_.Read("ops.log"), "");

  // The aborted allocation gave its foreign id back with everything else.
  XItemId second{};
  ASSERT_EQ(db_ItemAllocate(ctx(), 1, ITEM_RESOURCE, "sync-key-2", &second), 0u);
  EXPECT_TRUE(SameItem(second, XItemId{257, 60000}));
  // A local item may carry a key too.
  XItemId local{};
  ASSERT_EQ(db_ItemAllocate(ctx(), 0, ITEM_USER, "sync-key-3", &local), 0u);
  EXPECT_EQ(Stored(local).itemFlags, 0u);
  // One class record for each key in use: sync-key-1 and sync-key-2 on foreign items and
  // sync-key-3 on the local one. The refused second use of sync-key-1 added none.
  EXPECT_EQ(All<ClassRec>(CLASSREC).size(), 3u);
}

TEST_F(ItemTest, ForeignIdsRunThroughThePseudoNodesAndStopBeforeTheLastId) {
  As(kSynchopItem);
  XItemId id{};
  ASSERT_EQ(db_ItemAllocate(ctx(), 1, ITEM_USER, "first", &id), 0u);  // the store is made on first use
  // Sets the next foreign id by rewriting the counter, which is kept as the first member of local
  // group 1.
  const auto setCounter = [&](XItemId next) {
    Write([&] {
      // Finding the group makes it the current record, which d_setor then takes as the owner of
      // the member set; without this step the first member found would not be the counter.
      ASSERT_EQ(XGroupIdExist(ctx(), 1, kNode), 0u);
      ASSERT_EQ(d_setor(GROUPMEMBERSET, ctx().task, ctx().nodeDb), 0);
      ASSERT_EQ(d_findfm(GROUPMEMBERSET, ctx().task, ctx().nodeDb), 0);
      MemberRec counter{};
      ASSERT_EQ(d_recread(&counter, ctx().task, ctx().nodeDb), 0);
      counter.member = next;
      ASSERT_EQ(d_recwrite(&counter, ctx().task, ctx().nodeDb), 0);
    });
  };
  // The counter holds the id to be given next: 65535 on node 60000 is handed out as it is, and the
  // one after it wraps to 256 on node 60001.
  setCounter({65535, 60000});
  XItemId a{};
  XItemId b{};
  ASSERT_EQ(db_ItemAllocate(ctx(), 1, ITEM_USER, "a", &a), 0u);
  ASSERT_EQ(db_ItemAllocate(ctx(), 1, ITEM_USER, "b", &b), 0u);
  EXPECT_TRUE(SameItem(a, XItemId{65535, 60000}));
  EXPECT_TRUE(SameItem(b, XItemId{256, 60001}));
  // On node 60015 the id 65534 is still given, but the next allocation fails rather than giving
  // 65535 or moving on to node 60016.
  setCounter({65534, 60015});
  ASSERT_EQ(db_ItemAllocate(ctx(), 1, ITEM_USER, "c", &a), 0u);
  EXPECT_TRUE(SameItem(a, XItemId{65534, 60015}));
  EXPECT_EQ(db_ItemAllocate(ctx(), 1, ITEM_USER, "d", &b), CAL_FOREIGN_IDS_EXHAUSTED);
  EXPECT_TRUE(SameItem(b, XItemId{}));
  EXPECT_EQ(logs_.Read("ops.log"), "");
}

TEST_F(ItemTest, AFailedCommitLeavesNoRecordAndNoKeyBehind) {
  // Gives the node a holiday event whose single instance counts two attendees, so the checks below
  // can show that the failed allocation neither added an attendee nor raised the count.
  AddEvent(1024, XItemId{kHolidayopItem, kNode}, 1, {{1440, 1440}});
  // The node already has security records of its own, so the test compares counts instead of
  // expecting none.
  const std::size_t securityBefore = All<SecurityRec>(SECURITYREC).size();
  As(kSynchopItem);
  // Writing the transaction log fails, so the error comes at the commit, after the records of the
  // allocation were prepared.
  rdbtest::twin().fail(pl::FileOp::kWrite, "*tmp*.log", 0, EIO);  // the transaction log
  XItemId id{1, 1};
  EXPECT_EQ(db_ItemAllocate(ctx(), 0, ITEM_USER, "the-key", &id), CAL_DB_FAILED);
  // The plan has to be cleared before the allocation at the end, which must be able to commit.
  rdbtest::twin().clear_plan();
  EXPECT_TRUE(SameItem(id, XItemId{}));
  EXPECT_FALSE(Exists(XItemId{256, kNode}));
  EXPECT_EQ(All<SecurityRec>(SECURITYREC).size(), securityBefore);
  EXPECT_TRUE(All<ClassRec>(CLASSREC).empty());
  EXPECT_TRUE(All<AttendeeRec>(ATTENDEEREC).empty());
  EXPECT_EQ(All<InstanceRec>(INSTANCEREC)[0].attendeeCount, 2u);
  // The key as the index stores it: four bytes of kind followed by the text.
  std::uint8_t value[4 + kSynchKeySize] = {};
  const std::uint32_t kind = 3;
  std::memcpy(value, &kind, 4);
  std::strcpy(reinterpret_cast<char*>(value) + 4, "the-key");
  // Asks the index itself, since an entry left behind there would not show up in the scan of class
  // records above.
  EXPECT_EQ(d_keyfind(CLASSREC_classNameKey, value, ctx().task, ctx().nodeDb), DB_NOT_FOUND);
  // The item id went back with the rest.
  EXPECT_TRUE(SameItem(Allocate(ITEM_USER), XItemId{256, kNode}));
}

// ------------------------------------------------------------ updates

TEST_F(ItemTest, TheCopyRulesFollowWhoUpdates) {
  const XItemId user{300, kNode};
  const XItemId other = AddItem({301, kNode}, ITEM_USER, "Smith", "Bob");
  AddItem(user, ITEM_USER, "Jones", "Ann");
  // Read straight from the database, so it carries the real password; the edits below then touch
  // fields with different rules, and each case sends the same changes.
  ItemRec next = Stored(user);
  // Each case adds the user again with its original content, so the item must be gone before the
  // loop starts.
  Write([&] { ASSERT_EQ(ItemDeleteByXItemId(ctx(), user), 0u); });
  std::strcpy(reinterpret_cast<char*>(next.PassWord), "changed");
  next.PassWordNeeded = 0;
  next.SysopCanWritePsw = 0;
  next.dayStart = 360;  // a private setting
  next.u32_16 = 77;     // only somebody else sets it
  std::strcpy(next.x400Name.surname, "Jones-Miller");
  std::strcpy(next.g_478.text_618, "room 4");

  // The password, dayStart and u32_16 columns give what must be stored afterwards, not what is
  // sent. A designate is signed on as one item and acts as another: it may change dayStart to 360,
  // but the password stays.
  const struct {
    const char* what;
    XItemId signedOn, acting;
    std::uint16_t type;
    MV_Status want;
    const char* password;
    std::uint16_t dayStart;
    std::uint32_t u32_16;
    std::uint16_t storedType;
    const char* sent = "changed";
  } cases[] = {
      {"the user itself", user, user, ITEM_USER, 0, "changed", 360, 0, ITEM_USER},
      {"SYSOP", kSysop, kSysop, ITEM_RESOURCE, 0, "secret", 420, 77, ITEM_RESOURCE},
      {"a designate", other, user, ITEM_USER, 0, "secret", 360, 0, ITEM_USER},
      {"a designate changing the type", other, user, ITEM_RESOURCE, CAL_ITEM_TYPE_FIXED, "secret", 420, 0,
       ITEM_USER},
      {"another user", other, other, ITEM_USER, CAL_NO_RIGHT, "secret", 420, 0, ITEM_USER},
      // Records are read without their password: sent back, they keep it.
      {"the user itself, sending its record as read", user, user, ITEM_USER, 0, "secret", 360, 0, ITEM_USER, ""},
  };
  for (const auto& c : cases) {
    AddItem(user, ITEM_USER, "Jones", "Ann");  // fresh for each case
    // Set anew for each case because the last one sends an empty password, which must leave
    // "secret" in place.
    std::strcpy(reinterpret_cast<char*>(next.PassWord), c.sent);
    ctx().signedOnItem = c.signedOn;
    ctx().actingItem = c.acting;
    next.itemType = c.type;
    EXPECT_EQ(db_ItemUpdateById(ctx(), 0, next, 0), c.want) << c.what;
    const ItemRec stored = Stored(user);
    EXPECT_STREQ(reinterpret_cast<const char*>(stored.PassWord), c.password) << c.what;
    const bool changed = c.want == 0;
    // The flag goes to 0 just when the user itself is signed on and the update succeeds. That
    // includes the last case, where the password text is kept but the flag is still taken over.
    EXPECT_EQ(stored.PassWordNeeded, SameItem(c.signedOn, user) && c.want == 0 ? 0 : 1) << c.what;
    EXPECT_EQ(stored.dayStart, c.dayStart) << c.what;
    EXPECT_EQ(stored.u32_16, c.u32_16) << c.what;
    EXPECT_EQ(stored.itemType, c.storedType) << c.what;
    // A refused update must leave the old name, so a partial copy made before the refusal would
    // show here.
    EXPECT_STREQ(stored.x400Name.surname, changed ? "Jones-Miller" : "Jones") << c.what;
    EXPECT_STREQ(stored.g_478.text_618, changed ? "room 4" : "") << c.what;
    // Makes room for the next case, which adds an item under the same id.
    Write([&] { ASSERT_EQ(ItemDeleteByXItemId(ctx(), user), 0u); });
  }
  EXPECT_EQ(logs_.Read("ops.log"), "");
}

TEST_F(ItemTest, UpdateGuards) {
  const XItemId user = AddItem({300, kNode}, ITEM_USER, "Jones", "Ann");
  const XItemId remote = AddItem({300, 9}, ITEM_USER, "Far", "Away");
  const XItemId foreign = AddItem({256, 60000}, ITEM_USER, "Sync", "Only");
  const XItemId room = AddItem({301, kNode}, ITEM_RESOURCE, "Room", "Blue");
  // Gives a copy of a stored record with one edit, so that a row differs from a valid update in a
  // single point and its status can be put down to that.
  const auto withText = [&](XItemId id, void (*edit)(ItemRec&)) {
    ItemRec rec = Stored(id);
    edit(rec);
    return rec;
  };
  const ItemRec plain = Stored(user);
  const struct {
    const char* what;
    XItemId acting;
    std::uint32_t mode;
    ItemRec rec;
    MV_Status want;
  } cases[] = {
      {"mode 2", kSysop, 2, plain, CAL_BAD_MODE},
      {"unknown item", kSysop, 0, withText({300, kNode}, [](ItemRec& r) { r.xItemId.itemId = 999; }),
       CAL_ITEM_NOT_FOUND},
      {"an unterminated text", kSysop, 0,
       withText(user, [](ItemRec& r) { std::memset(r.g_478.text_607, 'x', sizeof r.g_478.text_607); }),
       CAL_ITEM_INVALID},
      {"an unterminated surname", kSysop, 0,
       withText(user, [](ItemRec& r) { std::memset(r.x400Name.surname, 'x', sizeof r.x400Name.surname); }),
       CAL_ITEM_INVALID},
      {"SYSOP on a remote item", kSysop, 0, Stored(remote), CAL_NO_RIGHT},
      {"ZWSOP on a local item", kZwsop, 0, plain, CAL_NO_RIGHT},
      {"SYSOP on a foreign item", kSysop, 0, Stored(foreign), CAL_NO_RIGHT},
      {"a user on a room without the right", user, 0, Stored(room), CAL_NO_RIGHT},
      {"an unknown personal directory", kSysop, 0,
       withText(user,
                [](ItemRec& r) {
                  // No group 5000 exists on this node, so the reference is refused instead of
                  // being stored.
                  r.personalDirectory = {5000, kNode, 0};
                }),
       CAL_GROUP_NOT_FOUND},
      {"ZWSOP on a remote item", kZwsop, 1, Stored(remote), 0},
      {"SYNCHOP on a foreign item", kSynchop, 0, Stored(foreign), 0},
  };
  for (const auto& c : cases) {
    ctx().signedOnItem = ctx().actingItem = c.acting;
    // The local user is compared in every row, also in the two that succeed: those write the
    // remote and the foreign item and must leave this one alone.
    const ItemRec before = Stored(user);
    EXPECT_EQ(db_ItemUpdateById(ctx(), c.mode, c.rec, 0), c.want) << c.what;
    EXPECT_TRUE(SameBytes(Stored(user), before)) << c.what;
  }
  EXPECT_EQ(logs_.Read("ops.log"), "");
  // Comes last because calls after it can no longer reach the records.
  ctx().baseOpen = false;  // the base closed
  EXPECT_EQ(db_ItemUpdateById(ctx(), 0, plain, 0), CAL_BASE_NOT_OPEN);
}

TEST_F(ItemTest, OnlyPublishedChangesOfLocalUsersAreQueued) {
  // With two remote nodes, one published change puts two requests in the queue, one for each node.
  AddRemoteNode(9);
  AddRemoteNode(11);
  const XItemId user = Allocate(ITEM_USER);
  As(user.itemId);  // only the user itself changes its private settings
  ItemRec rec = Stored(user);
  // The allocation before this queued nothing either, so the queue is still empty after the
  // private change.
  rec.u32_116 = 9;  // nothing for other nodes
  ASSERT_EQ(db_ItemUpdateById(ctx(), 0, rec, 0), 0u);
  EXPECT_TRUE(All<RequestRec>(REQUESTREC).empty());

  std::strcpy(rec.x400Name.surname, "Smith");
  // The surname is published, so this update queues where the one before did not.
  ASSERT_EQ(db_ItemUpdateById(ctx(), 0, rec, 0), 0u);
  std::vector<RequestRec> requests = All<RequestRec>(REQUESTREC);
  ASSERT_EQ(requests.size(), 2u);
  for (const RequestRec& r : requests) {
    EXPECT_EQ(r.TrCode, 1287u);
    EXPECT_TRUE(SameItem(r.XItemId, user));
    EXPECT_TRUE(SameItem(r.DataXItemId, user));
    EXPECT_EQ(r.Data4, 0u);  // changed before: no longer the defaults
  }

  // A user never changed since its allocation is flagged as such.
  As(kSysopItem);
  const XItemId fresh = Allocate(ITEM_USER);
  ItemRec named = Stored(fresh);
  std::strcpy(named.x400Name.surname, "Brown");
  // First change since the allocation: two requests with Data4 set to 1.
  ASSERT_EQ(db_ItemUpdateById(ctx(), 0, named, 0), 0u);
  // The propagate flag queues without any change.
  ASSERT_EQ(db_ItemUpdateById(ctx(), 0, Stored(fresh), 1), 0u);
  requests = All<RequestRec>(REQUESTREC);
  ASSERT_EQ(requests.size(), 6u);
  // Requests are read in file order. Entries 0 and 1 are from the first user, 2 and 3 from naming
  // the new one, 4 and 5 from the propagated update, by which time the item had been changed and
  // Data4 is 0.
  for (std::size_t i = 2; i < 6; ++i) {
    EXPECT_TRUE(SameItem(requests[i].DataXItemId, fresh));
    EXPECT_EQ(requests[i].Data4, i < 4 ? 1u : 0u) << i;
  }
}

// ------------------------------------------------------------ reads

TEST_F(ItemTest, AReaderSeesTheWholeItemOrItsPublicViewAndNeverThePassword) {
  const XItemId user = AddItem({300, kNode}, ITEM_USER, "Jones", "Ann");
  const XItemId other = AddItem({301, kNode}, ITEM_USER, "Smith", "Bob");
  const XItemId room = AddItem({302, kNode}, ITEM_RESOURCE, "Room", "Blue");
  // The whole column tells which view is due: the item itself and the three operators get the full
  // record, another user the public part.
  const struct {
    const char* what;
    XItemId acting, item;
    bool whole;
  } cases[] = {
      {"itself", user, user, true},         {"SYSOP", kSysop, user, true},
      {"ZWSOP", kZwsop, user, true},        {"SYNCHOP", kSynchop, user, true},
      {"another user", other, user, false}, {"a room without the directory right", other, room, false},
  };
  for (const auto& c : cases) {
    ctx().signedOnItem = ctx().actingItem = c.acting;
    ItemRec got{};
    ASSERT_EQ(db_ItemGetById(ctx(), c.item, &got), 0u) << c.what;
    ItemRec want = Stored(c.item);
    // Strips the stored record in the same way as the read does; the password and dayStart are
    // then checked against fixed values, so an error in that function would still be noticed.
    ItemRecordForCaller(want, c.whole);
    EXPECT_TRUE(SameBytes(got, want)) << c.what;
    EXPECT_EQ(got.PassWord[0], 0) << c.what;
    EXPECT_EQ(got.PassWordNeeded, 1) << c.what;  // the flags stay
    EXPECT_EQ(got.dayStart, c.whole ? 420 : 0) << c.what;
  }
  ItemRec got{};
  // Filled with a pattern first, to show that a failed read clears the complete record and leaves
  // no old content for the caller.
  std::memset(&got, 0xAB, sizeof got);
  EXPECT_EQ(db_ItemGetById(ctx(), XItemId{999, kNode}, &got), CAL_ITEM_NOT_FOUND);
  EXPECT_TRUE(SameBytes(got, ItemRec{}));
  EXPECT_EQ(logs_.Read("ops.log"), "");
}

TEST_F(ItemTest, UserNamesAreFoundExactlyOrByTheOneMatchWhateverItsInitials) {
  // The names are chosen in groups: one match that has initials, two identical names, two that
  // differ in their initials, one at the very end of the key, and one without initials next to the
  // same name with some.
  AddItem({300, kNode}, ITEM_USER, "Smith", "Anne", "B");
  AddItem({301, kNode}, ITEM_USER, "Jones", "Ann");
  AddItem({302, kNode}, ITEM_USER, "Jones", "Ann");
  AddItem({303, kNode}, ITEM_USER, "Brown", "Cy", "D");
  AddItem({304, kNode}, ITEM_USER, "Brown", "Cy", "E");
  AddItem({305, kNode}, ITEM_USER, "Zed", "Last", "Q");  // the last key of the name key
  AddItem({306, kNode}, ITEM_USER, "Exact", "One");
  AddItem({307, kNode}, ITEM_USER, "Exact", "One", "X");
  // Item 0 marks a look-up that fails. "Smith,Anne" is badly formed for want of the space, while
  // "Smith, " is well formed and simply matches nobody. Two Browns with different initials are
  // ambiguous, but "Exact, One" finds 306 because a name without initials is an exact match.
  const struct {
    const char* name;
    MV_Status want;
    std::uint16_t item;
  } cases[] = {
      {"Smith, Anne", 0, 300},  // partial: initials B
      {"Zed, Last", 0, 305},    // partial at the end of the key
      {"Exact, One", 0, 306},   // exact, followed by another initial
      {"exact, one", 0, 306},   // the key ignores case
      {"Jones, Ann", CAL_USER_AMBIGUOUS, 0},
      {"Brown, Cy", CAL_USER_AMBIGUOUS, 0},
      {"Smith, Bob", CAL_USER_NOT_FOUND, 0},
      {"Smith,Anne", CAL_USER_NAME_BAD, 0},
      {"Smith Anne", CAL_USER_NAME_BAD, 0},
      {"Smith, ", CAL_USER_NOT_FOUND, 0},
      {"Averyveryveryveryveryveryverylongsurname1, Anne", CAL_USER_NAME_BAD, 0},  // 41 characters
      {"Smith, Annemarieannemarieann", CAL_USER_NAME_BAD, 0},                     // 21 characters
  };
  for (const auto& c : cases) {
    XItemId id{1, 1};
    EXPECT_EQ(db_ItemIdByUserNameGet(ctx(), c.name, 0, &id), c.want) << c.name;
    // After a failure both parts of the id must be zero, so the expected node is zero as well when
    // the item is.
    EXPECT_TRUE(SameItem(id, XItemId{c.item, static_cast<std::uint16_t>(c.item == 0 ? 0 : kNode)})) << c.name;
  }
  XItemId id{};
  EXPECT_EQ(db_ItemIdByUserNameGet(ctx(), "Smith, Anne", 1, &id), CAL_BAD_MODE);
  EXPECT_EQ(logs_.Read("ops.log"), "");
}

// ------------------------------------------------------------ items of other nodes

TEST_F(ItemTest, ItemsOfRemoteNodesAreStoredWhenNewerAndKeepTheirKeyInStep) {
  As(kZwsopItem);
  ItemRec rec{};
  ItemRecordClear(rec, 2);
  rec.xItemId = {400, 9};
  rec.itemType = ITEM_USER;
  std::strcpy(rec.x400Name.surname, "Far");
  // The same call succeeds once the node is known, so the missing node is the sole reason for this
  // refusal.
  EXPECT_EQ(db_ItemAddOrUpdate(ctx(), 0, &rec, 100, "far-key"), CAL_NODE_NOT_FOUND);  // node 9 unknown
  AddRemoteNode(9);
  ASSERT_EQ(db_ItemAddOrUpdate(ctx(), 0, &rec, 100, "far-key"), 0u);
  EXPECT_TRUE(SameItem(rec.xItemId, XItemId{400, 9}));
  EXPECT_STREQ(Stored(rec.xItemId).x400Name.surname, "Far");
  EXPECT_EQ(SecurityCount(rec.xItemId), 6u);
  EXPECT_EQ(All<TimeStampRec>(TIMESTAMPREC).size(), 7u);  // the item and its six records
  ASSERT_EQ(All<ClassRec>(CLASSREC).size(), 1u);
  // Remembered to show later that a change of key keeps the class record and its id.
  const XClassId classId = Stored(rec.xItemId).classId;
  EXPECT_NE(classId.id, 0u);

  std::strcpy(rec.x400Name.surname, "Older");
  // The stored change has time 100, so 99 is refused and the name stays "Far".
  EXPECT_EQ(db_ItemAddOrUpdate(ctx(), 0, &rec, 99, "far-key"), CAL_NOT_NEWER);
  EXPECT_STREQ(Stored(rec.xItemId).x400Name.surname, "Far");

  std::strcpy(rec.x400Name.surname, "Newer");
  // A newer change with another key rewrites the text in the existing class record: there is still
  // one record, under the same id.
  ASSERT_EQ(db_ItemAddOrUpdate(ctx(), 0, &rec, 101, "other-key"), 0u);
  const ItemRec stored = Stored(rec.xItemId);
  EXPECT_STREQ(stored.x400Name.surname, "Newer");
  EXPECT_EQ(stored.classId.id, classId.id);  // kept, whatever the sender says
  ASSERT_EQ(All<ClassRec>(CLASSREC).size(), 1u);
  EXPECT_STREQ(All<ClassRec>(CLASSREC)[0].key, "other-key");

  // An empty key takes the class record away and clears the item's reference to it, so neither is
  // left pointing at the other.
  ASSERT_EQ(db_ItemAddOrUpdate(ctx(), 0, &rec, 102, ""), 0u);
  EXPECT_TRUE(All<ClassRec>(CLASSREC).empty());
  EXPECT_EQ(Stored(rec.xItemId).classId.id, 0u);
  EXPECT_EQ(logs_.Read("ops.log"), "");
}

TEST_F(ItemTest, ForeignItemsFromOtherNodesAreKnownByTheirKey) {
  As(kZwsopItem);
  ItemRec rec{};
  ItemRecordClear(rec, 2);
  rec.xItemId = {999, 60003};  // the sender's own foreign id
  rec.itemType = ITEM_USER;
  ASSERT_EQ(db_ItemAddOrUpdate(ctx(), 0, &rec, 5, "known-key"), 0u);
  // The sender's id 999 on 60003 means nothing here; the item gets the next local foreign id, and
  // the caller's record is changed to show it.
  EXPECT_TRUE(SameItem(rec.xItemId, XItemId{256, 60000}));
  EXPECT_TRUE(Exists(rec.xItemId));
  EXPECT_EQ(SecurityCount(rec.xItemId), 6u);
  // Unlike an item of a remote node, a foreign one gets no time stamps, neither for itself nor for
  // its rights.
  EXPECT_TRUE(All<TimeStampRec>(TIMESTAMPREC).empty());

  const std::size_t items = All<ItemRec>(ITEMREC).size();
  ItemRec again = rec;
  again.xItemId = {1000, 60003};
  // The key is already known, so the call succeeds without storing a second item, even though the
  // id differs and the time is later.
  ASSERT_EQ(db_ItemAddOrUpdate(ctx(), 0, &again, 6, "known-key"), 0u);
  EXPECT_TRUE(SameItem(again.xItemId, XItemId{1000, 60003}));  // nothing written, nothing replaced
  EXPECT_EQ(All<ItemRec>(ITEMREC).size(), items);
  // The key is what identifies a foreign item, so one without a key is refused.
  EXPECT_EQ(db_ItemAddOrUpdate(ctx(), 0, &again, 6, ""), CAL_SYNCHKEY_EMPTY);
}

TEST_F(ItemTest, AddOrUpdateGuards) {
  // Node 9 has to be known, or the rows that use it could be refused for that reason instead of
  // the one they name.
  AddRemoteNode(9);
  ItemRec rec{};
  ItemRecordClear(rec, 2);
  rec.itemType = ITEM_USER;
  // Each row breaks one rule. Item 255 lies just below 256, where the ids given by allocation
  // begin.
  const struct {
    const char* what;
    XItemId acting, item;
    std::uint32_t mode;
    MV_Status want;
  } cases[] = {
      {"SYSOP", kSysop, {400, 9}, 0, CAL_NO_RIGHT},
      {"mode 1", kZwsop, {400, 9}, 1, CAL_BAD_MODE},
      {"a local item", kZwsop, {400, kNode}, 0, CAL_LOCAL_NODE},
      {"an operator id", kZwsop, {255, 9}, 0, CAL_RESERVED_ITEM},
  };
  for (const auto& c : cases) {
    ctx().signedOnItem = ctx().actingItem = c.acting;
    rec.xItemId = c.item;
    EXPECT_EQ(db_ItemAddOrUpdate(ctx(), c.mode, &rec, 1, ""), c.want) << c.what;
    EXPECT_FALSE(Exists(c.item)) << c.what;
  }
  EXPECT_EQ(logs_.Read("ops.log"), "");
  // A record with an unterminated text is refused before anything is stored.
  As(kZwsopItem);
  rec.xItemId = {400, 9};
  // Fills the text to its last byte, leaving no terminator.
  std::memset(rec.g_478.text_478, 'x', sizeof rec.g_478.text_478);
  EXPECT_EQ(db_ItemAddOrUpdate(ctx(), 0, &rec, 1, ""), CAL_ITEM_INVALID);
  EXPECT_FALSE(Exists(rec.xItemId));
}

// ------------------------------------------------- the engine's own items

TEST_F(ItemTest, TheHolidayOperatorIsMadeOnceWhenMissingAndItsRightsCompleted) {
  const XItemId holidayOp{kHolidayopItem, kNode};
  // As a node made before it existed: neither the item nor its rights.
  Write([&] {
    // Item and rights are removed separately and only where present, so the test does not depend
    // on what the new node came with.
    if (Exists(holidayOp)) {
      ASSERT_EQ(ItemDeleteByXItemId(ctx(), holidayOp), 0u);
    }
    if (SecurityCount(holidayOp) != 0) {
      ASSERT_EQ(SecurityDeleteAllForGrantor(ctx(), holidayOp), 0u);
    }
  });
  ASSERT_EQ(SecurityCount(holidayOp), 0u);
  constexpr MV_Status kTrFailed = 4711;
  bool created = false;
  ASSERT_EQ(db_HolidayOpMake(ctx(), kTrFailed, &created), 0u);
  EXPECT_TRUE(created);
  // Starts from a zeroed record and not from ItemRecordClear: this item has no user defaults, just
  // its id and surname.
  ItemRec want{};
  want.xItemId = holidayOp;
  std::strcpy(want.x400Name.surname, "HOLIDAYOP");
  EXPECT_TRUE(SameBytes(Stored(holidayOp), want));
  // The item exists now, so the call succeeds without making it and must turn created back to
  // false.
  ASSERT_EQ(db_HolidayOpMake(ctx(), kTrFailed, &created), 0u);
  EXPECT_FALSE(created);
  // Rights already there count as made.
  for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(db_HolidayOpRightsAdd(ctx(), kTrFailed), 0u) << pass;
  for (std::uint32_t type = 1; type <= 6; ++type)
    EXPECT_TRUE(HasSecurity(holidayOp, {}, type, type == 1 ? 193 : 0));
  EXPECT_TRUE(HasSecurity(holidayOp, kSysop, 2, 1));
  // Still seven after two passes, the same set an allocated local item gets, so the second pass
  // doubled nothing.
  EXPECT_EQ(SecurityCount(holidayOp), 7u);
  EXPECT_TRUE(logs_.Empty());
}

TEST_F(ItemTest, TheEnginesOwnReadHidesThePasswordAndTellsWhetherThereIsOne) {
  // The fixture gives this item a password; the allocated one below has none.
  const XItemId guarded = AddItem({300, kNode}, ITEM_USER, "Doe", "Jane");
  const XItemId open = Allocate(ITEM_USER);
  ItemRec rec{};
  ASSERT_EQ(db_ItemRecGet(ctx(), guarded, &rec), 0u);
  EXPECT_STREQ(rec.x400Name.surname, "Doe");
  EXPECT_EQ(rec.PassWord[0], 0);
  // The password is blanked in the copy, but the flag stays.
  EXPECT_EQ(rec.PassWordNeeded, 1);
  const struct {
    XItemId item;
    MV_Status status;
    bool empty;
  } cases[] = {{guarded, 0, false}, {open, 0, true}, {{301, kNode}, CAL_ITEM_NOT_FOUND, false}};
  for (const auto& c : cases) {
    // Starts as the opposite of the expected answer, so the call has to write it. For an item that
    // does not exist the answer is false along with the error, so a caller must look at the status
    // first.
    bool empty = !c.empty;
    EXPECT_EQ(db_ItemPassWordEmpty(ctx(), c.item, &empty), c.status) << c.item.itemId;
    EXPECT_EQ(empty, c.empty) << c.item.itemId;
  }
  EXPECT_EQ(db_ItemRecGet(ctx(), {301, kNode}, &rec), CAL_ITEM_NOT_FOUND);
}

}  // namespace
