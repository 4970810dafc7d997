// Two nodes in one scratch installation: the home node of an event gathers
// it for the other node the way its propagation worker does, and the other
// node stores the copy. The copy follows only newer versions, whatever order
// they arrive in; copies held only for a remote item's agenda go with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/clock1991.h"
#include "consistency.h"
#include "caldb/events.h"
#include "eventsend.h"
#include "caldb/idtypes.h"
#include "itemlistselect.h"
#include "caldb/items.h"
#include "recaccess.h"
#include "recclear.h"
#include "caldb/requestq.h"
#include "caldb/sessions.h"
#include "caldb/streams.h"
#include "events_change_internal.h"
#include "kaltest/scratch.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"
#include "schema/kalvor.h"
#include "schema/testnode.h"
#include "itemnumbers.h"
#include "setkeys.h"
#include "timestamp_internal.h"
#include "resultsets_internal.h"
#include "itemselect_internal.h"

namespace {

using namespace kalvor;

constexpr std::uint16_t kHome = 9;   // the events' node
constexpr std::uint16_t kCopy = 7;   // the node that holds copies
constexpr std::uint16_t kThird = 5;  // a further node holding copies
constexpr std::uint32_t kDay = 12000 * 1440;

// One node's database opened alone, by a session acting as whoever it is told.
class Node {
 public:
  // Mode "o" alone; "s" shared through the in-process lock manager, where
  // every file an operation touches must be in its lock set.
  Node(const std::string& dir, std::uint16_t id, const char* mode = "o") {
    EXPECT_EQ(dt_opentask(&task_), 0);
    if (std::string(mode) == "s") {
      EXPECT_EQ(d_lockcomm(LMC_INTERNAL, &task_), 0);
      EXPECT_EQ(d_dbuserid("shared", &task_), 0);
    }
    ctx_.task = &task_;
    ctx_.baseOpen = true;
    ctx_.nodeDb = 0;
    ctx_.nodeId = id;
    // Each node alone, as on a machine of its own: its own activity file
    // and transaction log.
    const std::string perm = dir + "/perm";
    const std::string tmp = dir + "/tmp/";
    const std::string taf = tmp + "orvia.taf";
    EXPECT_EQ(d_ctbpath(perm.c_str(), &task_), 0);
    EXPECT_EQ(d_dbdpath(dir.c_str(), &task_), 0);
    EXPECT_EQ(d_dbfpath(dir.c_str(), &task_), 0);
    EXPECT_EQ(d_dbtaf(taf.c_str(), &task_), 0);
    EXPECT_EQ(d_dblog(tmp.c_str(), &task_), 0);
    EXPECT_EQ(d_open("perm\\kalvor;tmp\\kaltmp", mode, &task_), 0);
  }
  ~Node() {
    EXPECT_EQ(ctx_.lateLockRequests, 0u);
    (void)d_close(&task_);  // tests end in every state: closing is best effort
    (void)dt_closetask(&task_);
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  SessionContext& ctx() { return ctx_; }
  std::uint16_t id() const { return ctx_.nodeId; }
  SessionContext& As(std::uint16_t item) { return As(XItemId{item, ctx_.nodeId}); }
  SessionContext& As(XItemId item) {
    ctx_.actingItem = ctx_.signedOnItem = item;
    return ctx_;
  }
  template <typename F>
  void Write(F body) {
    ASSERT_EQ(d_trbegin("Fixture", &task_), 0);
    body();
    ASSERT_EQ(d_trend(&task_), 0);
  }
  void AddRemoteNode(std::uint16_t node) {
    RemoteNodeRec rec{};
    rec.RN_NODEID = node;
    rec.RN_ACCESSMETHOD = 1;  // reached by mail
    Write([&] { ASSERT_EQ(d_fillnew(REMOTENODEREC, &rec, &task_, 0), 0); });
  }
  XItemId User() {
    XItemId id{};
    EXPECT_EQ(db_ItemAllocate(As(kSysopItem), 0, 2, "", &id), 0u);
    return id;
  }

  // The event as both nodes must agree on it: title, owner, and each
  // instance (by id) with its times and attending items.
  std::string Version(const XEventId& id) {
    EventRec event{};
    std::vector<InstanceRec> instances;
    if (EventInstancesRead(ctx_, id.eventId, id.nodeId, &event, &instances) != 0) return "none";
    std::string v = std::string(event.title) + " of " + std::to_string(event.owner.itemId) + "\n";
    std::sort(instances.begin(), instances.end(), [](const InstanceRec& a, const InstanceRec& b) {
      return a.xInstanceId.instanceId < b.xInstanceId.instanceId;
    });
    for (const InstanceRec& i : instances) {
      InstanceRec unused{};
      std::vector<AttendeeRec> attendees;
      EXPECT_EQ(InstanceAttendeesRead(ctx_, i.xInstanceId, &unused, &attendees), 0u);
      std::vector<std::string> who;
      for (const AttendeeRec& a : attendees) {
        std::string reply = std::to_string(a.attendeeBits) + "/";
        for (const std::uint8_t flag : a.attendeeFlags) reply += std::to_string(flag);
        who.push_back(std::to_string(a.xAttendeeId.xItemId.itemId) + "@" +
                      std::to_string(a.xAttendeeId.xItemId.nodeId) + " from " + std::to_string(a.start) +
                      " replied " + reply);
      }
      std::sort(who.begin(), who.end());
      v += " " + std::to_string(i.xInstanceId.instanceId) + ": " + std::to_string(i.start) + "+" +
           std::to_string(i.duration);
      for (const std::string& w : who) v += ", " + w;
      v += "\n";
    }
    return v;
  }
  // The node's queue of requests for other nodes, in file order.
  std::vector<RequestRec> Requests() {
    std::vector<RequestRec> out;
    for (DB_STATUS st = d_recfrst(REQUESTREC, &task_, 0); st == 0; st = d_recnext(&task_, 0)) {
      RequestRec rec{};
      EXPECT_EQ(d_recread(&rec, &task_, 0), 0);
      out.push_back(rec);
    }
    return out;
  }
  std::string Faults() {
    std::vector<std::string> faults;
    EXPECT_EQ(EventSideConsistencyWalk(ctx_, &faults), 0u);
    std::string out;
    for (const std::string& f : faults) out += f + "\n";
    return out;
  }

 private:
  TASK_HANDLE task_{};
  SessionContext ctx_;
};

// An event as its home node sends it, read out of the gathered lists.
struct Sent {
  EventRec event{};
  std::uint32_t time = 0;
  std::vector<RemoteInstanceEntry> instances;
  std::vector<RemoteAttendeeEntry> attendees;
  struct Item {
    ItemRec rec{};
    std::uint32_t time = 0;
    std::string key;
  };
  std::vector<Item> items;
  std::vector<std::uint16_t> nodes;
};

std::vector<std::uint32_t> Times(MV_ListHandle list) {
  std::vector<std::uint32_t> out;
  std::uint32_t t = 0;
  for (MV_Status st = MV_ListGetFirst(list, &t, nullptr); st == 0; st = MV_ListGetNext(list, &t, nullptr))
    out.push_back(t);
  return out;
}

Sent Read(const EventSendData& d) {
  Sent s;
  s.event = d.event;
  s.time = d.eventTime;
  const std::vector<std::uint32_t> instanceTimes = Times(d.instanceTimes);
  XInstanceId iid{};
  InstanceRec inst{};
  for (MV_Status st = MV_ListGetFirst(d.instances, &iid, &inst); st == 0;
       st = MV_ListGetNext(d.instances, &iid, &inst))
    s.instances.push_back({instanceTimes.at(s.instances.size()), inst});
  const std::vector<std::uint32_t> attendeeTimes = Times(d.attendeeTimes);
  XAttendeeId aid{};
  std::byte sent[64] = {};
  for (MV_Status st = MV_ListGetFirst(d.attendees, &aid, sent); st == 0;
       st = MV_ListGetNext(d.attendees, &aid, sent)) {
    RemoteAttendeeEntry e{attendeeTimes.at(s.attendees.size()), {}};
    std::memcpy(&e.attendee, sent, sizeof sent);
    s.attendees.push_back(e);
  }
  const std::vector<std::uint32_t> itemTimes = Times(d.itemTimes);
  std::vector<std::string> keys;
  char key[kSynchKeySize] = {};
  for (MV_Status st = MV_ListGetFirst(d.synchKeys, key, nullptr); st == 0;
       st = MV_ListGetNext(d.synchKeys, key, nullptr))
    keys.emplace_back(key);
  XItemId item{};
  ItemRec rec{};
  for (MV_Status st = MV_ListGetFirst(d.items, &item, &rec); st == 0; st = MV_ListGetNext(d.items, &item, &rec)) {
    const std::size_t n = s.items.size();
    s.items.push_back({rec, itemTimes.at(n), keys.at(n)});
  }
  std::uint16_t node = 0;
  for (MV_Status st = MV_ListGetFirst(d.nodes, &node, nullptr); st == 0;
       st = MV_ListGetNext(d.nodes, &node, nullptr))
    s.nodes.push_back(node);
  return s;
}

class TwoNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both made before either is opened.
    homeDir_ = kaltest::MakeNode(inst_, kHome, "H");
    copyDir_ = kaltest::MakeNode(inst_, kCopy, "C");
    const std::string thirdDir = withThird_ ? kaltest::MakeNode(inst_, kThird, "T") : "";
    home_ = std::make_unique<Node>(homeDir_, kHome);
    copy_ = std::make_unique<Node>(copyDir_, kCopy);
    if (withThird_) {
      third_ = std::make_unique<Node>(thirdDir, kThird);
      for (const std::uint16_t node : {kHome, kCopy}) third_->AddRemoteNode(node);
      home_->AddRemoteNode(kThird);
      copy_->AddRemoteNode(kThird);
    }
    home_->AddRemoteNode(kCopy);
    copy_->AddRemoteNode(kHome);
    owner_ = home_->User();
    ann_ = copy_->User();
    // Ann as the home node learnt of her from her own node.
    ItemRec ann{};
    ASSERT_EQ(ItemGetByXItemId(copy_->ctx(), ann_, &ann), 0u);
    ASSERT_EQ(db_ItemAddOrUpdate(home_->As(kZwsopItem), 0, &ann, SecondsSince1991() - 100, ""), 0u);
  }

