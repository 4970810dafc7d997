// The whole events, changes and deletions another node's engine sends for
// the copies of its events held here. Only the local propagation operator
// may send them. A whole event carries its stream bodies (deleted here when
// the event is refused) or names streams uploaded before (which the sender
// deletes itself when the request fails).
#include "tr_remote.h"

#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "caldb/events.h"
#include "caldb/idtypes.h"
#include "caldb/status.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "session_internal.h"
#include "tr_streams.h"

using namespace kalvor;

namespace {

constexpr std::uint32_t kAttendBytes = 64;  // what the wire carries of an attendee record

AttendeeRec AttendeeFromWire(const KalEventAttend& sent) {
  AttendeeRec attendee{};
  static_assert(sizeof sent == kAttendBytes && sizeof attendee > kAttendBytes);
  std::memcpy(&attendee, &sent, kAttendBytes);
  return attendee;
}

using InstanceKey = std::tuple<std::uint32_t, std::uint16_t, std::uint16_t>;
using AttendeeKey = std::tuple<std::uint32_t, std::uint16_t, std::uint16_t, std::uint32_t>;

InstanceKey KeyOf(const XInstanceId& id) { return {id.xEventId.eventId, id.xEventId.nodeId, id.instanceId}; }
AttendeeKey KeyOf(const XAttendeeId& id) {
  const XInstanceId& i = id.xInstanceId;
  return {i.xEventId.eventId, i.xEventId.nodeId, i.instanceId,
          std::uint32_t{id.xItemId.nodeId} << 16 | id.xItemId.itemId};
}

// The attendance the notices of an added attendee or instance are about.
XAttendeeId TargetOf(const KalXAttendeeId& t) {
  return {{{t.instance.event.id, t.instance.event.nodeId, 0}, t.instance.instanceId, 0}, ItemOf(t.item)};
}

// Where a request's entries go in their list: at its head (the whole event
// with its bodies) or at its end (the one naming uploaded streams).
enum class Into { kHead, kTail };

template <class Entry>
void Put(std::vector<Entry>& list, Into where, const Entry& e) {
  list.insert(where == Into::kHead ? list.begin() : list.end(), e);
}

// Reads `count` instances, each with its change time, into `list`. A
// repeated one sets *refused (CAL_RD_DUPLICATE_INST) and ends the reading; a
// transport failure is returned.
MV_Status InstancesRead(Decoder& d, std::uint32_t count, Into where, std::set<InstanceKey>& seen,
                        std::vector<RemoteInstanceEntry>& list, MV_Status* refused) {
  for (std::uint32_t i = 0; i < count && *refused == 0; ++i) {
    RemoteInstanceEntry e{};
    KalU32 time{};
    if (MV_Status st = d.Read(TrGetStruct(I_INSTANCE, &e.instance), TrGetStruct(I_TIME, &time))) return st;
    e.changeTime = time.value;
    if (!seen.insert(KeyOf(e.instance.xInstanceId)).second) *refused = CAL_RD_DUPLICATE_INST;
    Put(list, where, e);
  }
  return 0;
}

// The same for `count` attendees (CAL_RD_DUPLICATE_ITEM).
MV_Status AttendeesRead(Decoder& d, std::uint32_t count, Into where, std::vector<RemoteAttendeeEntry>& list,
                        MV_Status* refused) {
  std::set<AttendeeKey> seen;
  for (std::uint32_t i = 0; i < count && *refused == 0; ++i) {
    KalEventAttend sent{};
    KalU32 time{};
    if (MV_Status st = d.Read(TrGetStruct(I_EVENTATTEND, &sent), TrGetStruct(I_TIME, &time))) return st;
    const RemoteAttendeeEntry e{time.value, AttendeeFromWire(sent)};
    if (!seen.insert(KeyOf(e.attendee.xAttendeeId)).second) *refused = CAL_RD_DUPLICATE_ITEM;
    Put(list, where, e);
  }
  return 0;
}

// A stream body request 378 carries, stored as the request's upload (deleted
// again unless the event takes it over). false: the request ends with
// `*end`, unanswered after the transport's failure, answered with the generic
// failure when the body could not be stored.
bool CarriedBody(Decoder& d, std::uint32_t* id, Outcome* end) {
  BodyRead outcome{};
  const MV_Status st = d.Body(Ctx(d.Ex()).actingItem, id, &outcome);
  if (st == 0) return true;
  *end = outcome == BodyRead::kTransport ? Outcome::End(st) : Outcome::Answer(CAL_FAILED);
  return false;
}

// The answer of a whole event: the status alone, once nothing of a refused
// event's uploads is left.
MV_Status WholeEventAnswer(Exchange& ex, MV_Status st) {
  if (st != 0) ex.DropUploads();
  return Answer(ex, TrPutStruct<I_ERRCODE>(&st));
}

}  // namespace

