// The local nodes: one engine session per local node, signed on as the
// node's propagation operator, checked before every request and reopened
// with the node's own password when it no longer answers; and each node's
// table of remote nodes.
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/mv_list.h"
#include "base/ntsys.h"
#include "caldb/security.h"
#include "caldb/status.h"
#include "client/items.h"
#include "client/requestq.h"
#include "client/requests.h"
#include "client/signon.h"
#include "client/snc.h"
#include "host/kal_startup.h"
#include "server/zvx_service.h"
#include "zws/zws.h"

namespace {

constexpr std::uint32_t kClientKind = 0;
constexpr std::uint32_t kEchoSize = 10;
// BuildRemoteNodeList passes the first step and page size on its opening call, and the other pair
// on each call after it.
constexpr std::uint32_t kEnumStepFirst = 1;
constexpr std::uint32_t kEnumStepNext = 2;
constexpr std::uint32_t kEnumFirstPage = 100;
constexpr std::uint32_t kEnumNextPage = 50;
// The level ZWSBaseOpenGetVersion reports: 2 when the engine accepted the A_01_02 open, 1 when
// only the A_01_01 retry succeeded.
constexpr std::uint32_t kProtocolLevelNew = 2;
constexpr std::uint32_t kProtocolLevelOld = 1;

// Empty when the name cannot be read (success is 1 here, not 0); the open is then still tried,
// with an empty host name.
std::string LocalHostName() {
  NtSysUtsname u{};
  if (nt_sys_uname(&u) != 1) return {};
  return u.nodename;
}

MV_Status Logged(MV_Status st, const char* text) {
  WriteErrLog(ZWS_LOG, st, text);
  return st;
}

// The close status is dropped: callers are either reporting an earlier failure or discarding the
// session anyway.
void CloseSession(BaseAccess** ba) {
  if (*ba != nullptr) (void)SchedBaseClose(ba);
}

// Signs the session on as the node's propagation operator and sets the
// connection life: steps 4 to 6 of a node's opening, with the texts of the
// caller (prefix "FillLocalNodeStructs" or "CheckBaptr").
MV_Status SignOnAsOperator(BaseAccess* ba, const char* password, const ZwsConfig& cfg, const std::string& who,
                           std::string* failedStep) {
  // The operator's item id is read through the open session first, because the sign-on needs it.
  // On failure the session is left open, and closing it is the caller's job.
  KalXItemId zwsop{};
  MV_Status st = ItemIdxGetZWS(ba, &zwsop);
  if (st != 0) {
    *failedStep = who + ": ItemIdxGetZWS";
    return Logged(st, failedStep->c_str());
  }
  if ((st = ZWSSchedBaseOpenForItem(ba, &zwsop, password, 0)) != 0) {
    *failedStep = who + ": ZWSSchedBaseOpenForItem";
    return Logged(st, failedStep->c_str());
  }
  if ((st = SNC_ConnectionLifeSet(ba, 0, cfg.sncreconnect ? KAL_SNC_LIFE_ON_DEMAND : KAL_SNC_LIFE_KEEP)) != 0) {
    *failedStep = who + (cfg.sncreconnect ? ": SNC_ConnectionLifeSet(DEMAND)" : ": SNC_ConnectionLifeSet");
    return Logged(st, failedStep->c_str());
  }
  return 0;
}

}  // namespace

ZwsLocalNode::~ZwsLocalNode() {
  // Writing through a volatile pointer keeps the compiler from dropping the wipe of an object that
  // is about to go. The whole buffer is cleared, but the session is not closed here:
  // CloseLocalNodeConnections must run before.
  volatile char* p = password.data();
  for (std::size_t i = 0; i < password.size(); ++i) p[i] = 0;
}

