// A stream body on the wire (a u32 size and that many raw bytes), stored as
// a stream of STREAMOP while the pipeline reads it (Decoder::Body), and the
// deletion of an upload that no operation took over. Both run on the
// session's thread and block on its transport and the stream's locks.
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
