// The whole events, changes and deletions another node's engine sends for
// the copies of its events held here. Only the local propagation operator
// may send them. A whole event carries its stream bodies (deleted here when
// the event is refused) or names streams uploaded before (which the sender
// deletes itself when the request fails).
#include "tr_remote.h"

#include <cstring>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "caldb/eventdelete.h"
#include "caldb/eventremote.h"
#include "caldb/idtypes.h"
#include "caldb/status.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "session_internal.h"
#include "tr_streams.h"

using namespace kalvor;

namespace {

constexpr std::uint32_t kAttendBytes = 64;  // what the wire carries of an attendee record

bool IsPropagationOperator(const SessionContext& ctx) {
  return ctx.actingItem.itemId == kZwsopItem && ctx.actingItem.nodeId == ctx.nodeId;
}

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
MV_Status InstancesRead(TrHandle trh, const char* handler, std::uint32_t count, Into where,
                        std::set<InstanceKey>& seen, std::vector<RemoteInstanceEntry>& list, MV_Status* refused) {
  for (std::uint32_t i = 0; i < count && *refused == 0; ++i) {
    RemoteInstanceEntry e{};
    KalU32 time{};
    if (MV_Status st = ReadFields(trh, handler, TrGetStruct(I_INSTANCE, &e.instance), TrGetStruct(I_TIME, &time)))
      return st;
    e.changeTime = time.value;
    if (!seen.insert(KeyOf(e.instance.xInstanceId)).second) *refused = CAL_RD_DUPLICATE_INST;
    Put(list, where, e);
  }
  return 0;
}

// The same for `count` attendees (CAL_RD_DUPLICATE_ITEM).
MV_Status AttendeesRead(TrHandle trh, const char* handler, std::uint32_t count, Into where,
                        std::vector<RemoteAttendeeEntry>& list, MV_Status* refused) {
  std::set<AttendeeKey> seen;
  for (std::uint32_t i = 0; i < count && *refused == 0; ++i) {
    KalEventAttend sent{};
    KalU32 time{};
    if (MV_Status st = ReadFields(trh, handler, TrGetStruct(I_EVENTATTEND, &sent), TrGetStruct(I_TIME, &time)))
      return st;
    const RemoteAttendeeEntry e{time.value, AttendeeFromWire(sent)};
    if (!seen.insert(KeyOf(e.attendee.xAttendeeId)).second) *refused = CAL_RD_DUPLICATE_ITEM;
    Put(list, where, e);
  }
  return 0;
}

// The stream bodies request 378 carried, deleted again (STREAMOP deleting)
// unless the event took them over: before the answer goes out, or when the
// transport ends the request, no upload of a refused event stays behind.
class CarriedStreams {
 public:
  CarriedStreams(TrHandle trh, const char* handler) : trh_(trh), handler_(handler) {}
  ~CarriedStreams() { Drop(); }
  CarriedStreams(const CarriedStreams&) = delete;
  CarriedStreams& operator=(const CarriedStreams&) = delete;

  void Add(std::uint32_t id) {
    if (id != 0) ids_.push_back(id);
  }
  void Keep() { kept_ = true; }
  // Deletes them now (once), unless kept.
  void Drop() {
    if (!kept_) {
      for (const std::uint32_t id : ids_) UploadedStreamDrop(trh_, handler_, id);
    }
    ids_.clear();
  }

 private:
  TrHandle trh_;
  const char* handler_;
  std::vector<std::uint32_t> ids_;
  bool kept_ = false;
};

}  // namespace

