// Changes of events, instances and attendances: who may make them, what each
// writes, stamps and queues, and that a refused or failed change leaves the
// node as it was.
#include <gtest/gtest.h>

#include <functional>

#include "caldb/events.h"
#include "caldb/requestq.h"
#include "evchange_fixture.h"
#include "pl/error.h"
#include "security_rights.h"
#include "timestamp_internal.h"
#include "eventchanges_internal.h"

namespace evchangetest {
namespace {

// Runs the calls that change events, instances and attendances, and the right checks beneath them,
// against events that the fixture writes record by record. A typical case builds an event, picks
// the actor with As, makes one change, then reads back the records, the request queue and the
// stamps. For refusals it compares a byte image of the node taken before the call with one taken
// after it. As must come before the call, because the outcome depends on the acting item. Times
// are in minutes: kDay10 is 9 * 1440 = 12960, and 12960 / 1440 + 1 gives day number 10.
constexpr std::uint32_t kDay10 = 9 * 1440;  // minute 0 of day 10

class EventChangeTest : public ChangeFixture {};

// Every change a stranger, ZWSOP on a local event, or the owner of a holiday
// without right 16 tries is refused before anything is written.
TEST_F(EventChangeTest, ChangesWithoutTheRightChangeNothing) {
  const XEventId ev = MakeEvent(owner_, {owner_, guest_, remote_}, {{kDay10 + 600, 60}});
  // Holidays belong to HOLIDAYOP, whoever made them.
  const XEventId holiday = MakeEvent(XItemId{kHolidayopItem, kNode}, {owner_, guest_}, {{kDay10, 1}}, 1);
  // The stream still belongs to STREAMOP, the state in which the replace calls accept a stream, so
  // their refusal below can only come from the missing right.
  const std::uint32_t stream = MakeStream(XItemId{kStreamopItem, kNode});
  const std::uint32_t comment = MakeStream(owner_);
  // The local event gets a comment, so that its removal would have something to remove. It has no
  // attachment, and the holiday has neither, yet those removals must also answer CAL_NO_RIGHT: the
  // right is judged before a missing stream is noticed.
  Write([&] {
    EventRec e = Event(ev);
    e.commentStream = comment;
    ASSERT_EQ(EventModify(ctx(), e), 0u);
  });

  // Shared with the attendance change below, which switches to SYSOP to read the record and must
  // then return to the actor under test. The loop sets it before each change.
  XItemId acting{};
  using Change = std::function<MV_Status(const XEventId&)>;
  const struct {
    const char* what;
    Change change;
  } changes[] = {
      {"event",
       [&](const XEventId& e) {
         EventRec r = Event(e);
         std::strcpy(r.title, "x");
         return db_EventWrite(ctx(), 0, r);
       }},
      {"instance",
       [&](const XEventId& e) {
         InstanceRec r = Instance(e, 1);
         r.start += 60;
         return db_EvInstWrite(ctx(), 0, r);
       }},
      {"attendance of another",
       [&](const XEventId& e) {
         // An attendee may write its own attendance, so the record must belong to somebody else:
         // the guest's when the owner acts, otherwise the owner's.
         const XItemId other = SameItem(ctx().actingItem, owner_) ? guest_ : owner_;
         As(kSysopItem);
         AttendeeRec r = Attendee(e, 1, other);
         As(acting);
         r.u32_20 = 1;
         return db_EvInstAttWrite(ctx(), 0, r);
       }},
      {"attendee added", [&](const XEventId& e) { return db_EvInstAttAdd(ctx(), 0, Inst(e, 1), room_); }},
      {"comment replaced",
       [&](const XEventId& e) { return db_EvInstCommentReplace(ctx(), 0, Inst(e, 1), stream); }},
      {"comment removed", [&](const XEventId& e) { return db_EvInstCommentRemove(ctx(), 0, Inst(e, 1)); }},
      {"attachment replaced",
       [&](const XEventId& e) { return db_EvInstAttachReplace(ctx(), 0, Inst(e, 1), stream, Attachment{}); }},
      {"attachment removed", [&](const XEventId& e) { return db_EvInstAttachRemove(ctx(), 0, Inst(e, 1)); }},
      {"time", [&](const XEventId& e) { return db_EvInstSimpleTimeChg(ctx(), 0, Inst(e, 1), kDay10 + 720, 30); }},
  };
  // Attending gives no right over the event: the guest and the remote user attend the local event,
  // and the owner attends the holiday, which belongs to HOLIDAYOP. ZWSOP is refused here because
  // the event is local; on a foreign event it is accepted.
  const struct {
    const char* who;
    XItemId acting;
    XEventId event;
  } actors[] = {
      {"stranger", stranger_, ev},
      {"attendee", guest_, ev},
      {"local ZWSOP", XItemId{kZwsopItem, kNode}, ev},
      {"remote user", remote_, ev},
      {"user without right 16 on a holiday", owner_, holiday},
  };
  // Taken once, before all 45 combinations of actor and change. Something left behind by one of
  // them would show in each later comparison too.
  const std::string before = Image();
  for (const auto& a : actors) {
    for (const auto& c : changes) {
      acting = a.acting;
      As(a.acting);
      EXPECT_EQ(c.change(a.event), CAL_NO_RIGHT) << a.who << ": " << c.what;
      As(kSysopItem);
      EXPECT_TRUE(Image() == before) << a.who << ": " << c.what;
    }
  }
  // A refusal for want of right is an ordinary answer and leaves no line in the operations log,
  // unlike the invalid attachment tested further down.
  EXPECT_EQ(logs_.Read("ops.log"), "");
}

TEST_F(EventChangeTest, WhoMayChangeAnEvent) {
  const XEventId local = MakeEvent(owner_, {owner_}, {{kDay10, 60}});
  const XEventId foreign = MakeEvent(remote_, {owner_}, {{kDay10, 60}}, 0, kRemote);
  const XEventId holiday = MakeEvent(XItemId{kHolidayopItem, kNode}, {owner_}, {{kDay10, 1}}, 1);
  // The guest gets the holiday right but owns none of these events, so its two rows show that the
  // right reaches holidays and stops at ordinary events.
  Grant(guest_, SYSOP_RIGHT_HOLIDAYS);
  const struct {
    const char* what;
    XItemId acting;
    XEventId event;
    MV_Status expected;
  } cases[] = {
      {"owner", owner_, local, 0},
      {"local SYSOP", XItemId{kSysopItem, kNode}, local, 0},
      {"local ZWSOP, local event", XItemId{kZwsopItem, kNode}, local, CAL_NO_RIGHT},
      {"local ZWSOP, foreign event", XItemId{kZwsopItem, kNode}, foreign, 0},
      {"right 16 on a holiday", guest_, holiday, 0},
      {"right 16 on an ordinary event", guest_, local, CAL_NO_RIGHT},
      {"unknown event", owner_, XEventId{999, kNode, 0}, CAL_EVENT_NOT_FOUND},
  };
  for (const auto& c : cases) {
    As(c.acting);
    EventRec got{};
    // The check also hands back the event record when it succeeds, so a caller can go on from the
    // record that was judged.
    EXPECT_EQ(CanModifyEvent(ctx(), c.event.eventId, c.event.nodeId, &got), c.expected) << c.what;
    if (c.expected == 0) {
      EXPECT_EQ(got.xEventId.eventId, c.event.eventId) << c.what;
    }
  }
  // An attendee may change its own attendance and only that.
  As(guest_);
  const XEventId both = MakeEvent(owner_, {owner_, guest_}, {{kDay10, 60}});
  AttendeeRec got{};
  EXPECT_EQ(CanModifyAttendee(ctx(), {{both, 1, 0}, guest_}, &got), 0u);
  EXPECT_TRUE(SameItem(got.xAttendeeId.xItemId, guest_));
  EXPECT_EQ(CanModifyAttendee(ctx(), {{both, 1, 0}, owner_}, nullptr), CAL_NO_RIGHT);
  // The guest has no right over the stranger's attendance either, but an attendance that does not
  // exist is reported as not found, not as a missing right.
  EXPECT_EQ(CanModifyAttendee(ctx(), {{both, 1, 0}, stranger_}, nullptr), CAL_ATTENDEE_NOT_FOUND);
}

TEST_F(EventChangeTest, AnEventIsPersonalWhenItsOwnerAloneAttendsEveryInstance) {
  const XEventId alone = MakeEvent(owner_, {owner_}, {{kDay10, 60}, {kDay10 + 1440, 60}, {kDay10 + 2880, 60}});
  const XEventId shared = MakeEvent(owner_, {owner_}, {{kDay10, 60}, {kDay10 + 1440, 60}});
  As(owner_);
  // MakeEvent gives each instance the same attendees, so the guest is added to instance 2 alone
  // through the real call. One shared instance out of two is enough to make the whole event not
  // personal.
  ASSERT_EQ(db_EvInstAttAdd(ctx(), kEventCreateNoNotify, Inst(shared, 2), guest_), 0u);
  const struct {
    XEventId event;
    XItemId item;
    bool personal;
  } cases[] = {{alone, owner_, true}, {alone, guest_, false}, {shared, owner_, false}};
  for (const auto& c : cases) {
    // Starts as the opposite of the expected answer, so a call that returned 0 without setting the
    // output would fail the test.
    bool personal = !c.personal;
    EXPECT_EQ(IsPersonalEvent(ctx(), c.event.eventId, c.event.nodeId, c.item, &personal), 0u);
    EXPECT_EQ(personal, c.personal) << c.event.eventId << " " << c.item.itemId;
  }
  bool personal = false;
  // Judged one instance at a time, the same event gives both answers: the owner is alone in
  // instance 1 and has company in instance 2.
  EXPECT_EQ(IsPersonalInstance(ctx(), Instance(shared, 1), Event(shared), owner_, &personal), 0u);
  EXPECT_TRUE(personal);
  EXPECT_EQ(IsPersonalInstance(ctx(), Instance(shared, 2), Event(shared), owner_, &personal), 0u);
  EXPECT_FALSE(personal);
}

// ------------------------------------------------------------ the event record

TEST_F(EventChangeTest, AnEventWriteStampsTheEventAndTellsTheRemoteNodes) {
  const XEventId ev = MakeEvent(owner_, {owner_, remote_}, {{kDay10, 60}, {kDay10 + 1440, 60}});
  const EventRec stored = Event(ev);
  As(owner_);
  EventRec next = stored;
  std::strcpy(next.title, "review");
  next.access = 2;
  ASSERT_EQ(db_EventWrite(ctx(), 0, next), 0u);
  const EventRec got = Event(ev);
  EXPECT_STREQ(got.title, "review");
  EXPECT_EQ(got.access, 2u);
  // The fixture dates the event 1000 seconds back, so the new stamp is greater even when the test
  // runs within a single second.
  EXPECT_GT(got.modified, stored.modified);
  EXPECT_TRUE(SameItem(got.modifier, owner_));
  const std::vector<RequestRec> queued = Requests();
  ASSERT_EQ(queued.size(), 1u);  // one node, however many remote attendances
  EXPECT_EQ(queued[0].TrCode, TRCODE_ZWSEVENTMODIFIED);
  EXPECT_EQ(queued[0].NodeId, kRemote);
  EXPECT_TRUE(SameItem(queued[0].XItemId, owner_));
  EXPECT_EQ(queued[0].Data1, ev.eventId);
  EXPECT_EQ(queued[0].Data2, kNode);
  // Data3 carries an instance id when one instance changes. It is 0 here because the change
  // concerns the event as a whole.
  EXPECT_EQ(queued[0].Data3, 0u);

  // What must stay is refused, and nothing is stored.
  const struct {
    const char* what;
    std::function<void(EventRec&)> change;
  } refused[] = {
      {"owner", [&](EventRec& e) { e.owner = guest_; }},
      {"created", [](EventRec& e) { ++e.created; }},
      {"remote count", [](EventRec& e) { ++e.remoteAttendeeCount; }},
      {"class beyond 4", [](EventRec& e) { e.eventClass = 5; }},
      {"title unterminated", [](EventRec& e) { std::memset(e.title, 'x', sizeof e.title); }},
  };
  for (const auto& r : refused) {
    // A fresh copy of the stored record each round, so the single edit is the only thing that can
    // be refused.
    EventRec bad = Event(ev);
    r.change(bad);
    const std::string before = Image();
    EXPECT_EQ(db_EventWrite(ctx(), 0, bad), CAL_EV_INVALID) << r.what;
    EXPECT_TRUE(Image() == before) << r.what;
  }
  // The record is valid and unchanged, which leaves the mode as the only cause of refusal.
  EXPECT_EQ(db_EventWrite(ctx(), 1, Event(ev)), CAL_BAD_MODE);
}

TEST_F(EventChangeTest, AnEventWriteHandsOverItsStreams) {
  const XEventId ev = MakeEvent(owner_, {owner_}, {{kDay10, 60}});
  const std::uint32_t oldComment = MakeStream(owner_);
  // The comment is put into the record directly, without the call under test, so the later checks
  // start from a known stream already in place.
  Write([&] {
    EventRec e = Event(ev);
    e.commentStream = oldComment;
    ASSERT_EQ(EventModify(ctx(), e), 0u);
  });
  As(owner_);
  // The stored stream id unchanged: no stream is touched.
  ASSERT_EQ(db_EventWrite(ctx(), 0, Event(ev)), 0u);
  EXPECT_TRUE(StreamExists(oldComment));

  // A new stream must be the acting item's.
  EventRec next = Event(ev);
  // This call does not take over a stream that STREAMOP holds, unlike db_EvInstCommentReplace,
  // which accepts such a stream and hands it to the owner.
  next.commentStream = MakeStream(XItemId{kStreamopItem, kNode});
  EXPECT_EQ(db_EventWrite(ctx(), 0, next), CAL_STREAM_NOT_OWNED);
  // No stream has this id. That is reported as not found, distinct from a stream that exists under
  // another owner.
  next.commentStream = 4242;
  EXPECT_EQ(db_EventWrite(ctx(), 0, next), CAL_STREAM_NOT_FOUND);
  EXPECT_EQ(Event(ev).commentStream, oldComment);

  // The superseded stream goes once the change is stored.
  next.commentStream = MakeStream(owner_, "new words");
  // The stream is now the owner's, so the write passes. The old stream is deleted and the new one
  // kept, which leaves the event with exactly the stream it names.
  ASSERT_EQ(db_EventWrite(ctx(), 0, next), 0u);
  EXPECT_EQ(Event(ev).commentStream, next.commentStream);
  EXPECT_FALSE(StreamExists(oldComment));
  EXPECT_TRUE(StreamExists(next.commentStream));
}

// ------------------------------------------------------------ instances

TEST_F(EventChangeTest, AnInstanceWriteLeavesTheAttendeeCopiesAlone) {
  const XEventId ev = MakeEvent(owner_, {owner_, guest_, remote_}, {{kDay10 + 600, 60}});
  As(owner_);
  InstanceRec next = Instance(ev, 1);
  // The instance moves from 600 to 720 minutes into the day, while the attendees' copies must
  // still say 600 and 60 afterwards. Moving those copies is the work of db_EvInstSimpleTimeChg.
  next.start += 120;
  next.duration = 30;
  next.u32_32 = 99;  // private: never stored
  std::strcpy(next.text_36, "room 4");
  ASSERT_EQ(db_EvInstWrite(ctx(), 0, next), 0u);
  const InstanceRec got = Instance(ev, 1);
  EXPECT_EQ(got.start, kDay10 + 720);
  EXPECT_EQ(got.duration, 30u);
  EXPECT_EQ(got.u32_32, 0u);
  EXPECT_STREQ(got.text_36, "room 4");
  EXPECT_EQ(Attendee(ev, 1, guest_).start, kDay10 + 600);
  EXPECT_EQ(Attendee(ev, 1, guest_).duration, 60u);
  const std::vector<RequestRec> queued = Requests();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].TrCode, TRCODE_ZWSINSTANCEMODIFIED);
  EXPECT_EQ(queued[0].Data3, 1u);
  // Data4 is 0 for a plain instance write and 1 for a time change. Both use the same request code,
  // so this field is what tells them apart.
  EXPECT_EQ(queued[0].Data4, 0u);

