// The iterative pass: one function each for starting connects, serving the
// sessions, cleaning up after them, the pools' loss counting, the queues and
// the frame's next wait.
#include "snc_pass.h"

#include <algorithm>
#include <new>

#include "base/log.h"
#include "protocol/snc_wire.h"
#include "protocol/tr.h"
#include "protocol/trn.h"
#include "server/trsys.h"
#include "snc_connect.h"
#include "snc_dump.h"
#include "snc_unpack.h"
#include "sncd_status.h"

namespace {

void Removed(const SncHost& host, const SncService& service) {
  WriteErrLogFormat(SNCD_LOG, "Connection removed from %s (%s)", host.hostName.c_str(), service.serviceId.c_str());
}

// Counts one lost connection of the pool against its unstable-network window.
void CountLoss(SncHost* host, SncService* service, std::uint32_t now) {
  if (service->firstUnstableFailure == 0) {
    service->firstUnstableFailure = now;
    service->numUnstableLost = 0;
    service->unstable = 0;
  } else if (service->firstUnstableFailure + service->unstablePeriod < now) {
    if (service->unstable == 0) service->firstUnstableFailure = 0;
  } else if (service->unstable == 0) {
    ++service->numUnstableLost;
    if (service->unstablePeriod * service->unstableLost / SNC_SECONDS_PER_MINUTE == service->numUnstableLost) {
      service->unstable = 1;
      (void)SncUnstableNetwork(host, service);  // it logs what it finds
    }
  }
}

// A failure of the request protocol or of its transport (modules 275 to
// 281) is the session's own: its request could not be read whole or not
// answered. Any other failure is the daemon's, which the unpacker answered.
bool SessionFailure(MV_Status st) {
  const MV_Status module = st >> 8;
  return module >= (TRN_NO_SERVICE >> 8) && module <= (TRN_NO_MEMORY >> 8);
}

// The walk's texts of the unpackers' failures.
const char* UnpackerText(std::uint32_t code) {
  switch (code) {
    case SNC_CONNECT: return "SncTrIterative: SNCSER_Connect";
    case SNC_DISCONNECT: return "SncTrIterative: SNCSER_Disconnect";
    case SNC_REQUEST: return "SncTrIterative: SNCSER_Request";
    case SNC_CHECKREQUEST: return "SncTrIterative: SNCSER_CheckRequest";
    case SNC_CANCELREQUEST: return "SncTrIterative: SNCSER_CancelRequest";
    case SNC_FREE: return "SncTrIterative: SNCSER_Free";
    case SNC_CONFIGURE: return "SncTrIterative: SNCSER_Configure";
    default: return "SncTrIterative: SNCSER_StatsGet";
  }
}

// One session of the frame's list: its record on first sight, then its
// request, then what its end leaves behind. A failure returned here is the
// pass's; a session's own failure only ends that session.
MV_Status ServeSession(SncContext* context, TrSysConnection* rec) {
  if (rec->fresh != 0) {
    rec->fresh = 0;
    rec->app = new (std::nothrow) SncClient{};
    if (rec->app == nullptr) return MV_LogFailure(SNCD_LOG, SNCD_NO_MEMORY, "SncTrIterative: malloc(sncnetp)");
    // Only the daemon's own user and root may ask it for connections.
    if (!TrnTrustedLocalPeer(rec->desc)) {
      WriteErrLogFormat(SNCD_LOG, "SncTrIterative: untrusted peer");
      rec->closeA = 1;
    } else if (rec->trh != TR_NULL) {
      TrTimeout& recv = rec->trh->recv_timeout;
      TrTimeout& send = rec->trh->send_timeout;
      if (recv.sec == 0 && recv.usec == 0) recv.sec = SNC_SESSION_TIMEOUT;
      if (send.sec == 0 && send.usec == 0) send.sec = SNC_SESSION_TIMEOUT;
    }
  }
  auto* client = static_cast<SncClient*>(rec->app);
  if (client != nullptr && rec->ready != 0 && rec->closeA == 0 && rec->closeB == 0) {
    TrHeader header{};
    MV_Status result = GetTrRequest(rec->trh, &header);
    const char* text = "SncTrIterative: GetTrRequest";
    // A session that cannot be read or answered any more, or that sends what
    // is no request of this protocol, ends; the daemon serves on.
    bool ended = result != 0 && result != TR_END_OF_SESSION;
    if (result == TR_END_OF_SESSION) {
      rec->closeA = 1;
      result = 0;
    } else if (result == 0) {
      if (SncUnpacker unpack = SncUnpackerFor(header.code)) {
        result = unpack(context, rec);
        text = UnpackerText(header.code);
        ended = result != 0 && result != SNCD_BROKEN_CONNECTION &&
                (GetTrSockErr(rec->trh) != 0 || SessionFailure(result));
      } else if ((result = FlushTrData(rec->trh, 0)) != 0) {
        ended = true;  // not answered; its data is read so that the session stays in step
      }
    }
    if (result == SNCD_BROKEN_CONNECTION) {
      SncCleanState(context, client, true);
    } else if (ended) {
      WriteErrLog(SNCD_LOG, result, text);
      WriteErrLogFormat(SNCD_LOG, "Kalsncd: Client is dead");
      rec->closeB = 1;
      SncCleanState(context, client, false);
    } else if (result != 0) {
      return result;  // a daemon failure: the worker logged it
    }
  }
  if (client != nullptr && (rec->closeA != 0 || rec->closeB != 0)) {
    // A session that ended normally gives back what it still waited for or
    // held as well: nothing else would ever release it.
    if (rec->closeA != 0) SncCleanState(context, client, false);
    delete client;
    rec->app = nullptr;
  }
  return 0;
}

MV_Status WalkSessions(SncContext* context, MV_ListHandle connections) {
  TrnDesc* id = nullptr;
  TrSysConnection rec{};
  MV_Status g = MV_ListGetFirst(connections, &id, &rec);
  for (; g == 0; g = MV_ListGetNext(connections, &id, &rec)) {
    const MV_Status st = ServeSession(context, &rec);
    if (MV_Status u = MV_ListUpdateCurrent(connections, &id, &rec))
      return MV_LogFailure(SNCD_LOG, u, "SncTrIterative: MV_ListUpdateCurrent(nclist)");
    if (st != 0) return st;
  }
  if (g != MV_LIST_END) return MV_LogFailure(SNCD_LOG, g, "SncTrIterative: MV_ListGetNext(nclist)");
  return 0;
}

}  // namespace

