// Reads of one event, instance or attendee, the streams an event names, an
// owner's totals, instance counts and the personal test.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "caldb/events.h"
#include "caldb/streams.h"
#include "evread_fixture.h"

namespace {

using namespace evreadtest;

using ReadTest = ReadFixture;

// Two occurrences with two attendees each give 1 event, 2 instances and 4 attendees. Both lists
// are checked element by element, because callers get them in the reverse of the order in which
// the occurrences were added.
TEST_F(ReadTest, AnEventComesBackWithItsInstancesLastFirstAndItsAttendeesLastReadFirst) {
  const XEventId id = AddEvent(10, kAnna, {{At(5, 540), 60, {kAnna, kBob}}, {At(6, 540), 60, {kAnna, kRoom}}});
  Lists l;
  EventRec event{};
  std::uint32_t events = 0, instances = 0, attendees = 0;
  ASSERT_EQ(db_EventGetById(ctx(), id, kBob, &event, l.instances, l.attendees, &events, &instances, &attendees),
            0u);
  EXPECT_EQ(std::string(event.title), "event 10");
  EXPECT_EQ(events, 1u);
  EXPECT_EQ(instances, 2u);
  EXPECT_EQ(attendees, 4u);
  const auto inst = Elements<XInstanceId, InstanceRec>(l.instances);
  ASSERT_EQ(inst.size(), 2u);
  EXPECT_EQ(inst[0].xInstanceId.instanceId, 2);
  EXPECT_EQ(inst[1].xInstanceId.instanceId, 1);
  // Pairs of instance number and item number. Added as 1/300, 1/301, 2/300, 2/302, they must come
  // back exactly reversed, so the last attendee of the last instance leads.
  std::vector<std::pair<int, int>> order;
  for (const AttendeeRec& a : Elements<XAttendeeId, AttendeeRec>(l.attendees))
    order.emplace_back(a.xAttendeeId.xInstanceId.instanceId, a.xAttendeeId.xItemId.itemId);
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{2, 302}, {2, 300}, {1, 301}, {1, 300}}));

  // Nothing asked: nothing counted.
  ASSERT_EQ(db_EventGetById(ctx(), id, kBob, nullptr, nullptr, nullptr, &events, &instances, &attendees), 0u);
  // The counters still held 1, 2 and 4 from the first read, so a sum of zero shows that the call
  // resets them even when it is given no record or list to fill.
  EXPECT_EQ(events + instances + attendees, 0u);
}

// Each of the three reads fails one level deeper: event 11 does not exist, event 10 has no
// instance 2, and instance 1 of event 10 exists but Bob does not attend it. The status names the
// level that was missing.
TEST_F(ReadTest, AMissingObjectGivesItsNotFoundStatusAndZeroRecordsWithoutALogLine) {
  AddEvent(10, kAnna, {{At(5, 540), 60, {kAnna}}});
  EventRec event{};
  // Filled with a pattern that is not zero, so the zero event number checked below can only come
  // from the call clearing the record on failure.
  std::memset(&event, 0xAB, sizeof event);
  InstanceRec instance{};
  AttendeeRec attendee{};
  std::uint32_t n[3] = {9, 9, 9};
  Lists l;
  EXPECT_EQ(db_EventGetById(ctx(), {11, kNode, 0}, kAnna, &event, l.instances, nullptr, &n[0], &n[1], &n[2]),
            CAL_EVENT_NOT_FOUND);
  EXPECT_EQ(event.xEventId.eventId, 0u);
  EXPECT_EQ(n[0] + n[1] + n[2], 0u);
  EXPECT_EQ(db_EvInstGetById(ctx(), {{10, kNode, 0}, 2, 0}, &event, &instance, nullptr, &n[0]),
            CAL_INSTANCE_NOT_FOUND);
  EXPECT_EQ(db_EvInstAttGetById(ctx(), {{{10, kNode, 0}, 1, 0}, kBob}, &event, &instance, &attendee),
            CAL_ATTENDEE_NOT_FOUND);
  EXPECT_EQ(logs_.Read("ops.log"), "");
}

