// The db_ operations on security records.
#include "caldb/security.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "caldb/groups.h"
#include "idkeys.h"
#include "caldb/idtypes.h"
#include "locksets.h"
#include "positioning.h"
#include "recaccess.h"
#include "recclear.h"
#include "caldb/recselect.h"
#include "recvalid.h"
#include "caldb/items.h"
#include "caldb/requestq.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "caldb/events.h"
#include "opframe.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "lasttime.h"
#include "setkeys.h"
#include "security_rights.h"
#include "timestamp_internal.h"
#include "resultsets_internal.h"
#include "requestq_internal.h"
#include "remotenode_internal.h"
#include "recselect_internal.h"
#include "groups_internal.h"

using namespace kalvor;

namespace {

// Runs the operations on the records in which one item, the grantor, gives rights to another, the
// grantee. The writing operations check their arguments, open the frame with op.Begin, look
// records up, write, queue a request when the grantee's node must hear of the change, and commit
// last. d_recwrite and d_delete act on the database's current record, so the lookup before them is
// part of the write. Selection and enumeration work between db_SetOpBegin and db_SetOpEnd instead:
// the first fills a set and returns its id, the second pages through that set.
constexpr std::uint16_t kFirstUserItem = 256;
constexpr std::uint16_t kResourceItem = 1;  // ITEMREC itemType
// Passed to SecurityValuesCheck to say what the values are for; db_SecuritySetForGroup passes
// kCreate whether it gives or removes the right.
constexpr std::uint32_t kCreate = 1;
constexpr std::uint32_t kRewrite = 2;

// Every operation ends with the session's last-activity stamp; declared
// before the operation's frame, it runs after the frame has ended.
class LastTime {
 public:
  LastTime(SessionContext& ctx, const char* op) : ctx_(ctx), op_(op) {}
  ~LastTime() { OperationLastTime(ctx_, op_); }
  // A copy would stamp the session a second time when it is destroyed.
  LastTime(const LastTime&) = delete;
  LastTime& operator=(const LastTime&) = delete;

 private:
  SessionContext& ctx_;
  // Only the pointer is kept, so the text must outlive the object; the operations here pass string
  // literals.
  const char* op_;
};

// An item id identifies an item only together with its node, so the same reserved id on another
// node does not match this one.
XItemId LocalSysop(const SessionContext& ctx) { return XItemId{kSysopItem, ctx.nodeId}; }
XItemId LocalZwsop(const SessionContext& ctx) { return XItemId{kZwsopItem, ctx.nodeId}; }

// An item of another real node: its records travel there.
bool OfRemoteNode(const SessionContext& ctx, XItemId item) {
  // Everybody's key gives false here, because it names no node; a caller that wants everybody's
  // record sent out must test IsNobody itself, as db_SecurityUpdate does.
  return !IsNobody(item) && IsRemoteNode(item.nodeId, ctx.nodeId);
}

// Queues a change of the record `key` for the grantee's node, or, for
// everybody's record, for every remote node (none when the node knows none).
MV_Status QueueChange(SessionContext& ctx, std::uint32_t code, const SecurityKey& key) {
  // The request carries the key alone, not the rights words. For a grantee with item 300 on node 5
  // and type 1, Data1 is 300, Data2 is 5 and Data3 is 1, with the grantor in DataXItemId.
  RequestRec templ{};
  templ.XItemId = ctx.actingItem;
  templ.DataXItemId = key.grantor;
  templ.Data1 = key.grantee.itemId;
  templ.Data2 = key.grantee.nodeId;
  templ.Data3 = key.securityType;
  if (!IsNobody(key.grantee)) {
    std::uint32_t requestId = 0;
    return EnQueueRequest(ctx, code, key.grantee.nodeId, templ, &requestId);
  }
  MV_ListHandle nodes = nullptr;
  MV_Status st = RemoteNodeIdListGet(ctx, &nodes);
  // Reported as success, since otherwise a node without remote nodes could never commit a change
  // to an everybody record.
  if (st == CAL_NO_REMOTE_NODE) {
    return 0;
  }
  if (st == 0) {
    MV_ListHandle ids = nullptr;
    st = EnQueueRequestList(ctx, code, nodes, templ, &ids);
    // Tested apart from `st`, so a list handed back by a call that failed is freed as well; the
    // node list below is treated the same way.
    if (ids != nullptr) {
      (void)MV_ListDestroy(&ids);  // a list that cannot be freed leaves nothing to undo
    }
  }
  if (nodes != nullptr) {
    (void)MV_ListDestroy(&nodes);  // as above
  }
  return st;
}

// 0 when the item exists, `missing` when it does not, else the failure.
MV_Status ItemKnown(SessionContext& ctx, XItemId item, MV_Status missing) {
  const MV_Status st = XItemIdExist(ctx, item);
  return st == CAL_ITEM_NOT_FOUND ? missing : st;
}

}  // namespace

