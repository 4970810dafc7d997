// Time stamps: the packed and aligned forms of their ids, the newer-only rule,
// agenda stamps found by their item, and the guards of the operations.
#include "caldb/events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "positioning.h"
#include "recaccess.h"
#include "caldb/status.h"
#include "caldb/transactions.h"
#include "node_fixture.h"
#include "same_bytes.h"
#include "recorddb/records.h"
#include "timestamp_internal.h"

namespace {

using namespace kalvor;
using caldbtest::kNode;

constexpr std::uint16_t kRemote = 9;

// Builds both the packed and the aligned ids, since it just places bytes at the front and leaves
// the rest zero. The list must not be longer than the id array, because std::copy does not check.
TimeStampId Packed(std::uint32_t type, std::initializer_list<std::uint8_t> bytes) {
  TimeStampId id{};
  id.type = type;
  std::copy(bytes.begin(), bytes.end(), id.id);
  return id;
}

TEST(TimeStampId, PackedAndAlignedFormsByType) {
  // Values: event or task id 0x04030201, node 0x0605, instance 0x0807,
  // attending item 0x0A09 on node 0x0C0B; padding bytes shown as 0.
  struct Case {
    const char* what;
    TimeStampId packed;
    TimeStampId aligned;
  };
  // The byte values rise so that a misplaced byte shows. Aligning puts two zero bytes after the
  // six-byte event id, which moves the instance from offset 6 to 8; an attendee gets two more
  // after the instance, which moves the item from offset 8 to 12. The other types have the same
  // bytes in both forms.
  const Case cases[] = {
      {"task", Packed(TS_TASK, {1, 2, 3, 4, 5, 6}), Packed(TS_TASK, {1, 2, 3, 4, 5, 6})},
      {"item", Packed(TS_ITEM, {9, 10, 11, 12}), Packed(TS_ITEM, {9, 10, 11, 12})},
      {"instance", Packed(TS_INSTANCE, {1, 2, 3, 4, 5, 6, 7, 8}),
       Packed(TS_INSTANCE, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8})},
      {"attendee", Packed(TS_ATTENDEE, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
       Packed(TS_ATTENDEE, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 0, 0, 9, 10, 11, 12})},
      {"agenda", Packed(TS_AGENDA, {9, 10, 11, 12, 1, 0, 0, 0, 2, 0, 0, 0}),
       Packed(TS_AGENDA, {9, 10, 11, 12, 1, 0, 0, 0, 2, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    TimeStampId id = c.packed;
    TimeStampIdAlign(&id);
    EXPECT_TRUE(SameBytes(id, c.aligned)) << c.what;
    // Works in place on the aligned result, so this is a round trip. For an attendee the data
    // shrinks from 16 bytes to 12, and the four bytes given up must be zero again to equal the
    // packed row.
    TimeStampIdCompact(&id);
    EXPECT_TRUE(SameBytes(id, c.packed)) << c.what;
  }
  // The X-id structures of the host are the aligned form.
  XAttendeeId att{};
  // These numbers spell the attendee row when stored low byte first: 0x04030201 becomes 1, 2, 3, 4
  // and 0x0605 becomes 5, 6. That lets the converted id be compared with cases[3].
  att.xInstanceId.xEventId = XEventId{0x04030201, 0x0605, 0};
  att.xInstanceId.instanceId = 0x0807;
  att.xItemId = XItemId{0x0A09, 0x0C0B};
  TimeStampId id{};
  ASSERT_TRUE(TimeStampIdXIdSet(TS_ATTENDEE, &att, &id));
  EXPECT_TRUE(SameBytes(id, cases[3].packed));
  XAttendeeId back{};
  ASSERT_TRUE(TimeStampIdXIdGet(id, &back));
  EXPECT_TRUE(SameBytes(back, att));
  // The selector matters only where an id holds two nodes. An attendee gives 0x0605 or 0x0C0B
  // depending on it, while an item id has no event and answers TS_EVENT_NODE with its own node,
  // 0x0C0B.
  EXPECT_EQ(TimeStampNodeGet(id, TS_EVENT_NODE), 0x0605);
  EXPECT_EQ(TimeStampNodeGet(id, TS_ATTENDING_NODE), 0x0C0B);
  EXPECT_EQ(TimeStampNodeGet(cases[1].packed, TS_EVENT_NODE), 0x0C0B);
  EXPECT_EQ(TimeStampNodeGet(cases[2].packed, TS_EVENT_NODE), 0x0605);
  // Unknown types are left alone.
  TimeStampId unknown = Packed(9, {1, 2, 3});
  TimeStampIdAlign(&unknown);
  const TimeStampId unknownBefore = Packed(9, {1, 2, 3});
  EXPECT_TRUE(SameBytes(unknown, unknownBefore));
  EXPECT_FALSE(TimeStampIdXIdSet(0, &att, &id));
  EXPECT_EQ(TimeStampXIdSize(8), 0u);
}

TEST(TimeStampSelectMatch, TypeEndsTheWalkAndAttendeesMatchEitherNode) {
  TimeStampRec rec{};
  XAttendeeId att{};
  att.xInstanceId.xEventId = XEventId{1024, 5, 0};
  att.xItemId = XItemId{300, 7};
  TimeStampId id{};
  ASSERT_TRUE(TimeStampIdXIdSet(TS_ATTENDEE, &att, &id));
  TimeStampIdSet(id, &rec);
  // Starts as true so that the first call has to clear it; a matcher that only ever set the flag
  // would fail the check below.
  bool stop = true;
  EXPECT_TRUE(TimeStampSelectMatch(rec, TS_ATTENDEE, 5, &stop));
  EXPECT_FALSE(stop);
  EXPECT_TRUE(TimeStampSelectMatch(rec, TS_ATTENDEE, 7, &stop));
  // A wrong node rejects the record but lets the walk go on, since later records of the same type
  // may still match. Only the type mismatch further down sets stop.
  EXPECT_FALSE(TimeStampSelectMatch(rec, TS_ATTENDEE, 8, &stop));
  EXPECT_FALSE(stop);
  // Zero for the type and zero for the node each mean no restriction.
  EXPECT_TRUE(TimeStampSelectMatch(rec, 0, 0, &stop));
  EXPECT_FALSE(TimeStampSelectMatch(rec, TS_EVENT, 0, &stop));
  EXPECT_TRUE(stop);
}

class TimeStampTest : public ::testing::Test {
 protected:
  // The node must exist before the session opens, and the session must be open before its task can
  // store the remote node. A fatal failure here makes GoogleTest skip the test body. Item 2 on the
  // local node is the acting item that the guarded operations accept; tests that change it put it
  // back before they rely on it.
  void SetUp() override {
    caldbtest::MakeNode(inst_);
    ASSERT_EQ(s_.Open(), 0);
    // A known remote node, by mail.
    RemoteNodeRec node{};
    node.RN_NODEID = kRemote;
    node.RN_ACCESSMETHOD = 1;
    ASSERT_EQ(d_fillnew(REMOTENODEREC, &node, s_.task(), 0), 0);
    ctx().actingItem = XItemId{2, kNode};
  }
  SessionContext& ctx() { return s_.ctx(); }

  // Runs fn inside a transaction that is committed when it succeeds.
  MV_Status InTransaction(const std::function<MV_Status()>& fn) {
    // A failed begin or commit marks the test as failed but does not change the result: the caller
    // gets the status of fn itself, also after an abort, so refusals such as CAL_NODE_NOT_FOUND
    // can be compared directly.
    EXPECT_EQ(db_TrBegin(ctx(), "Test"), 0u);
    const MV_Status st = fn();
    if (st == 0) {
      EXPECT_EQ(db_TrEnd(ctx()), 0u);
    } else {
      (void)db_TrAbort(ctx());
    }
    return st;
  }
  // Any failure comes back as 0xDEAD, so a test must not store that value as a time. The status
  // itself is lost here; call TimeStampTimeGet directly where it matters.
  std::uint32_t EventTime(std::uint32_t eventId, std::uint16_t node) {
    const XEventId ev{eventId, node, 0};
    std::uint32_t t = 0;
    const MV_Status st = TimeStampTimeGet(ctx(), TS_EVENT, &ev, &t);
    return st == 0 ? t : 0xDEADu;
  }
  MV_Status AddEvent(std::uint32_t eventId, std::uint16_t node, std::uint32_t time, bool strict = false) {
    const XEventId ev{eventId, node, 0};
    return InTransaction([&] { return TimeStampAddOrUpdate(ctx(), TS_EVENT, &ev, time, TS_EVENT_NODE, strict); });
  }

  // The declaration order counts. logs_ is built from inst_, so inst_ must come first, and as
  // members are destroyed in reverse, the scratch install outlives both the session and the logs.
  kaltest::ScratchInstall inst_;
  caldbtest::Session s_;
  caldbtest::Logs logs_{inst_};
};

TEST_F(TimeStampTest, OnlyNewerTimesApply) {
  struct Step {
    std::uint32_t time;
    bool strict;
    MV_Status want;
    std::uint32_t stored;
  };
  // The rows build on each other, as all of them write the same stamp and each meets the time left
  // by the one before. The last row also needs an unsigned comparison: read as signed, 0xFFFFFFFF
  // would be -1 and lose to 101.
  const Step steps[] = {
      {100, false, 0, 100},                       // created
      {100, false, 0, 100},                       // equal: nothing changes
      {100, true, CAL_TIMESTAMP_NOT_NEWER, 100},  // equal, strict
      {99, true, CAL_TIMESTAMP_NOT_NEWER, 100},   // older, strict
      {50, false, 0, 100},                        // older
      {101, true, 0, 101},                        // newer
      {0xFFFFFFFFu, false, 0, 0xFFFFFFFFu},       // the latest time there is
  };
  for (const Step& s : steps) {
    EXPECT_EQ(AddEvent(1024, kRemote, s.time, s.strict), s.want) << s.time;
    EXPECT_EQ(EventTime(1024, kRemote), s.stored) << s.time;
  }
}

TEST_F(TimeStampTest, NewStampsNeedAKnownNodeOrAPseudoNode) {
  EXPECT_EQ(AddEvent(1024, 8, 100), CAL_NODE_NOT_FOUND);
  EXPECT_EQ(AddEvent(1024, kNode, 100), CAL_NODE_NOT_FOUND) << "the local node is no remote node";
  // Nodes 60000 and 60015 are accepted although no remote node record was stored for them, unlike
  // node 8.
  EXPECT_EQ(AddEvent(1024, 60000, 100), 0u);
  EXPECT_EQ(AddEvent(1024, 60015, 100), 0u);
  bool found = false;
  // Walks all stamp records to show that the two refused adds left nothing behind: only those for
  // 60000 and 60015 may be there.
  ASSERT_EQ(RecPositionFirst(ctx(), TIMESTAMPREC, &found), 0u);
  int count = 0;
  while (found) {
    ++count;
    ASSERT_EQ(RecPositionNext(ctx(), &found), 0u);
  }
  EXPECT_EQ(count, 2);
  EXPECT_EQ(logs_.Read("layer.log"), "") << "an unknown node is no failure";
  // Attendee stamps take the node the caller names.
  XAttendeeId att{};
  // The event's node 8 is unknown and the item's node is known, so the same id is refused or
  // accepted purely by which node the selector names.
  att.xInstanceId.xEventId = XEventId{1024, 8, 0};
  att.xItemId = XItemId{300, kRemote};
  EXPECT_EQ(InTransaction([&] { return TimeStampAddOrUpdate(ctx(), TS_ATTENDEE, &att, 5, TS_EVENT_NODE, false); }),
            CAL_NODE_NOT_FOUND);
  EXPECT_EQ(InTransaction(
                [&] { return TimeStampAddOrUpdate(ctx(), TS_ATTENDEE, &att, 5, TS_ATTENDING_NODE, false); }),
            0u);
  // Three 32-bit values give the 12 bytes of an agenda id. This call refuses the type outright;
  // agenda stamps are stored through db_TimeStampAdd instead.
  const std::uint32_t window[3] = {};
  EXPECT_EQ(InTransaction([&] { return TimeStampAddOrUpdate(ctx(), TS_AGENDA, window, 5, 0, false); }),
            CAL_TS_AGENDA_REFUSED);
}

TEST_F(TimeStampTest, PackedIdsBeginningWithZeroBytesStayDistinct) {
  // Each id's first stored byte is 0; a key compared as text would take them
  // all for the empty string.
  const std::uint32_t ids[] = {0x100, 0x200, 0x10000, 0x1000000, 0x20000};
  // Each id gets its own time, from 1000 to 1004, so a lookup that landed on another id's stamp
  // would return the wrong number rather than pass by luck.
  std::uint32_t time = 1000;
  for (const std::uint32_t id : ids) {
    ASSERT_EQ(AddEvent(id, kRemote, time++), 0u) << id;
  }
  time = 1000;
  for (const std::uint32_t id : ids) {
    EXPECT_EQ(EventTime(id, kRemote), time++) << id;
  }
  // This id also begins with a zero byte but was never stored, so it must miss and not fall on a
  // neighbour.
  EXPECT_EQ(EventTime(0x300, kRemote), 0xDEADu);
}

TEST_F(TimeStampTest, SetRemoveAndTheirMissingStamps) {
  ASSERT_EQ(AddEvent(1024, kRemote, 100), 0u);
  const XEventId ev{1024, kRemote, 0};
  EXPECT_EQ(InTransaction([&] { return TimeStampSet(ctx(), TS_EVENT, &ev, 50); }), 0u);
  EXPECT_EQ(EventTime(1024, kRemote), 50u) << "set is unconditional";
  // Setting does not create: a stamp that is absent is reported, unlike with TimeStampAddOrUpdate.
  const XEventId missing{1025, kRemote, 0};
  EXPECT_EQ(InTransaction([&] { return TimeStampSet(ctx(), TS_EVENT, &missing, 50); }), CAL_TIMESTAMP_NOT_FOUND);
  EXPECT_EQ(InTransaction([&] { return TimeStampRemove(ctx(), TS_EVENT, &ev, true); }), 0u);
  EXPECT_EQ(EventTime(1024, kRemote), 0xDEADu);
  // Empties the logs so that the message looked for below can only come from the removal that
  // follows.
  logs_.Clear();
  XInstanceId inst{};
  inst.xEventId = ev;
  // The last argument decides how a missing stamp is treated: false logs it and still succeeds,
  // true returns CAL_TIMESTAMP_NOT_FOUND.
  EXPECT_EQ(InTransaction([&] { return TimeStampRemove(ctx(), TS_INSTANCE, &inst, false); }), 0u);
  EXPECT_NE(logs_.Read("layer.log").find("TimeStampRemove: missing INSTANCE TimeStamp"), std::string::npos);
  EXPECT_EQ(InTransaction([&] { return TimeStampRemove(ctx(), TS_INSTANCE, &inst, true); }),
            CAL_TIMESTAMP_NOT_FOUND);
}

// Lays out the 12 id bytes as item and node at 0, window start at 4 and window end at 8. The time
// is fixed at 500, so a test that needs another one sets it afterwards.
TimeStampRec Agenda(std::uint16_t item, std::uint16_t node, std::uint32_t start, std::uint32_t end) {
  TimeStampRec rec{};
  rec.time = 500;
  rec.type = TS_AGENDA;
  const XItemId id{item, node};
  std::memcpy(rec.objectId, &id, 4);
  std::memcpy(rec.objectId + 4, &start, 4);
  std::memcpy(rec.objectId + 8, &end, 4);
  return rec;
}

TEST_F(TimeStampTest, AgendaStampsAreFoundByTheirItem) {
  ItemRec item{};
  item.xItemId = XItemId{300, kRemote};
  ASSERT_EQ(ItemMakeNew(ctx(), item), 0u);
  TimeStampRec rec = Agenda(300, kRemote, 0, 0);
  ASSERT_EQ(db_TimeStampAdd(ctx(), 0, &rec), 0u);
  // A window of 0 to 0 is stored as the widest one, 1 to 0xFFFFFFFF, and the add changes the
  // caller's record to match.
  const TimeStampRec widest = Agenda(300, kRemote, 1, 0xFFFFFFFFu);
  EXPECT_TRUE(SameBytes(rec, widest)) << "window written back";
  // Found whatever window the caller names.
  TimeStampRec got = Agenda(300, kRemote, 77, 88);
  ASSERT_EQ(db_TimeStampGet(ctx(), 0, &got), 0u);
  EXPECT_TRUE(SameBytes(got, rec));
  // A different window does not make a different stamp; an item has at most one agenda stamp.
  TimeStampRec second = Agenda(300, kRemote, 10, 20);
  EXPECT_EQ(db_TimeStampAdd(ctx(), 0, &second), CAL_TIMESTAMP_EXISTS);
  // The update may move the window, and with it the key.
  TimeStampRec moved = Agenda(300, kRemote, 10, 20);
  moved.time = 600;
  ASSERT_EQ(db_TimeStampUpdate(ctx(), 0, &moved), 0u);
  // The window named here matches neither the old nor the new one, so the moved stamp can only be
  // reached through its item.
  got = Agenda(300, kRemote, 0, 0);
  ASSERT_EQ(db_TimeStampGet(ctx(), 0, &got), 0u);
  EXPECT_TRUE(SameBytes(got, moved));
  // No stamp for another item; an agenda of an item not stored; a window backwards.
  got = Agenda(301, kRemote, 0, 0);
  EXPECT_EQ(db_TimeStampGet(ctx(), 0, &got), CAL_TIMESTAMP_NOT_FOUND);
  EXPECT_EQ(got.type, 0u) << "cleared on failure";
  TimeStampRec noItem = Agenda(301, kRemote, 0, 0);
  EXPECT_EQ(db_TimeStampAdd(ctx(), 0, &noItem), CAL_ITEM_NOT_FOUND);
  ItemRec other{};
  other.xItemId = XItemId{301, kRemote};
  // With item 301 now stored, a missing item can no longer be the reason for refusal, which leaves
  // the window from 20 down to 10.
  ASSERT_EQ(ItemMakeNew(ctx(), other), 0u);
  TimeStampRec backwards = Agenda(301, kRemote, 20, 10);
  EXPECT_EQ(db_TimeStampAdd(ctx(), 0, &backwards), CAL_AGENDA_RANGE);
  EXPECT_EQ(logs_.Read("console.log"), "") << "expected statuses are not logged";
}

TEST_F(TimeStampTest, OperationGuards) {
  TimeStampRec rec{};
  rec.type = TS_EVENT;
  rec.time = 10;
  const XEventId ev{1024, kRemote, 0};
  // Copies only the packed six bytes, four of event id and two of node, and leaves out the rest of
  // the structure.
  std::memcpy(rec.objectId, &ev, 6);
  struct Case {
    const char* what;
    XItemId acting;
    std::uint32_t mode;
    std::uint32_t type;
    std::uint16_t node;
    MV_Status want;
  };
  // The order matters for the last two rows: "added" is the first to store the stamp, and "again"
  // repeats it to get CAL_TIMESTAMP_EXISTS. The rows before them each spoil one thing and must
  // store nothing.
  const Case cases[] = {
      {"SYSOP", XItemId{1, kNode}, 0, TS_EVENT, kRemote, CAL_NO_RIGHT},
      {"ZWSOP of another node", XItemId{2, kRemote}, 0, TS_EVENT, kRemote, CAL_NO_RIGHT},
      {"mode 1", XItemId{2, kNode}, 1, TS_EVENT, kRemote, CAL_BAD_MODE},
      {"security stamp", XItemId{2, kNode}, 0, TS_SECURITY, kRemote, CAL_TIMESTAMP_INVALID},
      {"local object", XItemId{2, kNode}, 0, TS_EVENT, kNode, CAL_NODE_NOT_FOUND},
      {"added", XItemId{2, kNode}, 0, TS_EVENT, kRemote, 0},
      {"again", XItemId{2, kNode}, 0, TS_EVENT, kRemote, CAL_TIMESTAMP_EXISTS},
  };
  for (const Case& c : cases) {
    ctx().actingItem = c.acting;
    TimeStampRec r = rec;
    r.type = c.type;
    // Offset 4 is where the node follows the event id. Each row patches its own copy, so rec stays
    // usable as the key for the calls after the loop.
    std::memcpy(r.objectId + 4, &c.node, 2);
    EXPECT_EQ(db_TimeStampAdd(ctx(), c.mode, &r), c.want) << c.what;
  }
  ctx().actingItem = XItemId{2, kNode};
  TimeStampRec update = rec;
  update.time = 5;  // the operation sets, it does not compare
  // A field beside the time is changed as well, so the comparison after the get shows that the
  // update stores it too.
  update.u32_8 = 77;
  ASSERT_EQ(db_TimeStampUpdate(ctx(), 0, &update), 0u);
  TimeStampRec got = rec;
  ASSERT_EQ(db_TimeStampGet(ctx(), 0, &got), 0u);
  EXPECT_TRUE(SameBytes(got, update));
  // Item 300 may not delete, yet the same session can still read the stamp. The refused delete
  // must also have left it in place for that read to succeed.
  ctx().actingItem = XItemId{300, kNode};
  EXPECT_EQ(db_TimeStampDelete(ctx(), 0, rec), CAL_NO_RIGHT);
  got = rec;
  EXPECT_EQ(db_TimeStampGet(ctx(), 0, &got), 0u) << "any open session reads";
  ctx().actingItem = XItemId{2, kNode};
  ASSERT_EQ(db_TimeStampDelete(ctx(), 0, rec), 0u);
  EXPECT_EQ(db_TimeStampDelete(ctx(), 0, rec), CAL_TIMESTAMP_NOT_FOUND);
  EXPECT_EQ(db_TimeStampUpdate(ctx(), 0, &update), CAL_TIMESTAMP_NOT_FOUND);
  // This context was never opened, so even a read is refused.
  SessionContext closed;
  EXPECT_EQ(db_TimeStampGet(closed, 0, &got), CAL_BASE_NOT_OPEN);
  EXPECT_EQ(logs_.Read("console.log"), "");
}

}  // namespace
