// The two walks through items: the session's item cursor, which reads the
// node's items page by page in id order or in file order, and the pages of
// an item result set.
#include <cstring>
#include <span>
#include <vector>

#include "dblog.h"
#include "idkeys.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "locksets.h"
#include "caldb/requestq.h"
#include "caldb/sessions.h"
#include "caldb/security.h"
#include "caldb/status.h"
#include "opframe.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "lasttime.h"
#include "setkeys.h"
#include "security_rights.h"
#include "resultsets_internal.h"
#include "items_internal.h"

using namespace kalvor;

namespace {

constexpr std::uint32_t kSlotMask = 0xFFFFFFu;

// Makes the cursor's last item the place the next read continues from.
// By id: the key position at the last item, or where it would stand. In
// file order: the nearest item record at or below the last address; with
// none left, the next read starts with the first record.
MV_Status ItemsGetReset(SessionContext& ctx) {
  const char* op = "ItemsGetReset";
  EnumerationState& cursor = ctx.enumeration;
  cursor.byte = 0;
  if (cursor.word == ITEM_CURSOR_BY_ID) {
    const XItemId last = cursor.position;
    const DB_STATUS st =
        d_keyfind(ITEMREC_itemKey, XItemIdKey(last.itemId, last.nodeId).data(), ctx.task, ctx.nodeDb);
    if (st == 0 || st == DB_NOT_FOUND) return 0;
    return DbFailure(DBLAYER_LOG, CAL_ITEMSGETRESET_DB_FAILED, st, op, "d_keyfind");
  }
  for (DB_ADDRESS address = cursor.address; (address & kSlotMask) != 0; --address) {
    DB_STATUS st = d_crset(&address, ctx.task, ctx.nodeDb);
    if (st == DB_DELETED) continue;
    if (st != 0) return DbFailure(DBLAYER_LOG, CAL_ITEMSGETRESET_DB_FAILED, st, op, "d_crset");
    if ((st = d_recset(ITEMREC, ctx.task, ctx.nodeDb)) != 0) {
      return DbFailure(DBLAYER_LOG, CAL_ITEMSGETRESET_DB_FAILED, st, op, "d_recset");
    }
    cursor.address = address;
    return 0;
  }
  cursor.address = 0;
  return 0;
}

// Steps the cursor to the next item and reads it; *found is false at the end.
MV_Status ItemsGetNext(SessionContext& ctx, ItemRec* rec, bool* found) {
  const char* op = "ItemsGetNext";
  EnumerationState& cursor = ctx.enumeration;
  const bool byId = cursor.word == ITEM_CURSOR_BY_ID;
  const char* call = byId ? "d_keynext" : cursor.address == 0 ? "d_recfrst" : "d_recnext";
  DB_STATUS st = byId                  ? d_keynext(ITEMREC_itemKey, ctx.task, ctx.nodeDb)
                 : cursor.address == 0 ? d_recfrst(ITEMREC, ctx.task, ctx.nodeDb)
                                       : d_recnext(ctx.task, ctx.nodeDb);
  *found = st == 0;
  if (st == DB_NOT_FOUND) {
    cursor.byte = 1;
    return 0;
  }
  if (st != 0) return DbFailure(DBLAYER_LOG, CAL_ITEMSGETNEXT_DB_FAILED, st, op, call);
  if ((st = d_recread(rec, ctx.task, ctx.nodeDb)) != 0) {
    return DbFailure(DBLAYER_LOG, CAL_ITEMSGETNEXT_DB_FAILED, st, op, "d_recread");
  }
  if (byId) {
    cursor.position = rec->xItemId;
  } else if ((st = d_crget(&cursor.address, ctx.task, ctx.nodeDb)) != 0) {
    return DbFailure(DBLAYER_LOG, CAL_ITEMSGETNEXT_DB_FAILED, st, op, "d_crget");
  }
  return 0;
}

MV_Status ItemsGet(SessionContext& ctx, std::uint32_t maxCount, MV_ListHandle list, std::uint32_t* count,
                   bool* ended) {
  // Every page starts from the cursor's own record: what ran in between on
  // this task may have moved the engine's positions, flag or not.
  ctx.enumeration.byte = 1;
  if (MV_Status st = ItemsGetReset(ctx)) return st;
  while (*count < maxCount) {
    ItemRec rec{};
    bool found = false;
    if (MV_Status st = ItemsGetNext(ctx, &rec, &found)) return st;
    if (!found) {
      *ended = true;
      return 0;
    }
    ItemRecordForCaller(rec, SameItem(rec.xItemId, ctx.actingItem));
    if (MV_ListAddLast(list, &rec.xItemId, &rec) != 0) return CAL_LIST_FAILED;
    ++*count;
  }
  return 0;
}

MV_Status ItemsEnumerate(SessionContext& ctx, std::uint32_t callType, std::uint32_t kind, std::uint32_t mode,
                         std::uint32_t maxCount, MV_ListHandle* list, std::uint32_t* count, bool* ended) {
  OpFrame op(ctx, "db_ItemsEnumerate", CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_BAD_PAGE_TYPE, CAL_PAGE_NOT_STARTED, CAL_ITEM_ENUM_MODE});
  if (MV_Status st = op.Enter(0, OpRight::kAny)) return st;
  if (callType != 1 && callType != 2) return op.Fail(CAL_BAD_PAGE_TYPE, "call type");
  if (mode != 0) return op.Fail(CAL_ITEM_ENUM_MODE, "mode");
  if (kind != ITEM_CURSOR_BY_ID && kind != ITEM_CURSOR_BY_FILE) return op.Fail(CAL_BAD_MODE, "cursor kind");
  EnumerationState& cursor = ctx.enumeration;
  if (callType == 1) {
    cursor = EnumerationState{};
    cursor.word = kind;
    cursor.byte = 1;
  } else if (cursor.word == ITEM_CURSOR_NONE) {
    return op.Fail(CAL_PAGE_NOT_STARTED, "cursor");
  } else if (cursor.word != kind) {
    return op.Fail(CAL_BAD_MODE, "cursor kind");
  }
  if (MV_ListCreate(list, sizeof(XItemId), sizeof(ItemRec), 0, nullptr, nullptr) != 0) {
    return op.Fail(CAL_LIST_FAILED, "MV_ListCreate");
  }
  if (MV_Status st = op.Read(kLockSetItemsEnumerate)) return op.EndRead(st);
  const MV_Status st = ItemsGet(ctx, maxCount, *list, count, ended);
  return op.EndRead(st == 0 ? 0 : op.Fail(st, "ItemsGet"));
}

