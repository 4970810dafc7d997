// Instance copies: a copy as a new event takes the title, class, access,
// attachment description, attendees and copies of the streams; who may copy
// what; a holiday copied without the right; a copy into the same event and
// its instance id; and a failed copy that leaves no stream copy behind.
#include "caldb/events.h"

#include <string>

#include "caldb/requestq.h"
#include "caldb/security.h"
#include "evdelete_fixture.h"
#include "streams_internal.h"
#include "eventdelete_internal.h"

namespace {

using namespace evdeltest;

// Adds to the event fixture a way to read a stream's text back and a way to set an item's notice
// flag; both go to the database layer directly, not through db_EvInstCopy.
class EventCopyTest : public EventFixture {
 protected:
  // Reads as the kSysopItem item, whoever is signed on, so a test can look into streams of any
  // owner. One read of at most 64 bytes from offset 0 is made and left is not checked, so a longer
  // text would come back cut.
  std::string StreamText(std::uint32_t id) {
    char buffer[64] = {};
    std::uint32_t read = 0, left = 0;
    EXPECT_EQ(StreamGet(ctx(), {kSysopItem, kNode}, id, 0, std::as_writable_bytes(std::span(buffer)), &read,
                        &left),
              0u);
    return std::string(buffer, read);
  }
  // Sets the lowest bit of itemFlags and keeps the others, by reading the whole record first. The
  // lookup must come right before d_recwrite, which writes to the current record.
  void NotifyMe(XItemId item) {
    Write([&] {
      ItemRec rec{};
      ASSERT_EQ(ItemGetByXItemId(ctx(), item, &rec), 0u);
      rec.itemFlags |= 1;
      ASSERT_EQ(d_recwrite(&rec, ctx().task, ctx().nodeDb), 0);
    });
  }
};

TEST_F(EventCopyTest, ACopyAsANewEventTakesTheEventTheAttendeesAndCopiesOfTheStreams) {
  // The two spans differ in length, 60 and 90, so that the copy's duration shows which instance it
  // was taken from.
  const XEventId ev = Event({.owner = kAnna,
                             .attendees = {kAnna, kBob, kFar},
                             .spans = {{1440, 60}, {2880, 90}},
                             .access = 2,
                             .comment = "bring the figures",
                             .attached = "1. budget"});
  EventRec source{};
  ASSERT_EQ(EventGetByXEventId(ctx(), ev.eventId, ev.nodeId, &source), 0u);
  As(kBob.itemId);  // an attendee, not the owner

  XInstanceId copy{};
  // Mode 0 asks for a new event, and bit 31 keeps notices out of the request queue. The source is
  // instance 2 and the new start is 10000.
  ASSERT_EQ(db_EvInstCopy(ctx(), 0x80000000u, &copy, {ev, 2, 0}, 10000), 0u);
  ASSERT_NE(copy.xEventId.eventId, ev.eventId);
  EXPECT_EQ(copy.xEventId.nodeId, kNode);
  // Numbering starts afresh in the new event: source instance 2 becomes instance 1.
  EXPECT_EQ(copy.instanceId, 1u);

  EventRec made{};
  ASSERT_EQ(EventGetByXEventId(ctx(), copy.xEventId.eventId, kNode, &made), 0u);
  EXPECT_STREQ(made.title, source.title);
  EXPECT_EQ(made.access, 2u);
  EXPECT_EQ(made.eventClass, source.eventClass);
  EXPECT_STREQ(made.attachment.text_20, "agenda.txt");
  // The copy belongs to the one who made it, Bob, and not to Anna, who owns the source.
  EXPECT_TRUE(SameItem(made.owner, kBob));
  // Counted per instance: one remote attendee in one instance gives 1.
  EXPECT_EQ(made.remoteAttendeeCount, 1u);
  ASSERT_NE(made.commentStream, 0u);
  ASSERT_NE(made.attachment.streamId, 0u);
  // A different id with the same text proves that the stream was duplicated and not shared between
  // the two events.
  EXPECT_NE(made.commentStream, source.commentStream);
  EXPECT_EQ(StreamText(made.commentStream), "bring the figures");
  EXPECT_EQ(StreamText(made.attachment.streamId), "1. budget");
  StreamRec head{};
  ASSERT_EQ(StreamGetByStreamId(ctx(), made.commentStream, &head), 0u);
  EXPECT_TRUE(SameItem(head.STREAMOWNERKEY, kBob));

  const auto instances = Instances(copy.xEventId);
  ASSERT_EQ(instances.size(), 1u);
  EXPECT_EQ(instances[0].start, 10000u);
  // 90 is the length of instance 2; 60 would mean that the first instance was copied.
  EXPECT_EQ(instances[0].duration, 90u);
  EXPECT_EQ(instances[0].attendeeCount, 3u);
  EXPECT_EQ(Attendances(copy.xEventId).size(), 3u);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);  // no notices with bit 31
  EXPECT_EQ(requests[0].TrCode, TRCODE_ZWSEVENTCREATED);
  EXPECT_EQ(requests[0].NodeId, 8u);
  EXPECT_EQ(requests[0].Data1, copy.xEventId.eventId);

