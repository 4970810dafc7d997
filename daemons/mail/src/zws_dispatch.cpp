// The dispatcher of queued requests and the TCP handlers: a request for an
// engine-to-engine node is carried by the local engine (an RNC call over a
// connection that the engine gets from the node connection daemon), tried
// again while no connection is ready, and then deleted, put back at the end
// of the queue or marked as not serviceable with a warning to the system
// operator.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "base/log.h"
#include "caldb/status.h"
#include "client/events.h"
#include "client/items.h"
#include "client/mailmsg.h"
#include "client/remote.h"
#include "client/requestq.h"
#include "client/timestamps.h"
#include "protocol/trcodes.h"
#include "zws/zw_notify.h"
#include "zws/zws.h"

namespace {

// The codes the dispatcher knows.
enum : std::uint32_t {
  kEventAttend = TRCODE_ZWSEVENTATTEND,
  kEventDeleted = TRCODE_ZWSEVENTDELETED,
  kEventCreated = TRCODE_ZWSEVENTCREATED,
  kItemDeleted = TRCODE_ZWSITEMDELETED,
  kItemModified = TRCODE_ZWSITEMMODIFIED,
  kNodeItemsGet = TRCODE_ZWSNODEITEMSGET,
  kAgendaGet = TRCODE_ZWSAGENDAGET,
  kAttendAdd = TRCODE_ZWSATTENDADD,
  kInstanceModified = TRCODE_ZWSINSTANCEMODIFIED,
  kEventModified = TRCODE_ZWSEVENTMODIFIED,
  // Handled together with kNotifyOther in ProcessRequest: both go to ZWREQ_Notify without a look
  // at the remote node.
  kNotify = TRCODE_ZWSNOTIFYEVENT,
  kSecurityDeleted = TRCODE_ZWSSECURITYDELETED,
  kSecurityModified = TRCODE_ZWSSECURITYMODIFIED,
  kSecurityAdd = TRCODE_ZWSSECURITYADD,
  kNotifyOther = TRCODE_ZWSNOTIFYNEWEVENT,
  kInstanceAdded = TRCODE_ZWSINSTANCEADDED,
  kForeignerDeleted = TRCODE_ZWSFOREIGNERDELETED,
  kMailMessage = TRCODE_ZWSMAILMESSAGEPOST,
  kPersonalEventCreate = TRCODE_ZWSPERSONALEVENTCREATE,
};
constexpr std::uint32_t kInstanceModeAttendance = 1;
constexpr std::uint32_t kSynchKeySize = sizeof(KalSynchKey::key);
constexpr int kWarnNotConfigured = 1;
constexpr int kWarnNotRunning = 2;
// The sender address text of the warnings.
constexpr const char* kWarningSender = "kalvor";

// The formats use %lx, which needs an unsigned long, while the ids are 32-bit values; each such
// argument goes through here.
unsigned long Lx(std::uint32_t v) { return static_cast<unsigned long>(v); }

// --- The ids each call takes from the request ---

KalXAttendeeId AttendeeOf(const KalRequest& rq) {
  // data[0] and data[1] form the event id, data[2] the part that follows it, and dataXItemId
  // closes the key. The casts keep the lower 16 bits, so 0x00010002 would become 2.
  return KalXAttendeeId{{{rq.data[0], static_cast<std::uint16_t>(rq.data[1])},
                         static_cast<std::uint16_t>(rq.data[2])},
                        rq.dataXItemId};
}
KalSecurityKey SecurityKeyOf(const KalRequest& rq) {
  // The item of the request comes first, then the item built from data[0] and data[1], then
  // data[2] in full width.
  return KalSecurityKey{rq.dataXItemId,
                        {static_cast<std::uint16_t>(rq.data[0]), static_cast<std::uint16_t>(rq.data[1])},
                        rq.data[2]};
}

// --- Trace texts ---

void TraceDest(const ZwsTcpRow& row, const KalRequest& rq, std::uint16_t local) {
  WriteErrLogFormat(ZWS_LOG, "Queue request on node %d: request 0x%lx for %s destination node %d", local,
                    Lx(rq.requestId), row.call, rq.nodeId);
}
void TraceItemHalves(const ZwsTcpRow& row, const KalRequest& rq, std::uint16_t local) {
  WriteErrLogFormat(ZWS_LOG, "Queue request on node %d: request 0x%lx for %s (%d:%d) destination node %d", local,
                    Lx(rq.requestId), row.call, rq.dataXItemId.itemId, rq.dataXItemId.nodeId, rq.nodeId);
}
void TraceItemHalvesTwice(const ZwsTcpRow& row, const KalRequest& rq, std::uint16_t local) {
  TraceItemHalves(row, rq, local);
  TraceItemHalves(row, rq, local);
}
void TraceDataHalves(const ZwsTcpRow& row, const KalRequest& rq, std::uint16_t local) {
  // Prints data[1] before data[0], the reverse of the order in which SecurityKeyOf takes them.
  WriteErrLogFormat(ZWS_LOG, "Queue request on node %d: request 0x%lx for %s (%d:%d) destination node %d", local,
                    Lx(rq.requestId), row.call, static_cast<int>(rq.data[1]), static_cast<int>(rq.data[0]),
                    rq.nodeId);
}
void TraceInstanceMode(const ZwsTcpRow& row, const KalRequest& rq, std::uint16_t local) {
  // Only the attendance mode is shown by name; any other value is printed in hex. It is the same
  // word that ZWTCP_Handle passes on as the call's mode.
  if (rq.data[3] == kInstanceModeAttendance)
    WriteErrLogFormat(ZWS_LOG,
                      "Queue request on node %d: request 0x%lx for %s destination node %d, mode is "
                      "ZWSAPI_INSTMOD_ATTENDANCECHG",
                      local, Lx(rq.requestId), row.call, rq.nodeId);
  else
    WriteErrLogFormat(ZWS_LOG, "Queue request on node %d: request 0x%lx for %s destination node %d, mode is 0x%lx",
                      local, Lx(rq.requestId), row.call, rq.nodeId, Lx(rq.data[3]));
}

// --- The rows ---

const ZwsTcpRow kRows[] = {
    {kEventAttend, "ZWTCP_RemoteEventAttend", "RNC_EventAttend", true, false, TraceItemHalves,
     [](BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const KalRequest& rq, std::uint16_t,
        const KalSynchKey*) {
       const KalXAttendeeId id = AttendeeOf(rq);
       return RNC_EventAttend(ba, access, mode, rq.nodeId, &id, nullptr);
     }},
    {kEventDeleted, "ZWTCP_RemoteEventDeleted", "RNC_EventDeleted", true, false, TraceDest,
     [](BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const KalRequest& rq, std::uint16_t,
        const KalSynchKey*) {
       // This request carries both halves of the event id, so the local node is not used. The
       // creation time goes along as well.
       const KalXId event{rq.data[0], static_cast<std::uint16_t>(rq.data[1])};
       return RNC_EventDeleted(ba, access, mode, rq.nodeId, &event, static_cast<std::uint16_t>(rq.data[2]),
                               &rq.dataXItemId, rq.createdTime, nullptr);
     }},
    {kEventCreated, "ZWTCP_RemoteEventCreated", "RNC_EventCreated", true, false, TraceDest,
     [](BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const KalRequest& rq, std::uint16_t local,
        const KalSynchKey*) {
       // Only data[0] comes from the request. The other half is the local node, so the event is
       // taken as one of this node's own.
       const KalXId event{rq.data[0], local};
       return RNC_EventCreated(ba, access, mode, rq.nodeId, &event, nullptr);
     }},
    {kItemDeleted, "ZWTCP_RemoteItemDeleted", "RNC_ItemDeleted", true, false, TraceItemHalvesTwice,
     [](BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const KalRequest& rq, std::uint16_t,
        const KalSynchKey*) {
       // Two items are involved: the deleted one is the request's own item, and the replacing one
       // is packed into data[0] and data[1].
       const KalXItemId replacing{static_cast<std::uint16_t>(rq.data[0]), static_cast<std::uint16_t>(rq.data[1])};
       return RNC_ItemDeleted(ba, access, mode, rq.nodeId, &rq.dataXItemId, &replacing, rq.createdTime, nullptr);
     }},
    {kItemModified, "ZWTCP_RemoteItemModified", "RNC_ItemModified", false, false, TraceItemHalves,
     [](BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const KalRequest& rq, std::uint16_t,
        const KalSynchKey*) {
       return RNC_ItemModified(ba, access, mode, rq.nodeId, &rq.dataXItemId, nullptr, nullptr);
     }},
    {kNodeItemsGet, "ZWTCP_RemoteNodeItemsGet", "RNC_NodeItemsGet", false, false, TraceDest,
     [](BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const KalRequest& rq, std::uint16_t,
        const KalSynchKey*) { return RNC_NodeItemsGet(ba, access, mode, rq.nodeId, nullptr); }},
    {kAttendAdd, "ZWTCP_RemoteAttendAdd", "RNC_AttendAdd", true, false, TraceItemHalves,
     [](BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const KalRequest& rq, std::uint16_t,
        const KalSynchKey*) {
       const KalXAttendeeId id = AttendeeOf(rq);
       return RNC_AttendAdd(ba, access, mode, rq.nodeId, &id, nullptr);
     }},
    {kInstanceModified, "ZWTCP_RemoteInstanceModified", "RNC_InstanceModified", true, false, TraceInstanceMode,
     [](BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const KalRequest& rq, std::uint16_t,
        const KalSynchKey*) {
       const KalXInstanceId id{{rq.data[0], static_cast<std::uint16_t>(rq.data[1])},
                               static_cast<std::uint16_t>(rq.data[2])};
       return RNC_InstanceModified(ba, access, mode, rq.nodeId, &id, nullptr);
     }},
    {kEventModified, "ZWTCP_RemoteEventModified", "RNC_EventModified", true, false, TraceDest,
     [](BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const KalRequest& rq, std::uint16_t,
        const KalSynchKey*) {
       const KalXId event{rq.data[0], static_cast<std::uint16_t>(rq.data[1])};
       return RNC_EventModified(ba, access, mode, rq.nodeId, &event, nullptr);
     }},
    {kSecurityDeleted, "ZWTCP_RemoteSecurityDeleted", "RNC_SecurityDeleted", true, false, TraceDataHalves,
     [](BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const KalRequest& rq, std::uint16_t,
        const KalSynchKey*) {
       const KalSecurityKey key = SecurityKeyOf(rq);
       return RNC_SecurityDeleted(ba, access, mode, rq.nodeId, &key, rq.createdTime, nullptr);
     }},
    {kSecurityModified, "ZWTCP_RemoteSecurityModified", "RNC_SecurityModified", false, false, TraceDataHalves,
     [](BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const KalRequest& rq, std::uint16_t,
        const KalSynchKey*) {
       const KalSecurityKey key = SecurityKeyOf(rq);
       return RNC_SecurityModified(ba, access, mode, rq.nodeId, &key, nullptr);
     }},
    {kInstanceAdded, "ZWTCP_RemoteInstanceAdded", "RNC_InstanceAdded", true, false, TraceDest,
     [](BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const KalRequest& rq, std::uint16_t local,
        const KalSynchKey*) {
       // As with a created event, the local node completes the id; data[1] is not used, and
       // data[2] gives the instance part.
       const KalXInstanceId id{{rq.data[0], local}, static_cast<std::uint16_t>(rq.data[2])};
       return RNC_InstanceAdded(ba, access, mode, rq.nodeId, &id, nullptr);
     }},
    {kForeignerDeleted, "ZWTCP_RemoteForeignerDeleted", "RNC_ForeignerDeleted", true, true, TraceItemHalves,
     [](BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const KalRequest& rq, std::uint16_t,
        const KalSynchKey* key) {
       // This row alone has its second flag set, so ZWTCP_Handle reads the synch key from the
       // request's stream before the call. The other rows ignore the key they are given.
       const KalXItemId item{static_cast<std::uint16_t>(rq.data[0]), static_cast<std::uint16_t>(rq.data[1])};
       return RNC_ForeignerDeleted(ba, access, mode, rq.nodeId, key, &item, rq.createdTime, nullptr);
     }},
};

// Puts all rows behind one function pointer, so that replacing g_calls.rnc catches every engine
// call without touching the table of rows.
MV_Status RowCall(const ZwsTcpRow& row, BaseAccess* ba, std::uint32_t access, std::uint32_t mode,
                  const KalRequest& rq, std::uint16_t local, const KalSynchKey* key) {
  return row.invoke(ba, access, mode, rq, local, key);
}

MV_Status ClientItemIdxGetSysop(BaseAccess* ba, KalXItemId* id) { return ItemIdxGetSysop(ba, id); }

// The entries are matched to the fields of ZwsCalls by position alone, so their order must follow
// the struct.
constexpr ZwsCalls kClientCalls = {
    RequestDelete,         RequestGetById,     RequestWrite,         NodeGetById, TimeStampGetCurrent,
    ClientItemIdxGetSysop, MailMessagePostOne, StreamByRequestIdGet, RowCall,     ZwsSleep,
};

// The copy in use: the dispatcher makes its engine calls and its sleeps through it. A change made
// through ZwsCallsGet lasts until ZwsCallsReset and affects every request in the process.
ZwsCalls g_calls = kClientCalls;

// Returns st unchanged, so that a failure can be logged and returned in one statement.
MV_Status Logged(MV_Status st, const std::string& text) {
  WriteErrLog(ZWS_LOG, st, text.c_str());
  return st;
}

// Reads the request anew and marks it not serviceable; a request that went
// meanwhile is no failure.
MV_Status MarkCannotService(const ZwsDispatch& d, std::uint32_t requestId) {
  KalRequest now{};
  MV_Status st = g_calls.requestGetById(d.ba, 0, &requestId, &now);
  if (st == CAL_REQUEST_NOT_FOUND) return 0;
  if (st != 0) return Logged(st, "TCPProcessRequestStruct: RequestGetById");
  // ProcessRequest passes over any request that is not waiting, so this mark keeps the request
  // from being tried again. The record just read is written back, not the caller's older copy.
  now.status = KAL_RQ_UNSERVICEABLE;
  if ((st = g_calls.requestWrite(d.ba, 0, &now)) != 0) return Logged(st, "TCPProcessRequestStruct: RequestWrite");
  return 0;
}

// daemonDown only picks the longer text. Output beyond the buffer is cut off by snprintf.
void LogCantService(MV_Status last, const std::string& step, const KalRequest& rq, bool daemonDown) {
  char text[512];
  std::snprintf(text, sizeof text,
                daemonDown
                    ? "%s\n                        -> Request 0x%lx for NodeId %d, status set to CANTSERVICE"
                      "\n                        -> kalsncd daemon is down"
                    : "%s\n                        -> Request 0x%lx for NodeId %d, status set to CANTSERVICE",
                step.c_str(), Lx(rq.requestId), rq.nodeId);
  WriteErrLog(ZWS_LOG, last, text);
}

}  // namespace

