// The stream bodies a request carries as its handlers read them, the size
// of a stream an answer sends, and the handlers of the stream transfer
// requests.
#pragma once

#include <cstdint>
#include <span>

#include "base/status.h"
#include "pipeline.h"
#include "schema/records.h"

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