// Classes 1 and 2 read as 1440 minutes, which is 24 * 60, although 90 were stored. The override
// has to show in the lists of the event read and in the single records of the attendee read alike.
TEST_F(ReadTest, HolidayInstancesAndAttendeesReadAsWholeDaysWhileTheStoredRecordsKeepTheirDuration) {
  for (std::uint16_t cls : {1, 2}) {
    SCOPED_TRACE(cls);
    const XEventId id = AddEvent(20 + cls, XItemId{kHolidayopItem, kNode}, {{At(9, 0), 90, {kAnna}}}, cls);
    Lists l;
    std::uint32_t n[3];
    ASSERT_EQ(db_EventGetById(ctx(), id, kAnna, nullptr, l.instances, l.attendees, &n[0], &n[1], &n[2]), 0u);
    EXPECT_EQ((Elements<XInstanceId, InstanceRec>(l.instances).at(0).duration), 1440u);
    EXPECT_EQ((Elements<XAttendeeId, AttendeeRec>(l.attendees).at(0).duration), 1440u);
    InstanceRec instance{};
    AttendeeRec attendee{};
    ASSERT_EQ(db_EvInstAttGetById(ctx(), {{id, 1, 0}, kAnna}, nullptr, &instance, &attendee), 0u);
    EXPECT_EQ(instance.duration, 1440u);
    EXPECT_EQ(attendee.duration, 1440u);
    // This lower-level read returns the record as stored. Its 90 minutes show that the whole day
    // is put in while answering and is never written back.
    ASSERT_EQ(InstanceGetByXInstanceId(ctx(), id.eventId, kNode, 1, &instance), 0u);
    EXPECT_EQ(instance.duration, 90u);
  }
  // Another class keeps what is stored.
  const XEventId plain = AddEvent(30, kAnna, {{At(9, 0), 90, {kAnna}}}, 3);
  InstanceRec instance{};
  std::uint32_t n = 0;
  ASSERT_EQ(db_EvInstGetById(ctx(), {plain, 1, 0}, nullptr, &instance, nullptr, &n), 0u);
  EXPECT_EQ(instance.duration, 90u);
}

// The count is cut at the limit, and a limit of 0 means no limit.
TEST_F(ReadTest, InstanceCountsStopAtTheLimit) {
  std::vector<Occurrence> five;
  for (std::uint32_t d = 1; d <= 5; ++d) five.push_back({At(d, 600), 30, {kAnna}});
  const XEventId id = AddEvent(40, kAnna, five);
  struct Case {
    std::uint16_t limit;
    std::uint16_t count;
  };
  // With five instances, limit 2 gives 2, limit 0 gives all 5, and limits 5 and 9 also give 5,
  // since a limit at or above the real number changes nothing.
  for (const Case c : {Case{2, 2}, Case{0, 5}, Case{5, 5}, Case{9, 5}}) {
    std::uint16_t count = 0;
    ASSERT_EQ(db_EventNumInstGet(ctx(), 0, id, c.limit, &count), 0u);
    EXPECT_EQ(count, c.count) << c.limit;
  }
  // Starts at 7 so that the 0 below proves the output is cleared even when the mode is refused.
  std::uint16_t count = 7;
  EXPECT_EQ(db_EventNumInstGet(ctx(), 1, id, 0, &count), CAL_BAD_MODE);
  EXPECT_EQ(count, 0);
}

// Asks the same question of the whole event and of its instance 1 alone. The two answers can
// differ, so each has its own expectation.
TEST_F(ReadTest, AnEventIsPersonalOnlyWhenItsOwnerIsTheOneAttendeeOfEveryInstance) {
  struct Case {
    const char* name;
    std::vector<Occurrence> occurrences;
    XItemId asked;
    // The answer expected for the whole event; the one for instance 1 is worked out in the loop
    // from the first occurrence.
    std::uint8_t event;
  };
  const std::vector<Case> cases = {
      {"alone in both", {{At(3, 0), 30, {kAnna}}, {At(4, 0), 30, {kAnna}}}, kAnna, 1},
      {"second attendee in one", {{At(3, 0), 30, {kAnna}}, {At(4, 0), 30, {kAnna, kBob}}}, kAnna, 0},
      {"only attendee is another", {{At(3, 0), 30, {kBob}}}, kAnna, 0},
      {"asked for another item", {{At(3, 0), 30, {kAnna}}}, kBob, 0},
  };
  std::uint32_t eventId = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const XEventId id = AddEvent(eventId++, kAnna, c.occurrences);
    std::uint8_t personal = 9;
    ASSERT_EQ(db_EventIsPersonal(ctx(), id, c.asked, &personal), 0u);
    EXPECT_EQ(personal, c.event);
    ASSERT_EQ(db_EvInstIsPersonal(ctx(), {id, 1, 0}, c.asked, &personal), 0u);
    // In "second attendee in one", Bob joins only the second occurrence: the event as a whole is
    // not personal (0), yet instance 1, with Anna alone, still is (1).
    EXPECT_EQ(personal, c.occurrences[0].attendees.size() == 1 && SameItem(c.asked, kAnna) &&
                                SameItem(c.occurrences[0].attendees[0], kAnna)
                            ? 1
                            : 0);
  }
  std::uint8_t personal = 9;
  EXPECT_EQ(db_EventIsPersonal(ctx(), {99, kNode, 0}, kAnna, &personal), CAL_EVENT_NOT_FOUND);
  EXPECT_EQ(personal, 0);
}

