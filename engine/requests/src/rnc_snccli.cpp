// The daemon client: each call is one exchange of snc_wire's messages.

#include "rnc_snccli.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/log.h"
#include "base/profile.h"
#include "pl/net.h"
#include "pl/thread.h"
#include "protocol/eng_internal_status.h"
#include "protocol/tr.h"
#include "protocol/trn.h"
#include "server/trsys.h"

namespace {

// Fixed values of the daemon connection.
constexpr std::uint32_t kSockMaxBuf = 32767;
// Together with kSockMaxBuf this is passed on with the socket options, whether or not a settings
// file is used.
constexpr std::uint32_t kSockMinBuf = 512;
// The block bounds and the default go to the protocol layer next to the configured tr_block.
// ReadSettings does not clamp tr_block itself, and passes 0 when the key is absent.
constexpr std::uint32_t kBlockMin = 1024;
constexpr std::uint32_t kBlockMax = 32768;
constexpr std::uint32_t kBlockDefault = 1024;
constexpr std::uint8_t kStaticCache = 10;
constexpr std::uint8_t kDynamicCache = 5;
// Upper limit for the "retry" key: 25 becomes 10, while 3 and 0 stay as they are.
constexpr std::uint32_t kRetryMax = 10;
// The statistics lists keep their elements in the order they arrive.
constexpr std::uint32_t kListFlags = 8;

// Logs under MASTER_LOG, so these entries are separate from those the connection handle writes
// under its own id for the same failure.
[[nodiscard]] MV_Status Fail(MV_Status st, const char* step) { return MV_LogFailure(MASTER_LOG, st, step); }

// A key the file or section lacks keeps its default.
[[nodiscard]] bool KeyMissing(MV_Status st) { return st == PROFILE_NO_SECTION || st == PROFILE_NO_KEY; }

// The ten settings of the daemon connection, read in their order.
[[nodiscard]] MV_Status ReadSettings(const SnccliHandle& h, TrSysClientParams* p) {
  // These locals exist outside the block below because they are handed on even when no file is
  // read.
  std::uint32_t tr_block = 0;
  std::uint16_t recvTimeout = 0;
  std::uint16_t sendTimeout = 0;
  std::uint32_t retry = 1;
  // Without a file and section every setting keeps its default.
  if (!h.iniFile.empty() && !h.section.empty()) {
    const char* f = h.iniFile.c_str();
    const char* s = h.section.c_str();
    int flags[4] = {0, 0, 0, 0};
    // The position in this array ties each key to flags[i], and the assignments further down use
    // the same indices. A change of order has to be made in both places.
    static constexpr const char* kFlagKeys[4] = {"so_reuseaddr", "so_keepalive", "so_linger", "so_force_af_inet"};
    for (int i = 0; i < 4; ++i) {
      MV_Status st = MV_GetProfileBool(f, s, kFlagKeys[i], &flags[i], 0);
      // Only a missing section or key is tolerated. Other profile errors end the connect attempt
      // instead of running with half the settings.
      if (st != 0 && !KeyMissing(st)) return Fail(st, "SNCCLI_Connect: MV_GetProfileBool");
    }
    std::int32_t sndbuf = 0;
    std::int32_t rcvbuf = 0;
    MV_Status st = MV_GetProfileS32(f, s, "so_sndbuf", &sndbuf, 0);
    if (st != 0 && !KeyMissing(st)) return Fail(st, "SNCCLI_Connect: MV_GetProfileS32(so_sndbuf)");
    st = MV_GetProfileS32(f, s, "so_rcvbuf", &rcvbuf, 0);
    if (st != 0 && !KeyMissing(st)) return Fail(st, "SNCCLI_Connect: MV_GetProfileS32(so_rcvbuf)");
    st = MV_GetProfileU32(f, s, "tr_block", &tr_block, 0);
    if (st != 0 && !KeyMissing(st)) return Fail(st, "SNCCLI_Connect: MV_GetProfileU32(tr_block)");
    st = MV_GetProfileU16(f, s, "tr_recv_timeout", &recvTimeout, 0);
    if (st != 0 && !KeyMissing(st)) return Fail(st, "SNCCLI_Connect: MV_GetProfileU16(tr_recv_timeout)");
    st = MV_GetProfileU16(f, s, "tr_send_timeout", &sendTimeout, 0);
    if (st != 0 && !KeyMissing(st)) return Fail(st, "SNCCLI_Connect: MV_GetProfileU16(tr_send_timeout)");
    unsigned int r = 1;
    st = MV_GetProfileUInt(f, s, "retry", &r, 1);
    if (st != 0 && !KeyMissing(st)) return Fail(st, "SNCCLI_Connect: MV_GetProfileUInt(retry)");
    // A missing key forces 1 here, whatever the read left in r.
    retry = KeyMissing(st) ? 1 : r;
    // Each flag is reduced to exactly 0 or 1, whatever non-zero value the profile read gave.
    p->sockOpts.so_reuseaddr = flags[0] != 0 ? 1 : 0;
    p->sockOpts.so_keepalive = flags[1] != 0 ? 1 : 0;
    p->sockOpts.so_linger = flags[2] != 0 ? 1 : 0;
    p->sockOpts.so_force_af_inet = flags[3] != 0 ? 1 : 0;
    // Negative sizes become 0 before the cast. Without the clamp, -1 would turn into 4294967295.
    p->sockOpts.so_sndbuf = static_cast<std::uint32_t>(std::max<std::int32_t>(sndbuf, 0));
    p->sockOpts.so_rcvbuf = static_cast<std::uint32_t>(std::max<std::int32_t>(rcvbuf, 0));
  }
  // From here on the values are set with or without a file: the constants, and the locals with
  // what was read or their defaults.
  p->sockOpts.maxbuf = kSockMaxBuf;
  p->sockOpts.minbuf = kSockMinBuf;
  p->params.blocksiz = tr_block;
  p->params.min_blocksiz = kBlockMin;
  p->params.max_blocksiz = kBlockMax;
  p->params.def_blocksiz = kBlockDefault;
  p->params.recv_timeout = recvTimeout;
  p->params.send_timeout = sendTimeout;
  p->params.static_cache = kStaticCache;
  p->params.dynamic_cache = kDynamicCache;
  p->retries = std::min(retry, kRetryMax);
  return 0;
}

// Opens the request protocol as MASTER, without a handshake, on a socket the
// daemon lent, with the parameters that came with it. The descriptor is
// closed on failure.
[[nodiscard]] MV_Status OpenLent(std::int32_t fd, std::uint32_t addressKind, const TrParams& params,
                                 TrHandle* remote, TrStructTableFn structTable, const char* who) {
  *remote = TR_NULL;
  // Address kinds other than SNC_ADDRESS_TCP are opened as Unix sockets, and the descriptor type
  // below follows the same choice.
  const std::uint32_t protocol = addressKind == SNC_ADDRESS_TCP ? TR_PROTO_INET : TR_PROTO_UNIX;
  TrnDesc* desc = nullptr;
  // Ownership changes here. Until this call succeeds the raw descriptor must be closed directly;
  // afterwards it belongs to desc, and a failed open is undone by destroying desc instead.
  MV_Status st = TrnDescFromFileDescriptor(&desc, protocol == TR_PROTO_INET ? DESC_ISOCKET : DESC_PIPE, fd);
  if (st != 0) {
    (void)pl::close_socket(fd);
    return Fail(st, who);
  }
  // The parameters must be those the daemon sent with the socket: without a handshake, nothing is
  // negotiated with the remote engine at this point.
  st = OpenTr(remote, structTable, desc, protocol, &params, TR_MASTER | TR_NO_HANDSHAKE);
  if (st != 0) {
    (void)TrnDescDestroy(&desc);
    *remote = TR_NULL;
    return Fail(st, who);
  }
  return 0;
}

// Destroys the client's end of a lent connection without a word to the
// remote engine: the descriptor, then the protocol handle.
void DropLent(TrHandle* remote) {
  // A null handle is accepted, so SNCCLI_Free can call this on each of its paths, also when
  // nothing was lent.
  if (*remote == TR_NULL) return;
  // The descriptor is taken out and destroyed first, and sfd is nulled afterwards, so that closing
  // the protocol handle does not meet a destroyed descriptor.
  TrnDesc* desc = (*remote)->sfd;
  (void)TrnDescDestroy(&desc);
  (*remote)->sfd = nullptr;
  (void)CloseTrLite(remote);  // frees the handle; nothing goes to the peer
  *remote = TR_NULL;
}

// Turns the pairs of one statistics entry into a list. No pairs give a null list and status 0, so
// users of the element must accept null.
[[nodiscard]] MV_Status PairList(const std::vector<SncPair>& pairs, MV_ListHandle* list) {
  *list = nullptr;
  if (pairs.empty()) return 0;
  // The pair itself is stored as the element's key. MV_LIST_NODATA and data size 0 go together
  // with the null data pointer in the add call.
  if (MV_Status st = MV_ListCreate(list, sizeof(SncPair), 0, kListFlags | MV_LIST_NODATA, nullptr, nullptr)) {
    *list = nullptr;
    return Fail(st, "SNCCLI_StatsGet: MV_ListCreate(2)");
  }
  // If an add fails, the partly filled list stays in *list, and the caller has to destroy it.
  for (const SncPair& p : pairs) {
    // In the daemon's order: the engine passes the lists on as they came.
    if (MV_Status st = MV_ListAddLast(*list, &p, nullptr)) return Fail(st, "SNCCLI_StatsGet: MV_ListAddTo(1)");
  }
  return 0;
}

}  // namespace

