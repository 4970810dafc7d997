// The request handlers of stream transfer: upload, download and delete of a
// stream by its id, and the reading of the stream bodies that requests carry.
// Who may read or delete a stream is the calendar layer's rule
// (db_StreamHeadGetById, db_StreamDeleteById).
#include "tr_streams.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "base/log.h"
#include "caldb/idtypes.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "session_internal.h"

using kalvor::StreamRec;
using kalvor::XItemId;

namespace {

XItemId Streamop(const SessionContext& ctx) { return XItemId{kStreamopItem, ctx.nodeId}; }

// The checks every request here begins with.
MV_Status SessionCheck(const SessionContext& ctx, std::uint32_t mode) {
  if (!ctx.baseOpen) return CAL_BASE_NOT_OPEN;
  if (IsNobody(ctx.actingItem)) return CAL_NOT_SIGNED_ON;
  return mode == 0 ? MV_Status{0} : MV_Status{CAL_BAD_MODE};
}

// What a download or a deletion answers as it stands: the session's checks
// and the stream's own refusals (the stream calls never answer the checks'
// statuses themselves).
constexpr MV_Status kStreamExpected[] = {CAL_BASE_NOT_OPEN, CAL_NOT_SIGNED_ON, CAL_BAD_MODE, CAL_STREAM_NOT_FOUND,
                                         CAL_STREAM_NOT_OWNED};

// The stream after its head: the status, the size word and the bytes read
// piece by piece. A piece that cannot be read abandons the transaction.
MV_Status StreamSend(TrHandle trh, const char* handler, const StreamRec& head) {
  SessionContext& ctx = Ctx(trh);
  const MV_Status st = 0;
  const std::uint32_t size = head.LENGTH;
  const TrSizeItem sizes[] = {TrSizeStruct(I_ERRCODE, 1), TrSizeBinary(size), TrSizeItem{}};
  const TrPutItem first[] = {TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&size), TrPutEnd()};
  if (MV_Status sent = AnswerHead(trh, handler, sizes, first)) return sent;
  return StreamBytesSend(trh, handler, size,
                         [&](std::uint32_t offset, std::span<std::byte> into, std::uint32_t* read) {
                           return db_StreamPieceGet(ctx, head, offset, into, read);
                         });
}

}  // namespace

MV_Status StreamBodyNoMemory(TrHandle trh, const char* handler, bool replyStream) {
  static const MV_Status failed = CAL_FAILED;
  static const std::uint32_t none = 0;
  const TrPutItem zeroed[] = {TrPutStruct<I_ERRCODE>(&failed), TrPutStruct(I_STREAMID, &none)};
  return NoMemory(trh, handler, std::span<const TrPutItem>(zeroed).first(replyStream ? 2 : 1));
}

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
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetEnd()};
  // The session's checks, and a body that could not be stored (logged where
  // it failed): no status here is a calendar operation's.
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN, CAL_NOT_SIGNED_ON, CAL_BAD_MODE, CAL_FAILED};
  std::uint32_t id = 0;
  std::optional<MV_Status> ended;  // set: the transport failed or the client aborted; no answer
  return Serve(
      trh, {kName, "GetStreamCreate", kExpected}, fields,
      [&](SessionContext& ctx) -> MV_Status {
        if (MV_Status checked = SessionCheck(ctx, mode.value)) return checked;
        BodyRead outcome{};
        const MV_Status read = GetStreamCreate(trh, kName, ctx.actingItem, &id, &outcome);
        if (read == 0) return 0;
        if (outcome == BodyRead::kTransport) {
          ended = read;
          return 0;  // nothing of a calendar operation's to classify
        }
        if (outcome == BodyRead::kNoMemory) WriteErrLog(ENG_HANDLER_LOG, read, Step(kName, "malloc").c_str());
        return CAL_FAILED;
      },
      [&](MV_Status st) -> MV_Status {
        if (ended) return *ended;  // an abort is no failure
        if (st != 0) {
          if (MV_Status drained = Drain(trh, kName)) return drained;
        }
        const KalU32 stream{id};
        return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_STREAMID, &stream));
      });
}

MV_Status TR_StreamDownload(TrHandle trh) {
  static constexpr const char* kName = "TR_StreamDownload";
  KalU32 mode{};
  KalU32 stream{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_STREAMID, &stream), TrGetEnd()};
  StreamRec head{};
  return Serve(
      trh, {kName, "FetchStreamSize", kStreamExpected}, fields,
      [&](SessionContext& ctx) -> MV_Status {
        if (MV_Status checked = SessionCheck(ctx, mode.value)) return checked;
        const MV_Status st = db_StreamHeadGetById(ctx, stream.value, &head);
        if (st == CAL_STREAM_NOT_FOUND)
          WriteErrLog(ENG_HANDLER_LOG, st, Step(kName, "stream not accessible (1)").c_str());
        return st;
      },
      [&](MV_Status st) -> MV_Status {
        if (st == 0) return StreamSend(trh, kName, head);
        const std::uint32_t none = 0;
        return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&none));
      });
}

MV_Status TR_StreamDelete(TrHandle trh) {
  KalU32 mode{};
  KalU32 stream{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_STREAMID, &stream), TrGetEnd()};
  return Serve(trh, {"TR_StreamDelete", "LockStreamDelete", kStreamExpected}, fields, [&](SessionContext& ctx) {
    const MV_Status checked = SessionCheck(ctx, mode.value);
    return checked != 0 ? checked : db_StreamDeleteById(ctx, stream.value);
  });
}
