// The node connection protocol: the eight requests an engine session sends to
// the node connection daemon over the daemon's local pipe, the daemon's
// three structures, and the calls both ends use to write and read them. Each
// message lists its items once, in wire order (its Items function); a
// put-visitor and a get-visitor walk that list, so the two ends cannot drift.
//
// The engine's side writes requests (SncSendRequest) and reads replies
// (SncReadReply); the daemon's side reads a request's items after its frame
// has read the header (SncReadRequest) and writes the reply (SncWriteReply).
// Messages own their texts; nothing here keeps a pointer past a call. Every
// call blocks on the transport as the protocol calls under it do, bounded by
// the handle's time-outs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "protocol/snc_status.h"
#include "protocol/tr.h"
#include "protocol/tr_struct.h"

// The request codes of the node connection daemon.
enum SncRequestCode : std::uint32_t {
  SNC_CONNECT = 2304,
  SNC_DISCONNECT = 2305,
  SNC_REQUEST = 2306,
  SNC_CHECKREQUEST = 2307,
  SNC_CANCELREQUEST = 2308,
  SNC_FREE = 2309,
  SNC_CONFIGURE = 2310,
  SNC_STATSGET = 2311,
};
inline constexpr std::uint32_t SNC_CODE_FIRST = SNC_CONNECT;
inline constexpr std::uint32_t SNC_CODE_LAST = SNC_STATSGET;

// The daemon's structure table. The ids are the daemon connection's own and
// overlap the engine's table, which a lent connection registers instead.
enum : std::uint32_t {
  I_SNCSTATS = 256,
  I_SNCQUEUED = 257,
  I_SNCGRANTED = 258,
};
inline constexpr char SNC_FORMAT_STATS[] = "{[13]L[65]B[65]BL}";
inline constexpr char SNC_FORMAT_PAIR[] = "{LL}";

// The longest texts of a request, in characters (without the NUL).
inline constexpr std::uint32_t SNC_HOST_MAX = 64;
inline constexpr std::uint32_t SNC_SERVICE_MAX = 64;
inline constexpr std::uint32_t SNC_VERSION_MAX = 137;

// Address kinds of a lent connection (the protocol family it runs over).
inline constexpr std::uint32_t SNC_ADDRESS_PIPE = TR_PROTO_UNIX;
inline constexpr std::uint32_t SNC_ADDRESS_TCP = TR_PROTO_INET;

// Request modes of 2306.
inline constexpr std::uint32_t SNC_MODE_NOW = 0;
inline constexpr std::uint32_t SNC_MODE_QUEUE_END = 1;
inline constexpr std::uint32_t SNC_MODE_QUEUE_FRONT = 2;
// The broken flag of 2309.
inline constexpr std::uint32_t SNC_FREE_GIVEN_BACK = 0;
inline constexpr std::uint32_t SNC_FREE_BROKEN = 1;
// Flags of 2311.
inline constexpr std::uint32_t SNC_STATS_RESET = 0x1;
inline constexpr std::uint32_t SNC_STATS_LISTS = 0x2;

// I_SNCSTATS: the statistics of one pool.
struct SncStatsRecord {
  std::uint32_t numConnectFail = 0;  // failure episodes
  std::uint32_t numWaiting = 0;
  std::uint32_t numLent = 0;
  std::uint32_t numConnect = 0;  // open pooled connections
  std::uint32_t numTarget = 0;   // num connect + num to connect
  std::uint32_t requestCount = 0;
  std::uint32_t checkCount = 0;
  std::uint32_t cancelCount = 0;
  std::uint32_t freeCount = 0;     // free count + free (dead) count
  std::uint32_t sinceFailure = 0;  // seconds; 0 without a retry wait
  std::uint32_t retryLeft = 0;     // seconds of the retry wait left
  std::uint32_t connectLeft = 0;   // seconds of a connect under way, at least 1; 0 when none
  std::uint32_t maxWait = 0;       // seconds before a retry
  char host[SNC_HOST_MAX + 1] = {};
  char service[SNC_SERVICE_MAX + 1] = {};
  std::uint32_t lastReset = 0;  // seconds since 1 January 1991
};
static_assert(sizeof(SncStatsRecord) == 188);
inline constexpr std::uint32_t SNC_STATS_PACKED_SIZE = 13 * 4 + 65 + 65 + 4;

// I_SNCQUEUED (client thread id, request id) and I_SNCGRANTED (client thread
// id, resource id).
struct SncPair {
  std::uint32_t threadId = 0;
  std::uint32_t id = 0;
};
static_assert(sizeof(SncPair) == 8);

// The daemon connection's structure table (three entries), for OpenTr and
// TrSysClientOpen on both ends.
void SncStructTableGet(const std::uint32_t** ids, const char* const** formats, std::uint32_t* count);

