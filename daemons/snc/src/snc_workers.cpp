// The workers of the node connection protocol: lending, queueing, giving
// back, configuring and counting a pool's connections.
#include "snc_workers.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/log.h"
#include "base/mv_date.h"
#include "protocol/snc_status.h"
#include "protocol/trn.h"
#include "snc_connect.h"
#include "snc_daemon.h"
#include "snc_dump.h"
#include "sncd_status.h"

namespace {

constexpr std::uint32_t kSecondsPerMinute = 60;

// The key of a host: its address as dotted text.
std::string DottedAddress(std::uint32_t addrNet) {
  std::uint8_t b[4];
  std::memcpy(b, &addrNet, sizeof b);
  return SncDottedAddress(std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]);
}

// The host text to its dotted address. A text that does not resolve is the
// engine's mistake, answered SNC_UNKNOWN_HOST; only another lookup failure
// is the daemon's.
MV_Status ResolveHost(const char* lookupStep, const std::string& host, std::string* dotted, MV_Status* answer) {
  *answer = 0;
  std::uint32_t addrNet = 0;
  // An empty text is treated like a failed lookup without asking the resolver. The resolver's log
  // line below is then left out as well, since no lookup took place.
  MV_Status st = host.empty() ? TRN_HOST_LOOKUP : mv_gethostinetaddr(host.c_str(), &addrNet);
  if (st == TRN_HOST_LOOKUP) {
    if (!host.empty()) WriteErrLog(SNCD_LOG, st, lookupStep);
    WriteErrLogFormat(SNCD_LOG, "Kalsncd: Received bad host name");
    *answer = SNC_UNKNOWN_HOST;
    return 0;
  }
  // The failure travels up as a status and not as an answer; Failed then turns it into SNC_FAILED
  // for the engine.
  if (st != 0) return MV_LogFailure(SNCD_LOG, st, lookupStep);
  *dotted = DottedAddress(addrNet);
  return 0;
}

// A service id that names an engine of a known host is a node without a
// pool; anything else is a service the host does not offer.
MV_Status NoPoolAnswer(const std::string& serviceId) {
  // "kaleng,12" is an engine without a pool. "kaleng" without a node, like "kaldir", is reported
  // as an unknown service.
  const bool engine = serviceId.find(',') != std::string::npos &&
                      serviceId.find(SNC_SERVICE_KALENG) != std::string::npos;
  return engine ? SNC_ENGINE_NOT_CONFIGURED : SNC_UNKNOWN_SERVICE;
}

// The pool of the client's recorded request (null when the host or the pool
// is not known).
SncService* ClientPool(SncContext& context, const SncClient& client, SncHost** hostOut) {
  // Looks the pool up anew by the address and service id that RequestBody stored in the client, so
  // no pointer into the tables is kept between requests. *hostOut may be set even when the result
  // is null: the host is known but the pool is not.
  SncHost* h = SncHostFind(context, client.dotted);
  *hostOut = h;
  return h == nullptr ? nullptr : SncServiceFind(*h, client.serviceId);
}

// Entries that already have a socket reserved do not count, as they no longer compete for a free
// connection.
bool HasUnservedRequest(const SncService& pool) {
  return std::any_of(pool.waiting.begin(), pool.waiting.end(),
                     [](const SncWaitingEntry& e) { return e.sfd == SNC_NO_SOCKET; });
}