// Opens the transport to the daemon and then makes the connect exchange. The caller's pointer is
// set only when both succeed; a failure after the allocation closes and frees everything made so
// far. The caller's pointer must be null on entry, so that an open connection is not lost.
MV_Status SNCCLI_Connect(SnccliHandle** handle, std::uint32_t /*code: the message's own*/, std::uint32_t word,
                         const char* iniFile, const char* section, const char* service, const char* socketFile,
                         std::uint32_t port, TrStructTableFn structTable) {
  if (handle == nullptr) return Fail(SNCCLI_MISSING_ARGUMENT, "SNCCLI_Connect: handle pointer is NULL");
  if (*handle != nullptr) return Fail(SNCCLI_CONNECTED, "SNCCLI_Connect: handle is not NULL");
  if (service == nullptr) return Fail(SNCCLI_MISSING_ARGUMENT, "SNCCLI_Connect: service is NULL");
  if (socketFile == nullptr) return Fail(SNCCLI_MISSING_ARGUMENT, "SNCCLI_Connect: socket file is NULL");
  // The limit counts characters without the terminator. A null section is allowed and leaves the
  // defaults in force.
  if (section != nullptr && std::strlen(section) > SNCCLI_SECTION_MAX)
    return Fail(SNCCLI_SECTION_TOO_LONG, "SNCCLI_Connect: section name too long");

  auto* h = new (std::nothrow) SnccliHandle;
  if (h == nullptr) return Fail(SNCCLI_NOMEM, "SNCCLI_Connect: malloc");
  // The texts are stored in the handle's own strings, where null becomes empty, which ReadSettings
  // takes as not given.
  h->iniFile = iniFile != nullptr ? iniFile : "";
  h->section = section != nullptr ? section : "";
  h->service = service;
  h->socketFile = socketFile;

  // From here on failures are collected in st instead of being returned, so that the single
  // clean-up at the end also frees h.
  MV_Status st = 0;
  std::string self;
  if (!pl::host_name(self)) {
    st = Fail(SNCCLI_NO_HOSTNAME, "SNCCLI_Connect: gethostname");
  } else if (self.size() + 1 > sizeof h->host) {
    // The extra 1 in the test is for the terminator: a name one character shorter than the buffer
    // still fits. A longer one is an error, not a shortened name.
    st = Fail(SNCCLI_HOSTNAME_TOO_LONG, "SNCCLI_Connect: host name too long");
  } else {
    std::memcpy(h->host, self.c_str(), self.size() + 1);
  }

  TrSysClientParams p;
  if (st == 0) st = ReadSettings(*h, &p);
  if (st == 0) {
    // Copies the full buffer size, so hostName in the parameters must be at least as large as host
    // in the handle.
    std::memcpy(p.hostName, h->host, sizeof h->host);
    // These pointers borrow the handle's strings, so the handle has to outlive the use of p.
    p.serviceName = h->service.c_str();
    p.defaultPort = static_cast<std::int32_t>(port);
    p.socketFile = h->socketFile.c_str();
    // The daemon listens from its start: when its pipe is missing the
    // session fails at once instead of waiting for a listener that may
    // never come.
    p.pipeWaitMs = 0;
    st = TrSysClientOpen(&h->trh, &p, structTable);
    // The transport's connect failure is translated to SNC_NOT_RUNNING, which the connection
    // handle treats as an absent daemon. It is logged before that, because the original status is
    // lost afterwards.
    if (st == TRN_CONNECT_FAILED) {
      WriteErrLog(MASTER_LOG, st, "SNCCLI_Connect: TrSysClientOpen");
      st = SNC_NOT_RUNNING;
    } else if (st != 0) {
      st = Fail(st, "SNCCLI_Connect: TrSysClientOpen");
    }
  }
  SncStatusReply reply;
  if (st == 0) {
    SncConnectReq req;
    req.mode = word;
    req.threadId = pl::current_thread_id();
    // Each branch runs only if the step before it gave 0, so a reply is read only after a request
    // that was sent.
    if ((st = SncSendRequest(h->trh, req)) != 0) {
      st = Fail(st, "SNCCLI_Connect: PutTrRequestVarg");
    } else if ((st = SncReadReply(h->trh, &reply)) != 0) {
      st = Fail(st, "SNCCLI_Connect: GetTrResponseVarg");
    } else {
      st = reply.status;  // the daemon's answer, not logged here
    }
  }
  if (st != 0) {
    // trh is null when an earlier step failed and nothing was opened; then only the handle has to
    // be freed.
    if (h->trh != TR_NULL) (void)TrSysClientClose(&h->trh);
    delete h;
    return st;
  }
  *handle = h;
  return 0;
}