MV_Status ZWSBaseOpenGetVersion(BaseAccess** ba, std::uint16_t node, const char* ini, const char* section,
                                std::uint32_t* level) {
  const std::string host = LocalHostName();
  std::uint16_t id = node;
  MV_Status st = SchedBaseOpenExt(ba, KAL_KEEP_LOGGING | A_01_02, &id, ini, section, host.c_str());
  std::uint32_t opened = kProtocolLevelNew;
  // Only an unknown version leads to a second try with the older protocol; any other failure goes
  // straight to the caller.
  if (st == CAL_DB_VERSION_UNKNOWN) {
    CloseSession(ba);
    // The first open received the address of id and may have changed it, so the retry starts again
    // from the node asked for.
    id = node;
    st = SchedBaseOpenExt(ba, KAL_KEEP_LOGGING | A_01_01, &id, ini, section, host.c_str());
    opened = kProtocolLevelOld;
  }
  if (st != 0) {
    CloseSession(ba);
    return st;
  }
  char version[8] = {};
  EngineVersionGet(version);
  // A session that cannot identify itself is closed too, so a failing return never leaves one for
  // the caller to close.
  if ((st = ClientIdentifyToServer(*ba, kClientKind, "kalengd", version, nullptr)) != 0) {
    CloseSession(ba);
    return st;
  }
  // Written on success only; ZWSBaseOpen passes null because it has no use for the level.
  if (level != nullptr) *level = opened;
  return 0;
}

MV_Status ZWSBaseOpen(BaseAccess** ba, std::uint16_t node, const char* ini, const char* section) {
  return ZWSBaseOpenGetVersion(ba, node, ini, section, nullptr);
}

// Tests that the node can be opened and accepts the client's identification. It does not sign on,
// so a true result says nothing about the password.
bool ZWSBaseOpenCheck(std::uint16_t node, const char* ini, const char* section) {
  BaseAccess* ba = nullptr;
  if (ZWSBaseOpen(&ba, node, ini, section) != 0) return false;
  CloseSession(&ba);
  return true;
}

MV_Status ZWSSchedBaseOpenForItem(BaseAccess* ba, const KalXItemId* item, const char* password,
                                  std::uint32_t flags) {
  // The password travels scrambled wherever the engine takes it so (the
  // library falls back for an older engine): it is never on the wire in
  // the clear.
  return SchedBaseOpenForItem(ba, item, password, flags | PassWordCheckValueGet(password) | KAL_SIGNON_SCRAMBLED);
}

MV_Status FillLocalNodeStructs(const std::vector<std::uint16_t>& ids, ZwsLocalNodes* nodes, const char* ini,
                               const ZwsConfig& cfg, std::string* failedStep) {
  // The nodes are built in a local list and moved to the caller at the end, so a failure leaves
  // *nodes as it was.
  ZwsLocalNodes made;
  for (std::uint16_t id : ids) {
    auto node = std::make_unique<ZwsLocalNode>();
    node->nodeId = id;
    WriteErrLogFormat(ZWS_LOG, "Local Node Id is %d", id);
    made.push_back(std::move(node));
  }
  MV_Status st = 0;
  for (auto& node : made) {
    // A failure here does not stop the opening, so failedStep can hold a text although the
    // function returns 0; the returned status decides.
    if (SetServiceRunningStatus(1, 3) != 0) *failedStep = "FillLocalNodeStructs: SetServiceRunningStatus";
    if ((st = ZWSBaseOpen(&node->session, node->nodeId, ini, cfg.section.c_str())) != 0) {
      WriteErrLogFormat(ZWS_LOG, "Trying ZWSBaseOpen Node: %d", node->nodeId);
      *failedStep = "FillLocalNodeStructs: ZWSBaseOpen (1)";
      (void)Logged(st, failedStep->c_str());
      break;
    }
    // The password is read from the session before the sign-on that uses it, and stays in the node
    // so that CheckBaptr can sign on again later.
    if ((st = SpecialInfoGet(node->session, 0, nullptr, node->password.data(),
                             static_cast<std::uint16_t>(node->password.size()))) != 0) {
      *failedStep = "FillLocalNodeStructs: SpecialInfoGet";
      (void)Logged(st, failedStep->c_str());
      break;
    }
    // The buffer is used as a C string from here on, so its last byte is forced to zero in case
    // the call filled it completely.
    node->password.back() = '\0';
    if ((st = SignOnAsOperator(node->session, node->password.data(), cfg, "FillLocalNodeStructs", failedStep)) !=
        0)
      break;
    // The remote nodes are read once, at this point; a later reopening by CheckBaptr keeps the
    // table as it is.
    if ((st = BuildRemoteNodeList(node->session, node->nodeId, &node->remoteNodes)) != 0) {
      *failedStep = "FillLocalNodeStructs: BuildRemoteNodesList";
      (void)Logged(st, failedStep->c_str());
      break;
    }
  }
  // One failing node gives up the whole list. Nodes the loop never reached have no session and are
  // skipped by the close.
  if (st != 0) {
    (void)CloseLocalNodeConnections(&made);
    return st;
  }
  *nodes = std::move(made);
  return 0;
}