std::uint32_t AddSaturated(std::uint32_t a, std::uint32_t b) {
  // Compares against the maximum less b, which cannot wrap, so the overflow is noticed before the
  // addition is made.
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// The removal is logged after the close has succeeded. The pool is passed on for its bookkeeping,
// as nothing is counted here.
MV_Status CloseConnection(const SncHost& host, SncService& pool, int sfd) {
  if (MV_Status st = SncDecreaseConnection(sfd, &pool)) return st;
  WriteErrLogFormat(SNCD_LOG, "Connection removed from %s (%s)", host.hostName.c_str(), pool.serviceId.c_str());
  return 0;
}

// A connection that comes back is closed while the pool has connections to
// remove, else it is free again, behind those freed before it.
MV_Status GiveBack(const SncHost& host, SncService& pool, int sfd) {
  // numToDisconnect is a debt left by RemoveConnections when too few connections were free. Each
  // connection that comes back pays off one.
  if (pool.numToDisconnect > 0) {
    --pool.numToDisconnect;
    return CloseConnection(host, pool, sfd);
  }
  // Lending takes from the front and returns go to the back, so the free connections are used in
  // turn.
  pool.freesfdlist.push_back(sfd);
  return 0;
}

// Records a grant on both sides, in the pool's inprocess list and in the client. The caller must
// already have taken the socket out of the free list or the waiting entry, or it would be held in
// two places and could be lent twice.
void Lend(SncService& pool, SncClient& client, int sfd, SncLend* out) {
  const std::uint32_t resourceId = SncNextResourceId();
  pool.inprocess.push_back(SncGrantEntry{resourceId, client.threadId, sfd});
  client.granted = 1;
  client.sfd = sfd;
  client.resourceId = resourceId;
  out->resourceId = resourceId;
  out->sfd = sfd;
  out->addressKind = SncAddressKind(&pool, sfd);
  out->params = pool.params;
}

// Removes n connections: first from those still to open (when toOpenFirst),
// then by closing free ones. What cannot be closed now is closed on its
// return when untilReturned, else the answer is SNC_TOO_FEW_FREE.
MV_Status RemoveConnections(const SncHost& host, SncService& pool, std::uint32_t n, bool toOpenFirst,
                            bool untilReturned, MV_Status* answer) {
  if (toOpenFirst) {
    // With 5 still to open and 3 to remove, 2 are left to open and no open connection is touched.
    if (pool.numToConnect > n) {
      pool.numToConnect -= n;
      return 0;
    }
    // With 2 still to open and 5 to remove, 3 remain to be taken from the open connections.
    n -= pool.numToConnect;
    pool.numToConnect = 0;
    // Takes up the case of 2 to open, 5 to remove and a connect under way. The count to open stays
    // at 1 for that connect and n goes from 3 to 4, so four open connections go and the one
    // arriving makes up the difference.
    if (pool.connecting != 0) {
      // The connection being opened is removed when it arrives.
      pool.numToConnect = 1;
      ++n;
    }
  }
  // Closes the connections that have been free longest first. A failing close ends the removal
  // there, and those closed before it stay closed.
  while (n > 0 && !pool.freesfdlist.empty()) {
    const int sfd = pool.freesfdlist.front();
    pool.freesfdlist.pop_front();
    if (MV_Status st = CloseConnection(host, pool, sfd)) return st;
    --n;
  }
  if (n > 0) {
    // Assigned and not added: the two callers that pass untilReturned set numToDisconnect to 0
    // first. The answer in the other case does not bring back the connections already closed.
    if (untilReturned) pool.numToDisconnect = n;
    else *answer = SNC_TOO_FEW_FREE;
  }
  return 0;
}

// How many more connections the pools may want: the context's connection
// limit less every pool's open and wanted ones.
std::uint32_t Room(const SncContext& context) {
  // Summed in 64 bits, so that many pools with large counts cannot wrap and feign room.
  std::int64_t wanted = 0;
  for (const SncHost& h : context.hostlist) {
    for (const SncService& s : h.servicelist) wanted += std::int64_t{s.numConnect} + s.numToConnect;
  }
  // With a limit of 100, 60 open and 30 still to open, 10 are left. The sum can exceed the limit,
  // which gives 0 and not a wrapped value.
  const std::int64_t room = std::int64_t{context.max_socket} - wanted;
  return room > 0 ? static_cast<std::uint32_t>(room) : 0;
}

// Adds up to asked connections to open, as many as the connection limit
// leaves room for; a cut is logged with the pool.
void AddWithinLimit(const SncContext& context, const SncHost& host, SncService& pool, std::uint32_t asked) {
  // Asked for 15 with room for 10, the pool gets 10. The engine is not told of the cut, since no
  // answer is passed in here; the log is the one place that shows it.
  const std::uint32_t granted = std::min(asked, Room(context));
  if (granted < asked) {
    WriteErrLogFormat(SNCD_LOG,
                      "Kalsncd: connection limit(%d) reached: Host = %s (%s)\n"
                      "         Service = %s\n"
                      "         %lu more connections asked, %lu granted",
                      context.max_socket, host.hostName.c_str(), host.dotted.c_str(), pool.serviceId.c_str(),
                      asked, granted);
  }
  pool.numToConnect += granted;
}

// Covers the request counters and stamps the time of the reset. The count of failed connects,
// numConnectFail, is not among them and goes on.
void ResetCounters(SncService& pool) {
  pool.requestCount = 0;
  pool.checkRequestCount = 0;
  pool.cancelRequestCount = 0;
  pool.freeCount = 0;
  pool.freeDeadCount = 0;
  pool.lastReset = SncNow();
}

void DebugDump(const SncContext& context) {
  if (context.debug) SncDumpContext(&context);
}

// --- The workers' bodies; the public functions add the failure answer and the
// debug lines. ---

MV_Status RequestBody(SncContext& context, SncClient& client, std::uint32_t type, const std::string& host,
                      const std::string& serviceText, const std::string& version, SncLend* out,
                      MV_Status* answer) {
  // Validates the mode, then the client's state, then host, pool and version, before the pool is
  // changed. A refusal is put in *answer with a return of 0; a returned status is kept for
  // failures of the daemon.
  if (type > SNC_MODE_QUEUE_FRONT) {
    *answer = SNC_BAD_MODE;
    return 0;
  }
  // A client has at most one request waiting or one connection lent, never both. The other workers
  // rely on this, as the client record has room for one request id and one resource id.
  if (client.connected == 0 || client.waiting != 0 || client.granted != 0) {
    *answer = SNC_STATE;
    return 0;
  }
  std::string dotted;
  if (MV_Status st = ResolveHost("KALSNC_Request: mv_gethostinetaddr", host, &dotted, answer);
      st != 0 || *answer != 0) {
    return st;
  }
  // The engine's own name of its service reaches the kaleng pools.
  const std::string service = SncCanonicalService(serviceText);
  // Stored before the pool is looked up, because later checks, cancels and frees find their pool
  // by these fields. The state test above made sure that no earlier request or grant still depends
  // on the old values.
  client.dotted = dotted;
  client.hostName = host;
  client.serviceId = service;

  SncHost* h = SncHostFind(context, dotted);
  if (h == nullptr) {
    *answer = SNC_UNKNOWN_HOST;
    return 0;
  }
  SncService* pool = SncServiceFind(*h, service);
  if (pool == nullptr) {
    *answer = NoPoolAnswer(service);
    return 0;
  }
  SncVersionTriple have, wanted;
  // Fails if either text cannot be parsed, the pool's own version or the requested one; both cases
  // are answered SNC_VERSION.
  if (MV_Status st = VersionsConvert(pool->version, version, &have, &wanted)) {
    WriteErrLog(SNCD_LOG, st, "KALSNC_Request: VersionsConvert");
    WriteErrLogFormat(SNCD_LOG, "Kalsncd: Received bad version");
    *answer = SNC_VERSION;
    return 0;
  }
  if (!SncVersionAtLeast(have, wanted)) {
    *answer = SNC_VERSION;
    return 0;
  }

  // A free connection goes to a new request only when nobody waits for one.
  if (!pool->freesfdlist.empty() && !HasUnservedRequest(*pool)) {
    // The socket leaves the free list before Lend puts it in the inprocess list, so it is held by
    // one list at a time.
    const int sfd = pool->freesfdlist.front();
    pool->freesfdlist.pop_front();
    Lend(*pool, client, sfd, out);
    *answer = 0;
  } else if (type == SNC_MODE_NOW || pool->connected == 0) {
    *answer = pool->connected != 0 ? SNC_NO_FREE : SNC_NO_CONNECTION;
  } else {
    // Reached when the pool is connected and the client agreed to wait. SNC_NO_SOCKET marks an
    // entry for which no connection has been reserved yet.
    const SncWaitingEntry entry{SncNextRequestId(), client.threadId, SNC_NO_SOCKET};
    if (type == SNC_MODE_QUEUE_END) {
      pool->waiting.push_back(entry);
      // The size after the insertion is the entry's position, counted from 1 as in
      // PositionInQueue.
      out->position = static_cast<std::uint32_t>(pool->waiting.size());
    } else {
      // Going in front moves the entries already waiting back by one. Their clients see the new
      // position with their next check.
      pool->waiting.push_front(entry);
      out->position = 1;
    }
    // The same id goes to the engine and into the client record; a later check or cancel must
    // present it to find the entry.
    out->requestId = entry.requestId;
    client.waiting = 1;
    client.requestId = entry.requestId;
    *answer = SNC_QUEUED;
  }
  // Counts requests that were served or queued. Refused ones leave the statistics untouched.
  if (*answer == 0 || *answer == SNC_QUEUED) SncCountUp(pool->requestCount);
  return 0;
}

// The checks a check and a cancel share: the mode, the client's state, and
// the waiting entry of the request id, which must be this client's. False
// with *answer set when the request is refused.
bool OwnWaitingEntry(SncContext& context, SncClient& client, std::uint32_t mode, std::uint32_t requestId,
                     SncHost** h, SncService** pool, std::list<SncWaitingEntry>::iterator* it, MV_Status* answer) {
  // The tests go from the message to the client to the pool, and the iterator may be used by the
  // caller only after a true result.
  if (mode != 0) {
    *answer = SNC_BAD_MODE;
    return false;
  }
  if (client.connected == 0 || client.waiting == 0 || client.granted != 0) {
    *answer = SNC_STATE;
    return false;
  }
  *pool = ClientPool(context, client, h);
  // The pool is looked up again by name, so a request whose pool can no longer be found is
  // answered as unknown.
  if (*pool == nullptr) {
    *answer = SNC_UNKNOWN_REQUEST;
    return false;
  }
  *it = std::find_if((*pool)->waiting.begin(), (*pool)->waiting.end(),
                     [&](const SncWaitingEntry& e) { return e.requestId == requestId; });
  if (*it == (*pool)->waiting.end()) {
    *answer = SNC_UNKNOWN_REQUEST;
    return false;
  }
  // The id exists but was given to another client thread. Although the answer is SNC_FAILED, the
  // caller returns 0, so this is not logged as a failure of the daemon.
  if ((*it)->clientThreadId != client.threadId) {
    *answer = SNC_FAILED;
    return false;
  }
  return true;
}

MV_Status CheckRequestBody(SncContext& context, SncClient& client, std::uint32_t mode, std::uint32_t requestId,
                           SncLend* out, MV_Status* answer) {
  SncHost* h = nullptr;
  SncService* pool = nullptr;
  std::list<SncWaitingEntry>::iterator it;
  // A refusal has already set *answer, so the status returned is 0.
  if (!OwnWaitingEntry(context, client, mode, requestId, &h, &pool, &it, answer)) return 0;

  MV_Status st = 0;
  // Comes first, so a shrinking pool withdraws the request even when no connection was reserved
  // for it. The debt goes down only if a reserved connection is really given up.
  if (pool->numToDisconnect > 0) {
    // The pool shrinks: the connection reserved for this request is closed
    // and the request dropped.
    if (it->sfd != SNC_NO_SOCKET) {
      --pool->numToDisconnect;
      st = CloseConnection(*h, *pool, it->sfd);
    }
    // The entry goes and the client is cleared even if the close failed. Failed then replaces the
    // answer set here with SNC_FAILED, and the client is free to ask again.
    pool->waiting.erase(it);
    client.waiting = 0;
    client.requestId = 0;
    *answer = SNC_WITHDRAWN;
  } else if (it->sfd != SNC_NO_SOCKET) {
    // Copied first, because erasing the entry invalidates the iterator.
    const int sfd = it->sfd;
    pool->waiting.erase(it);
    // Cleared before Lend sets granted, which keeps to the rule that a client is either waiting or
    // granted.
    client.waiting = 0;
    client.requestId = 0;
    Lend(*pool, client, sfd, out);
    *answer = 0;
  } else {
    // Worked out afresh at each check, since entries before this one may have been served or
    // cancelled and others put in front.
    out->position = PositionInQueue(pool->waiting, requestId);
    *answer = pool->connected != 0 ? SNC_NO_FREE : SNC_NO_CONNECTION;
  }
  // Counts grants from a connected pool and checks that must go on waiting. A withdrawn request is
  // not counted.
  if ((*answer == 0 && pool->connected != 0) || *answer == SNC_NO_FREE || *answer == SNC_NO_CONNECTION) {
    SncCountUp(pool->checkRequestCount);
  }
  return st;
}

MV_Status CancelRequestBody(SncContext& context, SncClient& client, std::uint32_t mode, std::uint32_t requestId,
                            MV_Status* answer) {
  SncHost* h = nullptr;
  SncService* pool = nullptr;
  std::list<SncWaitingEntry>::iterator it;
  if (!OwnWaitingEntry(context, client, mode, requestId, &h, &pool, &it, answer)) return 0;
  MV_Status st = 0;
  // A connection may have been reserved since the last check without the client knowing. It goes
  // back to the pool, or is closed if the pool is shrinking, and the entry is erased afterwards
  // since it still holds the socket number.
  if (it->sfd != SNC_NO_SOCKET) st = GiveBack(*h, *pool, it->sfd);
  pool->waiting.erase(it);
  client.waiting = 0;
  client.requestId = 0;
  *answer = 0;
  if (pool->connected != 0) SncCountUp(pool->cancelRequestCount);
  return st;
}

MV_Status FreeBody(SncContext& context, SncClient& client, std::uint32_t mode, std::uint32_t resourceId,
                   MV_Status* answer) {
  if (mode > SNC_FREE_BROKEN) {
    *answer = SNC_BAD_MODE;
    return 0;
  }
  // Handled before the state tests and without changing the client or the pool. The status
  // returned tells the caller to release the connection, and Failed lets it pass with the answer
  // still 0.
  if (mode == SNC_FREE_BROKEN) {
    // The pass releases the client's connection as dead.
    *answer = 0;
    return SNCD_BROKEN_CONNECTION;
  }
  if (client.connected == 0 || client.granted == 0 || client.waiting != 0) {
    *answer = SNC_STATE;
    return 0;
  }
  SncHost* h = nullptr;
  // With no pool the iterator is only a placeholder. The test below looks at the pool first, so
  // the placeholder is never compared with a list's end.
  SncService* pool = ClientPool(context, client, &h);
  auto it = pool == nullptr ? std::list<SncGrantEntry>::iterator{}
                            : std::find_if(pool->inprocess.begin(), pool->inprocess.end(),
                                           [&](const SncGrantEntry& e) { return e.resourceId == resourceId; });
  if (pool == nullptr || it == pool->inprocess.end()) {
    *answer = SNC_UNKNOWN_RESOURCE;
    return 0;
  }
  // A resource id alone is not enough: the grant must have been made to this client's thread.
  // Otherwise one engine session could give back a connection that another still uses.
  if (it->clientThreadId != client.threadId) {
    *answer = SNC_FAILED;
    return 0;
  }
  // The socket number is saved, then the grant is removed on both sides, and the connection goes
  // back last. If closing it fails the client is no longer marked as holding it.
  const int sfd = it->sfd;
  pool->inprocess.erase(it);
  client.granted = 0;
  client.sfd = SNC_NO_SOCKET;
  client.resourceId = 0;
  // Whether the connection becomes free or is closed depends on numToDisconnect, as for a
  // cancelled request.
  const MV_Status st = GiveBack(*h, *pool, sfd);
  *answer = 0;
  if (pool->connected != 0) SncCountUp(pool->freeCount);
  return st;
}

// One pool's part of a configuration: the operation, then, for a re-read,
// the count the re-read gathered. The first refusal is kept in *answer.
MV_Status ConfigurePool(const SncContext& context, const SncHost& host, SncService& pool,
                        std::uint32_t operationWord, std::uint32_t count, std::uint32_t maxWait,
                        MV_Status* answer) {
  // A separate answer is needed because KALSNC_ModeConfigure starts by clearing the one it is
  // given; with a shared one a later pool would wipe out an earlier refusal.
  MV_Status poolAnswer = 0;
  if (MV_Status st = KALSNC_ModeConfigure(context, host, pool, operationWord, count, maxWait, &poolAnswer))
    return st;
  if (*answer == 0) *answer = poolAnswer;
  // The operation word may carry a counter reset and maxWait may be set, so KALSNC_ModeConfigure
  // runs for a re-read too, before the gathered count is applied here.
  if ((operationWord & SNC_CONFIG_OPERATION_MASK) == SNC_CONFIG_REREAD)
    return ResetKalsncContext(context, host, pool);
  return 0;
}

// The access service a re-read of a service id's pools covers (null: none
// names an access service, and no pool can match it either).
const char* AccessServiceOf(const std::string& service) {
  // Searched as a part of the text, so "kaleng,12" gives "kaleng" and the re-read covers the
  // engines of all nodes.
  if (service.find(SNC_SERVICE_KALENG) != std::string::npos) return SNC_SERVICE_KALENG;
  if (service.find(SNC_SERVICE_KALDIR) != std::string::npos) return SNC_SERVICE_KALDIR;
  return nullptr;
}

MV_Status ConfigureAllBody(SncContext& context, std::uint32_t operationWord, std::uint32_t count,
                           std::uint32_t maxWait, MV_Status* answer) {
  *answer = 0;
  // The mask takes the flag for resetting counters out of the comparison, so a re-read is
  // recognised with or without it.
  const bool reread = (operationWord & SNC_CONFIG_OPERATION_MASK) == SNC_CONFIG_REREAD;
  if (reread) {
    // A re-read adds the records' counts to what the pools gathered before.
    ResetNumToConnect(context);
    // Fills resetNumToConnect throughout the tables and may add hosts and pools. If it fails, no
    // pool has had its connections changed yet.
    if (MV_Status st = SncUpdateContext(&context, SNC_UPDATE_ALL, nullptr, nullptr)) return st;
  }
  // Pools that the re-read has just added are visited as well. A pool whose records are gone has
  // gathered 0, and ResetKalsncContext winds it down.
  for (SncHost& h : context.hostlist) {
    for (SncService& pool : h.servicelist) {
      if (MV_Status st = ConfigurePool(context, h, pool, operationWord, count, maxWait, answer)) return st;
    }
  }
  return 0;
}

MV_Status ConfigureServiceBody(SncContext& context, std::uint32_t operationWord, const std::string& service,
                               std::uint32_t count, std::uint32_t maxWait, MV_Status* answer) {
  *answer = 0;
  const bool reread = (operationWord & SNC_CONFIG_OPERATION_MASK) == SNC_CONFIG_REREAD;
  if (reread) {
    // Pools are gathered by access service, which is wider than a single service id. A text that
    // names neither service skips the re-read.
    if (const char* access = AccessServiceOf(service)) {
      ResetNumToConnect(context);
      if (MV_Status st = SncUpdateContext(&context, SNC_UPDATE_SERVICE, nullptr, access)) return st;
    }
  }
  // A host without such a pool is passed over and does not affect the answer.
  for (SncHost& h : context.hostlist) {
    if (SncService* pool = SncServiceFind(h, service)) {
      if (MV_Status st = ConfigurePool(context, h, *pool, operationWord, count, maxWait, answer)) return st;
    }
  }
  // The re-read may have gathered counts for pools the loop did not visit, such as other engines
  // when one id was named. They are dropped here and not left standing in the tables.
  if (reread) ResetNumToConnect(context);
  return 0;
}

MV_Status ConfigureOneBody(SncContext& context, std::uint32_t operationWord, const std::string& host,
                           const std::string& service, std::uint32_t count, std::uint32_t maxWait,
                           MV_Status* answer) {
  *answer = 0;
  std::string dotted;
  // Resolved before anything else, so a bad host name is refused without a re-read. The dotted
  // form is also the key the tables are searched by.
  if (MV_Status st = ResolveHost("KALSNC_ConfigureOne: mv_gethostinetaddr", host, &dotted, answer);
      st != 0 || *answer != 0) {
    return st;
  }
  const bool reread = (operationWord & SNC_CONFIG_OPERATION_MASK) == SNC_CONFIG_REREAD;
  if (reread) {
    ResetNumToConnect(context);
    // Done before the search below, so a host or pool that has only now been recorded is found and
    // can be configured in the same call.
    if (MV_Status st = SncUpdateContext(&context, SNC_UPDATE_ONE, dotted.c_str(), service.c_str())) return st;
  }
  MV_Status st = 0;
  SncHost* h = SncHostFind(context, dotted);
  SncService* pool = h == nullptr ? nullptr : SncServiceFind(*h, service);
  // Decides in order: unknown host, host without the pool, then the operation itself. NoPoolAnswer
  // picks the text for the middle case.
  if (h == nullptr) *answer = SNC_UNKNOWN_HOST;
  else if (pool == nullptr) *answer = NoPoolAnswer(service);
  else st = ConfigurePool(context, *h, *pool, operationWord, count, maxWait, answer);
  if (reread) ResetNumToConnect(context);
  return st;
}

// A daemon failure answers SNC_FAILED with every output 0.
MV_Status Failed(MV_Status st, MV_Status* answer, SncLend* out = nullptr) {
  // A broken connection is excluded, as it reports the client's state and keeps the answer already
  // given. For real failures the lend record is reset too, so that no id or socket of an
  // unfinished grant goes out.
  if (st != 0 && st != SNCD_BROKEN_CONNECTION) {
    *answer = SNC_FAILED;
    if (out != nullptr) *out = SncLend{};
  }
  return st;
}

// Takes the time as a parameter, so that all records of one reply are measured against the same
// moment.
void FillStatsRecord(const SncHost& host, const SncService& pool, std::uint32_t now, SncStatsRecord* r) {
  *r = SncStatsRecord{};
  r->numConnectFail = pool.numConnectFail;
  r->numWaiting = static_cast<std::uint32_t>(pool.waiting.size());
  r->numLent = static_cast<std::uint32_t>(pool.inprocess.size());
  r->numConnect = pool.numConnect;
  // What the pool is heading for: 3 open and 2 still to open are reported as 5.
  r->numTarget = pool.numConnect + pool.numToConnect;
  r->requestCount = pool.requestCount;
  r->checkCount = pool.checkRequestCount;
  r->cancelCount = pool.cancelRequestCount;
  // Connections freed in order and those released as dead are reported as one sum.
  r->freeCount = pool.freeCount + pool.freeDeadCount;
  if (pool.waitBeforeRetry != 0) {
    // With a failure at 1000, a wait of 60 and now at 1020, 20 seconds have passed and 40 are
    // left. Both differences are guarded, because the values are unsigned and would wrap if the
    // clock stood before the failure or past the due time.
    const std::uint32_t due = pool.lastFailure + pool.waitBeforeRetry;
    r->sinceFailure = now > pool.lastFailure ? now - pool.lastFailure : 0;
    r->retryLeft = due > now ? due - now : 0;
  }
  if (pool.connecting != 0) {
    // A connect past its time-out still reads as under way.
    const std::uint32_t due = pool.lastForkTime + pool.connect_timeout;
    // Stays at 1 or more while a connect is under way, which lets a reader tell it from the 0 of a
    // pool that is not connecting.
    r->connectLeft = due > now ? due - now : 1;
  }
  r->maxWait = pool.maxWaitBeforeRetry;
  // The record's texts hold 64 characters; longer names are cut.
  const std::size_t hostLen = std::min<std::size_t>(host.hostName.size(), SNC_HOST_MAX);
  // Copies the characters without a terminator; what follows them is as the fresh record left it.
  std::memcpy(r->host, host.hostName.data(), hostLen);
  const std::size_t serviceLen = std::min<std::size_t>(pool.serviceId.size(), SNC_SERVICE_MAX);
  std::memcpy(r->service, pool.serviceId.data(), serviceLen);
  r->lastReset = pool.lastReset;
}

}  // namespace