MV_Status db_SecurityCreate(SessionContext& ctx, std::uint32_t mode, const SecurityRec& rec) {
  LastTime last(ctx, "db_SecurityCreate");
  OpFrame op(ctx, "db_SecurityCreate", CAL_SECCREATE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_RESERVED_ITEM, CAL_NOT_SIGNED_ON,
              CAL_RESOURCE_REFUSED, CAL_SECURITY_INVALID, CAL_SECURITY_EXISTS, CAL_GRANTEE_NOT_FOUND,
              CAL_GRANTEE_RESERVED, CAL_GRANTEE_IS_GRANTOR, CAL_FOREIGN_NODE});
  // The checks that need only the arguments come before op.Begin, so a call refused by them never
  // opens the write. The checks that need the grantee's own record follow after it.
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) {
    return st;
  }
  const SecurityKey& key = rec.securityKey;
  const XItemId acting = ctx.actingItem;
  if (IsNobody(acting)) {
    return op.Fail(CAL_NOT_SIGNED_ON, "acting item");
  }
  if (!SameItem(key.grantor, acting)) {
    return op.Fail(CAL_NO_RIGHT, "grantor");
  }
  // Ids below 256 are reserved: grantor 255 is refused and 256 passes. The one exception is this
  // node's SYSOP, and only towards a grantee on this node, which is why its records never need a
  // request to a remote node.
  if (key.grantor.itemId < kFirstUserItem &&
      !(SameItem(key.grantor, LocalSysop(ctx)) && key.grantee.nodeId == ctx.nodeId)) {
    return op.Fail(CAL_RESERVED_ITEM, "grantor");
  }
  if (SameItem(key.grantee, key.grantor)) {
    return op.Fail(CAL_GRANTEE_IS_GRANTOR, "grantee");
  }
  if (!SecurityValuesCheck(acting, ctx.nodeId, rec, kCreate)) {
    return op.Fail(CAL_SECURITY_INVALID, "SecurityValuesCheck");
  }
  // Foreign nodes are not the same as remote ones: a foreign grantee is refused, while a remote
  // one is accepted and its node is told further down.
  if (IsForeignNode(key.grantee.nodeId)) {
    return op.Fail(CAL_FOREIGN_NODE, "grantee");
  }
  if (MV_Status st = op.Begin("SecurityCreate", kLockSetSecurityCreate)) {
    return st;
  }
  ItemRec grantee{};
  MV_Status st = ItemGetByXItemId(ctx, key.grantee, &grantee);
  if (st != 0) {
    // The general code is replaced so that the caller can tell that it is the grantee that is
    // missing; other failures keep their own status.
    return op.Fail(st == CAL_ITEM_NOT_FOUND ? MV_Status{CAL_GRANTEE_NOT_FOUND} : st, "ItemGetByXItemId");
  }
  // Tested after the lookup, so a reserved id that does not exist is reported as
  // CAL_GRANTEE_NOT_FOUND and not as reserved.
  if (key.grantee.itemId < kFirstUserItem && !SameItem(key.grantee, LocalSysop(ctx))) {
    return op.Fail(CAL_GRANTEE_RESERVED, "grantee");
  }
  if (grantee.itemType == kResourceItem) {
    return op.Fail(CAL_RESOURCE_REFUSED, "grantee");
  }
  if ((st = SecurityMakeNew(ctx, rec)) != 0) {
    // There is no lookup for an existing record beforehand; the duplicate status of the insertion
    // itself is what reveals one.
    return op.Fail(st == CAL_DUPLICATE ? MV_Status{CAL_SECURITY_EXISTS} : st, "SecurityMakeNew");
  }
  // Queued before the commit, so op.Commit is not reached for a record whose request could not be
  // queued.
  if (OfRemoteNode(ctx, key.grantee) && (st = QueueChange(ctx, TRCODE_ZWSSECURITYADD, key)) != 0) {
    return op.Fail(st, "EnQueueRequest");
  }
  return op.Commit();
}

