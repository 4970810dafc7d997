// Events written record by record, the way a node holds them: the event,
// its instances in the event's instance set, one attendance per attendee and
// instance in the instance's attendee set, the stamps of the attendances of
// other nodes (and of every component of a copy held for another node), and
// optional comment and attached-file streams. Runs inside the caller's
// transaction; the tests of deletion and copies start from these.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "caldb/context.h"
#include "idbins.h"
#include "caldb/idtypes.h"
#include "caldb/streams.h"
#include "caldb/events.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "schema/records.h"
#include "timestamp_internal.h"
#include "streams_internal.h"

namespace evdeltest {

struct EventShape {
  kalvor::XItemId owner{};
  std::vector<kalvor::XItemId> attendees{};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans{};  // start, duration
  std::uint16_t eventClass = 0;
  std::uint32_t access = 0;
  std::string comment{};  // "" for none
  std::string attached{};
  std::uint16_t homeNode = 0;  // 0: the local node
  std::uint32_t eventId = 0;   // a copy's id; a local event takes the bin's next
  std::uint32_t stampTime = 1000;
};

inline std::uint16_t DayOf(std::uint32_t start, std::uint32_t duration) {
  return start / 1440 == (start + duration) / 1440 ? static_cast<std::uint16_t>(start / 1440 + 1) : 0;
}

inline std::uint32_t Stream(SessionContext& ctx, kalvor::XItemId owner, const std::string& text) {
  if (text.empty()) return 0;
  std::uint32_t id = 0;
  EXPECT_EQ(StreamCreate(ctx, owner, owner, 0,
                         std::span<const std::byte>(reinterpret_cast<const std::byte*>(text.data()), text.size()),
                         0, &id),
            0u);
  return id;
}

inline kalvor::XEventId MakeEventRecords(SessionContext& ctx, const EventShape& s) {
  using namespace kalvor;
  const std::uint16_t home = s.homeNode == 0 ? ctx.nodeId : s.homeNode;
  const bool foreign = home != ctx.nodeId;
  XEventId id{s.eventId, home, 0};
  if (!foreign) {
    EXPECT_EQ(EventIdGetNext(ctx, &id.eventId), 0u);
  }
  // The count of a local event: attendances of other nodes; of a held copy:
  // attendances of this node.
  std::uint32_t counted = 0;
  for (const XItemId& a : s.attendees) {
    counted += foreign ? (a.nodeId == ctx.nodeId ? 1 : 0) : (IsRemoteNode(a.nodeId, ctx.nodeId) ? 1 : 0);
  }
  EventRec event{};
  event.xEventId = id;
  event.owner = event.creator = event.modifier = s.owner;
  event.created = event.modified = 1000;
  event.access = s.access;
  event.eventClass = s.eventClass;
  event.remoteAttendeeCount = counted * static_cast<std::uint32_t>(s.spans.size());
  event.commentStream = Stream(ctx, s.owner, s.comment);
  event.attachment.streamId = Stream(ctx, s.owner, s.attached);
  if (!s.attached.empty()) {
    event.attachment.u32_0 = 1;
    event.attachment.kind = 1;
    event.attachment.code = 1;
    std::strcpy(event.attachment.text_20, "agenda.txt");
  }
  std::strcpy(event.title, "Planning");
  EXPECT_EQ(d_fillnew(EVENTREC, &event, ctx.task, ctx.nodeDb), 0);
  EXPECT_EQ(d_setor(EVENTINSTANCESET, ctx.task, ctx.nodeDb), 0);
  if (foreign) {
    EXPECT_EQ(TimeStampAddOrUpdate(ctx, TS_EVENT, &id, s.stampTime, 0, false), 0u);
  }
  std::uint16_t n = 1;
  for (const auto& [start, duration] : s.spans) {
    InstanceRec instance{};
    instance.xInstanceId = XInstanceId{id, n++, 0};
    instance.start = start;
    instance.duration = duration;
    instance.attendeeCount = static_cast<std::uint32_t>(s.attendees.size());
    instance.remoteAttendeeCount = counted;
    EXPECT_EQ(d_fillnew(INSTANCEREC, &instance, ctx.task, ctx.nodeDb), 0);
    EXPECT_EQ(d_connect(EVENTINSTANCESET, ctx.task, ctx.nodeDb), 0);
    EXPECT_EQ(d_setor(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb), 0);
    if (foreign) {
      EXPECT_EQ(TimeStampAddOrUpdate(ctx, TS_INSTANCE, &instance.xInstanceId, s.stampTime, 0, false), 0u);
    }
    for (const XItemId& a : s.attendees) {
      AttendeeRec att{};
      att.xAttendeeId = XAttendeeId{instance.xInstanceId, a};
      att.start = start;
      att.duration = duration;
      att.attendeeBits = 1;
      att.day = DayOf(start, duration);
      EXPECT_EQ(d_fillnew(ATTENDEEREC, &att, ctx.task, ctx.nodeDb), 0);
      EXPECT_EQ(d_connect(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb), 0);
      if (foreign || IsRemoteNode(a.nodeId, ctx.nodeId)) {
        EXPECT_EQ(TimeStampAddOrUpdate(ctx, TS_ATTENDEE, &att.xAttendeeId, s.stampTime,
                                       foreign ? TS_EVENT_NODE : TS_ATTENDING_NODE, false),
                  0u);
      }
    }
  }
  return id;
}

}  // namespace evdeltest
