// Remote-node records: the other nodes this node exchanges changes with, how
// each is reached (mail, or TCP through the node connection daemon) and, for
// TCP, its host, service and password.
//
// Passwords go only to the local SYSOP and ZWSOP: every other caller gets the
// record with the password blanked, and no log line ever carries a record's
// contents. The db_ operations take their own lock sets (63 to 66, 144) and
// block on the engine's files; adding or changing a TCP node also looks its
// host name up after the commit, outside every lock, for at most the given
// time-out. The internal functions run inside the caller's transaction and
// lock set.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "schema/records.h"

// How long adding or changing a TCP node waits for its host name to resolve.
inline constexpr std::int64_t kHostLookupTimeoutMs = 5000;

// ---- operations (mode must be 0)

// Operators only. The node id must be neither 0, the local node nor a
// pseudo-node, the record valid and the node new. A TCP node whose host does
// not resolve is stored and answered with CAL_HOST_UNRESOLVED.
[[nodiscard]] MV_Status db_NodeAdd(SessionContext& ctx, std::uint32_t mode, const kalvor::RemoteNodeRec& rec,
                                   std::int64_t lookupTimeoutMs = kHostLookupTimeoutMs);
// Operators only. A mail node that still holds agenda stamps cannot become a
// TCP node (CAL_NODE_IN_USE).
[[nodiscard]] MV_Status db_NodeUpdate(SessionContext& ctx, std::uint32_t mode, const kalvor::RemoteNodeRec& rec,
                                      std::int64_t lookupTimeoutMs = kHostLookupTimeoutMs);
// Operators only. A node whose items or queued requests remain is in use.
[[nodiscard]] MV_Status db_NodeDeleteById(SessionContext& ctx, std::uint32_t mode, std::uint16_t nodeId);
// Any open session; all zeros on failure.
[[nodiscard]] MV_Status db_NodeGetById(SessionContext& ctx, std::uint32_t mode, std::uint16_t nodeId,
                                       kalvor::RemoteNodeRec* rec);
// The record of the item's node; the item must exist too. All zeros on failure.
[[nodiscard]] MV_Status db_NodeGetForXItemId(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                             kalvor::RemoteNodeRec* rec);

// Any open session: a result set of the nodes whose access method passes
// the masks (bit 0x1 mail, 0x2 TCP; include 0 takes every method).
[[nodiscard]] MV_Status db_NodeSelect(SessionContext& ctx, std::uint32_t mode, std::uint32_t include,
                                      std::uint32_t exclude, std::uint32_t* setId, std::uint32_t* count);
// Any open session: one page of a node set as whole records appended to
// `list` (id size of a node record); passwords blanked for all but the local
// operators.
[[nodiscard]] MV_Status db_NodeEnum(SessionContext& ctx, std::uint32_t mode, std::uint32_t enumType,
                                    std::uint32_t setId, std::uint32_t maxCount, MV_ListHandle list,
                                    std::uint32_t* count, bool* ended);

// Whether the session's client is the host of one of the node's TCP remote
// nodes (RemoteNodeHostIs with the session's client address); false for a
// session without a client address. CAL_BASE_NOT_OPEN without a base.
[[nodiscard]] MV_Status db_ClientIsRemoteNodeHost(SessionContext& ctx, bool* is,
                                                  std::int64_t lookupTimeoutMs = kHostLookupTimeoutMs);