MV_Status db_SecurityGetByKey(SessionContext& ctx, std::uint32_t mode, const SecurityKey& key, SecurityRec* rec) {
  LastTime last(ctx, "db_SecurityGetByKey");
  OpFrame op(ctx, "db_SecurityGetByKey", CAL_SECGET_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_SECURITY_NOT_FOUND});
  // Unlike the writing operations this one carries `st` down to a single exit, so that every
  // failure clears the caller's record and every path passes through op.EndRead.
  MV_Status st = op.Enter(mode, OpRight::kAny);
  if (st == 0) {
    const XItemId acting = ctx.actingItem;
    // Everybody's records are open to any acting item; a record with a named grantee is open to
    // its two parties and to this node's ZWSOP. With grantor 300 and grantee 301, item 302 is
    // refused before anything is read.
    const bool allowed = IsNobody(key.grantee) || SameItem(key.grantee, acting) || SameItem(key.grantor, acting) ||
                         SameItem(acting, LocalZwsop(ctx));
    if (!allowed) {
      st = op.Fail(CAL_NO_RIGHT, "acting item");
    } else if ((st = op.Read(kLockSetSecurityGetByKey)) == 0 &&
               (st = SecurityGetBySecurityKey(ctx, key, rec)) != 0) {
      st = op.Fail(st, "SecurityGetBySecurityKey");
    }
  }
  // Keeps a caller that overlooks the status from using whatever its buffer held before.
  if (st != 0) {
    SecurityRecordClear(*rec, 1);
  }
  return op.EndRead(st);
}

MV_Status db_SecurityUpdate(SessionContext& ctx, std::uint32_t mode, const SecurityRec& rec) {
  LastTime last(ctx, "db_SecurityUpdate");
  OpFrame op(ctx, "db_SecurityUpdate", CAL_SECUPDATE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_NOT_SIGNED_ON, CAL_SECURITY_NOT_FOUND,
              CAL_SECURITY_INVALID});
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) {
    return st;
  }
  const SecurityKey& key = rec.securityKey;
  if (IsNobody(ctx.actingItem)) {
    return op.Fail(CAL_NOT_SIGNED_ON, "acting item");
  }
  // Only the grantor may change what it has granted; the grantee has no say here, although it may
  // read the record through db_SecurityGetByKey.
  if (!SameItem(key.grantor, ctx.actingItem)) {
    return op.Fail(CAL_NO_RIGHT, "grantor");
  }
  if (MV_Status st = op.Begin("SecurityUpdate", kLockSetSecurityUpdate)) {
    return st;
  }
  SecurityRec stored{};
  // Besides supplying the old values for the comparison, this read makes the record current for
  // d_recwrite. Nothing that moves the position may come between the two.
  if (MV_Status st = SecurityGetBySecurityKey(ctx, key, &stored)) {
    return op.Fail(st, "SecurityGetBySecurityKey");
  }
  // The first check looks at the new values alone; the second compares them with the stored record
  // and therefore has to wait until that has been read.
  if (!SecurityValuesCheck(ctx.actingItem, ctx.nodeId, rec, kRewrite) ||
      !SecurityRewriteCheck(rec, stored, kRewrite)) {
    return op.Fail(CAL_SECURITY_INVALID, "SecurityValuesCheck");
  }
  // Only the rights words are taken from the caller; everything else in the stored record is
  // written back as it was read.
  std::memcpy(stored.rights, rec.rights, sizeof stored.rights);
  if (const DB_STATUS dst = d_recwrite(&stored, ctx.task, ctx.nodeDb)) {
    return op.DbFail(dst, "d_recwrite");
  }
  // Records of the reserved operators stay on their node.
  if (key.grantor.itemId >= kFirstUserItem && (IsNobody(key.grantee) || OfRemoteNode(ctx, key.grantee))) {
    // A named remote grantee gives one request to its node, and everybody's record gives one for
    // each known remote node. A named grantee on this node gives none.
    if (MV_Status st = QueueChange(ctx, TRCODE_ZWSSECURITYMODIFIED, key)) {
      return op.Fail(st, "EnQueueRequest");
    }
  }
  return op.Commit();
}