  // An event of the owner at home, attended by Ann, one instance per start.
  XEventId Create(const std::vector<std::uint32_t>& starts, std::uint32_t comment = 0,
                  std::vector<XItemId> others = {}) {
    MV_ListHandle attendees = nullptr;
    MV_ListHandle instances = nullptr;
    EXPECT_EQ(MV_ListCreate(&attendees, sizeof(XItemId), sizeof(AttendeeRec), MV_LIST_UNIQUE, MV_ListCompareBytes,
                            nullptr),
              0u);
    EXPECT_EQ(MV_ListCreate(&instances, sizeof(InstanceRec), 0, MV_LIST_NODATA, MV_ListCompareBytes, nullptr), 0u);
    others.insert(others.begin(), {owner_, ann_});
    for (const XItemId who : others) {
      AttendeeRec a{};
      a.xAttendeeId.xItemId = who;
      EXPECT_EQ(MV_ListAddTo(attendees, &who, &a), 0u);
    }
    for (auto s = starts.rbegin(); s != starts.rend(); ++s) {
      InstanceRec i{};
      i.start = *s;
      i.duration = 60;
      EXPECT_EQ(MV_ListAddTo(instances, &i, nullptr), 0u);
    }
    EventRec event{};
    event.u8_54 = 1;
    std::strcpy(event.title, "Planning");
    XEventId id{};
    EXPECT_EQ(db_EventCreate(home_->As(owner_), 0, 0, &event, static_cast<std::uint16_t>(others.size()), attendees,
                             static_cast<std::uint16_t>(starts.size()), instances, comment, 0, &id),
              0u);
    (void)MV_ListDestroy(&attendees);  // the test's own lists
    (void)MV_ListDestroy(&instances);
    return id;
  }

