// The remote-node requests' workers and the session's remote-node access
// handle.
#include "rnc_requests.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/mv_list.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "caldb/status.h"
#include "client/remote.h"
#include "host/kal_engine.h"
#include "protocol/tr.h"
#include "protocol/trn.h"
#include "rnc_propagate.h"
#include "rnc_zws.h"
#include "session_internal.h"

namespace {

// An empty option string counts as not set: null and "" both reach KALRSC_ParameterSet as a null
// pointer, so it sees a single form of a missing setting.
const char* TextOrNull(const char* text) { return text != nullptr && text[0] != '\0' ? text : nullptr; }

bool SignedOn(const SessionContext& ctx) { return !IsNobody(ctx.signedOnItem); }

// The local node stands for node 0: nothing to reach.
std::uint16_t RemoteNode(const SessionContext& ctx, std::uint16_t nodeId) {
  // With ctx.nodeId 7, node 7 becomes 0, node 9 stays 9 and 0 stays 0. The workers below therefore
  // need only the test against 0 to choose between answering here and asking a remote engine.
  return nodeId == ctx.nodeId ? 0 : nodeId;
}

// The daemon's requests belong to the node's administrators.
MV_Status DaemonAdmin(const SessionContext& ctx) {
  // The order fixes the answer: with the base closed the caller gets CAL_BASE_NOT_OPEN, whoever is
  // signed on.
  if (!ctx.baseOpen) return CAL_BASE_NOT_OPEN;
  if (!IsLocalOperator(ctx.signedOnItem, ctx.nodeId)) return CAL_NO_RIGHT;
  return 0;
}

// The silent statuses of getting a connection.
bool BasicInitSilent(MV_Status st) {
  // The list only decides what rnc_BasicInit logs; the status is returned either way. A status
  // missing here but listed in rnc_IsExpectedStatus, such as CAL_RN_TIMEOUT, is logged at that
  // step and then passes rnc_Conclude unchanged.
  switch (st) {
    case 0:
    case CAL_BAD_PAGE_TYPE:
    case CAL_NODE_NOT_FOUND:
    case CAL_RN_NO_FREE_CONNECTION:
    case CAL_RN_QUEUED:
    case KAL_ENG_SNC_NOT_RUNNING:
    case CAL_RQ_ACCESS_METHOD:
    case CAL_RN_HOST_UNKNOWN:
    case CAL_RN_SERVICE_UNKNOWN:
    case CAL_RN_ACCESS_STATE:
    case CAL_RN_SERVICE_NOT_CONFIGURED:
    case CAL_RN_VERSION_REFUSED:
    case CAL_RN_REQUEST_WITHDRAWN:
    case CAL_RN_NO_POOL_CONNECTION: return true;
    default: return false;
  }
}

}  // namespace

// ------------------------------------------------------------ the session's

MV_Status RemoteAccessOpen(EngineSession& s, const KALOPTS& o) {
  // The new handle stays in a local until its settings are accepted, so a failed open never stores
  // a half-configured handle in the session.
  KalrncHandle* h = nullptr;
  if (MV_Status st = KALRNC_AccessCreate(&h); st != 0) {
    WriteErrLog(ENG_SESSION_LOG, st, "AppOpen: KALRNC_AccessCreate");
    return st;
  }
  if (MV_Status st = KALRSC_ParameterSet(h->rsc, static_cast<std::uint32_t>(o.rncPortDefault),
                                         TextOrNull(o.rncIniFile), TextOrNull(o.rncSection),
                                         TextOrNull(o.rncService), TextOrNull(o.rncSocketFile),
                                         static_cast<std::uint32_t>(o.rncLifetime));
      st != 0) {
    WriteErrLog(ENG_SESSION_LOG, st, "AppOpen: KALRSC_ParameterSet");
    (void)KALRNC_AccessDestroy(&h);  // never connected: nothing to give back
    return st;
  }
  // From here the session owns the handle, and RemoteAccessClose is what releases it.
  s.remoteAccess = h;
  return 0;
}

