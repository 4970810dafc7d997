/*
 * Moves the database's current key, record and set positions for scans, and reports whether a
 * record was reached. The position lives in the engine under ctx.task and ctx.nodeDb, not in these
 * functions, so other database calls made between two steps can move it. A scan starts with one of
 * the First or identity calls and goes on with the matching Next call. Step turns the end marker
 * of an engine call into `found` = false with status 0, and other failures are logged.
 */
#include "positioning.h"

#include "dblog.h"
#include "recaccess.h"
#include "caldb/status.h"
#include "recorddb/records.h"

using namespace kalvor;

namespace {

// Maps a step's engine status: `end` (the end marker of the call) clears
// `found`, 0 sets it, anything else fails.
MV_Status Step(DB_STATUS st, DB_STATUS end, const char* op, const char* call, bool* found) {
  // With `end` DB_NOT_FOUND, a d_keynext that runs off the key gives `found` false and status 0.
  // On a real failure `found` keeps its earlier value, so it means something only when the status
  // is 0.
  if (st == 0 || st == end) {
    *found = st == 0;
    return 0;
  }
  return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, op, call);
}

// After the record was read by identity: its keys become the positions, and
// `key` steps once when asked.
MV_Status PositionHere(SessionContext& ctx, const char* op, std::int32_t key, bool advance, bool* found) {
  // Reading by identity does not place the caller's `key`, so the key positions are taken from the
  // record before d_keynext can step from it.
  const DB_STATUS st = d_curkey(ctx.task, ctx.nodeDb);
  if (st != 0) return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, op, "d_curkey");
  *found = true;
  if (!advance) return 0;
  return Step(d_keynext(key, ctx.task, ctx.nodeDb), DB_NOT_FOUND, op, "d_keynext", found);
}

// When makeOwner is false, the set's present owner is used as it stands.
void MakeOwner(SessionContext& ctx, std::int32_t set, bool makeOwner) {
  // (void): a failure here shows in the caller's next step.
  if (makeOwner) (void)d_setor(set, ctx.task, ctx.nodeDb);
}

}  // namespace

// The lookup comes first and its not-found status goes straight back, with `found` false and the
// key positions not set from a record.
MV_Status KeyPositionByXItemIdSet(SessionContext& ctx, std::int32_t key, XItemId id, bool advance, bool* found,
                                  ItemRec* rec) {
  *found = false;
  if (MV_Status st = ItemGetByXItemId(ctx, id, rec)) return st;
  return PositionHere(ctx, "KeyPositionByXItemIdSet", key, advance, found);
}

// The same sequence for a task record, whose identity is the id together with its node.
MV_Status KeyPositionByXTskIdSet(SessionContext& ctx, std::int32_t key, std::uint32_t tskId, std::uint16_t nodeId,
                                 bool advance, bool* found, TskRec* rec) {
  *found = false;
  if (MV_Status st = TskGetByXTskId(ctx, tskId, nodeId, rec)) return st;
  return PositionHere(ctx, "KeyPositionByXTskIdSet", key, advance, found);
}

MV_Status KeyPositionByXProjectIdSet(SessionContext& ctx, std::int32_t key, std::uint32_t projectId,
                                     std::uint16_t nodeId, bool advance, bool* found, ProjectRec* rec) {
  *found = false;
  if (MV_Status st = ProjectGetByXProjectId(ctx, projectId, nodeId, rec)) return st;
  return PositionHere(ctx, "KeyPositionByXProjectIdSet", key, advance, found);
}

MV_Status KeyPositionByXEventIdSet(SessionContext& ctx, std::int32_t key, std::uint32_t eventId,
                                   std::uint16_t nodeId, bool advance, bool* found, EventRec* rec) {
  *found = false;
  if (MV_Status st = EventGetByXEventId(ctx, eventId, nodeId, rec)) return st;
  return PositionHere(ctx, "KeyPositionByXEventIdSet", key, advance, found);
}

// A request is looked up by its id alone, without a node.
MV_Status KeyPositionByRequestIdSet(SessionContext& ctx, std::int32_t key, std::uint32_t requestId, bool advance,
                                    bool* found, RequestRec* rec) {
  *found = false;
  if (MV_Status st = RequestGetByRequestId(ctx, requestId, rec)) return st;
  return PositionHere(ctx, "KeyPositionByRequestIdSet", key, advance, found);
}

