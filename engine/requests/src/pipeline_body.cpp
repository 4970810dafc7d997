// The stream bodies of requests: read from the transport a protocol block
// at a time and appended to a new stream of STREAMOP as they come.
#include "pipeline_body.h"

#include <algorithm>
#include <cstddef>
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

using kalvor::XItemId;

namespace {

// Moves a request body from the transport into a stream one piece at a time, so the work buffer
// never exceeds a protocol block however large the body is. GetStreamCreate reads the size word,
// then alternates one transport read with one append until nothing remains. UploadedStreamDrop
// undoes a partial upload there, and takes the returned id when an upload is given up later.
XItemId Streamop(const SessionContext& ctx) { return XItemId{kStreamopItem, ctx.nodeId}; }

}  // namespace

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
  // A block size of 0 counts as 1, so a piece is never empty. A body of 10000 bytes with blocks of
  // 4096 goes as 4096, 4096 and 1808.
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
      // *id is still 0 here, so the caller could not delete the partial stream itself.
      UploadedStreamDrop(trh, handler, made);
      return st;
    }
    remaining -= len;
    // remaining is lowered first: the store is told what follows this piece, 0 with the last.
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
