// The workers behind the eight requests of the node connection protocol: they
// lend a pool's connections to engine sessions, keep each pool's queue of
// requests that wait for a connection, take connections back, change how many
// connections a pool, a service or every pool should hold, and report
// statistics.
//
// Every worker ends with two values: *answer, the protocol status for the
// engine session (protocol/snc_status.h), and its return value, the internal
// result: 0, a daemon failure (logged here; *answer is then SNC_FAILED and
// every output 0) or SNCD_BROKEN_CONNECTION (Free reported the lent connection
// broken; the iterative pass releases it). A refusal is only an answer, never
// an internal result. Workers run on the daemon thread and change only the
// context and the calling session's SncClient; closing a pooled connection
// blocks on that session's cleanup time-outs, and a re-read of the node
// records (Configure operation 1) blocks while it talks to the local engine.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "base/status.h"
#include "protocol/snc_wire.h"
#include "protocol/tr_struct.h"
#include "snc_context.h"

// What Request and CheckRequest hand back: a lent connection (status 0),
// a place in the queue, or zeros.
struct SncLend {
  std::uint32_t position = 0;
  std::uint32_t requestId = 0;
  std::uint32_t resourceId = 0;
  int sfd = SNC_NO_SOCKET;        // the lent socket; it stays the pool's
  std::uint32_t addressKind = 0;  // SNC_ADDRESS_PIPE or SNC_ADDRESS_TCP
  TrParams params{};              // zero unless a connection is lent
};

// Configure's operations (bits 0 to 2 of its operation word) and its reset flag.
enum : std::uint32_t {
  SNC_CONFIG_REREAD = 1,  // re-read the node records
  SNC_CONFIG_ADD = 2,
  SNC_CONFIG_REMOVE = 3,
  SNC_CONFIG_SET = 4,
  SNC_CONFIG_RETRY_NOW = 5,
  SNC_CONFIG_OPERATION_MASK = 0x7,
  SNC_CONFIG_RESET_COUNTERS = 0x80000000u,
};

// A version as three numbers: the letter's place in the alphabet (A = 0) and
// the two two-digit numbers; a missing text is 0, 0, 0.
struct SncVersionTriple {
  std::uint32_t letter = 0;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
};

[[nodiscard]] MV_Status KALSNC_Connect(SncContext& context, SncClient& client, std::uint32_t mode,
                                       std::uint32_t threadId, MV_Status* answer);
[[nodiscard]] MV_Status KALSNC_Disconnect(SncContext& context, SncClient& client, std::uint32_t mode,
                                          MV_Status* answer);
// Lends a free connection of the pool of host (a name or dotted address) and
// service ("zctzxz,N", the engine's own name, is the pool "kaleng,N"), or
// queues the request (type SNC_MODE_QUEUE_END or SNC_MODE_QUEUE_FRONT). An
// empty version asks for none.
[[nodiscard]] MV_Status KALSNC_Request(SncContext& context, SncClient& client, std::uint32_t type,
                                       const std::string& host, const std::string& service,
                                       const std::string& version, SncLend* out, MV_Status* answer);
// Lends the connection the queue reserved for the waiting request, or tells
// its place in the queue.
[[nodiscard]] MV_Status KALSNC_CheckRequest(SncContext& context, SncClient& client, std::uint32_t mode,
                                            std::uint32_t requestId, SncLend* out, MV_Status* answer);
[[nodiscard]] MV_Status KALSNC_CancelRequest(SncContext& context, SncClient& client, std::uint32_t mode,
                                             std::uint32_t requestId, MV_Status* answer);
// mode SNC_FREE_GIVEN_BACK or SNC_FREE_BROKEN (answered 0; the internal
// result SNCD_BROKEN_CONNECTION has the pass release the connection as dead).
[[nodiscard]] MV_Status KALSNC_Free(SncContext& context, SncClient& client, std::uint32_t mode,
                                    std::uint32_t resourceId, MV_Status* answer);

// Configure: host and service may be empty ("no text"); the engine's own
// service name "zctzxz" names the kaleng pools, as in Request. maxWait in
// minutes, 0 leaves it.
[[nodiscard]] MV_Status KALSNC_Configure(SncContext& context, SncClient& client, std::uint32_t operationWord,
                                         const std::string& host, const std::string& service, std::uint32_t count,
                                         std::uint32_t maxWait, MV_Status* answer);
// Every pool.
[[nodiscard]] MV_Status KALSNC_ConfigureAll(SncContext& context, std::uint32_t operationWord, std::uint32_t count,
                                            std::uint32_t maxWait, MV_Status* answer);
// The pools of one service id on every host.
[[nodiscard]] MV_Status KALSNC_ConfigureService(SncContext& context, std::uint32_t operationWord,
                                                const std::string& service, std::uint32_t count,
                                                std::uint32_t maxWait, MV_Status* answer);
// The pool of one host and service id.
[[nodiscard]] MV_Status KALSNC_ConfigureOne(SncContext& context, std::uint32_t operationWord,
                                            const std::string& host, const std::string& service,
                                            std::uint32_t count, std::uint32_t maxWait, MV_Status* answer);
// One operation on one pool (*answer 0 or SNC_TOO_FEW_FREE). An increase
// takes only what the context's connection limit (max_socket) leaves room
// for across all pools; a cut is logged.
[[nodiscard]] MV_Status KALSNC_ModeConfigure(const SncContext& context, const SncHost& host, SncService& pool,
                                             std::uint32_t operationWord, std::uint32_t count,
                                             std::uint32_t maxWait, MV_Status* answer);
// Applies the count a re-read gathered (reset num to connect) to the pool,
// within the connection limit as above.
[[nodiscard]] MV_Status ResetKalsncContext(const SncContext& context, const SncHost& host, SncService& pool);
// Clears the gathered counts of every pool.
void ResetNumToConnect(SncContext& context);

// Builds one record per connected pool, in the reverse order of the pools
// (flags SNC_STATS_RESET, SNC_STATS_LISTS), and the two totals.
[[nodiscard]] MV_Status KALSNC_StatsGet(SncContext& context, SncClient& client, std::uint32_t flags,
                                        std::uint32_t* connectTotal, std::uint32_t* disconnectTotal,
                                        std::vector<SncStatsEntry>* records, MV_Status* answer);

// The 1-based place of the request in the queue (0: not in it).
[[nodiscard]] std::uint32_t PositionInQueue(const std::list<SncWaitingEntry>& waiting, std::uint32_t requestId);
// Splits the two version texts; the status of a text that cannot be split.
[[nodiscard]] MV_Status VersionsConvert(const std::string& poolVersion, const std::string& requested,
                                        SncVersionTriple* pool, SncVersionTriple* wanted);
// a >= b, number by number from the letter.
[[nodiscard]] bool SncVersionAtLeast(const SncVersionTriple& a, const SncVersionTriple& b);