// Once the arguments pass, the handle is used up: it is closed, freed and nulled whatever the
// exchange returns. Callers must not try again with it.
MV_Status SNCCLI_Disconnect(SnccliHandle** handle, std::uint32_t /*code*/, std::uint32_t word) {
  if (handle == nullptr) return Fail(SNCCLI_MISSING_ARGUMENT, "SNCCLI_Disconnect: handle pointer is NULL");
  if (*handle == nullptr) return Fail(SNCCLI_NULL_HANDLE, "SNCCLI_Disconnect: handle is NULL");
  SnccliHandle* h = *handle;
  SncDisconnectReq req;
  req.mode = word;
  SncStatusReply reply;
  MV_Status st = SncSendRequest(h->trh, req);
  if (st != 0) {
    st = Fail(st, "SNCCLI_Disconnect: PutTrRequestVarg");
  } else if ((st = SncReadReply(h->trh, &reply)) != 0) {
    st = Fail(st, "SNCCLI_Disconnect: GetTrResponseVarg");
  } else {
    st = reply.status;
  }
  // The close request tells the daemon the session is over, whatever it answered.
  const MV_Status closed = TrSysClientClose(&h->trh);
  // A close failure is reported only if the exchange went well, so it does not hide an earlier
  // error.
  if (st == 0 && closed != 0) st = Fail(closed, "SNCCLI_Disconnect: TrSysClientClose");
  delete h;
  *handle = nullptr;
  return st;
}