void RemoteAccessClose(EngineSession& s, const char* caller) {
  if (s.remoteAccess == nullptr) return;
  SessionContext& ctx = s.ctx;
  // The reset comes first because it gives back a lent connection and cancels a pending request,
  // which needs the handle alive. Its failure is only logged, so the handle is still destroyed.
  // The context is passed only while the base is open.
  if (MV_Status st = KALRNC_AccessReset(s.remoteAccess, ctx.baseOpen ? &ctx : nullptr, false); st != 0)
    WriteErrLog(ENG_SESSION_LOG, st, (std::string(caller) + ": KALRNC_AccessReset").c_str());
  if (MV_Status st = KALRNC_AccessDestroy(&s.remoteAccess); st != 0)
    WriteErrLog(ENG_SESSION_LOG, st, (std::string(caller) + ": KALRNC_AccessDestroy").c_str());
  // Cleared even when the destroy failed, so a second close returns at the null test instead of
  // using the handle again.
  s.remoteAccess = nullptr;
}

// ------------------------------------------------------------------ helpers

bool rnc_IsExpectedStatus(MV_Status st) {
  // A listed status passes rnc_Conclude unlogged and unconverted, even with `failed` set. Taking
  // one out would turn it, after a failed step, into one of the three statuses of
  // rnc_FailureStatusGet, and the client would lose the precise reason. 0 is not listed, because
  // rnc_Conclude tests for success itself.
  switch (st) {
    case CAL_BASE_NOT_OPEN:
    case CAL_BAD_MODE:
    case CAL_NO_RIGHT:
    case CAL_BAD_PAGE_TYPE:
    case CAL_NODE_NOT_FOUND:
    case CAL_NOT_NEWER:
    case CAL_NOT_APPLICABLE:
    case CAL_RN_NO_FREE_CONNECTION:
    case CAL_RN_QUEUED:
    case KAL_ENG_SNC_NOT_RUNNING:
    case CAL_RQ_ACCESS_METHOD:
    case CAL_RN_REMOTE_FAILED:
    case CAL_RN_HOST_UNKNOWN:
    case CAL_RN_SERVICE_UNKNOWN:
    case CAL_RN_ACCESS_STATE:
    case CAL_RN_SERVICE_NOT_CONFIGURED:
    case CAL_RN_TIMEOUT:
    case CAL_RN_VERSION_REFUSED:
    case CAL_RN_NODE_UNKNOWN:
    case CAL_RN_RECORD_MISSING:
    case CAL_RN_NO_SYNCHKEY:
    case CAL_RN_REQUEST_WITHDRAWN:
    case CAL_RN_NO_POOL_CONNECTION:
    case CAL_RD_STREAM_GONE:
    case CAL_RN_CONNECTION_FAILED: return true;
    default: return false;
  }
}

void rnc_WriteErrLog(MV_Status st, const char* text, std::uint16_t nodeId) {
  // Building a std::string from a null pointer is undefined, so a missing text is replaced before
  // the concatenation.
  if (text == nullptr) text = "rnc_WriteErrLog: errmesg == NULL";
  WriteErrLog(RNC_LOGID, st, (std::string(text) + " (NodeId = " + std::to_string(nodeId) + ")").c_str());
}

MV_Status rnc_FailureStatusGet(MV_Status st, bool failed, const KalrncHandle* access) {
  if (!failed) return st;
  // The answer depends on the connection still held in the handle, so this must run before
  // rnc_AccessReset, as rnc_Conclude does.
  TrHandle remote = access != nullptr && access->rsc != nullptr ? access->rsc->remote : TR_NULL;
  if (remote == TR_NULL) return CAL_RN_CONNECTION_FAILED;
  // No socket error means the exchange itself worked and the remote engine reported the failure.
  // SOCK_READ_TIMEOUT, for example, gives CAL_RN_TIMEOUT, and an error outside the four time-outs
  // gives CAL_RN_CONNECTION_FAILED.
  switch (GetTrSockErr(remote)) {
    case 0: return CAL_RN_REMOTE_FAILED;
    case SOCK_WRITE_TIMEOUT:
    case SOCK_READ_TIMEOUT:
    case PIPE_WRITE_TIMEOUT:
    case PIPE_READ_TIMEOUT: return CAL_RN_TIMEOUT;
    default: return CAL_RN_CONNECTION_FAILED;
  }
}