ZwsCalls& ZwsCallsGet() { return g_calls; }
void ZwsCallsReset() { g_calls = kClientCalls; }

// An added security record uses the row of a modified one, so its log lines carry that handler's
// name. Null means there is no row: the codes with a branch of their own in ProcessRequest, and
// unknown ones.
const ZwsTcpRow* ZwsTcpRowOf(std::uint32_t code) {
  if (code == kSecurityAdd) code = kSecurityModified;
  for (const ZwsTcpRow& row : kRows)
    if (row.code == code) return &row;
  return nullptr;
}

const char* ZwsTraceName(std::uint32_t code) {
  switch (code) {
    case kEventAttend: return "TRCODE_ZWSEVENTATTEND";
    case kEventDeleted: return "TRCODE_ZWSEVENTDELETED";
    case kEventCreated: return "TRCODE_ZWSEVENTCREATED";
    case kItemDeleted: return "TRCODE_ZWSITEMDELETED";
    case kItemModified: return "TRCODE_ZWSITEMMODIFIED";
    case kNodeItemsGet: return "TRCODE_ZWSNODEITEMSGET";
    case kAgendaGet: return "TRCODE_ZWSAGENDAGET";
    case kAttendAdd: return "TRCODE_ZWSATTENDADD";
    case kInstanceModified: return "TRCODE_ZWSINSTANCEMODIFIED";
    case kEventModified: return "TRCODE_ZWSEVENTMODIFIED";
    case kNotify:
    case kNotifyOther: return "TRCODE_ZWSNOTIFYNEWEVENT";
    case kSecurityDeleted: return "TRCODE_ZWSSECURITYDELETED";
    case kSecurityModified: return "TRCODE_ZWSSECURITYMODIFIED";
    case kSecurityAdd: return "TRCODE_ZWSSECURITYADD";
    case kInstanceAdded: return "TRCODE_ZWSINSTANCEADDED";
    case kForeignerDeleted: return "TRCODE_ZWSFOREIGNERDELETED";
    case kMailMessage: return "TRCODE_ZWSMAILMESSAGEPOST";
    case kPersonalEventCreate: return "TRCODE_ZWSPERSONALEVENTCREATE";
    default: return "INVALID";
  }
}

