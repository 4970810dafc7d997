// The request handlers of stream transfer: upload, download and delete of a
// stream by its id, and the reading of the stream bodies that requests carry.
//
// A stream is not open to whoever names its id: reading and deleting one need
// a signed-on session whose acting item owns it, uploaded it (it is still
// STREAMOP's and the acting item is its changer), or is the local SYSOP or
// ZWSOP (other nodes' engines sign on as ZWSOP).
#include "tr_streams.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "base/log.h"
#include "caldb/idtypes.h"
#include "caldb/locksets.h"
#include "caldb/recaccess.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "caldb/transactions.h"
#include "protocol/kal_structs.h"
#include "recorddb/records.h"
#include "requests/engine.h"
#include "session_internal.h"

using kalvor::StreamRec;
using kalvor::XItemId;

namespace {

XItemId Streamop(const SessionContext& ctx) { return XItemId{kStreamopItem, ctx.nodeId}; }

std::string Step(const char* handler, const char* step) { return std::string(handler) + ": " + step; }

// Whether the session's acting item may read or delete the stream.
bool MayTouch(const SessionContext& ctx, const StreamRec& head) {
  const XItemId acting = ctx.actingItem;
  if (IsNobody(acting)) return false;
  if (IsLocalOperator(acting, ctx.nodeId) || SameItem(head.STREAMOWNERKEY, acting)) return true;
  return SameItem(head.STREAMOWNERKEY, Streamop(ctx)) && SameItem(head.changer, acting);
}

// The checks every request here begins with.
MV_Status SessionCheck(const SessionContext& ctx, std::uint32_t mode) {
  if (!ctx.baseOpen) return CAL_BASE_NOT_OPEN;
  if (IsNobody(ctx.actingItem)) return CAL_NOT_SIGNED_ON;
  return mode == 0 ? MV_Status{0} : MV_Status{CAL_BAD_MODE};
}

// Reads the mode and the stream id of a download or a deletion; *checked:
// the session's checks (0 when it may go on). A failure to read is returned.
MV_Status StreamRequestRead(TrHandle trh, const char* handler, std::uint32_t* id, MV_Status* checked) {
  KalU32 mode{};
  KalU32 stream{};
  const MV_Status st = ReadFields(trh, handler, TrGetStruct(I_MODE, &mode), TrGetStruct(I_STREAMID, &stream));
  *id = stream.value;
  *checked = SessionCheck(Ctx(trh), mode.value);
  return st;
}

// The stream's head read under the read locks of a stream read, which the
// caller frees. CAL_STREAM_NOT_FOUND, CAL_STREAM_NOT_OWNED or a failure.
MV_Status HeadUnderReadLock(SessionContext& ctx, std::uint32_t id, StreamRec* head) {
  const DB_STATUS lst = LockList(ctx, kLockStreamGet);
  if (lst != 0 && lst != DBE_RECOVERY_NOTICE) return STREAM_LOCK_GET_FAILED;
  if (MV_Status st = StreamGetByStreamId(ctx, id, head)) return st;
  return MayTouch(ctx, *head) ? MV_Status{0} : MV_Status{CAL_STREAM_NOT_OWNED};
}

// One piece of the stream from `offset`, read under its own read locks after
// the head is found again unchanged: a stream deleted meanwhile (its id
// perhaps reused) is not read.
MV_Status PieceGet(SessionContext& ctx, const StreamRec& first, std::uint32_t offset, std::span<std::byte> buffer,
                   std::uint32_t* read) {
  StreamRec head{};
  std::uint32_t left = 0;
  MV_Status st = HeadUnderReadLock(ctx, first.STREAMKEY, &head);
  if (st == 0 && (head.created != first.created || head.LENGTH != first.LENGTH)) st = CAL_STREAM_NOT_FOUND;
  if (st == 0) st = StreamGet(ctx, Streamop(ctx), first.STREAMKEY, offset, buffer, read, &left);
  const MV_Status freed = db_FreeAll(ctx);
  return st != 0 ? st : freed;
}

// Deletes the stream when the session may: in one transaction with the check.
MV_Status DeleteChecked(SessionContext& ctx, std::uint32_t id) {
  if (db_TrBegin(ctx, "StreamDelete") != 0) return CAL_FAILED;
  const DB_STATUS lst = LockList(ctx, kLockStreamCreate);
  MV_Status st = lst != 0 && lst != DBE_RECOVERY_NOTICE ? MV_Status{STREAM_LOCK_DELETE_FAILED} : MV_Status{0};
  StreamRec head{};
  if (st == 0) st = StreamGetByStreamId(ctx, id, &head);
  if (st == 0 && !MayTouch(ctx, head)) st = CAL_STREAM_NOT_OWNED;
  if (st == 0) st = StreamDelete(ctx, Streamop(ctx), id);
  if (st != 0) {
    (void)db_TrAbort(ctx);  // the failure before it is what is reported
    return st;
  }
  return db_TrEnd(ctx);
}

}  // namespace

