// Changes that other nodes send for the copies held here: only the local
// propagation operator applies them, each once and only when newer than the
// copy, a refused or failed one leaves the node as it was, and an attendee's
// change of a local event travels on to the other nodes of its attendees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>

#include "base/clock1991.h"
#include "caldb/events.h"
#include "caldb/requestq.h"
#include "evchange_fixture.h"
#include "pl/error.h"
#include "timestamp_internal.h"
#include "streams_internal.h"
#include "requestq_internal.h"

namespace evchangetest {
namespace {

constexpr std::uint32_t kDay10 = 9 * 1440;  // minute 0 of day 10
constexpr std::uint16_t kNodeB = 10;
constexpr std::uint16_t kNodeC = 11;
constexpr XItemId kZwsop{kZwsopItem, kNode};
constexpr XItemId kStreamop{kStreamopItem, kNode};

class EventRemoteTest : public ChangeFixture {
 protected:
  void SetUp() override {
    ChangeFixture::SetUp();
    AddRemoteNode(kNodeB);
    AddRemoteNode(kNodeC);
    farB_ = AddItem({401, kNodeB}, ITEM_USER, "Far", "Bee");
    farC_ = AddItem({402, kNodeC}, ITEM_USER, "Far", "Cee");
    // Later than every stamp the fixture's events were made with.
    later_ = SecondsSince1991() + 100;
  }

  // A copy of an event of node kRemote, owned there by remote_ and attended
  // here by guest_, two instances.
  XEventId Copy() {
    return MakeEvent(remote_, {remote_, guest_}, {{kDay10 + 600, 60}, {kDay10 + 2040, 60}}, 0, kRemote);
  }

  // The event names `comment` and `attachment` as its streams.
  void Name(const XEventId& id, std::uint32_t comment, std::uint32_t attachment) {
    Write([&] {
      EventRec e = Event(id);
      e.commentStream = comment;
      e.attachment.streamId = attachment;
      ASSERT_EQ(EventModify(ctx(), e), 0u);
    });
  }
  // A stream uploaded with a change: still STREAMOP's.
  std::uint32_t Upload(const char* text) { return MakeStream(kStreamop, text); }

  std::uint32_t Stamp(std::uint32_t type, const void* xid) {
    std::uint32_t time = 0;
    EXPECT_EQ(TimeStampTimeGet(ctx(), type, xid, &time), 0u);
    return time;
  }

