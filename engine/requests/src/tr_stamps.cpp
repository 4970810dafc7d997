// The time-stamp requests. The layer stores a stamp's object id packed
// (without padding); the wire carries it in the transfer form of the
// object's own structure. A received stamp is unpacked from the wire, then
// compacted; a sent one aligned, then packed.
#include <cstring>

#include "base/log.h"
#include "caldb/status.h"
#include "caldb/events.h"
#include "protocol/kal_structs.h"
#include "protocol/tr_struct.h"
#include "requests/engine.h"
#include "session_internal.h"
#include "tr_lists.h"
#include "tr_nodes.h"

using kalvor::TimeStampId;
using kalvor::TimeStampRec;

namespace {

static_assert(sizeof(KalTimeStamp) == sizeof(TimeStampRec));

// The structure that carries the object id of a stamp type; 0 for a type
// that is not known (its id then travels as it stands).
std::uint32_t ObjectStruct(std::uint32_t type) {
  switch (type) {
    case TS_TASK: return I_XTSKID;
    case TS_ITEM: return I_XITEMID;
    case TS_EVENT: return I_XEVENTID;
    case TS_INSTANCE: return I_XINSTANCEID;
    case TS_ATTENDEE: return I_XATTENDEEID;
    case TS_AGENDA: return I_AGENDAKEY;
    case TS_SECURITY: return I_SECURITYKEY;
    default: return 0;
  }
}

// The object id between its host (aligned) form and its transfer form, in
// place; a failure is logged as "<handler>: <step>".
MV_Status Convert(const Exchange& ex, KalTimeStamp* rec, std::uint32_t direction, const char* step) {
  const std::uint32_t structId = ObjectStruct(rec->type);
  if (structId == 0) return 0;
  TrStructDesc d;
  MV_Status st = ex.StructInfo(structId, &d);
  if (st == 0 && (d.hostsiz > sizeof rec->id || d.packsiz > sizeof rec->id)) st = TR_PACK_SHORT_BUFFER;
  if (st == 0) {
    alignas(8) std::uint8_t host[sizeof rec->id] = {};
    std::uint8_t wire[sizeof rec->id] = {};
    if (direction == TR_PACK) {
      std::memcpy(host, rec->id, sizeof host);
      st = Packer(d.format, host, d.hostsiz, wire, sizeof wire, TR_PACK);
      if (st == 0) std::memcpy(rec->id, wire, sizeof wire);
    } else {
      std::memcpy(wire, rec->id, sizeof wire);
      st = Packer(d.format, host, d.hostsiz, wire, d.packsiz, TR_UNPACK);
      if (st == 0) std::memcpy(rec->id, host, sizeof host);  // zeros after the structure
    }
  }
  if (st != 0) WriteErrLog(ENG_HANDLER_LOG, st, Step(ex.Name(), step).c_str());
  return st;
}

// A received stamp as the layer takes it.
MV_Status FromWire(const Exchange& ex, KalTimeStamp sent, TimeStampRec* rec) {
  if (MV_Status st = Convert(ex, &sent, TR_UNPACK, "TimeStampUnPack")) return st;
  TimeStampId id{sent.type, {}};
  std::memcpy(id.id, sent.id, sizeof id.id);
  TimeStampIdCompact(&id);
  std::memcpy(rec, &sent, sizeof *rec);
  std::memcpy(rec->objectId, id.id, sizeof rec->objectId);
  return 0;
}

// A stored stamp (or page member) turned into its wire form in place.
MV_Status ToWire(Exchange& ex, void* member) {
  auto* rec = static_cast<KalTimeStamp*>(member);
  TimeStampId id{rec->type, {}};
  std::memcpy(id.id, rec->id, sizeof id.id);
  TimeStampIdAlign(&id);
  std::memcpy(rec->id, id.id, sizeof rec->id);
  return Convert(ex, rec, TR_PACK, "TimeStampPack");
}

using StampOp = MV_Status (*)(SessionContext& ctx, std::uint32_t mode, TimeStampRec* rec);

// The requests that send a mode and a stamp. With `answerStamp` the answer
// carries the stamp after the status, cleared after a failure. A stamp that
// cannot be converted ends the request unanswered, as a field that cannot be
// read does.
MV_Status ServeStamp(Exchange& ex, const Call& call, StampOp op, bool answerStamp) {
  KalU32 mode{};
  KalTimeStamp sent{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_TIMESTAMP, &sent), TrGetEnd()};
  TimeStampRec rec{};
  return Serve(
      ex, call, fields,
      [&](Decoder&) {
        if (MV_Status st = FromWire(ex, sent, &rec)) return Outcome::End(st);
        return Outcome::Go();
      },
      [&](SessionContext& ctx) { return op(ctx, mode.value, &rec); },
      [&](MV_Status st) -> MV_Status {
        if (!answerStamp) return Answer(ex, TrPutStruct<I_ERRCODE>(&st));
        KalTimeStamp out{};
        if (st == 0) std::memcpy(&out, &rec, sizeof out);
        if (MV_Status conv = ToWire(ex, &out)) return conv;
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_TIMESTAMP, &out));
      });
}

}  // namespace

MV_Status TR_dbTimeStampAdd(Exchange& ex) { return ServeStamp(ex, {}, db_TimeStampAdd, false); }

MV_Status TR_dbTimeStampUpdate(Exchange& ex) { return ServeStamp(ex, {}, db_TimeStampUpdate, false); }

MV_Status TR_dbTimeStampGet(Exchange& ex) { return ServeStamp(ex, {}, db_TimeStampGet, true); }

MV_Status TR_dbTimeStampDelete(Exchange& ex) {
  return ServeStamp(
      ex, {},
      [](SessionContext& ctx, std::uint32_t mode, TimeStampRec* rec) {
        return db_TimeStampDelete(ctx, mode, *rec);
      },
      false);
}

MV_Status TR_dbTimeStampSelect(Exchange& ex) {
  KalU32 mode{}, include{}, exclude{}, type{};
  KalU16 node{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode),    TrGetStruct(I_MASK, &include),
                              TrGetStruct(I_MASK, &exclude), TrGetStruct(I_STAMPTYPE, &type),
                              TrGetStruct(I_NODEID, &node),  TrGetEnd()};
  std::uint32_t setId = 0;
  std::uint32_t count = 0;
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        return db_TimeStampSelect(ctx, mode.value, include.value, exclude.value, type.value, node.value, &setId,
                                  &count);
      },
      [&](MV_Status st) { return AnswerSetAndCount(ex, st, setId, count); });
}

MV_Status TR_dbTimeStampEnum(Exchange& ex) {
  return ServePage<TimeStampRec, TimeStampRec, KalTimeStamp>(
      ex, "db_TimeStampEnum", I_TIMESTAMP, PageShape{.recordsAsIds = true, .rightChecked = true, .encode = ToWire},
      [](SessionContext& ctx, std::uint32_t type, std::uint32_t mode, std::uint32_t setId, std::uint32_t max,
         MV_ListHandle list, std::uint32_t* count,
         bool* ended) { return db_TimeStampEnum(ctx, mode, type, setId, max, list, count, ended); });
}