// --- Requests -------------------------------------------------------------------
// Items(v, m) names every item in wire order; v.Group() ends one read call
// of the daemon's side (each group holds at most one text, so that a bad
// text is known by its read's status). A text sent empty is a null string.

struct SncConnectReq {
  static constexpr std::uint32_t kCode = SNC_CONNECT;
  std::uint32_t mode = 0;
  std::uint32_t threadId = 0;
  template <class V, class M>
  static void Items(V& v, M& m) {
    v.U32(m.mode);
    v.U32(m.threadId);
  }
};

struct SncDisconnectReq {
  static constexpr std::uint32_t kCode = SNC_DISCONNECT;
  std::uint32_t mode = 0;
  template <class V, class M>
  static void Items(V& v, M& m) {
    v.U32(m.mode);
  }
};

struct SncRequestReq {
  static constexpr std::uint32_t kCode = SNC_REQUEST;
  std::uint32_t type = SNC_MODE_NOW;
  std::string host;
  std::string service;  // a service name, a comma and the node id
  std::string version;  // empty: no version check
  template <class V, class M>
  static void Items(V& v, M& m) {
    v.U32(m.type);
    v.Str(m.host, SNC_HOST_MAX);
    v.Group();
    v.Str(m.service, SNC_SERVICE_MAX);
    v.Group();
    v.Str(m.version, SNC_VERSION_MAX);
  }
};

struct SncCheckRequestReq {
  static constexpr std::uint32_t kCode = SNC_CHECKREQUEST;
  std::uint32_t mode = 0;
  std::uint32_t requestId = 0;
  template <class V, class M>
  static void Items(V& v, M& m) {
    v.U32(m.mode);
    v.U32(m.requestId);
  }
};

struct SncCancelRequestReq {
  static constexpr std::uint32_t kCode = SNC_CANCELREQUEST;
  std::uint32_t mode = 0;
  std::uint32_t requestId = 0;
  template <class V, class M>
  static void Items(V& v, M& m) {
    v.U32(m.mode);
    v.U32(m.requestId);
  }
};

struct SncFreeReq {
  static constexpr std::uint32_t kCode = SNC_FREE;
  std::uint32_t broken = SNC_FREE_GIVEN_BACK;
  std::uint32_t resourceId = 0;
  template <class V, class M>
  static void Items(V& v, M& m) {
    v.U32(m.broken);
    v.U32(m.resourceId);
  }
};

struct SncConfigureReq {
  static constexpr std::uint32_t kCode = SNC_CONFIGURE;
  std::uint32_t operation = 0;  // bits 0 to 2 the operation; bit 31 reset the counters
  std::string host;
  std::string service;
  std::uint32_t count = 0;
  std::uint32_t maxWait = 0;  // minutes; 0 unchanged
  template <class V, class M>
  static void Items(V& v, M& m) {
    v.U32(m.operation);
    v.Str(m.host, SNC_HOST_MAX);
    v.Group();
    v.Str(m.service, SNC_SERVICE_MAX);
    v.U32(m.count);
    v.U32(m.maxWait);
  }
};

struct SncStatsGetReq {
  static constexpr std::uint32_t kCode = SNC_STATSGET;
  std::uint32_t flags = 0;
  template <class V, class M>
  static void Items(V& v, M& m) {
    v.U32(m.flags);
  }
};

// --- Replies --------------------------------------------------------------------

// The reply of 2304, 2305, 2308, 2309 and 2310.
struct SncStatusReply {
  MV_Status status = 0;
  template <class V, class M>
  static void Items(V& v, M& m) {
    v.Status(m.status);
  }
};

// The reply of 2306; with status 0 the lent socket follows it.
struct SncRequestReply {
  MV_Status status = 0;
  std::uint32_t position = 0;
  std::uint32_t requestId = 0;
  std::uint32_t resourceId = 0;
  std::uint32_t addressKind = 0;
  TrParams params{};  // zero when nothing was lent
  template <class V, class M>
  static void Items(V& v, M& m) {
    v.Status(m.status);
    v.U32(m.position);
    v.U32(m.requestId);
    v.U32(m.resourceId);
    v.U32(m.addressKind);
    v.Params(m.params);
  }
};

// The reply of 2307; with status 0 the lent socket follows it.
struct SncCheckRequestReply {
  MV_Status status = 0;
  std::uint32_t position = 0;
  std::uint32_t resourceId = 0;
  std::uint32_t addressKind = 0;
  TrParams params{};
  template <class V, class M>
  static void Items(V& v, M& m) {
    v.Status(m.status);
    v.U32(m.position);
    v.U32(m.resourceId);
    v.U32(m.addressKind);
    v.Params(m.params);
  }
};

