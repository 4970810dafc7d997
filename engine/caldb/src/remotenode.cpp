/*
 * Stores, changes, deletes and looks up the records of remote nodes, and tells whether a client's
 * address belongs to the host of one. Most operations run inside an OpFrame: Enter checks mode and
 * right, Begin or Read takes a lock set, and the work ends in Commit or EndRead. Host names are
 * resolved after the commit or after the locks are freed, because a lookup can last as long as its
 * timeout. Many steps act on the database's current record or key, so the call that sets the
 * position has to come before the read, write or delete that relies on it.
 */
#include "caldb/items.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "dblog.h"
#include "idkeys.h"
#include "caldb/idtypes.h"
#include "locksets.h"
#include "positioning.h"
#include "recaccess.h"
#include "recclear.h"
#include "caldb/recselect.h"
#include "recvalid.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "textcase.h"
#include "caldb/events.h"
#include "opframe.h"
#include "setframe.h"
#include "pl/net.h"
#include "resolver.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "setkeys.h"
#include "stamps_internal.h"
#include "resultsets_internal.h"
#include "remotenode_internal.h"
#include "recselect_internal.h"

using namespace kalvor;

namespace {

// Values of RN_ACCESSMETHOD. A change from the first to the second is refused while the node still
// has agenda stamps, and the second is what makes RN_HOSTNAME count in the host checks.
constexpr std::uint32_t kMailAccess = 1;
constexpr std::uint32_t kTcpAccess = 2;

// Key bytes are joined low byte first, so the bytes 0x34 0x12 give 0x1234.
std::uint16_t KeyU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t KeyU32(const std::uint8_t* p) {
  // Each byte is widened to an unsigned 32-bit value before the shift; as a plain int, a last byte
  // of 0x80 or more would be shifted into the sign bit.
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// After a commit, outside every lock: a TCP node's host must resolve. The
// record stays stored either way.
MV_Status HostCheck(const RemoteNodeRec& rec, const char* op, std::int64_t timeoutMs) {
  if (rec.RN_ACCESSMETHOD != kTcpAccess) {
    return 0;
  }
  bool resolves = false;
  // A status from the lookup itself is logged and not passed on, since the commit has already
  // happened.
  if (const MV_Status st = HostNameCanResolve(FieldText(rec.RN_HOSTNAME), timeoutMs, &resolves)) {
    const std::string text = std::string(op) + ": HostNameCanResolve";
    WriteErrLog(DBOPS_LOG, st, text.c_str());
    return 0;
  }
  // A caller that gets CAL_HOST_UNRESOLVED from db_NodeAdd should not repeat the add: the node is
  // stored by then, and a second try ends in CAL_NODE_EXISTS.
  return resolves ? 0u : MV_Status{CAL_HOST_UNRESOLVED};
}

// The node id of the current key position of `key`, when there is one.
MV_Status KeyNodeAt(SessionContext& ctx, const char* op, std::size_t nodeOffset, std::size_t keySize, bool* found,
                    std::uint16_t* node, std::uint8_t* keyOut = nullptr) {
  // Without a position node keeps the value the caller gave it, so callers have to test found
  // together with node.
  if (!*found) {
    return 0;
  }
  // d_keyread is not told the size of the buffer, so it has to hold the longest key of the indexes
  // walked here; callers ask for up to 20 bytes.
  std::uint8_t key[24] = {};
  const DB_STATUS st = d_keyread(key, ctx.task);
  if (st != 0) {
    return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, op, "d_keyread");
  }
  *node = KeyU16(key + nodeOffset);
  // keySize matters for this copy alone and is ignored when keyOut is null.
  if (keyOut != nullptr) {
    std::memcpy(keyOut, key, keySize);
  }
  return 0;
}

}  // namespace

