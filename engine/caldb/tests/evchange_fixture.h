// A node with a few users, a resource and a remote node with one user, and
// events written record by record the way creation leaves them, for the
// tests of event changes; the node's calendar records as one byte image, so
// that a refused change can be shown to have changed nothing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/clock1991.h"
#include "holidays.h"
#include "idkeys.h"
#include "caldb/security.h"
#include "caldb/streams.h"
#include "caldb/events.h"
#include "items_fixture.h"
#include "timestamp_internal.h"
#include "security_rights.h"

namespace evchangetest {

using namespace kalvor;
using caldbtest::kNode;

inline constexpr std::uint16_t kRemote = 9;

class ChangeFixture : public itemtest::ItemFixture {
 protected:
  void SetUp() override {
    ItemFixture::SetUp();
    owner_ = Allocate(ITEM_USER);
    guest_ = Allocate(ITEM_USER);
    stranger_ = Allocate(ITEM_USER);
    room_ = Allocate(ITEM_RESOURCE);
    AddRemoteNode(kRemote);
    remote_ = AddItem({400, kRemote}, ITEM_USER, "Far", "Away");
  }

  // Acting as `item` of whatever node, signed on as it.
  void As(XItemId item) { ctx().actingItem = ctx().signedOnItem = item; }
  using ItemFixture::As;

  // An event of `cls` owned by `owner`: one instance per (start, duration),
  // each attended by every item of `attendees` in the initial reply state
  // (the owner with its marks), remote attendees counted and stamped.
  XEventId MakeEvent(XItemId owner, std::vector<XItemId> attendees,
                     std::vector<std::pair<std::uint32_t, std::uint32_t>> spans, std::uint16_t cls = 0,
                     std::uint16_t node = kNode) {
    const XEventId id{nextEvent_++, node, 0};
    std::uint32_t remote = 0;
    for (const XItemId& a : attendees) remote += a.nodeId != kNode && a.nodeId != 0 ? 1 : 0;
    Write([&] {
      EventRec event{};
      event.xEventId = id;
      event.owner = event.creator = event.modifier = owner;
      event.created = event.modified = SecondsSince1991() - 1000;
      event.eventClass = cls;
      event.u8_54 = 1;
      event.remoteAttendeeCount = remote * static_cast<std::uint32_t>(spans.size());
      std::strcpy(event.title, "planning");
      ASSERT_EQ(d_fillnew(EVENTREC, &event, ctx().task, ctx().nodeDb), 0);
      std::uint16_t instanceId = 1;
      for (const auto& [start, duration] : spans) {
        ASSERT_EQ(XEventIdExist(ctx(), id.eventId, id.nodeId), 0u);
        ASSERT_EQ(d_setor(EVENTINSTANCESET, ctx().task, ctx().nodeDb), 0);
        InstanceRec instance{};
        instance.xInstanceId = {id, instanceId++, 0};
        instance.start = start;
        instance.duration = duration;
        instance.attendeeCount = static_cast<std::uint32_t>(attendees.size());
        instance.remoteAttendeeCount = remote;
        ASSERT_EQ(d_fillnew(INSTANCEREC, &instance, ctx().task, ctx().nodeDb), 0);
        ASSERT_EQ(d_connect(EVENTINSTANCESET, ctx().task, ctx().nodeDb), 0);
        ASSERT_EQ(d_setor(INSTANCEATTENDEESET, ctx().task, ctx().nodeDb), 0);
        for (const XItemId& item : attendees) {
          AttendeeRec a{};
          AttendeeRecordClear(a, 2);
          a.xAttendeeId = {instance.xInstanceId, item};
          if (SameItem(item, owner)) {
            a.attendeeFlags[2] = a.attendeeFlags[3] = 1;
            a.attendeeBits &= ~1u;
          }
          a.start = start;
          a.duration = duration;
          a.day = SpanDayNumber(start, duration);
          ASSERT_EQ(AttendeeMakeNew(ctx(), a), 0u);
          ASSERT_EQ(d_connect(INSTANCEATTENDEESET, ctx().task, ctx().nodeDb), 0);
          if (item.nodeId != id.nodeId && item.nodeId != 0) {
            const std::uint32_t selector = node == kNode ? TS_ATTENDING_NODE : TS_EVENT_NODE;
            ASSERT_EQ(TimeStampAddOrUpdate(ctx(), TS_ATTENDEE, &a.xAttendeeId, event.created, selector, true), 0u);
          }
          ASSERT_EQ(XInstanceIdExist(ctx(), id.eventId, id.nodeId, instance.xInstanceId.instanceId), 0u);
          ASSERT_EQ(d_setor(INSTANCEATTENDEESET, ctx().task, ctx().nodeDb), 0);
        }
      }
    });
    return id;
  }