MV_Status db_SecurityDeleteByKey(SessionContext& ctx, std::uint32_t mode, const SecurityKey& key) {
  LastTime last(ctx, "db_SecurityDeleteByKey");
  OpFrame op(ctx, "db_SecurityDeleteByKey", CAL_SECDELETE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_SECURITY_NOT_FOUND, CAL_FOREIGN_NODE});
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) {
    return st;
  }
  // Everybody's records live as long as their grantor.
  if (!SameItem(key.grantor, ctx.actingItem) || IsNobody(key.grantee)) {
    return op.Fail(CAL_NO_RIGHT, "grantor");
  }
  if (IsForeignNode(key.grantee.nodeId)) {
    return op.Fail(CAL_FOREIGN_NODE, "grantee");
  }
  if (MV_Status st = op.Begin("SecurityDeleteByKey", kLockSetSecurityDeleteByKey)) {
    return st;
  }
  // Leaves the record found as the current one, which is what d_delete removes; another lookup
  // placed between them would change what is deleted.
  if (MV_Status st = SecurityKeyExist(ctx, key)) {
    return op.Fail(st, "SecurityKeyExist");
  }
  if (const DB_STATUS dst = d_delete(ctx.task, ctx.nodeDb)) {
    return op.DbFail(dst, "d_delete");
  }
  // The request is built from the caller's key and not from the record, so it can still be made
  // after the deletion.
  if (OfRemoteNode(ctx, key.grantee)) {
    if (MV_Status st = QueueChange(ctx, TRCODE_ZWSSECURITYDELETED, key)) {
      return op.Fail(st, "EnQueueRequest");
    }
  }
  return op.Commit();
}

namespace {

// Adds the grantor's records that the predicate accepts to the current set.
MV_Status GrantorRecordsSelect(SessionContext& ctx, XItemId grantor, std::uint32_t include, std::uint32_t exclude,
                               std::uint32_t* count, const char** step) {
  // The zeros for grantee and type make this the lowest key the grantor can have, so the walk
  // starts at its first record. The index goes on into other grantors' records, which is why the
  // loop compares the grantor each time. `step` is set before each call so that the caller can
  // name the one that failed.
  const IdKey start = SecurityIdKey(grantor.itemId, grantor.nodeId, 0, 0, 0);
  bool found = false;
  bool exact = false;
  *step = "KeyPositionFirst";
  MV_Status st = KeyPositionFirst(ctx, SECURITYREC_grantorKey, start.data(), false, &found, &exact);
  while (st == 0 && found) {
    SecurityRec rec{};
    *step = "SecurityReadRec";
    // Meeting another grantor is the normal end and leaves `st` at 0; a failed read leaves by the
    // same break with its status.
    if ((st = SecurityReadRec(ctx, &rec)) != 0 || !SameItem(rec.securityKey.grantor, grantor)) {
      break;
    }
    if (SecuritySelectMatch(rec, include, exclude)) {
      *step = "SetSelectMemberToCurrent";
      // The set takes the node database's current record and the key merely identifies it, so the
      // record just read must still be current here.
      if ((st = SetSelectMemberToCurrent(ctx, &rec.securityKey)) != 0) {
        break;
      }
      // Counted only after the set has accepted the record, so the total is the number of members
      // added.
      ++*count;
    }
    *step = "KeyPositionNext";
    st = KeyPositionNext(ctx, SECURITYREC_grantorKey, &found);
  }
  return st;
}

}  // namespace

