// The request handler of event creation: the attendee and instance lists
// built from the request, the comment and attachment bodies stored as
// uploaded streams, and the streams deleted again when the creation fails.
#include "tr_evcreate.h"

#include <optional>

#include "base/log.h"
#include "base/mv_list.h"
#include "caldb/events.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "caldb/status.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "session_internal.h"
#include "tr_streams.h"

using namespace kalvor;

namespace {

constexpr const char* kName = "TR_dbEventCreate";

// The lists of one request, destroyed with it.
struct RequestLists {
  MV_ListHandle attendees = nullptr;
  MV_ListHandle instances = nullptr;
  ~RequestLists() {
    for (MV_ListHandle* list : {&attendees, &instances}) {
      if (*list != nullptr) (void)MV_ListDestroy(list);  // a handle that is not null: cannot fail
    }
  }
};

// Classes 1 to 4 last a day whatever the client sends.
bool WholeDayClass(std::uint16_t cls) { return cls >= 1 && cls <= 4; }

// Reads the attendees and the occurrences. 0, a refusal (the request's rest
// unread), ENG_NO_MEMORY for a list that failed, or the transport's failure
// (`transport` set).
MV_Status ListsRead(TrHandle trh, const EventRec& event, std::uint32_t attendeeCount, RequestLists& lists,
                    std::uint16_t* instanceCount, bool* transport) {
  *transport = false;
  if (MV_ListCreate(&lists.attendees, sizeof(XItemId), sizeof(AttendeeRec), MV_LIST_UNIQUE, MV_ListCompareBytes,
                    nullptr) != 0 ||
      MV_ListCreate(&lists.instances, sizeof(InstanceRec), 0, MV_LIST_NODATA, MV_ListCompareBytes, nullptr) != 0) {
    return ENG_NO_MEMORY;
  }
  const auto read = [&](MV_Status st) {
    *transport = st != 0;
    return st;
  };
  for (std::uint32_t i = 0; i < attendeeCount; ++i) {
    KalXItemId wire{};
    if (MV_Status st = ReadFields(trh, kName, TrGetStruct(I_XITEMID, &wire))) return read(st);
    AttendeeRec attendee{};
    attendee.xAttendeeId.xItemId = XItemId{wire.itemId, wire.nodeId};
    const MV_Status added = MV_ListAddTo(lists.attendees, &attendee.xAttendeeId.xItemId, &attendee);
    if (added == MV_LIST_DUPLICATE) return CAL_RD_DUPLICATE_ITEM;
    if (added != 0) return ENG_NO_MEMORY;
  }
  KalU16 count{};
  if (MV_Status st = ReadFields(trh, kName, TrGetStruct(I_U16, &count))) return read(st);
  *instanceCount = count.value;
  for (std::uint32_t i = 0; i < count.value; ++i) {
    KalTriple32 sent{};
    if (MV_Status st = ReadFields(trh, kName, TrGetStruct(I_OCCURRENCE, &sent))) return read(st);
    InstanceRec instance{};
    instance.start = sent.value[0];
    instance.duration = WholeDayClass(event.eventClass) ? 1 : sent.value[1];
    instance.instanceFlags = static_cast<std::uint8_t>(sent.value[2] & 1u);
    if (instance.start == 0) return CAL_COPY_START_ZERO;
    if (std::uint64_t{instance.start} + instance.duration > 0xFFFFFFFFu) return CAL_COPY_TIME_OVERFLOW;
    if (MV_ListAddTo(lists.instances, &instance, nullptr) != 0) return ENG_NO_MEMORY;
  }
  return 0;
}

MV_Status Reply(TrHandle trh, MV_Status status, const XEventId& id) {
  const KalXId wire{id.eventId, id.nodeId};
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&status), TrPutStruct(I_XEVENTID, &wire));
}

