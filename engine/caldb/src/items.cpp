/*
 * Implements the item operations: allocating, storing a record sent by another node, updating,
 * reading, and finding by name. Each db_ wrapper runs a local worker and passes its status through
 * ItemOperationEnd. The workers follow one order on their OpFrame: Enter, then Begin, BeginOwn or
 * Read, then Commit or EndRead, with errors reported through Fail or DbFail. Between the steps the
 * engine's current record is shared state, so a lookup must directly precede the read or write
 * that depends on it. The text walkers give checking, copying and comparing one common field list.
 */
#include "caldb/items.h"

#include <cstring>

#include "base/clock1991.h"
#include "dblog.h"
#include "caldb/groups.h"
#include "holidays.h"
#include "idbins.h"
#include "caldb/idtypes.h"
#include "locksets.h"
#include "recaccess.h"
#include "recclear.h"
#include "recvalid.h"
#include "caldb/requestq.h"
#include "caldb/security.h"
#include "caldb/status.h"
#include "caldb/events.h"
#include "items_synch.h"
#include "opframe.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "lasttime.h"
#include "itemnumbers.h"
#include "security_rights.h"
#include "timestamp_internal.h"
#include "requestq_internal.h"
#include "remotenode_internal.h"
#include "items_internal.h"
#include "groups_internal.h"

using namespace kalvor;

namespace {

// Ids below this are reserved: ItemAddOrUpdate refuses them and ItemUpdateById queues no change
// for them, so 255 is reserved and 256 is the first ordinary item.
constexpr std::uint16_t kFirstUserItem = 256;
constexpr std::size_t kMaxUserName = 2048;
constexpr std::uint32_t kEverybodyReadRights = 193;
constexpr std::uint32_t kSecurityTypes = 6;

bool IsLocalItem(XItemId item, std::uint16_t localNode, std::uint16_t op) {
  return item.nodeId == localNode && item.itemId == op;
}

bool SameGroup(const XGroupId& a, const XGroupId& b) { return a.id == b.id && a.nodeId == b.nodeId; }

template <std::size_t N>
bool Bounded(const char (&field)[N]) {
  return BoundedStringCheck(field, N);
}

// Copies a validated text into a zeroed field of the same width.
template <std::size_t N>
void CopyText(char (&to)[N], const char (&from)[N]) {
  // Zeroing first removes the tail of a longer old text, as when "Al" replaces "Albert". The
  // source must be known to be terminated, since strlen has no bound; ItemUpdate runs
  // ItemTextsValid before it copies.
  std::memset(to, 0, N);
  std::memcpy(to, from, std::strlen(from));
}

template <std::size_t N>
bool SameText(const char (&a)[N], const char (&b)[N]) {
  // Bytes behind the terminator do not count as a difference, and the width stops the comparison
  // if a terminator is absent.
  return std::strncmp(a, b, N) == 0;
}

// The walkers pair each text of `a` with the same text of `b`; `a` may be
// const where nothing is written.
template <typename Texts, typename F>
void ForEachText(Texts& a, const ItemTexts& b, F f) {
  // A text listed here is covered at once by validation, copying, change detection and the
  // defaults test. One left out would be skipped by all four.
  f(a.text_478, b.text_478);
  f(a.text_607, b.text_607);
  f(a.text_618, b.text_618);
  f(a.text_639, b.text_639);
  f(a.text_660, b.text_660);
  f(a.text_666, b.text_666);
  f(a.resourceName, b.resourceName);
  f(a.resourceNumber, b.resourceNumber);
  f(a.text_743, b.text_743);
}

template <typename Name, typename F>
void ForEachName(Name& a, const X400Name& b, F f) {
  f(a.surname, b.surname);
  f(a.givenName, b.givenName);
  f(a.initials, b.initials);
  f(a.generation, b.generation);
}

template <typename Address, typename F>
void ForEachAddress(Address& a, const X400Address& b, F f) {
  f(a.ou1, b.ou1);
  f(a.ou2, b.ou2);
  f(a.ou3, b.ou3);
  f(a.ou4, b.ou4);
  f(a.org, b.org);
  f(a.country, b.country);
  f(a.admd, b.admd);
  f(a.prmd, b.prmd);
}

// Every text of an item record: the X.400 name and address and the free texts.
template <typename Rec, typename F>
void ForEachItemText(Rec& a, const ItemRec& b, F f) {
  // Used for copying and comparing. Validation does not come this way for the name and address,
  // which have their own X.400 checks in ItemTextsValid.
  ForEachName(a.x400Name, b.x400Name, f);
  ForEachAddress(a.x400Address, b.x400Address, f);
  ForEachText(a.g_478, b.g_478, f);
}

// Every text of an item record that the copy rules take is terminated within
// its width and the X.400 parts are well formed.
bool ItemTextsValid(const ItemRec& rec) {
  bool ok = X400PersonalNameCheck(reinterpret_cast<const char*>(&rec.x400Name)) &&
            X400OrganizationCheck(reinterpret_cast<const char*>(&rec.x400Address));
  // The record is paired with itself only because the walker takes two; the lambda looks at one
  // side. After the first bad text the rest are no longer examined.
  ForEachText(rec.g_478, rec.g_478, [&ok](const auto&, const auto& from) { ok = ok && Bounded(from); });
  return ok;
}

// Rights over a stored item: its own node decides who may change it.
MV_Status MayUpdate(SessionContext& ctx, const ItemRec& stored, bool* allowed) {
  const XItemId item = stored.xItemId;
  const XItemId acting = ctx.actingItem;
  const std::uint16_t local = ctx.nodeId;
  // Three cases by the item's node. A local item may be changed by itself, kSysopItem or
  // kSynchopItem; an item on a foreign node only by kSynchopItem; an item of any other node only
  // by kZwsopItem.
  if (item.nodeId == local) {
    *allowed = SameItem(acting, item) || IsLocalItem(acting, local, kSysopItem) ||
               IsLocalItem(acting, local, kSynchopItem);
  } else if (IsForeignNode(item.nodeId)) {
    *allowed = IsLocalItem(acting, local, kSynchopItem);
  } else {
    *allowed = IsLocalItem(acting, local, kZwsopItem);
  }
  // A resource gets a second chance, whatever its node, through the resource directory right. A
  // refusal is *allowed false with status 0; a nonzero status means that the check itself failed.
  if (*allowed || stored.itemType != ITEM_RESOURCE) return 0;
  return CanAdminResourceDirectory(ctx, acting, allowed);
}

// Queues the change of a local item to every remote node.
MV_Status ItemModifiedQueue(SessionContext& ctx, XItemId item, bool hadDefaults) {
  MV_ListHandle nodes = nullptr;
  MV_Status st = RemoteNodeIdListGet(ctx, &nodes);
  // With no remote node there is nobody to tell, which counts as success.
  if (st == CAL_NO_REMOTE_NODE) return 0;
  if (st != 0) return st;
  RequestRec templ{};
  templ.XItemId = ctx.actingItem;
  templ.DataXItemId = item;
  // Describes the record as it was before the change, not as it is now; the caller works it out
  // from its saved copy.
  templ.Data4 = hadDefaults ? 1 : 0;
  MV_ListHandle ids = nullptr;
  st = EnQueueRequestList(ctx, TRCODE_ZWSITEMMODIFIED, nodes, templ, &ids);
  // Lists that cannot be freed leave nothing to undo.
  if (ids != nullptr) (void)MV_ListDestroy(&ids);
  (void)MV_ListDestroy(&nodes);
  // The status is that of the queueing; the results of freeing the lists do not replace it.
  return st;
}

// The six records every item of another node grants everybody.
MV_Status RemoteItemSecurityAdd(SessionContext& ctx, XItemId item, bool stamped) {
  for (std::uint32_t type = 1; type <= kSecurityTypes; ++type) {
    SecurityRec rec{};
    rec.securityKey = {item, XItemId{}, type};
    // The grantee is the all-zero item id. Only type 1 carries rights; types 2 to 6 are stored
    // too, with a zero first entry, so that a record exists for each type.
    rec.rights[0] = type == 1 ? kEverybodyReadRights : 0;
    if (MV_Status st = SecurityMakeNew(ctx, rec)) return st;
    if (!stamped) continue;
    // An existing newer stamp stays; this one only makes sure there is one.
    if (MV_Status st = TimeStampAddOrUpdate(ctx, TS_SECURITY, &rec.securityKey, 1, TS_ATTENDING_NODE, false)) {
      return st;
    }
  }
  return 0;
}

}  // namespace