// The lookup gets its own copy of the name, since its thread may still run after this call has
// returned and the memory behind host is gone.
MV_Status HostNameCanResolve(std::string_view host, std::int64_t timeoutMs, bool* resolves) {
  *resolves = BoundedLookup(
      timeoutMs,
      [name = std::string(host)](std::string& /*answer*/) {
        std::vector<std::uint32_t> addrs;
        // An answer that holds no address counts as not resolving too.
        return pl::resolve_ipv4(name, addrs, nullptr) && !addrs.empty();
      },
      nullptr);
  return 0;
}

// Works in two passes: the names of the TCP hosts are collected under the lock set, then compared
// one by one without it. The timeout applies to each host, so three hosts that do not answer
// within 2000 ms can hold the caller for about six seconds.
MV_Status RemoteNodeHostIs(SessionContext& ctx, std::uint32_t address, std::int64_t timeoutMs, bool* is) {
  *is = false;
  std::vector<std::string> hosts;
  MV_Status st = SetLock(ctx, kLockSetNodeGetById);
  bool found = false;
  if (st == 0) st = RecPositionFirst(ctx, REMOTENODEREC, &found);
  while (st == 0 && found) {
    RemoteNodeRec rec{};
    if ((st = NodeReadRec(ctx, &rec)) != 0) break;
    if (rec.RN_ACCESSMETHOD == kTcpAccess) hosts.emplace_back(FieldText(rec.RN_HOSTNAME));
    st = RecPositionNext(ctx, &found);
  }
  // This release also runs after a failed SetLock or a failed read. A failure of d_freeall is
  // reported only when nothing went wrong before it, so the first error is the one the caller
  // sees.
  ctx.lockRequests = 0;
  if (const DB_STATUS freed = d_freeall(ctx.task); freed != 0 && st == 0) {
    return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, freed, "RemoteNodeHostIs", "d_freeall");
  }
  if (st != 0) return MV_LogFailure(DBLAYER_LOG, st, "RemoteNodeHostIs: reading the nodes");
  // The first match ends the loop and saves the lookups of the hosts behind it.
  for (const std::string& host : hosts) {
    *is = HostHasAddress(host, address, timeoutMs);
    if (*is) break;
  }
  return 0;
}

MV_Status db_ClientIsRemoteNodeHost(SessionContext& ctx, bool* is, std::int64_t lookupTimeoutMs) {
  *is = false;
  if (!ctx.baseOpen) return CAL_BASE_NOT_OPEN;
  // A session without a client address is answered with false and status 0, before a lock is taken
  // or a name looked up.
  if (ctx.clientAddress == KAL_NO_CLIENT_ADDRESS) return 0;
  return RemoteNodeHostIs(ctx, ctx.clientAddress, lookupTimeoutMs, is);
}

bool HostHasAddress(std::string_view host, std::uint32_t address, std::int64_t timeoutMs) {
  // The address comes in host order and is turned round once, because the parsed and the resolved
  // addresses are both compared in network order.
  const std::uint32_t wanted = htonl(address);
  // A host written as a dotted address is its own answer: a resolver thread
  // for it would cost every sign-on of another node's engine a thread start.
  if (std::uint32_t direct = 0; pl::parse_ipv4(host, &direct)) return direct == wanted;
  return BoundedLookup(
      timeoutMs,
      [name = std::string(host), wanted](std::string& /*answer*/) {
        std::vector<std::uint32_t> addrs;
        if (!pl::resolve_ipv4(name, addrs, nullptr)) return false;
        // A name may have several addresses; one that fits is enough.
        return std::find(addrs.begin(), addrs.end(), wanted) != addrs.end();
      },
      nullptr);
}

// Changes the copy in memory and not the stored record, so it has to run after the read and before
// the record is handed out.
void NodeRecordForCaller(const SessionContext& ctx, RemoteNodeRec* rec) {
  if (!IsLocalOperator(ctx.actingItem, ctx.nodeId)) {
    NodeRecordClear(*rec, 3);
  }
}