  // The attendee counts cannot be set by a caller. A start of 0 is refused here, although the time
  // change call reads it as "keep the start". The largest duration, added to the stored start,
  // would run past 32 bits.
  const struct {
    const char* what;
    std::function<void(InstanceRec&)> change;
    MV_Status expected;
  } cases[] = {
      {"attendee count", [](InstanceRec& i) { ++i.attendeeCount; }, CAL_INSTANCE_INVALID},
      {"remote count", [](InstanceRec& i) { i.remoteAttendeeCount = 0; }, CAL_INSTANCE_INVALID},
      {"start 0", [](InstanceRec& i) { i.start = 0; }, CAL_INSTANCE_INVALID},
      {"end beyond the clock", [](InstanceRec& i) { i.duration = 0xFFFFFFFFu; }, CAL_INSTANCE_INVALID},
      {"unknown instance", [](InstanceRec& i) { i.xInstanceId.instanceId = 9; }, CAL_INSTANCE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    InstanceRec bad = Instance(ev, 1);
    c.change(bad);
    const std::string before = Image();
    EXPECT_EQ(db_EvInstWrite(ctx(), 0, bad), c.expected) << c.what;
    EXPECT_TRUE(Image() == before) << c.what;
  }
}

TEST_F(EventChangeTest, TimelessClassesKeepADurationOfOne) {
  const XEventId ev = MakeEvent(owner_, {owner_}, {{kDay10, 1}}, 3);
  As(owner_);
  InstanceRec next = Instance(ev, 1);
  next.duration = 120;
  // The 120 minutes are not refused: the call succeeds and stores 1 instead.
  ASSERT_EQ(db_EvInstWrite(ctx(), 0, next), 0u);
  EXPECT_EQ(Instance(ev, 1).duration, 1u);
  // The same rule holds on the time change path, for the instance and for the attendee's copy. The
  // new start is 14400, and 14400 / 1440 + 1 gives day 11.
  ASSERT_EQ(db_EvInstSimpleTimeChg(ctx(), 0, Inst(ev, 1), kDay10 + 1440, 120), 0u);
  EXPECT_EQ(Instance(ev, 1).duration, 1u);
  EXPECT_EQ(Attendee(ev, 1, owner_).duration, 1u);
  EXPECT_EQ(Attendee(ev, 1, owner_).day, 11u);
}

// A time change moves every attendance with its day key and asks everybody
// to answer again; the owner keeps its marks.
TEST_F(EventChangeTest, ATimeChangeMovesEveryAttendanceAndItsDayKey) {
  // The second instance starts at 12960 + 2000 = 14960, which is day 11. It lets the test see that
  // moving instance 1 leaves the other alone.
  const XEventId ev = MakeEvent(owner_, {owner_, guest_, remote_}, {{kDay10 + 600, 60}, {kDay10 + 2000, 60}});
  // The guest's reply and a flag are set away from their initial values, so that the reset made by
  // the time change can be seen.
  Write([&] {
    AttendeeRec a = Attendee(ev, 1, guest_);
    a.u32_20 = 2;  // an answer given
    a.attendeeFlags[1] = 1;
    ASSERT_EQ(AttendeeModify(ctx(), a), 0u);
  });
  const XAttendeeId remoteAtt{{ev, 1, 0}, remote_};
  const std::uint32_t stampBefore = StampTime(remoteAtt);
  const EventRec eventBefore = Event(ev);
  As(owner_);
  // The new start is 12960 + 4320 + 60 = 17340, and 17340 / 1440 + 1 gives day 13. The duration
  // passed is 0, so the stored 60 minutes must survive.
  ASSERT_EQ(db_EvInstSimpleTimeChg(ctx(), 0, Inst(ev, 1), kDay10 + 1440 * 3 + 60, 0), 0u);
  EXPECT_EQ(Instance(ev, 1).start, kDay10 + 1440 * 3 + 60);
  EXPECT_EQ(Instance(ev, 1).duration, 60u);  // 0 keeps it
  AttendeeRec fresh{};
  // The expected reply state is built with the same clearing function and not spelled out. The
  // code given is 5 here, where a new attendance uses 2.
  AttendeeRecordClear(fresh, 5);
  for (const XItemId item : {owner_, guest_, remote_}) {
    const AttendeeRec a = Attendee(ev, 1, item);
    EXPECT_EQ(a.start, kDay10 + 1440 * 3 + 60);
    EXPECT_EQ(a.duration, 60u);
    EXPECT_EQ(a.day, 13u);
    EXPECT_TRUE(DayKeyFinds(item, 13, ev)) << item.itemId;
    // The old key entry must be gone, not merely joined by a new one, or the attendance would
    // still be found on day 10.
    EXPECT_FALSE(DayKeyFinds(item, 10, ev)) << item.itemId;
    EXPECT_TRUE(DayKeyFinds(item, 11, ev)) << "the other instance stays, " << item.itemId;
    const bool isOwner = SameItem(item, owner_);
    // The owner is not asked to answer its own event: bit 0 stays clear for it and is as freshly
    // cleared for the others.
    EXPECT_EQ(a.attendeeBits, fresh.attendeeBits & (isOwner ? ~1u : ~0u)) << item.itemId;
    EXPECT_EQ(a.attendeeFlags[2], isOwner ? 1 : fresh.attendeeFlags[2]) << item.itemId;
  }
  EXPECT_EQ(Attendee(ev, 1, guest_).attendeeFlags[1], fresh.attendeeFlags[1]);
  EXPECT_EQ(Attendee(ev, 2, guest_).start, kDay10 + 2000);
  // The remote attendance was stamped with the event's creation time, 1000 seconds back, so an
  // advance is visible at once.
  EXPECT_GT(StampTime(remoteAtt), stampBefore);
  EXPECT_EQ(Event(ev).modified, eventBefore.modified);  // the event is not stamped
  const std::vector<RequestRec> queued = Requests();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].TrCode, TRCODE_ZWSINSTANCEMODIFIED);
  EXPECT_EQ(queued[0].Data3, 1u);
  EXPECT_EQ(queued[0].Data4, 1u);

  // Only the duration: the start stays.
  ASSERT_EQ(db_EvInstSimpleTimeChg(ctx(), 0, Inst(ev, 2), 0, 90), 0u);
  EXPECT_EQ(Instance(ev, 2).start, kDay10 + 2000);
  EXPECT_EQ(Attendee(ev, 2, guest_).duration, 90u);

  const std::string before = Image();
  // 4294967280 + 60 passes the 32-bit limit by 44, so the end would wrap round to a time before
  // the start.
  EXPECT_EQ(db_EvInstSimpleTimeChg(ctx(), 0, Inst(ev, 1), 0xFFFFFFF0u, 60), CAL_TIME_INVALID);
  EXPECT_EQ(db_EvInstSimpleTimeChg(ctx(), 0, Inst(ev, 7), 1, 1), CAL_INSTANCE_NOT_FOUND);
  EXPECT_TRUE(Image() == before);
}