// Opens the client's session with the daemon. The total counts attempts, refused ones included,
// and the same holds for the total in KALSNC_Disconnect.
MV_Status KALSNC_Connect(SncContext& context, SncClient& client, std::uint32_t mode, std::uint32_t threadId,
                         MV_Status* answer) {
  SncCountUp(context.connectTotal);
  if (mode != 0) {
    *answer = SNC_BAD_MODE;
  } else if (client.connected != 0) {
    // A refused second Connect keeps the thread id its requests and lent
    // connection are known by.
    *answer = SNC_STATE;
  } else {
    client.connected = 1;
    // Waiting entries and grants carry this id, and checks, cancels and frees are compared with
    // it.
    client.threadId = threadId;
    *answer = 0;
  }
  return 0;
}

// Refused while a request is waiting or a connection is lent, so that no entry in a pool outlives
// the session it belongs to. The client has to cancel or free first.
MV_Status KALSNC_Disconnect(SncContext& context, SncClient& client, std::uint32_t mode, MV_Status* answer) {
  SncCountUp(context.disconnectTotal);
  if (mode != 0) {
    *answer = SNC_BAD_MODE;
  } else if (client.connected != 0 && client.waiting == 0 && client.granted == 0) {
    client.connected = 0;
    *answer = 0;
  } else {
    *answer = SNC_STATE;
  }
  return 0;
}

