/*
 * Stores, finds, advances and removes records that hold a time under a type and an object id. Ids
 * handed in as aligned X-ids are packed without gaps before any lookup. Most steps work through
 * the database's current record: a lookup positions it and the next call reads, writes or deletes
 * there, so nothing may move it in between. The db_ operations take whole records, whose ids are
 * already packed, and run inside an OpFrame; the writing ones enter it, begin and commit, in that
 * order. Selection fills a set that the enumeration later pages out.
 */
#include "caldb/events.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include "base/log.h"
#include "dblog.h"
#include "idkeys.h"
#include "caldb/idtypes.h"
#include "locksets.h"
#include "positioning.h"
#include "recaccess.h"
#include "recclear.h"
#include "recvalid.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "caldb/transactions.h"
#include "opframe.h"
#include "setframe.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "setkeys.h"
#include "timestamp_internal.h"
#include "resultsets_internal.h"

using namespace kalvor;

namespace {

// One value of an X-id: where it lies in the aligned and in the packed form.
struct Move {
  // Both positions are byte offsets from the start of the object id; size is the number of bytes
  // moved.
  std::size_t aligned;
  std::size_t packed;
  std::size_t size;
};

// The aligned size includes the gaps that alignment leaves, the moves cover only the values: an
// event takes 8 bytes aligned and 4 + 2 = 6 packed, an attendee 16 and 12. A size of 0 marks a
// type without a layout.
struct TypeLayout {
  std::size_t alignedSize;
  // An initializer_list does not own its values. Those of kLayouts live as long as the table
  // because they are written in its own initialiser; a layout filled in by later assignment would
  // point at values already gone.
  std::initializer_list<Move> moves;
};

// Index by type; entry 0 stands for every unknown type.
const TypeLayout kLayouts[] = {
    {0, {}},
    {8, {{0, 0, 4}, {4, 4, 2}}},                                       // task
    {4, {{0, 0, 4}}},                                                  // item
    {8, {{0, 0, 4}, {4, 4, 2}}},                                       // event
    {12, {{0, 0, 4}, {4, 4, 2}, {8, 6, 2}}},                           // instance
    {16, {{0, 0, 4}, {4, 4, 2}, {8, 6, 2}, {12, 8, 2}, {14, 10, 2}}},  // attendee
    {12, {{0, 0, 12}}},                                                // agenda
    {12, {{0, 0, 12}}},                                                // security
};

// The bound is tested before indexing, so any type number may be passed; callers recognise the
// unknown entry by its size of 0. A type added after TS_SECURITY needs an entry in kLayouts and in
// TypeName, in the same position, and a new bound in both functions.
const TypeLayout& Layout(std::uint32_t type) { return type <= TS_SECURITY ? kLayouts[type] : kLayouts[0]; }

// Built byte by byte, low byte first, so the pointer needs no alignment: the bytes 0x34 0x12 read
// as 0x1234.
std::uint16_t Load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
void Store32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// The agenda stamp's window: start at 4, end at 8 of the object id.
constexpr std::size_t kAgendaStart = 4;
constexpr std::size_t kAgendaEnd = 8;

// Empty window ends become the widest window; an end before the start is refused.
MV_Status AgendaWindowNormalise(TimeStampId* id) {
  // Worked cases: 0 and 0 become 1 and 4294967295, 0 and 500 become 1 and 500, 500 and 500 stay as
  // they are, and 500 and 400 are refused.
  std::uint32_t start = Load32(id->id + kAgendaStart);
  std::uint32_t end = Load32(id->id + kAgendaEnd);
  if (start == 0) {
    start = 1;
  }
  if (end == 0) {
    end = 0xFFFFFFFFu;
  }
  if (end < start) {
    return CAL_AGENDA_RANGE;
  }
  // Stored only after the range check, so a refused id keeps the window it came with.
  Store32(id->id + kAgendaStart, start);
  Store32(id->id + kAgendaEnd, end);
  return 0;
}

const char* TypeName(std::uint32_t type) {
  static const char* const kNames[] = {"UNKNOWN",  "TASK",     "ITEM",   "EVENT",
                                       "INSTANCE", "ATTENDEE", "AGENDA", "SECURITY"};
  return type <= TS_SECURITY ? kNames[type] : kNames[0];
}

// A pseudo-node or a known remote node: 0, CAL_NODE_NOT_FOUND, or a failure.
MV_Status StampNodeKnown(SessionContext& ctx, std::uint16_t node) {
  return IsForeignNode(node) ? 0 : RemoteNodeExist(ctx, node);
}

// Turns the bool into a status that callers can test and return in one statement. An unknown type
// is the one way it fails.
MV_Status PackedId(std::uint32_t type, const void* xid, TimeStampId* id) {
  return TimeStampIdXIdSet(type, xid, id) ? 0u : MV_Status{CAL_TIMESTAMP_INVALID};
}

}  // namespace