// ------------------------------------------------------------ pure helpers

bool ItemHasDefaults(const ItemRec& rec) {
  // The yardstick is a record cleared the same way as ItemAllocate clears a new one. Id, item type
  // and creation time are not compared, since they differ between items that are otherwise
  // untouched. A default changed in ItemRecordClear is therefore followed here, but a new record
  // field has to be added to the comparison by hand.
  ItemRec want{};
  ItemRecordClear(want, 2);
  bool same = rec.classId.id == 0 && rec.classId.nodeId == 0 && rec.u32_16 == want.u32_16 &&
              rec.u16_20[0] == want.u16_20[0] && rec.u16_20[1] == want.u16_20[1] && rec.u32_24 == want.u32_24 &&
              std::memcmp(rec.bytes_28, want.bytes_28, sizeof rec.bytes_28) == 0 && rec.u32_116 == want.u32_116 &&
              rec.dayStart == want.dayStart && rec.dayEnd == want.dayEnd && rec.u8_124 == want.u8_124 &&
              rec.u8_125 == want.u8_125 && rec.u8_126 == want.u8_126 && rec.u8_127 == want.u8_127 &&
              rec.itemFlags == want.itemFlags && rec.PassWordNeeded == want.PassWordNeeded &&
              rec.SysopCanWritePsw == want.SysopCanWritePsw &&
              std::memcmp(rec.PassWord, want.PassWord, sizeof rec.PassWord) == 0 && rec.u8_768 == want.u8_768 &&
              rec.u8_769 == want.u8_769 && SameGroup(rec.personalDirectory, want.personalDirectory);
  for (std::size_t i = 0; same && i < 7; ++i) {
    const WeekdayEntry& a = rec.g_32[i];
    const WeekdayEntry& b = want.g_32[i];
    same = a.u32_0 == b.u32_0 && std::memcmp(a.u16_4, b.u16_4, sizeof a.u16_4) == 0;
  }
  for (std::size_t i = 0; same && i < 3; ++i) {
    same = rec.g_436[i].flags == want.g_436[i].flags && rec.g_436[i].lead == want.g_436[i].lead;
  }
  // A text counts as default when its first character is the terminator; what lies behind it is
  // ignored.
  ForEachItemText(rec, rec, [&same](const auto&, const auto& text) { same = same && text[0] == '\0'; });
  return same;
}