MV_Status db_NodeAdd(SessionContext& ctx, std::uint32_t mode, const RemoteNodeRec& rec,
                     std::int64_t lookupTimeoutMs) {
  OpFrame op(ctx, "db_NodeAdd", CAL_NODEADD_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_NODE_ID_REFUSED, CAL_NODE_INVALID,
              CAL_NODE_EXISTS});
  if (MV_Status st = op.Enter(mode, OpRight::kOperator)) {
    return st;
  }
  const std::uint16_t node = rec.RN_NODEID;
  // Neither 0, nor the local node's own id, nor a foreign id can name a remote node. This and the
  // value check come before Begin, so a refused record takes no lock.
  if (node == 0 || node == ctx.nodeId || IsForeignNode(node)) {
    return op.Fail(CAL_NODE_ID_REFUSED, "node id");
  }
  if (!NodeValuesCheck(rec, kCheckCreate)) {
    return op.Fail(CAL_NODE_INVALID, "NodeValuesCheck");
  }
  if (MV_Status st = op.Begin("NodeAdd", kLockSetNodeAdd)) {
    return st;
  }
  // Here a miss is the good case: 0 means the id is taken, CAL_NODE_NOT_FOUND lets the add go on,
  // and any other status is a real failure.
  const MV_Status st = RemoteNodeExist(ctx, node);
  if (st == 0) {
    return op.Fail(CAL_NODE_EXISTS, "RemoteNodeExist");
  }
  if (st != CAL_NODE_NOT_FOUND) {
    return op.Fail(st, "RemoteNodeExist");
  }
  if (const DB_STATUS dst = d_fillnew(REMOTENODEREC, &rec, ctx.task, ctx.nodeDb)) {
    return op.DbFail(dst, "d_fillnew");
  }
  if (MV_Status cst = op.Commit()) {
    return cst;
  }
  return HostCheck(rec, "db_NodeAdd", lookupTimeoutMs);
}

// Replaces the record named by rec.RN_NODEID as a whole, so the caller has to fill in the fields
// it does not want to change as well.
MV_Status db_NodeUpdate(SessionContext& ctx, std::uint32_t mode, const RemoteNodeRec& rec,
                        std::int64_t lookupTimeoutMs) {
  OpFrame op(ctx, "db_NodeUpdate", CAL_NODEUPDATE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_NODE_NOT_FOUND, CAL_NODE_INVALID,
              CAL_NODE_IN_USE});
  if (MV_Status st = op.Enter(mode, OpRight::kOperator)) {
    return st;
  }
  if (MV_Status st = op.Begin("NodeUpdate", kLockSetNodeUpdate)) {
    return st;
  }
  RemoteNodeRec stored{};
  MV_Status st = NodeGetByNodeId(ctx, rec.RN_NODEID, &stored);
  if (st != 0) {
    return op.Fail(st, "NodeGetByNodeId");
  }
  if (!NodeValuesCheck(rec, kCheckRewrite)) {
    return op.Fail(CAL_NODE_INVALID, "NodeValuesCheck");
  }
  // Needs the stored access method as well as the new one: a node stored with 1 and rewritten with
  // 2 is refused with CAL_NODE_IN_USE if one agenda stamp of it exists. Other changes of the
  // method skip this walk.
  if (stored.RN_ACCESSMETHOD == kMailAccess && rec.RN_ACCESSMETHOD == kTcpAccess) {
    bool agendas = false;
    if ((st = NodeAgendasExist(ctx, rec.RN_NODEID, &agendas)) != 0) {
      return op.Fail(st, "NodeAgendasExist");
    }
    if (agendas) {
      return op.Fail(CAL_NODE_IN_USE, "NodeAgendasExist");
    }
  }
  // d_recwrite takes no key and writes to the current record. The agenda walk may have moved the
  // position to a time stamp, so the node is looked up again right before the write.
  if ((st = RemoteNodeExist(ctx, rec.RN_NODEID)) != 0) {
    return op.Fail(st, "RemoteNodeExist");
  }
  if (const DB_STATUS dst = d_recwrite(&rec, ctx.task, ctx.nodeDb)) {
    return op.DbFail(dst, "d_recwrite");
  }
  if (MV_Status cst = op.Commit()) {
    return cst;
  }
  return HostCheck(rec, "db_NodeUpdate", lookupTimeoutMs);
}