MV_Status TR_dbFullEventAdd(Exchange& ex) {
  KalU32 type{};
  KalU32 changeTime{};
  EventRec event{};
  KalXAttendeeId target{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &type), TrGetStruct(I_TIME, &changeTime),
                              TrGetStruct(I_EVENT, &event), TrGetStruct(I_XATTENDEEID, &target), TrGetEnd()};
  std::uint32_t attachment = 0;
  // Every list grows at its head: instances and attendees are both reversed,
  // which keeps the attendees grouped by instance, and the first comment
  // entry is the last group's.
  std::vector<CommentStreamEntry> comments;
  std::vector<RemoteInstanceEntry> instances;
  std::vector<RemoteAttendeeEntry> attendees;
  return Serve(
      ex, {}, fields,
      [&](Decoder& d) {
        // The operation's first two checks, made before any body is stored:
        // only the propagation operator of an open node sends whole events.
        if (MV_Status refused = db_FullEventAdmit(Ctx(ex))) return Outcome::Answer(refused);
        Outcome end = Outcome::Go();
        if (!CarriedBody(d, &attachment, &end)) return end;
        KalU32 n{};
        if (MV_Status st = d.Read(TrGetStruct(I_U32, &n))) return Outcome::End(st);
        MV_Status refused = 0;
        std::set<InstanceKey> seenInstances;
        for (std::uint32_t remaining = n.value; remaining != 0 && refused == 0;) {
          std::uint32_t comment = 0;
          if (!CarriedBody(d, &comment, &end)) return end;
          KalU32 count{};
          if (MV_Status st = d.Read(TrGetStruct(I_U32, &count))) return Outcome::End(st);
          // Groups that count past the instances announced can never add up.
          if (count.value > remaining) return Outcome::Answer(CAL_COMMENT_ENTRIES);
          comments.insert(comments.begin(), CommentStreamEntry{count.value, comment});
          if (MV_Status st = InstancesRead(d, count.value, Into::kHead, seenInstances, instances, &refused))
            return Outcome::End(st);
          remaining -= count.value;
        }
        if (refused == 0) {
          KalU32 m{};
          if (MV_Status st = d.Read(TrGetStruct(I_U32, &m))) return Outcome::End(st);
          if (MV_Status st = AttendeesRead(d, m.value, Into::kHead, attendees, &refused)) return Outcome::End(st);
        }
        // A repeated id: the rest of the request is discarded.
        if (refused != 0) return Outcome::Answer(refused);
        return Outcome::Go();
      },
      [&](SessionContext& ctx) {
        return db_FullEventAdd(ctx, type.value, event, changeTime.value, attachment, comments, instances,
                               attendees, TargetOf(target));
      },
      [&](MV_Status st) { return WholeEventAnswer(ex, st); });
}