// One request exchange. Besides the status, the reply may bring a socket descriptor, which is
// turned into a protocol handle for the caller. The output pointers must be valid, and they read 0
// and null on local failures.
MV_Status SNCCLI_Request(SnccliHandle* handle, std::uint32_t /*code*/, std::uint32_t mode, const char* host,
                         const char* serviceText, const char* version, std::uint32_t* position,
                         std::uint32_t* requestId, std::uint32_t* connectionId, TrHandle* remote,
                         TrStructTableFn structTable) {
  *position = 0;
  *requestId = 0;
  *connectionId = 0;
  *remote = TR_NULL;
  if (handle == nullptr) return Fail(SNCCLI_NULL_HANDLE, "SNCCLI_Request: handle is NULL");
  SncRequestReq req;
  req.type = mode;
  // Null texts are sent as empty strings.
  req.host = host != nullptr ? host : "";
  req.service = serviceText != nullptr ? serviceText : "";
  req.version = version != nullptr ? version : "";
  if (MV_Status st = SncSendRequest(handle->trh, req)) return Fail(st, "SNCCLI_Request: PutTrRequestVarg");
  SncRequestReply reply;
  // A value of -1 means that no descriptor arrived with the reply.
  std::int32_t fd = -1;
  if (MV_Status st = SncReadReply(handle->trh, &reply, &fd)) {
    // A descriptor can have arrived even though reading the reply failed. Nothing else refers to
    // it then, so leaving it open would leak it.
    if (fd >= 0) (void)pl::close_socket(fd);
    return Fail(st, "SNCCLI_Request: GetTrResponseVarg");
  }
  if (reply.status == 0) {
    // OpenLent takes over the descriptor and closes it on failure. The return then leaves position
    // and both ids at 0, so the caller does not record a loan it cannot use.
    if (MV_Status st =
            OpenLent(fd, reply.addressKind, reply.params, remote, structTable, "SNCCLI_Request: OpenTr"))
      return st;
  }
  *position = reply.position;
  *requestId = reply.requestId;
  *connectionId = reply.resourceId;
  // A non-zero answer is not logged here, since being queued or refused is normal. Position and
  // request id were copied before, so a queued caller gets both.
  return reply.status;
}