void rnc_AccessReset(MV_Status st, KalrncHandle* access, SessionContext& ctx) {
  // With these two statuses the request still waits at the daemon; a reset would cancel it and
  // lose its place in the queue.
  if (access == nullptr || st == CAL_RN_NO_FREE_CONNECTION || st == CAL_RN_QUEUED) return;
  // The reset logs what fails in it; the request's own status stands.
  (void)KALRNC_AccessReset(access, ctx.baseOpen ? &ctx : nullptr, st == CAL_RN_REMOTE_FAILED);
}

bool rnc_Lends(std::uint32_t accessType) {
  return accessType == KALRNC_REQUEST_NOW || accessType == KALRNC_REQUEST_QUEUE ||
         accessType == KALRNC_REQUEST_FRONT || accessType == KALRNC_CHECK;
}

MV_Status rnc_Conclude(EngineSession& s, MV_Status st, bool failed, std::span<const MV_Status> own,
                       const char* step, std::uint16_t nodeId) {
  // `own` lets a request add statuses that are ordinary answers for it alone, such as
  // CAL_NOT_SIGNED_ON for the echo.
  if (st != 0 && !rnc_IsExpectedStatus(st) && std::find(own.begin(), own.end(), st) == own.end()) {
    // Logged before the conversion, so the log keeps the original status while the client gets the
    // general one.
    rnc_WriteErrLog(st, step, nodeId);
    st = rnc_FailureStatusGet(st, failed, s.remoteAccess);
  }
  // The reset takes the converted status. An unexpected status with `failed` set and no socket
  // error has become CAL_RN_REMOTE_FAILED by now, and only that value makes rnc_AccessReset give
  // the connection back as broken.
  if (st != 0) rnc_AccessReset(st, s.remoteAccess, s.ctx);
  return st;
}

MV_Status rnc_BasicInit(EngineSession& s, std::uint32_t accessType, std::uint16_t nodeId, TrHandle* remote,
                        std::uint32_t* position, bool* failed) {
  *remote = TR_NULL;
  *position = 0;
  SessionContext& ctx = s.ctx;
  kalvor::RemoteNodeRec rec{};
  // A failure here or a wrong access method leaves *failed untouched: no connection was involved,
  // so rnc_Conclude must not derive a status from the connection's state.
  MV_Status st = db_NodeGetById(ctx, 0, nodeId, &rec);
  const char* step = "rnc_BasicInit: db_NodeGetById";
  // Settled before the daemon is asked, so a node with another access method never takes up a
  // connection or a queue place.
  if (st == 0 && rec.RN_ACCESSMETHOD != RNC_ACCESS_METHOD_TCP) st = CAL_RQ_ACCESS_METHOD;
  if (st == 0) {
    step = "rnc_BasicInit: KALRNC_AccessCheck";
    st = KALRNC_AccessCheck(s.remoteAccess, KALRNC_OP_SINGLE, KALRNC_SET_NONE, accessType, nodeId);
    if (st == 0) {
      step = "rnc_BasicInit: KALRNC_Request";
      const KALOPTS* o = SessionEngineOptions();
      // The host name is passed on as a C string, and a fixed-size field may be filled to its last
      // byte without a terminator.
      rec.RN_HOSTNAME[sizeof rec.RN_HOSTNAME - 1] = '\0';
      st = KALRNC_Request(s.remoteAccess, KALRNC_OP_SINGLE, accessType, nodeId, rec.RN_HOSTNAME,
                          o != nullptr ? o->service : "", position, remote);
    }
    // The flag is only ever set here, never cleared, so the caller must start it at false.
    if (st != 0) *failed = true;
  }
  if (!BasicInitSilent(st)) rnc_WriteErrLog(st, step, nodeId);
  return st;
}