// Even a caller entitled to the whole record gets the password blanked. ItemUpdate relies on this
// when it takes an empty password to mean that the stored one stays.
void ItemRecordForCaller(ItemRec& rec, bool whole) {
  if (whole) {
    std::memset(rec.PassWord, 0, sizeof rec.PassWord);
  } else {
    ItemRecordClear(rec, 3);
  }
}

bool ItemPublishedFieldsChanged(const ItemRec& a, const ItemRec& b) {
  // Decides whether remote nodes hear of an update. Fields not compared, such as dayStart or g_32,
  // change without a request being queued unless the caller forces it. The password is compared
  // over its full width, so unlike the texts it also differs through bytes behind a terminator.
  bool changed = a.itemFlags != b.itemFlags || a.u8_768 != b.u8_768 || a.u8_769 != b.u8_769 ||
                 std::memcmp(a.PassWord, b.PassWord, sizeof a.PassWord) != 0;
  ForEachItemText(a, b, [&changed](const auto& x, const auto& y) { changed = changed || !SameText(x, y); });
  return changed;
}

MV_Status ItemUpdate(ItemRec& stored, const ItemRec& next, std::uint32_t mode) {
  // All checks come before the first assignment, so a refused update leaves `stored` as it was.
  // The id, class and creation time are not copied in any mode, so a caller cannot change them by
  // sending other values.
  if (mode != ITEM_UPDATE_SELF && mode != ITEM_UPDATE_OTHER && mode != ITEM_UPDATE_DESIGNATE) return CAL_BAD_MODE;
  if (!ItemTextsValid(next)) return CAL_ITEM_INVALID;
  if (mode != ITEM_UPDATE_OTHER && next.itemType != stored.itemType) return CAL_ITEM_TYPE_FIXED;
  // Checked only in the mode that copies the password; in the other modes the field is ignored.
  if (mode == ITEM_UPDATE_SELF && !BoundedStringCheck(reinterpret_cast<const char*>(next.PassWord), 16)) {
    return CAL_ITEM_INVALID;
  }
  ForEachItemText(stored, next, [](auto& to, const auto& from) { CopyText(to, from); });
  stored.personalDirectory = next.personalDirectory;
  stored.u8_769 = next.u8_769;
  stored.u8_768 = next.u8_768;
  // This mode takes the texts, the directory, two byte fields, the type and u32_16, then stops.
  // The day bounds, flags, g_436 and password settings of someone else's item thus stay untouched.
  // The other two modes go on, but leave u32_16 alone.
  if (mode == ITEM_UPDATE_OTHER) {
    stored.itemType = next.itemType;
    stored.u32_16 = next.u32_16;
    return 0;
  }
  std::memcpy(stored.u16_20, next.u16_20, sizeof stored.u16_20);
  stored.u32_24 = next.u32_24;
  std::memcpy(stored.bytes_28, next.bytes_28, sizeof stored.bytes_28);
  std::memcpy(stored.g_32, next.g_32, sizeof stored.g_32);
  stored.u32_116 = next.u32_116;
  stored.dayStart = next.dayStart;
  stored.dayEnd = next.dayEnd;
  stored.u8_124 = next.u8_124;
  stored.u8_125 = next.u8_125;
  stored.u8_126 = next.u8_126;
  stored.u8_127 = next.u8_127;
  stored.itemFlags = next.itemFlags;
  std::memcpy(stored.g_436, next.g_436, sizeof stored.g_436);
  if (mode == ITEM_UPDATE_SELF) {
    stored.PassWordNeeded = next.PassWordNeeded;
    stored.SysopCanWritePsw = next.SysopCanWritePsw;
    // Records reach clients without their password, so an empty one is a
    // record read back, not a wish to drop the password (the password
    // requests do that).
    if (next.PassWord[0] != 0) std::memcpy(stored.PassWord, next.PassWord, sizeof stored.PassWord);
  }
  return 0;
}

