// Item deletion and replacement: everything a user owns or attends goes (or
// passes to the successor) and nothing names it afterwards; the refusals and
// a failure at any file write change nothing; synchronisation keys.
#include "caldb/items.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "consistency.h"
#include "caldb/groups.h"
#include "caldb/notes.h"
#include "caldb/requestq.h"
#include "caldb/sessions.h"
#include "caldb/streams.h"
#include "caldb/tasks.h"
#include "evdelete_fixture.h"
#include "pl/thread.h"
#include "itemnumbers.h"

namespace {

using namespace evdeltest;

// Checks item deletion by building a small network of records around Anna, deleting or replacing
// her, and reading the database back. Build creates that network and leaves SYSOP as the acting
// item; Walks looks for broken references, and Everything turns records into bytes so that a
// refused or failed call can be shown to have changed nothing. Rights follow the acting item in
// the shared session context, so a test must switch it before a call that is to be judged as
// someone else's.
class ItemDeleteTest : public EventFixture {
 protected:
  struct World {
    XEventId annasEvent{};
    XEventId bobsEvent{};
    XGroupId annasGroup{};
    XGroupId bobsGroup{};
    std::uint32_t stream = 0;
  };

  // Anna owns an event that Bob and a user of node 8 attend, attends Bob's
  // event, owns a task, a group with Bob in it and a stream, and is in
  // Bob's group.
  World Build() {
    World w;
    w.annasEvent = Event({.owner = kAnna, .attendees = {kAnna, kBob, kFar}, .spans = {{1440, 60}}});
    // Two spans give the event two instances, and each attendee one attendance per instance. Anna
    // therefore has 3 attendances in all: 1 on her own event and 2 here.
    w.bobsEvent = Event({.owner = kBob, .attendees = {kBob, kAnna}, .spans = {{2880, 60}, {4320, 30}}});
    w.annasGroup = Group(kAnna, "annas", kBob);
    w.bobsGroup = Group(kBob, "bobs", kAnna);
    // The last Group call left Bob as the acting item. The task, note and project below are filled
    // in without an owner, so they become Anna's through the acting item.
    As(kAnna.itemId);
    TskRec t{};
    t.taskClass = 1;
    t.weight = 1;
    std::strcpy(t.title, "t");
    XTskId task{};
    EXPECT_EQ(db_TskCreate(ctx(), 0, t, &task), 0u);
    NoteRec n{};
    n.day = 3;
    std::strcpy(n.text, "remember");
    XNoteId note{};
    EXPECT_EQ(db_NoteCreate(ctx(), 0, n, &note), 0u);
    ProjectRec p{};
    std::strcpy(p.name, "plan");
    XProjectId project{};
    EXPECT_EQ(db_ProjectCreate(ctx(), 0, p, &project), 0u);
    Write([&] { w.stream = Stream(ctx(), kAnna, "notes"); });
    As(kSysopItem);
    return w;
  }
  // Creates the group and adds the member with the owner as acting item. That setting remains on
  // return, so the caller must switch it back.
  XGroupId Group(XItemId owner, const char* name, XItemId member) {
    As(owner.itemId);
    GroupRec g{};
    g.private_ = GROUP_PRIVATE;
    std::strcpy(g.name, name);
    XGroupId id{};
    EXPECT_EQ(db_GroupCreate(ctx(), 0, g, &id), 0u);
    MemberRec m{};
    m.member = member;
    EXPECT_EQ(db_GroupAddTo(ctx(), 1, id, std::span<const MemberRec>(&m, 1)), 0u);
    return id;
  }