void TraceRequest(const char* name, std::uint16_t localNode, const KalRequest& rq) {
  WriteErrLogFormat(ZWS_LOG, "%s on Node %d ReqId 0x%lx destNode (%d)", name, localNode, Lx(rq.requestId),
                    rq.nodeId);
}

// Looks in the node list first and asks the engine only for a node not seen before. An entry stays
// until ProcessRequest erases it, and it also holds the time of the last warning. On failure
// access is left alone and no entry is made.
MV_Status GetRemoteNodeConnectType(const ZwsDispatch& d, std::uint16_t destNode, std::uint32_t* access) {
  if (auto it = d.remoteNodes->find(destNode); it != d.remoteNodes->end()) {
    *access = it->second.record.accessMethod;
    return 0;
  }
  WriteErrLogFormat(ZWS_LOG, "Adding remote node %ld into node %ld's node list.", static_cast<long>(destNode),
                    static_cast<long>(d.localNode));
  ZwsRemoteEntry entry;
  if (MV_Status st = g_calls.nodeGetById(d.ba, 0, destNode, &entry.record); st != 0)
    return Logged(st, "GetRemoteNodeConnectType: NodeGetById");
  *access = entry.record.accessMethod;
  // The dispatcher never needs the node's password: it is not kept.
  std::memset(entry.record.passWord, 0, sizeof entry.record.passWord);
  (*d.remoteNodes)[destNode] = entry;
  return 0;
}