  XItemId farB_{}, farC_{};
  std::uint32_t later_ = 0;
};

// Whoever is not the local propagation operator, whatever is malformed, and
// whatever concerns this node's own data is refused before anything is
// written; none of these refusals is logged.
TEST_F(EventRemoteTest, RefusedChangesChangeNothingAndAreNotLogged) {
  const XEventId copy = Copy();
  const XEventId local = MakeEvent(owner_, {owner_, remote_}, {{kDay10, 60}});
  const XItemId foreigner = AddItem({300, kFirstForeignNode}, ITEM_USER, "Fremd", "Ling");
  const XEventId withForeigner = MakeEvent(owner_, {owner_, foreigner}, {{kDay10, 60}});
  const std::uint32_t upload = Upload("sent along");
  // A copy from a node this one has no remote-node record of.
  const XItemId stray = AddItem({500, 12}, ITEM_USER, "Stray", "One");
  const XEventId unrecorded = MakeEvent(stray, {}, {{kDay10, 60}}, 0, 12);

  EventRec event = Event(copy);
  std::strcpy(event.title, "moved");
  EventRec notHeld = event;
  notHeld.xEventId.eventId = 999;
  EventRec ownerUnknown = event;
  ownerUnknown.owner = XItemId{777, kRemote};
  InstanceRec instance = Instance(copy, 1);
  instance.start += 60;
  InstanceRec instanceNotHeld = instance;
  instanceNotHeld.xInstanceId.instanceId = 7;
  AttendeeRec attendee = Attendee(copy, 1, guest_);
  attendee.reminder.lead = 5;
  AttendeeRec notAttending = attendee;
  notAttending.xAttendeeId.xItemId = stranger_;
  AttendeeRec itemUnknown = attendee;
  itemUnknown.xAttendeeId.xItemId = XItemId{999, kRemote};

  const auto eventModified = [&](const EventRec& e, std::uint32_t mode = 0) {
    return [&, mode] { return db_EventModified(ctx(), mode, e, upload, 0, later_); };
  };
  const auto instanceModified = [&](const InstanceRec& i, std::uint32_t mode = 0) {
    return [&, mode] { return db_InstanceModified(ctx(), mode, i, 0, later_); };
  };
  const auto attendeeUpdate = [&](const AttendeeRec& a, std::uint32_t mode = 0) {
    return [&, mode] { return db_AttendeeUpdate(ctx(), mode, a, later_); };
  };
  const EventRec localEvent = Event(local);
  const InstanceRec localInstance = Instance(local, 1);
  const AttendeeRec localsOwn = Attendee(local, 1, owner_);
  const AttendeeRec foreignersOwn = Attendee(withForeigner, 1, foreigner);
  const EventRec unrecordedEvent = Event(unrecorded);
  const InstanceRec unrecordedInstance = Instance(unrecorded, 1);
  const struct {
    const char* what;
    XItemId acting;
    std::function<MV_Status()> change;
    MV_Status expected;
  } cases[] = {
      {"event by SYSOP", XItemId{kSysopItem, kNode}, eventModified(event), CAL_NO_RIGHT},
      {"instance by SYSOP", XItemId{kSysopItem, kNode}, instanceModified(instance), CAL_NO_RIGHT},
      {"attendee by SYSOP", XItemId{kSysopItem, kNode}, attendeeUpdate(attendee), CAL_NO_RIGHT},
      {"event by its owner", remote_, eventModified(event), CAL_NO_RIGHT},
      {"event by the sender's ZWSOP", XItemId{kZwsopItem, kRemote}, eventModified(event), CAL_NO_RIGHT},
      {"instance by an attendee", guest_, instanceModified(instance), CAL_NO_RIGHT},
      {"attendee by itself", guest_, attendeeUpdate(attendee), CAL_NO_RIGHT},
      {"event, mode 1", kZwsop, eventModified(event, 1), CAL_BAD_MODE},
      {"instance, mode 1", kZwsop, instanceModified(instance, 1), CAL_BAD_MODE},
      {"attendee, mode 1", kZwsop, attendeeUpdate(attendee, 1), CAL_BAD_MODE},
      {"a local event", kZwsop, eventModified(localEvent), CAL_LOCAL_NODE},
      {"an instance of a local event", kZwsop, instanceModified(localInstance), CAL_LOCAL_NODE},
      {"a local event's local attendee", kZwsop, attendeeUpdate(localsOwn), CAL_LOCAL_NODE},
      {"a local event's foreign item", kZwsop, attendeeUpdate(foreignersOwn), CAL_LOCAL_NODE},
      {"an event not held", kZwsop, eventModified(notHeld), CAL_NOT_APPLICABLE},
      {"an instance not held", kZwsop, instanceModified(instanceNotHeld), CAL_NOT_APPLICABLE},
      {"an attendance not held", kZwsop, attendeeUpdate(notAttending), CAL_NOT_APPLICABLE},
      {"an owner unknown here", kZwsop, eventModified(ownerUnknown), CAL_EV_OWNER_NOT_FOUND},
      {"an attendee unknown here", kZwsop, attendeeUpdate(itemUnknown), CAL_ITEM_NOT_FOUND},
      {"an event of an unrecorded node", kZwsop, eventModified(unrecordedEvent), CAL_NODE_NOT_FOUND},
      {"an instance of an unrecorded node", kZwsop, instanceModified(unrecordedInstance), CAL_NODE_NOT_FOUND},
  };
  const std::string before = Image();
  for (const auto& c : cases) {
    As(c.acting);
    EXPECT_EQ(c.change(), c.expected) << c.what;
    EXPECT_TRUE(Image() == before) << c.what;
  }
  As(kZwsop);
  ctx().baseOpen = false;
  EXPECT_EQ(eventModified(event)(), CAL_BASE_NOT_OPEN);
  ctx().baseOpen = true;
  EXPECT_TRUE(SameItem(StreamOwner(upload), kStreamop));
  EXPECT_EQ(logs_.Read("ops.log"), "");
}

// The local event is refused before a transaction is begun: a transaction
// already open in the session, which a begin would fail on, is not met.
TEST_F(EventRemoteTest, ALocalEventIsRefusedWithoutATransaction) {
  const XEventId local = MakeEvent(owner_, {owner_, remote_}, {{kDay10, 60}});
  const XEventId copy = Copy();
  As(kZwsop);
  ASSERT_EQ(d_trbegin("Open", ctx().task), 0);
  EXPECT_EQ(db_EventModified(ctx(), 0, Event(local), 0, 0, later_), CAL_LOCAL_NODE);
  EXPECT_EQ(db_InstanceModified(ctx(), 0, Instance(local, 1), 0, later_), CAL_LOCAL_NODE);
  EXPECT_EQ(logs_.Read("ops.log"), "");
  // The copy gets as far as the begin.
  EXPECT_EQ(db_EventModified(ctx(), 0, Event(copy), 0, 0, later_), CAL_EVENTMODIFIED_DB_FAILED);
  ASSERT_EQ(d_trabort(ctx().task), 0);
}

// The copy takes the record as sent but for its count of remote attendees
// and its streams; the old streams go after the commit, the new ones become
// the owner's. The same change once more is not newer, and neither is an
// older one: each is refused and takes nothing over.
TEST_F(EventRemoteTest, AnEventChangeAppliesOnceAndOnlyWhenNewer) {
  const XEventId copy = Copy();
  const std::uint32_t oldComment = MakeStream(remote_, "old words");
  const std::uint32_t oldFile = MakeStream(remote_, "old file");
  Name(copy, oldComment, oldFile);
  const EventRec stored = Event(copy);
  ASSERT_NE(stored.remoteAttendeeCount, 0u);

  EventRec sent = stored;
  std::strcpy(sent.title, "moved upstairs");
  sent.remoteAttendeeCount = 0;  // what the home node counts is not this node's
  sent.commentStream = 4711;     // the home node's ids mean nothing here
  sent.attachment.streamId = 4712;
  const std::uint32_t comment = Upload("new words");
  const std::uint32_t file = Upload("new file");
  As(kZwsop);
  ASSERT_EQ(db_EventModified(ctx(), 0, sent, comment, file, later_), 0u);
  EventRec expected = sent;
  expected.remoteAttendeeCount = stored.remoteAttendeeCount;
  expected.commentStream = comment;
  expected.attachment.streamId = file;
  EXPECT_TRUE(Bytes(Event(copy)) == Bytes(expected));
  EXPECT_TRUE(SameItem(StreamOwner(comment), remote_));
  EXPECT_TRUE(SameItem(StreamOwner(file), remote_));
  EXPECT_FALSE(StreamExists(oldComment));
  EXPECT_FALSE(StreamExists(oldFile));
  EXPECT_EQ(Stamp(TS_EVENT, &copy), later_);

  const std::string before = Image();
  for (const std::uint32_t time : {later_, later_ - 1}) {
    const std::uint32_t again = Upload("again");
    const std::string withUpload = Image();
    EXPECT_EQ(db_EventModified(ctx(), 0, sent, again, 0, time), CAL_NOT_NEWER) << time;
    EXPECT_TRUE(Image() == withUpload) << time;
    EXPECT_TRUE(SameItem(StreamOwner(again), kStreamop)) << time;
    ASSERT_EQ(LockStreamDelete(ctx(), kStreamop, again), 0u);
  }
  EXPECT_TRUE(Image() == before);
  EXPECT_EQ(logs_.Read("ops.log"), "");
  // A newer change with no streams leaves the copy with none.
  ASSERT_EQ(db_EventModified(ctx(), 0, sent, 0, 0, later_ + 1), 0u);
  EXPECT_EQ(Event(copy).commentStream, 0u);
  EXPECT_FALSE(StreamExists(comment));
  EXPECT_FALSE(StreamExists(file));
}

// A stream the copy named that the store lost is logged with the node, the
// owner and the event; the change is applied all the same.
TEST_F(EventRemoteTest, AVanishedStreamIsLoggedAndTheChangeApplied) {
  const XEventId copy = Copy();
  const std::uint32_t file = MakeStream(remote_, "kept until replaced");
  Name(copy, 4711, file);
  EventRec sent = Event(copy);
  std::strcpy(sent.title, "renamed");
  As(kZwsop);
  ASSERT_EQ(db_EventModified(ctx(), 0, sent, 0, 0, later_), 0u);
  EXPECT_STREQ(Event(copy).title, "renamed");
  EXPECT_FALSE(StreamExists(file));
  EXPECT_EQ(logs_.Read("ops.log"),
            caldbtest::kRecordHead +
                "MORVISK ERRCODE Ox1302A -> db_EventModified: missing comment stream for "
                "event\n                  NodeId = 7\n                  XOwnerId = <9,400>\n"
                "                  XEventId = <9,1000>\n");
}

// A change that sends a stream the copy already names keeps it: the
// replaced streams that are deleted after the commit never include it.
TEST_F(EventRemoteTest, AStreamSentAgainIsKept) {
  const XEventId copy = Copy();
  const std::uint32_t comment = MakeStream(remote_, "the same words");
  Name(copy, comment, 0);
  As(kZwsop);
  ASSERT_EQ(db_EventModified(ctx(), 0, Event(copy), comment, 0, later_), 0u);
  EXPECT_EQ(Event(copy).commentStream, comment);
  EXPECT_TRUE(SameItem(StreamOwner(comment), remote_));
}

// The instance takes what was sent but its attendee counts, which count the
// attendee records held here, and those stay as they were.
TEST_F(EventRemoteTest, AnInstanceChangeKeepsTheAttendeeCountsAndAttendances) {
  const XEventId copy = Copy();
  const InstanceRec stored = Instance(copy, 2);
  const AttendeeRec guests = Attendee(copy, 2, guest_);
  InstanceRec sent = stored;
  sent.start += 1440;
  sent.duration = 90;
  sent.attendeeCount = 12;
  sent.remoteAttendeeCount = 0;
  As(kZwsop);
  ASSERT_EQ(db_InstanceModified(ctx(), 0, sent, 5, later_), 0u);
  InstanceRec expected = sent;
  expected.attendeeCount = stored.attendeeCount;
  expected.remoteAttendeeCount = stored.remoteAttendeeCount;
  EXPECT_TRUE(Bytes(Instance(copy, 2)) == Bytes(expected));
  EXPECT_TRUE(Bytes(Attendee(copy, 2, guest_)) == Bytes(guests));
  const XInstanceId id = Inst(copy, 2);
  EXPECT_EQ(Stamp(TS_INSTANCE, &id), later_);
  const std::string before = Image();
  EXPECT_EQ(db_InstanceModified(ctx(), 0, sent, 0, later_), CAL_NOT_NEWER);
  EXPECT_TRUE(Image() == before);
}

// A remote attendee's answer to a local event goes on to the nodes of the
// other remote attendees, not back to its own; the answer to a copy goes
// nowhere.
TEST_F(EventRemoteTest, AnAttendeeChangeOfALocalEventTravelsToTheOtherNodes) {
  const XEventId local = MakeEvent(owner_, {owner_, remote_, farB_, farC_}, {{kDay10 + 600, 60}});
  AttendeeRec answer = Attendee(local, 1, remote_);
  answer.attendeeFlags[61 - 56] = 0;
  answer.attendeeFlags[58 - 56] = 1;
  answer.start = kDay10 + 1440;  // what the remote node sends is taken unchecked
  answer.day = 0;                // and its day number worked out here
  As(kZwsop);
  ASSERT_EQ(db_AttendeeUpdate(ctx(), 0, answer, later_), 0u);
  AttendeeRec expected = answer;
  expected.day = 11;
  EXPECT_TRUE(Bytes(Attendee(local, 1, remote_)) == Bytes(expected));
  EXPECT_EQ(Stamp(TS_ATTENDEE, &answer.xAttendeeId), later_);

  const std::vector<RequestRec> queued = Requests();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(std::min(queued[0].NodeId, queued[1].NodeId), kNodeB);
  EXPECT_EQ(std::max(queued[0].NodeId, queued[1].NodeId), kNodeC);
  RequestRec first{};
  first.RequestId = queued[0].RequestId;  // numbered, and timed, by the queue
  first.CreatedTime = queued[0].CreatedTime;
  first.ReturnCode = queued[0].ReturnCode;
  first.NodeId = queued[0].NodeId;
  first.TrCode = TRCODE_ZWSEVENTATTEND;
  first.Status = REQ_UNSERVICED;
  first.XItemId = kZwsop;
  first.DataXItemId = remote_;
  first.Data1 = local.eventId;
  first.Data2 = kNode;
  first.Data3 = 1;
  EXPECT_TRUE(Bytes(queued[0]) == Bytes(first));
  EXPECT_EQ(logs_.Read("ops.log"), "");

  const std::string before = Image();
  EXPECT_EQ(db_AttendeeUpdate(ctx(), 0, answer, later_), CAL_NOT_NEWER);
  EXPECT_TRUE(Image() == before);

  const XEventId copy = Copy();
  AttendeeRec guests = Attendee(copy, 1, guest_);
  guests.reminder.lead = 45;
  ASSERT_EQ(db_AttendeeUpdate(ctx(), 0, guests, later_), 0u);
  EXPECT_EQ(Attendee(copy, 1, guest_).reminder.lead, 45u);
  EXPECT_EQ(Requests().size(), 2u);
}

// A change that fails halfway leaves the node as it was: the event's new
// stream cannot be taken over after the copy was rewritten, stamped and its
// old streams re-owned; a write of the queue fails after the attendance and
// its stamp were written.
TEST_F(EventRemoteTest, AFailureInTheMiddleOfAChangeLeavesTheNodeAsItWas) {
  const XEventId copy = Copy();
  const XEventId local = MakeEvent(owner_, {owner_, remote_, farB_}, {{kDay10, 60}});
  const std::uint32_t old = MakeStream(remote_, "old words");
  Name(copy, old, 0);
  EventRec sent = Event(copy);
  std::strcpy(sent.title, "moved");
  AttendeeRec answer = Attendee(local, 1, remote_);
  answer.reminder.lead = 5;
  As(kZwsop);

  std::string before = Image();
  EXPECT_EQ(db_EventModified(ctx(), 0, sent, 4711, 0, later_), CAL_STREAM_FAILED);
  EXPECT_TRUE(Image() == before);
  EXPECT_NE(logs_.Read("ops.log").find("db_EventModified: StreamOwnerChange"), std::string::npos);

  before = Image();
  rdbtest::twin().fail(pl::FileOp::kWrite, "*request.dat", 1, EIO);
  const MV_Status st = db_AttendeeUpdate(ctx(), 0, answer, later_);
  rdbtest::twin().clear_plan();
  EXPECT_EQ(st, CAL_RQ_ENQUEUE_FAILED);
  EXPECT_NE(logs_.Read("ops.log").find("db_AttendeeUpdate: EnQueueRequestList"), std::string::npos);
  EXPECT_TRUE(Image() == before);

  // Nothing was left half done: both changes go through now.
  const std::uint32_t comment = Upload("new words");
  ASSERT_EQ(db_EventModified(ctx(), 0, sent, comment, 0, later_), 0u);
  EXPECT_TRUE(SameItem(StreamOwner(comment), remote_));
  EXPECT_FALSE(StreamExists(old));
  ASSERT_EQ(db_AttendeeUpdate(ctx(), 0, answer, later_), 0u);
  EXPECT_EQ(Requests().size(), 1u);
}

}  // namespace
}  // namespace evchangetest