  // The statuses tell whether the walks ran, and faults collects what they found, so an empty
  // result means a consistent node only if the three statuses are 0 as well.
  std::vector<std::string> Walks() {
    std::vector<std::string> faults;
    EXPECT_EQ(EventSideConsistencyWalk(ctx(), &faults), 0u);
    EXPECT_EQ(TaskSideConsistencyWalk(ctx(), &faults), 0u);
    EXPECT_EQ(ItemReferenceConsistencyWalk(ctx(), &faults), 0u);
    return faults;
  }
  // Every record a deletion may touch, as bytes.
  std::string Everything() {
    std::string out = Snapshot();
    // The tag only carries the record type for All; its value is not used. The closing bar marks
    // where the records of one type end.
    const auto add = [&](auto tag, std::int32_t type) {
      for (const auto& r : All<decltype(tag)>(type)) out.append(reinterpret_cast<const char*>(&r), sizeof r);
      out += '|';
    };
    add(ItemRec{}, ITEMREC);
    add(GroupRec{}, GROUPREC);
    add(MemberRec{}, MEMBERREC);
    add(SecurityRec{}, SECURITYREC);
    add(ClassRec{}, CLASSREC);
    add(NextItemRec{}, NEXTITEMREC);
    add(NoteRec{}, NOTEREC);
    add(ProjectRec{}, PROJECTREC);
    return out;
  }
  std::vector<RequestRec> Queued(std::uint32_t code) {
    std::vector<RequestRec> out;
    for (const auto& r : Requests())
      if (r.TrCode == code) out.push_back(r);
    return out;
  }
  // Rec and type must name the same record type; nothing here checks that they match.
  template <class Rec, class F>
  std::size_t Count(std::int32_t type, F pred) {
    std::size_t n = 0;
    for (const auto& r : All<Rec>(type)) n += pred(r) ? 1 : 0;
    return n;
  }
};

TEST_F(ItemDeleteTest, ADeletedUserLeavesNoReferenceAndEveryRemoteNodeIsTold) {
  const World w = Build();
  ASSERT_TRUE(Walks().empty());
  // Nonzero on entry, so the zero sum below shows that the call resets the counts when there is no
  // replacement.
  ReplaceCounts counts{9, 9, 9};
  ASSERT_EQ(db_ItemDeleteById(ctx(), kAnna, {}, 0, &counts), 0u);
  EXPECT_EQ(counts.events + counts.attendees + counts.groups, 0u);
  EXPECT_FALSE(Exists(kAnna));
  const std::vector<std::string> faults = Walks();
  // gtest evaluates the streamed text only on failure, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(faults.empty()) << faults.front();
  EXPECT_EQ(Refers(w.annasEvent), "");
  EXPECT_EQ(EventGetByXEventId(ctx(), w.bobsEvent.eventId, kNode, nullptr), 0u);
  EXPECT_EQ(Attendances(w.bobsEvent).size(), 2u);  // Bob in each of its two instances
  EXPECT_EQ(XGroupIdExist(ctx(), w.annasGroup.id, kNode), CAL_GROUP_NOT_FOUND);
  EXPECT_EQ(Count<MemberRec>(MEMBERREC, [](const MemberRec& m) { return SameItem(m.member, kAnna); }), 0u);
  EXPECT_EQ(Count<TskRec>(TSKREC, [](const TskRec& t) { return SameItem(t.owner, kAnna); }), 0u);
  EXPECT_TRUE(All<NoteRec>(NOTEREC).empty());
  EXPECT_TRUE(All<ProjectRec>(PROJECTREC).empty());
  EXPECT_EQ(Count<StreamRec>(STREAMREC, [&](const StreamRec& s) { return s.STREAMKEY == w.stream; }), 0u);
  EXPECT_EQ(Count<SecurityRec>(SECURITYREC,
                               [](const SecurityRec& s) {
                                 return SameItem(s.securityKey.grantor, kAnna) ||
                                        SameItem(s.securityKey.grantee, kAnna);
                               }),
            0u);
  const std::vector<RequestRec> told = Queued(TRCODE_ZWSITEMDELETED);
  // Node 9 is told although nobody on it takes part in anything Build makes, so the notice does
  // not depend on shared events.
  ASSERT_EQ(told.size(), 2u);
  std::set<std::uint16_t> nodes;
  for (const RequestRec& r : told) {
    nodes.insert(r.NodeId);
    EXPECT_TRUE(SameItem(r.DataXItemId, kAnna));
    EXPECT_TRUE(SameItem(r.XItemId, XItemId{kSysopItem, kNode}));
    // Data1 and Data2 carry the item and node of a replacement, so without one they must be 0.
    EXPECT_EQ(r.Data1 + r.Data2 + r.Data3 + r.Data4, 0u);
  }
  EXPECT_EQ(nodes, (std::set<std::uint16_t>{8, 9}));
}

TEST_F(ItemDeleteTest, AReplacementTakesOverEverything) {
  const World w = Build();
  ReplaceCounts counts{};
  ASSERT_EQ(db_ItemDeleteById(ctx(), kAnna, kCleo, 0, &counts), 0u);
  EXPECT_EQ(counts.events, 1u);
  EXPECT_EQ(counts.attendees, 3u);  // her own event's and both instances of Bob's
  EXPECT_EQ(counts.groups, 1u);
  EXPECT_FALSE(Exists(kAnna));
  const std::vector<std::string> faults = Walks();
  EXPECT_TRUE(faults.empty()) << faults.front();
  EventRec ev{};
  ASSERT_EQ(EventGetByXEventId(ctx(), w.annasEvent.eventId, kNode, &ev), 0u);
  EXPECT_TRUE(SameItem(ev.owner, kCleo));
  // Attendances pass over instance by instance: 1 on Anna's event and 2 on Bob's add up to the 3
  // in counts.attendees.
  for (const auto& [e, want] : {std::pair{w.annasEvent, 1u}, std::pair{w.bobsEvent, 2u}}) {
    std::uint32_t cleo = 0;
    for (const AttendeeRec& a : Attendances(e)) cleo += SameItem(a.xAttendeeId.xItemId, kCleo) ? 1 : 0;
    EXPECT_EQ(cleo, want);
  }
  GroupRec g{};
  ASSERT_EQ(GroupGetByXGroupId(ctx(), w.annasGroup.id, kNode, &g), 0u);
  EXPECT_TRUE(SameItem(g.owner, kCleo));
  // Anna was a member of Bob's group only. Owning a group makes no member record, so taking over
  // her group does not raise this count.
  EXPECT_EQ(Count<MemberRec>(MEMBERREC, [](const MemberRec& m) { return SameItem(m.member, kCleo); }), 1u);
  EXPECT_EQ(Count<TskRec>(TSKREC, [](const TskRec& t) { return SameItem(t.owner, kCleo); }), 1u);
  EXPECT_EQ(Count<NoteRec>(NOTEREC, [](const NoteRec& r) { return SameItem(r.owner, kCleo); }), 1u);
  EXPECT_EQ(Count<ProjectRec>(PROJECTREC, [](const ProjectRec& r) { return SameItem(r.owner, kCleo); }), 1u);
  EXPECT_EQ(Count<StreamRec>(STREAMREC,
                             [&](const StreamRec& s) {
                               return s.STREAMKEY == w.stream && SameItem(s.STREAMOWNERKEY, kCleo);
                             }),
            1u);
  const std::vector<RequestRec> told = Queued(TRCODE_ZWSITEMDELETED);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].Data1, kCleo.itemId);
  EXPECT_EQ(told[0].Data2, kNode);
}