// ------------------------------------------------------------------ workers

MV_Status rnc_ServerEcho(EngineSession& s, std::uint32_t accessType, std::uint32_t mode, std::uint16_t nodeId,
                         std::span<const std::uint8_t> data, std::vector<std::uint8_t>* echo,
                         std::uint32_t* position) {
  SessionContext& ctx = s.ctx;
  *position = 0;
  echo->clear();
  nodeId = RemoteNode(ctx, nodeId);
  if (nodeId == 0) {
    // The echo is filled before the access type and mode are checked, so a refused local request
    // still carries its data back.
    echo->assign(data.begin(), data.end());
    if (accessType != RNC_ACCESS_NONE) return CAL_BAD_PAGE_TYPE;
    return mode != 0 ? CAL_BAD_MODE : 0;
  }
  // Checked only after the local branch: an echo from node 0 needs no sign-on, reaching another
  // node does.
  if (!SignedOn(ctx)) return CAL_NOT_SIGNED_ON;
  static constexpr MV_Status kOwn[] = {CAL_NOT_SIGNED_ON};
  bool failed = false;
  TrHandle remote = TR_NULL;
  MV_Status st = rnc_BasicInit(s, accessType, nodeId, &remote, position, &failed);
  const char* worker = "rnc_ServerEcho: rnc_BasicInit";
  // Success without a lent connection is possible; the worker then returns 0 with an empty echo.
  if (st == 0 && remote != TR_NULL) {
    echo->resize(data.size());
    std::uint32_t length = static_cast<std::uint32_t>(data.size());
    worker = "rnc_ServerEcho: do_RNC_ServerEcho";
    // RNC_ACCESS_NONE and node 0 ask the remote engine to answer by itself instead of going on to
    // a further node.
    st = do_RNC_ServerEcho(remote, RNC_ACCESS_NONE, mode, 0, data.data(), echo->data(), &length, nullptr);
    // `length` comes back from the remote side and is capped at the buffer's size: for 10 bytes
    // sent, a length of 6 keeps 6 and a length of 12 keeps 10.
    echo->resize(std::min<std::size_t>(length, data.size()));
    if (st == 0) {
      worker = "rnc_ServerEcho: KALRNC_Free";
      // Giving the connection back is part of the request: if it fails, the echo is dropped and
      // rnc_Conclude resets the access.
      st = KALRNC_Free(s.remoteAccess, KALRNC_OP_SINGLE, ctx.baseOpen ? &ctx : nullptr, accessType, 0);
    }
    if (st != 0) {
      failed = true;
      echo->clear();
    }
  }
  return rnc_Conclude(s, st, failed, kOwn, worker, nodeId);
}

MV_Status rnc_ServerKill(EngineSession& s, std::uint32_t accessType, std::uint32_t mode, std::uint16_t nodeId,
                         std::uint32_t* position, SessionEnd* end) {
  SessionContext& ctx = s.ctx;
  *position = 0;
  *end = SessionEnd::kNo;
  nodeId = RemoteNode(ctx, nodeId);
  if (nodeId == 0) {
    // The session ends itself, answered or not.
    if (accessType != RNC_ACCESS_NONE) {
      *end = SessionEnd::kAfterReply;
      return CAL_BAD_PAGE_TYPE;
    }
    *end = mode == RNC_KILL_BEFORE_REPLY ? SessionEnd::kBeforeReply : SessionEnd::kAfterReply;
    return 0;
  }
  // Tested before the operator right, so a session without a sign-on hears CAL_NOT_SIGNED_ON and
  // not CAL_NO_RIGHT.
  if (!SignedOn(ctx)) return CAL_NOT_SIGNED_ON;
  // Ending another engine's session is the node's administrators' power.
  if (!IsLocalOperator(ctx.signedOnItem, ctx.nodeId)) return CAL_NO_RIGHT;
  static constexpr MV_Status kOwn[] = {CAL_NOT_SIGNED_ON};
  bool failed = false;
  TrHandle remote = TR_NULL;
  MV_Status st = rnc_BasicInit(s, accessType, nodeId, &remote, position, &failed);
  const char* worker = "rnc_ServerKill: rnc_BasicInit";
  if (st == 0 && remote != TR_NULL) {
    if (mode == 0) {
      // The close gives the unused connection back.
      *end = SessionEnd::kBeforeReply;
      return 0;
    }
    worker = "rnc_ServerKill: do_RNC_ServerKill";
    st = do_RNC_ServerKill(remote, RNC_ACCESS_NONE, mode, 0, nullptr);
    if (st != 0) {
      // Makes rnc_Conclude judge an unexpected status by the state of the connection.
      failed = true;
    } else {
      // The remote session is gone with its answer: the daemon must not
      // lend its connection again.
      (void)KALRNC_AccessReset(s.remoteAccess, ctx.baseOpen ? &ctx : nullptr, true);  // logs its failure
    }
  }
  return rnc_Conclude(s, st, failed, kOwn, worker, nodeId);
}