// Asks about a queued request by its id. The exchange follows SNCCLI_Request, except that the
// reply brings no new request id; the caller keeps using the old one while it waits.
MV_Status SNCCLI_CheckRequest(SnccliHandle* handle, std::uint32_t /*code*/, std::uint32_t word,
                              std::uint32_t requestId, std::uint32_t* position, std::uint32_t* connectionId,
                              TrHandle* remote, TrStructTableFn structTable) {
  *position = 0;
  *connectionId = 0;
  *remote = TR_NULL;
  if (handle == nullptr) return Fail(SNCCLI_NULL_HANDLE, "SNCCLI_CheckRequest: handle is NULL");
  SncCheckRequestReq req;
  req.mode = word;
  req.requestId = requestId;
  if (MV_Status st = SncSendRequest(handle->trh, req)) return Fail(st, "SNCCLI_CheckRequest: PutTrRequestVarg");
  SncCheckRequestReply reply;
  std::int32_t fd = -1;
  if (MV_Status st = SncReadReply(handle->trh, &reply, &fd)) {
    // As in SNCCLI_Request, a descriptor received with an unreadable reply has to be closed here.
    if (fd >= 0) (void)pl::close_socket(fd);
    return Fail(st, "SNCCLI_CheckRequest: GetTrResponseVarg");
  }
  if (reply.status == 0) {
    if (MV_Status st =
            OpenLent(fd, reply.addressKind, reply.params, remote, structTable, "SNCCLI_CheckRequest: OpenTr"))
      return st;
  }
  *position = reply.position;
  *connectionId = reply.resourceId;
  // The position is passed out with a non-zero status too, which is how a waiting caller learns
  // its place.
  return reply.status;
}

