// Reads and deletions of streams that a request names by id alone: the
// access rule, and the locks and transaction each takes.
#include <string>

#include "caldb/idtypes.h"
#include "locksets.h"
#include "recaccess.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "caldb/transactions.h"
#include "recorddb/db.h"
#include "streams_internal.h"

using kalvor::StreamRec;
using kalvor::XItemId;

namespace {

XItemId Streamop(const SessionContext& ctx) { return XItemId{kStreamopItem, ctx.nodeId}; }

// Whether the session's acting item may read or delete the stream.
bool MayTouch(const SessionContext& ctx, const StreamRec& head) {
  const XItemId acting = ctx.actingItem;
  if (IsNobody(acting)) return false;
  // A local operator may touch every stream, and an owner its own.
  if (IsLocalOperator(acting, ctx.nodeId) || SameItem(head.STREAMOWNERKEY, acting)) return true;
  // A stream owned by the stream operator is open to the item that changed it last.
  return SameItem(head.STREAMOWNERKEY, Streamop(ctx)) && SameItem(head.changer, acting);
}

// The head read under the read locks of a stream read, which the caller
// frees.
MV_Status HeadUnderReadLock(SessionContext& ctx, std::uint32_t id, StreamRec* head) {
  // DBE_RECOVERY_NOTICE counts as success here: the locks are taken as granted and the read goes
  // on.
  const DB_STATUS lst = LockList(ctx, kLockStreamGet);
  if (lst != 0 && lst != DBE_RECOVERY_NOTICE) return STREAM_LOCK_GET_FAILED;
  if (MV_Status st = StreamGetByStreamId(ctx, id, head)) return st;
  return MayTouch(ctx, *head) ? MV_Status{0} : MV_Status{CAL_STREAM_NOT_OWNED};
}

}  // namespace

// Tests the base, then the sign-on, then the mode, so the first condition that fails names the
// status; 0 is the one mode accepted.
MV_Status db_StreamAdmit(const SessionContext& ctx, std::uint32_t mode) {
  if (!ctx.baseOpen) return CAL_BASE_NOT_OPEN;
  if (IsNobody(ctx.actingItem)) return CAL_NOT_SIGNED_ON;
  return mode == 0 ? MV_Status{0} : MV_Status{CAL_BAD_MODE};
}

MV_Status db_StreamHeadGetById(SessionContext& ctx, std::uint32_t id, StreamRec* head) {
  const MV_Status st = HeadUnderReadLock(ctx, id, head);
  // The locks are freed whether or not the read succeeded, and an error of the read outranks one
  // of the freeing.
  const MV_Status freed = db_FreeAll(ctx);
  return st != 0 ? st : freed;
}

MV_Status db_StreamPieceGet(SessionContext& ctx, const StreamRec& first, std::uint32_t offset,
                            std::span<std::byte> buffer, std::uint32_t* read) {
  *read = 0;
  StreamRec head{};
  std::uint32_t left = 0;
  MV_Status st = HeadUnderReadLock(ctx, first.STREAMKEY, &head);
  // The locks are dropped between pieces, and the id of a deleted stream goes back to the bin.
  // Comparing creation time and length with the first head keeps pieces of two different streams
  // from being joined.
  if (st == 0 && (head.created != first.created || head.LENGTH != first.LENGTH)) st = CAL_STREAM_NOT_FOUND;
  // Reads as the stream operator, because the acting item's right was already settled under the
  // same locks.
  if (st == 0) st = StreamGet(ctx, Streamop(ctx), first.STREAMKEY, offset, buffer, read, &left);
  const MV_Status freed = db_FreeAll(ctx);
  return st != 0 ? st : freed;
}

MV_Status db_StreamDeleteById(SessionContext& ctx, std::uint32_t id) {
  Transaction tr(ctx);
  if (tr.Begin("StreamDelete") != 0) return CAL_FAILED;
  const DB_STATUS lst = LockList(ctx, kLockStreamDelete);
  if (lst != 0 && lst != DBE_RECOVERY_NOTICE) return STREAM_LOCK_DELETE_FAILED;
  StreamRec head{};
  if (MV_Status st = StreamGetByStreamId(ctx, id, &head)) return st;
  // The right is tested inside the transaction, under the locks that also cover the deletion. This
  // return, like the other early ones, skips the commit.
  if (!MayTouch(ctx, head)) return CAL_STREAM_NOT_OWNED;
  if (MV_Status st = StreamDelete(ctx, Streamop(ctx), id)) return st;
  return tr.Commit();
}