// The outer layer of a worker: clear the outputs, run the body, turn a daemon failure into an
// answer, and dump the tables when debugging. The body can therefore return from any point without
// tidying its outputs.
MV_Status KALSNC_Request(SncContext& context, SncClient& client, std::uint32_t type, const std::string& host,
                         const std::string& service, const std::string& version, SncLend* out, MV_Status* answer) {
  *out = SncLend{};
  *answer = 0;
  const MV_Status st =
      Failed(RequestBody(context, client, type, host, service, version, out, answer), answer, out);
  // SNC_QUEUED is an answer other than 0 too, so with debugging on a request that was merely
  // queued is dumped as well.
  if (*answer != 0 && context.debug) {
    WriteErrLogFormat(SNCD_LOG, "Request: host = %s\n         service = %s", host.c_str(), service.c_str());
    DebugDump(context);
  }
  return st;
}

MV_Status KALSNC_CheckRequest(SncContext& context, SncClient& client, std::uint32_t mode, std::uint32_t requestId,
                              SncLend* out, MV_Status* answer) {
  *out = SncLend{};
  *answer = 0;
  // Like KALSNC_Request, this clears a partly filled lend record if the body fails.
  const MV_Status st = Failed(CheckRequestBody(context, client, mode, requestId, out, answer), answer, out);
  if (*answer != 0 && context.debug) {
    WriteErrLogFormat(SNCD_LOG, "Check Request: requestid = %lu", requestId);
    DebugDump(context);
  }
  return st;
}

