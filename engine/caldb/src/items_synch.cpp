/*
 * Ties a text key to an item through a class record, and issues item ids from the foreign-id
 * store. A key has two ends that must agree: the class record names the item, and the item's
 * record carries the class id, zero when it has no key. Create and delete change both ends; update
 * rewrites only the class record. Database calls act on the task's current record and set owner,
 * so the order of finds, reads and writes matters throughout. The store is one group whose first
 * member is a counter and whose later members are ids given back.
 */
#include "items_synch.h"

#include <cstring>

#include "dblog.h"
#include "idbins.h"
#include "caldb/idtypes.h"
#include "itemnumbers.h"
#include "recaccess.h"
#include "caldb/status.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"

using namespace kalvor;

namespace {

// Create stores this value as the record's kind and lookups put it before the key text, so both
// must use the same value for a stored key to be found.
constexpr std::uint32_t kSynchClass = 3;
// The foreign-id store is the node's system group 1, owned by FOREIGNOP.
constexpr std::uint32_t kForeignStoreGroup = 1;
constexpr std::uint16_t kFirstForeignItem = 256;

// The class name key's value: the class kind, then the key text.
struct ClassNameKey {
  // Zero filling pads short keys the way the stored record is padded: "AB" gives the four class
  // bytes, 'A', 'B', then zeros. The constructor does not check the length, so callers must pass
  // the key through KeyFits first.
  std::uint8_t bytes[4 + kSynchKeySize]{};
  ClassNameKey(std::string_view key) {
    std::memcpy(bytes, &kSynchClass, 4);
    std::memcpy(bytes + 4, key.data(), key.size());
  }
};

// Logs a failure under the layer's id unless it is one the callers expect.
MV_Status Logged(MV_Status st, const char* text) {
  // These codes are ordinary answers and go back unlogged. Any other code, including
  // CAL_ITEM_INVALID for an overlong key, is logged.
  switch (st) {
    case 0:
    case CAL_ITEM_NOT_FOUND:
    case CAL_SYNCHKEY_UNKNOWN:
    case CAL_SYNCHKEY_EMPTY:
    case CAL_SYNCHKEY_NONE:
    case CAL_SYNCHKEY_TAKEN:
    case CAL_SYNCHKEY_PRESENT:
    case CAL_FOREIGN_IDS_EXHAUSTED: return st;
    default: return LayerFailure(DBLAYER_LOG, st, text);
  }
}

// The class record of the item, current and read: CAL_SYNCHKEY_NONE.
MV_Status ClassOfItem(SessionContext& ctx, XItemId item, ClassRec* rec, MV_Status dbFailed, const char* op) {
  // On success the item's class record stays current, which update and delete rely on for their
  // d_recwrite and d_delete.
  DB_STATUS st = d_keyfind(CLASSREC_xItemId, &item, ctx.task, ctx.nodeDb);
  if (st == DB_NOT_FOUND) return CAL_SYNCHKEY_NONE;
  if (st != 0) return DbFailure(DBLAYER_LOG, dbFailed, st, op, "d_keyfind");
  if ((st = d_recread(rec, ctx.task, ctx.nodeDb)) != 0)
    return DbFailure(DBLAYER_LOG, dbFailed, st, op, "d_recread");
  return 0;
}

// The item whose key is `key`, or (0, 0) when none has it.
MV_Status ItemOfKey(SessionContext& ctx, std::string_view key, XItemId* item, MV_Status dbFailed, const char* op) {
  *item = {};
  const ClassNameKey value(key);
  DB_STATUS st = d_keyfind(CLASSREC_classNameKey, value.bytes, ctx.task, ctx.nodeDb);
  // An unused key is a success here with a nobody item, so callers must test IsNobody as well as
  // the status.
  if (st == DB_NOT_FOUND) return 0;
  if (st != 0) return DbFailure(DBLAYER_LOG, dbFailed, st, op, "d_keyfind");
  ClassRec rec{};
  if ((st = d_recread(&rec, ctx.task, ctx.nodeDb)) != 0)
    return DbFailure(DBLAYER_LOG, dbFailed, st, op, "d_recread");
  *item = rec.xItemId;
  return 0;
}

// Reads the item and writes it back with its class id.
MV_Status ItemClassSet(SessionContext& ctx, XItemId item, XClassId classId, MV_Status dbFailed, const char* op) {
  // The whole record is read first so that the write changes nothing but the class id. d_recwrite
  // acts on the current record, so this relies on ItemGetByXItemId leaving the item current.
  ItemRec rec{};
  if (const MV_Status st = ItemGetByXItemId(ctx, item, &rec)) return st;
  rec.classId = classId;
  if (const DB_STATUS st = d_recwrite(&rec, ctx.task, ctx.nodeDb)) {
    return DbFailure(DBLAYER_LOG, dbFailed, st, op, "d_recwrite");
  }
  return 0;
}

// The strict comparison keeps one byte for the terminating zero. An embedded zero is refused
// because the key is read back as a C string and would appear cut short.
bool KeyFits(std::string_view key) {
  return key.size() < kSynchKeySize && key.find('\0') == std::string_view::npos;
}

}  // namespace