// A list or a buffer that could not be had: the rest drained, the generic failure.
MV_Status Refuse(TrHandle trh) {
  static const MV_Status failed = CAL_FAILED;
  static const XEventId none{};
  const TrPutItem zeroed[] = {TrPutStruct<I_ERRCODE>(&failed), TrPutStruct(I_XEVENTID, &none)};
  return NoMemory(trh, kName, zeroed);
}

// What the creation is given besides its fixed fields: the lists, then the
// comment and the attachment bodies as streams. Empty when all is there; else
// the request ended here with that result: a refusal answered, the generic
// failure for a list or buffer that could not be had, or, unanswered, the
// transport's failure or a body that could not be stored.
std::optional<MV_Status> CreationRead(TrHandle trh, const EventRec& event, std::uint32_t attendeeCount,
                                      RequestLists& lists, std::uint16_t* instanceCount,
                                      std::uint32_t (&streams)[2]) {
  bool transport = false;
  const MV_Status st = ListsRead(trh, event, attendeeCount, lists, instanceCount, &transport);
  if (transport) return st;
  if (st == ENG_NO_MEMORY) return Refuse(trh);
  if (st != 0) {
    if (MV_Status drained = Drain(trh, kName)) return drained;
    return Reply(trh, st, XEventId{});
  }
  for (std::uint32_t& stream : streams) {
    BodyRead outcome{};
    const MV_Status read = GetStreamCreate(trh, kName, Ctx(trh).actingItem, &stream, &outcome);
    if (read == 0) continue;
    UploadedStreamDrop(trh, kName, streams[0]);
    if (outcome == BodyRead::kNoMemory) return Refuse(trh);
    return read;  // the transport's failure, or a stream that could not be stored: no answer
  }
  return std::nullopt;
}

}  // namespace

MV_Status TR_dbEventCreate(TrHandle trh) {
  if (IsNobody(Ctx(trh).actingItem)) {
    if (MV_Status st = Drain(trh, kName)) return st;
    return Reply(trh, CAL_NOT_SIGNED_ON, XEventId{});
  }
  KalU32 mode{};
  KalU16 unused{};
  EventRec event{};
  KalU32 attendeeCount{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_U16, &unused),
                              TrGetStruct(I_EVENT, &event), TrGetStruct(I_U32, &attendeeCount), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {
      CAL_BASE_NOT_OPEN,    CAL_BAD_MODE,       CAL_ITEM_NOT_FOUND,        CAL_NO_RIGHT,
      CAL_RESERVED_ITEM,    CAL_EV_INVALID,     CAL_NOT_SIGNED_ON,         CAL_EV_OWNER_NOT_FOUND,
      CAL_EV_NO_ATTENDEE,   CAL_EV_NO_INSTANCE, CAL_EV_ATTENDEE_NOT_FOUND, CAL_EV_INSTANCE_INVALID,
      CAL_RESOURCE_REFUSED, CAL_NOT_LOCAL_ITEM, CAL_CLOCK_OUT_OF_RANGE,    CAL_EV_CLASS2_ATTENDEES};
  RequestLists lists;
  std::uint16_t instanceCount = 0;
  std::uint32_t streams[2] = {0, 0};  // the comment, then the attachment
  XEventId id{};
  std::optional<MV_Status> ended;  // set: the request ended before the operation, with this result
  return Serve(
      trh, {kName, "db_EventCreate", kExpected}, fields,
      [&](SessionContext& ctx) -> MV_Status {
        ended = CreationRead(trh, event, attendeeCount.value, lists, &instanceCount, streams);
        if (ended) return 0;  // the operation did not run: nothing to classify
        return db_EventCreate(ctx, mode.value, unused.value, &event, attendeeCount.value, lists.attendees,
                              instanceCount, lists.instances, streams[0], streams[1], &id);
      },
      [&](MV_Status st) -> MV_Status {
        if (ended) return *ended;
        const MV_Status sent = Reply(trh, st, st == 0 ? id : XEventId{});
        if (st != 0) {
          for (const std::uint32_t stream : streams) UploadedStreamDrop(trh, kName, stream);
        }
        return sent;
      });
}