  MV_Status Gather(const XEventId& id, Sent* sent, std::uint16_t to = kCopy, std::uint16_t instance = 0,
                   XItemId attending = {}) {
    EventSendData d;
    const EventSendWanted all{true, true, true, true, true};
    const MV_Status st =
        db_GetEventDataToSend(home_->As(kZwsopItem), 0, to, id.eventId, id.nodeId, instance, attending, all, &d);
    *sent = Read(d);
    return st;
  }

  // What the other node's worker does with a gathered event: the items
  // first, then the event, with `comment` as its uploaded comment; every
  // change time `time` when that is not 0, but for the attendances of the
  // receiving node's items, which keep the time of the home node's stamp.
  MV_Status Ship(Sent s, std::uint32_t time = 0, std::uint32_t comment = 0, Node* to = nullptr) {
    if (to == nullptr) to = copy_.get();
    SessionContext& ctx = to->As(kZwsopItem);
    for (Sent::Item& item : s.items) {
      const MV_Status st = db_ItemAddOrUpdate(ctx, 0, &item.rec, item.time, item.key);
      EXPECT_TRUE(st == 0 || st == CAL_NOT_NEWER) << st;
    }
    if (time != 0) {
      s.time = time;
      for (RemoteInstanceEntry& i : s.instances) i.changeTime = time;
      for (RemoteAttendeeEntry& a : s.attendees)
        if (a.attendee.xAttendeeId.xItemId.nodeId != to->id()) a.changeTime = time;
    }
    const std::vector<CommentStreamEntry> comments = {{static_cast<std::uint32_t>(s.instances.size()), comment}};
    return db_FullEventAdd(ctx, FULL_EVENT_NEW, s.event, s.time, 0, comments, s.instances, s.attendees, {});
  }

  // One instance's change as the home node sends it when the instance moved:
  // the instance, then each of its attendances, all with the time `time`.
  // An attendance not newer than the copy's is passed over, as its receiver
  // does; the instance's own status is returned.
  MV_Status ShipInstance(const Sent& s, std::uint16_t instance, std::uint32_t time) {
    SessionContext& ctx = copy_->As(kZwsopItem);
    MV_Status status = CAL_INSTANCE_NOT_FOUND;
    for (const RemoteInstanceEntry& i : s.instances)
      if (i.instance.xInstanceId.instanceId == instance) status = db_InstanceModified(ctx, 0, i.instance, 0, time);
    for (const RemoteAttendeeEntry& a : s.attendees) {
      if (a.attendee.xAttendeeId.xInstanceId.instanceId != instance) continue;
      const MV_Status st = db_AttendeeUpdate(ctx, 0, a.attendee, time);
      EXPECT_TRUE(st == 0 || st == CAL_NOT_NEWER) << st;
    }
    return status;
  }
  // An instance moved at home when the home node's clock read `time`: the
  // stamps of its remote attendances carry that time.
  void Move(const XEventId& id, std::uint16_t instance, std::uint32_t start, std::uint32_t time) {
    const XInstanceId iid{id, instance, 0};
    ASSERT_EQ(db_EvInstSimpleTimeChg(home_->As(owner_), 0, iid, start, 0), 0u);
    const XAttendeeId anns{iid, ann_};
    home_->Write([&] { ASSERT_EQ(TimeStampSet(home_->ctx(), TS_ATTENDEE, &anns, time), 0u); });
  }
  // Ann answers on her own node; the answer as it leaves for the home node,
  // with the time her node gave it.
  AttendeeRec Reply(const XEventId& id, std::uint16_t instance, std::uint32_t bits, std::uint8_t accept,
                    std::uint32_t* time) {
    const XAttendeeId aid{{id, instance, 0}, ann_};
    AttendeeRec rec{};
    EXPECT_EQ(AttendeeGetByXAttendeeId(copy_->ctx(), aid, &rec), 0u);
    rec.attendeeBits = bits;
    rec.attendeeFlags[58 - 56] = accept;
    EXPECT_EQ(db_EvInstAttWrite(copy_->As(ann_), 0, rec), 0u);
    EXPECT_EQ(AttendeeGetByXAttendeeId(copy_->ctx(), aid, &rec), 0u);
    EXPECT_EQ(TimeStampTimeGet(copy_->ctx(), TS_ATTENDEE, &aid, time), 0u);
    return rec;
  }
  static std::uint32_t Stamp(Node& node, std::uint32_t type, const void* xid) {
    std::uint32_t time = 0;
    EXPECT_EQ(TimeStampTimeGet(node.ctx(), type, xid, &time), 0u);
    return time;
  }