MV_Status SynchGetBySynchKey(SessionContext& ctx, std::string_view key, XItemId* item) {
  *item = {};
  if (key.empty()) return CAL_SYNCHKEY_EMPTY;
  if (!KeyFits(key)) return CAL_SYNCHKEY_UNKNOWN;  // no stored key is that long
  XItemId found{};
  if (const MV_Status st = ItemOfKey(ctx, key, &found, CAL_SYNCHBYKEY_DB_FAILED, "SynchGetBySynchKey")) return st;
  if (IsNobody(found)) return CAL_SYNCHKEY_UNKNOWN;
  *item = found;
  return 0;
}

MV_Status SynchGetByXItemId(SessionContext& ctx, XItemId item, char* key) {
  // The caller's buffer must hold kSynchKeySize bytes. Clearing it first means every failure
  // leaves an empty string.
  std::memset(key, 0, kSynchKeySize);
  ClassRec rec{};
  if (const MV_Status st = ClassOfItem(ctx, item, &rec, CAL_SYNCHBYITEM_DB_FAILED, "SynchGetByXItemId")) return st;
  std::memcpy(key, rec.key, kSynchKeySize);
  key[kSynchKeySize - 1] = '\0';
  return 0;
}

MV_Status SynchForXItemIdCreate(SessionContext& ctx, XItemId item, std::string_view key) {
  const char* op = "SynchForXItemIdCreate";
  ItemRec stored{};
  MV_Status st = ItemGetByXItemId(ctx, item, &stored);
  if (st != 0) return Logged(st, "SynchForXItemIdCreate: ItemGetByXItemId");
  // An item that already has a class is refused before the key is looked at, so
  // CAL_SYNCHKEY_PRESENT wins over an empty, overlong or taken key.
  if (stored.classId.id != 0 || stored.classId.nodeId != 0) return CAL_SYNCHKEY_PRESENT;
  if (key.empty()) return CAL_SYNCHKEY_EMPTY;
  if (!KeyFits(key)) return Logged(CAL_ITEM_INVALID, "SynchForXItemIdCreate: key too long");
  XItemId holder{};
  if ((st = ItemOfKey(ctx, key, &holder, CAL_SYNCHCREATE_DB_FAILED, op)) != 0) return st;
  if (!IsNobody(holder)) return CAL_SYNCHKEY_TAKEN;
  std::uint32_t classNo = 0;
  // The class number is drawn only after all the checks, so a refused key does not use one up.
  if ((st = ClassIdGetNext(ctx, &classNo)) != 0) return Logged(st, "SynchForXItemIdCreate: ClassIdGetNext");
  ClassRec rec{};
  rec.classId = {classNo, ctx.nodeId, 0};
  rec.kind = kSynchClass;
  rec.xItemId = item;
  std::memcpy(rec.key, key.data(), key.size());
  if (const DB_STATUS dst = d_fillnew(CLASSREC, &rec, ctx.task, ctx.nodeDb)) {
    return DbFailure(DBLAYER_LOG, CAL_SYNCHCREATE_DB_FAILED, dst, op, "d_fillnew");
  }
  return Logged(ItemClassSet(ctx, item, rec.classId, CAL_SYNCHCREATE_DB_FAILED, op),
                "SynchForXItemIdCreate: ItemClassSet");
}