TEST_F(ItemDeleteTest, RefusalsChangeNothing) {
  Build();
  const std::string before = Everything();
  struct Case {
    const char* what;
    XItemId acting;
    XItemId item;
    XItemId replacement;
    std::uint32_t mode;
    MV_Status want;
  };
  const XItemId sysop{kSysopItem, kNode};
  // Each row breaks one condition and keeps the rest valid, so the status shows which check
  // refused. ZWSOP is refused for a local item, SYNCHOP for a remote one, and a user may not even
  // delete itself.
  const Case cases[] = {
      {"mode", sysop, kAnna, {}, 2, CAL_BAD_MODE},
      {"id 0", sysop, {0, kNode}, {}, 0, CAL_ITEM_NOT_FOUND},
      {"operator", sysop, {kSynchopItem, kNode}, {}, 0, CAL_RESERVED_ITEM},
      {"unknown", sysop, {999, kNode}, {}, 0, CAL_ITEM_NOT_FOUND},
      {"other node's replacement", sysop, kAnna, kFar, 0, CAL_BAD_REPLACEMENT},
      {"itself", sysop, kAnna, kAnna, 0, CAL_BAD_REPLACEMENT},
      {"operator replacement", sysop, kAnna, {kZwsopItem, kNode}, 0, CAL_BAD_REPLACEMENT},
      {"unknown replacement", sysop, kAnna, {998, kNode}, 0, CAL_BAD_REPLACEMENT},
      {"ZWSOP, local item", {kZwsopItem, kNode}, kAnna, {}, 0, CAL_NO_RIGHT},
      {"SYNCHOP, remote item", {kSynchopItem, kNode}, kFar, {}, 0, CAL_NO_RIGHT},
      {"a user", kBob, kAnna, {}, 0, CAL_NO_RIGHT},
      {"a user, a resource", kBob, kRoom, {}, 0, CAL_NO_RIGHT},
      {"the user itself", kAnna, kAnna, {}, 0, CAL_NO_RIGHT},
  };
  for (const Case& c : cases) {
    ctx().actingItem = ctx().signedOnItem = c.acting;
    ReplaceCounts counts{};
    EXPECT_EQ(db_ItemDeleteById(ctx(), c.item, c.replacement, c.mode, &counts), c.want) << c.what;
  }
  As(kSysopItem);
  // Compared once after the loop, so a change made by any row shows here, but not which row made
  // it.
  EXPECT_EQ(Everything(), before);
}