// One pool's record of the 2311 reply with its two id lists.
struct SncStatsEntry {
  SncStatsRecord record;
  std::vector<SncPair> queued;   // I_SNCQUEUED
  std::vector<SncPair> granted;  // I_SNCGRANTED
};

// The reply of 2311: status, the two totals, the record count, then per
// record the record, the two list counts and the lists' pairs.
struct SncStatsReply {
  MV_Status status = 0;
  std::uint32_t connectTotal = 0;
  std::uint32_t disconnectTotal = 0;
  std::vector<SncStatsEntry> entries;
};

// --- The engine's side ------------------------------------------------------------

// Sends the request with its code in the header.
[[nodiscard]] MV_Status SncSendRequest(TrHandle trh, const SncConnectReq& req);
[[nodiscard]] MV_Status SncSendRequest(TrHandle trh, const SncDisconnectReq& req);
[[nodiscard]] MV_Status SncSendRequest(TrHandle trh, const SncRequestReq& req);
[[nodiscard]] MV_Status SncSendRequest(TrHandle trh, const SncCheckRequestReq& req);
[[nodiscard]] MV_Status SncSendRequest(TrHandle trh, const SncCancelRequestReq& req);
[[nodiscard]] MV_Status SncSendRequest(TrHandle trh, const SncFreeReq& req);
[[nodiscard]] MV_Status SncSendRequest(TrHandle trh, const SncConfigureReq& req);
[[nodiscard]] MV_Status SncSendRequest(TrHandle trh, const SncStatsGetReq& req);

// Reads a reply; the return value is the transport's status, the daemon's is
// in the reply. With status 0 the Request and CheckRequest replies also take
// the lent socket into *fd (-1 otherwise); it is then the caller's.
[[nodiscard]] MV_Status SncReadReply(TrHandle trh, SncStatusReply* reply);
[[nodiscard]] MV_Status SncReadReply(TrHandle trh, SncRequestReply* reply, std::int32_t* fd);
[[nodiscard]] MV_Status SncReadReply(TrHandle trh, SncCheckRequestReply* reply, std::int32_t* fd);
[[nodiscard]] MV_Status SncReadReply(TrHandle trh, SncStatsReply* reply);

// --- The daemon's side ------------------------------------------------------------

// Reads the items of a request whose header the caller has read. A text too
// long or malformed does not fail the read: *answer becomes SNC_BAD_TEXT and
// every item is still read; an empty text is left empty ("no text").
// *answer is 0 otherwise. On a failure of the transport *step names the read
// that failed ("GetTrDataFVarg(1)" ...); step may be null.
[[nodiscard]] MV_Status SncReadRequest(TrHandle trh, SncConnectReq* req, MV_Status* answer, const char** step);
[[nodiscard]] MV_Status SncReadRequest(TrHandle trh, SncDisconnectReq* req, MV_Status* answer, const char** step);
[[nodiscard]] MV_Status SncReadRequest(TrHandle trh, SncRequestReq* req, MV_Status* answer, const char** step);
[[nodiscard]] MV_Status SncReadRequest(TrHandle trh, SncCheckRequestReq* req, MV_Status* answer,
                                       const char** step);
[[nodiscard]] MV_Status SncReadRequest(TrHandle trh, SncCancelRequestReq* req, MV_Status* answer,
                                       const char** step);
[[nodiscard]] MV_Status SncReadRequest(TrHandle trh, SncFreeReq* req, MV_Status* answer, const char** step);
[[nodiscard]] MV_Status SncReadRequest(TrHandle trh, SncConfigureReq* req, MV_Status* answer, const char** step);
[[nodiscard]] MV_Status SncReadRequest(TrHandle trh, SncStatsGetReq* req, MV_Status* answer, const char** step);

// Writes a reply. For Request and CheckRequest with status 0 the socket fd
// is passed after the reply (it stays the caller's). StatsGet sizes the whole
// reply first, then sends the header and the items in table order. On
// failure *step names the failed call ("PutTrResponseVarg", "PutTrData_fd",
// "GetTrSizeOfDataFVarg", "PutTrResponse", "PutTrDataF(1)" for the totals,
// "PutTrDataF(2)" for a record); step may be null.
[[nodiscard]] MV_Status SncWriteReply(TrHandle trh, const SncStatusReply& reply, const char** step);
[[nodiscard]] MV_Status SncWriteReply(TrHandle trh, const SncRequestReply& reply, std::int32_t fd,
                                      const char** step);
[[nodiscard]] MV_Status SncWriteReply(TrHandle trh, const SncCheckRequestReply& reply, std::int32_t fd,
                                      const char** step);
[[nodiscard]] MV_Status SncWriteReply(TrHandle trh, const SncStatsReply& reply, const char** step);