MV_Status SynchForXItemIdUpdate(SessionContext& ctx, XItemId item, std::string_view key) {
  const char* op = "SynchForXItemIdUpdate";
  MV_Status st = XItemIdExist(ctx, item);
  if (st != 0) return Logged(st, "SynchForXItemIdUpdate: XItemIdExist");
  if (key.empty()) return CAL_SYNCHKEY_EMPTY;
  if (!KeyFits(key)) return Logged(CAL_ITEM_INVALID, "SynchForXItemIdUpdate: key too long");
  XItemId holder{};
  if ((st = ItemOfKey(ctx, key, &holder, CAL_SYNCHUPDATE_DB_FAILED, op)) != 0) return st;
  // Finding the item itself as holder is fine, so setting the key it already has succeeds.
  if (!IsNobody(holder) && !SameItem(holder, item)) return CAL_SYNCHKEY_TAKEN;
  ClassRec rec{};
  // This must follow ItemOfKey, which can leave another class record current; the d_recwrite below
  // has to land on this item's own record.
  if ((st = ClassOfItem(ctx, item, &rec, CAL_SYNCHUPDATE_DB_FAILED, op)) != 0) return st;
  // Clearing first removes the tail of a longer old key: writing "XY" over "ABCD" would otherwise
  // leave "XYCD".
  std::memset(rec.key, 0, sizeof rec.key);
  std::memcpy(rec.key, key.data(), key.size());
  if (const DB_STATUS dst = d_recwrite(&rec, ctx.task, ctx.nodeDb)) {
    return DbFailure(DBLAYER_LOG, CAL_SYNCHUPDATE_DB_FAILED, dst, op, "d_recwrite");
  }
  return 0;
}

MV_Status SynchForXItemIdDelete(SessionContext& ctx, XItemId item) {
  const char* op = "SynchForXItemIdDelete";
  ClassRec rec{};
  MV_Status st = ClassOfItem(ctx, item, &rec, CAL_SYNCHDELETE_DB_FAILED, op);
  if (st != 0) return st;
  if (const DB_STATUS dst = d_delete(ctx.task, ctx.nodeDb)) {
    return DbFailure(DBLAYER_LOG, CAL_SYNCHDELETE_DB_FAILED, dst, op, "d_delete");
  }
  // A zero class id is what create takes as having no key, so the item can be given a new one.
  if ((st = ItemClassSet(ctx, item, XClassId{}, CAL_SYNCHDELETE_DB_FAILED, op)) != 0) {
    return Logged(st, "SynchForXItemIdDelete: ItemClassSet");
  }
  // The number comes from the copy in rec, as the record itself is already deleted. It is given
  // back last, once neither the record nor the item uses it.
  st = ClassIdPutBack(ctx, rec.classId.id);
  return st == 0 ? 0 : Logged(st, "SynchForXItemIdDelete: ClassIdPutBack");
}