MV_Status KALSNC_CancelRequest(SncContext& context, SncClient& client, std::uint32_t mode, std::uint32_t requestId,
                               MV_Status* answer) {
  *answer = 0;
  const MV_Status st = Failed(CancelRequestBody(context, client, mode, requestId, answer), answer);
  if (*answer != 0 && context.debug) {
    WriteErrLogFormat(SNCD_LOG, "Cancel Request: requestid = %lu", requestId);
    DebugDump(context);
  }
  return st;
}

MV_Status KALSNC_Free(SncContext& context, SncClient& client, std::uint32_t mode, std::uint32_t resourceId,
                      MV_Status* answer) {
  *answer = 0;
  const MV_Status st = Failed(FreeBody(context, client, mode, resourceId, answer), answer);
  // Releasing a broken connection answers 0, so the mode is tested as well to get that case into
  // the debug log.
  if ((*answer != 0 || mode == SNC_FREE_BROKEN) && context.debug) {
    WriteErrLogFormat(SNCD_LOG, "Free: resourceid = %lu", resourceId);
    DebugDump(context);
  }
  return st;
}

// Checks the operation word, the client's state and the two texts, then hands over to one of three
// variants. Host and service name one pool, a service alone its pools on all hosts, and neither
// name means the whole table.
MV_Status KALSNC_Configure(SncContext& context, SncClient& client, std::uint32_t operationWord,
                           const std::string& host, const std::string& service, std::uint32_t count,
                           std::uint32_t maxWait, MV_Status* answer) {
  *answer = 0;
  // A bit outside the operation and the counter flag refuses the word as a whole, so nothing is
  // carried out in part.
  if ((operationWord & ~(SNC_CONFIG_OPERATION_MASK | SNC_CONFIG_RESET_COUNTERS)) != 0) {
    *answer = SNC_BAD_MODE;
    return 0;
  }
  if (client.connected == 0) {
    *answer = SNC_STATE;
    return 0;
  }
  // A host alone does not say which of its pools is meant.
  if (!host.empty() && service.empty()) {
    *answer = SNC_BAD_TEXT;
    return 0;
  }
  // Made canonical once here, so that the three variants search by the same names RequestBody
  // uses. It stays empty for an empty service, which the choice below depends on.
  const std::string pools = SncCanonicalService(service);
  if (!host.empty()) return KALSNC_ConfigureOne(context, operationWord, host, pools, count, maxWait, answer);
  if (pools.empty()) return KALSNC_ConfigureAll(context, operationWord, count, maxWait, answer);
  return KALSNC_ConfigureService(context, operationWord, pools, count, maxWait, answer);
}