MV_Status db_NodeDeleteById(SessionContext& ctx, std::uint32_t mode, std::uint16_t nodeId) {
  OpFrame op(ctx, "db_NodeDeleteById", CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_NODE_NOT_FOUND, CAL_LOCAL_NODE, CAL_FOREIGN_NODE,
              CAL_NODE_IN_USE});
  if (MV_Status st = op.Enter(mode, OpRight::kOperator)) {
    return st;
  }
  // The local node and foreign ids are refused by their number alone, before any lock is taken.
  if (nodeId == ctx.nodeId) {
    return op.Fail(CAL_LOCAL_NODE, "node id");
  }
  if (IsForeignNode(nodeId)) {
    return op.Fail(CAL_FOREIGN_NODE, "node id");
  }
  if (MV_Status st = op.Begin("NodeDeleteById", kLockSetNodeDeleteById)) {
    return st;
  }
  MV_Status st = RemoteNodeExist(ctx, nodeId);
  if (st != 0) {
    return op.Fail(st, "RemoteNodeExist");
  }
  bool items = false;
  bool requests = false;
  if ((st = NodeItemsExist(ctx, nodeId, &items)) != 0) {
    return op.Fail(st, "NodeItemsExist");
  }
  if ((st = NodeRequestsExist(ctx, nodeId, &requests)) != 0) {
    return op.Fail(st, "NodeRequestsExist");
  }
  // Both probes have run by now; when both find something, the items are the ones named as the
  // failed step.
  if (items || requests) {
    return op.Fail(CAL_NODE_IN_USE, items ? "NodeItemsExist" : "NodeRequestsExist");
  }
  if ((st = NodeDeleteByNodeId(ctx, nodeId)) != 0) {
    return op.Fail(st, "NodeDeleteByNodeId");
  }
  return op.Commit();
}

MV_Status db_NodeGetById(SessionContext& ctx, std::uint32_t mode, std::uint16_t nodeId, RemoteNodeRec* rec) {
  OpFrame op(ctx, "db_NodeGetById", CAL_NODEGET_DB_FAILED, {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NODE_NOT_FOUND});
  MV_Status st = op.Enter(mode, OpRight::kAny);
  // Each step runs only if the one before gave 0. The failure of the lookup goes through op.Fail
  // here, while a status from Enter or Read is passed on as it came.
  if (st == 0 && (st = op.Read(kLockSetNodeGetById)) == 0 && (st = NodeGetByNodeId(ctx, nodeId, rec)) != 0) {
    st = op.Fail(st, "NodeGetByNodeId");
  }
  // The caller's record is defined on every return: cleared after a failure, otherwise filtered
  // for the acting item.
  if (st != 0) {
    NodeRecordClear(*rec, 1);
  } else {
    NodeRecordForCaller(ctx, rec);
  }
  return op.EndRead(st);
}

MV_Status db_NodeGetForXItemId(SessionContext& ctx, std::uint32_t mode, XItemId item, RemoteNodeRec* rec) {
  OpFrame op(ctx, "db_NodeGetForXItemId", CAL_NODEGET_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NODE_NOT_FOUND});
  MV_Status st = op.Enter(mode, OpRight::kAny);
  if (st == 0 && (st = op.Read(kLockSetNodeGetForXItemId)) == 0) {
    // The node is read before the item is checked, so an item on an unknown node ends in
    // CAL_NODE_NOT_FOUND and not in CAL_ITEM_NOT_FOUND.
    if ((st = NodeGetByNodeId(ctx, item.nodeId, rec)) != 0) {
      st = op.Fail(st, "NodeGetByNodeId");
    } else if ((st = XItemIdExist(ctx, item)) != 0) {
      st = op.Fail(st, "XItemIdExist");
    }
  }
  if (st != 0) {
    NodeRecordClear(*rec, 1);
  } else {
    NodeRecordForCaller(ctx, rec);
  }
  return op.EndRead(st);
}