MV_Status X400NameCreate(const char* userName, X400Name* name) {
  *name = X400Name{};
  // A null name is given the limit as its length, so it fails the same test as a name with no
  // terminator in the first 2048 bytes. That test must stay ahead of the string_view, which may
  // not be built from null with a nonzero length.
  const std::size_t length = userName == nullptr ? kMaxUserName : strnlen(userName, kMaxUserName);
  if (length == kMaxUserName) return CAL_USER_NAME_BAD;
  const std::string_view text(userName, length);
  const std::size_t comma = text.find(',');
  // The first comma must be followed by a space. "Smith, Ann" splits into "Smith" and "Ann";
  // "Smith,Ann" and "Smith," are refused; "Smith, Ann, B" keeps "Ann, B" as the given name.
  if (comma == std::string_view::npos || comma + 1 >= text.size() || text[comma + 1] != ' ') {
    return CAL_USER_NAME_BAD;
  }
  const std::string_view surname = text.substr(0, comma);
  const std::string_view given = text.substr(comma + 2);
  // Equality is refused as well, because one byte must remain for the terminator. That terminator
  // is not written by the copies but left over from zeroing the structure.
  if (surname.size() >= sizeof name->surname || given.size() >= sizeof name->givenName) return CAL_USER_NAME_BAD;
  std::memcpy(name->surname, surname.data(), surname.size());
  std::memcpy(name->givenName, given.data(), given.size());
  // Initials and generation are still empty here. A name that fails the check is cleared again, so
  // the caller never receives a rejected one.
  if (!X400PersonalNameCheck(name->surname)) {
    *name = X400Name{};
    return LayerFailure(DBLAYER_LOG, CAL_X400NAME_INVALID, "X400NameCreate: bad X400NAME");
  }
  return 0;
}

MV_Status ItemCreationTimeSet(ItemRec& rec) {
  const std::uint32_t now = SecondsSince1991();
  // Zero is the clock's failure value, so it is never stored as a creation time.
  if (now == 0) return CAL_CLOCK_OUT_OF_RANGE;
  rec.created = now;
  return 0;
}

MV_Status XItemIdGetItem(SessionContext& ctx, XItemId id, ItemRec* rec) {
  *rec = ItemRec{};
  MV_Status st = XItemIdExist(ctx, id);
  if (st != 0) return st;
  // d_recread reads the current record, so it depends on XItemIdExist having just located the
  // item. After a failed read the output is cleared again, in case part of it was filled.
  if (const DB_STATUS dst = d_recread(rec, ctx.task, ctx.nodeDb)) {
    *rec = ItemRec{};
    return DbFailure(DBLAYER_LOG, CAL_ITEMGET_DB_FAILED, dst, "XItemIdGetItem", "d_recread");
  }
  return 0;
}

void ItemCursorTouch(SessionContext& ctx) {
  // Only a session with an enumeration set is flagged; otherwise the byte keeps its value.
  if (ctx.enumeration.word != ITEM_CURSOR_NONE) ctx.enumeration.byte = 1;
}

MV_Status ItemOperationEnd(SessionContext& ctx, const char* operation, MV_Status status) {
  // Runs after failures as well as successes and hands the status back unchanged, so each wrapper
  // can return this call directly.
  OperationLastTime(ctx, operation);
  ItemCursorTouch(ctx);
  return status;
}

// ------------------------------------------------------------ db_ItemAllocate

namespace {

MV_Status ItemAllocate(SessionContext& ctx, std::uint32_t mode, std::uint16_t itemType, std::string_view key,
                       XItemId* newId) {
  OpFrame op(ctx, "db_ItemAllocate", CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_BAD_TYPE, CAL_NO_RIGHT, CAL_CLOCK_OUT_OF_RANGE,
              CAL_SYNCHKEY_EMPTY, CAL_SYNCHKEY_TAKEN, CAL_FOREIGN_IDS_EXHAUSTED});
  if (MV_Status st = op.Enter(0, OpRight::kAny)) return st;
  if (mode != ITEM_ALLOCATE_LOCAL && mode != ITEM_ALLOCATE_FOREIGN) return op.Fail(CAL_BAD_MODE, "mode");
  if (itemType != ITEM_RESOURCE && itemType != ITEM_USER) return op.Fail(CAL_ITEM_BAD_TYPE, "item type");
  // The size includes the terminator: a key of 32 characters passes and one of 33 is refused.
  if (key.size() >= kSynchKeySize) return op.Fail(CAL_ITEM_INVALID, "synchronisation key");
  if (MV_Status st = op.Begin("ItemAllocate", kLockSetItemAllocate)) return st;

  const XItemId acting = ctx.actingItem;
  bool allowed = IsLocalItem(acting, ctx.nodeId, kSysopItem) || IsLocalItem(acting, ctx.nodeId, kSynchopItem);
  // The directory right is looked up in the database, which is why the rights test comes after
  // Begin and not with the argument checks above.
  if (!allowed && itemType == ITEM_RESOURCE) {
    if (MV_Status st = CanAdminResourceDirectory(ctx, acting, &allowed)) {
      return op.Fail(st, "CanAdminResourceDirectory");
    }
  }
  if (!allowed) return op.Fail(CAL_NO_RIGHT, "acting item");