// Adds the failure answer and the debug dump to ConfigureAllBody; the two variants below do the
// same for theirs.
MV_Status KALSNC_ConfigureAll(SncContext& context, std::uint32_t operationWord, std::uint32_t count,
                              std::uint32_t maxWait, MV_Status* answer) {
  const MV_Status st = Failed(ConfigureAllBody(context, operationWord, count, maxWait, answer), answer);
  if (*answer != 0 && context.debug) {
    WriteErrLogFormat(SNCD_LOG, "Configure All");
    DebugDump(context);
  }
  return st;
}

MV_Status KALSNC_ConfigureService(SncContext& context, std::uint32_t operationWord, const std::string& service,
                                  std::uint32_t count, std::uint32_t maxWait, MV_Status* answer) {
  const MV_Status st =
      Failed(ConfigureServiceBody(context, operationWord, service, count, maxWait, answer), answer);
  if (*answer != 0 && context.debug) {
    WriteErrLogFormat(SNCD_LOG, "Configure Service");
    DebugDump(context);
  }
  return st;
}

MV_Status KALSNC_ConfigureOne(SncContext& context, std::uint32_t operationWord, const std::string& host,
                              const std::string& service, std::uint32_t count, std::uint32_t maxWait,
                              MV_Status* answer) {
  const MV_Status st =
      Failed(ConfigureOneBody(context, operationWord, host, service, count, maxWait, answer), answer);
  if (*answer != 0 && context.debug) {
    WriteErrLogFormat(SNCD_LOG, "Configure One");
    DebugDump(context);
  }
  return st;
}