// Takes no lock set itself, unlike RemoteNodeHostIs, which walks the same records; the caller
// brings the lock.
MV_Status RemoteNodeIdListGet(SessionContext& ctx, MV_ListHandle* list) {
  const char* op = "RemoteNodeIdListGet";
  // Has to be noted before the list is created, because afterwards *list is set in both cases.
  const bool made = *list == nullptr;
  if (made) {
    if (const MV_Status st = MV_ListCreate(list, sizeof(std::uint16_t), 0, 0, NodeIdCompare, nullptr)) {
      return MV_LogFailure(DBLAYER_LOG, st, "RemoteNodeIdListGet: MV_ListCreate");
    }
  }
  // After a failure a list made here is destroyed, while a list of the caller stays and keeps the
  // ids appended so far.
  const auto dropMade = [&](MV_Status st) {
    if (made) {
      (void)MV_ListDestroy(list);  // only fails for a null handle, which it is not
    }
    return st;
  };
  bool found = false;
  MV_Status st = RecPositionFirst(ctx, REMOTENODEREC, &found);
  std::uint32_t added = 0;
  while (st == 0 && found) {
    std::uint16_t node = 0;
    if (const DB_STATUS dst = d_crread(REMOTENODEREC_RN_NODEID, &node, ctx.task, ctx.nodeDb)) {
      return dropMade(DbFailure(DBLAYER_LOG, CAL_DB_FAILED, dst, op, "d_crread"));
    }
    if ((st = MV_ListAddLast(*list, &node, nullptr)) != 0) {
      return dropMade(MV_LogFailure(DBLAYER_LOG, st, "RemoteNodeIdListGet: MV_ListAddLast"));
    }
    ++added;
    st = RecPositionNext(ctx, &found);
  }
  if (st != 0) {
    return dropMade(st);
  }
  // Counts what this call added and not the length of the list, so a caller's list with older
  // entries still gets CAL_NO_REMOTE_NODE when no node is stored.
  return added == 0 ? dropMade(CAL_NO_REMOTE_NODE) : 0;
}

MV_Status NodeItemsExist(SessionContext& ctx, std::uint16_t nodeId, bool* exists) {
  *exists = false;
  bool found = false;
  bool exact = false;
  // The key starts with the node, so one seek from item 0 is enough. With nodeId 7 and items on
  // nodes 5 and 9 only, it stops at a key of node 9, and the comparison at the end gives false.
  MV_Status st = KeyPositionFirst(ctx, ITEMREC_itemKey, XItemIdKey(0, nodeId).data(), false, &found, &exact);
  std::uint16_t node = 0;
  if (st == 0) {
    st = KeyNodeAt(ctx, "NodeItemsExist", 0, 4, &found, &node);
  }
  if (st != 0) {
    return MV_LogFailure(DBLAYER_LOG, st, "NodeItemsExist: db_ORVIA error");
  }
  *exists = found && node == nodeId;
  return 0;
}

MV_Status NodeRequestsExist(SessionContext& ctx, std::uint16_t nodeId, bool* exists) {
  *exists = false;
  bool found = false;
  bool exact = false;
  // One seek, as in NodeItemsExist. The status of a request plays no part, so serviced requests
  // that are still stored keep a node in use too.
  MV_Status st = KeyPositionFirst(ctx, REQUESTREC_NodeId, &nodeId, false, &found, &exact);
  std::uint16_t node = 0;
  if (st == 0) {
    st = KeyNodeAt(ctx, "NodeRequestsExist", 0, 2, &found, &node);
  }
  if (st != 0) {
    return MV_LogFailure(DBLAYER_LOG, st, "NodeRequestsExist: db_ORVIA error");
  }
  *exists = found && node == nodeId;
  return 0;
}

