// Streams carried to and from another node's engine.
#include "rnc_streams.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

#include "base/log.h"
#include "caldb/idtypes.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "client/status.h"
#include "protocol/kal_requests.h"
#include "protocol/kal_structs.h"
#include "protocol/tr.h"
#include "protocol/tr_items.h"
#include "requests/engine.h"
#include "schema/records.h"

namespace {

// Copies streams between this node's store and a remote engine in pieces of at most one protocol
// block, so a long stream needs no memory for its whole length. An exchange is a request with its
// fixed items, the raw bytes where there are some, and an answer carrying the remote engine's own
// status. Failures met on this side are logged with their step, save a stream that is gone; a
// status the remote engine answers is returned unlogged. A transfer that breaks off halfway goes
// through Abandon or Discard, so that the connection can carry the next request.
MV_Status Logged(MV_Status st, const char* text) {
  WriteErrLog(ENG_HANDLER_LOG, st, text);
  return st;
}

// The transfer's work buffer: one protocol block.
std::unique_ptr<std::byte[]> Buffer(TrHandle remote, std::uint32_t size, std::uint32_t* piece) {
  *piece = std::min(size, std::max<std::uint32_t>(remote->blocksiz, 1));
  // The nothrow form gives null when memory runs out, which the callers report as ENG_NO_MEMORY.
  // With 4096-byte blocks a stream of 10000 bytes gets a piece of 4096 and one of 300 bytes a
  // piece of 300; the inner max keeps a block size of 0 from giving a piece with which the copy
  // loops would not advance.
  return std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[*piece]);
}

// A request half sent cannot be taken back: the transaction is abandoned
// so that the connection stays usable, unless it has failed already.
void Abandon(TrHandle remote) {
  if (GetTrSockErr(remote) == 0) (void)AbortTr(remote);  // the connection's state tells the caller
}

// What is left of an answer that will not be read to its end.
void Discard(TrHandle remote) {
  // An answer read to its end has nothing left to abort, so this may follow any failed read.
  if (remote->rw_mode == TR_READ && remote->datleft != 0 && GetTrSockErr(remote) == 0) (void)AbortTr(remote);
}

}  // namespace

MV_Status do_StreamUpload(SessionContext& ctx, TrHandle remote, std::uint32_t mode, std::uint32_t localId,
                          std::uint32_t* remoteId) {
  *remoteId = 0;
  if (remote == TR_NULL) return Logged(KAL_NULL_HANDLE, "do_StreamUpload: transaction handle NULL");
  kalvor::StreamRec head{};
  if (MV_Status st = db_StreamHeadGetById(ctx, localId, &head); st != 0) {
    if (st == CAL_STREAM_NOT_FOUND) return st;
    return Logged(st, "do_StreamUpload: db_StreamHeadGetById");
  }
  const std::uint32_t length = head.LENGTH;
  std::uint32_t fixed = 0;
  // The header announces the whole data length, fixed items plus stream, before a byte is sent, so
  // the size of the fixed items has to be known first.
  if (MV_Status st = GetTrSizeOfDataFVarg(remote, &fixed, TrSizeStruct(I_MODE, 1), TrSizeStruct(I_U32, 1)))
    return Logged(st, "do_StreamUpload: GetTrSizeOfDataFVarg");
  std::uint32_t piece = 0;
  auto buffer = Buffer(remote, length, &piece);
  // A stream of length 0 is still sent: the loop below does not run and the request carries only
  // the mode and a size of 0.
  if (length != 0 && !buffer) return Logged(ENG_NO_MEMORY, "do_StreamUpload: malloc");
  TrHeader h{REQ_StreamUpload, 0, fixed + length};
  if (MV_Status st = PutTrRequest(remote, &h)) return Logged(st, "do_StreamUpload: PutTrRequest");
  const KalU32 m{mode};
  const KalU32 size{length};
  if (MV_Status st = PutTrDataFVarg(remote, TrPutStruct(I_MODE, &m), TrPutStruct(I_U32, &size))) {
    Abandon(remote);
    return Logged(st, "do_StreamUpload: PutTrDataFVarg");
  }
  // The offset moves by what was read, not by what was asked for. With length 10000, a piece of
  // 4096 and full reads, the pieces are 4096, 4096 and 1808 bytes.
  for (std::uint32_t offset = 0; offset < length;) {
    std::uint32_t read = 0;
    const std::uint32_t want = std::min(piece, length - offset);
    MV_Status st = db_StreamPieceGet(ctx, head, offset, {buffer.get(), want}, &read);
    // Without this a read of 0 bytes would leave the offset where it is and the loop would not
    // end.
    if (st == 0 && read == 0) st = CAL_STREAM_NOT_FOUND;  // shorter than its head says: gone meanwhile
    if (st != 0) {
      Abandon(remote);
      return st == CAL_STREAM_NOT_FOUND ? st : Logged(st, "do_StreamUpload: db_StreamPieceGet");
    }
    if ((st = PutTrData(remote, buffer.get(), read)) != 0) {
      Abandon(remote);
      return Logged(st, "do_StreamUpload: PutTrData");
    }
    offset += read;
  }
  MV_Status engine = 0;
  KalU32 id{};
  TrHeader answer{};
  if (MV_Status st =
          GetTrResponseVarg(remote, &answer, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct(I_STREAMID, &id))) {
    Discard(remote);
    return Logged(st, "do_StreamUpload: GetTrResponseVarg");
  }
  if (engine == 0) *remoteId = id.value;
  return engine;
}