  EventRec Event(const XEventId& id) {
    EventRec rec{};
    EXPECT_EQ(EventGetByXEventId(ctx(), id.eventId, id.nodeId, &rec), 0u);
    return rec;
  }
  InstanceRec Instance(const XEventId& id, std::uint16_t instanceId) {
    InstanceRec rec{};
    EXPECT_EQ(InstanceGetByXInstanceId(ctx(), id.eventId, id.nodeId, instanceId, &rec), 0u);
    return rec;
  }
  AttendeeRec Attendee(const XEventId& id, std::uint16_t instanceId, XItemId item) {
    AttendeeRec rec{};
    EXPECT_EQ(AttendeeGetByXAttendeeId(ctx(), XAttendeeId{{id, instanceId, 0}, item}, &rec), 0u);
    return rec;
  }
  static XInstanceId Inst(const XEventId& id, std::uint16_t instanceId) { return {id, instanceId, 0}; }

  // Whether the day key finds the attendance of `item` at `day`.
  bool DayKeyFinds(XItemId item, std::uint16_t day, const XEventId& event) {
    const IdKey key = IdKey().u16(item.nodeId).u16(item.itemId).u16(day);
    for (DB_STATUS st = d_keyfind(ATTENDEEREC_dayKey, key.data(), ctx().task, ctx().nodeDb); st == 0;
         st = d_keynext(ATTENDEEREC_dayKey, ctx().task, ctx().nodeDb)) {
      AttendeeRec rec{};
      EXPECT_EQ(d_recread(&rec, ctx().task, ctx().nodeDb), 0);
      if (!SameItem(rec.xAttendeeId.xItemId, item) || rec.day != day) return false;
      if (rec.xAttendeeId.xInstanceId.xEventId.eventId == event.eventId) return true;
    }
    return false;
  }

  // A stream of `owner` holding `text`.
  std::uint32_t MakeStream(XItemId owner, const char* text = "some words") {
    std::uint32_t id = 0;
    const auto* bytes = reinterpret_cast<const std::byte*>(text);
    EXPECT_EQ(LockStreamCreate(ctx(), owner, owner, 1, {bytes, std::strlen(text)}, 0, &id), 0u);
    return id;
  }
  bool StreamExists(std::uint32_t id) { return StreamIdExist(ctx(), id) == 0; }
  XItemId StreamOwner(std::uint32_t id) {
    StreamRec rec{};
    EXPECT_EQ(StreamGetByStreamId(ctx(), id, &rec), 0u);
    return rec.STREAMOWNERKEY;
  }

  // Gives `item` the operator-granted rights `rights`.
  void Grant(XItemId item, std::uint32_t rights) {
    SecurityRec rec{};
    rec.securityKey = {XItemId{kSysopItem, kNode}, item, SECURITY_SYSOP_GRANTED};
    rec.rights[0] = rights;
    Write([&] { ASSERT_EQ(SecurityMakeNew(ctx(), rec), 0u); });
  }

  std::vector<RequestRec> Requests() { return All<RequestRec>(REQUESTREC); }
  std::uint32_t StampTime(const XAttendeeId& id) {
    std::uint32_t time = 0;
    EXPECT_EQ(TimeStampTimeGet(ctx(), TS_ATTENDEE, &id, &time), 0u);
    return time;
  }

  // A record's bytes as the engine gave them, padding included.
  template <typename Rec>
  static std::string Bytes(const Rec& rec) {
    std::string out(sizeof rec, '\0');
    std::memcpy(out.data(), &rec, sizeof rec);
    return out;
  }

  // Every calendar record of the node, byte for byte, in file order.
  std::string Image() {
    std::string out;
    const auto add = [&](std::int32_t type, std::size_t size) {
      for (DB_STATUS st = d_recfrst(type, ctx().task, ctx().nodeDb); st == 0;
           st = d_recnext(ctx().task, ctx().nodeDb)) {
        std::string rec(size, '\0');
        EXPECT_EQ(d_recread(rec.data(), ctx().task, ctx().nodeDb), 0);
        out += rec;
      }
      out += '|';
    };
    add(EVENTREC, sizeof(EventRec));
    add(INSTANCEREC, sizeof(InstanceRec));
    add(ATTENDEEREC, sizeof(AttendeeRec));
    add(REQUESTREC, sizeof(RequestRec));
    add(TIMESTAMPREC, sizeof(TimeStampRec));
    add(STREAMREC, sizeof(StreamRec));
    return out;
  }

  XItemId owner_{}, guest_{}, stranger_{}, room_{}, remote_{};
  std::uint32_t nextEvent_ = 1000;
};

}  // namespace evchangetest