// One transaction: a commit that fails leaves every attendance where it was.
TEST_F(EventChangeTest, AFailedCommitOfATimeChangeLeavesTheNodeAsItWas) {
  const XEventId ev = MakeEvent(owner_, {owner_, guest_, remote_}, {{kDay10 + 600, 60}});
  As(owner_);
  const std::string before = Image();
  // Makes writes to the transaction log fail with an I/O error, so the change gets through its
  // record updates and breaks at the commit.
  rdbtest::twin().fail(pl::FileOp::kWrite, "*tmp*.log", 0, EIO);  // the transaction log
  EXPECT_NE(db_EvInstSimpleTimeChg(ctx(), 0, Inst(ev, 1), kDay10 + 3000, 30), 0u);
  // Ends the injected failure, so that it touches this one call and not the file work that
  // follows.
  rdbtest::twin().clear_plan();
  EXPECT_TRUE(Image() == before);
  // The image holds records but not key entries, so the day key is checked separately. The refused
  // start is 12960 + 3000 = 15960, which would have been day 12.
  EXPECT_TRUE(DayKeyFinds(guest_, 10, ev));
  EXPECT_FALSE(DayKeyFinds(guest_, 12, ev));
}

// ------------------------------------------------------------ attendances

// What an attendance write may change depends on who writes it.
TEST_F(EventChangeTest, AnAttendanceWriteIsCheckedByTheWritersRole) {
  const XEventId ev = MakeEvent(owner_, {owner_, guest_}, {{kDay10 + 600, 60}});
  using Edit = std::function<void(AttendeeRec&)>;
  // Takes the byte's offset within the record; the flag array starts at 56, so flag(58) changes
  // attendeeFlags[2]. Flipping the low bit makes the value differ from the stored one whatever
  // that is, and only a real difference is judged.
  const auto flag = [](int offset) -> Edit {
    return [offset](AttendeeRec& a) { a.attendeeFlags[offset - 56] ^= 1; };
  };
  const Edit reminder = [](AttendeeRec& a) { a.reminder.lead += 5; };
  const Edit reply = [](AttendeeRec& a) { a.u32_20 = 1; };
  const Edit word48 = [](AttendeeRec& a) { a.u32_48 = 7; };
  // The fields fall into two halves: the attendee may change its reminder and bytes 58, 59, 61 and
  // 63, the event's owner bytes 56 and 60 and the words at 20 and 48. Each is refused the other's
  // half. Accepted rows stay stored, so later rows build on them.
  const struct {
    const char* what;
    XItemId acting;
    XItemId attendee;
    Edit edit;
    MV_Status expected;
  } cases[] = {
      // The attendee answering for itself.
      {"guest reminder", guest_, guest_, reminder, 0},
      {"guest byte 58", guest_, guest_, flag(58), 0},
      {"guest byte 59", guest_, guest_, flag(59), 0},
      {"guest byte 61", guest_, guest_, flag(61), 0},
      {"guest byte 63", guest_, guest_, flag(63), 0},
      {"guest byte 56", guest_, guest_, flag(56), CAL_ATTENDEE_INVALID},
      {"guest byte 57", guest_, guest_, flag(57), CAL_ATTENDEE_INVALID},
      {"guest byte 60", guest_, guest_, flag(60), CAL_ATTENDEE_INVALID},
      {"guest byte 62", guest_, guest_, flag(62), CAL_ATTENDEE_INVALID},
      {"guest u32 at 20", guest_, guest_, reply, CAL_ATTENDEE_INVALID},
      {"guest u32 at 48", guest_, guest_, word48, CAL_ATTENDEE_INVALID},
      // The owner changing another's attendance: the other half.
      {"owner byte 56", owner_, guest_, flag(56), 0},
      {"owner byte 60", owner_, guest_, flag(60), 0},
      {"owner u32 at 20", owner_, guest_, reply, 0},
      {"owner u32 at 48", owner_, guest_, word48, 0},
      {"owner reminder", owner_, guest_, reminder, CAL_ATTENDEE_INVALID},
      {"owner byte 58", owner_, guest_, flag(58), CAL_ATTENDEE_INVALID},
      {"owner byte 61", owner_, guest_, flag(61), CAL_ATTENDEE_INVALID},
      {"owner byte 63", owner_, guest_, flag(63), CAL_ATTENDEE_INVALID},
      // The owner's own attendance is only value-checked.
      {"owner's own reminder and reply", owner_, owner_,
       [](AttendeeRec& a) {
         // One write changes a field from each half, which neither a plain attendee nor the owner
         // could do to a guest's attendance.
         a.reminder.lead = 15;
         a.u32_20 = 2;
       },
       0},
      {"owner's own reply beyond 2", owner_, owner_, [](AttendeeRec& a) { a.u32_20 = 3; }, CAL_ATTENDEE_INVALID},
      {"a flag byte beyond 1", owner_, owner_, [](AttendeeRec& a) { a.attendeeFlags[0] = 2; },
       CAL_ATTENDEE_INVALID},
      // SYSOP is not checked at all.
      {"SYSOP anything", XItemId{kSysopItem, kNode}, guest_,
       [](AttendeeRec& a) {
         a.u32_48 = 9;
         a.reminder.lead = 99;
       },
       0},
  };
  for (const auto& c : cases) {
    // Read again each round, because accepted rows have changed the node. Only the edit then
    // differs from what is stored.
    AttendeeRec next = Attendee(ev, 1, c.attendee);
    c.edit(next);
    As(c.acting);
    const std::string before = Image();
    EXPECT_EQ(db_EvInstAttWrite(ctx(), 0, next), c.expected) << c.what;
    As(kSysopItem);
    if (c.expected != 0) {
      EXPECT_TRUE(Image() == before) << c.what;
    } else {
      const AttendeeRec got = Attendee(ev, 1, c.attendee);
      EXPECT_EQ(got.u32_48, next.u32_48) << c.what;
      EXPECT_EQ(got.reminder.lead, next.reminder.lead) << c.what;
      // Compares the eight bytes 56 to 63 together, so a write that also disturbed a neighbouring
      // flag would fail.
      EXPECT_EQ(std::memcmp(got.attendeeFlags, next.attendeeFlags, 8), 0) << c.what;
    }
  }
}