// Withdraws a queued request. Transport failures are logged here, while the daemon's own refusal
// is returned unlogged and left to the caller.
MV_Status SNCCLI_CancelRequest(SnccliHandle* handle, std::uint32_t /*code*/, std::uint32_t word,
                               std::uint32_t requestId) {
  if (handle == nullptr) return Fail(SNCCLI_NULL_HANDLE, "SNCCLI_CancelRequest: handle is NULL");
  SncCancelRequestReq req;
  req.mode = word;
  req.requestId = requestId;
  if (MV_Status st = SncSendRequest(handle->trh, req)) return Fail(st, "SNCCLI_CancelRequest: PutTrRequestVarg");
  SncStatusReply reply;
  if (MV_Status st = SncReadReply(handle->trh, &reply)) return Fail(st, "SNCCLI_CancelRequest: GetTrResponseVarg");
  return reply.status;
}

// Reports the end of a loan to the daemon and destroys the local end. The remote handle is gone on
// every path, including failures, so the caller must not use it afterwards.
MV_Status SNCCLI_Free(SnccliHandle* handle, std::uint32_t /*code*/, std::uint32_t broken,
                      std::uint32_t connectionId, TrHandle* remote) {
  if (handle == nullptr) {
    // Without a daemon handle nobody can be told, but the local descriptor and protocol handle are
    // still released.
    DropLent(remote);
    return Fail(SNCCLI_NULL_HANDLE, "SNCCLI_Free: handle is NULL");
  }
  SncFreeReq req;
  req.broken = broken;
  req.resourceId = connectionId;
  SncStatusReply reply;
  MV_Status st = SncSendRequest(handle->trh, req);
  if (st != 0) {
    st = Fail(st, "SNCCLI_Free: PutTrRequestVarg");
  } else if ((st = SncReadReply(handle->trh, &reply)) != 0) {
    st = Fail(st, "SNCCLI_Free: GetTrResponseVarg");
  } else {
    st = reply.status;
  }
  // Done after the exchange and regardless of its result; an early return above would leak the
  // lent connection.
  DropLent(remote);
  return st;
}

// Sends one administrative operation with its host, service, count and longest wait. The values
// are not checked here; the daemon's status tells whether it accepted them.
MV_Status SNCCLI_Configure(SnccliHandle* handle, std::uint32_t /*code*/, std::uint32_t operation, const char* host,
                           const char* serviceText, std::uint32_t count, std::uint32_t wait) {
  if (handle == nullptr) return Fail(SNCCLI_NULL_HANDLE, "SNCCLI_Configure: handle is NULL");
  SncConfigureReq req;
  req.operation = operation;
  req.host = host != nullptr ? host : "";
  req.service = serviceText != nullptr ? serviceText : "";
  req.count = count;
  req.maxWait = wait;
  if (MV_Status st = SncSendRequest(handle->trh, req)) return Fail(st, "SNCCLI_Configure: PutTrRequestVarg");
  SncStatusReply reply;
  if (MV_Status st = SncReadReply(handle->trh, &reply)) return Fail(st, "SNCCLI_Configure: GetTrResponseVarg");
  return reply.status;
}

