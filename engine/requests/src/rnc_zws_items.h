// The propagation workers of this node's items, their access rights and the
// foreign copies that other nodes hold of them: each signs on at the remote
// engine of node `nodeId` on the lent connection, sends the change, and
// signs off. A change already held there is no failure; a time-stamped one
// goes only when it is newer than what the remote engine holds, so that a
// queued change may be delivered again and change nothing.
//
// Ownership: the lent connection stays the caller's. Blocking: on the remote
// engine, bounded by the connection's time-outs, on the session's thread.
#pragma once

#include <cstdint>
#include <span>

#include "base/status.h"
#include "caldb/context.h"
#include "protocol/kal_structs.h"
#include "protocol/tr_handle.h"

// The item (of this node, or foreign) and each right in `keys` that it
// grants to everybody or to an item of `nodeId`.
[[nodiscard]] MV_Status zws_ItemModified(SessionContext& ctx, TrHandle remote, std::uint32_t mode,
                                         std::uint16_t nodeId, const KalXItemId& item,
                                         std::span<const KalSecurityKey> keys);
// The deletion of this node's item, its references handed to `replacing`.
[[nodiscard]] MV_Status zws_ItemDeleted(SessionContext& ctx, TrHandle remote, std::uint32_t mode,
                                        std::uint16_t nodeId, const KalXItemId& item, const KalXItemId& replacing,
                                        std::uint32_t time);
// One right granted by an item of this node, its grantor sent first when the
// remote engine does not know it.
[[nodiscard]] MV_Status zws_SecurityModified(SessionContext& ctx, TrHandle remote, std::uint32_t mode,
                                             std::uint16_t nodeId, const KalSecurityKey& key);
[[nodiscard]] MV_Status zws_SecurityDeleted(SessionContext& ctx, TrHandle remote, std::uint32_t mode,
                                            std::uint16_t nodeId, const KalSecurityKey& key, std::uint32_t time);
// The end of the foreign copy that `nodeId` holds under `synchKey`: mode 1
// replaces it there by this node's `item`, another mode deletes it.
[[nodiscard]] MV_Status zws_ForeignerDeleted(SessionContext& ctx, TrHandle remote, std::uint32_t mode,
                                             std::uint16_t nodeId, const KalSynchKey& synchKey,
                                             const KalXItemId& item, std::uint32_t time);
