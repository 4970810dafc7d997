// The request handlers of stream transfer: upload, download and delete of a
// stream by its id, and the steps of the stream bodies that requests carry.
// Who may read or delete a stream is the calendar layer's rule
// (db_StreamHeadGetById, db_StreamDeleteById).
#include "tr_streams.h"

#include <cstddef>
#include <span>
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

// ------------------------------------------------------------ stream bodies

MV_Status StreamSizeFetch(SessionContext& ctx, const char* handler, XItemId reader, std::uint32_t stream,
                          std::uint32_t* size) {
  std::uint32_t read = 0;
  const MV_Status s = LockStreamGet(ctx, reader, stream, 0, {}, &read, size);
  if (s == STREAM_NOT_FOUND) {
    WriteErrLog(ENG_HANDLER_LOG, CAL_RD_STREAM_GONE, Step(handler, "stream not accessible (1)").c_str());
    return CAL_RD_STREAM_GONE;
  }
  if (s != 0 && s != STREAM_OFFSET_BEYOND) return Classify(s, {}, handler, "FetchStreamSize");
  return 0;
}

Outcome BodiesRead(Decoder& d, std::span<std::uint32_t> streams) {
  Exchange& ex = d.Ex();
  for (std::uint32_t& stream : streams) {
    BodyRead outcome{};
    const MV_Status read = d.Body(Ctx(ex).actingItem, &stream, &outcome);
    if (read == 0) continue;
    ex.DropUploads();
    if (outcome != BodyRead::kNoMemory) return Outcome::End(read);
    WriteErrLog(ENG_HANDLER_LOG, ENG_NO_MEMORY, Step(ex.Name(), "malloc").c_str());
    return Outcome::Answer(CAL_FAILED);
  }
  return Outcome::Go();
}

// ------------------------------------------------------------ handlers

MV_Status TR_StreamUpload(Exchange& ex) {
  KalU32 mode{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetEnd()};
  std::uint32_t id = 0;
  return Serve(
      ex, {}, fields,
      [&](Decoder& d) {
        // Checked before anything is stored; a refused body is read away.
        if (MV_Status checked = db_StreamAdmit(Ctx(ex), mode.value)) return Outcome::Answer(checked);
        BodyRead outcome{};
        const MV_Status read = d.Body(Ctx(ex).actingItem, &id, &outcome);
        if (read == 0) return Outcome::Go();
        if (outcome == BodyRead::kTransport) return Outcome::End(read);  // an abort is no failure
        if (outcome == BodyRead::kNoMemory) WriteErrLog(ENG_HANDLER_LOG, read, Step(ex.Name(), "malloc").c_str());
        return Outcome::Answer(CAL_FAILED);
      },
      // Storing the body is the whole of the request's work: the stream stays.
      [](SessionContext&) { return Final{0}; },
      [&](MV_Status st) {
        const KalU32 stream{id};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_STREAMID, &stream));
      });
}

MV_Status TR_StreamDownload(Exchange& ex) {
  KalU32 mode{};
  KalU32 stream{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_STREAMID, &stream), TrGetEnd()};
  StreamRec head{};
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) -> MV_Status {
        if (MV_Status checked = db_StreamAdmit(ctx, mode.value)) return checked;
        const MV_Status st = db_StreamHeadGetById(ctx, stream.value, &head);
        if (st == CAL_STREAM_NOT_FOUND)
          WriteErrLog(ENG_HANDLER_LOG, st, Step(ex.Name(), "stream not accessible (1)").c_str());
        return st;
      },
      [&](MV_Status st) -> MV_Status {
        if (st != 0) {
          const std::uint32_t none = 0;
          return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&none));
        }
        // The stream after its head: the size word and the bytes, read piece
        // by piece.
        SessionContext& ctx = Ctx(ex);
        SizedReply r(ex);
        r.Item(I_ERRCODE, &st);
        r.Trailing(head.LENGTH, [&](std::uint32_t offset, std::span<std::byte> into, std::uint32_t* read) {
          return db_StreamPieceGet(ctx, head, offset, into, read);
        });
        return r.Send();
      });
}

MV_Status TR_StreamDelete(Exchange& ex) {
  KalU32 mode{};
  KalU32 stream{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_STREAMID, &stream), TrGetEnd()};
  return Serve(ex, {}, fields, [&](SessionContext& ctx) {
    const MV_Status checked = db_StreamAdmit(ctx, mode.value);
    return checked != 0 ? checked : db_StreamDeleteById(ctx, stream.value);
  });
}