// The node stands behind the item id in this key, so no seek can go straight to it: the agenda
// stamps are walked until one fits, and the cost grows with their number.
MV_Status NodeAgendasExist(SessionContext& ctx, std::uint16_t nodeId, bool* exists) {
  *exists = false;
  const std::uint8_t noObject[16] = {};
  bool found = false;
  bool exact = false;
  MV_Status st = KeyPositionFirst(ctx, TIMESTAMPREC_timeStampKey, TimeStampIdKey(TS_AGENDA, noObject).data(),
                                  false, &found, &exact);
  // Key: type (4 bytes), then the agenda's item id and node, then its window.
  while (st == 0 && found) {
    std::uint8_t key[20] = {};
    std::uint16_t node = 0;
    // Offset 6 skips the 4 bytes of the type and the 2 bytes of the item id.
    if ((st = KeyNodeAt(ctx, "NodeAgendasExist", 6, sizeof key, &found, &node, key)) != 0) {
      break;
    }
    // The keys are sorted by type, so the first one of another type means that no agenda is left.
    if (KeyU32(key) != TS_AGENDA) {
      return 0;
    }
    if (node == nodeId) {
      *exists = true;
      return 0;
    }
    st = KeyPositionNext(ctx, TIMESTAMPREC_timeStampKey, &found);
  }
  return st == 0 ? 0 : MV_LogFailure(DBLAYER_LOG, st, "NodeAgendasExist: db_ORVIA error");
}

MV_Status db_NodeSelect(SessionContext& ctx, std::uint32_t mode, std::uint32_t include, std::uint32_t exclude,
                        std::uint32_t* setId, std::uint32_t* count) {
  *setId = 0;
  *count = 0;
  OpFrame op(ctx, "db_NodeSelect", CAL_DB_FAILED, {CAL_BASE_NOT_OPEN, CAL_BAD_MODE});
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) {
    return st;
  }
  SelectionSet set(ctx);
  if (MV_Status st = set.Begin(op, kLockSetNodeSelect, "NodeSelect")) {
    return st;
  }
  std::uint32_t matched = 0;
  bool found = false;
  // Names the call in progress, so that set.End can report which one failed.
  const char* step = "SetCreate";
  MV_Status st = set.Create(SETCLASS_NODE);
  if (st == 0) {
    step = "RecPositionFirst";
    st = RecPositionFirst(ctx, REMOTENODEREC, &found);
  }
  while (st == 0 && found) {
    RemoteNodeRec rec{};
    if ((st = NodeReadRec(ctx, &rec)) != 0) {
      step = "NodeReadRec";
      break;
    }
    if (NodeSelectMatch(rec, include, exclude)) {
      if ((st = set.Add(&rec.RN_NODEID)) != 0) {
        step = "SetSelectMemberToCurrent";
        break;
      }
      ++matched;
    }
    step = "RecPositionNext";
    st = RecPositionNext(ctx, &found);
  }
  // Runs after a failed walk as well and gets its status and step. The count reaches the caller
  // only if End gives 0.
  if ((st = set.End(op, kLockSetNodeSelect, st, step, setId)) != 0) {
    return st;
  }
  *count = matched;
  return 0;
}

MV_Status db_NodeEnum(SessionContext& ctx, std::uint32_t mode, std::uint32_t enumType, std::uint32_t setId,
                      std::uint32_t maxCount, MV_ListHandle list, std::uint32_t* count, bool* ended) {
  static constexpr EnumOperation kWhat{"db_NodeEnum",    CAL_DB_FAILED, OpRight::kAny, SETCLASS_NODE,
                                       kLockSetNodeEnum, "NodeEnum",    nullptr};
  // The records leave the layer here: passwords only for the local operators.
  return EnumPageToList(ctx, kWhat, enumType, mode, setId, maxCount, list, count, ended, [&ctx](PageEntry& entry) {
    // The page holds the record as bytes, so it is copied into a proper record, filtered and
    // copied back.
    RemoteNodeRec node{};
    std::memcpy(&node, entry.record, sizeof node);
    NodeRecordForCaller(ctx, &node);
    std::memcpy(entry.record, &node, sizeof node);
    return MV_Status{0};
  });
}
