// The client side of the requests the random event run sends besides
// creation: the reads that show what a change left behind, the changes of
// events, instances, attendee records and streams, the residue deletion and
// the item allocation. Each returns the answer's status.
#pragma once

#include <optional>
#include <string>

#include "evwire_fixture.h"
#include "schema/records.h"
#include "protocol/kal_requests.h"

namespace evmodel {

using engtest::Call;
using evwire::Answer;

inline KalXInstanceId Xi(std::uint32_t event, std::uint16_t instance) { return {{event, 1}, instance}; }

// Request 266, the event record alone.
inline MV_Status EventRead(TrHandle trh, std::uint32_t event, kalvor::EventRec* rec) {
  const KalXId id{event, 1};
  const KalU8 yes{1}, no{0};
  Answer a(trh, REQ_dbEventGetById,
           {TrPutStruct(I_XEVENTID, &id), TrPutStruct(I_U8, &yes), TrPutStruct(I_U8, &no),
            TrPutStruct(I_U8, &no)});
  *rec = a.Get<kalvor::EventRec>(I_EVENT);
  return a.status();
}

// Request 275, the instance record alone.
inline MV_Status InstanceRead(TrHandle trh, std::uint32_t event, std::uint16_t instance,
                              kalvor::InstanceRec* rec) {
  const KalXInstanceId id = Xi(event, instance);
  const KalU8 yes{1}, no{0};
  Answer a(trh, REQ_dbEvInstGetById,
           {TrPutStruct(I_XINSTANCEID, &id), TrPutStruct(I_U8, &no), TrPutStruct(I_U8, &yes),
            TrPutStruct(I_U8, &no)});
  *rec = a.Get<kalvor::InstanceRec>(I_INSTANCE);
  return a.status();
}

// Request 276, the attendee record alone.
inline MV_Status AttendeeRead(TrHandle trh, std::uint32_t event, std::uint16_t instance, std::uint16_t item,
                              KalEventAttend* rec) {
  const KalXAttendeeId id{Xi(event, instance), {item, 1}};
  const KalU8 yes{1}, no{0};
  Answer a(trh, REQ_dbEvInstAttGetById,
           {TrPutStruct(I_XATTENDEEID, &id), TrPutStruct(I_U8, &no), TrPutStruct(I_U8, &no),
            TrPutStruct(I_U8, &yes)});
  *rec = a.Get<KalEventAttend>(I_EVENTATTEND);
  return a.status();
}

// Requests 268, 277 and 278: a record written back whole.
template <typename Rec>
MV_Status RecordWrite(TrHandle trh, std::uint32_t code, std::uint32_t structId, const Rec& rec) {
  const KalU32 mode{0};
  MV_Status status = 1;
  const MV_Status st = Call(trh, code, {TrPutStruct(I_MODE, &mode), TrPutStruct(structId, &rec)},
                            {TrGetStruct<I_ERRCODE>(&status)});
  return st != 0 ? st : status;
}

// Requests 281 (comment) and 284 (attached file, with its description): the
// body replaces the stream, an empty one removes it.
inline MV_Status StreamReplace(TrHandle trh, std::uint32_t event, std::uint16_t instance, const std::string& body,
                               const kalvor::Attachment* description) {
  const KalU32 mode{0};
  const KalXInstanceId id = Xi(event, instance);
  std::vector<TrPutItem> in = {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, &id)};
  if (description != nullptr) in.push_back(TrPutStruct(287, description));
  in.push_back(TrPutBinary(body.data(), static_cast<std::uint32_t>(body.size())));
  MV_Status status = 1;
  KalU32 stream{};
  const MV_Status st = Call(trh, description != nullptr ? REQ_dbEvInstAttachReplace : REQ_dbEvInstCommentReplace,
                            in, {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_STREAMID, &stream)});
  return st != 0 ? st : status;
}

// Requests 282 and 285, and 486 (which names the event alone): a mode and an id.
inline MV_Status StreamRemove(TrHandle trh, std::uint32_t code, std::uint32_t event, std::uint16_t instance) {
  const KalU32 mode{0};
  const KalXInstanceId id = Xi(event, instance);
  MV_Status status = 1;
  const MV_Status st = Call(trh, code, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, &id)},
                            {TrGetStruct<I_ERRCODE>(&status)});
  return st != 0 ? st : status;
}
inline MV_Status ResidueDelete(TrHandle trh, std::uint32_t event) {
  const KalU32 mode{0};
  const KalXId id{event, 1};
  MV_Status status = 1;
  const MV_Status st = Call(trh, REQ_dbEventResidueDeleteByID,
                            {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XEVENTID, &id)},
                            {TrGetStruct<I_ERRCODE>(&status)});
  return st != 0 ? st : status;
}

// Requests 280 (comment) and 283 (attached file): the stream's bytes, none
// when the status says the event has none.
inline MV_Status StreamRead(TrHandle trh, bool attachment, std::uint32_t event, std::uint16_t instance,
                            std::optional<std::string>* bytes) {
  const KalU32 mode{0};
  const KalXInstanceId id = Xi(event, instance);
  Answer a(trh, attachment ? REQ_dbEvInstAttachGet : REQ_dbEvInstCommentGet,
           {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, &id)});
  if (attachment) (void)a.Get<kalvor::Attachment>(287);  // its description is the writer's
  const std::uint32_t size = a.U32();
  const std::string read = a.Bytes(size);
  bytes->reset();
  if (a.status() == 0) *bytes = read;
  return a.status();
}

// Request 260.
inline MV_Status ItemAllocate(TrHandle trh, std::uint16_t type, std::uint16_t* item) {
  const KalU16 t{type};
  KalXItemId id{};
  MV_Status status = 1;
  const MV_Status st = Call(trh, REQ_dbItemAllocate, {TrPutStruct(261, &t)},
                            {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_XITEMID, &id)});
  *item = id.itemId;
  return st != 0 ? st : status;
}

}  // namespace evmodel