MV_Status CheckBaptr(ZwsLocalNode* node, const char* ini, const ZwsConfig& cfg) {
  // Exactly kEchoSize (10) characters without a terminator; the echo is sent by length, not as a
  // string.
  char data[kEchoSize] = {'k', 'a', 'l', 'z', 'w', 's', 'e', 'c', 'h', 'o'};
  char echo[kEchoSize] = {};
  // Only the status of the echo counts; the returned bytes are not compared.
  if (node->session != nullptr && ServiceEcho(node->session, data, echo, kEchoSize) == 0) return 0;
  if (cfg.trace) WriteErrLogFormat(ZWS_LOG, "CheckBaptr: ServiceEcho. Failed, will attempt new SchedBaseOpen\n");
  // From here the old session pointer is dead. Code that kept a copy must fetch it again, through
  // GetBaPtrForNode or from the node.
  CloseSession(&node->session);
  MV_Status st = ZWSBaseOpen(&node->session, node->nodeId, ini, cfg.section.c_str());
  if (st != 0) return Logged(st, "CheckBaptr: ZWSBaseOpen");
  std::string failed;
  if ((st = SignOnAsOperator(node->session, node->password.data(), cfg, "CheckBaptr", &failed)) != 0) {
    // Without this close, the next check could find a session that answers the echo but was never
    // signed on.
    CloseSession(&node->session);
    return st;
  }
  return 0;
}

// Lends the node's session after checking it: the node still owns it, so the caller must not close
// it. *ba is written on success only.
MV_Status GetBaPtrForNode(BaseAccess** ba, std::uint16_t node, const char* ini, ZwsLocalNodes* nodes,
                          const ZwsConfig& cfg) {
  for (auto& entry : *nodes) {
    if (entry->nodeId != node) continue;
    if (MV_Status st = CheckBaptr(entry.get(), ini, cfg); st != 0)
      return Logged(st, "GetBaPtrForNode: CheckBaptr");
    *ba = entry->session;
    return 0;
  }
  WriteErrLogFormat(ZWS_LOG, "GetBaPtrForNode: Node %d is not in local node list", node);
  return ZWS_NODE_NOT_LOCAL;
}

MV_Status CloseLocalNodeConnections(ZwsLocalNodes* nodes) {
  // A failing close does not stop the loop; the remaining sessions are still closed, and the last
  // failure is returned.
  MV_Status last = 0;
  for (auto& node : *nodes) {
    if (node->session == nullptr) continue;
    const MV_Status st = SchedBaseClose(&node->session);
    if (st != 0) {
      WriteErrLogFormat(ZWS_LOG, "CloseLocalNodeConnections(node %ld): SchedBaseClose",
                        static_cast<long>(node->nodeId));
      last = st;
    }
  }
  return last;
}