  std::uint32_t Upload(const char* text) {
    std::uint32_t id = 0;
    const auto* bytes = reinterpret_cast<const std::byte*>(text);
    EXPECT_EQ(LockStreamCreate(copy_->ctx(), {kStreamopItem, kCopy}, {kZwsopItem, kCopy}, 0,
                               {bytes, std::strlen(text)}, 0, &id),
              0u);
    return id;
  }
  XItemId StreamOwner(std::uint32_t id) {
    StreamRec rec{};
    EXPECT_EQ(StreamGetByStreamId(copy_->ctx(), id, &rec), 0u);
    return rec.STREAMOWNERKEY;
  }

  void Retitle(const XEventId& id, const char* title) {
    EventRec e{};
    ASSERT_EQ(EventGetByXEventId(home_->ctx(), id.eventId, id.nodeId, &e), 0u);
    std::strcpy(e.title, title);
    ASSERT_EQ(db_EventWrite(home_->As(owner_), 0, e), 0u);
  }

  // A node closed and opened again in `mode`.
  void Reopen(std::unique_ptr<Node>& node, const char* mode) {
    const std::uint16_t id = node->id();
    node.reset();
    node = std::make_unique<Node>(id == kHome ? homeDir_ : copyDir_, id, mode);
  }

  bool withThird_ = false;
  kaltest::ScratchInstall inst_;
  std::string homeDir_;
  std::string copyDir_;
  std::unique_ptr<Node> home_;
  std::unique_ptr<Node> copy_;
  std::unique_ptr<Node> third_;
  XItemId owner_{};
  XItemId ann_{};
};

TEST_F(TwoNodes, TheHomeNodeGathersAndTheCopyTakesOnlyNewerVersions) {
  const XEventId id = Create({kDay + 600, kDay + 2040});
  // Refusals of the gathering.
  EventSendData none;
  const EventSendWanted all{true, true, true, true, true};
  EXPECT_EQ(db_GetEventDataToSend(home_->As(owner_), 0, kCopy, id.eventId, kHome, 0, {}, all, &none),
            CAL_NO_RIGHT);
  EXPECT_EQ(db_GetEventDataToSend(home_->As(kZwsopItem), 1, kCopy, id.eventId, kHome, 0, {}, all, &none),
            CAL_BAD_MODE);
  EXPECT_EQ(db_GetEventDataToSend(home_->ctx(), 0, 5, id.eventId, kHome, 0, {}, all, &none), CAL_NODE_NOT_FOUND);
  EXPECT_EQ(db_GetEventDataToSend(home_->ctx(), 0, kCopy, id.eventId + 1, kHome, 0, {}, all, &none),
            CAL_EVENT_NOT_FOUND);
  EXPECT_EQ(db_GetEventDataToSend(home_->ctx(), 0, kCopy, id.eventId, kHome, 0, {}, {}, &none), 0u);
  EXPECT_EQ(none.items, nullptr);

  // What goes: the event with its two instances and four attendances, the
  // owner (Ann is the destination's own), and node 7 as the one concerned.
  const std::uint32_t before = SecondsSince1991();
  Sent first;
  ASSERT_EQ(Gather(id, &first), 0u);
  const std::uint32_t after = SecondsSince1991();
  EXPECT_GE(first.time, before);
  EXPECT_LE(first.time, after);
  ASSERT_EQ(first.instances.size(), 2u);
  ASSERT_EQ(first.attendees.size(), 4u);
  std::uint32_t annStamp = 0;
  for (const RemoteAttendeeEntry& a : first.attendees) {
    if (SameItem(a.attendee.xAttendeeId.xItemId, ann_)) {
      // A remote attendee of a local event: the time of its stamp here.
      ASSERT_EQ(TimeStampTimeGet(home_->ctx(), TS_ATTENDEE, &a.attendee.xAttendeeId, &annStamp), 0u);
      EXPECT_EQ(a.changeTime, annStamp);
    } else {
      EXPECT_GE(a.changeTime, before);
    }
  }
  ASSERT_EQ(first.items.size(), 1u);
  EXPECT_TRUE(SameItem(first.items[0].rec.xItemId, owner_));
  EXPECT_EQ(first.items[0].rec.PassWord[0], 0u);
  EXPECT_EQ(first.items[0].key, "");
  EXPECT_GE(first.items[0].time, before);
  EXPECT_EQ(first.nodes, std::vector<std::uint16_t>{kCopy});
  // Another node of no attendee is not concerned, though known.
  home_->AddRemoteNode(11);
  Sent elsewhere;
  ASSERT_EQ(Gather(id, &elsewhere, 11), 0u);
  EXPECT_EQ(elsewhere.items.size(), 2u);  // Ann is not node 11's: she goes too
  EXPECT_EQ(elsewhere.nodes, std::vector<std::uint16_t>{kCopy});

  // The same gathered by a session that shares the node, under the
  // operation's locks.
  Reopen(home_, "s");
  Sent shared;
  ASSERT_EQ(Gather(id, &shared), 0u);
  EXPECT_EQ(shared.instances.size(), 2u);
  EXPECT_EQ(shared.attendees.size(), 4u);
  EXPECT_EQ(shared.items.size(), 1u);
  Reopen(home_, "o");

  // Stored on the other node, with the comment uploaded there.
  const std::uint32_t comment = Upload("first words");
  ASSERT_EQ(Ship(first, 0, comment), 0u);
  EXPECT_EQ(copy_->Version(id), home_->Version(id));
  EXPECT_TRUE(SameItem(StreamOwner(comment), owner_));

  // A newer version replaces the copy and its comment.
  Retitle(id, "Planning, second floor");
  while (SecondsSince1991() <= first.time) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Sent second;
  ASSERT_EQ(Gather(id, &second), 0u);
  const std::uint32_t newComment = Upload("second words");
  ASSERT_EQ(Ship(second, 0, newComment), 0u);
  EXPECT_EQ(copy_->Version(id), home_->Version(id));
  EXPECT_EQ(StreamIdExist(copy_->ctx(), comment), CAL_STREAM_NOT_FOUND);

  // The older version, whole or as a change, comes too late: nothing moves,
  // and its upload stays with STREAMOP for the sender to delete.
  const std::string held = copy_->Version(id);
  const std::uint32_t late = Upload("late words");
  EXPECT_EQ(Ship(first, 0, late), CAL_NOT_NEWER);
  EXPECT_EQ(db_EventModified(copy_->As(kZwsopItem), 0, first.event, 0, 0, first.time), CAL_NOT_NEWER);
  EXPECT_EQ(copy_->Version(id), held);
  EXPECT_TRUE(SameItem(StreamOwner(late), XItemId{kStreamopItem, kCopy}));
  ASSERT_EQ(LockStreamDelete(copy_->ctx(), {kStreamopItem, kCopy}, late), 0u);
  EXPECT_EQ(copy_->Faults(), "");
  EXPECT_EQ(home_->Faults(), "");
}