MV_Status db_SecuritySelectForGrantor(SessionContext& ctx, std::uint32_t mode, std::uint32_t include,
                                      std::uint32_t exclude, XItemId grantor, std::uint32_t* setId,
                                      std::uint32_t* count) {
  LastTime last(ctx, "db_SecuritySelectForGrantor");
  OpFrame op(ctx, "db_SecuritySelectForGrantor", CAL_SECSELECT_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT});
  *setId = 0;
  *count = 0;
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) {
    return st;
  }
  // Selecting is limited to the grantor itself and this node's ZWSOP; being a grantee is not
  // enough, unlike in db_SecurityGetByKey.
  if (!SameItem(grantor, ctx.actingItem) && !SameItem(ctx.actingItem, LocalZwsop(ctx))) {
    return op.Fail(CAL_NO_RIGHT, "acting item");
  }
  if (MV_Status st = db_SetOpBegin(ctx, kLockSetSecuritySelectForGrantor, "SecuritySelectForGrantor")) {
    return op.Fail(st, "db_SetOpBegin");
  }
  // Once db_SetOpBegin has succeeded, no path may return before db_SetOpEnd. Each step therefore
  // runs only while `st` is 0, and `step` remembers the last one tried for the failure report.
  const char* step = "XItemIdExist";
  kaltmp::SetRec set{};
  bool created = false;
  MV_Status st = XItemIdExist(ctx, grantor);
  if (st == 0) {
    step = "SetCreate";
    st = SetCreate(ctx, SETCLASS_SECURITY, &set);
    created = st == 0;
  }
  if (st == 0) {
    step = "SetMakeCurrent";
    // SetCreate leaves the new set not current, while members are added to the current set, so
    // this must precede the walk.
    st = SetMakeCurrent(ctx, set.setId, nullptr);
  }
  std::uint32_t n = 0;
  if (st == 0) {
    st = GrantorRecordsSelect(ctx, grantor, include, exclude, &n, &step);
  }
  // A set left half filled by a failed walk would stay behind without the caller knowing its id,
  // since *setId is still 0. `created` guards the call because there is no id to delete when
  // SetCreate failed.
  if (st != 0 && created) {
    (void)SetDelete(ctx, set.setId);  // already failing: nothing to add
  }
  // Ends the set operation whatever happened before; its own failure counts only when nothing
  // failed earlier, so the first cause is the one reported.
  if (const MV_Status ended = db_SetOpEnd(ctx, kLockSetSecuritySelectForGrantor, st, false);
      st == 0 && ended != 0) {
    st = ended;
    step = "db_SetOpEnd";
  }
  if (st != 0) {
    return op.Fail(st, step);
  }
  *setId = set.setId;
  *count = n;
  return 0;
}

MV_Status db_SecurityEnum(SessionContext& ctx, std::uint32_t enumType, std::uint32_t mode, std::uint32_t setId,
                          std::uint32_t maxCount, MV_ListHandle list, std::uint32_t* count, bool* ended) {
  LastTime last(ctx, "db_SecurityEnum");
  OpFrame op(ctx, "db_SecurityEnum", CAL_LIST_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_BAD_PAGE_TYPE, CAL_PAGE_NOT_STARTED, CAL_NO_SUCH_SET,
              CAL_WRONG_SET_CLASS, CAL_ZERO_PAGE});
  *count = 0;
  *ended = false;
  // Enter is given 0 and `mode` is tested by hand below, after the enumeration type. A call with
  // both wrong therefore gets CAL_BAD_PAGE_TYPE.
  if (MV_Status st = op.Enter(0, OpRight::kAny)) {
    return st;
  }
  if (enumType != 1 && enumType != 2) {
    return op.Fail(CAL_BAD_PAGE_TYPE, "enumeration type");
  }
  if (mode != 0) {
    return op.Fail(CAL_BAD_MODE, "mode");
  }
  if (maxCount == 0) {
    return op.Fail(CAL_ZERO_PAGE, "maximum count");
  }
  if (MV_Status st = db_SetOpBegin(ctx, kLockSetSecurityEnum, "SecurityEnum")) {
    return op.Fail(st, "db_SetOpBegin");
  }
  std::vector<std::byte> records;
  std::uint32_t n = 0;
  bool end = false;
  const char* step = "SetEnumPage";
  // Fills `records` with `n` records laid end to end. The locals are copied to the caller's
  // outputs only after db_SetOpEnd has succeeded, so a failed call leaves the count at 0 and the
  // end flag false.
  MV_Status st = SetEnumPage(ctx, SETCLASS_SECURITY, enumType, setId, maxCount, records, &n, &end);
  for (std::uint32_t i = 0; st == 0 && i < n; ++i) {
    SecurityRec rec{};
    // The buffer is plain bytes, so each record is copied into a real SecurityRec before its
    // fields are used; record 2 starts at byte 2 * sizeof rec.
    std::memcpy(&rec, records.data() + i * sizeof rec, sizeof rec);
    if (MV_ListAddLast(list, &rec.securityKey, &rec) != 0) {
      st = CAL_LIST_FAILED;
      step = "MV_ListAddLast";
    }
  }
  if (const MV_Status done = db_SetOpEnd(ctx, kLockSetSecurityEnum, st, false); st == 0 && done != 0) {
    st = done;
    step = "db_SetOpEnd";
  }
  if (st != 0) {
    return op.Fail(st, step);
  }
  *count = n;
  *ended = end;
  return 0;
}