// An attendee's answer changes that attendance alone; the event stays
// unstamped. The owner's change of an attendance stamps the event.
TEST_F(EventChangeTest, AnAttendeesReplyChangesOnlyThatAttendee) {
  const XEventId ev = MakeEvent(owner_, {owner_, guest_, remote_}, {{kDay10 + 600, 60}, {kDay10 + 2000, 60}});
  const EventRec eventBefore = Event(ev);
  const AttendeeRec ownerBefore = Attendee(ev, 1, owner_);
  const AttendeeRec otherInstance = Attendee(ev, 2, guest_);
  AttendeeRec reply = Attendee(ev, 1, guest_);
  // These three edits lie in the attendee's own half, so the write passes the role check.
  reply.attendeeFlags[61 - 56] = 0;
  reply.attendeeFlags[58 - 56] = 1;
  reply.reminder.lead = 10;
  reply.day = 0;  // the day is the engine's
  As(guest_);
  ASSERT_EQ(db_EvInstAttWrite(ctx(), 0, reply), 0u);
  const AttendeeRec got = Attendee(ev, 1, guest_);
  EXPECT_EQ(got.attendeeFlags[58 - 56], 1);
  EXPECT_EQ(got.attendeeFlags[61 - 56], 0);
  EXPECT_EQ(got.reminder.lead, 10u);
  // The 0 sent in the reply is not stored: the day follows from the start, 13560 / 1440 + 1 = 10.
  EXPECT_EQ(got.day, 10u);
  const AttendeeRec ownerAfter = Attendee(ev, 1, owner_);
  const AttendeeRec otherAfter = Attendee(ev, 2, guest_);
  const EventRec eventAfter = Event(ev);
  EXPECT_TRUE(Bytes(ownerAfter) == Bytes(ownerBefore));
  EXPECT_TRUE(Bytes(otherAfter) == Bytes(otherInstance));
  // Equal bytes cover the modification time and the modifier too, so the answer has left no mark
  // on the event.
  EXPECT_TRUE(Bytes(eventAfter) == Bytes(eventBefore));
  // The remote node hears of it, naming the attendee.
  std::vector<RequestRec> queued = Requests();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].TrCode, TRCODE_ZWSEVENTATTEND);
  EXPECT_EQ(queued[0].NodeId, kRemote);
  EXPECT_TRUE(SameItem(queued[0].DataXItemId, guest_));
  EXPECT_EQ(queued[0].Data3, 1u);

  // The owner changing the guest's attendance stamps the event.
  AttendeeRec byOwner = Attendee(ev, 1, guest_);
  // The word at 20 is in the owner's half. Unlike the guest's answer, this write counts as a
  // change of the event and advances its modification time.
  byOwner.u32_20 = 1;
  As(owner_);
  ASSERT_EQ(db_EvInstAttWrite(ctx(), 0, byOwner), 0u);
  EXPECT_GT(Event(ev).modified, eventBefore.modified);

  // A remote attendee's answer written here advances its stamp.
  const XAttendeeId remoteAtt{{ev, 1, 0}, remote_};
  const std::uint32_t stamp = StampTime(remoteAtt);
  As(remote_);
  AttendeeRec far = Attendee(ev, 1, remote_);
  far.reminder.lead = 30;
  ASSERT_EQ(db_EvInstAttWrite(ctx(), 0, far), 0u);
  EXPECT_GT(StampTime(remoteAtt), stamp);
  EXPECT_EQ(db_EvInstAttWrite(ctx(), 0, AttendeeRec{}), CAL_ATTENDEE_NOT_FOUND);
}

