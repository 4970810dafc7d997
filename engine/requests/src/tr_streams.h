// Stream bodies on the wire, shared by every handler that carries one, and
// the handlers of the stream transfer requests.
#pragma once

#include <cstdint>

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
// Answers a request whose stream body could not be read for want of memory:
// the request is drained and the generic failure goes back with a zero
// stream id, or with the status alone where the reply carries no stream.
[[nodiscard]] MV_Status StreamBodyNoMemory(TrHandle trh, const char* handler, bool replyStream);

MV_Status TR_StreamUpload(TrHandle trh);
MV_Status TR_StreamDownload(TrHandle trh);
MV_Status TR_StreamDelete(TrHandle trh);