MV_Status SncTrIterative(std::uint32_t ready, MV_ListHandle connections, const char* hostName,
                         std::uint32_t hostAddr, std::uint32_t clientAddr, std::int32_t* selectTimeout) {
  (void)ready;
  (void)hostName;
  (void)hostAddr;
  (void)clientAddr;
  *selectTimeout = -1;
  SncContext* context = SncContextGet();
  if (context == nullptr) return MV_LogFailure(SNCD_LOG, SNCD_NO_MEMORY, "SncTrIterative: SncContextGet");
  MV_Status st = ResourceToConnect(context);
  if (st == 0) st = ConnectionManagement(context);
  if (st == 0) st = WalkSessions(context, connections);
  if (st == 0) st = ProcessQueue(context);
  std::int32_t wait = -1;
  if (MV_Status w = WaitTime(context, &wait)) WriteErrLog(SNCD_LOG, w, "SncTrIterative: WaitTime");
  *selectTimeout = wait;
  SncContextSet(context);
  if (st != 0) {
    WriteErrLog(SNCD_LOG, st, "SncTrIterative: pass failed");
    if (context->debug) SncDumpContext(context);
  }
  return st;
}

MV_Status ResourceToConnect(SncContext* context) {
  const std::uint32_t now = SncNow();
  for (SncHost& host : context->hostlist) {
    for (SncService& s : host.servicelist) {
      const bool due = s.connecting == 0 && ((s.numToConnect > 0 && s.failing == 0) ||
                                             (s.failing != 0 && s.lastFailure + s.waitBeforeRetry <= now));
      if (!due) continue;
      s.connecting = 1;
      WriteErrLogFormat(SNCD_LOG,
                        "Trying to connect: Host = %s (%s)\n"
                        "                   Service = %s",
                        host.hostName.c_str(), host.dotted.c_str(), s.serviceId.c_str());
      SncConnectBlock block;
      block.head = context->head;
      block.iniFile = context->iniFile;
      block.inisection = s.inisection;
      block.hostName = host.hostName;
      block.logFile = context->logFile;
      block.nodeId = s.nodeId;
      block.connect_timeout = SncConnectTimeout(s);
      block.request_chunk_size = context->request_chunk_size;
      TrnDesc* pipe = nullptr;
      const MV_Status st = SncRemoteConnection(block, &pipe);
      if (st == SNCD_CONNECT_SETUP_FAIL || st == SNCD_CONNECT_SIGNAL_FAIL)
        return SncFailConnection(context, host.dotted, s.serviceId);
      if (st != 0) {
        s.connecting = 0;  // else the pool would wait for a connect that never began
        return MV_LogFailure(SNCD_LOG, st, "ResourceToConnect: SncRemoteConnection");
      }
      s.lastForkTime = now;
      SncSocketPair pair;
      pair.pipe = pipe->handle;
      pair.desc = pipe;
      pair.dotted = host.dotted;
      pair.hostName = host.hostName;
      pair.serviceId = s.serviceId;
      pair.startTime = now;
      pair.connect_timeout = SncConnectTimeout(s);
      context->socketpairlist.push_back(std::move(pair));
      return 0;
    }
  }
  return 0;
}