  XItemId id{};
  MV_Status st = 0;
  if (mode == ITEM_ALLOCATE_LOCAL) {
    if ((st = ItemIdGetNext(ctx, &id.itemId)) != 0) return op.Fail(st, "ItemIdGetNext");
    id.nodeId = ctx.nodeId;
    // Groups an earlier item of the same id left behind are not the new one's.
    if ((st = GroupOwnerDeleteAll(ctx, id)) != 0) return op.Fail(st, "GroupOwnerDeleteAll");
  } else {
    // A foreign item needs a key because ItemAddOrUpdate recognises such items by key alone. For a
    // local item the key is optional.
    if (key.empty()) return op.Fail(CAL_SYNCHKEY_EMPTY, "synchronisation key");
    if ((st = ForeignXItemIdGetNext(ctx, &id)) != 0) return op.Fail(st, "ForeignXItemIdGetNext");
  }

  ItemRec rec{};
  ItemRecordClear(rec, 2);
  rec.itemType = itemType;
  rec.xItemId = id;
  if (IsForeignNode(id.nodeId)) rec.itemFlags = 1;  // foreign items are notified by mail
  if ((st = ItemCreationTimeSet(rec)) != 0) return op.Fail(st, "ItemCreationTimeSet");
  // The record is complete at this point; the steps after it add the key, security and attendance
  // that refer to the id.
  if ((st = ItemMakeNew(ctx, rec)) != 0) return op.Fail(st, "ItemMakeNew");
  if (!key.empty() && (st = SynchForXItemIdCreate(ctx, id, key)) != 0) {
    return op.Fail(st, "SynchForXItemIdCreate");
  }
  if ((st = DefaultSecurityForItemAdd(ctx, ctx.nodeId, id)) != 0) return op.Fail(st, "DefaultSecurityForItemAdd");
  // Resources do not attend holidays. The record is passed along because each attendee takes its
  // reminder from it.
  if (itemType == ITEM_USER && (st = ItemAddToHolidayAll(ctx, rec)) != 0) {
    return op.Fail(st, "ItemAddToHolidayAll");
  }
  // The new id is handed out only after the commit, so on failure the caller keeps the zero id set
  // by the wrapper.
  if ((st = op.Commit()) != 0) return st;
  *newId = id;
  return 0;
}

}  // namespace

MV_Status db_ItemAllocate(SessionContext& ctx, std::uint32_t mode, std::uint16_t itemType,
                          std::string_view synchKey, XItemId* newId) {
  *newId = {};
  return ItemOperationEnd(ctx, "db_ItemAllocate", ItemAllocate(ctx, mode, itemType, synchKey, newId));
}

// ------------------------------------------------------------ db_ItemAddOrUpdate

namespace {

// Brings the stored key of an existing item in line with the one sent.
MV_Status SynchReconcile(SessionContext& ctx, XItemId item, std::string_view key) {
  char stored[kSynchKeySize] = {};
  const MV_Status st = SynchGetByXItemId(ctx, item, stored);
  // Stored and sent key give four cases. Neither: nothing to do; only sent: create; only stored:
  // delete; both: update, but only if they differ. An empty key from the sender therefore removes
  // the stored one.
  if (st == CAL_SYNCHKEY_NONE) return key.empty() ? 0 : SynchForXItemIdCreate(ctx, item, key);
  if (st != 0) return st;
  if (key.empty()) return SynchForXItemIdDelete(ctx, item);
  return key == stored ? 0 : SynchForXItemIdUpdate(ctx, item, key);
}

MV_Status ItemAddOrUpdate(SessionContext& ctx, std::uint32_t mode, ItemRec* rec, std::uint32_t time,
                          std::string_view key) {
  OpFrame op(ctx, "db_ItemAddOrUpdate", CAL_ITEMADDORUPDATE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_RESERVED_ITEM, CAL_NODE_NOT_FOUND, CAL_LOCAL_NODE,
              CAL_NOT_NEWER, CAL_SYNCHKEY_EMPTY});
  if (MV_Status st = op.Enter(mode, OpRight::kZwsop)) return st;
  // The work is done on a copy because the id and class may be replaced. The caller's record
  // changes only at the end, when a new foreign item has been committed.
  ItemRec copy = *rec;
  if (copy.xItemId.nodeId == ctx.nodeId) return op.Fail(CAL_LOCAL_NODE, "item node");
  if (copy.xItemId.itemId < kFirstUserItem) return op.Fail(CAL_RESERVED_ITEM, "item id");
  // A record stored here must hold terminated texts, whoever sent it.
  if (!ItemTextsValid(copy)) return op.Fail(CAL_ITEM_INVALID, "item texts");
  if (key.size() >= kSynchKeySize) return op.Fail(CAL_ITEM_INVALID, "synchronisation key");
  if (MV_Status st = op.BeginOwn("ItemAddOrUpdate", kLockSetItemAddOrUpdate)) return st;