std::size_t TimeStampXIdSize(std::uint32_t type) { return Layout(type).alignedSize; }

void TimeStampIdGet(const TimeStampRec& rec, TimeStampId* id) {
  id->type = rec.type;
  std::memcpy(id->id, rec.objectId, sizeof id->id);
}

void TimeStampIdSet(const TimeStampId& id, TimeStampRec* rec) {
  rec->type = id.type;
  std::memcpy(rec->objectId, id.id, sizeof rec->objectId);
}

// Nothing in an id tells which form it is in, so the caller must know: aligning an attendee id
// twice would read gaps as values. The type must be set beforehand, since it picks the layout.
void TimeStampIdAlign(TimeStampId* id) {
  const TypeLayout& layout = Layout(id->type);
  if (layout.alignedSize == 0) {
    return;
  }
  // A second buffer is needed because the moves overlap: in place, an attendee's value going from
  // 6 to 8 would overwrite the one still to be read from 8.
  std::uint8_t aligned[16] = {};
  for (const Move& m : layout.moves) {
    std::memcpy(aligned + m.aligned, id->id + m.packed, m.size);
  }
  std::memcpy(id->id, aligned, sizeof aligned);
}

void TimeStampIdCompact(TimeStampId* id) {
  const TypeLayout& layout = Layout(id->type);
  if (layout.alignedSize == 0) {
    return;
  }
  // Bytes that no move fills stay 0, whatever the gaps in the caller's structure held, so the same
  // object gives the same packed bytes and is found again by its key.
  std::uint8_t packed[16] = {};
  for (const Move& m : layout.moves) {
    std::memcpy(packed + m.packed, id->id + m.aligned, m.size);
  }
  std::memcpy(id->id, packed, sizeof packed);
}

bool TimeStampIdXIdGet(const TimeStampId& packed, void* xid) {
  const std::size_t size = TimeStampXIdSize(packed.type);
  if (size == 0) {
    return false;
  }
  // Works on a copy, so the caller's id stays packed.
  TimeStampId aligned = packed;
  TimeStampIdAlign(&aligned);
  std::memcpy(xid, aligned.id, size);
  return true;
}

bool TimeStampIdXIdSet(std::uint32_t type, const void* xid, TimeStampId* packed) {
  const std::size_t size = TimeStampXIdSize(type);
  if (size == 0) {
    return false;
  }
  // The type goes in before the packing, which chooses its layout by it. For an unknown type the
  // function has already returned and left the target as it was.
  packed->type = type;
  std::memset(packed->id, 0, sizeof packed->id);
  std::memcpy(packed->id, xid, size);
  TimeStampIdCompact(packed);
  return true;
}

// The offsets are those of the packed form; in an aligned attendee id, offset 10 is a gap and the
// attending node lies at 14. The selector counts for attendees only, and any value but
// TS_ATTENDING_NODE gives the event's node.
std::uint16_t TimeStampNodeGet(const TimeStampId& packed, std::uint32_t selector) {
  switch (packed.type) {
    case TS_TASK:
    case TS_EVENT:
    case TS_INSTANCE: return Load16(packed.id + 4);
    case TS_ATTENDEE: return Load16(packed.id + (selector == TS_ATTENDING_NODE ? 10 : 4));
    case TS_ITEM:
    case TS_AGENDA:
    case TS_SECURITY: return Load16(packed.id + 2);
    default: return 0;
  }
}

bool TimeStampSelectMatch(const TimeStampRec& rec, std::uint32_t type, std::uint16_t nodeId, bool* stop) {
  *stop = type != 0 && rec.type != type;
  if (*stop) {
    return false;
  }
  if (nodeId == 0) {
    return true;
  }
  TimeStampId id;
  TimeStampIdGet(rec, &id);
  // An attendee stamp whose event is on node 7 and whose attending item is on node 9 is taken for
  // 7 and for 9.
  return TimeStampNodeGet(id, TS_EVENT_NODE) == nodeId ||
         (rec.type == TS_ATTENDEE && TimeStampNodeGet(id, TS_ATTENDING_NODE) == nodeId);
}