MV_Status rnc_NodeItemsGet(EngineSession& s, std::uint32_t accessType, std::uint32_t mode, std::uint16_t nodeId,
                           std::uint32_t* position) {
  static constexpr MV_Status kOwn[] = {CAL_NO_RIGHT};
  static constexpr RncPropagation kPull{"rnc_NodeItemsGet", "zws_NodeItemsGet", kOwn, false};
  // Only the pull itself is supplied here; the access type, node, position and the request's own
  // status CAL_NO_RIGHT go to rnc_Propagate.
  return rnc_Propagate(s, accessType, nodeId, position, kPull, [&](SessionContext& ctx, TrHandle remote) {
    return zws_NodeItemsGet(ctx, remote, mode, nodeId);
  });
}

MV_Status rnc_ConnectionLifeSet(EngineSession& s, std::uint32_t mode, std::uint32_t lifetime) {
  const SessionContext& ctx = s.ctx;
  if (!ctx.baseOpen) return CAL_BASE_NOT_OPEN;
  // The mode is tested between the base and the right, an order DaemonAdmin cannot give: a bad
  // mode is reported even to a caller without the right.
  if (mode != 0) return CAL_BAD_MODE;
  if (!IsLocalOperator(ctx.signedOnItem, ctx.nodeId)) return CAL_NO_RIGHT;
  if (lifetime != KALRSC_LIFE_PERSISTENT && lifetime != KALRSC_LIFE_ONDEMAND) return CAL_RN_BAD_LIFETIME;
  // Changes only the setting in the session's handle; the daemon is not called. The handle from
  // RemoteAccessOpen must exist.
  s.remoteAccess->rsc->lifetime = lifetime;
  return 0;
}

namespace {

// A daemon that cannot be reached, or an exchange with it that failed, is a
// failed connection to the caller, as with the remote-node requests.
MV_Status DaemonFailure(EngineSession& s, MV_Status st, std::span<const MV_Status> answered, const char* step) {
  // `answered` holds the statuses that are real replies to the request; they go back unlogged and
  // unconverted.
  if (st == 0 || std::find(answered.begin(), answered.end(), st) != answered.end()) return st;
  rnc_WriteErrLog(st, step, 0);
  // `failed` is fixed to true, so without a lent connection the result is
  // CAL_RN_CONNECTION_FAILED. Unlike rnc_Conclude, nothing is reset here.
  return rnc_FailureStatusGet(st, true, s.remoteAccess);
}

}  // namespace