// Fetches the statistics and builds a list of elements, each of which may own two pair lists. The
// result is built in a local list and handed over only when complete, so the caller does not see a
// partial one.
MV_Status SNCCLI_StatsGet(SnccliHandle* handle, std::uint32_t /*code*/, std::uint32_t selector,
                          std::uint32_t* first, std::uint32_t* second, MV_ListHandle* list) {
  *first = 0;
  *second = 0;
  *list = nullptr;
  if (handle == nullptr) return Fail(SNCCLI_NULL_HANDLE, "SNCCLI_StatsGet: handle is NULL");
  MV_ListHandle out = nullptr;
  // The elements are keyed by a running number, with the whole SncStatsListElement as data.
  if (MV_Status st =
          MV_ListCreate(&out, sizeof(std::uint32_t), sizeof(SncStatsListElement), kListFlags, nullptr, nullptr))
    return Fail(st, "SNCCLI_StatsGet: MV_ListCreate(1)");
  SncStatsGetReq req;
  req.flags = selector;
  SncStatsReply reply;
  MV_Status st = SncSendRequest(handle->trh, req);
  if (st != 0) {
    st = Fail(st, "SNCCLI_StatsGet: PutTrRequestVarg");
  } else if ((st = SncReadReply(handle->trh, &reply)) != 0) {
    st = Fail(st, "SNCCLI_StatsGet: GetTrResponseVarg");
  } else if (reply.status != 0) {
    // On a refusal the totals of the reply are still passed out, but the list stays null.
    st = reply.status;
    *first = reply.connectTotal;
    *second = reply.disconnectTotal;
  } else {
    // Numbers the elements in the order of the reply: three entries get the keys 0, 1 and 2.
    std::uint32_t index = 0;
    for (const SncStatsEntry& e : reply.entries) {
      SncStatsListElement el;
      el.stats = e.record;
      // The steps are chained through st: the granted list is built only if the queued one
      // succeeded, and the element is added only if both did.
      st = PairList(e.queued, &el.queued);
      if (st == 0) st = PairList(e.granted, &el.granted);
      if (st == 0 && (st = MV_ListAddLast(out, &index, &el)) != 0)
        st = Fail(st, "SNCCLI_StatsGet: MV_ListAddTo(2)");
      // The element has not been added yet, so its pair lists are not reachable through out and
      // must be destroyed here. After a successful add they belong to out.
      if (st != 0) {
        if (el.queued != nullptr) (void)MV_ListDestroy(&el.queued);
        if (el.granted != nullptr) (void)MV_ListDestroy(&el.granted);
        break;
      }
      ++index;
    }
    if (st == 0) {
      *first = reply.connectTotal;
      *second = reply.disconnectTotal;
    }
  }
  // Also frees the elements added before the failure, together with their pair lists.
  if (st != 0) {
    (void)SNC_StatsListDestroy(&out);
    return st;
  }
  *list = out;
  return 0;
}

// Frees a statistics list with the pair lists its elements own. Destroying only the outer list
// would lose the handles of the inner ones.
MV_Status SNC_StatsListDestroy(MV_ListHandle* list) {
  // Null is accepted, so error paths can call this without knowing whether a list was made.
  if (list == nullptr || *list == nullptr) return 0;
  std::uint32_t id = 0;
  SncStatsListElement e;
  MV_Status first = 0;
  // The loop has no condition of its own; it ends at MV_LIST_END or at a failed step.
  for (MV_Status w = MV_ListGetFirst(*list, &id, &e);; w = MV_ListGetNext(*list, &id, &e)) {
    if (w == MV_LIST_END) break;
    if (w != 0) {
      // A failed walk stops the search for inner lists, but the outer list is still destroyed
      // below.
      first = Fail(w, "SNC_StatsListDestroy: MV_ListGetNext");
      break;
    }
    // An element without pairs holds null here, as PairList leaves it.
    if (e.queued != nullptr) {
      if (MV_Status st = MV_ListDestroy(&e.queued); st != 0 && first == 0)
        first = Fail(st, "SNC_StatsListDestroy: MV_ListDestroy(1)");
    }
    if (e.granted != nullptr) {
      if (MV_Status st = MV_ListDestroy(&e.granted); st != 0 && first == 0)
        first = Fail(st, "SNC_StatsListDestroy: MV_ListDestroy(2)");
    }
  }
  if (MV_Status st = MV_ListDestroy(list); st != 0 && first == 0)
    first = Fail(st, "SNC_StatsListDestroy: MV_ListDestroy(3)");
  *list = nullptr;
  return first;
}