MV_Status do_StreamDownload(SessionContext& ctx, TrHandle remote, std::uint32_t mode, std::uint32_t remoteId,
                            std::uint32_t* localId) {
  *localId = 0;
  if (remote == TR_NULL) return Logged(KAL_NULL_HANDLE, "do_StreamDownload: transaction handle NULL");
  const KalU32 m{mode};
  const KalU32 id{remoteId};
  TrHeader h{REQ_StreamDownload, 0, 0};
  if (MV_Status st = PutTrRequestVarg(remote, &h, TrPutStruct(I_MODE, &m), TrPutStruct(I_STREAMID, &id)))
    return Logged(st, "do_StreamDownload: PutTrRequestVarg");
  MV_Status engine = 0;
  KalU32 size{};
  TrHeader answer{};
  if (MV_Status st =
          GetTrResponseVarg(remote, &answer, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct(I_U32, &size))) {
    Discard(remote);
    return Logged(st, "do_StreamDownload: GetTrResponseVarg");
  }
  // An empty remote stream ends here with status 0 and *localId still 0: no local stream is made
  // for it.
  if (engine != 0 || size.value == 0) return engine;
  std::uint32_t piece = 0;
  auto buffer = Buffer(remote, size.value, &piece);
  if (!buffer) {
    Discard(remote);
    return Logged(ENG_NO_MEMORY, "do_StreamDownload: malloc");
  }
  const kalvor::XItemId streamop{kStreamopItem, ctx.nodeId};
  std::uint32_t made = 0;
  // From here on a local stream exists, so a later failure must reach the LockStreamDelete at the
  // end instead of returning at once.
  if (MV_Status st = LockStreamCreate(ctx, streamop, ctx.actingItem, 0, {}, size.value, &made)) {
    Discard(remote);
    return Logged(st, "do_StreamDownload: LockStreamCreate");
  }
  MV_Status st = 0;
  for (std::uint32_t remaining = size.value; remaining != 0 && st == 0;) {
    std::uint32_t len = std::min(piece, remaining);
    // len goes in as the room in the buffer and comes back as the bytes received.
    if ((st = GetTrData(remote, buffer.get(), &len)) != 0) {
      // The remote engine gave up on its stream while sending it.
      if (st == TR_ABORTED) {
        st = CAL_STREAM_NOT_FOUND;
      } else {
        Discard(remote);
        Logged(st, "do_StreamDownload: GetTrData");
      }
      break;
    }
    // Lowered before the append, which is told how much is still to come: 10000 bytes in pieces of
    // 4096 give 5904, 1808 and 0.
    remaining -= len;
    if ((st = LockStreamAppend(ctx, ctx.actingItem, {buffer.get(), len}, remaining, made)) != 0) {
      Discard(remote);
      Logged(st, "do_StreamDownload: LockStreamAppend");
    }
  }
  if (st != 0) {
    // A failed delete is only logged; the caller gets the failure that broke the transfer.
    if (MV_Status del = LockStreamDelete(ctx, streamop, made))
      WriteErrLog(ENG_HANDLER_LOG, del, "do_StreamDownload: LockStreamDelete");
    return st;
  }
  *localId = made;
  return 0;
}

MV_Status do_StreamDelete(SessionContext&, TrHandle remote, std::uint32_t mode, std::uint32_t remoteId) {
  if (remote == TR_NULL) return Logged(KAL_NULL_HANDLE, "do_StreamDelete: transaction handle NULL");
  const KalU32 m{mode};
  const KalU32 id{remoteId};
  TrHeader h{REQ_StreamDelete, 0, 0};
  if (MV_Status st = PutTrRequestVarg(remote, &h, TrPutStruct(I_MODE, &m), TrPutStruct(I_STREAMID, &id)))
    return Logged(st, "do_StreamDelete: PutTrRequestVarg");
  MV_Status engine = 0;
  TrHeader answer{};
  if (MV_Status st = GetTrResponseVarg(remote, &answer, TrGetStruct<I_ERRCODE>(&engine))) {
    Discard(remote);
    return Logged(st, "do_StreamDelete: GetTrResponseVarg");
  }
  return engine;
}