MV_Status rnc_Configure(EngineSession& s, std::uint32_t mode, std::uint16_t nodeId, const char* host,
                        const char* service, std::uint32_t count, std::uint32_t wait) {
  // The right is settled before the daemon is contacted.
  if (MV_Status st = DaemonAdmin(s.ctx); st != 0) return st;
  static constexpr MV_Status kAnswered[] = {
      CAL_BAD_MODE,           KAL_ENG_SNC_NOT_RUNNING,       CAL_RN_HOST_UNKNOWN,
      CAL_RN_SERVICE_UNKNOWN, CAL_RN_SERVICE_NOT_CONFIGURED, CAL_RN_TOO_FEW_FREE};
  const MV_Status st = KALRNC_Configure(s.remoteAccess, mode, nodeId, host, service, count, wait);
  return DaemonFailure(s, st, kAnswered, "rnc_Configure: KALRNC_Configure");
}

MV_Status rnc_StatsGet(EngineSession& s, std::uint32_t selector, std::uint32_t* first, std::uint32_t* second,
                       std::vector<RncStatsEntry>* entries) {
  *first = *second = 0;
  // The outputs are emptied before the right is checked, so a refused caller never reads old
  // figures.
  entries->clear();
  if (MV_Status st = DaemonAdmin(s.ctx); st != 0) return st;
  MV_ListHandle list = nullptr;
  MV_Status st = KALRNC_StatsGet(s.remoteAccess, selector, first, second, &list);
  if (st == 0 && list != nullptr) {
    std::uint32_t index = 0;
    SncStatsListElement e{};
    MV_Status failure = 0;
    MV_Status walk = MV_ListGetFirst(list, &index, &e);
    // The walk also stops at the first failure inside an element; the normal end is MV_LIST_END,
    // not 0.
    for (; walk == 0 && failure == 0; walk = MV_ListGetNext(list, &index, &e)) {
      RncStatsEntry out;
      const std::uint32_t counters[] = {e.stats.numConnectFail, e.stats.numWaiting,  e.stats.numLent,
                                        e.stats.numConnect,     e.stats.numTarget,   e.stats.requestCount,
                                        e.stats.checkCount,     e.stats.cancelCount, e.stats.freeCount,
                                        e.stats.sinceFailure,   e.stats.retryLeft,   e.stats.connectLeft,
                                        e.stats.maxWait};
      // Stops the build when the number of counters here and in the record differ. It cannot
      // notice a changed order, so the sequence above must be kept by hand.
      static_assert(sizeof counters == sizeof out.record.counters);
      std::copy(std::begin(counters), std::end(counters), out.record.counters);
      std::memcpy(out.record.host, e.stats.host, sizeof out.record.host);
      std::memcpy(out.record.service, e.stats.service, sizeof out.record.service);
      out.record.l184 = e.stats.lastReset;
      for (auto [from, to] : {std::pair{e.queued, &out.queued}, std::pair{e.granted, &out.granted}}) {
        // A pool without such a list is no error; its vector stays empty.
        if (from == nullptr) continue;
        SncPair p{};
        MV_Status pw = MV_ListGetFirst(from, &p, nullptr);
        for (; pw == 0; pw = MV_ListGetNext(from, &p, nullptr)) to->push_back(KalPair32{p.threadId, p.id});
        if (pw != MV_LIST_END) failure = pw;
      }
      entries->push_back(std::move(out));
    }
    // A failure inside an element comes first, because the loop has already stepped `walk` on once
    // more before stopping.
    if (failure == 0 && walk != MV_LIST_END) failure = walk;
    if (failure != 0) {
      rnc_WriteErrLog(failure, "rnc_StatsGet: MV_ListGetNext", 0);
      st = failure;
      // The result is all or nothing: entries collected before the failure are dropped together
      // with both totals.
      entries->clear();
      *first = *second = 0;
    }
  }
  // The list belongs to this method once delivered and is destroyed on success and failure alike.
  // A failed destroy is logged but leaves the result as it is.
  if (list != nullptr && SNC_StatsListDestroy(&list) != 0)
    rnc_WriteErrLog(0, "rnc_StatsGet: SNC_StatsListDestroy", 0);
  static constexpr MV_Status kAnswered[] = {CAL_BAD_MODE, KAL_ENG_SNC_NOT_RUNNING};
  return DaemonFailure(s, st, kAnswered, "rnc_StatsGet: KALRNC_StatsGet");
}