MV_Status TR_dbFullEventAdd(TrHandle trh) {
  static constexpr const char* kName = "TR_dbFullEventAdd";
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,  CAL_BAD_MODE,        CAL_ITEM_NOT_FOUND,
                                            CAL_NO_RIGHT,       CAL_NODE_NOT_FOUND,  CAL_LOCAL_NODE,
                                            CAL_NOT_NEWER,      CAL_COMMENT_ENTRIES, CAL_AGENDA_LOCAL_ATTENDEE,
                                            CAL_NOT_APPLICABLE, CAL_RQ_ACCESS_METHOD};
  const Call call{kName, "db_FullEventAdd", kExpected};
  if (MV_Status refused = RequestRefusal()) return Refuse(trh, kName, TrPutStruct<I_ERRCODE>(&refused));
  SessionContext& ctx = Ctx(trh);
  KalU32 type{};
  KalU32 changeTime{};
  EventRec event{};
  KalXAttendeeId target{};
  if (MV_Status st = ReadFields(trh, kName, TrGetStruct(I_MODE, &type), TrGetStruct(I_TIME, &changeTime),
                                TrGetStruct(I_EVENT, &event), TrGetStruct(I_XATTENDEEID, &target)))
    return st;
  const auto answer = [&](MV_Status st) { return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st)); };
  CarriedStreams carried(trh, kName);
  // The rest of the request discarded, the bodies stored so far deleted, the
  // status alone answered: once the answer is out, nothing of the request
  // is left.
  const auto refuse = [&](MV_Status st) -> MV_Status {
    if (MV_Status drained = Drain(trh, kName)) return drained;
    carried.Drop();
    return answer(st);
  };
  // The operation's first two checks, made before any body is stored: only
  // the propagation operator of an open node sends whole events.
  if (!ctx.baseOpen) return refuse(CAL_BASE_NOT_OPEN);
  if (!IsPropagationOperator(ctx)) return refuse(CAL_NO_RIGHT);

  // A body stored, or the request's end: the transport's failure unanswered,
  // a body that could not be stored as the generic failure.
  const auto body = [&](std::uint32_t* id) -> std::optional<MV_Status> {
    BodyRead outcome{};
    const MV_Status st = GetStreamCreate(trh, kName, ctx.actingItem, id, &outcome);
    if (st == 0) {
      carried.Add(*id);
      return std::nullopt;
    }
    if (outcome == BodyRead::kTransport) return st;
    return refuse(CAL_FAILED);
  };
  std::uint32_t attachment = 0;
  if (const auto ended = body(&attachment)) return *ended;
  KalU32 n{};
  if (MV_Status st = ReadFields(trh, kName, TrGetStruct(I_U32, &n))) return st;

  // Every list grows at its head: instances and attendees are both reversed,
  // which keeps the attendees grouped by instance, and the first comment
  // entry is the last group's.
  MV_Status refused = 0;
  std::vector<CommentStreamEntry> comments;
  std::vector<RemoteInstanceEntry> instances;
  std::set<InstanceKey> seenInstances;
  for (std::uint32_t remaining = n.value; remaining != 0 && refused == 0;) {
    std::uint32_t comment = 0;
    if (const auto ended = body(&comment)) return *ended;
    KalU32 count{};
    if (MV_Status st = ReadFields(trh, kName, TrGetStruct(I_U32, &count))) return st;
    // Groups that count past the instances announced can never add up.
    if (count.value > remaining) {
      refused = CAL_COMMENT_ENTRIES;
      break;
    }
    comments.insert(comments.begin(), CommentStreamEntry{count.value, comment});
    if (MV_Status st = InstancesRead(trh, kName, count.value, Into::kHead, seenInstances, instances, &refused))
      return st;
    remaining -= count.value;
  }
  std::vector<RemoteAttendeeEntry> attendees;
  if (refused == 0) {
    KalU32 m{};
    if (MV_Status st = ReadFields(trh, kName, TrGetStruct(I_U32, &m))) return st;
    if (MV_Status st = AttendeesRead(trh, kName, m.value, Into::kHead, attendees, &refused)) return st;
  }
  if (refused != 0) return refuse(refused);
  const MV_Status st = call.Classify(db_FullEventAdd(ctx, type.value, event, changeTime.value, attachment,
                                                     comments, instances, attendees, TargetOf(target)));
  if (st == 0) carried.Keep();
  carried.Drop();
  return answer(st);
}

MV_Status TR_dbFullEventAddLite(TrHandle trh) {
  static constexpr const char* kName = "TR_dbFullEventAddLite";
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,  CAL_BAD_MODE,          CAL_ITEM_NOT_FOUND,
                                            CAL_NO_RIGHT,       CAL_NODE_NOT_FOUND,    CAL_LOCAL_NODE,
                                            CAL_NOT_NEWER,      CAL_COMMENT_ENTRIES,   CAL_AGENDA_LOCAL_ATTENDEE,
                                            CAL_NOT_APPLICABLE, CAL_RD_DUPLICATE_INST, CAL_RD_DUPLICATE_ITEM};
  const Call call{kName, "db_FullEventAdd", kExpected};
  if (MV_Status refused = RequestRefusal()) return Refuse(trh, kName, TrPutStruct<I_ERRCODE>(&refused));
  KalU32 type{};
  EventRec event{};
  KalU32 changeTime{};
  KalU32 attachment{};
  KalXAttendeeId target{};
  KalU32 k{};
  KalU32 n{};
  KalU32 m{};
  if (MV_Status st = ReadFields(trh, kName, TrGetStruct(I_MODE, &type), TrGetStruct(I_EVENT, &event),
                                TrGetStruct(I_TIME, &changeTime), TrGetStruct(I_STREAMID, &attachment),
                                TrGetStruct(I_XATTENDEEID, &target), TrGetStruct(I_U32, &k),
                                TrGetStruct(I_U32, &n), TrGetStruct(I_U32, &m)))
    return st;

  std::vector<CommentStreamEntry> comments;
  for (std::uint32_t i = 0; i < k.value; ++i) {
    KalU32 stream{};
    if (MV_Status st = ReadFields(trh, kName, TrGetStruct(I_STREAMID, &stream))) return st;
    comments.insert(comments.begin(), CommentStreamEntry{n.value / k.value, stream.value});
  }
  // A repeated id ends the reading: the rest of the request is discarded and
  // the answer is the status alone.
  MV_Status refused = 0;
  std::vector<RemoteInstanceEntry> instances;
  std::set<InstanceKey> seenInstances;
  if (MV_Status st = InstancesRead(trh, kName, n.value, Into::kTail, seenInstances, instances, &refused))
    return st;
  std::vector<RemoteAttendeeEntry> attendees;
  if (refused == 0) {
    if (MV_Status st = AttendeesRead(trh, kName, m.value, Into::kTail, attendees, &refused)) return st;
  }
  if (refused != 0) {
    if (MV_Status st = Drain(trh, kName)) return st;
    return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&refused));
  }
  const MV_Status st =
      call.Classify(db_FullEventAdd(Ctx(trh), type.value, event, changeTime.value, attachment.value, comments,
                                    instances, attendees, TargetOf(target)));
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st));
}