namespace {

ZwNotifyContext ZwNotifyContextOf(const ZwsDispatch& d) {
  ZwNotifyContext c;
  c.ba = d.ba;
  c.localNode = d.localNode;
  c.password = d.password;
  c.ini = d.ini;
  c.cfg = d.cfg;
  c.mail = d.mail;
  c.tzRules = d.tzRules;
  return c;
}

}  // namespace

// Finds the access method, skips requests that are not waiting, and picks the handler by code and
// method. The handlers settle the request in the queue themselves, so 0 means that it was dealt
// with or passed over, not that the remote node took it.
MV_Status ProcessRequest(const ZwsDispatch& d, const KalRequest& rq) {
  // The mail value stands for the codes that skip the lookup below, so tcp is false for them.
  std::uint32_t access = KAL_RN_MAIL;
  const std::uint32_t code = rq.trCode;
  const bool mailOnly = code == kNotify || code == kNotifyOther || code == kMailMessage;
  if (!mailOnly) {
    if (MV_Status st = GetRemoteNodeConnectType(d, rq.nodeId, &access); st != 0)
      return Logged(st, "ZW ProcessRequest: GetRemoteNodeConnectType");
  }
  // Not a failure: the request is left untouched and the caller sees 0.
  if (rq.status != KAL_RQ_WAITING) {
    if (d.cfg->trace)
      WriteErrLogFormat(ZWS_LOG, "%lu<-wrong status of request structure", static_cast<unsigned long>(rq.status));
    return 0;
  }
  if (d.cfg->trace) TraceRequest(ZwsTraceName(code), d.localNode, rq);
  // A bit test, so a node that has the engine bit along with others goes over TCP.
  const bool tcp = (access & KAL_RN_ENGINE) != 0;
  MV_Status st = 0;
  std::string handler;
  if (code == kNotify || code == kNotifyOther) {
    handler = "ZWREQ_Notify";
    st = ZWREQ_Notify(ZwNotifyContextOf(d), rq);
  } else if (code == kMailMessage) {
    handler = "ZWREQ_MailMessage";
    st = ZWREQ_MailMessage(ZwNotifyContextOf(d), rq);
  } else if (code == kAgendaGet) {
    // This code has no row in the table, so for an engine node the request is deleted; only the
    // mail path has a handler for it.
    if (tcp) {
      if (d.cfg->trace)
        WriteErrLogFormat(ZWS_LOG,
                          "Invalid access method (TCPIP) reqId 0x%lx for an AGENDAGET - request not processed, "
                          "deleted",
                          Lx(rq.requestId));
      if ((st = g_calls.requestDelete(d.ba, 0, &rq.requestId)) != 0)
        return Logged(st, "ZW ProcessRequest: RequestDeleteById");
      return 0;
    }
    handler = "ZWREQ_RemoteAgendaGet";
    st = ZwsMailHandlerInterim(d, rq, handler.c_str());
  } else if (code == kPersonalEventCreate) {
    handler = tcp ? "ZWTCP_RemotePersonalEventCreate" : "ZWREQ_RemotePersonalEventCreate";
    st = tcp ? ZWTCP_RemotePersonalEventCreate(d, rq) : ZwsMailHandlerInterim(d, rq, handler.c_str());
  } else if (const ZwsTcpRow* row = ZwsTcpRowOf(code); row != nullptr) {
    if (tcp) {
      handler = row->handler;
      st = ZWTCP_Handle(*row, d, rq);
    } else {
      // The mail handlers are named as the TCP ones with ZWREQ_ in front.
      handler = std::string("ZWREQ_") + (row->handler + std::strlen("ZWTCP_"));
      // The general rule would give ZWREQ_RemoteInstanceAdded; this one name is shorter. The rule
      // cuts six characters, so each row's handler must begin with ZWTCP_.
      if (code == kInstanceAdded) handler = "ZWREQ_RemoteInstanceAdd";
      st = ZwsMailHandlerInterim(d, rq, handler.c_str());
    }
  } else {
    WriteErrLogFormat(ZWS_LOG, "Invalid code (0x%lx) in request structure reqId 0x%lx", Lx(code),
                      Lx(rq.requestId));
    handler = "ZWREQ_InvalidCode";
    st = ZWREQ_InvalidCode(d, rq);
  }
  // The stored method is out of date. Erasing the entry makes the next request for this node read
  // it anew, while this one stays in the queue. The warning time is lost with the entry.
  if (st == CAL_RQ_ACCESS_METHOD) {
    d.remoteNodes->erase(rq.nodeId);
    if (d.cfg->trace) WriteErrLogFormat(ZWS_LOG, "Remote node %d: access method was changed", rq.nodeId);
    return 0;
  }
  if (st != 0) return Logged(st, "ZW ProcessRequest: " + handler);
  return 0;
}