// On a copy of another node's event, the change goes back to that node with
// the stamp one second past the stored one.
TEST_F(EventChangeTest, AnAnswerToAForeignEventGoesToItsNode) {
  const XEventId ev = MakeEvent(remote_, {remote_, guest_}, {{kDay10, 60}}, 0, kRemote);
  const XAttendeeId id{{ev, 1, 0}, guest_};
  // 5000 lies far behind the current clock, so the 5001 expected below can only come from adding
  // one to the stored stamp and not from the time of the write.
  Write([&] { ASSERT_EQ(TimeStampSet(ctx(), TS_ATTENDEE, &id, 5000), 0u); });
  As(guest_);
  AttendeeRec reply = Attendee(ev, 1, guest_);
  reply.reminder.lead = 20;
  ASSERT_EQ(db_EvInstAttWrite(ctx(), 0, reply), 0u);
  EXPECT_EQ(StampTime(id), 5001u);
  const std::vector<RequestRec> queued = Requests();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].TrCode, TRCODE_ZWSEVENTATTEND);
  EXPECT_EQ(queued[0].NodeId, kRemote);
  // Data2 names the node the event belongs to: the remote one here, the local one for the node's
  // own events.
  EXPECT_EQ(queued[0].Data2, kRemote);
}

TEST_F(EventChangeTest, AddingAttendees) {
  const XEventId ev = MakeEvent(owner_, {owner_, guest_}, {{kDay10 + 600, 60}, {kDay10 + 2000, 60}});
  Write([&] {
    ItemRec rec = Stored(stranger_);
    rec.itemFlags |= 1;  // wants notices
    rec.g_436[0].lead = 25;
    // d_recwrite overwrites the current record, so the item has to be looked up again just before
    // it, even though its contents are already in hand.
    ASSERT_EQ(ItemGetByXItemId(ctx(), stranger_, nullptr), 0u);
    ASSERT_EQ(d_recwrite(&rec, ctx().task, ctx().nodeDb), 0);
  });
  As(owner_);
  ASSERT_EQ(db_EvInstAttAdd(ctx(), 0, Inst(ev, 1), stranger_), 0u);
  AttendeeRec fresh{};
  AttendeeRecordClear(fresh, 2);
  const AttendeeRec got = Attendee(ev, 1, stranger_);
  // The new attendance takes its reminder from the item's stored default, the 25 set above.
  EXPECT_EQ(got.reminder.lead, 25u);
  EXPECT_EQ(got.start, kDay10 + 600);
  EXPECT_EQ(got.day, 10u);
  EXPECT_EQ(got.attendeeBits, fresh.attendeeBits);
  EXPECT_EQ(Instance(ev, 1).attendeeCount, 3u);
  // The call adds the attendee to one instance. The other instance keeps its count of 2.
  EXPECT_EQ(Instance(ev, 2).attendeeCount, 2u);
  EXPECT_TRUE(DayKeyFinds(stranger_, 10, ev));
  std::vector<RequestRec> queued = Requests();
  ASSERT_EQ(queued.size(), 1u);  // the notice; no remote node
  EXPECT_EQ(queued[0].TrCode, TRCODE_ZWSNOTIFYEVENT);
  EXPECT_EQ(queued[0].NodeId, kNode);
  EXPECT_TRUE(SameItem(queued[0].XItemId, owner_));
  EXPECT_TRUE(SameItem(queued[0].DataXItemId, stranger_));

  // The owner added to a further instance: no marks, no notice.
  Write([&] {
    ItemRec rec = Stored(owner_);
    // The owner wants notices as well, so the missing notice below comes from its being the owner
    // and not from its settings.
    rec.itemFlags |= 1;
    ASSERT_EQ(ItemGetByXItemId(ctx(), owner_, nullptr), 0u);
    ASSERT_EQ(d_recwrite(&rec, ctx().task, ctx().nodeDb), 0);
  });
  const XEventId other = MakeEvent(owner_, {guest_}, {{kDay10, 60}});
  ASSERT_EQ(db_EvInstAttAdd(ctx(), 0, Inst(other, 1), owner_), 0u);
  EXPECT_EQ(Attendee(other, 1, owner_).attendeeBits, fresh.attendeeBits);
  EXPECT_EQ(Attendee(other, 1, owner_).attendeeFlags[2], fresh.attendeeFlags[2]);
  EXPECT_EQ(Requests().size(), 1u);

  // A user of a remote node: both counts rise, the node hears, a stamp is made.
  ASSERT_EQ(db_EvInstAttAdd(ctx(), 0, Inst(ev, 2), remote_), 0u);
  // The event counts remote attendances over all its instances, each instance only its own, so
  // instance 1 stays at 0.
  EXPECT_EQ(Event(ev).remoteAttendeeCount, 1u);
  EXPECT_EQ(Instance(ev, 2).remoteAttendeeCount, 1u);
  EXPECT_EQ(Instance(ev, 1).remoteAttendeeCount, 0u);
  queued = Requests();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[1].TrCode, TRCODE_ZWSATTENDADD);
  EXPECT_EQ(queued[1].NodeId, kRemote);
  EXPECT_TRUE(SameItem(queued[1].DataXItemId, remote_));
  EXPECT_EQ(queued[1].Data3, 2u);
  // The remote user did not attend when the event was made, so this stamp can only come from the
  // addition.
  EXPECT_GT(StampTime({{ev, 2, 0}, remote_}), 0u);

  // Refusals change nothing, although the counts were written before the
  // duplicate showed.
  const XEventId holiday = MakeEvent(XItemId{kHolidayopItem, kNode}, {owner_}, {{kDay10, 1}}, 1);
  const std::string before = Image();
  // Each row breaks one rule. The holiday row acts as SYSOP, so the right is there and the remote
  // attendee is what is refused. The room owns nothing here, yet it gets the resource refusal and
  // not CAL_NO_RIGHT, so that check comes first.
  const struct {
    const char* what;
    XItemId acting;
    XInstanceId instance;
    XItemId item;
    std::uint32_t mode;
    MV_Status expected;
  } refused[] = {
      {"already attends", owner_, Inst(ev, 1), guest_, 0, CAL_ALREADY_ATTENDS},
      {"unknown item", owner_, Inst(ev, 1), XItemId{999, kNode}, 0, CAL_ITEM_NOT_FOUND},
      {"an operator", owner_, Inst(ev, 1), XItemId{kSysopItem, kNode}, 0, CAL_RESERVED_ITEM},
      {"the highest reserved id", owner_, Inst(ev, 1), XItemId{255, kNode}, 0, CAL_RESERVED_ITEM},
      {"unknown instance", owner_, Inst(ev, 9), room_, 0, CAL_INSTANCE_NOT_FOUND},
      {"holiday, remote attendee", XItemId{kSysopItem, kNode}, Inst(holiday, 1), remote_, 0, CAL_NOT_LOCAL_ITEM},
      {"resource signed on for itself", room_, Inst(ev, 1), room_, 0, CAL_RESOURCE_REFUSED},
      {"mode", owner_, Inst(ev, 1), room_, 1, CAL_BAD_MODE},
  };
  for (const auto& r : refused) {
    As(r.acting);
    EXPECT_EQ(db_EvInstAttAdd(ctx(), r.mode, r.instance, r.item), r.expected) << r.what;
    As(kSysopItem);
    EXPECT_TRUE(Image() == before) << r.what;
  }
  EXPECT_EQ(logs_.Read("ops.log"), "");
}