// The lookup's answer chooses the path: found leads to a comparison and a rewrite of the time
// alone, not found to the node check and a new record. No transaction is begun here; that is left
// to the caller.
MV_Status TimeStampAddOrUpdate(SessionContext& ctx, std::uint32_t type, const void* xid, std::uint32_t time,
                               std::uint32_t selector, bool strict) {
  const char* op = "TimeStampAddOrUpdate";
  if (type == TS_AGENDA) {
    return MV_LogFailure(DBLAYER_LOG, CAL_TS_AGENDA_REFUSED, "TimeStampAddOrUpdate: agenda type not supported");
  }
  TimeStampId id;
  if (const MV_Status st = PackedId(type, xid, &id)) {
    return MV_LogFailure(DBLAYER_LOG, st, "TimeStampAddOrUpdate: TimeStampIdXIdSet");
  }
  MV_Status st = TimeStampIdExist(ctx, id);
  if (st == 0) {
    std::uint32_t stored = 0;
    // The call names no record: it reads the one that TimeStampIdExist left current, and d_crwrite
    // below relies on the same position.
    DB_STATUS dst = d_crread(TIMESTAMPREC_time, &stored, ctx.task, ctx.nodeDb);
    if (dst != 0) {
      return DbFailure(DBLAYER_LOG, CAL_TS_ADDORUPDATE_FAILED, dst, op, "d_crread");
    }
    // An equal time counts as not newer: with 500 stored, 400 and 500 change nothing and 501 is
    // written. A stamp therefore never goes back on this path.
    if (stored >= time) {
      return strict ? MV_Status{CAL_TIMESTAMP_NOT_NEWER} : 0u;
    }
    dst = d_crwrite(TIMESTAMPREC_time, &time, ctx.task, ctx.nodeDb);
    return dst == 0 ? 0 : DbFailure(DBLAYER_LOG, CAL_TS_ADDORUPDATE_FAILED, dst, op, "d_crwrite");
  }
  if (st != CAL_TIMESTAMP_NOT_FOUND) {
    return MV_LogFailure(DBLAYER_LOG, st, "TimeStampAddOrUpdate: TimeStampIdExist");
  }
  // Asked only for a new stamp; an existing one is advanced without looking at its node.
  st = StampNodeKnown(ctx, TimeStampNodeGet(id, selector));
  if (st == CAL_NODE_NOT_FOUND) {
    return st;
  }
  if (st != 0) {
    return MV_LogFailure(DBLAYER_LOG, st, "TimeStampAddOrUpdate: RemoteNodeExist");
  }
  TimeStampRec rec{};
  rec.time = time;
  TimeStampIdSet(id, &rec);
  const DB_STATUS dst = d_fillnew(TIMESTAMPREC, &rec, ctx.task, ctx.nodeDb);
  return dst == 0 ? 0 : DbFailure(DBLAYER_LOG, CAL_TS_ADDORUPDATE_FAILED, dst, op, "d_fillnew");
}

// Unlike TimeStampAddOrUpdate this neither creates a stamp nor compares times, so it can also set
// a stamp back.
MV_Status TimeStampSet(SessionContext& ctx, std::uint32_t type, const void* xid, std::uint32_t time) {
  TimeStampId id;
  if (const MV_Status st = PackedId(type, xid, &id)) {
    return MV_LogFailure(DBLAYER_LOG, st, "TimeStampSet: TimeStampIdXIdSet");
  }
  // The whole record is read first, so that the write changes the time and keeps the other fields.
  TimeStampRec rec{};
  MV_Status st = TimeStampGetByTimeStampId(ctx, id, &rec);
  if (st == CAL_TIMESTAMP_NOT_FOUND) {
    return st;
  }
  if (st != 0) {
    return MV_LogFailure(DBLAYER_LOG, st, "TimeStampSet: TimeStampGetByTimeStampId");
  }
  rec.time = time;
  st = TimeStampWriteRec(ctx, &rec);
  return st == 0 ? 0 : MV_LogFailure(DBLAYER_LOG, st, "TimeStampSet: TimeStampWriteRec");
}