  MV_Status st = 0;
  const bool foreign = IsForeignNode(copy.xItemId.nodeId);
  if (foreign) {
    // The sender's foreign id means nothing here: the key names the item.
    XItemId known{};
    st = SynchGetBySynchKey(ctx, key, &known);
    // An item already known under this key is left as it is, and the record sent is not stored.
    if (st == 0) return op.Commit();
    if (st != CAL_SYNCHKEY_UNKNOWN) return op.Fail(st, "SynchGetBySynchKey");
    if ((st = ForeignXItemIdGetNext(ctx, &copy.xItemId)) != 0) return op.Fail(st, "ForeignXItemIdGetNext");
  } else {
    // The time stamp is the gate against late or repeated messages: unless the sent time is newer,
    // the operation ends before the item record is touched.
    st = TimeStampAddOrUpdate(ctx, TS_ITEM, &copy.xItemId, time, TS_ATTENDING_NODE, true);
    if (st == CAL_TIMESTAMP_NOT_NEWER) return op.Fail(CAL_NOT_NEWER, "TimeStampAddOrUpdate");
    if (st != 0) return op.Fail(st, "TimeStampAddOrUpdate");
    st = XItemIdExist(ctx, copy.xItemId);
    // An unknown item is no error here; it falls through to the creation below.
    if (st != 0 && st != CAL_ITEM_NOT_FOUND) return op.Fail(st, "XItemIdExist");
    if (st == 0) {
      ItemRec stored{};
      if ((st = ItemGetByXItemId(ctx, copy.xItemId, &stored)) != 0) return op.Fail(st, "ItemGetByXItemId");
      // The sender's class is not taken over. An existing item keeps the class stored here, and a
      // new one starts with none.
      copy.classId = stored.classId;
      // Overwrites the current record, so no other lookup may come between ItemGetByXItemId and
      // this write.
      if (const DB_STATUS dst = d_recwrite(&copy, ctx.task, ctx.nodeDb)) return op.DbFail(dst, "d_recwrite");
      if ((st = SynchReconcile(ctx, copy.xItemId, key)) != 0) return op.Fail(st, "SynchReconcile");
      return op.Commit();
    }
  }

  copy.classId = XClassId{};
  if ((st = ItemMakeNew(ctx, copy)) != 0) return op.Fail(st, "ItemMakeNew");
  if (!key.empty() && (st = SynchForXItemIdCreate(ctx, copy.xItemId, key)) != 0) {
    return op.Fail(st, "SynchForXItemIdCreate");
  }
  // Only items of non-foreign nodes get security time stamps, just as only they went through the
  // TS_ITEM stamp above.
  if ((st = RemoteItemSecurityAdd(ctx, copy.xItemId, !foreign)) != 0) return op.Fail(st, "RemoteItemSecurityAdd");
  if ((st = op.Commit()) != 0) return st;
  // The caller learns the foreign id issued here, which replaces the one it sent.
  if (foreign) rec->xItemId = copy.xItemId;
  return 0;
}

}  // namespace

MV_Status db_ItemAddOrUpdate(SessionContext& ctx, std::uint32_t mode, ItemRec* rec, std::uint32_t time,
                             std::string_view synchKey) {
  return ItemOperationEnd(ctx, "db_ItemAddOrUpdate", ItemAddOrUpdate(ctx, mode, rec, time, synchKey));
}

// ------------------------------------------------------------ db_ItemUpdateById

namespace {

MV_Status ItemUpdateById(SessionContext& ctx, std::uint32_t mode, const ItemRec& rec, std::uint8_t propagate) {
  OpFrame op(ctx, "db_ItemUpdateById", CAL_ITEMUPDATE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_ITEM_INVALID,
              CAL_GROUP_NOT_FOUND, CAL_NODE_NOT_FOUND, CAL_CLOCK_OUT_OF_RANGE, CAL_ITEM_TYPE_FIXED});
  if (MV_Status st = op.Enter(0, OpRight::kAny)) return st;
  // The mode is only range-checked. Which fields are taken over depends on who is asking, through
  // updateMode below.
  if (mode > 1) return op.Fail(CAL_BAD_MODE, "mode");
  if (MV_Status st = op.BeginOwn("ItemUpdateById", kLockSetItemUpdateById)) return st;
  const XItemId item = rec.xItemId;
  ItemRec stored{};
  MV_Status st = ItemGetByXItemId(ctx, item, &stored);
  if (st != 0) return op.Fail(st, "ItemGetByXItemId");
  bool allowed = false;
  if ((st = MayUpdate(ctx, stored, &allowed)) != 0) return op.Fail(st, "CanAdminResourceDirectory");
  if (!allowed) return op.Fail(CAL_NO_RIGHT, "acting item");

