// A whole event from its home node: stored only when newer than the copy held
// here, whole or not at all, with only the attendees this node knows; a
// refused one leaves the node and the uploaded streams as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/clock1991.h"
#include "consistency.h"
#include "caldb/events.h"
#include "evchange_fixture.h"

namespace evchangetest {
namespace {

constexpr std::uint32_t kDay10 = 9 * 1440;
constexpr XItemId kZwsop{kZwsopItem, kNode};
constexpr XItemId kStreamop{kStreamopItem, kNode};

struct Sent {
  EventRec event{};
  std::vector<RemoteInstanceEntry> instances;
  std::vector<RemoteAttendeeEntry> attendees;
  std::vector<CommentStreamEntry> comments;
};

class FullEventTest : public ChangeFixture {
 protected:
  void SetUp() override {
    ChangeFixture::SetUp();
    later_ = SecondsSince1991() + 100;
  }

  // The event `id` as its home node sends it: one instance per start (an
  // hour each), every item of `items` attending each, all changed at `time`.
  Sent Whole(const XEventId& id, std::vector<std::uint32_t> starts, std::vector<XItemId> items, std::uint32_t time,
             std::uint32_t comment = 0) {
    Sent s;
    s.event.xEventId = id;
    s.event.owner = s.event.creator = s.event.modifier = remote_;
    s.event.u8_54 = 1;
    std::strcpy(s.event.title, "sent whole");
    std::uint16_t n = 1;
    for (const std::uint32_t start : starts) {
      RemoteInstanceEntry i{time, {}};
      i.instance.xInstanceId = {id, n++, 0};
      i.instance.start = start;
      i.instance.duration = 60;
      s.instances.push_back(i);
      for (const XItemId& item : items) {
        RemoteAttendeeEntry a{time, {}};
        a.attendee.xAttendeeId = {i.instance.xInstanceId, item};
        a.attendee.start = start;
        a.attendee.duration = 60;
        s.attendees.push_back(a);
      }
    }
    s.comments.push_back({static_cast<std::uint32_t>(starts.size()), comment});
    return s;
  }

  MV_Status Add(const Sent& s, std::uint32_t type = FULL_EVENT_NEW, std::uint32_t attachment = 0) {
    return db_FullEventAdd(ctx(), type, s.event, s.event.modified == 0 ? later_ : s.event.modified, attachment,
                           s.comments, s.instances, s.attendees, XAttendeeId{});
  }

  // The consistency walk's faults, one a line.
  std::string ConsistencyProblems() {
    std::vector<std::string> faults;
    EXPECT_EQ(EventSideConsistencyWalk(ctx(), &faults), 0u);
    std::string out;
    for (const std::string& f : faults) out += f + "\n";
    return out;
  }