// ------------------------------------------------------------ comment and attachment

TEST_F(EventChangeTest, CommentsAndAttachmentsAreReplacedAndRemoved) {
  const XEventId ev = MakeEvent(owner_, {owner_, remote_}, {{kDay10, 60}});
  const XItemId streamop{kStreamopItem, kNode};
  As(owner_);
  const std::uint32_t first = MakeStream(streamop);
  ASSERT_EQ(db_EvInstCommentReplace(ctx(), 0, Inst(ev, 1), first), 0u);
  EXPECT_EQ(Event(ev).commentStream, first);
  // Replacing the comment moves the uploaded stream from STREAMOP to the event's owner.
  EXPECT_TRUE(SameItem(StreamOwner(first), owner_));
  const std::uint32_t second = MakeStream(streamop);
  ASSERT_EQ(db_EvInstCommentReplace(ctx(), 0, Inst(ev, 1), second), 0u);
  EXPECT_FALSE(StreamExists(first));
  EXPECT_EQ(Event(ev).commentStream, second);

  Attachment file{};
  file.u32_0 = 1;
  file.kind = 1;
  file.code = 1;
  std::strcpy(file.text_20, "plan.txt");
  const std::uint32_t attached = MakeStream(streamop);
  ASSERT_EQ(db_EvInstAttachReplace(ctx(), 0, Inst(ev, 1), attached, file), 0u);
  // The attachment passed in carries no stream id; the call puts in the stream given beside it.
  EXPECT_EQ(Event(ev).attachment.streamId, attached);
  EXPECT_STREQ(Event(ev).attachment.text_20, "plan.txt");
  EXPECT_TRUE(SameItem(StreamOwner(attached), owner_));

  Attachment bad = file;
  bad.kind = 3;
  // Made before the image is taken, because the image includes stream records. The refused call
  // must leave this stream as it is, neither deleted nor handed over.
  const std::uint32_t refusedStream = MakeStream(streamop);
  const std::string before = Image();
  EXPECT_EQ(db_EvInstAttachReplace(ctx(), 0, Inst(ev, 1), refusedStream, bad), CAL_ATTACHMENT_INVALID);
  EXPECT_TRUE(Image() == before);
  EXPECT_NE(logs_.Read("ops.log").find("db_EvInstAttachReplace: AttachmentCheck"), std::string::npos);

  ASSERT_EQ(db_EvInstAttachRemove(ctx(), 0, Inst(ev, 1)), 0u);
  EXPECT_FALSE(StreamExists(attached));
  const EventRec got = Event(ev);
  // Removal clears the whole attachment, name and kind included, and not just its stream id.
  EXPECT_TRUE(Bytes(got.attachment) == std::string(sizeof(Attachment), '\0'));
  ASSERT_EQ(db_EvInstCommentRemove(ctx(), 0, Inst(ev, 1)), 0u);
  EXPECT_FALSE(StreamExists(second));
  EXPECT_EQ(Event(ev).commentStream, 0u);
  // With nothing left to remove, a second removal answers CAL_NO_STREAM and queues nothing.
  EXPECT_EQ(db_EvInstCommentRemove(ctx(), 0, Inst(ev, 1)), CAL_NO_STREAM);
  EXPECT_EQ(db_EvInstAttachRemove(ctx(), 0, Inst(ev, 1)), CAL_NO_STREAM);
  // Every stored change is told to the remote node.
  const std::vector<RequestRec> queued = Requests();
  // Two comment replacements, one attachment replacement and two removals. The three refused calls
  // add none.
  EXPECT_EQ(queued.size(), 5u);
  for (const RequestRec& r : queued) EXPECT_EQ(r.TrCode, TRCODE_ZWSEVENTMODIFIED);
}

TEST_F(EventChangeTest, AReplacedCommentWhoseStreamVanishedIsLoggedAndReplaced) {
  const XEventId ev = MakeEvent(owner_, {owner_}, {{kDay10, 60}});
  Write([&] {
    EventRec e = Event(ev);
    // Leaves the event naming a stream that does not exist, a state the owner must still be able
    // to get out of.
    e.commentStream = 4711;  // no such stream
    ASSERT_EQ(EventModify(ctx(), e), 0u);
  });
  As(owner_);
  // Stream 0 stands for no comment. The old stream cannot be deleted because it is gone, but that
  // does not stop the change: it is logged and the event's field is cleared.
  ASSERT_EQ(db_EvInstCommentReplace(ctx(), 0, Inst(ev, 1), 0), 0u);
  EXPECT_EQ(Event(ev).commentStream, 0u);
  EXPECT_NE(logs_.Read("ops.log").find("db_EvInstCommentReplace: missing comment stream for event"),
            std::string::npos);
}

}  // namespace
}  // namespace evchangetest