MV_Status db_SecurityAddOrUpdate(SessionContext& ctx, std::uint32_t mode, const SecurityRec& rec,
                                 std::uint32_t changeTime) {
  LastTime last(ctx, "db_SecurityAddOrUpdate");
  OpFrame op(ctx, "db_SecurityAddOrUpdate", CAL_SECADDORUPDATE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_NODE_NOT_FOUND, CAL_NOT_LOCAL_ITEM, CAL_NOT_NEWER,
              CAL_NOT_APPLICABLE, CAL_NOT_REMOTE_ITEM});
  // Takes over a record granted on a remote node, so the roles are the reverse of
  // db_SecurityCreate: the grantor must be remote, and the grantee must be on this node or be
  // everybody.
  if (MV_Status st = op.Enter(mode, OpRight::kZwsop)) {
    return st;
  }
  if (MV_Status st = op.Begin("SecurityAddOrUpdate", kLockSetSecurityAddOrUpdate)) {
    return st;
  }
  const SecurityKey& key = rec.securityKey;
  if (!IsNobody(key.grantee)) {
    if (key.grantee.nodeId != ctx.nodeId) {
      return op.Fail(CAL_NOT_LOCAL_ITEM, "grantee");
    }
    if (MV_Status st = ItemKnown(ctx, key.grantee, CAL_NOT_APPLICABLE)) {
      return op.Fail(st, "XItemIdExist");
    }
  }
  if (!IsRemoteNode(key.grantor.nodeId, ctx.nodeId)) {
    return op.Fail(CAL_NOT_REMOTE_ITEM, "grantor");
  }
  if (MV_Status st = ItemKnown(ctx, key.grantor, CAL_NOT_APPLICABLE)) {
    return op.Fail(st, "XItemIdExist");
  }
  // Stamped before the record is touched, so a report that arrives late is refused without
  // overwriting newer rights: with 500 stored for the key, a change time of 400 ends here as
  // CAL_NOT_NEWER.
  MV_Status st = TimeStampAddOrUpdate(ctx, TS_SECURITY, &key, changeTime, TS_EVENT_NODE, true);
  if (st != 0) {
    return op.Fail(st == CAL_TIMESTAMP_NOT_NEWER ? MV_Status{CAL_NOT_NEWER} : st, "TimeStampAddOrUpdate");
  }
  // Looked up after the time stamp work, so that this record is the current one when it is
  // rewritten. The incoming record replaces the stored one whole, not just its rights as in
  // db_SecurityUpdate.
  st = SecurityKeyExist(ctx, key);
  if (st == CAL_SECURITY_NOT_FOUND) {
    if ((st = SecurityMakeNew(ctx, rec)) != 0) {
      return op.Fail(st, "SecurityMakeNew");
    }
  } else if (st != 0) {
    return op.Fail(st, "SecurityKeyExist");
  } else if (const DB_STATUS dst = d_recwrite(&rec, ctx.task, ctx.nodeDb)) {
    return op.DbFail(dst, "d_recwrite");
  }
  return op.Commit();
}