  // The source is as it was.
  EXPECT_EQ(Instances(ev).size(), 2u);
  // Three attendees in each of two instances make 6 attendances, unchanged by the copy.
  EXPECT_EQ(Attendances(ev).size(), 6u);
  EXPECT_TRUE(StreamExists(source.commentStream));
}

TEST_F(EventCopyTest, WhoMayCopyWhat) {
  const XEventId open = Event({.owner = kAnna, .attendees = {kAnna, kBob}, .spans = {{1440, 60}}, .access = 3});
  // The room is an attendee here, so its refusal in the table comes from being a resource and not
  // from being a stranger.
  const XEventId closed = Event({.owner = kAnna, .attendees = {kAnna, kBob, kRoom}, .spans = {{1440, 60}}});
  struct Case {
    const char* what;
    XItemId actor;
    XEventId event;
    std::uint32_t mode;
    MV_Status expected;
  };
  const Case cases[] = {
      {"the owner, as a new event", kAnna, closed, 0, 0},
      {"the owner, into the event", kAnna, closed, 1, 0},
      {"an attendee, as a new event", kBob, closed, 0, 0},
      {"an attendee, into an event it may not change", kBob, closed, 1, CAL_NO_RIGHT},
      {"anybody may copy an open event, but its streams only for owner and attendees", kCleo, open, 0,
       CAL_NO_RIGHT},
      {"anybody may copy an open event, but into it only who may change it", kCleo, open, 1, CAL_NO_RIGHT},
      {"a stranger", kCleo, closed, 0, CAL_NO_RIGHT},
      {"an operator", {kSysopItem, kNode}, closed, 0, CAL_RESERVED_ITEM},
      {"nobody signed on", {}, closed, 0, CAL_NOT_SIGNED_ON},
      {"a resource for itself", kRoom, closed, 0, CAL_RESOURCE_REFUSED},
      {"mode 2", kAnna, closed, 2, CAL_BAD_MODE},
  };
  // The cases run on one database and the copies that succeed stay in it, so the snapshot is taken
  // anew for each case, after the sign-on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    As(c.actor.itemId, c.actor.nodeId);
    const std::string before = Snapshot();
    // Filled with ones beforehand, so that the zeros expected after a refusal must have been
    // written by the call.
    XInstanceId out{{1, 1, 1}, 1, 1};
    // Bit 31 is added to every mode. It is not what makes mode 2 fail, since modes 0 and 1 pass
    // with it.
    const MV_Status st = db_EvInstCopy(ctx(), c.mode | 0x80000000u, &out, {c.event, 1, 0}, 5000);
    EXPECT_EQ(st, c.expected);
    if (st != 0) {
      EXPECT_EQ(Snapshot(), before);
      EXPECT_EQ(out.xEventId.eventId, 0u);
      EXPECT_EQ(out.instanceId, 0u);
    } else {
      EXPECT_NE(out.instanceId, 0u);
    }
  }
  // The class rule between source and target, asked directly.
  const XEventId holiday =
      Event({.owner = {kHolidayopItem, kNode}, .attendees = {kAnna}, .spans = {{1440, 1}}, .eventClass = 1});
  // The table shows db_EvInstCopy turning this operator away, so the rule is put to
  // CanCopyInstance itself.
  As(kSysopItem);
  Write([&] {
    EXPECT_EQ(CanCopyInstance(ctx(), {closed, 1, 0}, holiday, nullptr, nullptr, nullptr), CAL_COPY_CLASS_MISMATCH);
  });
  // With the holiday as both source and target the classes agree, and the same operator is let
  // through.
  Write([&] { EXPECT_EQ(CanCopyInstance(ctx(), {holiday, 1, 0}, holiday, nullptr, nullptr, nullptr), 0u); });
}

TEST_F(EventCopyTest, AHolidayCopiedWithoutTheRightBecomesTheUsersOwnEvent) {
  const XEventId holiday =
      Event({.owner = {kHolidayopItem, kNode}, .attendees = {kAnna, kBob}, .spans = {{1440, 1}}, .eventClass = 1});
  As(kAnna.itemId);
  XInstanceId copy{};
  ASSERT_EQ(db_EvInstCopy(ctx(), 0x80000000u, &copy, {holiday, 1, 0}, 2880), 0u);
  EventRec made{};
  ASSERT_EQ(EventGetByXEventId(ctx(), copy.xEventId.eventId, kNode, &made), 0u);
  // The class changes from 1 to 4 instead of the copy being refused; Anna gets this far as an
  // attendee.
  EXPECT_EQ(made.eventClass, 4u);
  EXPECT_TRUE(SameItem(made.owner, kAnna));
  // Into the holiday itself she may not copy: she may not change it.
  EXPECT_EQ(db_EvInstCopy(ctx(), 1, &copy, {holiday, 1, 0}, 2880), CAL_NO_RIGHT);
}

