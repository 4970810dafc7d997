// The pooled connections of the node connection daemon: opening one to a
// remote engine on a short-lived connect thread, handing its socket to the
// daemon thread over a private local pipe, taking it into the pool, and
// closing pooled connections.
//
// Threads: SncRemoteConnection, ConnectionManagement, SncSuccessConnection,
// SncFailConnection, IncreaseConnection and the closes run on the daemon
// thread and never wait without a bound: the connect thread is reached only
// through its pipe, polled without waiting. The connect thread works on its
// own copy of what it needs (SncConnectBlock) and shares nothing else; every
// step it takes is bounded by the pool's connect_timeout (its alarm ends the
// attempt and reports a failure), and it never outlives its hand-over.
// Ownership: the hand-over pipe returned by SncRemoteConnection belongs to
// the pending connect's record (SncSocketPair::desc); a pooled connection's
// session belongs to its pool's connection list until SncDecreaseConnection.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "protocol/tr_handle.h"
#include "snc_context.h"

struct BaseAccess;

// The connect thread's copy of what one connect needs.
struct SncConnectBlock {
  SncStartUpHead head;
  std::string iniFile;     // at most 127 characters
  std::string inisection;  // the pool's section, at most 127 characters
  std::string hostName;    // the remote host, at most 99 characters
  std::string logFile;     // where the thread logs; empty: it enables no logging
  std::uint16_t nodeId = 0;
  std::uint16_t connect_timeout = 0;  // seconds
  std::uint32_t request_chunk_size = 0;
};

// A session opened to a remote engine and not yet handed over.
struct SncOpened {
  TrnDesc* desc = nullptr;  // its transport; the receiver destroys it
  std::uint32_t blockSize = 0;
  std::string version;  // the remote engine's (component 10)
};

// The hand-over message after the passed descriptor: the agreed block size
// (32-bit, little-endian) and the remote engine's version text in a
// NUL-terminated field; the daemon answers with one byte.
inline constexpr std::uint32_t SNC_HANDOVER_BLOCK_SIZE = 4;
inline constexpr std::uint32_t SNC_HANDOVER_VERSION_SIZE = 31;
inline constexpr std::uint8_t SNC_HANDOVER_ANSWER = 0;
// The wait before the first retry of a failed connect, which doubles with
// every further failure; waits are logged in whole minutes.
inline constexpr std::uint32_t SNC_FIRST_RETRY_WAIT = 60;
inline constexpr std::uint32_t SNC_SECONDS_PER_MINUTE = 60;
// The version a failure report carries.
inline constexpr const char* SNC_FAILURE_VERSION = "A.02.50";
// The section the daemon's sessions to the local engine are opened with.
inline constexpr const char* SNC_LOCAL_SECTION = "SNCSBH";
// How long a pending connect may stay silent past its connect_timeout before
// the daemon gives it up: its alarm reports at the time-out, so only a thread
// held where no wait can be cut short (a host name lookup) takes longer.
inline constexpr std::uint32_t SNC_HANDOVER_GRACE = 5;

// The time a connect of the pool may take: its connect_timeout, or the
// section's default when that is 0, since no connect may go unbounded.
inline constexpr std::uint16_t SNC_DEFAULT_CONNECT_TIMEOUT = 30;
[[nodiscard]] inline std::uint16_t SncConnectTimeout(const SncService& pool) {
  return pool.connect_timeout != 0 ? pool.connect_timeout : SNC_DEFAULT_CONNECT_TIMEOUT;
}

// Opens a session to the remote engine of block (OpenConnection below); a
// test replaces it to run the hand-over without a remote engine.
using SncOpenConnectionFn = MV_Status (*)(const SncConnectBlock& block, SncOpened* opened);
// null: OpenConnection again.
void SncOpenConnectionSet(SncOpenConnectionFn fn);

// Starts one connect thread and returns the daemon's end of its hand-over
// pipe (null on failure, SNCD_CONNECT_SETUP_FAIL). Waits at most a few
// seconds for the thread to reach the pipe.
[[nodiscard]] MV_Status SncRemoteConnection(const SncConnectBlock& block, TrnDesc** pipe);
// The connect thread's procedure; returns its exit code.
std::int32_t SncRemoteConnection_thread(const SncConnectBlock& block);
// Opens the remote session and sends the hand-over on pipe (connect thread).
[[nodiscard]] MV_Status SncRemoteConnectionHandler(const SncConnectBlock& block, TrnDesc* pipe);
// Opens and signs on the remote session, asks its version and resets the
// local nodes' queued requests for it (connect thread).
[[nodiscard]] MV_Status OpenConnection(const SncConnectBlock& block, SncOpened* opened);
// Sets every request of every local node for remoteNode from status 5 to 2.
[[nodiscard]] MV_Status ResetZWSQueue(const char* iniFile, const char* section, std::uint16_t remoteNode,
                                      std::uint32_t request_chunk_size);
// Signs the base access on as the local node's propagation operator.
[[nodiscard]] MV_Status SchedBaseOpenFor_ZWSOP(BaseAccess* ba, std::uint16_t localNode);

// The connect thread's alarm: seconds > 0 (re)arms it, 0 turns it off; the
// seconds since it was first armed are returned (0 when none ran). When it
// runs out, the thread reports a failed connect and ends.
std::uint32_t ZVX_Alarm(std::uint32_t seconds);

// Reads the hand-overs that are ready, without waiting, and gives up the
// ones overdue (daemon thread).
[[nodiscard]] MV_Status ConnectionManagement(SncContext* context);
// A connect handed over its session: sock becomes a pooled connection, or is
// destroyed when the pool no longer wants it. sock is taken in every case.
[[nodiscard]] MV_Status SncSuccessConnection(SncContext* context, const std::string& dotted,
                                             const std::string& serviceId, TrnDesc* sock, std::uint32_t blockSize,
                                             const char* version);
// A connect failed: the pool waits 60, 120, 240 ... seconds, at most its
// max wait before retry, before the next.
[[nodiscard]] MV_Status SncFailConnection(SncContext* context, const std::string& dotted,
                                          const std::string& serviceId);
// Continues the session over sock without handshake and adds it to the pool
// as a free connection. sock is the pool's on success, the caller's on failure.
[[nodiscard]] MV_Status IncreaseConnection(SncHost* host, SncService* service, TrnDesc* sock,
                                           std::uint32_t blockSize);
// Ends one pooled session (request 257, then the close) with the pool's
// cleanup time-outs; always 0. Leaves the entry to the caller.
MV_Status SncCloseConnection(const std::string& serviceId, std::uint32_t sendCleanupUs,
                             std::uint32_t recvCleanupUs, SncConnectionEntry* entry);
// Closes the pooled connection of socket and removes it from the pool: num
// connect drops by one, connected is cleared at 0. The caller stores the pool.
[[nodiscard]] MV_Status SncDecreaseConnection(std::int32_t socket, SncService* service);
// Request 257 on a pooled session.
[[nodiscard]] MV_Status KALSNC_SchedBaseClose(TrHandle trh);
// The address kind of a pooled connection as the engine must open it: 1 when
// its session runs over a local pipe, 2 over TCP; 0 when the socket is not
// in the pool.
[[nodiscard]] std::uint32_t SncAddressKind(const SncService* service, std::int32_t socket);