// Each part of a copy follows its own newest change: an instance moved on
// its own (with its attendances) and an answer given on the copy's node
// outlive a whole event that is newer than the copy's event but older than
// them; the rest of that whole event applies. A newer whole event replaces
// them too.
TEST_F(TwoNodes, AWholeEventKeepsTheNewerChangesOfTheCopysParts) {
  const XEventId id = Create({kDay + 600, kDay + 2040});
  const XInstanceId first{id, 1, 0};
  const XInstanceId second{id, 2, 0};
  const XAttendeeId anns{first, ann_};
  const std::uint32_t t = SecondsSince1991() + 1000;  // ahead of both nodes' clocks
  Sent created;
  ASSERT_EQ(Gather(id, &created), 0u);
  ASSERT_EQ(Ship(created, t), 0u);

  Retitle(id, "Planning, new room");
  Sent retitled;
  ASSERT_EQ(Gather(id, &retitled), 0u);
  Move(id, 1, kDay + 900, t + 20);
  Sent moved;
  ASSERT_EQ(Gather(id, &moved), 0u);
  ASSERT_EQ(ShipInstance(moved, 1, t + 20), 0u);
  EXPECT_EQ(ShipInstance(moved, 1, t + 20), CAL_NOT_NEWER);
  ASSERT_EQ(Ship(retitled, t + 10), 0u);  // sent before the move, late
  EXPECT_EQ(copy_->Version(id), home_->Version(id));
  EXPECT_EQ(Stamp(*copy_, TS_INSTANCE, &first), t + 20);
  EXPECT_EQ(Stamp(*copy_, TS_ATTENDEE, &anns), t + 20);
  EXPECT_EQ(Stamp(*copy_, TS_INSTANCE, &second), t + 10);
  EXPECT_EQ(Stamp(*copy_, TS_EVENT, &id), t + 10);

  // Ann's answer stays on her node while a whole event older than it comes
  // in, and makes both nodes equal once it arrives at home.
  std::uint32_t answered = 0;
  const AttendeeRec answer = Reply(id, 1, 5, 1, &answered);
  EXPECT_EQ(answered, t + 21);
  ASSERT_EQ(Ship(moved, t + 21), 0u);
  EXPECT_EQ(Stamp(*copy_, TS_ATTENDEE, &anns), t + 21);
  ASSERT_EQ(db_AttendeeUpdate(home_->As(kZwsopItem), 0, answer, answered), 0u);
  EXPECT_EQ(copy_->Version(id), home_->Version(id));

  // Newer than everything held: the whole event takes every part.
  Move(id, 1, kDay + 1200, t + 30);
  Sent latest;
  ASSERT_EQ(Gather(id, &latest), 0u);
  ASSERT_EQ(Ship(latest, t + 30), 0u);
  EXPECT_EQ(copy_->Version(id), home_->Version(id));
  EXPECT_EQ(Stamp(*copy_, TS_INSTANCE, &first), t + 30);
  EXPECT_EQ(copy_->Faults(), "");
  EXPECT_EQ(home_->Faults(), "");
}