// ------------------------------------------------------------ stream bodies

MV_Status GetStreamCreate(TrHandle trh, const char* handler, XItemId changer, std::uint32_t* id,
                          BodyRead* outcome) {
  SessionContext& ctx = Ctx(trh);
  *id = 0;
  *outcome = BodyRead::kTransport;
  std::uint32_t size = 0;
  if (MV_Status st = GetTrDataF(trh, I_U32, &size)) {
    if (st != TR_ABORTED) WriteErrLog(ENG_HANDLER_LOG, st, Step(handler, "GetTrDataF").c_str());
    return st;
  }
  *outcome = BodyRead::kStored;
  if (size == 0) return 0;
  const std::uint32_t piece = std::min(size, std::max<std::uint32_t>(trh->blocksiz, 1));
  std::unique_ptr<std::byte[]> buffer(new (std::nothrow) std::byte[piece]);
  if (!buffer) {
    *outcome = BodyRead::kNoMemory;
    return ENG_NO_MEMORY;
  }
  std::uint32_t made = 0;
  MV_Status st = LockStreamCreate(ctx, Streamop(ctx), changer, 0, {}, size, &made);
  if (st != 0) {
    *outcome = BodyRead::kStore;
    WriteErrLog(ENG_HANDLER_LOG, st, Step(handler, "LockStreamCreate").c_str());
    return st;
  }
  for (std::uint32_t remaining = size; remaining != 0;) {
    std::uint32_t len = std::min(piece, remaining);
    if ((st = GetTrData(trh, buffer.get(), &len)) != 0) {
      if (st != TR_ABORTED) WriteErrLog(ENG_HANDLER_LOG, st, Step(handler, "GetTrData").c_str());
      UploadedStreamDrop(trh, handler, made);
      return st;
    }
    remaining -= len;
    if ((st = LockStreamAppend(ctx, changer, {buffer.get(), len}, remaining, made)) != 0) {
      *outcome = BodyRead::kStore;
      WriteErrLog(ENG_HANDLER_LOG, st, Step(handler, "LockStreamAppend").c_str());
      UploadedStreamDrop(trh, handler, made);
      return st;
    }
  }
  *id = made;
  return 0;
}

void UploadedStreamDrop(TrHandle trh, const char* handler, std::uint32_t id) {
  if (id == 0) return;
  SessionContext& ctx = Ctx(trh);
  if (MV_Status st = LockStreamDelete(ctx, Streamop(ctx), id)) {
    WriteErrLog(ENG_HANDLER_LOG, st, Step(handler, "LockStreamDelete").c_str());
  }
}

// ------------------------------------------------------------ handlers

