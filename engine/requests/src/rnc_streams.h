// The engine as a client of another node's engine for streams alone: a
// local stream (a comment, an attached file) sent to the remote engine, a
// remote stream fetched into a new local stream, a remote stream deleted.
//
// Ownership: a stream the remote engine stores belongs to its STREAMOP
// until an operation there takes it over; a fetched stream belongs to this
// node's STREAMOP until an operation here takes it over, and the caller
// deletes it otherwise. Blocking: on the remote engine, bounded by the
// connection's time-outs, and on this node's stream store.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "caldb/context.h"
#include "protocol/tr_handle.h"

// Sends local stream `localId`, read as the session's acting item, to the
// remote engine: the remote status; *remoteId the remote engine's new
// stream (0 on failure). A missing local stream is CAL_STREAM_NOT_FOUND.
[[nodiscard]] MV_Status do_StreamUpload(SessionContext& ctx, TrHandle remote, std::uint32_t mode,
                                        std::uint32_t localId, std::uint32_t* remoteId);
// Fetches remote stream `remoteId` into a new local stream owned by this
// node's STREAMOP: the remote status (CAL_STREAM_NOT_FOUND when the remote
// engine gave up while sending it); *localId only on success.
[[nodiscard]] MV_Status do_StreamDownload(SessionContext& ctx, TrHandle remote, std::uint32_t mode,
                                          std::uint32_t remoteId, std::uint32_t* localId);
// Deletes remote stream `remoteId`: the remote status.
[[nodiscard]] MV_Status do_StreamDelete(SessionContext& ctx, TrHandle remote, std::uint32_t mode,
                                        std::uint32_t remoteId);