// Changes at home and answers on the other node, and their arrival on the
// other side, interleaved at random: whole events, event changes and
// instance changes late and twice, answers late. Once everything has
// arrived both nodes hold the event as it stands at home, and both are
// consistent. The home node's clock gives each change a thousand seconds of
// its own (the test does not wait for it), so that an answer, a second after
// the newest change its node knew of, never ties with a change at home.
TEST_F(TwoNodes, RandomInterleavingsLeaveBothNodesWithTheNewestVersion) {
  enum class Kind { kWhole, kEventChange, kInstanceChange, kAnswer };
  struct Message {
    Kind kind = Kind::kWhole;
    std::uint32_t time = 0;
    Sent sent;  // the event as gathered at home
    std::uint16_t instance = 0;
    AttendeeRec answer{};  // what Ann's node sends
  };
  const auto run = [&](std::uint32_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::printf("interleaving seed %u\n", seed);
    const XEventId id = Create({kDay + 600, kDay + 2040});
    std::uint32_t clock = SecondsSince1991() + 1000;
    Sent created;
    ASSERT_EQ(Gather(id, &created), 0u);
    ASSERT_EQ(Ship(created, clock), 0u);  // the creation arrives first
    // The newest change applied to each part: the copy's event and
    // instances, and Ann's attendances at home.
    std::uint32_t eventApplied = clock;
    std::map<std::uint16_t, std::uint32_t> instanceApplied = {{1, clock}, {2, clock}};
    std::map<std::uint16_t, std::uint32_t> answerApplied = {{1, 0}, {2, 0}};
    std::vector<Message> inFlight = {{Kind::kWhole, clock, created}};  // and again, later

    std::mt19937 random(seed);
    const auto deliver = [&](std::size_t k, bool keepCopy) {
      const Message m = inFlight[k];
      if (!keepCopy) inFlight.erase(inFlight.begin() + static_cast<std::ptrdiff_t>(k));
      std::uint32_t* applied = &eventApplied;
      MV_Status got = 0;
      switch (m.kind) {
        case Kind::kWhole: got = Ship(m.sent, m.time); break;
        case Kind::kEventChange:
          got = db_EventModified(copy_->As(kZwsopItem), 0, m.sent.event, 0, 0, m.time);
          break;
        case Kind::kInstanceChange:
          applied = &instanceApplied[m.instance];
          got = ShipInstance(m.sent, m.instance, m.time);
          break;
        case Kind::kAnswer:
          applied = &answerApplied[m.answer.xAttendeeId.xInstanceId.instanceId];
          got = db_AttendeeUpdate(home_->As(kZwsopItem), 0, m.answer, m.time);
          break;
      }
      EXPECT_EQ(got, m.time > *applied ? 0u : MV_Status{CAL_NOT_NEWER})
          << "message " << static_cast<int>(m.kind) << " at " << m.time;
      if (got != 0) return;
      *applied = m.time;
      if (m.kind == Kind::kWhole)
        for (auto& [instance, time] : instanceApplied) time = std::max(time, m.time);
    };
    for (int step = 0; step < 60; ++step) {
      if (!inFlight.empty() && random() % 2 == 0) {
        deliver(random() % inFlight.size(), random() % 4 == 0);
        continue;
      }
      const auto instance = static_cast<std::uint16_t>(1 + random() % 2);
      Message m;
      switch (random() % 4) {
        case 0:
        case 1:  // a new title, sent as a change or whole
          Retitle(id, ("Planning " + std::to_string(step)).c_str());
          m.kind = random() % 2 == 0 ? Kind::kWhole : Kind::kEventChange;
          m.time = clock += 1000;
          break;
        case 2:  // an instance moved, sent with its attendances
          m.kind = Kind::kInstanceChange;
          m.instance = instance;
          m.time = clock += 1000;
          Move(id, instance, static_cast<std::uint32_t>(kDay + 600 + 30 * (random() % 40)), m.time);
          answerApplied[instance] = m.time;
          break;
        default:  // Ann answers on her node
          m.kind = Kind::kAnswer;
          m.answer = Reply(id, instance, random() % 0x40, static_cast<std::uint8_t>(random() % 2), &m.time);
          inFlight.push_back(m);
          continue;
      }
      ASSERT_EQ(Gather(id, &m.sent), 0u);
      inFlight.push_back(m);
    }
    while (!inFlight.empty()) deliver(random() % inFlight.size(), false);
    EXPECT_EQ(copy_->Version(id), home_->Version(id));
  };
  // Two seeds that bring an older whole event after a newer instance
  // change, and one new each run.
  run(35);
  run(38);
  run(std::random_device{}());
  EXPECT_EQ(copy_->Faults(), "");
  EXPECT_EQ(home_->Faults(), "");
}

class ThreeNodes : public TwoNodes {
 protected:
  ThreeNodes() { withThird_ = true; }
};

