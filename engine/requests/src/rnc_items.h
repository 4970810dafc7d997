// The remote-node requests that push this node's items, their access rights
// and the end of foreign copies to another node's engine: each takes the
// common course of the propagation requests (rnc_propagate.h) with its own
// worker and statuses.
//
// Ownership: the session's access handle stays the session's. Blocking: on
// the node connection daemon and the remote engine, bounded by the
// connection's time-outs, on the session's own thread.
#pragma once

#include <cstdint>
#include <span>

#include "base/status.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"

// Each returns the daemon's queue position in *position (0 otherwise).
[[nodiscard]] MV_Status rnc_ItemModified(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                         std::uint16_t nodeId, const KalXItemId& item,
                                         std::span<const KalSecurityKey> keys, std::uint32_t* position);
[[nodiscard]] MV_Status rnc_ItemDeleted(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                        std::uint16_t nodeId, const KalXItemId& item, const KalXItemId& replacing,
                                        std::uint32_t time, std::uint32_t* position);
[[nodiscard]] MV_Status rnc_SecurityModified(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                             std::uint16_t nodeId, const KalSecurityKey& key,
                                             std::uint32_t* position);
[[nodiscard]] MV_Status rnc_SecurityDeleted(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                            std::uint16_t nodeId, const KalSecurityKey& key, std::uint32_t time,
                                            std::uint32_t* position);
[[nodiscard]] MV_Status rnc_ForeignerDeleted(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                             std::uint16_t nodeId, const KalSynchKey& key, const KalXItemId& item,
                                             std::uint32_t time, std::uint32_t* position);
