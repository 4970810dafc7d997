// Stream bodies on the wire, shared by every handler that carries one, and
// the handlers of the stream transfer requests.
#pragma once

#include <cstdint>
#include <span>

#include "base/status.h"
#include "protocol/tr.h"
#include "schema/records.h"

// How reading a stream body ended.
enum class BodyRead {
  kStored,     // stored (or empty: id 0)
  kTransport,  // the transport failed or the client aborted: the status is the transport's
  kNoMemory,   // no work buffer: nothing stored, the body left unread
  kStore,      // the stream store failed: nothing stored, the body partly read
};

// Reads a stream body (a u32 size and that many raw bytes) into a new stream
// owned by STREAMOP of the local node, `changer` recorded as the uploader.
// *id: the new stream, 0 for an empty body and on failure. A failure after
// the stream was made deletes it again.
[[nodiscard]] MV_Status GetStreamCreate(TrHandle trh, const char* handler, kalvor::XItemId changer,
                                        std::uint32_t* id, BodyRead* outcome);
// Deletes an uploaded stream that no operation took over (STREAMOP deleting);
// a failure is logged as "<handler>: LockStreamDelete". Nothing for id 0.
void UploadedStreamDrop(TrHandle trh, const char* handler, std::uint32_t id);

class Decoder;
class Exchange;
class Outcome;
struct SessionContext;

// The size of a stream that a read found, read under `reader`: a stream gone
// since is CAL_RD_STREAM_GONE ("<handler>: stream not accessible (1)"), any
// other failure the generic one ("<handler>: FetchStreamSize").
[[nodiscard]] MV_Status StreamSizeFetch(SessionContext& ctx, const char* handler, kalvor::XItemId reader,
                                        std::uint32_t stream, std::uint32_t* size);

// Reads the request's stream bodies in turn, each stored as a stream of
// STREAMOP with the acting item as its uploader, into `streams` (0 for an
// empty body). A body that could not be stored drops every upload of the
// request and ends it: unanswered after the transport's or the store's
// failure, answered with the generic failure when no buffer could be had.
[[nodiscard]] Outcome BodiesRead(Decoder& d, std::span<std::uint32_t> streams);

MV_Status TR_StreamUpload(Exchange& ex);
MV_Status TR_StreamDownload(Exchange& ex);
MV_Status TR_StreamDelete(Exchange& ex);