MV_Status BuildRemoteNodeList(BaseAccess* ba, std::uint16_t localNode, ZwsRemoteTable* table) {
  // Cleared before anything can fail, so an error leaves the table empty rather than holding old
  // entries.
  table->clear();
  std::uint32_t setId = 0;
  std::uint32_t count = 0;
  MV_Status st = NodeSelect(ba, 0, 0, 0, &setId, &count);
  if (st != 0) return Logged(st, "BuildRemoteNodeList: NodeSelect");
  if (count == 0) {
    WriteErrLogFormat(ZWS_LOG, "There are NO remote nodes registered on node %ld", static_cast<long>(localNode));
  } else {
    WriteErrLogFormat(ZWS_LOG, "There are %ld remote nodes in the database (node %ld)", static_cast<long>(count),
                      static_cast<long>(localNode));
    std::uint8_t end = 0;
    bool first = true;
    // Pages are fetched until the engine sets end. If pages come back full, 220 nodes take four
    // calls: 100, 50, 50 and 20.
    while (end == 0) {
      MV_ListHandle list = nullptr;
      const MV_Status e = ZWSpecialNodeEnum(ba, first ? kEnumStepFirst : kEnumStepNext, 0, setId,
                                            first ? kEnumFirstPage : kEnumNextPage, &list, &end);
      if (e != 0) {
        // A failed call may still have made a list, which has to be freed here because the break
        // skips the normal release.
        if (list != nullptr) (void)MV_ListDestroy(&list);
        // Failing on the first page fails the function. Failing on a later page is only logged:
        // the status stays 0 and the table keeps the nodes read so far.
        if (first) {
          st = Logged(e, "BuildRemoteNodeList: ZWSpecialNodeEnum");
        } else {
          WriteErrLog(ZWS_LOG, e, "BuildRemoteNodeList: ZWSpecialNodeEnum (2)");
        }
        break;
      }
      first = false;
      // Receives one list item: the node record followed by its warn time, which is not kept in
      // the table.
      struct {
        KalRemoteNode record;
        std::uint32_t warnTime;
      } data{};
      std::uint16_t id = 0;
      for (MV_Status g = MV_ListGetFirst(list, &id, &data); g == 0; g = MV_ListGetNext(list, &id, &data)) {
        ZwsRemoteEntry entry;
        entry.record = data.record;
        // The remote node's password is blanked in the copy before it is stored, so the table
        // never holds it.
        std::memset(entry.record.passWord, 0, sizeof entry.record.passWord);
        (*table)[data.record.nodeId] = entry;
      }
      std::memset(&data, 0, sizeof data);
      (void)MV_ListDestroy(&list);
    }
    if (st == 0) PrintRemoteNode(*table);
  }
  // The selected set is released on the failure paths of the enumeration as well; trouble deleting
  // it is logged without changing the result.
  if (setId != 0) {
    if (MV_Status d = SetDeleteById(ba, 0, setId); d != 0)
      WriteErrLog(ZWS_LOG, d, "BuildRemoteNodeList: SetDeleteById");
  }
  return st;
}

void PrintRemoteNode(const ZwsRemoteTable& table) {
  for (const auto& [id, entry] : table)
    WriteErrLogFormat(ZWS_LOG, "Host: %s\t NodeId: %ld, X400: %s, %s", entry.record.host, static_cast<long>(id),
                      entry.record.x400Address.orgUnit[0], entry.record.x400Address.orgUnit[1]);
}

// Handles at most one request per call. KAL_ENG_NO_WAITING_REQUEST tells the caller that the
// node's queue is empty.
MV_Status GetAndProcessRequest(ZwsLocalNode* node, const char* ini, const ZwsConfig& cfg, ZwsMailContext* mail,
                               MV_ListHandle tzRules) {
  MV_Status st = CheckBaptr(node, ini, cfg);
  if (st != 0) return Logged(st, "GetAndProcessRequest: CheckBaptr");
  KalRequest rq{};
  if ((st = NextUnServicedRequestGet(node->session, 0, &rq)) != 0) {
    // An empty queue is a normal outcome, so it is returned without a log entry.
    if (st != KAL_ENG_NO_WAITING_REQUEST)
      WriteErrLog(ZWS_LOG, st, "GetAndProcessRequest: NextUnServicedRequestGet");
    return st;
  }
  ZwsDispatch d;
  // Taken after CheckBaptr, which may have replaced the session. The dispatch only borrows from
  // the node and the configuration, so both must outlive ProcessRequest.
  d.ba = node->session;
  d.localNode = node->nodeId;
  d.remoteNodes = &node->remoteNodes;
  d.cfg = &cfg;
  d.password = node->password.data();
  d.ini = ini;
  d.mail = mail;
  d.tzRules = tzRules;
  if ((st = ProcessRequest(d, rq)) != 0) return Logged(st, "GetAndProcessRequest: ProcessRequest");
  return 0;
}
