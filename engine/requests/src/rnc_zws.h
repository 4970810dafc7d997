// The propagation workers that run on a connection lent to reach another
// node's engine: the sign-on there as that node's propagation operator and
// the sign-off, the remote item's security records, and the pull of the
// remote node's own items with their security records into this node.
//
// Ownership: the lent connection stays the caller's (a worker never gives it
// back); lists a worker makes are its own or, where it hands one out, the
// caller's. Every worker blocks on the remote engine, bounded by the
// connection's time-outs, and runs on the session's thread.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "protocol/kal_structs.h"
#include "protocol/tr_handle.h"

// Log id of the propagation workers' lines.
inline constexpr std::uint32_t ZWS_LOGID = 331;
// Item ids below it are a node's own operators, which stay on their node.
inline constexpr std::uint16_t kFirstUserItem = 256;

// Logs `text` and the destination node under ZWS_LOGID.
void zws_WriteErrLog(MV_Status st, const char* text, std::uint16_t nodeId);
// Signs on at the remote engine as item 2 of `nodeId` with the password it
// gives for it.
[[nodiscard]] MV_Status zws_SchedBaseOpen(TrHandle remote, std::uint16_t nodeId);
// Signs off there (nothing on a connection in error).
[[nodiscard]] MV_Status zws_SchedBaseClose(TrHandle remote);
// The remote engine's security records granted by `grantor`, as a new list
// (KalSecurityKey ids, KalSecurity data) in *list; null on failure.
[[nodiscard]] MV_Status zws_ItemSecurityListGet(TrHandle remote, std::uint32_t mode, std::uint16_t nodeId,
                                                const KalXItemId& grantor, MV_ListHandle* list);
// Pulls the remote node's own items and their security records into this
// node's database (the session is the local propagation operator).
[[nodiscard]] MV_Status zws_NodeItemsGet(SessionContext& ctx, TrHandle remote, std::uint32_t mode,
                                         std::uint16_t nodeId);