// Makes the engine call, repeats it while no connection is ready, and leaves the fate of the
// request to TCPProcessRequestStruct. A failed engine call therefore does not come back as a
// failure once the request is settled; only trouble with the queue or a changed access method
// does.
MV_Status ZWTCP_Handle(const ZwsTcpRow& row, const ZwsDispatch& d, const KalRequest& rq) {
  // data counts from 0, so the fourth word is data[3].
  const std::uint32_t mode = row.modeFromData4 ? rq.data[3] : 0;
  if (d.cfg->trace) row.trace(row, rq, d.localNode);
  const std::string step = std::string(row.handler) + ": " + row.call;
  KalSynchKey key{};
  MV_Status st = 0;
  // The text for the log: the engine call by default, replaced when reading the key is what
  // failed.
  std::string failed = step;
  if (row.needsSynchKey) {
    std::uint32_t size = 0;
    // On failure the engine call is skipped, and this status is put into a class just like one
    // from the call itself.
    st = g_calls.streamByRequestIdGet(d.ba, 0, rq.requestId, key.key, kSynchKeySize, &size);
    // Ends the key with a zero even when the stream filled the whole buffer.
    key.key[kSynchKeySize - 1] = '\0';
    if (st != 0) failed = std::string(row.handler) + ": StreamByRequestIdGet(synchKey)";
  }
  if (st == 0) {
    // A setting of 0 or less still gives one attempt; otherwise st would stay 0 and the request
    // would be deleted without having been sent.
    const int tries = d.cfg->snctries > 0 ? d.cfg->snctries : 1;
    // The first call places the request; the later ones use KAL_RNC_CHECK to ask about it instead
    // of placing it again.
    std::uint32_t access = ZWS_ACCESS_REQUEST_FRONT;
    for (int t = 1; t <= tries; ++t) {
      st = g_calls.rnc(row, d.ba, access, mode, rq, d.localNode, &key);
      if (st == 0 || ZwsTcpClassOf(st) != ZwsTcpClass::kRetry) break;
      // Runs after each busy answer, the last one included: with 10 tries and 2 seconds, about 20
      // seconds pass before the cancel. As this is ZwsSleep, a stop can end the thread here.
      g_calls.sleep(static_cast<std::uint32_t>(d.cfg->sncbusysleep));
      access = KAL_RNC_CHECK;
      if (t == tries) {
        // Withdraws the call after the last try. Its result goes into c, so st keeps the busy
        // status and the request is put back in the queue; a failed cancel is only logged.
        const MV_Status c = g_calls.rnc(row, d.ba, KAL_RNC_CANCEL, mode, rq, d.localNode, &key);
        if (c != 0) {
          if (row.code == kNodeItemsGet)
            WriteErrLogFormat(ZWS_LOG, "Request 0x%lx for nodeId %d", Lx(rq.requestId), rq.nodeId);
          WriteErrLog(ZWS_LOG, c, (step + " (CANCEL)").c_str());
        }
      }
    }
  }
  if (MV_Status r = TCPProcessRequestStruct(d, st, failed, rq); r != 0)
    return Logged(r, std::string(row.handler) + ": TCPProcessRequestStruct");
  return 0;
}