// Instance 0 with an empty item selects the whole event, an instance number with an empty item
// selects that instance, and both together select a single attendance. Counts, lists and nodes all
// follow the selected level.
TEST_F(ReadTest, TheGatheringTakesTheLevelTheAttendeeIdNames) {
  const XItemId remote{400, 9};
  AddItem(remote, 2);
  const XEventId id = AddEvent(80, kAnna, {{At(3, 0), 30, {kAnna, remote}}, {At(4, 0), 30, {kAnna, kBob, kRoom}}});
  struct Case {
    const char* name;
    std::uint16_t instance;
    XItemId attending;
    std::uint32_t instances, attendees;
    std::vector<std::uint16_t> nodes;
  };
  // The event has 2 + 3 = 5 attendees. Node 9 is listed only where the remote item falls within
  // the selection: instance 2 has three attendees, all of this node, so its node list is empty.
  const std::vector<Case> cases = {
      {"event", 0, {}, 2, 5, {9}},
      {"instance", 2, {}, 1, 3, {}},
      {"attendee", 1, remote, 1, 1, {9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventDataWanted wanted;
    wanted.event = wanted.instances = wanted.attendees = wanted.counters = wanted.nodes = true;
    EventData data;
    ASSERT_EQ(db_EventGetByXAttendeeId(ctx(), 0, id.eventId, kNode, c.instance, c.attending, kAnna, wanted, &data),
              0u);
    EXPECT_EQ(data.event.xEventId.eventId, 80u);
    EXPECT_EQ(data.instanceCount, c.instances);
    EXPECT_EQ(data.attendeeCount, c.attendees);
    std::uint32_t n = 0, size = 0;
    ASSERT_EQ(MV_ListGetElemNum(data.attendees, &n), 0u);
    EXPECT_EQ(n, c.attendees);
    ASSERT_EQ(MV_ListGetDataSize(data.attendees, &size), 0u);
    // The size stays 64 whether the list holds 5, 3 or 1 attendees: it is the size of one
    // element's data, not of the whole list.
    EXPECT_EQ(size, 64u);
    std::vector<std::uint16_t> nodes;
    std::uint16_t node = 0;
    // Any status other than 0 ends the walk, so the comparison after it is what shows that every
    // expected node was reached.
    for (MV_Status st = MV_ListGetFirst(data.nodes, &node, nullptr); st == 0;
         st = MV_ListGetNext(data.nodes, &node, nullptr))
      nodes.push_back(node);
    EXPECT_EQ(nodes, c.nodes);
    // The caller owns the lists it gets back, and each round starts with a new EventData, so they
    // have to be destroyed before it goes out of scope.
    for (MV_ListHandle* l : {&data.instances, &data.attendees, &data.nodes}) (void)MV_ListDestroy(l);  // clean-up
  }
  // The room attends only instance 2, so asking for it in instance 1 fails on the attendee, while
  // instance 3 fails on the instance. After the failures the list handle is null and there is
  // nothing to destroy.
  EventData data;
  EXPECT_EQ(db_EventGetByXAttendeeId(ctx(), 0, id.eventId, kNode, 1, kRoom, kAnna, EventDataWanted{}, &data),
            CAL_ATTENDEE_NOT_FOUND);
  EXPECT_EQ(db_EventGetByXAttendeeId(ctx(), 0, id.eventId, kNode, 3, {}, kAnna, EventDataWanted{}, &data),
            CAL_INSTANCE_NOT_FOUND);
  EXPECT_EQ(db_EventGetByXAttendeeId(ctx(), 1, id.eventId, kNode, 0, {}, kAnna, EventDataWanted{}, &data),
            CAL_BAD_MODE);
  EXPECT_EQ(data.attendees, nullptr);
}

class StreamReadTest : public ReadFixture {
 protected:
  // Creates a stream of exactly `bytes` bytes, owned by Anna, for the size reads to report. EXPECT
  // is used because ASSERT works only in functions that return void.
  std::uint32_t Stream(std::uint32_t bytes) {
    std::vector<std::byte> data(bytes, std::byte{'x'});
    std::uint32_t id = 0;
    EXPECT_EQ(LockStreamCreate(ctx(), kAnna, kAnna, 1, data, 0, &id), 0u);
    return id;
  }
  // Points a stored event at its streams. The ids are not checked, so a test can name a stream
  // that does not exist; 0 stands for no stream. The record is read first so that its other fields
  // survive the rewrite.
  void Name(const XEventId& id, std::uint32_t comment, std::uint32_t attachment) {
    Write([&] {
      EventRec event{};
      ASSERT_EQ(EventGetByXEventId(ctx(), id.eventId, id.nodeId, &event), 0u);
      event.commentStream = comment;
      event.attachment.streamId = attachment;
      std::strcpy(event.attachment.text_20, "plan.txt");
      ASSERT_EQ(EventWriteRec(ctx(), &event), 0u);
    });
  }
};

TEST_F(StreamReadTest, TheCommentAndAttachmentAreFoundBySizeAndIdUnderTheSignedOnItem) {
  const XEventId id = AddEvent(60, kAnna, {{At(3, 0), 30, {kAnna, kBob}}});
  const std::uint32_t comment = Stream(1000);
  // Larger than 65535 on purpose of the check below: a size squeezed into 16 bits would come back
  // as 4464 instead of 70000.
  const std::uint32_t attachment = Stream(70000);
  Name(id, comment, attachment);
  // Anna owns the event and both streams, so getting Bob back as the reader shows that it is taken
  // from the session and not from the owner.
  ctx().signedOnItem = kBob;
  std::uint32_t stream = 0, size = 0;
  XItemId reader{};
  ASSERT_EQ(db_EvInstCommentGet(ctx(), 0, {id, 1, 0}, &stream, &reader), 0u);
  EXPECT_EQ(stream, comment);
  EXPECT_TRUE(SameItem(reader, kBob));
  kalvor::Attachment description{};
  ASSERT_EQ(db_EvInstAttachGet(ctx(), 0, {id, 1, 0}, &stream, &reader, &description), 0u);
  EXPECT_EQ(stream, attachment);
  EXPECT_EQ(std::string(description.text_20), "plan.txt");
  ASSERT_EQ(db_EvInstCommentSizeGet(ctx(), 0, {id, 1, 0}, &size), 0u);
  EXPECT_EQ(size, 1000u);
  ASSERT_EQ(db_EvInstAttachSizeGet(ctx(), 0, {id, 1, 0}, &size), 0u);
  EXPECT_EQ(size, 70000u);
}

TEST_F(StreamReadTest, NoStreamAndAMissingStreamAreToldApartAndOnlyTheMissingOneIsLogged) {
  const XEventId none = AddEvent(61, kAnna, {{At(3, 0), 30, {kAnna}}});
  const XEventId gone = AddEvent(62, kAnna, {{At(3, 0), 30, {kAnna}}});
  // No stream has the id 4711, so this event names a comment that is gone, while the other event
  // names none at all.
  Name(gone, 4711, 0);
  std::uint32_t stream = 5, size = 5;
  XItemId reader{};
  EXPECT_EQ(db_EvInstCommentGet(ctx(), 0, {none, 1, 0}, &stream, &reader), CAL_NO_STREAM);
  EXPECT_EQ(db_EvInstAttachSizeGet(ctx(), 0, {none, 1, 0}, &size), CAL_NO_STREAM);
  EXPECT_EQ(stream + size, 0u);
  EXPECT_EQ(logs_.Read("ops.log"), "");
  EXPECT_EQ(db_EvInstCommentGet(ctx(), 0, {gone, 1, 0}, &stream, &reader), CAL_STREAM_NOT_FOUND);
  EXPECT_EQ(db_EvInstCommentSizeGet(ctx(), 0, {gone, 1, 0}, &size), CAL_STREAM_NOT_FOUND);
  const std::string body = "NodeId = 7\nXOwnerId = <7,300>\nXEventId = <7,62>\n";
  // One record for each of the two failed reads, in call order, each naming the function that met
  // the missing stream. The earlier reads of the event without streams add nothing.
  EXPECT_EQ(logs_.Read("ops.log"),
            caldbtest::kRecordHead +
                "MORVISK ERRCODE Ox13226 -> db_EvInstCommentGet: missing comment stream for event\n" + body +
                caldbtest::kRecordHead +
                "MORVISK ERRCODE Ox13226 -> db_EvInstCommentSizeGet: missing comment stream for event\n" + body);
  // The same event would otherwise answer that its stream is missing, so these two statuses show
  // that the mode and the instance are checked before the stream is looked up.
  EXPECT_EQ(db_EvInstCommentGet(ctx(), 1, {gone, 1, 0}, &stream, &reader), CAL_BAD_MODE);
  EXPECT_EQ(db_EvInstCommentGet(ctx(), 0, {gone, 2, 0}, &stream, &reader), CAL_INSTANCE_NOT_FOUND);
}

// Anna owns events 70 and 71: 2 + 1 = 3 instances and 2 + 1 + 3 = 6 attendees, counting everyone
// who attends and not just Anna. Event 72 is Bob's and must not add to the totals.
TEST_F(StreamReadTest, OwnerTotalsAreTheSystemOperatorsAndClearReferencesToMissingStreams) {
  const XEventId first = AddEvent(70, kAnna, {{At(3, 0), 30, {kAnna, kBob}}, {At(4, 0), 30, {kAnna}}});
  const XEventId second = AddEvent(71, kAnna, {{At(5, 0), 30, {kAnna, kBob, kRoom}}});
  AddEvent(72, kBob, {{At(5, 0), 30, {kBob}}});
  Name(first, Stream(300), Stream(5000));
  Name(second, 4711, 0);
  EventInfo info{};
  EXPECT_EQ(db_EventInfoForItemGet(ctx(), 0, kAnna, &info), CAL_NO_RIGHT);
  // From here on the caller has the right, so the refusals concern the item asked for: a room and
  // the operator itself are not users, and 999 does not exist.
  ctx().actingItem = XItemId{kSysopItem, kNode};
  EXPECT_EQ(db_EventInfoForItemGet(ctx(), 0, kRoom, &info), CAL_RD_NOT_A_USER);
  EXPECT_EQ(db_EventInfoForItemGet(ctx(), 0, XItemId{kSysopItem, kNode}, &info), CAL_RD_NOT_A_USER);
  EXPECT_EQ(db_EventInfoForItemGet(ctx(), 0, XItemId{999, kNode}, &info), CAL_ITEM_NOT_FOUND);
  ASSERT_EQ(db_EventInfoForItemGet(ctx(), 0, kAnna, &info), 0u);
  EXPECT_EQ(info.events, 2u);
  EXPECT_EQ(info.instances, 3u);
  EXPECT_EQ(info.attendees, 6u);
  // Only event 70 contributes bytes. The missing stream of event 71 adds nothing and does not make
  // the call fail.
  EXPECT_EQ(info.commentBytes, 300u);
  EXPECT_EQ(info.attachmentBytes, 5000u);
  EXPECT_NE(logs_.Read("ops.log").find("db_EventInfoForItemGet: missing comment stream for event\nNodeId = 7\n"
                                       "XOwnerId = <7,300>\nXEventId = <7,71>\n"),
            std::string::npos);
  EventRec event{};
  // Reading the totals also writes: the reference to the missing stream is now 0 in the stored
  // record of event 71, while event 70 keeps its valid one.
  ASSERT_EQ(EventGetByXEventId(ctx(), second.eventId, kNode, &event), 0u);
  EXPECT_EQ(event.commentStream, 0u);
  ASSERT_EQ(EventGetByXEventId(ctx(), first.eventId, kNode, &event), 0u);
  EXPECT_NE(event.commentStream, 0u);
}

}  // namespace