MV_Status ItemEnum(SessionContext& ctx, std::uint32_t callType, std::uint32_t mode, std::uint32_t setId,
                   std::uint32_t maxCount, MV_ListHandle list, std::uint32_t* count, bool* ended) {
  OpFrame op(ctx, "db_ItemEnum", CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_BAD_PAGE_TYPE, CAL_PAGE_NOT_STARTED, CAL_NO_SUCH_SET,
              CAL_WRONG_SET_CLASS, CAL_ZERO_PAGE});
  if (MV_Status st = op.EnterPage(callType, mode, maxCount)) return st;
  if (MV_Status st = db_SetOpBegin(ctx, kLockSetItemEnum, "ItemEnum")) return op.Fail(st, "db_SetOpBegin");
  const XItemId acting = ctx.actingItem;
  bool resources = false;
  const char* step = "CanAdminResourceDirectory";
  MV_Status st = CanAdminResourceDirectory(ctx, acting, &resources);
  std::vector<std::byte> records;
  if (st == 0) {
    step = "SetEnumPage";
    st = SetEnumPage(ctx, SETCLASS_ITEM, callType, setId, maxCount, records, count, ended);
  }
  const bool zwsop = SameItem(acting, XItemId{kZwsopItem, ctx.nodeId});
  std::uint32_t added = 0;
  for (std::size_t at = 0; st == 0 && at + sizeof(ItemRec) <= records.size(); at += sizeof(ItemRec)) {
    ItemRec rec{};
    std::memcpy(&rec, records.data() + at, sizeof rec);
    ItemRecordForCaller(rec,
                        zwsop || SameItem(rec.xItemId, acting) || (resources && rec.itemType == ITEM_RESOURCE));
    if (MV_ListAddLast(list, &rec.xItemId, &rec) != 0) {
      st = CAL_LIST_FAILED;
      step = "MV_ListAddLast";
    } else {
      ++added;
    }
  }
  *count = added;
  const MV_Status endStatus = db_SetOpEnd(ctx, kLockSetItemEnum, st, false);
  if (st == 0 && endStatus != 0) step = "db_SetOpEnd";
  return endStatus == 0 ? 0 : op.Fail(endStatus, step);
}

}  // namespace

MV_Status db_ItemsEnumerate(SessionContext& ctx, std::uint32_t callType, std::uint32_t kind, std::uint32_t mode,
                            std::uint32_t* count, MV_ListHandle* list, bool* ended) {
  const std::uint32_t maxCount = *count;
  *count = 0;
  *list = nullptr;
  *ended = false;
  const MV_Status st = ItemsEnumerate(ctx, callType, kind, mode, maxCount, list, count, ended);
  if (st != 0) {
    ctx.enumeration.word = ITEM_CURSOR_NONE;
    if (*list != nullptr) (void)MV_ListDestroy(list);  // a list that cannot be freed is gone either way
    *list = nullptr;
    *count = 0;
    *ended = false;
  }
  // The cursor's own reads need no re-position flag from this operation.
  OperationLastTime(ctx, "db_ItemsEnumerate");
  return st;
}

MV_Status db_ItemEnum(SessionContext& ctx, std::uint32_t callType, std::uint32_t mode, std::uint32_t setId,
                      std::uint32_t maxCount, MV_ListHandle list, std::uint32_t* count, bool* ended) {
  *count = 0;
  *ended = false;
  const MV_Status st = ItemEnum(ctx, callType, mode, setId, maxCount, list, count, ended);
  if (st != 0) {
    *count = 0;
    *ended = false;
  }
  return ItemOperationEnd(ctx, "db_ItemEnum", st);
}