// Applies one operation to one pool. The counter reset and the new maximum wait come after the
// switch, so they can accompany any operation and are carried out even if it returned a failure.
MV_Status KALSNC_ModeConfigure(const SncContext& context, const SncHost& host, SncService& pool,
                               std::uint32_t operationWord, std::uint32_t count, std::uint32_t maxWait,
                               MV_Status* answer) {
  *answer = 0;
  MV_Status st = 0;
  switch (operationWord & SNC_CONFIG_OPERATION_MASK) {
    case SNC_CONFIG_SET: {
      // An unstable pool counts its lost connections among those to open.
      const std::uint32_t current = pool.unstable != 0 ? pool.numToConnect
                                                       : AddSaturated(pool.numConnect, pool.numToConnect);
      // An earlier removal that still waits for returning connections is superseded by the new
      // count, and RemoveConnections sets the debt afresh if one is needed.
      pool.numToDisconnect = 0;
      // With 3 open and 2 to open the pool stands at 5. Setting 8 adds 3 within the limit; setting
      // 4 removes 1, which comes off the count to open.
      if (current < count) {
        AddWithinLimit(context, host, pool, count - current);
      } else if (current > count) {
        // A pool set to 0 counts as not connected at once, though lent connections may still be
        // out. New requests that find none free are answered SNC_NO_CONNECTION instead of being
        // queued.
        if (count == 0) pool.connected = 0;
        st = RemoveConnections(host, pool, current - count, pool.unstable == 0, true, answer);
      }
      break;
    }
    case SNC_CONFIG_ADD: AddWithinLimit(context, host, pool, count); break;
    case SNC_CONFIG_REMOVE:
      // An unstable pool's count to open stands for its lost connections.
      st = RemoveConnections(host, pool, count, pool.unstable == 0, false, answer);
      break;
    case SNC_CONFIG_RETRY_NOW:
      // Clears the whole record of the failure together, so that no wait is left standing; the
      // statistics then report no retry time either.
      pool.failing = 0;
      pool.lastFailure = 0;
      pool.waitBeforeRetry = 0;
      break;
    // A re-read has nothing to do in this switch; ConfigurePool applies its count afterwards
    // through ResetKalsncContext.
    default: break;
  }
  if ((operationWord & SNC_CONFIG_RESET_COUNTERS) != 0) ResetCounters(pool);
  // 0 leaves the present value. Minutes are turned into seconds and capped: 71582788 minutes still
  // fit in 32 bits, one more gives the maximum.
  if (maxWait != 0) {
    pool.maxWaitBeforeRetry = maxWait > std::numeric_limits<std::uint32_t>::max() / kSecondsPerMinute
                                  ? std::numeric_limits<std::uint32_t>::max()
                                  : maxWait * kSecondsPerMinute;
  }
  return st;
}