// Ann answers on her node; her answer reaches the home node, which passes it
// on to the third node, where another attendee lives, and not back to Ann's:
// the queued request names the attendance, and what the home node gathers
// for it brings the third node's copy up to date.
TEST_F(ThreeNodes, AnAnswerToALocalEventIsPassedOnToTheOtherNodesOnly) {
  const XItemId tom = third_->User();
  ItemRec rec{};
  ASSERT_EQ(ItemGetByXItemId(third_->ctx(), tom, &rec), 0u);
  ASSERT_EQ(db_ItemAddOrUpdate(home_->As(kZwsopItem), 0, &rec, SecondsSince1991() - 100, ""), 0u);
  const XEventId id = Create({kDay + 600}, 0, {tom});
  for (Node* node : {copy_.get(), third_.get()}) {
    Sent sent;
    ASSERT_EQ(Gather(id, &sent, node->id()), 0u);
    ASSERT_EQ(Ship(sent, 0, 0, node), 0u);
    EXPECT_EQ(node->Version(id), home_->Version(id));
  }
  const std::size_t queuedAtHome = home_->Requests().size();

  std::uint32_t answered = 0;
  const AttendeeRec answer = Reply(id, 1, 3, 1, &answered);
  const std::vector<RequestRec> fromAnn = copy_->Requests();
  ASSERT_FALSE(fromAnn.empty());
  EXPECT_EQ(fromAnn.back().TrCode, TRCODE_ZWSEVENTATTEND);
  EXPECT_EQ(fromAnn.back().NodeId, kHome);
  ASSERT_EQ(db_AttendeeUpdate(home_->As(kZwsopItem), 0, answer, answered), 0u);
  EXPECT_EQ(copy_->Version(id), home_->Version(id));

  const std::vector<RequestRec> queued = home_->Requests();
  ASSERT_EQ(queued.size(), queuedAtHome + 1);
  const RequestRec& relay = queued.back();
  EXPECT_EQ(relay.TrCode, TRCODE_ZWSEVENTATTEND);
  EXPECT_EQ(relay.NodeId, kThird);
  EXPECT_EQ(relay.Status, REQ_UNSERVICED);
  EXPECT_TRUE(SameItem(relay.DataXItemId, ann_));
  EXPECT_EQ(relay.Data1, id.eventId);
  EXPECT_EQ(relay.Data2, kHome);
  EXPECT_EQ(relay.Data3, 1u);

  // The home node's worker gathers the attendance the request names and the
  // third node applies it.
  Sent relayed;
  ASSERT_EQ(Gather(id, &relayed, relay.NodeId, static_cast<std::uint16_t>(relay.Data3), relay.DataXItemId), 0u);
  ASSERT_EQ(relayed.attendees.size(), 1u);
  EXPECT_EQ(relayed.attendees[0].changeTime, answered);
  EXPECT_NE(third_->Version(id), home_->Version(id));
  ASSERT_EQ(db_AttendeeUpdate(third_->As(kZwsopItem), 0, relayed.attendees[0].attendee, answered), 0u);
  EXPECT_EQ(third_->Version(id), home_->Version(id));
  EXPECT_EQ(db_AttendeeUpdate(third_->As(kZwsopItem), 0, relayed.attendees[0].attendee, answered), CAL_NOT_NEWER);
  for (Node* node : {home_.get(), copy_.get(), third_.get()}) EXPECT_EQ(node->Faults(), "") << node->id();
}

