// The remote-node requests' workers: what a request that reaches another
// node's engine through the node connection daemon does with the session's
// remote-node access handle (get the connection, run the operation on the
// remote engine, give the connection back, reset after a failure), the
// daemon's own requests (lifetime, configuration, statistics), and the
// session's access handle from its open to its close.
//
// Ownership: the session (EngineSession) owns its access handle; a worker
// borrows it for one request and leaves it clean, queued or reset. Every
// worker that reaches the daemon or a remote engine blocks on it, bounded by
// the connections' time-outs. All of it runs on the session's own thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/status.h"
#include "protocol/kal_structs.h"
#include "protocol/tr_handle.h"
#include "requests/engine.h"
#include "rnc_access.h"

struct KALOPTS;

// Log id of the remote-node workers' lines.
inline constexpr std::uint32_t RNC_LOGID = 330;

// The access type of an operation that needs no connection (node 0, the
// local node, and the operation a remote engine is asked to run).
inline constexpr std::uint32_t RNC_ACCESS_NONE = 0;
// Access method of a remote node reached by TCP through the daemon.
inline constexpr std::uint32_t RNC_ACCESS_METHOD_TCP = 2;
// The kill request's mode whose session ends before it answers.
inline constexpr std::uint32_t RNC_KILL_BEFORE_REPLY = 1;

// --- The session's access handle
// Creates the session's handle with the daemon-connection settings of the
// engine's options; a failure is logged ("AppOpen: ...") and ends the open.
[[nodiscard]] MV_Status RemoteAccessOpen(EngineSession& s, const KALOPTS& o);
// Resets the handle (a pending request is cancelled, a lent connection given
// back, the daemon connection closed) and destroys it; every failure is
// logged under `caller`. Nothing happens without a handle.
void RemoteAccessClose(EngineSession& s, const char* caller);

// --- Helpers
// The statuses every remote-node request passes to its client unlogged.
[[nodiscard]] bool rnc_IsExpectedStatus(MV_Status st);
// Logs `text` and the node under RNC_LOGID.
void rnc_WriteErrLog(MV_Status st, const char* text, std::uint16_t nodeId);
// With `failed` clear the status stands; otherwise the state of the lent
// connection says what failed: CAL_RN_REMOTE_FAILED (the remote engine
// answered a failure), CAL_RN_TIMEOUT, or CAL_RN_CONNECTION_FAILED (no
// connection, or the connection itself failed).
[[nodiscard]] MV_Status rnc_FailureStatusGet(MV_Status st, bool failed, const KalrncHandle* access);
// After a failure: a request still queued at the daemon stays; anything else
// is reset (a connection given back broken after CAL_RN_REMOTE_FAILED).
void rnc_AccessReset(MV_Status st, KalrncHandle* access, SessionContext& ctx);
// Gets the connection to `nodeId` (TCP nodes only) as `accessType` asks:
// *remote is the lent connection (TR_NULL unless one is lent), *position the
// daemon's queue position; *failed is set when the access step failed.
[[nodiscard]] MV_Status rnc_BasicInit(EngineSession& s, std::uint32_t accessType, std::uint16_t nodeId,
                                      TrHandle* remote, std::uint32_t* position, bool* failed);
// The access types for which rnc_BasicInit may lend a connection.
[[nodiscard]] bool rnc_Lends(std::uint32_t accessType);
// A worker's last steps: a status that is neither the remote-node layer's
// nor the request's own (`own`) is logged under `step` and converted
// (rnc_FailureStatusGet); every failure resets the access (rnc_AccessReset).
[[nodiscard]] MV_Status rnc_Conclude(EngineSession& s, MV_Status st, bool failed, std::span<const MV_Status> own,
                                     const char* step, std::uint16_t nodeId);

// --- Workers
// The echo of `data` from node 0 (or the local node) at once, else through
// the remote engine of `nodeId`; *echo is what came back.
[[nodiscard]] MV_Status rnc_ServerEcho(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                       std::uint16_t nodeId, std::span<const std::uint8_t> data,
                                       std::vector<std::uint8_t>* echo, std::uint32_t* position);

// When the kill request ends the session.
enum class SessionEnd : std::uint8_t { kNo, kBeforeReply, kAfterReply };
// Node 0 (or the local node): this session ends. Another node: the local
// operators end the remote session that serves the lent connection (mode 0
// ends this session instead, without a word to the remote engine).
[[nodiscard]] MV_Status rnc_ServerKill(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                       std::uint16_t nodeId, std::uint32_t* position, SessionEnd* end);

// Pulls the remote node's items and their security records into this node
// (the local propagation operator only).
[[nodiscard]] MV_Status rnc_NodeItemsGet(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                         std::uint16_t nodeId, std::uint32_t* position);

// The daemon's requests, for the local operators.
[[nodiscard]] MV_Status rnc_ConnectionLifeSet(EngineSession& s, std::uint32_t mode, std::uint32_t lifetime);
// host and service may be null.
[[nodiscard]] MV_Status rnc_Configure(EngineSession& s, std::uint32_t mode, std::uint16_t nodeId, const char* host,
                                      const char* service, std::uint32_t count, std::uint32_t wait);
// One pool's statistics as the daemon gave them.
struct RncStatsEntry {
  KalStruct317 record{};
  std::vector<KalPair32> queued;
  std::vector<KalPair32> granted;
};
[[nodiscard]] MV_Status rnc_StatsGet(EngineSession& s, std::uint32_t selector, std::uint32_t* first,
                                     std::uint32_t* second, std::vector<RncStatsEntry>* entries);