MV_Status TimeStampRemove(SessionContext& ctx, std::uint32_t type, const void* xid, bool strict) {
  TimeStampId id;
  if (const MV_Status st = PackedId(type, xid, &id)) {
    return MV_LogFailure(DBLAYER_LOG, st, "TimeStampRemove: TimeStampIdXIdSet");
  }
  const MV_Status st = TimeStampIdExist(ctx, id);
  // The log entry is written in both cases; strict decides only whether the caller sees an error.
  if (st == CAL_TIMESTAMP_NOT_FOUND) {
    const std::string text = std::string("TimeStampRemove: missing ") + TypeName(type) + " TimeStamp";
    WriteErrLog(DBLAYER_LOG, st, text.c_str());
    return strict ? st : 0u;
  }
  if (st != 0) {
    return MV_LogFailure(DBLAYER_LOG, st, "TimeStampRemove: TimeStampIdExist");
  }
  // Deletes the current record, which the existence check above has positioned.
  const DB_STATUS dst = d_delete(ctx.task, ctx.nodeDb);
  return dst == 0 ? 0 : DbFailure(DBLAYER_LOG, CAL_TS_REMOVE_FAILED, dst, "TimeStampRemove", "d_delete");
}

MV_Status TimeStampTimeGet(SessionContext& ctx, std::uint32_t type, const void* xid, std::uint32_t* time) {
  *time = 0;
  TimeStampId id;
  if (const MV_Status st = PackedId(type, xid, &id)) {
    return MV_LogFailure(DBLAYER_LOG, st, "TimeStampTimeGet: TimeStampIdXIdSet");
  }
  const MV_Status st = TimeStampIdExist(ctx, id);
  if (st != 0) {
    return MV_LogFailure(DBLAYER_LOG, st, "TimeStampTimeGet: TimeStampIdExist");
  }
  // Read into a local, so that the caller's time stays 0 when the read fails.
  std::uint32_t stored = 0;
  const DB_STATUS dst = d_crread(TIMESTAMPREC_time, &stored, ctx.task, ctx.nodeDb);
  if (dst != 0) {
    return DbFailure(DBLAYER_LOG, CAL_TS_TIMEGET_FAILED, dst, "TimeStampTimeGet", "d_crread");
  }
  *time = stored;
  return 0;
}

MV_Status db_TimeStampAdd(SessionContext& ctx, std::uint32_t mode, TimeStampRec* rec) {
  OpFrame op(ctx, "db_TimeStampAdd", CAL_TSADD_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_AGENDA_RANGE,
              CAL_NODE_NOT_FOUND, CAL_TIMESTAMP_INVALID, CAL_TIMESTAMP_EXISTS});
  if (MV_Status st = op.Enter(mode, OpRight::kZwsop)) {
    return st;
  }
  // Checked before Begin, so a malformed record is refused without starting a transaction.
  if (!TimeStampValuesCheck(*rec, kCheckCreate)) {
    return op.Fail(CAL_TIMESTAMP_INVALID, "TimeStampValuesCheck");
  }
  if (MV_Status st = op.Begin("TimeStampAdd", kLockSetTimeStampAdd)) {
    return st;
  }
  TimeStampId id;
  TimeStampIdGet(*rec, &id);
  // For an attendee it is the event's node that must be known here.
  MV_Status st = StampNodeKnown(ctx, TimeStampNodeGet(id, TS_EVENT_NODE));
  if (st != 0) {
    return op.Fail(st, "RemoteNodeExist");
  }
  st = TimeStampIdExist(ctx, id);
  // Success of the lookup is the failure here: only CAL_TIMESTAMP_NOT_FOUND lets the add go on.
  if (st == 0) {
    return op.Fail(CAL_TIMESTAMP_EXISTS, "TimeStampIdExist");
  }
  if (st != CAL_TIMESTAMP_NOT_FOUND) {
    return op.Fail(st, "TimeStampIdExist");
  }
  if (id.type == TS_AGENDA) {
    // The agenda's object id begins with its item, ahead of the window at offset 4, so the item
    // can be copied straight from the front.
    XItemId item{};
    std::memcpy(&item, id.id, sizeof item);
    if ((st = XItemIdExist(ctx, item)) != 0) {
      return op.Fail(st, "XItemIdExist");
    }
    if ((st = AgendaWindowNormalise(&id)) != 0) {
      return op.Fail(st, "AgendaWindowNormalise");
    }
    // Goes back into the caller's record, which thus shows the window as stored and is the source
    // of the copy below.
    TimeStampIdSet(id, rec);
  }
  // The field is zeroed in a copy: the stored record starts with 0 there, while the caller's
  // record keeps its value.
  TimeStampRec fresh = *rec;
  fresh.u32_8 = 0;
  if (const DB_STATUS dst = d_fillnew(TIMESTAMPREC, &fresh, ctx.task, ctx.nodeDb)) {
    return op.DbFail(dst, "d_fillnew");
  }
  return op.Commit();
}