// Take keys 10, 20 and 30. Value 20 gives exact and found, and with `advance` moves on to 30.
// Value 15 misses and lands on 20 with exact false. Value 35 gives neither. Value 30 with
// `advance` gives exact true but found false.
MV_Status KeyPositionFirst(SessionContext& ctx, std::int32_t key, const void* value, bool advance, bool* found,
                           bool* exact) {
  const char* op = "KeyPositionFirst";
  *found = false;
  *exact = false;
  const DB_STATUS st = d_keyfind(key, value, ctx.task, ctx.nodeDb);
  if (st == 0) {
    *exact = true;
    *found = true;
    if (!advance) return 0;
    return Step(d_keynext(key, ctx.task, ctx.nodeDb), DB_NOT_FOUND, op, "d_keynext", found);
  }
  if (st != DB_NOT_FOUND) return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, op, "d_keyfind");
  // After a miss the key steps to the first value greater than the one searched.
  return Step(d_keynext(key, ctx.task, ctx.nodeDb), DB_NOT_FOUND, op, "d_keynext", found);
}

// Continues from the position left by an earlier key call, so one of those must have come first.
MV_Status KeyPositionNext(SessionContext& ctx, std::int32_t key, bool* found) {
  return Step(d_keynext(key, ctx.task, ctx.nodeDb), DB_NOT_FOUND, "KeyPositionNext", "d_keynext", found);
}

MV_Status RecPositionByRequestIdSet(SessionContext& ctx, std::uint32_t requestId, bool advance, bool* found) {
  const char* op = "RecPositionByRequestIdSet";
  *found = false;
  // The record's contents are not wanted, hence the null; the lookup serves to make the request
  // the current record for d_recset.
  if (MV_Status st = RequestGetByRequestId(ctx, requestId, nullptr)) return st;
  const DB_STATUS st = d_recset(REQUESTREC, ctx.task, ctx.nodeDb);
  if (st != 0) return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, op, "d_recset");
  *found = true;
  if (!advance) return 0;
  // This steps in file order, not in the order of request ids.
  return Step(d_recnext(ctx.task, ctx.nodeDb), DB_NOT_FOUND, op, "d_recnext", found);
}

MV_Status RecPositionFirst(SessionContext& ctx, std::int32_t record, bool* found) {
  return Step(d_recfrst(record, ctx.task, ctx.nodeDb), DB_NOT_FOUND, "RecPositionFirst", "d_recfrst", found);
}

// Takes no record type: it follows the scan that d_recfrst or d_recset set up.
MV_Status RecPositionNext(SessionContext& ctx, bool* found) {
  return Step(d_recnext(ctx.task, ctx.nodeDb), DB_NOT_FOUND, "RecPositionNext", "d_recnext", found);
}

// The count is that of one owner's members, so the right owner must be in place or be made so
// through makeOwner.
MV_Status SetCountGet(SessionContext& ctx, std::int32_t set, bool makeOwner, std::int32_t* count) {
  MakeOwner(ctx, set, makeOwner);
  const DB_STATUS st = d_members(set, count, ctx.task, ctx.nodeDb);
  if (st != 0) return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, "SetCountGet", "d_members");
  return 0;
}

MV_Status SetPositionFirst(SessionContext& ctx, std::int32_t set, bool makeOwner, bool allowEmpty, bool* found) {
  MakeOwner(ctx, set, makeOwner);
  // With DB_OK as the end marker, Step accepts nothing but success, so an empty set becomes a
  // logged CAL_DB_FAILED.
  return Step(d_findfm(set, ctx.task, ctx.nodeDb), allowEmpty ? DB_END_OF_SET : DB_OK, "SetPositionFirst",
              "d_findfm", found);
}

// The set's current member must already be placed by SetPositionFirst or SetPositionByXInstanceId.
MV_Status SetPositionNext(SessionContext& ctx, std::int32_t set, bool* found) {
  return Step(d_findnm(set, ctx.task, ctx.nodeDb), DB_END_OF_SET, "SetPositionNext", "d_findnm", found);
}

MV_Status SetPositionByXInstanceId(SessionContext& ctx, std::int32_t set, std::uint32_t eventId,
                                   std::uint16_t nodeId, std::uint16_t instanceId, bool makeOwner, bool advance,
                                   bool* found, InstanceRec* rec) {
  const char* op = "SetPositionByXInstanceId";
  *found = false;
  // This must precede the lookup: it makes the current record the owner, and after the lookup the
  // current record is the instance.
  MakeOwner(ctx, set, makeOwner);
  if (MV_Status st = InstanceGetByXInstanceId(ctx, eventId, nodeId, instanceId, rec)) return st;
  // The lookup finds the instance by identity; d_setmr then makes it the set's current member,
  // from which d_findnm can step.
  const DB_STATUS st = d_setmr(set, ctx.task, ctx.nodeDb);
  if (st != 0) return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, op, "d_setmr");
  *found = true;
  if (!advance) return 0;
  return Step(d_findnm(set, ctx.task, ctx.nodeDb), DB_END_OF_SET, op, "d_findnm", found);
}