TEST_F(EventCopyTest, ACopyIntoTheSameEventTakesTheNextIdOrTheLowestFreeOne) {
  const XEventId ev = Event({.owner = kAnna, .attendees = {kAnna, kBob, kFar}, .spans = {{1440, 60}, {2880, 60}}});
  NotifyMe(kBob);
  As(kAnna.itemId);
  XInstanceId copy{};
  // Mode 1 copies into the source event. Bit 31 is left out, so that the notice for Bob is queued.
  ASSERT_EQ(db_EvInstCopy(ctx(), 1, &copy, {ev, 2, 0}, 7000), 0u);
  EXPECT_EQ(copy.xEventId.eventId, ev.eventId);
  // Ids 1 and 2 are taken, so the next one after the highest is 3.
  EXPECT_EQ(copy.instanceId, 3u);
  InstanceRec made{};
  ASSERT_EQ(InstanceGetByXInstanceId(ctx(), ev.eventId, kNode, 3, &made), 0u);
  EXPECT_EQ(made.start, 7000u);
  EXPECT_EQ(made.attendeeCount, 3u);
  EXPECT_EQ(made.remoteAttendeeCount, 1u);
  EventRec stored{};
  ASSERT_EQ(EventGetByXEventId(ctx(), ev.eventId, kNode, &stored), 0u);
  // Two instances with one remote attendee each gave 2, and the new instance adds 1.
  EXPECT_EQ(stored.remoteAttendeeCount, 3u);
  // Bob is told of the new instance (not of a new event); Fay's node of the instance.
  std::vector<std::uint32_t> codes;
  for (const auto& r : Requests()) {
    codes.push_back(r.TrCode);
    EXPECT_EQ(r.Data3, 3u);
  }
  // The comparison is exact, so both the number of requests and their order count.
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{TRCODE_ZWSNOTIFYNEWEVENT, TRCODE_ZWSINSTANCEADDED}));

  // With instance id 65535 taken, the lowest free id is given.
  Write([&] {
    // The record is put in by hand, and the order matters: the event is made current, then set as
    // owner of the set, then the new record is stored and connected as the current one.
    InstanceRec last = made;
    last.xInstanceId.instanceId = 65535;
    ASSERT_EQ(XEventIdExist(ctx(), ev.eventId, kNode), 0u);
    ASSERT_EQ(d_setor(EVENTINSTANCESET, ctx().task, ctx().nodeDb), 0);
    ASSERT_EQ(d_fillnew(INSTANCEREC, &last, ctx().task, ctx().nodeDb), 0);
    ASSERT_EQ(d_connect(EVENTINSTANCESET, ctx().task, ctx().nodeDb), 0);
  });
  ASSERT_EQ(db_EvInstCopy(ctx(), 0x80000001u, &copy, {ev, 1, 0}, 7000), 0u);
  // Nothing can follow 65535 in a 16-bit id, so the search goes back to the low end: 1, 2 and 3
  // are taken, 4 is free.
  EXPECT_EQ(copy.instanceId, 4u);
}

TEST_F(EventCopyTest, AFailedCopyLeavesNoStreamCopyBehind) {
  // The event has both a comment and an attachment, so a failing copy has streams it could leave
  // behind.
  const XEventId ev =
      Event({.owner = kAnna, .attendees = {kAnna}, .spans = {{1440, 60}}, .comment = "c", .attached = "a"});
  As(kAnna.itemId);
  const std::string before = Snapshot();
  XInstanceId copy{};
  EXPECT_EQ(db_EvInstCopy(ctx(), 0, &copy, {ev, 1, 0}, 0), CAL_COPY_START_ZERO);
  // The instance lasts 60, so a start of 4294967236 would end at 4294967296, one more than 32 bits
  // hold.
  EXPECT_EQ(db_EvInstCopy(ctx(), 0, &copy, {ev, 1, 0}, 4294967295u - 59), CAL_COPY_TIME_OVERFLOW);
  EXPECT_EQ(db_EvInstCopy(ctx(), 0, &copy, {ev, 9, 0}, 5000), CAL_INSTANCE_NOT_FOUND);
  EXPECT_EQ(Snapshot(), before);  // no stream is left with STREAMOP
  // A comment stream that vanished leaves the copy without comment.
  EventRec source{};
  ASSERT_EQ(EventGetByXEventId(ctx(), ev.eventId, kNode, &source), 0u);
  // Only the comment stream is deleted; the attachment stays, to show that the two are copied
  // independently.
  Write([&] { ASSERT_EQ(StreamDelete(ctx(), kAnna, source.commentStream), 0u); });
  ASSERT_EQ(db_EvInstCopy(ctx(), 0x80000000u, &copy, {ev, 1, 0}, 5000), 0u);
  EventRec made{};
  ASSERT_EQ(EventGetByXEventId(ctx(), copy.xEventId.eventId, kNode, &made), 0u);
  EXPECT_EQ(made.commentStream, 0u);
  EXPECT_NE(made.attachment.streamId, 0u);
}

}  // namespace