MV_Status db_TimeStampUpdate(SessionContext& ctx, std::uint32_t mode, TimeStampRec* rec) {
  OpFrame op(ctx, "db_TimeStampUpdate", CAL_TSUPDATE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_AGENDA_RANGE, CAL_TIMESTAMP_NOT_FOUND,
              CAL_TIMESTAMP_INVALID});
  if (MV_Status st = op.Enter(mode, OpRight::kZwsop)) {
    return st;
  }
  if (MV_Status st = op.Begin("TimeStampUpdate", kLockSetTimeStampUpdate)) {
    return st;
  }
  TimeStampId id;
  TimeStampIdGet(*rec, &id);
  TimeStampRec stored{};
  // Looked up with the id as the caller sent it, before the window is normalised; the stored
  // record is also what the rewrite check compares against.
  MV_Status st = TimeStampGetByTimeStampId(ctx, id, &stored);
  if (st != 0) {
    return op.Fail(st, "TimeStampGetByTimeStampId");
  }
  if (id.type == TS_AGENDA) {
    if ((st = AgendaWindowNormalise(&id)) != 0) {
      return op.Fail(st, "AgendaWindowNormalise");
    }
    TimeStampIdSet(id, rec);
  }
  // Runs after the normalisation, so the checks see the window that will be written and not the
  // caller's zeros.
  if (!TimeStampRewriteCheck(*rec, stored, kCheckRewrite) || !TimeStampValuesCheck(*rec, kCheckRewrite)) {
    return op.Fail(CAL_TIMESTAMP_INVALID, "TimeStampValuesCheck");
  }
  if ((st = TimeStampWriteRec(ctx, rec)) != 0) {
    // A rewrite can change an agenda's window, which is part of its id, and so meet another
    // record's key; the general duplicate status becomes the stamps' own.
    return op.Fail(st == CAL_DUPLICATE ? CAL_TIMESTAMP_EXISTS : st, "TimeStampWriteRec");
  }
  return op.Commit();
}

// Only the type and object id of the record are used; its time and other fields play no part in
// finding the stamp.
MV_Status db_TimeStampDelete(SessionContext& ctx, std::uint32_t mode, const TimeStampRec& rec) {
  OpFrame op(ctx, "db_TimeStampDelete", CAL_TSDELETE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_TIMESTAMP_NOT_FOUND});
  if (MV_Status st = op.Enter(mode, OpRight::kZwsop)) {
    return st;
  }
  if (MV_Status st = op.Begin("TimeStampDelete", kLockSetTimeStampDelete)) {
    return st;
  }
  TimeStampId id;
  TimeStampIdGet(rec, &id);
  if (MV_Status st = TimeStampIdExist(ctx, id)) {
    return op.Fail(st, "TimeStampIdExist");
  }
  if (const DB_STATUS dst = d_delete(ctx.task, ctx.nodeDb)) {
    return op.DbFail(dst, "d_delete");
  }
  return op.Commit();
}

MV_Status db_TimeStampGet(SessionContext& ctx, std::uint32_t mode, TimeStampRec* rec) {
  OpFrame op(ctx, "db_TimeStampGet", CAL_TSGET_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_TIMESTAMP_NOT_FOUND});
  TimeStampId id;
  // Taken out first, because the same record carries the request in and the result out.
  TimeStampIdGet(*rec, &id);
  MV_Status st = op.Enter(mode, OpRight::kAny);
  // No early return here, unlike in the writing operations: a refused entry, a failed lock and a
  // missing stamp all reach the clearing and EndRead below.
  if (st == 0 && (st = op.Read(kLockSetTimeStampGet)) == 0) {
    if ((st = TimeStampGetByTimeStampId(ctx, id, rec)) != 0) {
      st = op.Fail(st, "TimeStampGetByTimeStampId");
    }
  }
  // On any failure the caller gets a cleared record and not its own request back, which could be
  // mistaken for a stored stamp.
  if (st != 0) {
    TimeStampRecordClear(*rec, 1);
  }
  return op.EndRead(st);
}

