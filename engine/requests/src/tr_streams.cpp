// The request handlers of stream transfer: upload, download and delete of a
// stream by its id, and the reading of the stream bodies that requests carry.
// Who may read or delete a stream is the calendar layer's rule
// (db_StreamHeadGetById, db_StreamDeleteById).
#include "tr_streams.h"

#include <algorithm>
#include <memory>
#include <new>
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
    st = db_StreamHeadGetById(ctx, id, &head);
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
    if (MV_Status got =
            db_StreamPieceGet(ctx, head, offset, {buffer.get(), std::min(piece, size - offset)}, &read)) {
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
    st = Classify(db_StreamDeleteById(Ctx(trh), id), kExpected, kName, "LockStreamDelete");
  }
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st));
}
