// The request handler of event creation: the attendee and instance lists
// built from the request, the comment and attachment bodies stored as
// uploaded streams, and the streams deleted again when the creation fails.
#include "tr_evcreate.h"

#include <span>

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

// A list or a buffer that could not be had: the rest drained, the generic
// failure answered.
Outcome CreationNoMemory(Exchange& ex) {
  static const MV_Status failed = CAL_FAILED;
  static const XEventId none{};
  const TrPutItem zeroed[] = {TrPutStruct<I_ERRCODE>(&failed), TrPutStruct(I_XEVENTID, &none), TrPutEnd()};
  return Outcome::End(::NoMemory(ex, zeroed));
}

// Reads the attendees and the occurrences. Go; a refusal (the request's rest
// drained and the status answered); the generic failure answered for a list
// that could not be had; or the end of the request on the transport's
// failure.
Outcome ListsRead(Decoder& d, const EventRec& event, std::uint32_t attendeeCount, RequestLists& lists,
                  std::uint16_t* instanceCount) {
  if (MV_ListCreate(&lists.attendees, sizeof(XItemId), sizeof(AttendeeRec), MV_LIST_UNIQUE, MV_ListCompareBytes,
                    nullptr) != 0 ||
      MV_ListCreate(&lists.instances, sizeof(InstanceRec), 0, MV_LIST_NODATA, MV_ListCompareBytes, nullptr) != 0) {
    return CreationNoMemory(d.Ex());
  }
  for (std::uint32_t i = 0; i < attendeeCount; ++i) {
    KalXItemId wire{};
    if (MV_Status st = d.Read(TrGetStruct(I_XITEMID, &wire))) return Outcome::End(st);
    AttendeeRec attendee{};
    attendee.xAttendeeId.xItemId = XItemId{wire.itemId, wire.nodeId};
    const MV_Status added = MV_ListAddTo(lists.attendees, &attendee.xAttendeeId.xItemId, &attendee);
    if (added == MV_LIST_DUPLICATE) return Outcome::Answer(CAL_RD_DUPLICATE_ITEM);
    if (added != 0) return CreationNoMemory(d.Ex());
  }
  KalU16 count{};
  if (MV_Status st = d.Read(TrGetStruct(I_U16, &count))) return Outcome::End(st);
  *instanceCount = count.value;
  for (std::uint32_t i = 0; i < count.value; ++i) {
    KalTriple32 sent{};
    if (MV_Status st = d.Read(TrGetStruct(I_OCCURRENCE, &sent))) return Outcome::End(st);
    InstanceRec instance{};
    instance.start = sent.value[0];
    instance.duration = WholeDayClass(event.eventClass) ? 1 : sent.value[1];
    instance.instanceFlags = static_cast<std::uint8_t>(sent.value[2] & 1u);
    if (instance.start == 0) return Outcome::Answer(CAL_COPY_START_ZERO);
    if (std::uint64_t{instance.start} + instance.duration > 0xFFFFFFFFu)
      return Outcome::Answer(CAL_COPY_TIME_OVERFLOW);
    if (MV_ListAddTo(lists.instances, &instance, nullptr) != 0) return CreationNoMemory(d.Ex());
  }
  return Outcome::Go();
}

// What the creation is given besides its fixed fields: the lists, then the
// comment and the attachment bodies as streams (the exchange's uploads). A
// body that could not be stored drops what was uploaded and ends the
// request: answered with the generic failure for want of a buffer, else
// unanswered.
Outcome CreationRead(Decoder& d, const EventRec& event, std::uint32_t attendeeCount, RequestLists& lists,
                     std::uint16_t* instanceCount, std::uint32_t (&streams)[2]) {
  const Outcome listed = ListsRead(d, event, attendeeCount, lists, instanceCount);
  if (listed.Ends() || listed.Status() != 0) return listed;
  for (std::uint32_t& stream : streams) {
    BodyRead outcome{};
    const MV_Status read = d.Body(d.Ex().Context().actingItem, &stream, &outcome);
    if (read == 0) continue;
    d.Ex().DropUploads();
    if (outcome == BodyRead::kNoMemory) return CreationNoMemory(d.Ex());
    return Outcome::End(read);  // the transport's failure, or a stream that could not be stored
  }
  return Outcome::Go();
}

}  // namespace

MV_Status TR_dbEventCreate(Exchange& ex) {
  KalU32 mode{};
  KalU16 unused{};
  EventRec event{};
  KalU32 attendeeCount{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_U16, &unused),
                              TrGetStruct(I_EVENT, &event), TrGetStruct(I_U32, &attendeeCount), TrGetEnd()};
  RequestLists lists;
  std::uint16_t instanceCount = 0;
  std::uint32_t streams[2] = {0, 0};  // the comment, then the attachment
  XEventId id{};
  // The fields are read only once the session may create (a refused request
  // is drained whole).
  return Serve(
      ex, {}, {},
      [&](Decoder& d) {
        if (MV_Status refused = db_EventCreateAdmit(ex.Context())) return Outcome::Answer(refused);
        if (MV_Status st = d.Read(std::span<const TrGetItem>(fields))) return Outcome::End(st);
        return CreationRead(d, event, attendeeCount.value, lists, &instanceCount, streams);
      },
      [&](SessionContext& ctx) {
        return db_EventCreate(ctx, mode.value, unused.value, &event, attendeeCount.value, lists.attendees,
                              instanceCount, lists.instances, streams[0], streams[1], &id);
      },
      [&](MV_Status st) {
        // Without a sign-on to act as, a creation is refused as such, base or no base.
        if (ex.Refusal() != 0) st = CAL_NOT_SIGNED_ON;
        const XEventId out = st == 0 ? id : XEventId{};
        const KalXId wire{out.eventId, out.nodeId};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_XEVENTID, &wire));
      });
}