MV_Status db_TimeStampSelect(SessionContext& ctx, std::uint32_t mode, std::uint32_t /*include*/,
                             std::uint32_t /*exclude*/, std::uint32_t type, std::uint16_t nodeId,
                             std::uint32_t* setId, std::uint32_t* count) {
  *setId = 0;
  *count = 0;
  OpFrame op(ctx, "db_TimeStampSelect", CAL_TSSELECT_DB_FAILED, {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT});
  if (MV_Status st = op.Enter(mode, OpRight::kOperator)) {
    return st;
  }
  SelectionSet set(ctx);
  if (MV_Status st = set.Begin(op, kLockSetTimeStampSelect, "TimeStampSelect")) {
    return st;
  }
  std::uint32_t matched = 0;
  bool found = false;
  // Names the call whose status st holds, so that the closing End can report which one failed; it
  // must be updated before each new call.
  const char* step = "SetCreate";
  MV_Status st = set.Create(SETCLASS_TIMESTAMP);
  if (st == 0 && type != 0) {
    // Stamps are keyed by type first: the walk starts at the type's first.
    const std::uint8_t noObject[16] = {};
    bool exact = false;
    step = "KeyPositionFirst";
    st = KeyPositionFirst(ctx, TIMESTAMPREC_timeStampKey, TimeStampIdKey(type, noObject).data(), false, &found,
                          &exact);
  } else if (st == 0) {
    step = "RecPositionFirst";
    st = RecPositionFirst(ctx, TIMESTAMPREC, &found);
  }
  while (st == 0 && found) {
    TimeStampRec rec{};
    if (const DB_STATUS dst = d_recread(&rec, ctx.task, ctx.nodeDb)) {
      (void)db_SetOpEnd(ctx, kLockSetTimeStampSelect, CAL_TSSELECT_DB_FAILED,
                        false);  // the read's failure is reported
      return op.DbFail(dst, "d_recread");
    }
    bool stop = false;
    // If the type has no stamps, the start lands on a later type or finds nothing; in the first
    // case stop is set at once and the set stays empty.
    if (TimeStampSelectMatch(rec, type, nodeId, &stop)) {
      TimeStampId id;
      TimeStampIdGet(rec, &id);
      if ((st = set.Add(&id)) != 0) {
        step = "SetSelectMemberToCurrent";
        break;
      }
      ++matched;
    } else if (stop) {
      break;
    }
    // With a type the walk must follow the key, since stop relies on equal types lying together;
    // without one any order will do, as stop is never set.
    step = type != 0 ? "KeyPositionNext" : "RecPositionNext";
    st = type != 0 ? KeyPositionNext(ctx, TIMESTAMPREC_timeStampKey, &found) : RecPositionNext(ctx, &found);
  }
  // Reached after success and after a failed step alike, with st telling End which it was. The
  // count is handed out only when End succeeds too.
  if ((st = set.End(op, kLockSetTimeStampSelect, st, step, setId)) != 0) {
    return st;
  }
  *count = matched;
  return 0;
}

// The paging is done by EnumPageToList; kWhat supplies what is particular to stamps. Its set class
// and right match those of db_TimeStampSelect, which makes the sets read here.
MV_Status db_TimeStampEnum(SessionContext& ctx, std::uint32_t mode, std::uint32_t enumType, std::uint32_t setId,
                           std::uint32_t maxCount, MV_ListHandle list, std::uint32_t* count, bool* ended) {
  static constexpr EnumOperation kWhat{"db_TimeStampEnum",
                                       CAL_TSENUM_DB_FAILED,
                                       OpRight::kOperator,
                                       SETCLASS_TIMESTAMP,
                                       kLockSetTimeStampEnum,
                                       "TimeStampEnum",
                                       nullptr};
  // An agenda member whose window changed since the selection is found again
  // by its item when the set reads it.
  return EnumPageToList(ctx, kWhat, enumType, mode, setId, maxCount, list, count, ended);
}
