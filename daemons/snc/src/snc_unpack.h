// The daemon's side of the node connection protocol: one unpacker per request
// code. Each reads the request's items (the frame has read the header), calls
// its worker (snc_workers.h), answers with every item of the reply and, for a
// lent connection, passes its socket after the reply.
//
// The element is the session's entry of the frame's connection list; its
// application record (app) is the session's SncClient, which the iterative
// pass owns. An unpacker returns its transport's failure (the session is then
// dead; nothing or only part of the reply was sent), else the worker's
// internal result (0, a daemon failure answered SNC_FAILED, or
// SNCD_BROKEN_CONNECTION). Every call blocks on the session's transport,
// bounded by its time-outs, and on what its worker blocks on.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "server/trsys.h"
#include "snc_context.h"

using SncUnpacker = MV_Status (*)(SncContext* context, TrSysConnection* element);

[[nodiscard]] MV_Status SNCSER_Connect(SncContext* context, TrSysConnection* element);
[[nodiscard]] MV_Status SNCSER_Disconnect(SncContext* context, TrSysConnection* element);
[[nodiscard]] MV_Status SNCSER_Request(SncContext* context, TrSysConnection* element);
[[nodiscard]] MV_Status SNCSER_CheckRequest(SncContext* context, TrSysConnection* element);
[[nodiscard]] MV_Status SNCSER_CancelRequest(SncContext* context, TrSysConnection* element);
[[nodiscard]] MV_Status SNCSER_Free(SncContext* context, TrSysConnection* element);
[[nodiscard]] MV_Status SNCSER_Configure(SncContext* context, TrSysConnection* element);
[[nodiscard]] MV_Status SNCSER_StatsGet(SncContext* context, TrSysConnection* element);

// The unpacker of a request code; null for a code outside the protocol,
// which is left without an answer.
[[nodiscard]] SncUnpacker SncUnpackerFor(std::uint32_t code);