MV_Status db_SecurityDeleted(SessionContext& ctx, std::uint32_t mode, const SecurityKey& key) {
  LastTime last(ctx, "db_SecurityDeleted");
  OpFrame op(ctx, "db_SecurityDeleted", CAL_SECDELETED_MAILPOST_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_NOT_LOCAL_ITEM, CAL_NOT_REMOTE_ITEM});
  if (MV_Status st = op.Enter(mode, OpRight::kZwsop)) {
    return st;
  }
  if (MV_Status st = op.Begin("SecurityDeleted", kLockSetSecurityDeleted)) {
    return st;
  }
  if (!IsNobody(key.grantee)) {
    // An unknown item comes back with the status of XItemIdExist itself, not as CAL_NOT_APPLICABLE
    // as in db_SecurityAddOrUpdate.
    if (MV_Status st = XItemIdExist(ctx, key.grantee)) {
      return op.Fail(st, "XItemIdExist");
    }
    if (key.grantee.nodeId != ctx.nodeId) {
      return op.Fail(CAL_NOT_LOCAL_ITEM, "grantee");
    }
  }
  if (MV_Status st = XItemIdExist(ctx, key.grantor)) {
    return op.Fail(st, "XItemIdExist");
  }
  if (!IsRemoteNode(key.grantor.nodeId, ctx.nodeId)) {
    return op.Fail(CAL_NOT_REMOTE_ITEM, "grantor");
  }
  if (MV_Status st = SecurityKeyExist(ctx, key)) {
    return op.Fail(st, "SecurityKeyExist");
  }
  if (const DB_STATUS dst = d_delete(ctx.task, ctx.nodeDb)) {
    return op.DbFail(dst, "d_delete");
  }
  // The stamp belongs to the key and not to the record; left behind, it would be compared with the
  // change time of a later record under the same key.
  if (MV_Status st = TimeStampRemove(ctx, TS_SECURITY, &key, false)) {
    return op.Fail(st, "TimeStampRemove");
  }
  return op.Commit();
}

namespace {

// What giving or removing the right did for one member.
enum class MemberChange { kNone, kAdded, kChanged, kRemoved };

// Mode 0 gives `rec` (made or rewritten), mode 1 removes it when present.
MV_Status MemberRightSet(SessionContext& ctx, OpFrame& op, std::uint32_t mode, const SecurityRec& rec,
                         MemberChange* change) {
  *change = MemberChange::kNone;
  SecurityRec stored{};
  // The lookup decides between adding, changing and removing, and leaves a record it finds current
  // for the d_delete or d_recwrite below.
  MV_Status st = SecurityGetBySecurityKey(ctx, rec.securityKey, &stored);
  if (st != 0 && st != CAL_SECURITY_NOT_FOUND) {
    return op.Fail(st, "SecurityGetBySecurityKey");
  }
  const bool present = st == 0;
  if (mode == 1) {
    if (present) {
      if (const DB_STATUS dst = d_delete(ctx.task, ctx.nodeDb)) {
        return op.DbFail(dst, "d_delete");
      }
      *change = MemberChange::kRemoved;
    }
    // Removing a right the member never had is a success with kNone, so the caller queues no
    // request for it.
    return 0;
  }
  if (!present) {
    if ((st = SecurityMakeNew(ctx, rec)) != 0) {
      return op.Fail(st, "SecurityMakeNew");
    }
    *change = MemberChange::kAdded;
    return 0;
  }
  std::memcpy(stored.rights, rec.rights, sizeof stored.rights);
  if (const DB_STATUS dst = d_recwrite(&stored, ctx.task, ctx.nodeDb)) {
    return op.DbFail(dst, "d_recwrite");
  }
  *change = MemberChange::kChanged;
  return 0;
}

}  // namespace