MV_Status RemotePersonalEventCreate() {
  WriteErrLogFormat(ZWS_LOG, "temporary version of RemotePersonalEventCreate() called (tpercre)");
  return 0;
}

MV_Status ZWTCP_RemotePersonalEventCreate(const ZwsDispatch& d, const KalRequest& rq) {
  (void)RemotePersonalEventCreate();
  // A request that has already gone needs no deletion, so that status counts as success.
  if (MV_Status st = g_calls.requestDelete(d.ba, 0, &rq.requestId); st != 0 && st != CAL_REQUEST_NOT_FOUND)
    return Logged(st, "ZWTCP_RemotePersonalEventCreate : RequestDeleteById");
  return 0;
}

// Turns the status of the engine call into the request's fate: deleted, put back as waiting, or
// marked not serviceable. The result tells whether that worked; only a changed access method is
// handed back as it came, for ProcessRequest.
MV_Status TCPProcessRequestStruct(const ZwsDispatch& d, MV_Status last, const std::string& step,
                                  const KalRequest& rq) {
  MV_Status st = 0;
  const char* failed = nullptr;
  switch (ZwsTcpClassOf(last)) {
    case ZwsTcpClass::kSuccess:
    case ZwsTcpClass::kDelete: {
      const bool success = last == 0;
      // A refusal of this class is final, so trying again would not help, and the request is
      // deleted just as after success.
      st = g_calls.requestDelete(d.ba, 0, &rq.requestId);
      if (st != 0) {
        failed = success ? "TCPProcessRequestStruct: RequestDeleteById (2)"
                         : "TCPProcessRequestStruct: RequestDeleteById (1)";
        if (d.cfg->trace)
          WriteErrLogFormat(ZWS_LOG,
                            success ? "RequestDeleteById (2) request id 0x%lx, returned 0x%lx"
                                    : "RequestDeleteById request id 0x%lx, returned 0x%lx",
                            Lx(rq.requestId), Lx(st));
      }
      break;
    }
    case ZwsTcpClass::kRetry: {
      char text[512];
      std::snprintf(text, sizeof text,
                    "%s\n                        -> Request 0x%lx for NodeId %d, status set to NOTSERVICED",
                    step.c_str(), Lx(rq.requestId), rq.nodeId);
      WriteErrLog(ZWS_LOG, last, text);
      if ((st = RequestPushToEnd(d, rq.requestId)) != 0) failed = "TCPProcessRequestStruct: RequestPushToEnd";
      break;
    }
    case ZwsTcpClass::kCannotService: {
      LogCantService(last, step, rq, last == KAL_ENG_SNC_NOT_RUNNING);
      // Marked before any warning, so that trouble with the warning cannot leave the request
      // waiting.
      if ((st = MarkCannotService(d, rq.requestId)) != 0) return st;
      // For this status the request is marked, but no warning is sent.
      if (last == CAL_RN_CONNECTION_FAILED) return 0;
      auto it = d.remoteNodes->find(rq.nodeId);
      // GetRemoteNodeConnectType put the entry there earlier in ProcessRequest; a caller that
      // skips that step ends here with an error.
      if (it == d.remoteNodes->end()) {
        st = MV_LIST_NOT_FOUND;
        failed = "TCPProcessRequestStruct: MV_ListGet(zwNodeRec)";
        break;
      }
      std::uint32_t now = 0;
      if ((st = g_calls.timeStampGetCurrent(d.ba, 0, &now)) != 0) {
        failed = "TCPProcessRequestStruct: TimeStampGetCurrent";
        break;
      }
      // A warning time ahead of now (a clock set back) counts as long ago.
      const std::uint32_t since = now >= it->second.warnTime ? now - it->second.warnTime : UINT32_MAX;
      // A time of 0 means no warning yet. The gap must be exceeded: with 43200, a warning 43200
      // after the last is held back and one at 43201 is sent. The time is kept per remote node.
      if (it->second.warnTime == 0 || since > static_cast<std::uint32_t>(d.cfg->warninggap)) {
        // Set before the sending, so a warning that fails also holds back the next ones until the
        // gap is over.
        it->second.warnTime = now;
        SendWarningToSysop(d, last == CAL_RN_NO_POOL_CONNECTION ? kWarnNotConfigured : kWarnNotRunning,
                           rq.requestId, rq.nodeId, last);
      }
      return 0;
    }
    // The request is not changed here; it keeps its place until ProcessRequest has dropped the old
    // method.
    case ZwsTcpClass::kAccessChanged: return last;
    case ZwsTcpClass::kOther: {
      LogCantService(last, step, rq, false);
      if ((st = MarkCannotService(d, rq.requestId)) != 0) return st;
      // Not held back by warninggap: each request that ends in this class sends its own warning.
      SendWarningToSysop(d, kWarnNotConfigured, rq.requestId, rq.nodeId, last);
      return 0;
    }
  }
  // Shared end of the cases that break: a request that vanished meanwhile is settled, not failed.
  if (st == CAL_REQUEST_NOT_FOUND) return 0;
  if (st != 0 && failed != nullptr) WriteErrLog(ZWS_LOG, st, failed);
  return st;
}

