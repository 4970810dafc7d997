// Event creation over the wire against a real kalengd: the event with its
// attendees, instances numbered in the order sent, comment and attachment;
// the requests refused before or by the creation, which leave no event and
// no uploaded stream behind.
#include <string>

#include <algorithm>

#include "caldb/idtypes.h"
#include "recaccess.h"
#include "caldb/streams.h"
#include "evwire_fixture.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "streams_internal.h"

namespace {

using kalvor::AttendeeRec;
using kalvor::EventRec;
using kalvor::InstanceRec;
using kalvor::StreamRec;
using kalvor::XItemId;

constexpr std::uint32_t kMonday = 12000 * 1440;  // a day in 2023, in minutes

// Creates events over the wire and then, with the engine stopped, reads the node directly to see
// what was stored. The helpers scan a record type and fetch a stream's bytes.
class EventCreateWire : public evwire::EventWire {
 protected:
  // Walks the records of one type and stops at the first nonzero status. Rec must be the structure
  // that belongs to the type passed in, because the record is read straight into it.
  template <typename Rec>
  static std::vector<Rec> All(SessionContext& ctx, std::int32_t type) {
    std::vector<Rec> out;
    for (DB_STATUS st = d_recfrst(type, ctx.task, ctx.nodeDb); st == 0; st = d_recnext(ctx.task, ctx.nodeDb)) {
      Rec rec{};
      EXPECT_EQ(d_recread(&rec, ctx.task, ctx.nodeDb), 0);
      out.push_back(rec);
    }
    return out;
  }
  // Reads from offset 0 into a buffer far larger than the 5000 bytes stored here, then cuts it to
  // the number of bytes read. An exact comparison with the text sent therefore also checks the
  // length.
  static std::string StreamText(SessionContext& ctx, std::uint32_t id) {
    std::string bytes(100000, '\0');
    std::uint32_t read = 0;
    std::uint32_t left = 0;
    EXPECT_EQ(StreamGet(ctx, {kSysopItem, 1}, id, 0, std::as_writable_bytes(std::span(bytes)), &read, &left), 0u);
    bytes.resize(read);
    return bytes;
  }
};

TEST_F(EventCreateWire, AnEventWithAttendeesARoomTwoInstancesACommentAndAnAttachment) {
  const std::string comment = "Budget review: bring the figures";
  const std::string attachment(5000, 'f');
  TrHandle ann = Session(Ann());
  KalXId id{};
  // Sent with the later start first. Had the engine numbered the instances by time, instance 1
  // would start at minute 540 and not at 600.
  const evwire::Occurrence later{kMonday + 600, 60, 1}, earlier{kMonday + 540, 30, 0};
  ASSERT_EQ(Create(ann, Event(0, "Budget"), {Bob(), Cid(), Room()}, {later, earlier}, comment, attachment, &id),
            0u);
  EXPECT_NE(id.id, 0u);
  EXPECT_EQ(id.nodeId, 1);
  Close(ann);
  StopEngine();

  engtest::NodeSession s(nodeDir_, 1);
  EventRec event{};
  ASSERT_EQ(EventGetByXEventId(s.ctx(), id.id, 1, &event), 0u);
  EXPECT_TRUE(SameItem(event.owner, XItemId{Ann(), 1}));
  EXPECT_STREQ(event.title, "Budget");
  EXPECT_EQ(StreamText(s.ctx(), event.commentStream), comment);
  EXPECT_EQ(StreamText(s.ctx(), event.attachment.streamId), attachment);
  for (std::uint32_t stream : {event.commentStream, event.attachment.streamId}) {
    StreamRec head{};
    ASSERT_EQ(StreamGetByStreamId(s.ctx(), stream, &head), 0u);
    // The uploaded streams must belong to Ann, who created the event, just as the event does.
    EXPECT_TRUE(SameItem(head.STREAMOWNERKEY, XItemId{Ann(), 1}));
  }
  const struct {
    std::uint16_t instance;
    evwire::Occurrence sent;
  } wanted[] = {{1, later}, {2, earlier}};
  for (const auto& w : wanted) {
    SCOPED_TRACE(w.instance);
    InstanceRec instance{};
    ASSERT_EQ(InstanceGetByXInstanceId(s.ctx(), id.id, 1, w.instance, &instance), 0u);
    EXPECT_EQ(instance.start, w.sent.start);
    EXPECT_EQ(instance.duration, w.sent.duration);
    EXPECT_EQ(instance.instanceFlags, w.sent.flags);
    // Bob, Cid and the room. Ann owns the event but was not listed, so she is not counted.
    EXPECT_EQ(instance.attendeeCount, 3u);
  }
  std::vector<std::uint16_t> attending;
  for (const AttendeeRec& a : All<AttendeeRec>(s.ctx(), kalvor::ATTENDEEREC)) {
    attending.push_back(a.xAttendeeId.xItemId.itemId);
    // Both occurrences lie on one day: minutes 540 and 600 after 12000 full days, and days count
    // from 1.
    EXPECT_EQ(a.day, 12001);
  }
  std::sort(attending.begin(), attending.end());
  // Three attendees at two instances give six attendance records. The records are sorted because
  // the scan promises no useful order, and the expected list relies on the item numbers rising
  // from Bob to Cid to the room.
  EXPECT_EQ(attending, (std::vector<std::uint16_t>{Bob(), Bob(), Cid(), Cid(), Room(), Room()}));
}

TEST_F(EventCreateWire, RefusedCreationsLeaveNoEventAndNoUploadedStream) {
  TrHandle ann = Session(Ann());
  TrHandle nobody = Session(0);
  const evwire::Occurrence hour{kMonday + 600, 60, 0};
  // The zero start stands second, after a valid occurrence, so one good entry does not save the
  // request. For the clock, 0xFFFFFF00 + 0x200 is 0x100000100, which no longer fits in 32 bits and
  // would wrap to 0x100.
  const struct {
    const char* what;
    TrHandle trh;
    std::vector<std::uint16_t> attendees;
    std::vector<evwire::Occurrence> occurrences;
    MV_Status want;
  } cases[] = {
      {"attendee twice", ann, {Bob(), Cid(), Bob()}, {hour}, CAL_RD_DUPLICATE_ITEM},
      {"start 0", ann, {Bob()}, {hour, {0, 60, 0}}, CAL_COPY_START_ZERO},
      {"beyond the clock", ann, {Bob()}, {{0xFFFFFF00u, 0x200, 0}}, CAL_COPY_TIME_OVERFLOW},
      {"no instance", ann, {Bob()}, {}, CAL_EV_NO_INSTANCE},
      {"unknown attendee", ann, {Bob(), 999}, {hour}, CAL_EV_ATTENDEE_NOT_FOUND},
      {"not signed on", nobody, {Bob()}, {hour}, CAL_NOT_SIGNED_ON},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KalXId id{};
    // A comment and a file go along in each case, so a refusal has uploads that could be left
    // behind.
    EXPECT_EQ(Create(c.trh, Event(0, "Refused"), c.attendees, c.occurrences, "comment", "file", &id), c.want);
    EXPECT_EQ(id.id, 0u);
    EXPECT_EQ(id.nodeId, 0);
  }
  // The session goes on; a whole-day class lasts a day whatever is sent.
  KalXId id{};
  // Sent without comment and attachment, so that no stream in the node can come from this one
  // successful creation.
  ASSERT_EQ(Create(ann, Event(3, "Away"), {Ann()}, {{kMonday, 120, 0}}, "", "", &id), 0u);
  Close(ann);
  Close(nobody);
  StopEngine();

  engtest::NodeSession s(nodeDir_, 1);
  const std::vector<EventRec> events = All<EventRec>(s.ctx(), kalvor::EVENTREC);
  // One event in the whole node: the refused ones, titled "Refused", left no record.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_STREQ(events[0].title, "Away");
  const std::vector<InstanceRec> instances = All<InstanceRec>(s.ctx(), kalvor::INSTANCEREC);
  ASSERT_EQ(instances.size(), 1u);
  // The 120 that was sent is replaced by 1 for this event class.
  EXPECT_EQ(instances[0].duration, 1u);
  // As the stored event has no streams, a record found here would be a leftover of a refused
  // creation.
  EXPECT_TRUE(All<StreamRec>(s.ctx(), kalvor::STREAMREC).empty());
}

}  // namespace