// The change times and keys of the items that travel with an event: now for
// the home node's own, 0 for a foreign item (its key identifies it), the
// stamp for another node's.
TEST_F(TwoNodes, ItemInfoGivesEachItemItsKeyAndChangeTime) {
  XItemId foreign{};
  ASSERT_EQ(db_ItemAllocate(home_->As(kSysopItem), ITEM_ALLOCATE_FOREIGN, 2, "outside-1", &foreign), 0u);
  std::uint32_t annTime = 0;
  ASSERT_EQ(TimeStampTimeGet(home_->ctx(), TS_ITEM, &ann_, &annTime), 0u);
  MV_ListHandle items = nullptr;
  ASSERT_EQ(MV_ListCreate(&items, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
  for (const XItemId who : {owner_, foreign, ann_}) ASSERT_EQ(MV_ListAddLast(items, &who, nullptr), 0u);
  MV_ListHandle keys = nullptr;
  MV_ListHandle times = nullptr;
  const std::uint32_t before = SecondsSince1991();
  ASSERT_EQ(ZWS_ItemInfoByListGet(home_->ctx(), items, kHome, &keys, &times), 0u);
  const std::vector<std::uint32_t> got = Times(times);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_GE(got[0], before);
  EXPECT_EQ(got[1], 0u);
  EXPECT_EQ(got[2], annTime);
  std::vector<std::string> keyTexts;
  char key[kSynchKeySize] = {};
  for (MV_Status st = MV_ListGetFirst(keys, key, nullptr); st == 0; st = MV_ListGetNext(keys, key, nullptr))
    keyTexts.emplace_back(key);
  EXPECT_EQ(keyTexts, (std::vector<std::string>{"", "outside-1", ""}));
  for (MV_ListHandle* l : {&items, &keys, &times}) (void)MV_ListDestroy(l);  // the test's own lists
}

// The copies held only for a remote item's agenda go with the agenda; a copy
// that an item here attends, or that another held agenda needs, stays.
TEST_F(TwoNodes, AgendaDeleteRemovesOnlyTheCopiesHeldForTheItem) {
  const XItemId owner2 = home_->User();
  // The other node holds the agendas of the owner and of owner2.
  Sent items;
  for (const XItemId who : {owner_, owner2}) {
    ItemRec rec{};
    ASSERT_EQ(ItemGetByXItemId(home_->ctx(), who, &rec), 0u);
    ASSERT_EQ(db_ItemAddOrUpdate(copy_->As(kZwsopItem), 0, &rec, SecondsSince1991(), ""), 0u);
    TimeStampRec agenda{};
    agenda.type = TS_AGENDA;
    std::memcpy(agenda.objectId, &who, sizeof who);
    ASSERT_EQ(db_TimeStampAdd(copy_->ctx(), 0, &agenda), 0u);
  }
  // Three copies: the owner's alone (agenda only), the owner's with owner2
  // (both agendas held), and one Ann attends.
  const auto agendaCopy = [&](std::uint32_t eventId, std::vector<XItemId> who) {
    Sent s;
    s.event.xEventId = {eventId, kHome, 0};
    s.event.owner = s.event.creator = s.event.modifier = owner_;
    s.event.u8_54 = 1;
    std::strcpy(s.event.title, "Agenda");
    RemoteInstanceEntry i{100, {}};
    i.instance.xInstanceId = {s.event.xEventId, 1, 0};
    i.instance.start = kDay + 60;
    i.instance.duration = 30;
    s.instances.push_back(i);
    for (const XItemId w : who) {
      RemoteAttendeeEntry a{100, {}};
      a.attendee.xAttendeeId = {i.instance.xInstanceId, w};
      a.attendee.start = i.instance.start;
      a.attendee.duration = 30;
      s.attendees.push_back(a);
    }
    const std::uint32_t type = who.size() == 3 ? FULL_EVENT_NEW : FULL_EVENT_AGENDA;
    return db_FullEventAdd(copy_->As(kZwsopItem), type, s.event, 100, 0, {{1, 0}}, s.instances, s.attendees, {});
  };
  ASSERT_EQ(agendaCopy(500, {owner_}), 0u);
  ASSERT_EQ(agendaCopy(501, {owner_, owner2}), 0u);
  ASSERT_EQ(agendaCopy(502, {owner_, owner2, ann_}), 0u);

  // Deleted by a session that shares the node, under the operation's locks.
  Reopen(copy_, "s");
  std::uint32_t deleted = 99;
  const struct {
    const char* what;
    std::uint16_t acting;
    XItemId item;
    MV_Status want;
  } refusals[] = {
      {"a user", ann_.itemId, owner_, CAL_NO_RIGHT},
      {"an unknown item", kSysopItem, XItemId{999, kHome}, CAL_ITEM_NOT_FOUND},
      {"an item of this node", kSysopItem, ann_, CAL_LOCAL_NODE},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(db_AgendaDelete(copy_->As(r.acting), 0, r.item, &deleted), r.want) << r.what;
    EXPECT_EQ(deleted, 0u) << r.what;
  }
  ASSERT_EQ(db_AgendaDelete(copy_->As(kZwsopItem), 0, owner_, &deleted), 0u);
  EXPECT_EQ(deleted, 1u);  // 500
  // The agenda is no longer held: asking again deletes nothing.
  ASSERT_EQ(db_AgendaDelete(copy_->As(kSysopItem), 0, owner_, &deleted), 0u);
  EXPECT_EQ(deleted, 0u);
  // owner2's agenda now holds the shared copy alone.
  ASSERT_EQ(db_AgendaDelete(copy_->ctx(), 0, owner2, &deleted), 0u);
  EXPECT_EQ(deleted, 1u);  // 501

  Reopen(copy_, "o");
  EXPECT_EQ(copy_->Version({500, kHome, 0}), "none");
  EXPECT_EQ(copy_->Version({501, kHome, 0}), "none");
  EXPECT_NE(copy_->Version({502, kHome, 0}), "none");
  EXPECT_EQ(copy_->Faults(), "");
}

}  // namespace

namespace {

// An item set from a list: the items known here in list order; an unknown
// one is skipped or refuses the whole list, which then leaves no set.
TEST_F(TwoNodes, AnItemSetFromAListTakesTheKnownItemsInListOrder) {
  SessionContext& ctx = home_->As(kSysopItem);
  ASSERT_EQ(ResultSetDbAttach(ctx, 1), 0u);
  MV_ListHandle items = nullptr;
  ASSERT_EQ(MV_ListCreate(&items, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
  for (const XItemId who : {ann_, XItemId{999, kHome}, owner_})
    ASSERT_EQ(MV_ListAddLast(items, &who, nullptr), 0u);

  std::uint32_t setId = 7;
  std::uint32_t count = 7;
  ASSERT_EQ(db_SetOpBegin(ctx, -1, "ItemSelect"), 0u);
  // A deleted set's id is the next one given: a refusal that left its set
  // behind would move the id of the next selection.
  kaltmp::SetRec probe{};
  ASSERT_EQ(SetCreate(ctx, SETCLASS_ITEM, &probe), 0u);
  ASSERT_EQ(SetDelete(ctx, probe.setId), 0u);
  EXPECT_EQ(ItemByListSelect(ctx, ITEM_LIST_ALL_KNOWN, items, &setId, &count), CAL_ITEM_NOT_FOUND);
  EXPECT_EQ(setId, 0u);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(ItemByListSelect(ctx, ITEM_LIST_SKIP_UNKNOWN, items, &setId, &count), 0u);
  ASSERT_EQ(db_SetOpEnd(ctx, -1, 0, false), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(setId, probe.setId);

  MV_ListHandle page = nullptr;
  ASSERT_EQ(MV_ListCreate(&page, sizeof(XItemId), sizeof(ItemRec), 0, nullptr, nullptr), 0u);
  std::uint32_t got = 0;
  bool ended = false;
  ASSERT_EQ(db_ItemEnum(ctx, 1, 0, setId, 10, page, &got, &ended), 0u);
  std::vector<XItemId> members;
  XItemId id{};
  for (MV_Status st = MV_ListGetFirst(page, &id, nullptr); st == 0; st = MV_ListGetNext(page, &id, nullptr))
    members.push_back(id);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_TRUE(SameItem(members[0], ann_));
  EXPECT_TRUE(SameItem(members[1], owner_));
  for (MV_ListHandle* l : {&items, &page}) (void)MV_ListDestroy(l);  // the test's own lists
}

}  // namespace
