// A node with a few users, a resource, users of two remote nodes and the
// events the deletion and copy tests start from, and the views those tests
// compare: every record of the event tables as bytes, and whatever still
// refers to an event.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "caldb/events.h"
#include "idkeys.h"
#include "positioning.h"
#include "recaccess.h"
#include "evdelete_records.h"
#include "items_fixture.h"
#include "timestamp_internal.h"

namespace evdeltest {

using namespace kalvor;
using caldbtest::kNode;

inline constexpr XItemId kAnna{300, kNode};
inline constexpr XItemId kBob{301, kNode};
inline constexpr XItemId kRoom{302, kNode};
inline constexpr XItemId kCleo{303, kNode};
inline constexpr XItemId kFar{300, 8};      // a user of remote node 8
inline constexpr XItemId kFarther{300, 9};  // and of node 9

class EventFixture : public itemtest::ItemFixture {
 protected:
  void SetUp() override {
    ItemFixture::SetUp();
    AddRemoteNode(8);
    AddRemoteNode(9);
    AddItem(kAnna, 2, "Smith", "Anna");
    AddItem(kBob, 2, "Jones", "Bob");
    AddItem(kRoom, 1, "Room", "");
    AddItem(kCleo, 2, "Cole", "Cleo");
    AddItem(kFar, 2, "Far", "Fay");
    AddItem(kFarther, 2, "Farther", "Finn");
  }

  XEventId Event(const EventShape& shape) {
    XEventId id{};
    Write([&] { id = MakeEventRecords(ctx(), shape); });
    return id;
  }
  // One more attendance of one instance, counted as the node counts it.
  void Attend(XEventId ev, std::uint16_t instance, XItemId item) {
    const bool remote = IsRemoteNode(item.nodeId, kNode);
    Write([&] {
      InstanceRec in{};
      ASSERT_EQ(InstanceGetByXInstanceId(ctx(), ev.eventId, ev.nodeId, instance, &in), 0u);
      in.attendeeCount += 1;
      in.remoteAttendeeCount += remote ? 1 : 0;
      ASSERT_EQ(d_recwrite(&in, ctx().task, ctx().nodeDb), 0);
      ASSERT_EQ(d_setor(INSTANCEATTENDEESET, ctx().task, ctx().nodeDb), 0);
      AttendeeRec att{};
      att.xAttendeeId = XAttendeeId{in.xInstanceId, item};
      att.start = in.start;
      att.duration = in.duration;
      att.attendeeBits = 1;
      att.day = DayOf(in.start, in.duration);
      ASSERT_EQ(d_fillnew(ATTENDEEREC, &att, ctx().task, ctx().nodeDb), 0);
      ASSERT_EQ(d_connect(INSTANCEATTENDEESET, ctx().task, ctx().nodeDb), 0);
      if (remote) {
        ASSERT_EQ(TimeStampAddOrUpdate(ctx(), TS_ATTENDEE, &att.xAttendeeId, 1000, TS_ATTENDING_NODE, false), 0u);
      }
      EventRec event{};
      ASSERT_EQ(EventGetByXEventId(ctx(), ev.eventId, ev.nodeId, &event), 0u);
      event.remoteAttendeeCount += remote ? 1 : 0;
      ASSERT_EQ(d_recwrite(&event, ctx().task, ctx().nodeDb), 0);
    });
  }
  // A task of Anna's linked to one attendance.
  void Task(std::uint32_t id, const XAttendeeId& link) {
    TskRec task{};
    task.xTskId = {id, kNode, 0};
    task.owner = task.creator = kAnna;
    task.attendeeLink = link;
    std::strcpy(task.title, "prepare");
    Write([&] { ASSERT_EQ(TskMakeNew(ctx(), task), 0u); });
  }
  // An agenda stamp: this node holds `item`'s agenda.
  void HoldAgenda(XItemId item) {
    TimeStampRec rec{};
    rec.time = 1000;
    const XItemId xid[3] = {item, {}, {}};
    TimeStampId id{};
    ASSERT_TRUE(TimeStampIdXIdSet(TS_AGENDA, xid, &id));
    TimeStampIdSet(id, &rec);
    std::uint32_t window[2] = {1, 4294967295u};
    std::memcpy(rec.objectId + 4, window, sizeof window);
    Write([&] { ASSERT_EQ(d_fillnew(TIMESTAMPREC, &rec, ctx().task, ctx().nodeDb), 0); });
  }

  // Every record of the event tables, the stamps, queue, streams and tasks,
  // as bytes in file order: equal before and after means nothing changed.
  std::string Snapshot() {
    std::string out;
    const auto add = [&](auto tag, std::int32_t type) {
      for (const auto& r : All<decltype(tag)>(type)) out.append(reinterpret_cast<const char*>(&r), sizeof r);
      out += '|';
    };
    add(EventRec{}, EVENTREC);
    add(InstanceRec{}, INSTANCEREC);
    add(AttendeeRec{}, ATTENDEEREC);
    add(TimeStampRec{}, TIMESTAMPREC);
    add(RequestRec{}, REQUESTREC);
    add(StreamRec{}, STREAMREC);
    add(TskRec{}, TSKREC);
    return out;
  }

  std::vector<RequestRec> Requests() { return All<RequestRec>(REQUESTREC); }
  std::vector<StreamRec> Streams() { return All<StreamRec>(STREAMREC); }
  std::vector<InstanceRec> Instances(XEventId ev) {
    std::vector<InstanceRec> out;
    for (const auto& r : All<InstanceRec>(INSTANCEREC))
      if (r.xInstanceId.xEventId.eventId == ev.eventId && r.xInstanceId.xEventId.nodeId == ev.nodeId)
        out.push_back(r);
    return out;
  }
  std::vector<AttendeeRec> Attendances(XEventId ev) {
    std::vector<AttendeeRec> out;
    for (const auto& r : All<AttendeeRec>(ATTENDEEREC)) {
      const XEventId& e = r.xAttendeeId.xInstanceId.xEventId;
      if (e.eventId == ev.eventId && e.nodeId == ev.nodeId) out.push_back(r);
    }
    return out;
  }
  // Stamps of the event, its instances and its attendances.
  std::vector<TimeStampRec> Stamps(XEventId ev) {
    std::vector<TimeStampRec> out;
    for (const auto& r : All<TimeStampRec>(TIMESTAMPREC)) {
      if (r.type != TS_EVENT && r.type != TS_INSTANCE && r.type != TS_ATTENDEE) continue;
      TimeStampId id{};
      TimeStampIdGet(r, &id);
      XAttendeeId xid{};  // the event's id leads every one of the three
      EXPECT_TRUE(TimeStampIdXIdGet(id, &xid));
      const XEventId& e = xid.xInstanceId.xEventId;
      if (e.eventId == ev.eventId && e.nodeId == ev.nodeId) out.push_back(r);
    }
    return out;
  }
  // Whatever still names the event: its record, instances, attendances,
  // their day keys, stamps and task links.
  std::string Refers(XEventId ev) {
    std::string out;
    if (EventGetByXEventId(ctx(), ev.eventId, ev.nodeId, nullptr) == 0) out += "event ";
    if (!Instances(ev).empty()) out += "instances ";
    if (!Attendances(ev).empty()) out += "attendances ";
    if (!Stamps(ev).empty()) out += "stamps ";
    for (const auto& t : All<TskRec>(TSKREC)) {
      if (t.attendeeLink.xInstanceId.xEventId.eventId == ev.eventId) out += "task ";
    }
    return out;
  }
  bool StreamExists(std::uint32_t id) { return StreamIdExist(ctx(), id) == 0; }
};

}  // namespace evdeltest