void SncCleanState(SncContext* context, SncClient* client, bool broken) {
  if (client->waiting == 0 && client->granted == 0) return;
  SncHost* host = SncHostFind(*context, client->dotted);
  SncService* service = host != nullptr ? SncServiceFind(*host, client->serviceId) : nullptr;
  if (service == nullptr) {
    WriteErrLog(SNCD_LOG, MV_LIST_NOT_FOUND,
                host == nullptr ? "SncCleanState: MV_ListGet(hostlist)"
                                : "SncCleanState: MV_ListGet(servicelist)");
    if (context->debug) SncDumpContext(context);
    return;
  }
  if (client->waiting != 0) {
    client->waiting = 0;
    auto it = std::find_if(service->waiting.begin(), service->waiting.end(),
                           [client](const SncWaitingEntry& e) { return e.requestId == client->requestId; });
    if (it != service->waiting.end()) {
      if (it->sfd != SNC_NO_SOCKET) {
        if (service->numToDisconnect > 0) {
          --service->numToDisconnect;
          (void)SncDecreaseConnection(it->sfd, service);  // it logs what fails
          Removed(*host, *service);
        } else {
          service->freesfdlist.push_back(it->sfd);
        }
      }
      service->waiting.erase(it);
    }
    client->requestId = 0;
  }
  if (client->granted != 0) {
    WriteErrLogFormat(SNCD_LOG,
                      "Found dead connection: Host = %s (%s)\n"
                      "                       Service = %s",
                      host->hostName.c_str(), host->dotted.c_str(), service->serviceId.c_str());
    client->granted = 0;
    if (broken) SncCountUp(service->freeDeadCount);
    service->inprocess.remove_if([client](const SncGrantEntry& e) { return e.resourceId == client->resourceId; });
    (void)SncDecreaseConnection(client->sfd, service);  // it logs what fails
    Removed(*host, *service);
    if (service->numToDisconnect > 0) --service->numToDisconnect;
    else ++service->numToConnect;  // the pool opens a replacement
    client->resourceId = 0;
    client->sfd = SNC_NO_SOCKET;
    CountLoss(host, service, SncNow());
  }
}