// Brings a pool to the count its records now ask for. The gathered count is compared with the open
// connections, and the difference from the count to open is added or removed.
MV_Status ResetKalsncContext(const SncContext& context, const SncHost& host, SncService& pool) {
  const std::uint32_t gathered = pool.resetNumToConnect;
  // No record asks for this pool any longer, so it stops counting as connected, as when its count
  // is set to 0.
  if (gathered == 0) pool.connected = 0;
  pool.numToDisconnect = 0;
  // Signed, because a pool may have more open than the records ask for. With 3 gathered and 5 open
  // the target is -2; if 1 was still to open, 3 are in excess: that one is dropped and two are
  // closed.
  const std::int64_t target = pool.unstable != 0 ? std::int64_t{gathered}
                                                 : std::int64_t{gathered} - std::int64_t{pool.numConnect};
  // The count is used up here, so applying the pool again without a new re-read would not see it a
  // second time.
  pool.resetNumToConnect = 0;
  if (target > std::int64_t{pool.numToConnect}) {
    // With 8 gathered and 5 open the target is 3; if 1 is already to open, 2 more are added, as
    // far as the limit allows.
    AddWithinLimit(context, host, pool, static_cast<std::uint32_t>(target - pool.numToConnect));
  } else if (target < std::int64_t{pool.numToConnect}) {
    const auto excess = static_cast<std::uint32_t>(std::int64_t{pool.numToConnect} - target);
    // RemoveConnections sets an answer only when it may not wait for returning connections. Here
    // it may, so there is nothing to look at.
    MV_Status unused = 0;
    return RemoveConnections(host, pool, excess, true, true, &unused);
  }
  return 0;
}

// Needed before a re-read, since UpdateService adds to the counts and would otherwise build on old
// ones.
void ResetNumToConnect(SncContext& context) {
  for (SncHost& h : context.hostlist) {
    for (SncService& pool : h.servicelist) pool.resetNumToConnect = 0;
  }
}

// The outputs are emptied before the checks, so a refused call reports no totals and no records.
MV_Status KALSNC_StatsGet(SncContext& context, SncClient& client, std::uint32_t flags, std::uint32_t* connectTotal,
                          std::uint32_t* disconnectTotal, std::vector<SncStatsEntry>* records, MV_Status* answer) {
  *connectTotal = 0;
  *disconnectTotal = 0;
  records->clear();
  if ((flags & ~(SNC_STATS_RESET | SNC_STATS_LISTS)) != 0) {
    *answer = SNC_BAD_MODE;
    return 0;
  }
  if (client.connected == 0) {
    *answer = SNC_STATE;
    return 0;
  }
  const std::uint32_t now = SncNow();
  for (SncHost& h : context.hostlist) {
    for (SncService& pool : h.servicelist) {
      // Pools that are not connected are left out altogether: they give no record, and a reset
      // does not reach their counters.
      if (pool.connected == 0) continue;
      if ((flags & SNC_STATS_RESET) != 0) ResetCounters(pool);
      SncStatsEntry entry;
      FillStatsRecord(h, pool, now, &entry.record);
      // Each pair joins the client's thread id with the id it was given, the request id for a
      // waiting entry and the resource id for a lent connection. The waiting list is in queue
      // order.
      if ((flags & SNC_STATS_LISTS) != 0) {
        for (const SncWaitingEntry& w : pool.waiting)
          entry.queued.push_back(SncPair{w.clientThreadId, w.requestId});
        for (const SncGrantEntry& g : pool.inprocess)
          entry.granted.push_back(SncPair{g.clientThreadId, g.resourceId});
      }
      records->push_back(std::move(entry));
    }
  }
  // The records go out last pool first.
  std::reverse(records->begin(), records->end());
  *connectTotal = context.connectTotal;
  *disconnectTotal = context.disconnectTotal;
  // The totals have been copied out above, so the reply still shows the values from before the
  // reset.
  if ((flags & SNC_STATS_RESET) != 0) {
    context.connectTotal = 0;
    context.disconnectTotal = 0;
  }
  *answer = 0;
  return 0;
}

// Counts from 1 at the front of the queue, in step with the positions RequestBody hands out. 0
// means that the request is not in the list.
std::uint32_t PositionInQueue(const std::list<SncWaitingEntry>& waiting, std::uint32_t requestId) {
  std::uint32_t position = 0;
  for (const SncWaitingEntry& e : waiting) {
    ++position;
    if (e.requestId == requestId) return position;
  }
  return 0;
}

// Converts both texts for SncVersionAtLeast. The pool's text is done first, and if it fails
// *wanted is not written.
MV_Status VersionsConvert(const std::string& poolVersion, const std::string& requested, SncVersionTriple* pool,
                          SncVersionTriple* wanted) {
  auto split = [](const std::string& text, SncVersionTriple* v) -> MV_Status {
    *v = SncVersionTriple{};
    // No version given is not an error: the triple stays at its initial value and the parser is
    // not called.
    if (text.empty()) return 0;
    return MV_VersionSplit(0, text.c_str(), &v->letter, &v->major, &v->minor, nullptr);
  };
  if (MV_Status st = split(poolVersion, pool)) return st;
  return split(requested, wanted);
}

bool SncVersionAtLeast(const SncVersionTriple& a, const SncVersionTriple& b) {
  if (a.letter != b.letter) return a.letter > b.letter;
  if (a.major != b.major) return a.major > b.major;
  return a.minor >= b.minor;
}