TEST_F(ItemDeleteTest, ALiveSessionBlocksTheDeletionAndALeftOverRecordDoesNot) {
  SessionRec rec{};
  // The record names the thread that runs the test, which is alive, so Bob counts as signed on. It
  // is written straight to the database without a real sign-on.
  rec.SESSIONKEY = pl::current_thread_id();
  rec.USERKEY = kBob;
  Write([&] { ASSERT_EQ(d_fillnew(SESSIONREC, &rec, ctx().task, ctx().nodeDb), 0); });
  ReplaceCounts counts{};
  EXPECT_EQ(db_ItemDeleteById(ctx(), kBob, {}, 0, &counts), CAL_ITEM_SIGNED_ON);
  EXPECT_TRUE(Exists(kBob));
  // A thread id no thread of this process has.
  rec.SESSIONKEY = 0x3FFFFFF0u;
  rec.USERKEY = kCleo;
  Write([&] { ASSERT_EQ(d_fillnew(SESSIONREC, &rec, ctx().task, ctx().nodeDb), 0); });
  EXPECT_EQ(db_ItemDeleteById(ctx(), kCleo, {}, 0, &counts), 0u);
}

TEST_F(ItemDeleteTest, AFailureAtAnyWriteLeavesTheNodeAsItWas) {
  Build();
  const std::string before = Everything();
  ReplaceCounts counts{};
  std::uint32_t failed = 0;
  // Each pass lets one more write through before the failure, until the deletion finishes without
  // reaching write nth. With nth at 3, writes 0 to 2 succeed and the next fails with EIO. If the
  // limit of 400 were reached first, Anna would still exist and the check after the loop would
  // fail.
  for (std::uint32_t nth = 0; nth < 400; ++nth) {
    rdbtest::twin().fail(pl::FileOp::kWrite, "*", nth, EIO);
    const MV_Status st = db_ItemDeleteById(ctx(), kAnna, {}, 0, &counts);
    // Cleared before the state is read, so no planned failure is pending during the comparison.
    rdbtest::twin().clear_plan();
    if (st == 0) break;
    ++failed;
    ASSERT_EQ(Everything(), before) << "failure at write " << nth;
  }
  // Proves that the injected failures did reach the deletion; without one the comparison above
  // would never have run.
  EXPECT_GT(failed, 0u);
  EXPECT_FALSE(Exists(kAnna));
  EXPECT_TRUE(Walks().empty());
}

