// Event creation: what one creation writes (event, instances numbered in the
// order sent, attendee records with their marks and day keys, notices,
// created-event requests, time stamps, streams given to the owner), every
// refusal, and that a failure anywhere leaves the node as it was.
#include "caldb/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "caldb/status.h"
#include "caldb/requestq.h"
#include "evcreate_fixture.h"
#include "events_internal.h"

namespace {

using namespace kalvor;
using evtest::kAnn;
using evtest::kBob;
using evtest::kCid;
using evtest::kNode;
using evtest::kRoom;

constexpr std::uint32_t kDay = 1440;
constexpr std::uint32_t kDay100 = 100 * kDay;

class EventCreateTest : public evtest::EventFixture {
 protected:
  std::vector<AttendeeRec> AttendeesOf(XEventId event, std::uint16_t instance) {
    std::vector<AttendeeRec> out;
    for (const AttendeeRec& a : All<AttendeeRec>(ATTENDEEREC)) {
      const XInstanceId& id = a.xAttendeeId.xInstanceId;
      if (id.xEventId.eventId == event.eventId && id.instanceId == instance) out.push_back(a);
    }
    return out;
  }
  std::vector<RequestRec> Requests(std::uint32_t code) {
    std::vector<RequestRec> out;
    for (const RequestRec& r : All<RequestRec>(REQUESTREC)) {
      if (r.TrCode == code) out.push_back(r);
    }
    return out;
  }
  StreamRec Stream(std::uint32_t id) {
    StreamRec rec{};
    EXPECT_EQ(StreamGetByStreamId(ctx(), id, &rec), 0u);
    return rec;
  }
  void ExpectNothingWritten() {
    EXPECT_TRUE(All<EventRec>(EVENTREC).empty());
    EXPECT_TRUE(All<InstanceRec>(INSTANCEREC).empty());
    EXPECT_TRUE(All<AttendeeRec>(ATTENDEEREC).empty());
    EXPECT_TRUE(All<RequestRec>(REQUESTREC).empty());
    EXPECT_TRUE(All<TimeStampRec>(TIMESTAMPREC).empty());
  }
  // A user of another node (with its node's record unless `known` is false).
  XItemId Remote(std::uint16_t item, std::uint16_t node) {
    Person({item, node}, ITEM_USER, true, 5);
    return {item, node};
  }
};

TEST_F(EventCreateTest, AnEventIsWrittenWithItsInstancesInRequestOrderAndItsAttendees) {
  const std::uint32_t comment = Upload("see you", kAnn);
  const std::uint32_t attachment = Upload("agenda.txt", kAnn);
  // A: same day; B: across midnight; C: ends exactly at midnight.
  const evtest::Span a{kDay100 + 600, 60}, b{kDay100 + 1380, 120}, c{kDay100 + 1380, 60};
  XEventId id{};
  ASSERT_EQ(Create(Event(), {kAnn, kBob, kCid, kRoom}, {a, b, c}, &id, 0, comment, attachment), 0u);
  EXPECT_NE(id.eventId, 0u);
  EXPECT_EQ(id.nodeId, kNode);

  EventRec event{};
  ASSERT_EQ(EventGetByXEventId(ctx(), id.eventId, id.nodeId, &event), 0u);
  EXPECT_TRUE(SameItem(event.owner, kAnn));
  EXPECT_TRUE(SameItem(event.creator, kAnn));
  EXPECT_TRUE(SameItem(event.modifier, kAnn));
  EXPECT_NE(event.created, 0u);
  EXPECT_EQ(event.created, event.modified);
  EXPECT_EQ(event.commentStream, comment);
  EXPECT_EQ(event.attachment.streamId, attachment);
  EXPECT_EQ(event.remoteAttendeeCount, 0u);
  EXPECT_STREQ(event.title, "Planning");

  const struct {
    std::uint16_t instance;
    evtest::Span span;
    std::uint16_t day;
  } instances[] = {{1, a, 101}, {2, b, 0}, {3, c, 0}};
  for (const auto& want : instances) {
    SCOPED_TRACE(want.instance);
    InstanceRec instance{};
    ASSERT_EQ(InstanceGetByXInstanceId(ctx(), id.eventId, id.nodeId, want.instance, &instance), 0u);
    EXPECT_EQ(instance.start, want.span.first);
    EXPECT_EQ(instance.duration, want.span.second);
    EXPECT_EQ(instance.attendeeCount, 4u);
    const std::vector<AttendeeRec> attendees = AttendeesOf(id, want.instance);
    ASSERT_EQ(attendees.size(), 4u);
    for (const AttendeeRec& at : attendees) {
      const bool owner = SameItem(at.xAttendeeId.xItemId, kAnn);
      EXPECT_EQ(at.day, want.day);
      EXPECT_EQ(at.start, want.span.first);
      EXPECT_EQ(at.duration, want.span.second);
      EXPECT_EQ(at.attendeeBits, owner ? 0u : 1u);
      EXPECT_EQ(at.attendeeFlags[2], owner ? 1 : 0);
      EXPECT_EQ(at.attendeeFlags[3], owner ? 1 : 0);
      EXPECT_EQ(at.attendeeFlags[5], 1);
      const std::uint16_t who = at.xAttendeeId.xItemId.itemId;
      const std::uint32_t lead = who == kAnn.itemId   ? 15u
                                 : who == kBob.itemId ? 30u
                                 : who == kCid.itemId ? 45u
                                                      : 0u;
      EXPECT_EQ(at.reminder.lead, lead);
    }
  }
  // Only Bob is told: Ann created it, Cid wants no mail, the room is no user.
  const std::vector<RequestRec> notices = Requests(TRCODE_ZWSNOTIFYEVENT);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(SameItem(notices[0].DataXItemId, kBob));
  EXPECT_TRUE(SameItem(notices[0].XItemId, kAnn));
  EXPECT_EQ(notices[0].NodeId, kNode);
  EXPECT_EQ(notices[0].Data1, id.eventId);
  EXPECT_EQ(notices[0].Data2, kNode);
  EXPECT_EQ(notices[0].Data3, 0u);
  EXPECT_EQ(notices[0].Status, REQ_UNSERVICED);
  EXPECT_EQ(All<RequestRec>(REQUESTREC).size(), 1u);

  EXPECT_TRUE(SameItem(Stream(comment).STREAMOWNERKEY, kAnn));
  EXPECT_TRUE(SameItem(Stream(attachment).STREAMOWNERKEY, kAnn));

  MV_ListHandle list = nullptr;
  std::uint32_t count = 0;
  ASSERT_EQ(ListOfAttendeesGet(ctx(), {id, 2, 0}, &list, &count), 0u);
  EXPECT_EQ(count, 4u);
  AttendeeRec room{};
  EXPECT_EQ(MV_ListGet(list, &kRoom, &room), 0u);
  EXPECT_EQ(room.xAttendeeId.xInstanceId.instanceId, 2);
  EXPECT_EQ(MV_ListDestroy(&list), 0u);
  EXPECT_EQ(ListOfAttendeesGet(ctx(), {id, 9, 0}, &list, &count), CAL_INSTANCE_NOT_FOUND);
  EXPECT_EQ(list, nullptr);
  bool attends = false;
  EXPECT_EQ(XItemIdAttending(ctx(), {id, 3, 0}, kCid, &attends), 0u);
  EXPECT_TRUE(attends);
  EXPECT_EQ(XItemIdAttending(ctx(), {id, 3, 0}, XItemId{999, kNode}, &attends), 0u);
  EXPECT_FALSE(attends);
  std::uint16_t next = 0;
  EXPECT_EQ(NextInstanceIdGet(ctx(), id, &next), 0u);
  EXPECT_EQ(next, 4);
}

TEST_F(EventCreateTest, AnOwnerOutsideTheListAttendsNothingAndNoticesFollowTheModeAndOption) {
  CalOptions quiet{};
  quiet.notify = 0;
  const struct {
    const char* what;
    std::uint32_t mode;
    const CalOptions* options;
    std::size_t notices;
  } cases[] = {{"notify", 0, nullptr, 1},
               {"bit 31", kEventCreateNoNotify, nullptr, 0},
               {"option off", 0, &quiet, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ctx().options = c.options;
    const std::size_t before = Requests(TRCODE_ZWSNOTIFYEVENT).size();
    XEventId id{};
    ASSERT_EQ(Create(Event(), {kBob}, {{kDay100, 30}}, &id, c.mode), 0u);
    EXPECT_EQ(Requests(TRCODE_ZWSNOTIFYEVENT).size() - before, c.notices);
    const std::vector<AttendeeRec> attendees = AttendeesOf(id, 1);
    ASSERT_EQ(attendees.size(), 1u);
    EXPECT_TRUE(SameItem(attendees[0].xAttendeeId.xItemId, kBob));
    EXPECT_EQ(attendees[0].attendeeBits, 1u);
  }
  ctx().options = nullptr;
}

TEST_F(EventCreateTest, EveryRefusalWritesNothing) {
  const std::uint32_t comment = Upload("kept", kAnn);
  GrantHolidays(kAnn);
  const XItemId far{300, 8};
  Person(far, ITEM_USER, false, 0);  // its node has no record here
  Person({900, kNode}, ITEM_USER, false, 0);
  Write([&] { ASSERT_EQ(ItemDeleteByXItemId(ctx(), XItemId{900, kNode}), 0u); });

  const struct {
    const char* what;
    std::function<void()> setup;
    EventRec event;
    std::vector<XItemId> attendees;
    std::vector<evtest::Span> spans;
    std::uint32_t mode;
    MV_Status want;
  } cases[] = {
      {"base not open", [&] { ctx().baseOpen = false; }, Event(), {kBob}, {{kDay100, 30}}, 0, CAL_BASE_NOT_OPEN},
      {"mode", [] {}, Event(), {kBob}, {{kDay100, 30}}, 1, CAL_BAD_MODE},
      {"not signed on", [&] { As(XItemId{}); }, Event(), {kBob}, {{kDay100, 30}}, 0, CAL_NOT_SIGNED_ON},
      {"operator acting", [&] { As(kSysopItem); }, Event(), {kBob}, {{kDay100, 30}}, 0, CAL_RESERVED_ITEM},
      {"acting item gone",
       [&] {
         As(XItemId{900, kNode});
       },
       Event(),
       {kBob},
       {{kDay100, 30}},
       0,
       CAL_ITEM_NOT_FOUND},
      {"class 5", [] {}, Event(5), {kBob}, {{kDay100, 30}}, 0, CAL_EV_INVALID},
      {"no instance", [] {}, Event(), {kBob}, {}, 0, CAL_EV_NO_INSTANCE},
      {"start 0", [] {}, Event(), {kBob}, {{kDay100, 30}, {0, 30}}, 0, CAL_EV_INSTANCE_INVALID},
      {"duration 0", [] {}, Event(), {kBob}, {{kDay100, 0}}, 0, CAL_EV_INSTANCE_INVALID},
      {"beyond the clock", [] {}, Event(), {kBob}, {{0xFFFFFFF0u, 0x20}}, 0, CAL_EV_INSTANCE_INVALID},
      {"no attendee", [] {}, Event(), {}, {{kDay100, 30}}, 0, CAL_EV_NO_ATTENDEE},
      {"unknown attendee", [] {}, Event(), {kBob, {555, kNode}}, {{kDay100, 30}}, 0, CAL_EV_ATTENDEE_NOT_FOUND},
      {"operator attendee", [] {}, Event(), {kBob, {kZwsopItem, kNode}}, {{kDay100, 30}}, 0, CAL_RESERVED_ITEM},
      {"holiday without the right", [&] { As(kBob); }, Event(1), {kBob}, {{kDay100, 30}}, 0, CAL_NO_RIGHT},
      {"holiday with a remote attendee", [] {}, Event(1), {kBob, far}, {{kDay100, 30}}, 0, CAL_NOT_LOCAL_ITEM},
      {"node-wide holiday with attendees", [] {}, Event(2), {kBob}, {{kDay100, 30}}, 0, CAL_EV_CLASS2_ATTENDEES},
      {"remote node unknown", [] {}, Event(), {kBob, far}, {{kDay100, 30}}, 0, CAL_NODE_NOT_FOUND},
      {"resource with a second attendee",
       [&] { As(kRoom); },
       Event(),
       {kRoom, kBob},
       {{kDay100, 30}},
       0,
       CAL_RESOURCE_REFUSED},
      {"resource booking twice",
       [&] { As(kRoom); },
       Event(),
       {kRoom},
       {{kDay100, 30}, {kDay100 + 60, 30}},
       0,
       CAL_RESOURCE_REFUSED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup();
    XEventId id{1, 1, 0};
    EXPECT_EQ(Create(c.event, c.attendees, c.spans, &id, c.mode, comment), c.want);
    EXPECT_EQ(id.eventId, 0u);
    EXPECT_EQ(id.nodeId, 0);
    ctx().baseOpen = true;
    As(kAnn);
    ExpectNothingWritten();
  }
  EXPECT_TRUE(SameItem(Stream(comment).STREAMOWNERKEY, XItemId{kStreamopItem, kNode}));
  // The quiet refusals leave no line; the unknown node is the layer's failure.
  const std::string ops = logs_.Read("ops.log");
  EXPECT_EQ(ops.find("78341"), std::string::npos);
  EXPECT_NE(ops.find("db_EventCreate: EventConstruct"), std::string::npos);
}

TEST_F(EventCreateTest, RemoteAttendeesAreCountedStampedAndTheirNodesToldOnce) {
  AddRemoteNode(8);
  AddRemoteNode(9);
  const XItemId r1 = Remote(300, 8), r2 = Remote(301, 8), r3 = Remote(302, 8), r4 = Remote(300, 9);
  const XItemId pseudo = Remote(300, 60000);
  XEventId id{};
  ASSERT_EQ(Create(Event(), {kAnn, r1, r2, r3, r4, pseudo}, {{kDay100, 60}, {kDay100 + kDay, 60}}, &id), 0u);
  EventRec event{};
  ASSERT_EQ(EventGetByXEventId(ctx(), id.eventId, id.nodeId, &event), 0u);
  EXPECT_EQ(event.remoteAttendeeCount, 8u);
  for (const InstanceRec& instance : All<InstanceRec>(INSTANCEREC)) EXPECT_EQ(instance.remoteAttendeeCount, 4u);

  std::vector<std::uint16_t> told;
  for (const RequestRec& r : Requests(TRCODE_ZWSEVENTCREATED)) {
    told.push_back(r.NodeId);
    EXPECT_TRUE(SameItem(r.XItemId, kAnn));
    EXPECT_TRUE(SameItem(r.DataXItemId, XItemId{}));
    EXPECT_EQ(r.Data1, id.eventId);
    EXPECT_EQ(r.Data2, kNode);
  }
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (std::vector<std::uint16_t>{8, 9}));
  // Notices go only to attendees of this node and of the pseudo-nodes.
  const std::vector<RequestRec> notices = Requests(TRCODE_ZWSNOTIFYEVENT);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(SameItem(notices[0].DataXItemId, pseudo));
  EXPECT_EQ(notices[0].NodeId, 60000);

  // Every node's people, the pseudo-node's included; no operator.
  MV_ListHandle everyone = nullptr;
  ASSERT_EQ(MV_ListCreate(&everyone, sizeof(XItemId), 0, MV_LIST_NODATA, MV_ListCompareBytes, nullptr), 0u);
  ASSERT_EQ(XItemIdListForAllBuild(ctx(), everyone), 0u);
  std::uint32_t listed = 0;
  EXPECT_EQ(MV_ListGetElemNum(everyone, &listed), 0u);
  EXPECT_EQ(listed, 9u);  // four here, five elsewhere
  EXPECT_EQ(MV_ListGet(everyone, &pseudo, nullptr), 0u);
  const XItemId sysop{kSysopItem, kNode};
  EXPECT_EQ(MV_ListGet(everyone, &sysop, nullptr), MV_LIST_NOT_FOUND);
  EXPECT_EQ(MV_ListDestroy(&everyone), 0u);

  const std::vector<TimeStampRec> stamps = All<TimeStampRec>(TIMESTAMPREC);
  EXPECT_EQ(stamps.size(), 8u);
  for (const TimeStampRec& stamp : stamps) {
    EXPECT_EQ(stamp.type, TS_ATTENDEE);
    EXPECT_EQ(stamp.time, event.modified);
  }
}

TEST_F(EventCreateTest, HolidaysBelongToTheHolidayOperatorAndANodeWideOneIsEveryUsers) {
  GrantHolidays(kBob);
  As(kBob);
  XEventId id{};
  ASSERT_EQ(Create(Event(2, "New Year"), {}, {{kDay100, 1}}, &id), 0u);
  EventRec event{};
  ASSERT_EQ(EventGetByXEventId(ctx(), id.eventId, id.nodeId, &event), 0u);
  EXPECT_TRUE(SameItem(event.owner, XItemId{kHolidayopItem, kNode}));
  EXPECT_TRUE(SameItem(event.creator, kBob));
  std::vector<std::uint16_t> attending;
  for (const AttendeeRec& at : AttendeesOf(id, 1)) attending.push_back(at.xAttendeeId.xItemId.itemId);
  std::sort(attending.begin(), attending.end());
  EXPECT_EQ(attending, (std::vector<std::uint16_t>{kAnn.itemId, kBob.itemId, kCid.itemId}));
  InstanceRec instance{};
  ASSERT_EQ(InstanceGetByXInstanceId(ctx(), id.eventId, id.nodeId, 1, &instance), 0u);
  EXPECT_EQ(instance.attendeeCount, 3u);

  ASSERT_EQ(Create(Event(1, "Founders"), {kCid}, {{kDay100 + kDay, 1}}, &id), 0u);
  EXPECT_EQ(AttendeesOf(id, 1).size(), 1u);
}

TEST_F(EventCreateTest, AResourceSignedOnForItselfBooksItselfOnce) {
  As(kRoom);
  XEventId id{};
  ASSERT_EQ(Create(Event(), {kRoom}, {{kDay100, 30}}, &id), 0u);
  EventRec event{};
  ASSERT_EQ(EventGetByXEventId(ctx(), id.eventId, id.nodeId, &event), 0u);
  EXPECT_TRUE(SameItem(event.owner, kRoom));
  // Acting for the room from a user's sign-on is not the room signing on.
  ctx().signedOnItem = kAnn;
  EXPECT_EQ(Create(Event(), {kRoom, kBob}, {{kDay100, 30}}, &id), 0u);
}

TEST_F(EventCreateTest, TheNextInstanceIdFillsTheLowestGapOnceTheTopIdIsTaken) {
  AddEvent(1024, kAnn, 0, {{kDay100, 30}, {kDay100, 30}});  // ids 1 and 2
  std::uint16_t next = 0;
  ASSERT_EQ(NextInstanceIdGet(ctx(), {1024, kNode, 0}, &next), 0u);
  EXPECT_EQ(next, 3);
  Write([&] {
    ASSERT_EQ(XEventIdExist(ctx(), 1024, kNode), 0u);
    ASSERT_EQ(d_setor(EVENTINSTANCESET, ctx().task, ctx().nodeDb), 0);
    InstanceRec top{};
    top.xInstanceId = {{1024, kNode, 0}, 65535, 0};
    top.start = kDay100;
    top.duration = 30;
    ASSERT_EQ(d_fillnew(INSTANCEREC, &top, ctx().task, ctx().nodeDb), 0);
    ASSERT_EQ(d_connect(EVENTINSTANCESET, ctx().task, ctx().nodeDb), 0);
  });
  ASSERT_EQ(NextInstanceIdGet(ctx(), {1024, kNode, 0}, &next), 0u);
  EXPECT_EQ(next, 3);
  EXPECT_EQ(NextInstanceIdGet(ctx(), {1025, kNode, 0}, &next), CAL_EVENT_NOT_FOUND);
  EXPECT_EQ(next, 0);
}

TEST_F(EventCreateTest, AFailureInTheMiddleOfACreationLeavesTheNodeAsItWas) {
  AddRemoteNode(8);
  const XItemId far = Remote(300, 8);
  const std::uint32_t comment = Upload("kept", kAnn);
  XEventId id{};
  ASSERT_EQ(Create(Event(), {kAnn, kBob}, {{kDay100, 30}}, &id), 0u);
  const auto before = Snapshot();
  // The first time stamp of the remote attendee cannot be written: the event,
  // an instance and its local attendees are written by then.
  rdbtest::twin().fail(pl::FileOp::kWrite, "*timestamp.dat", 1, EIO);
  XEventId second{};
  const MV_Status st =
      Create(Event(), {kAnn, kBob, far}, {{kDay100, 30}, {kDay100 + kDay, 30}}, &second, 0, comment);
  rdbtest::twin().clear_plan();
  EXPECT_EQ(st, CAL_TS_ADDORUPDATE_FAILED);
  EXPECT_NE(logs_.Read("ops.log").find("db_EventCreate: EventConstruct"), std::string::npos);
  EXPECT_EQ(second.eventId, 0u);
  EXPECT_EQ(Snapshot(), before);
  // The event id went back with the rest.
  ASSERT_EQ(Create(Event(), {kBob}, {{kDay100, 30}}, &second), 0u);
  EXPECT_EQ(second.eventId, id.eventId + 1);
}

}  // namespace