MV_Status TR_StreamUpload(TrHandle trh) {
  static constexpr const char* kName = "TR_StreamUpload";
  KalU32 mode{};
  MV_Status st = ReadFields(trh, kName, TrGetStruct(I_MODE, &mode));
  if (st != 0) return st;
  std::uint32_t id = 0;
  st = SessionCheck(Ctx(trh), mode.value);
  if (st == 0) {
    BodyRead outcome{};
    const MV_Status read = GetStreamCreate(trh, kName, Ctx(trh).actingItem, &id, &outcome);
    if (outcome == BodyRead::kTransport && read != 0) return read;  // no answer; an abort is no failure
    if (read != 0) st = CAL_FAILED;
    if (outcome == BodyRead::kNoMemory) WriteErrLog(ENG_HANDLER_LOG, read, Step(kName, "malloc").c_str());
  }
  if (st != 0) {
    if (MV_Status flushed = FlushTrData(trh, 0)) {
      if (flushed != TR_ABORTED) WriteErrLog(ENG_HANDLER_LOG, flushed, Step(kName, "FlushTrData").c_str());
      return flushed;
    }
  }
  const KalU32 stream{id};
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_STREAMID, &stream));
}

MV_Status TR_StreamDownload(TrHandle trh) {
  static constexpr const char* kName = "TR_StreamDownload";
  SessionContext& ctx = Ctx(trh);
  std::uint32_t id = 0;
  MV_Status st = 0;
  if (MV_Status read = StreamRequestRead(trh, kName, &id, &st)) return read;
  StreamRec head{};
  if (st == 0) {
    st = HeadUnderReadLock(ctx, id, &head);
    const MV_Status freed = db_FreeAll(ctx);
    if (st == 0) st = freed;
    if (st == CAL_STREAM_NOT_FOUND) {
      WriteErrLog(ENG_HANDLER_LOG, st, Step(kName, "stream not accessible (1)").c_str());
    } else if (st != 0 && st != CAL_STREAM_NOT_OWNED) {
      st = Classify(st, {}, kName, "FetchStreamSize");
    }
  }
  if (st != 0) {
    const std::uint32_t none = 0;
    return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&none));
  }
  const std::uint32_t size = head.LENGTH;
  const TrSizeItem sizes[] = {TrSizeStruct(I_ERRCODE, 1), TrSizeBinary(size), TrSizeItem{}};
  const TrPutItem first[] = {TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&size), TrPutEnd()};
  if (MV_Status sent = AnswerHead(trh, kName, sizes, first)) return sent;
  if (size == 0) return 0;
  const std::uint32_t piece = std::min(size, std::max<std::uint32_t>(trh->blocksiz, 1));
  std::unique_ptr<std::byte[]> buffer(new (std::nothrow) std::byte[piece]);
  if (!buffer) return AbandonList(trh, kName, ENG_NO_MEMORY);
  for (std::uint32_t offset = 0; offset < size;) {
    std::uint32_t read = 0;
    if (MV_Status got = PieceGet(ctx, head, offset, {buffer.get(), std::min(piece, size - offset)}, &read)) {
      WriteErrLog(ENG_HANDLER_LOG, got, Step(kName, "stream not accessible (2)").c_str());
      return AbortTr(trh);
    }
    if (MV_Status put = PutTrData(trh, buffer.get(), read)) {
      if (put != TR_ABORTED) WriteErrLog(ENG_HANDLER_LOG, put, Step(kName, "PutTrData").c_str());
      return put;
    }
    offset += read;
  }
  return 0;
}

MV_Status TR_StreamDelete(TrHandle trh) {
  static constexpr const char* kName = "TR_StreamDelete";
  std::uint32_t id = 0;
  MV_Status st = 0;
  if (MV_Status read = StreamRequestRead(trh, kName, &id, &st)) return read;
  if (st == 0) {
    static const MV_Status kExpected[] = {0, CAL_STREAM_NOT_FOUND, CAL_STREAM_NOT_OWNED};
    st = Classify(DeleteChecked(Ctx(trh), id), kExpected, kName, "LockStreamDelete");
  }
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st));
}