TEST_F(ItemDeleteTest, TheOperatorsKeyOperations) {
  char key[kSynchKeySize] = {};
  XItemId found{};
  EXPECT_EQ(db_SynchKeyForXItemIdAdd(ctx(), 0, kBob, "bob-key"), 0u);
  // An item has one key and a key belongs to one item: Add refuses a second key for Bob, and Bob's
  // key for Cleo. For an item of another node, Add and Mod answer with different statuses.
  EXPECT_EQ(db_SynchKeyForXItemIdAdd(ctx(), 0, kBob, "other"), CAL_SYNCHKEY_PRESENT);
  EXPECT_EQ(db_SynchKeyForXItemIdAdd(ctx(), 0, kCleo, "bob-key"), CAL_SYNCHKEY_TAKEN);
  EXPECT_EQ(db_SynchKeyForXItemIdAdd(ctx(), 0, kFar, "far"), CAL_NOT_LOCAL_ITEM);
  EXPECT_EQ(db_SynchKeyForXItemIdMod(ctx(), 0, kFar, "far"), CAL_NOT_LOCAL_OR_FOREIGN);
  EXPECT_EQ(db_SynchKeyForXItemIdGet(ctx(), 0, kBob, key), 0u);
  EXPECT_STREQ(key, "bob-key");
  // Both requests come from the one Add that succeeded; the four refused calls queued nothing.
  EXPECT_EQ(Queued(TRCODE_ZWSITEMMODIFIED).size(), 2u);  // to nodes 8 and 9
  ASSERT_EQ(db_SynchKeyForXItemIdMod(ctx(), 0, kBob, "bob-2"), 0u);
  EXPECT_EQ(db_XItemIdForSynchKeyGet(ctx(), 0, "bob-2", &found), 0u);
  EXPECT_TRUE(SameItem(found, kBob));
  EXPECT_EQ(db_XItemIdForSynchKeyGet(ctx(), 0, "bob-key", &found), CAL_SYNCHKEY_UNKNOWN);
  EXPECT_EQ(db_XItemIdForSynchKeyGet(ctx(), 0, "", &found), CAL_SYNCHKEY_EMPTY);
  As(kSynchopItem);
  // SYNCHOP may find an item by its key, but may not read or delete the key of a given item.
  EXPECT_EQ(db_XItemIdForSynchKeyGet(ctx(), 0, "bob-2", &found), 0u);
  EXPECT_EQ(db_SynchKeyForXItemIdGet(ctx(), 0, kBob, key), CAL_NO_RIGHT);
  // The buffer still held bob-key from the earlier call, so the refusal itself has emptied it.
  EXPECT_EQ(key[0], '\0');
  EXPECT_EQ(db_SynchKeyForXItemIdDel(ctx(), 0, kBob), CAL_NO_RIGHT);
  As(kZwsopItem);
  EXPECT_EQ(db_SynchKeyForXItemIdAdd(ctx(), 0, kCleo, "c"), CAL_NO_RIGHT);
  As(kSysopItem);
  ASSERT_EQ(db_SynchKeyForXItemIdDel(ctx(), 0, kBob), 0u);
  EXPECT_EQ(db_SynchKeyForXItemIdDel(ctx(), 0, kBob), CAL_SYNCHKEY_NONE);
  EXPECT_EQ(db_SynchKeyForXItemIdGet(ctx(), 0, kBob, key), CAL_SYNCHKEY_NONE);
  // A deleted item takes its key along.
  ASSERT_EQ(db_SynchKeyForXItemIdAdd(ctx(), 0, kCleo, "cleo"), 0u);
  ReplaceCounts counts{};
  ASSERT_EQ(db_ItemDeleteById(ctx(), kCleo, {}, 0, &counts), 0u);
  EXPECT_EQ(db_XItemIdForSynchKeyGet(ctx(), 0, "cleo", &found), CAL_SYNCHKEY_UNKNOWN);
  EXPECT_TRUE(All<ClassRec>(CLASSREC).empty());
}

TEST_F(ItemDeleteTest, AForeignItemGivesItsIdBackAndTheResidueCleanUpNeedsAGoneItem) {
  XItemId foreign{};
  ASSERT_EQ(db_ItemAllocate(ctx(), 1, 2, "ext-1", &foreign), 0u);
  ReplaceCounts counts{};
  As(kSynchopItem);
  ASSERT_EQ(db_ItemDeleteById(ctx(), foreign, {}, 1, &counts), 0u);
  EXPECT_TRUE(Queued(TRCODE_ZWSITEMDELETED).empty());
  XItemId again{};
  ASSERT_EQ(db_ItemAllocate(ctx(), 1, 2, "ext-2", &again), 0u);
  // The id is issued again by the very next foreign allocation, whereas ItemIdGetNext normally
  // holds returned ids back until more than 4095 wait.
  EXPECT_TRUE(SameItem(again, foreign));
  As(kSysopItem);
  // The id packs the item number into the low 16 bits and the node above them: item 256 on node 8
  // is 0x00080100. The 5 on the next call is therefore item 5 with node 0.
  EXPECT_EQ(db_ItemResidueDeleteById(ctx(), 0, kBob.itemId | (std::uint32_t{kNode} << 16)), CAL_ITEM_STILL_EXISTS);
  EXPECT_EQ(db_ItemResidueDeleteById(ctx(), 0, 5), CAL_RESERVED_ITEM);
  EXPECT_EQ(db_ItemResidueDeleteById(ctx(), 1, 0), CAL_BAD_MODE);
  // Id 0 passes here with mode 0, so the refusal just above was due to the mode, and Bob's
  // identical call below fails for lack of the right.
  EXPECT_EQ(db_ItemResidueDeleteById(ctx(), 0, 0), 0u);
  As(kBob.itemId);
  EXPECT_EQ(db_ItemResidueDeleteById(ctx(), 0, 0), CAL_NO_RIGHT);
}

}  // namespace