  // `stored` is overwritten by ItemUpdate, and both the directory check and the queueing need the
  // old values.
  const ItemRec before = stored;
  // Only the signed-on item itself sets its password.
  const std::uint32_t updateMode = SameItem(item, ctx.signedOnItem) ? ITEM_UPDATE_SELF
                                   : SameItem(item, ctx.actingItem) ? ITEM_UPDATE_DESIGNATE
                                                                    : ITEM_UPDATE_OTHER;
  // The signed-on item is compared before the acting one. With 300 signed on and acting as 301, an
  // update of 301 is ITEM_UPDATE_DESIGNATE, while kSysopItem updating 301 gives ITEM_UPDATE_OTHER.
  if ((st = ItemUpdate(stored, rec, updateMode)) != 0) return op.Fail(st, "ItemUpdate");
  // The rights check may have moved the current record, so the item is located again before
  // d_recwrite overwrites whatever is current.
  if ((st = XItemIdExist(ctx, item)) != 0) return op.Fail(st, "XItemIdExist");
  if (const DB_STATUS dst = d_recwrite(&stored, ctx.task, ctx.nodeDb)) return op.DbFail(dst, "d_recwrite");

  const XGroupId directory = stored.personalDirectory;
  // Only a directory that is set and has changed is checked, so a user who has lost access to the
  // old one can still save other fields. The check follows the write, and a refusal leaves through
  // Fail without reaching Commit.
  if ((directory.id != 0 || directory.nodeId != 0) && !SameGroup(directory, before.personalDirectory)) {
    GroupRec group{};
    if ((st = CanAccessGroup(ctx, item, directory, &group)) != 0) return op.Fail(st, "CanAccessGroup");
  }
  // Only local items from 256 up are announced. A nonzero `propagate` forces the request even when
  // no published field changed.
  if (item.nodeId == ctx.nodeId && item.itemId >= kFirstUserItem &&
      (propagate != 0 || ItemPublishedFieldsChanged(before, stored))) {
    if ((st = ItemModifiedQueue(ctx, item, ItemHasDefaults(before))) != 0)
      return op.Fail(st, "EnQueueRequestList");
  }
  return op.Commit();
}

}  // namespace

MV_Status db_ItemUpdateById(SessionContext& ctx, std::uint32_t mode, const ItemRec& rec, std::uint8_t propagate) {
  return ItemOperationEnd(ctx, "db_ItemUpdateById", ItemUpdateById(ctx, mode, rec, propagate));
}

// ------------------------------------------------------------ db_ItemGetById

namespace {

MV_Status ItemGetById(SessionContext& ctx, XItemId id, ItemRec* rec) {
  OpFrame op(ctx, "db_ItemGetById", CAL_DB_FAILED, {CAL_BASE_NOT_OPEN, CAL_ITEM_NOT_FOUND});
  if (MV_Status st = op.Enter(0, OpRight::kAny)) return st;
  // From here on each exit passes through EndRead, including the one for a failed Read.
  if (MV_Status st = op.Read(kLockSetItemGetById)) return op.EndRead(st);
  MV_Status st = ItemGetByXItemId(ctx, id, rec);
  if (st != 0) return op.EndRead(op.Fail(st, "ItemGetByXItemId"));
  const XItemId acting = ctx.actingItem;
  const std::uint16_t local = ctx.nodeId;
  // Missing rights do not fail the call; they only reduce what the record shows. The record is
  // read first because the resource rule below needs its type.
  bool whole = SameItem(acting, id) || IsLocalItem(acting, local, kSysopItem) ||
               IsLocalItem(acting, local, kZwsopItem) || IsLocalItem(acting, local, kSynchopItem);
  if (!whole && rec->itemType == ITEM_RESOURCE) {
    if ((st = CanAdminResourceDirectory(ctx, acting, &whole)) != 0) {
      return op.EndRead(op.Fail(st, "CanAdminResourceDirectory"));
    }
  }
  ItemRecordForCaller(*rec, whole);
  return op.EndRead(0);
}

}  // namespace

MV_Status db_ItemGetById(SessionContext& ctx, XItemId id, ItemRec* rec) {
  *rec = ItemRec{};
  const MV_Status st = ItemGetById(ctx, id, rec);
  // The worker may have read the full record and then failed in the rights check, before anything
  // was stripped, so the output is cleared here.
  if (st != 0) *rec = ItemRec{};
  return ItemOperationEnd(ctx, "db_ItemGetById", st);
}

// ------------------------------------------------------------ db_ItemIdByUserNameGet