// Reads the record anew, sets it to waiting and writes it. No position is given, so the place in
// the queue comes from the write itself. A missing request is returned as a failure here, which
// TCPProcessRequestStruct turns into 0.
MV_Status RequestPushToEnd(const ZwsDispatch& d, std::uint32_t requestId) {
  KalRequest rq{};
  MV_Status st = g_calls.requestGetById(d.ba, 0, &requestId, &rq);
  if (st != 0) return Logged(st, "RequestPushToEnd: RequestGetById");
  rq.status = KAL_RQ_WAITING;
  if ((st = g_calls.requestWrite(d.ba, 0, &rq)) != 0) return Logged(st, "RequestPushToEnd: RequestWrite");
  return 0;
}

// Builds the text for the kind, finds the system operator's item and posts the message to it. It
// returns nothing: a failure is only logged, because the request has been marked by then.
void SendWarningToSysop(const ZwsDispatch& d, int kind, std::uint32_t requestId, std::uint16_t remoteNode,
                        MV_Status status) {
  // Without an access handle the host is shown as an empty text.
  const char* host = d.ba != nullptr ? d.ba->host : "";
  char text[1024];
  if (kind == kWarnNotConfigured)
    std::snprintf(
        text, sizeof text,
        "\nA TCP-base node-to-node service is not configured.\n\n  Local host = %s\n  Local node = %ld\n"
        "  Remote node %ld\n  Error-code = 0x%lx\n  Request = 0x%lx (Not Serviced)\n\nIt may be necessary "
        "to stop, re-configure and re-start the kalsncd and kalzwsd daemon.\nSee snc.log for more "
        "information",
        host, static_cast<long>(d.localNode), static_cast<long>(remoteNode), Lx(status), Lx(requestId));
  else
    std::snprintf(
        text, sizeof text,
        "\nThe real-time, node-to-node connectivity service (kalsncd) is not currently available:\n\n"
        "  Local host = %s\n  Local node = %ld\n  Remote node %ld\n  Error-code = 0x%lx\n  Request = 0x%lx "
        "(Not Serviced)\n\nIt is necessary to start the kalsncd daemon. See snc.log for more information",
        host, static_cast<long>(d.localNode), static_cast<long>(remoteNode), Lx(status), Lx(requestId));
  if (d.cfg->trace)
    WriteErrLogFormat(ZWS_LOG, "WARNING: Sending a message to SYSOP for node %ld (request id 0x%lx):\n%s",
                      static_cast<long>(remoteNode), Lx(requestId), text);
  KalXItemId sysop{};
  // With no receiver there is nothing to post, so the function ends here; with trace on, the text
  // is already in the log.
  if (MV_Status st = g_calls.itemIdxGetSysop(d.ba, &sysop); st != 0) {
    WriteErrLog(ZWS_LOG, st, "SendWarningToSysop: ItemIdxGetSysop");
    return;
  }
  std::uint32_t posted = 0;
  if (MV_Status st = g_calls.mailMessagePostOne(d.ba, 0, kWarningSender, d.cfg->sysopmailpassword.c_str(), &sysop,
                                                text, &posted);
      st != 0)
    WriteErrLog(ZWS_LOG, st, "SendWarningToSysop: MailMessagePostOne");
}