MV_Status SncUnstableNetwork(SncHost* host, SncService* service) {
  const std::uint32_t n = service->numConnect;
  service->connected = 0;
  service->numToConnect += n;
  for (std::uint32_t i = 0; i < n && !service->freesfdlist.empty(); ++i) {
    const int sfd = service->freesfdlist.front();
    service->freesfdlist.pop_front();
    (void)SncDecreaseConnection(sfd, service);  // it logs what fails
    Removed(*host, *service);
  }
  // The lent ones are closed when they come back.
  if (service->numConnect > 0) service->numToDisconnect = service->numConnect;
  if (service->failing == 0) {
    service->failing = 1;
    ++service->numConnectFail;
  }
  service->connecting = 0;
  service->lastFailure = SncNow();
  service->waitBeforeRetry = std::min(service->unstableWaitBeforeRetry, service->maxWaitBeforeRetry);
  if (service->waitBeforeRetry == SNC_SECONDS_PER_MINUTE)
    WriteErrLogFormat(SNCD_LOG,
                      "Kalsncd: Found %lu bad connections in %lu minutes\n\n"
                      "Unstable network: Host = %s (%s)\n"
                      "                  Service = %s\n"
                      "                  Retry in 1 minute",
                      service->numUnstableLost, service->unstablePeriod / SNC_SECONDS_PER_MINUTE,
                      host->hostName.c_str(), host->dotted.c_str(), service->serviceId.c_str());
  else
    WriteErrLogFormat(SNCD_LOG,
                      "Kalsncd: Found %lu bad connections in %lu minutes\n\n"
                      "Unstable network: Host = %s (%s)\n"
                      "                  Service = %s\n"
                      "                  Retry in %lu minutes",
                      service->numUnstableLost, service->unstablePeriod / SNC_SECONDS_PER_MINUTE,
                      host->hostName.c_str(), host->dotted.c_str(), service->serviceId.c_str(),
                      service->waitBeforeRetry / SNC_SECONDS_PER_MINUTE);
  return 0;
}

MV_Status ProcessQueue(SncContext* context) {
  for (SncHost& host : context->hostlist) {
    for (SncService& s : host.servicelist) {
      for (SncWaitingEntry& e : s.waiting) {
        if (s.freesfdlist.empty()) break;
        if (e.sfd != SNC_NO_SOCKET) continue;
        e.sfd = s.freesfdlist.front();
        s.freesfdlist.pop_front();
      }
    }
  }
  return 0;
}

MV_Status WaitTime(const SncContext* context, std::int32_t* wait) {
  const std::uint32_t now = SncNow();
  std::int64_t w = -1;
  const auto lower = [&w](std::int64_t v) {
    if (w < 0 || v < w) w = v;
  };
  bool stopped = false;
  for (const SncHost& host : context->hostlist) {
    for (const SncService& s : host.servicelist) {
      if (s.numToConnect == 0 && s.failing == 0) continue;
      const std::uint32_t due = s.lastFailure + s.waitBeforeRetry;
      if (now < due) {
        lower(due - now);
      } else {
        w = SncConnectTimeout(s);
        stopped = true;
        break;
      }
    }
    if (stopped) break;
  }
  if (w != 0) {
    for (const SncSocketPair& p : context->socketpairlist) {
      const std::uint32_t due = p.startTime + p.connect_timeout;
      if (now < due) {
        lower(due - now);
      } else {
        // Its report is due: look again each second rather than spin until
        // it comes (ConnectionManagement gives it up when it stays away).
        lower(1);
        break;
      }
    }
  }
  *wait = static_cast<std::int32_t>(std::min<std::int64_t>(w, 0x7FFFFFFF));
  return 0;
}