MV_Status TR_dbFullEventAddLite(Exchange& ex) {
  KalU32 type{};
  EventRec event{};
  KalU32 changeTime{};
  KalU32 attachment{};
  KalXAttendeeId target{};
  KalU32 k{};
  KalU32 n{};
  KalU32 m{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &type),
                              TrGetStruct(I_EVENT, &event),
                              TrGetStruct(I_TIME, &changeTime),
                              TrGetStruct(I_STREAMID, &attachment),
                              TrGetStruct(I_XATTENDEEID, &target),
                              TrGetStruct(I_U32, &k),
                              TrGetStruct(I_U32, &n),
                              TrGetStruct(I_U32, &m),
                              TrGetEnd()};
  std::vector<CommentStreamEntry> comments;
  std::vector<RemoteInstanceEntry> instances;
  std::vector<RemoteAttendeeEntry> attendees;
  return Serve(
      ex, {}, fields,
      [&](Decoder& d) {
        for (std::uint32_t i = 0; i < k.value; ++i) {
          KalU32 stream{};
          if (MV_Status st = d.Read(TrGetStruct(I_STREAMID, &stream))) return Outcome::End(st);
          comments.insert(comments.begin(), CommentStreamEntry{n.value / k.value, stream.value});
        }
        // A repeated id ends the reading: the rest of the request is
        // discarded and the answer is the status alone.
        MV_Status refused = 0;
        std::set<InstanceKey> seenInstances;
        if (MV_Status st = InstancesRead(d, n.value, Into::kTail, seenInstances, instances, &refused))
          return Outcome::End(st);
        if (refused == 0) {
          if (MV_Status st = AttendeesRead(d, m.value, Into::kTail, attendees, &refused)) return Outcome::End(st);
        }
        if (refused != 0) return Outcome::Answer(refused);
        return Outcome::Go();
      },
      [&](SessionContext& ctx) {
        return db_FullEventAdd(ctx, type.value, event, changeTime.value, attachment.value, comments, instances,
                               attendees, TargetOf(target));
      },
      [&](MV_Status st) { return Answer(ex, TrPutStruct<I_ERRCODE>(&st)); });
}

MV_Status TR_dbEventModifiedLite(Exchange& ex) {
  KalU32 mode{};
  EventRec event{};
  KalU32 changeTime{};
  KalU32 attachment{};
  KalU32 comment{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode),        TrGetStruct(I_EVENT, &event),
                              TrGetStruct(I_TIME, &changeTime),  TrGetStruct(I_STREAMID, &attachment),
                              TrGetStruct(I_STREAMID, &comment), TrGetEnd()};
  return Serve(ex, {}, fields, [&](SessionContext& ctx) {
    return db_EventModified(ctx, mode.value, event, comment.value, attachment.value, changeTime.value);
  });
}

MV_Status TR_dbInstanceModifiedLite(Exchange& ex) {
  KalU32 mode{};
  InstanceRec instance{};
  KalU32 changeTime{};
  KalU32 unused{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_INSTANCE, &instance),
                              TrGetStruct(I_TIME, &changeTime), TrGetStruct(I_STREAMID, &unused), TrGetEnd()};
  return Serve(ex, {}, fields, [&](SessionContext& ctx) {
    return db_InstanceModified(ctx, mode.value, instance, unused.value, changeTime.value);
  });
}

MV_Status TR_dbRemoteEventDeleteById(Exchange& ex) {
  KalU32 mode{};
  KalXId event{};
  KalU16 instance{};
  KalXItemId attendee{};
  KalU32 changeTime{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode),           TrGetStruct(I_XEVENTID, &event),
                              TrGetStruct(I_INSTANCEID, &instance), TrGetStruct(I_XITEMID, &attendee),
                              TrGetStruct(I_TIME, &changeTime),     TrGetEnd()};
  return Serve(ex, {}, fields, [&](SessionContext& ctx) {
    return db_RemoteEventDeleteById(ctx, mode.value, XEventId{event.id, event.nodeId, 0}, instance.value,
                                    ItemOf(attendee), changeTime.value);
  });
}