MV_Status TR_dbEventModifiedLite(TrHandle trh) {
  KalU32 mode{};
  EventRec event{};
  KalU32 changeTime{};
  KalU32 attachment{};
  KalU32 comment{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode),        TrGetStruct(I_EVENT, &event),
                              TrGetStruct(I_TIME, &changeTime),  TrGetStruct(I_STREAMID, &attachment),
                              TrGetStruct(I_STREAMID, &comment), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,      CAL_BAD_MODE,       CAL_NO_RIGHT,
                                            CAL_EV_OWNER_NOT_FOUND, CAL_NODE_NOT_FOUND, CAL_LOCAL_NODE,
                                            CAL_NOT_NEWER,          CAL_NOT_APPLICABLE};
  return Serve(trh, {"TR_dbEventModifiedLite", "db_EventModified", kExpected}, fields, [&](SessionContext& ctx) {
    return db_EventModified(ctx, mode.value, event, comment.value, attachment.value, changeTime.value);
  });
}

MV_Status TR_dbInstanceModifiedLite(TrHandle trh) {
  KalU32 mode{};
  InstanceRec instance{};
  KalU32 changeTime{};
  KalU32 unused{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_INSTANCE, &instance),
                              TrGetStruct(I_TIME, &changeTime), TrGetStruct(I_STREAMID, &unused), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,  CAL_BAD_MODE,   CAL_NO_RIGHT,
                                            CAL_NODE_NOT_FOUND, CAL_LOCAL_NODE, CAL_NOT_NEWER,
                                            CAL_NOT_APPLICABLE};
  return Serve(trh, {"TR_dbInstanceModifiedLite", "db_InstanceModified", kExpected}, fields,
               [&](SessionContext& ctx) {
                 return db_InstanceModified(ctx, mode.value, instance, unused.value, changeTime.value);
               });
}

MV_Status TR_dbRemoteEventDeleteById(TrHandle trh) {
  KalU32 mode{};
  KalXId event{};
  KalU16 instance{};
  KalXItemId attendee{};
  KalU32 changeTime{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode),           TrGetStruct(I_XEVENTID, &event),
                              TrGetStruct(I_INSTANCEID, &instance), TrGetStruct(I_XITEMID, &attendee),
                              TrGetStruct(I_TIME, &changeTime),     TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,      CAL_BAD_MODE,           CAL_NO_RIGHT,
                                            CAL_EVENT_NOT_FOUND,    CAL_INSTANCE_NOT_FOUND, CAL_ATTENDEE_NOT_FOUND,
                                            CAL_CLOCK_OUT_OF_RANGE, CAL_NOT_APPLICABLE,     CAL_NOT_REMOTE_ITEM};
  return Serve(trh, {"TR_dbRemoteEventDeleteById", "db_EventDeleteById", kExpected}, fields,
               [&](SessionContext& ctx) -> MV_Status {
                 // The same operation serves local deletions; this request is
                 // the propagation operator's only, and always a remote one.
                 if (ctx.baseOpen && !IsPropagationOperator(ctx)) return CAL_NO_RIGHT;
                 if (changeTime.value == 0) return CAL_NOT_APPLICABLE;
                 return db_EventDeleteById(ctx, mode.value, XEventId{event.id, event.nodeId, 0}, instance.value,
                                           ItemOf(attendee), changeTime.value);
               });
}