MV_Status ZWREQ_InvalidCode(const ZwsDispatch& d, const KalRequest& rq) {
  WriteErrLogFormat(ZWS_LOG, "Invalid request has destNodeId %d, reqId 0x%lx", rq.nodeId, Lx(rq.requestId));
  // The request is deleted because no handler knows its code, and it would otherwise come up again
  // on every round of the queue.
  if (MV_Status st = g_calls.requestDelete(d.ba, 0, &rq.requestId); st != 0 && st != CAL_REQUEST_NOT_FOUND)
    return Logged(st, "ZWREQ_InvalidCode : RequestDeleteById");
  return 0;
}

MV_Status ZwsMailHandlerInterim(const ZwsDispatch& d, const KalRequest& rq, const char* handler) {
  WriteErrLogFormat(ZWS_LOG, "%s: mail transport is not built; request 0x%lx for node %d handed on", handler,
                    Lx(rq.requestId), rq.nodeId);
  KalRequest now = rq;
  now.status = KAL_RQ_HANDED_ON;
  // A request deleted in the meantime has nothing left to mark, so that status is not a failure.
  if (MV_Status st = g_calls.requestWrite(d.ba, 0, &now); st != 0 && st != CAL_REQUEST_NOT_FOUND)
    return Logged(st, std::string(handler) + ": RequestWrite");
  return 0;
}
