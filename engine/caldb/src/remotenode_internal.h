// The layer's own functions behind the remotenode operations of caldb/items.h: the
// steps, checks and cascades its db_ operations and the layer's other
// operations share.
// For the layer's sources and tests only.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/items.h"
#include "schema/records.h"

// Sets `resolves` when the system's resolver knows `host` within `timeoutMs`;
// a lookup still running then is left to finish on its own thread and counts
// as not resolving. Always 0.
[[nodiscard]] MV_Status HostNameCanResolve(std::string_view host, std::int64_t timeoutMs, bool* resolves);

// Whether the system's resolver gives `host` (a name or a dotted address) the
// IPv4 address `address` (host byte order) within `timeoutMs`; a lookup still
// running then is left to finish on its own thread and counts as no.
[[nodiscard]] bool HostHasAddress(std::string_view host, std::uint32_t address, std::int64_t timeoutMs);

// Blanks the password of `rec` unless the session's acting item is the local
// SYSOP or ZWSOP.
void NodeRecordForCaller(const SessionContext& ctx, kalvor::RemoteNodeRec* rec);

// Appends every remote node id (u16) to *list, or to a new list returned
// there when *list is null. CAL_NO_REMOTE_NODE (not logged) when there is
// none; a list made here is then destroyed.
[[nodiscard]] MV_Status RemoteNodeIdListGet(SessionContext& ctx, MV_ListHandle* list);

// Whether `address` (IPv4, host order) is an address of the host of a TCP
// remote node (access method 2). The hosts are read under the remote-node
// lock set, which is freed before their names are resolved, each for at most
// `timeoutMs`; a name the resolver does not know in time matches nothing.
[[nodiscard]] MV_Status RemoteNodeHostIs(SessionContext& ctx, std::uint32_t address, std::int64_t timeoutMs,
                                         bool* is);

// Whether any item, queued request or agenda stamp belongs to the node.
[[nodiscard]] MV_Status NodeItemsExist(SessionContext& ctx, std::uint16_t nodeId, bool* exists);

[[nodiscard]] MV_Status NodeRequestsExist(SessionContext& ctx, std::uint16_t nodeId, bool* exists);

[[nodiscard]] MV_Status NodeAgendasExist(SessionContext& ctx, std::uint16_t nodeId, bool* exists);