namespace {

bool SameName(const X400Name& a, const X400Name& b) {
  return SameText(a.surname, b.surname) && SameText(a.givenName, b.givenName) &&
         SameText(a.initials, b.initials) && SameText(a.generation, b.generation);
}

// The item at the name key's current position.
MV_Status NameKeyItem(SessionContext& ctx, X400Name* name, XItemId* item, MV_Status dbFailed, const char* op) {
  // The name comes from the key entry and the id from the record it points to, so this must
  // directly follow a successful key search or step.
  DB_STATUS st = d_keyread(name, ctx.task);
  if (st != 0) return DbFailure(DBOPS_LOG, dbFailed, st, op, "d_keyread");
  if ((st = d_crread(ITEMREC_xItemId, item, ctx.task, ctx.nodeDb)) != 0) {
    return DbFailure(DBOPS_LOG, dbFailed, st, op, "d_crread");
  }
  return 0;
}

// No item has the name itself: the one item whose surname and given name are
// the searched ones, whatever its initials and generation.
MV_Status PartialMatch(SessionContext& ctx, const X400Name& searched, XItemId* result) {
  const char* op = "PartialMatch";
  int matches = 0;
  DB_STATUS st = 0;
  // Goes on from where the unsuccessful d_keyfind left the key, so no other use of the key may
  // come between. Two matches already prove ambiguity, so the walk stops there: "Smith, Ann"
  // stored with initials B and C yields CAL_USER_AMBIGUOUS.
  while (matches < 2 && (st = d_keynext(ITEMREC_x400Name, ctx.task, ctx.nodeDb)) == 0) {
    X400Name name{};
    XItemId item{};
    if (MV_Status mst = NameKeyItem(ctx, &name, &item, CAL_PARTIALMATCH_DB_FAILED, op)) return mst;
    // The first key with another surname or given name ends the walk with st still 0, which the
    // check below does not take for an error.
    if (!SameText(name.surname, searched.surname) || !SameText(name.givenName, searched.givenName)) break;
    *result = item;
    ++matches;
  }
  if (st != 0 && st != DB_NOT_FOUND) return DbFailure(DBOPS_LOG, CAL_PARTIALMATCH_DB_FAILED, st, op, "d_keynext");
  if (matches == 0) return CAL_USER_NOT_FOUND;
  return matches == 1 ? MV_Status{0} : MV_Status{CAL_USER_AMBIGUOUS};
}

MV_Status ItemIdByUserNameGet(SessionContext& ctx, const char* userName, std::uint32_t mode, XItemId* id) {
  const char* name = "db_ItemIdByUserNameGet";
  OpFrame op(ctx, name, CAL_ITEMBYNAME_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_USER_NOT_FOUND, CAL_USER_AMBIGUOUS, CAL_USER_NAME_BAD});
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) return st;
  X400Name searched{};
  // The name is parsed before Read, so a malformed one fails without locking anything.
  if (MV_Status st = X400NameCreate(userName, &searched)) return op.Fail(st, "X400NameCreate");
  if (MV_Status st = op.Read(kLockSetItemIdByUserNameGet)) return op.EndRead(st);
  DB_STATUS dst = d_keyfind(ITEMREC_x400Name, &searched, ctx.task, ctx.nodeDb);
  if (dst == DB_NOT_FOUND) {
    if (searched.initials[0] != '\0' || searched.generation[0] != '\0') {
      return op.EndRead(op.Fail(CAL_USER_NOT_FOUND, "d_keyfind"));
    }
    // Must come straight after the failed d_keyfind, whose key position it continues from.
    const MV_Status st = PartialMatch(ctx, searched, id);
    return op.EndRead(st == 0 ? 0 : op.Fail(st, "PartialMatch"));
  }
  if (dst != 0) return op.EndRead(op.DbFail(dst, "d_keyfind"));
  X400Name found{};
  if (MV_Status st = NameKeyItem(ctx, &found, id, CAL_ITEMBYNAME_DB_FAILED, name)) {
    return op.EndRead(op.Fail(st, "d_keyread"));
  }
  // The key ignores case: the next key makes the name ambiguous only when it
  // is the searched name exactly.
  dst = d_keynext(ITEMREC_x400Name, ctx.task, ctx.nodeDb);
  if (dst == 0) {
    X400Name following{};
    XItemId other{};
    if (MV_Status st = NameKeyItem(ctx, &following, &other, CAL_ITEMBYNAME_DB_FAILED, name)) {
      return op.EndRead(op.Fail(st, "d_keyread"));
    }
    // When searching "Smith, Ann", a following "SMITH, ANN" leaves the first hit valid, while a
    // second "Smith, Ann" is ambiguous. The end of the key, DB_NOT_FOUND, also leaves the first
    // hit standing.
    if (SameName(following, searched)) return op.EndRead(op.Fail(CAL_USER_AMBIGUOUS, "d_keynext"));
  } else if (dst != DB_NOT_FOUND) {
    return op.EndRead(op.DbFail(dst, "d_keynext"));
  }
  return op.EndRead(0);
}

}  // namespace

MV_Status db_ItemIdByUserNameGet(SessionContext& ctx, const char* userName, std::uint32_t mode, XItemId* id) {
  *id = {};
  const MV_Status st = ItemIdByUserNameGet(ctx, userName, mode, id);
  // The worker may already have stored a candidate when it finds the name ambiguous, so the id is
  // cleared on failure.
  if (st != 0) *id = {};
  return ItemOperationEnd(ctx, "db_ItemIdByUserNameGet", st);
}