MV_Status db_SecuritySetForGroup(SessionContext& ctx, std::uint32_t mode, const SecurityRec& rec, XGroupId group) {
  LastTime last(ctx, "db_SecuritySetForGroup");
  OpFrame op(ctx, "db_SecuritySetForGroup", CAL_SECSETFORGROUP_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_RESERVED_ITEM, CAL_NOT_SIGNED_ON,
              CAL_GROUP_NOT_FOUND, CAL_SECURITY_INVALID});
  // Enter is given 0 because `mode` has its own meaning here, 0 to give and 1 to remove, and is
  // tested below.
  if (MV_Status st = op.Enter(0, OpRight::kAny)) {
    return st;
  }
  const XItemId acting = ctx.actingItem;
  const XItemId sysop = LocalSysop(ctx);
  const bool actingSysop = SameItem(acting, sysop);
  if (mode != 0 && mode != 1) {
    return op.Fail(CAL_BAD_MODE, "mode");
  }
  if (IsNobody(acting)) {
    return op.Fail(CAL_NOT_SIGNED_ON, "acting item");
  }
  if (acting.itemId < kFirstUserItem && !actingSysop) {
    return op.Fail(CAL_RESERVED_ITEM, "acting item");
  }
  if (!SameItem(rec.securityKey.grantor, acting)) {
    return op.Fail(CAL_NO_RIGHT, "grantor");
  }
  if (!SecurityValuesCheck(acting, ctx.nodeId, rec, kCreate)) {
    return op.Fail(CAL_SECURITY_INVALID, "SecurityValuesCheck");
  }
  if (MV_Status st = op.Begin("SecuritySetForGroup", kLockSetSecuritySetForGroup)) {
    return st;
  }
  GroupRec stored{};
  if (MV_Status st = CanAccessGroup(ctx, acting, group, &stored)) {
    return op.Fail(st, "CanAccessGroup");
  }
  // The members first, then the changes: the rights records are written
  // through other keys than the member set walk stands on.
  std::vector<XItemId> members;
  // Positions on the group again after the reads of CanAccessGroup, so that the member set walk
  // starts from this group.
  if (MV_Status st = XGroupIdExist(ctx, group.id, group.nodeId)) {
    return op.Fail(st, "XGroupIdExist");
  }
  bool found = false;
  MV_Status st = SetPositionFirst(ctx, GROUPMEMBERSET, true, true, &found);
  while (st == 0 && found) {
    MemberRec member{};
    if ((st = MemberReadRec(ctx, &member)) == 0) {
      members.push_back(member.member);
      st = SetPositionNext(ctx, GROUPMEMBERSET, &found);
    }
  }
  if (st != 0) {
    return op.Fail(st, "GROUPMEMBERSET");
  }
  for (const XItemId member : members) {
    // Members that db_SecurityCreate would refuse are passed over instead of ending the operation.
    // When the SYSOP of node 1 acts, member 300 of node 1 is handled and member 300 of node 2 is
    // skipped.
    if (SameItem(member, acting) || IsForeignNode(member.nodeId) || (actingSysop && member.nodeId != ctx.nodeId)) {
      continue;
    }
    ItemRec item{};
    if ((st = ItemGetByXItemId(ctx, member, &item)) != 0) {
      // A member whose item is gone ends the whole operation.
      return op.Fail(st, "ItemGetByXItemId");
    }
    // The same applies to reserved items other than this node's SYSOP and to resources; this needs
    // the item's record and so comes after the lookup.
    if ((member.itemId < kFirstUserItem && !SameItem(member, sysop)) || item.itemType == kResourceItem) {
      continue;
    }
    // Only the grantee differs from member to member; whatever grantee the caller put into `rec`
    // is replaced in the copy.
    SecurityRec one = rec;
    one.securityKey.grantee = member;
    MemberChange change = MemberChange::kNone;
    // Failures have already gone through op.Fail or op.DbFail inside MemberRightSet, so the status
    // is returned as it is.
    if ((st = MemberRightSet(ctx, op, mode, one, &change)) != 0) {
      return st;
    }
    // Indexed by the value of MemberChange, so the order must follow its enumerators: kAdded is 1
    // and kRemoved is 3. Entry 0 stands for kNone and is not used.
    static constexpr std::uint32_t kCodes[] = {0, TRCODE_ZWSSECURITYADD, TRCODE_ZWSSECURITYMODIFIED,
                                               TRCODE_ZWSSECURITYDELETED};
    if (change != MemberChange::kNone && OfRemoteNode(ctx, member)) {
      if ((st = QueueChange(ctx, kCodes[static_cast<int>(change)], one.securityKey)) != 0) {
        return op.Fail(st, "EnQueueRequest");
      }
    }
  }
  // One commit covers the whole group; a failure at any member returns before it, so the changes
  // made for earlier members are not committed on their own.
  return op.Commit();
}