MV_Status ForeignXItemIdGetNext(SessionContext& ctx, XItemId* item) {
  const char* op = "ForeignXItemIdGetNext";
  const auto fail = [op](DB_STATUS dst, const char* call) {
    return DbFailure(DBLAYER_LOG, CAL_FOREIGNID_DB_FAILED, dst, op, call);
  };
  *item = {};
  MV_Status st = XGroupIdExist(ctx, kForeignStoreGroup, ctx.nodeId);
  DB_STATUS dst = 0;
  if (st == CAL_GROUP_NOT_FOUND) {
    // The store is made on first use: the group, then its counter.
    GroupRec group{};
    group.private_ = 1;
    group.xGroupId = {kForeignStoreGroup, ctx.nodeId, 0};
    group.owner = {kForeignopItem, ctx.nodeId};
    if ((dst = d_fillnew(GROUPREC, &group, ctx.task, ctx.nodeDb)) != 0) return fail(dst, "d_fillnew(GROUPREC)");
    // The new group is still the current record here, so it becomes the set owner that the counter
    // is connected to.
    if ((dst = d_setor(GROUPMEMBERSET, ctx.task, ctx.nodeDb)) != 0) return fail(dst, "d_setor");
    MemberRec counter{};
    counter.member = {kFirstForeignItem, kFirstForeignNode};
    counter.groupId = kForeignStoreGroup;
    counter.groupNode = ctx.nodeId;
    if ((dst = d_fillnew(MEMBERREC, &counter, ctx.task, ctx.nodeDb)) != 0)
      return fail(dst, "d_fillnew(MEMBERREC)");
    if ((dst = d_connect(GROUPMEMBERSET, ctx.task, ctx.nodeDb)) != 0) return fail(dst, "d_connect");
    // Creating the counter made it the current record. Checking again brings the group back, as
    // the d_setor below needs on both paths.
    st = XGroupIdExist(ctx, kForeignStoreGroup, ctx.nodeId);
  }
  if (st != 0) return Logged(st, "ForeignXItemIdGetNext: XGroupIdExist");
  if ((dst = d_setor(GROUPMEMBERSET, ctx.task, ctx.nodeDb)) != 0) return fail(dst, "d_setor");
  std::int32_t members = 0;
  if ((dst = d_members(GROUPMEMBERSET, &members, ctx.task, ctx.nodeDb)) != 0) return fail(dst, "d_members");
  // Even with no returned ids the counter must be there, so an empty set means the store is
  // damaged.
  if (members == 0)
    return LayerFailure(DBLAYER_LOG, CAL_FOREIGN_STORE_BROKEN, "ForeignXItemIdGetNext: unexpected error #1");
  if ((dst = d_findfm(GROUPMEMBERSET, ctx.task, ctx.nodeDb)) != 0) return fail(dst, "d_findfm");
  MemberRec member{};
  if (members > 1) {
    // A returned id is issued before the counter moves.
    if ((dst = d_findnm(GROUPMEMBERSET, ctx.task, ctx.nodeDb)) != 0) return fail(dst, "d_findnm");
    if ((dst = d_recread(&member, ctx.task, ctx.nodeDb)) != 0) return fail(dst, "d_recread");
    // Removes the record from its set and deletes it, so the same returned id is not issued twice.
    if ((dst = d_disdel(ctx.task, ctx.nodeDb)) != 0) return fail(dst, "d_disdel");
    *item = member.member;
    return 0;
  }
  if ((dst = d_recread(&member, ctx.task, ctx.nodeDb)) != 0) return fail(dst, "d_recread");
  // The counter holds the next id to issue: this value goes to the caller and its successor is
  // stored.
  const XItemId next = member.member;
  // At the end of the range the counter stays put. Returned ids can still be issued, since that
  // branch comes earlier.
  if (next.itemId == 0xFFFF && next.nodeId >= kLastForeignNode) return CAL_FOREIGN_IDS_EXHAUSTED;
  if (next.itemId == 0xFFFF) {
    // Item numbers run from 256 to 65535 within a node, then restart on the next one: node n, item
    // 65535 is followed by node n + 1, item 256.
    member.member = {kFirstForeignItem, static_cast<std::uint16_t>(next.nodeId + 1)};
  } else {
    member.member.itemId = static_cast<std::uint16_t>(next.itemId + 1);
  }
  if ((dst = d_recwrite(&member, ctx.task, ctx.nodeDb)) != 0) return fail(dst, "d_recwrite");
  *item = next;
  return 0;
}

MV_Status ForeignXItemIdPutBack(SessionContext& ctx, XItemId item) {
  const char* op = "ForeignXItemIdPutBack";
  MV_Status st = XGroupIdExist(ctx, kForeignStoreGroup, ctx.nodeId);
  // Only ForeignXItemIdGetNext creates the store, so an id coming back without one is an error and
  // not a reason to make it.
  if (st == CAL_GROUP_NOT_FOUND) {
    return LayerFailure(DBLAYER_LOG, CAL_FOREIGN_STORE_BROKEN, "ForeignXItemIdPutBack: no foreign-id store");
  }
  if (st != 0) return Logged(st, "ForeignXItemIdPutBack: XGroupIdExist");
  const auto fail = [op](DB_STATUS dst, const char* call) {
    return DbFailure(DBLAYER_LOG, CAL_FOREIGNPUTBACK_DB_FAILED, dst, op, call);
  };
  // The existence check left the group current; it must become the set owner before d_fillnew
  // makes the new member current.
  if (const DB_STATUS dst = d_setor(GROUPMEMBERSET, ctx.task, ctx.nodeDb)) return fail(dst, "d_setor");
  MemberRec back{};
  back.member = item;
  back.groupId = kForeignStoreGroup;
  back.groupNode = ctx.nodeId;
  if (const DB_STATUS dst = d_fillnew(MEMBERREC, &back, ctx.task, ctx.nodeDb)) return fail(dst, "d_fillnew");
  // Connecting raises the member count above one, which makes ForeignXItemIdGetNext issue a
  // returned id before using the counter.
  if (const DB_STATUS dst = d_connect(GROUPMEMBERSET, ctx.task, ctx.nodeDb)) return fail(dst, "d_connect");
  return 0;
}