  std::uint32_t later_ = 0;
};

// A newer whole event replaces the copy and its comment; the same one again,
// or an older one, changes nothing and leaves its uploaded stream with
// STREAMOP for the sender's clean-up.
TEST_F(FullEventTest, ANewerEventReplacesTheCopyAndAnEqualOneChangesNothing) {
  const XEventId copy =
      MakeEvent(remote_, {remote_, guest_}, {{kDay10 + 600, 60}, {kDay10 + 2040, 60}}, 0, kRemote);
  const std::uint32_t oldComment = MakeStream(remote_, "old words");
  Write([&] {
    EventRec e = Event(copy);
    e.commentStream = oldComment;
    ASSERT_EQ(EventModify(ctx(), e), 0u);
  });
  As(kZwsop);
  const std::uint32_t comment = MakeStream(kStreamop, "new words");
  const std::uint32_t attachment = MakeStream(kStreamop, "a file");
  Sent s = Whole(copy, {kDay10 + 900}, {remote_, guest_}, later_, comment);
  s.event.modified = later_;
  ASSERT_EQ(Add(s, FULL_EVENT_NEW, attachment), 0u);

  const EventRec stored = Event(copy);
  EXPECT_STREQ(stored.title, "sent whole");
  EXPECT_EQ(stored.remoteAttendeeCount, 1u);  // the one attendee of this node
  EXPECT_EQ(stored.commentStream, comment);
  EXPECT_EQ(stored.attachment.streamId, attachment);
  EXPECT_TRUE(SameItem(StreamOwner(comment), remote_));
  EXPECT_TRUE(SameItem(StreamOwner(attachment), remote_));
  EXPECT_FALSE(StreamExists(oldComment));
  EXPECT_EQ(Instance(copy, 1).start, kDay10 + 900);
  InstanceRec gone{};
  EXPECT_EQ(InstanceGetByXInstanceId(ctx(), copy.eventId, copy.nodeId, 2, &gone), CAL_INSTANCE_NOT_FOUND);
  EXPECT_EQ(StampTime(XAttendeeId{Inst(copy, 1), guest_}), later_);
  EXPECT_EQ(Attendee(copy, 1, guest_).day, SpanDayNumber(kDay10 + 900, 60));

  EXPECT_EQ(ConsistencyProblems(), "");
  for (const std::uint32_t time : {later_, later_ - 50}) {
    const std::uint32_t upload = MakeStream(kStreamop, "again");
    const std::string now = Image();
    Sent again = Whole(copy, {kDay10 + 300}, {remote_, guest_}, time, upload);
    again.event.modified = time;
    EXPECT_EQ(Add(again), CAL_NOT_NEWER) << time;
    EXPECT_TRUE(Image() == now) << time;
    EXPECT_TRUE(SameItem(StreamOwner(upload), kStreamop));
  }
  EXPECT_EQ(logs_.Read("ops.log"), "");
}

// Refusals: each leaves the node as it was, and none is logged.
TEST_F(FullEventTest, RefusedEventsChangeNothing) {
  const XEventId fresh{5000, kRemote, 0};
  const XEventId local{5001, kNode, 0};
  const Sent good = Whole(fresh, {kDay10, kDay10 + 1440}, {remote_, guest_}, later_);
  Sent localEvent = Whole(local, {kDay10}, {remote_, guest_}, later_);
  Sent onlyRemote = Whole(fresh, {kDay10}, {remote_}, later_);
  Sent split = good;
  split.comments = {{1, 0}, {1, 0}};
  Sent noComment = good;
  noComment.comments.clear();
  Sent ownerUnknown = good;
  ownerUnknown.event.owner = XItemId{777, kRemote};
  Sent agendaWithLocal = good;
  Sent unknownAgenda = Whole(fresh, {kDay10}, {remote_, XItemId{999, kRemote}}, later_);
  const struct {
    const char* what;
    XItemId acting;
    const Sent* sent;
    std::uint32_t type;
    MV_Status expected;
  } cases[] = {
      {"SYSOP", XItemId{kSysopItem, kNode}, &good, FULL_EVENT_NEW, CAL_NO_RIGHT},
      {"the sender's ZWSOP", XItemId{kZwsopItem, kRemote}, &good, FULL_EVENT_NEW, CAL_NO_RIGHT},
      {"the owner", remote_, &good, FULL_EVENT_NEW, CAL_NO_RIGHT},
      {"type 0", kZwsop, &good, 0, CAL_BAD_MODE},
      {"type 5", kZwsop, &good, 5, CAL_BAD_MODE},
      {"a local event", kZwsop, &localEvent, FULL_EVENT_NEW, CAL_LOCAL_NODE},
      {"no attendee here", kZwsop, &onlyRemote, FULL_EVENT_NEW, CAL_NOT_APPLICABLE},
      {"two comment entries", kZwsop, &split, FULL_EVENT_NEW, CAL_COMMENT_ENTRIES},
      {"an owner unknown here", kZwsop, &ownerUnknown, FULL_EVENT_NEW, CAL_NOT_APPLICABLE},
  };
  const std::string before = Image();
  for (const auto& c : cases) {
    As(c.acting);
    EXPECT_EQ(Add(*c.sent, c.type), c.expected) << c.what;
    EXPECT_TRUE(Image() == before) << c.what;
  }
  EXPECT_EQ(logs_.Read("ops.log"), "");
  As(kZwsop);
  EXPECT_EQ(Add(noComment), CAL_LIST_FAILED);
  EXPECT_TRUE(Image() == before);

  // From a node reached by mail, an agenda copy takes only remote items, all
  // known here.
  const auto access = [&](std::uint32_t method) {
    Write([&] {
      RemoteNodeRec node{};
      ASSERT_EQ(NodeGetByNodeId(ctx(), kRemote, &node), 0u);
      node.RN_ACCESSMETHOD = method;
      ASSERT_EQ(d_recwrite(&node, ctx().task, ctx().nodeDb), 0);
    });
  };
  access(2);
  EXPECT_EQ(Add(onlyRemote, FULL_EVENT_AGENDA), CAL_RQ_ACCESS_METHOD);
  access(1);
  const std::string mail = Image();
  EXPECT_EQ(Add(agendaWithLocal, FULL_EVENT_AGENDA), CAL_AGENDA_LOCAL_ATTENDEE);
  EXPECT_EQ(Add(unknownAgenda, FULL_EVENT_AGENDA), CAL_ITEM_NOT_FOUND);
  EXPECT_TRUE(Image() == mail);
  EXPECT_EQ(Add(onlyRemote, FULL_EVENT_AGENDA), 0u);
  EXPECT_EQ(Event(fresh).remoteAttendeeCount, 0u);
  EXPECT_EQ(ConsistencyProblems(), "");
}

// Attendees unknown here are left out, and an instance left with none goes;
// entries that do not pair up are refused whole.
TEST_F(FullEventTest, UnknownAttendeesAreSkippedAndMismatchedListsRefused) {
  As(kZwsop);
  const XEventId fresh{5000, kRemote, 0};
  const XItemId unknown{999, kRemote};
  Sent s = Whole(fresh, {kDay10, kDay10 + 1440}, {remote_, guest_}, later_);
  s.attendees[2].attendee.xAttendeeId.xItemId = unknown;  // the second instance: unknown, guest_
  s.attendees.erase(s.attendees.begin() + 3);
  const std::string before = Image();
  Sent surplusInstance = Whole(fresh, {kDay10, kDay10 + 1440, kDay10 + 2880}, {guest_}, later_);
  surplusInstance.attendees.pop_back();
  Sent surplusAttendee = Whole(fresh, {kDay10}, {guest_}, later_);
  surplusAttendee.attendees.push_back(surplusAttendee.attendees[0]);
  surplusAttendee.attendees.back().attendee.xAttendeeId.xInstanceId.instanceId = 9;
  EXPECT_EQ(Add(surplusInstance), CAL_CONSTRUCT_SURPLUS_INSTANCES);
  EXPECT_EQ(Add(surplusAttendee), CAL_CONSTRUCT_SURPLUS_ATTENDEES);
  EXPECT_TRUE(Image() == before);

  ASSERT_EQ(Add(s), 0u);
  EXPECT_EQ(Instance(fresh, 1).attendeeCount, 2u);
  EXPECT_EQ(Instance(fresh, 1).remoteAttendeeCount, 1u);
  InstanceRec gone{};
  EXPECT_EQ(InstanceGetByXInstanceId(ctx(), fresh.eventId, fresh.nodeId, 2, &gone), CAL_INSTANCE_NOT_FOUND);
  EXPECT_EQ(ConsistencyProblems(), "");
}

// Whole events and event changes arriving in any order, with any times:
// the copy ends as the newest version sent, whatever came later, and the
// node stays consistent.
TEST_F(FullEventTest, InterleavedArrivalsLeaveTheNewestVersion) {
  As(kZwsop);
  const XEventId id{5000, kRemote, 0};
  std::mt19937 random(33);
  std::uint32_t newest = 0;
  std::string newestTitle;
  for (int step = 0; step < 30; ++step) {
    const auto time = static_cast<std::uint32_t>(later_ + random() % 20);
    const std::string title = "version " + std::to_string(step);
    const auto start = static_cast<std::uint32_t>(kDay10 + 60 * (random() % 5));
    Sent s = Whole(id, {start}, {remote_, guest_}, time);
    std::strcpy(s.event.title, title.c_str());
    s.event.modified = time;
    const bool whole = step == 0 || random() % 2 == 0;
    const MV_Status st = whole ? Add(s) : db_EventModified(ctx(), 0, s.event, 0, 0, time);
    const bool applies = time > newest;
    EXPECT_EQ(st, applies ? 0u : MV_Status{CAL_NOT_NEWER}) << step;
    if (applies) {
      newest = time;
      newestTitle = title;
    }
  }
  EXPECT_STREQ(Event(id).title, newestTitle.c_str());
  EXPECT_EQ(ConsistencyProblems(), "");
}

// Dropping a remote item's agenda deletes the copies held for it alone, with
// their streams, and its agenda stamp; a copy that another agenda held here
// or an attendee of this node needs stays.
TEST_F(FullEventTest, DroppingAnAgendaDeletesOnlyTheCopiesHeldForItAlone) {
  Write([&] {
    RemoteNodeRec node{};
    ASSERT_EQ(NodeGetByNodeId(ctx(), kRemote, &node), 0u);
    node.RN_ACCESSMETHOD = 1;  // reached by mail: agendas come from it
    ASSERT_EQ(d_recwrite(&node, ctx().task, ctx().nodeDb), 0);
  });
  const XItemId other = AddItem({401, kRemote}, ITEM_USER, "Other", "Far");
  As(kZwsop);
  auto agenda = [&](XItemId item) {
    TimeStampRec rec{};
    rec.type = TS_AGENDA;
    rec.time = 1;
    const std::uint32_t window[2] = {kDay10, kDay10 + 1440};
    std::memcpy(rec.objectId, &item, sizeof item);
    std::memcpy(rec.objectId + sizeof item, window, sizeof window);
    return rec;
  };
  for (const XItemId item : {remote_, other}) {
    TimeStampRec rec = agenda(item);
    ASSERT_EQ(db_TimeStampAdd(ctx(), 0, &rec), 0u);
  }
  const XEventId alone{6000, kRemote, 0}, shared{6001, kRemote, 0}, attended{6002, kRemote, 0};
  const std::uint32_t comment = MakeStream(kStreamop, "agenda words");
  ASSERT_EQ(Add(Whole(alone, {kDay10, kDay10 + 60}, {remote_}, later_, comment), FULL_EVENT_AGENDA), 0u);
  ASSERT_EQ(Add(Whole(shared, {kDay10}, {remote_, other}, later_), FULL_EVENT_AGENDA), 0u);
  ASSERT_EQ(Add(Whole(attended, {kDay10}, {remote_, guest_}, later_)), 0u);

  As(XItemId{kSysopItem, kNode});
  std::uint32_t deleted = 99;
  const struct {
    const char* what;
    XItemId acting;
    std::uint32_t mode;
    XItemId item;
    MV_Status expected;
  } refused[] = {
      {"a user", guest_, 0, remote_, CAL_NO_RIGHT},
      {"mode 1", XItemId{kSysopItem, kNode}, 1, remote_, CAL_BAD_MODE},
      {"an unknown item", XItemId{kSysopItem, kNode}, 0, XItemId{999, kRemote}, CAL_ITEM_NOT_FOUND},
      {"a local item", XItemId{kSysopItem, kNode}, 0, guest_, CAL_LOCAL_NODE},
  };
  const std::string before = Image();
  for (const auto& c : refused) {
    As(c.acting);
    EXPECT_EQ(db_AgendaDelete(ctx(), c.mode, c.item, &deleted), c.expected) << c.what;
    EXPECT_EQ(deleted, 0u) << c.what;
    EXPECT_TRUE(Image() == before) << c.what;
  }
  As(XItemId{kZwsopItem, kNode});
  ASSERT_EQ(db_AgendaDelete(ctx(), 0, remote_, &deleted), 0u);
  EXPECT_EQ(deleted, 1u);
  EXPECT_EQ(XEventIdExist(ctx(), alone.eventId, alone.nodeId), CAL_EVENT_NOT_FOUND);
  EXPECT_FALSE(StreamExists(comment));
  EXPECT_EQ(XEventIdExist(ctx(), shared.eventId, shared.nodeId), 0u);
  EXPECT_EQ(XEventIdExist(ctx(), attended.eventId, attended.nodeId), 0u);
  TimeStampRec stamp = agenda(remote_);
  EXPECT_EQ(db_TimeStampGet(ctx(), 0, &stamp), CAL_TIMESTAMP_NOT_FOUND);
  stamp = agenda(other);
  EXPECT_EQ(db_TimeStampGet(ctx(), 0, &stamp), 0u);
  EXPECT_EQ(ConsistencyProblems(), "");
  // Nothing is held for it any more.
  const std::string after = Image();
  EXPECT_EQ(db_AgendaDelete(ctx(), 0, remote_, &deleted), 0u);
  EXPECT_EQ(deleted, 0u);
  EXPECT_TRUE(Image() == after);
  EXPECT_EQ(logs_.Read("ops.log"), "");
}

}  // namespace
}  // namespace evchangetest
