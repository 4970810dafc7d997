// Items and resources.

#include "client/items.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "client/events.h"
#include "client/requests.h"
#include "client/status.h"
#include "client_internal.h"

using kalclient::Fail;
using kalclient::Request;
using kalclient::Trh;

namespace {

// The item enumeration's kinds that send only the X.400 names.
constexpr std::uint32_t kNamesOnlyFirst = 3;
constexpr std::uint32_t kNamesOnlyLast = 4;
constexpr std::uint32_t kItemListFlags = 8;
// The largest text a 16-bit length word can announce.
constexpr std::size_t kTextLengthMax = 0xFFFE;
// Four hexadecimal digits, a dash, four more digits and the terminator: FFFF-FFFF takes 4 + 1 + 4
// + 1 = 10 bytes.
constexpr std::uint32_t kHexNameSize = 10;

// Builds the log text of one step: "ItemEnum" and "GetTrResponse" give "ItemEnum: GetTrResponse".
std::string T(const char* call, const char* step) { return std::string(call) + ": " + step; }

// The common end of the selections that answer with a set id and a count. Both are zero unless the
// reply fills them and are stored on failure too, so callers must look at the status first.
MV_Status SetAndCount(TrHandle trh, kalclient::RequestCode code, std::initializer_list<TrPutItem> in,
                      const std::string& put, const std::string& get, std::uint32_t* setId, std::uint32_t* count) {
  std::uint32_t s = 0, c = 0;
  const MV_Status st =
      Request(trh, code, in, {TrGetStruct(I_SETID, &s), TrGetStruct<I_U32>(&c)}, put.c_str(), get.c_str());
  if (setId != nullptr) *setId = s;
  if (count != nullptr) *count = c;
  return st;
}

// The bounded copy of the display names: at most size bytes, terminated.
void Append(char* buffer, std::uint32_t size, const char* text, std::size_t max) {
  // Without a single byte there is no room even for the terminator.
  if (size == 0) return;
  std::size_t used = ::strnlen(buffer, size);
  // The max bound serves fixed fields that may fill their array without a terminator, and used + 1
  // < size keeps the last byte free. With size 8 and "abcde" in the buffer, appending ", " brings
  // used to 7 and the terminator goes to index 7; a further append then adds nothing.
  for (std::size_t i = 0; i < max && text[i] != '\0' && used + 1 < size; ++i) buffer[used++] = text[i];
  buffer[used] = '\0';
}

// The item enumerations: one page of item records into the list.
MV_Status ItemPage(TrHandle trh, kalclient::RequestCode code, const char* call, std::uint32_t step,
                   std::uint32_t mode, std::uint32_t third, std::uint32_t page, MV_ListHandle* list,
                   std::uint8_t* end) {
  const std::string c = call;
  bool created = false;
  // The texts are kept in an array because ListReady gets bare pointers into them, which must stay
  // valid during the call.
  const std::string t[] = {c + ": GetListIdSize: Bad item List", c + ": Item list has bad id size",
                           c + ": GetDataSize: Bad item List", c + ": Item list has bad id size",
                           c + ": MV_ListCreate"};
  // Either makes the list or checks the caller's own, and reports in created which it was, for the
  // cleanup at the end.
  MV_Status st = kalclient::ListReady(list, &created, sizeof(XItemId), sizeof(KalItem), true, kItemListFlags,
                                      {t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str()});
  if (st != 0) return st;
  // Name records come only from REQ_dbItemsEnumerate in modes 3 and 4. REQ_dbItemEnum brings full
  // items even in those modes.
  const bool names = code == REQ_dbItemsEnumerate && mode >= kNamesOnlyFirst && mode <= kNamesOnlyLast;
  const std::uint32_t structid = names ? I_ITEMNAME : I_ITEM;
  std::uint8_t ended = 1;
  // The lambda gathers the early returns of the exchange so that the list is cleaned up in one
  // place.
  st = [&]() -> MV_Status {
    if (MV_Status s = kalclient::RequestSend(trh, code, TrPutStruct(I_PAGEKIND, &step), TrPutStruct(I_MODE, &mode),
                                             TrPutStruct(I_SETID, &third), TrPutStruct<I_U32>(&page)))
      return Fail(s, code == REQ_dbItemsEnumerate ? T(call, "PutTrRequestVarg") : T(call, "GetTrResponse"));
    if (MV_Status s = kalclient::ResponseGet(trh)) return Fail(s, T(call, "GetTrResponse"));
    MV_Status engine = 0;
    if (MV_Status s = GetTrDataF(trh, I_ERRCODE, &engine)) return Fail(s, T(call, "GetTrDataF(apicode)"));
    std::uint32_t n = 0;
    if (MV_Status s = GetTrDataF(trh, I_U32, &n)) return Fail(s, T(call, "GetTrDataF numret"));
    // The count is checked against the record type that was really sent, so structid has to be
    // settled before this point.
    if (!kalclient::CountFits(trh, structid, n))
      return kalclient::BadReply(trh, T(call, "GetTrDataF numret").c_str());
    for (std::uint32_t i = 0; i < n; ++i) {
      KalItem item{};
      // A name record fills x400Name and nothing else. The rest of the item stays zero, its id
      // included, so in these modes the list's entries cannot be told apart by their key.
      if (names) {
        KalItemName name{};
        if (MV_Status s = GetTrDataF(trh, I_ITEMNAME, &name)) return Fail(s, T(call, "GetTrDataF(numret)"));
        item.x400Name = name.x400Name;
      } else if (MV_Status s = GetTrDataF(trh, I_ITEM, &item)) {
        return Fail(s, T(call, "GetTrDataF(numret)"));
      }
      // The item is added under its own id. On failure the rest of the page is still unread, so
      // the transaction is aborted.
      if (MV_ListAddTo(*list, &item.xItemId, &item) != 0) {
        (void)AbortTr(trh);
        return Fail(KAL_LIST_ADD_FAILED, T(call, "Cant add to list"));
      }
    }
    // The end byte stands after the last record, so the loop must have consumed all n records
    // before it is read.
    if (MV_Status s = GetTrDataF(trh, I_U8, &ended)) return Fail(s, T(call, "GetTrDataF(EndOfEnum)"));
    return engine;
  }();
  // Reached for an engine refusal too, after the page was read. A list made here is dropped, and
  // the end byte becomes 1 so that a paging loop stops.
  if (st != 0) {
    kalclient::DropCreated(list, created);
    ended = 1;
  }
  if (end != nullptr) *end = ended;
  return st;
}

// Reads an item, lets change alter it and writes it back. The update sends the whole record, so
// the read supplies all the fields that change does not touch; if the read fails, nothing is
// written.
template <class Change>
MV_Status ItemChange(BaseAccess* ba, const XItemId* id, Change change) {
  KalItem item{};
  if (MV_Status st = ItemGetById(ba, id, &item)) return st;
  change(item);
  return ItemUpdateById(ba, &item);
}

}  // namespace

// Answered from the session's own data without a request, like the other identity calls here.
MV_Status NodeIdGetCurrent(BaseAccess* ba, std::uint16_t* node) {
  *node = ba->nodeId;
  return 0;
}
MV_Status ItemIdxGetCurrent(BaseAccess* ba, XItemId* id) {
  *id = {ba->itemIdx, ba->nodeId};
  return 0;
}
// The sysop has a fixed item number, so its id is that number on the session's own node.
// ItemIdxGetZWS works the same way with its own number.
MV_Status ItemIdxGetSysop(BaseAccess* ba, XItemId* id) {
  *id = {KAL_SYSOP_ITEM, ba->nodeId};
  return 0;
}
MV_Status ItemIdxGetZWS(BaseAccess* ba, XItemId* id) {
  *id = {KAL_ZWSOP_ITEM, ba->nodeId};
  return 0;
}
// A foreign item is known by its node number alone; both ends of the range belong to it. The
// session is not used.
MV_Status ItemIdxIsForeign(BaseAccess*, const XItemId* id, std::uint8_t* flag) {
  *flag = id->nodeId >= KAL_FOREIGN_NODE_FIRST && id->nodeId <= KAL_FOREIGN_NODE_LAST ? 1 : 0;
  return 0;
}
// Remote means neither foreign nor on the session's node. With own node 5, an id on node 5 is not
// remote, and one on node 7 is, unless 7 lies in the foreign range.
MV_Status ItemIdxIsRemote(BaseAccess* ba, const XItemId* id, std::uint8_t* flag) {
  std::uint8_t foreign = 0;
  (void)ItemIdxIsForeign(ba, id, &foreign);
  *flag = foreign == 0 && id->nodeId != ba->nodeId ? 1 : 0;
  return 0;
}
MV_Status ItemIdxIsLocal(BaseAccess* ba, const XItemId* id, std::uint8_t* flag) {
  *flag = id->nodeId == ba->nodeId ? 1 : 0;
  return 0;
}

// Reads the status before the record, since a refusal is handled without decoding an item.
MV_Status do_ItemGetById(TrHandle trh, const XItemId* id, KalItem* item) {
  if (MV_Status st = kalclient::RequestSend(trh, REQ_dbItemGetById, TrPutStruct(I_XITEMID, id)))
    return Fail(st, "do_ItemGetById: PutTrRequestVarg");
  if (MV_Status st = kalclient::ResponseGet(trh)) return Fail(st, "do_ItemGetById: GetTrResponseVarg");
  MV_Status engine = 0;
  if (MV_Status st = GetTrDataF(trh, I_ERRCODE, &engine)) return Fail(st, "do_ItemGetById: GetTrResponseVarg");
  // On a refusal whatever is left of the answer is flushed, so that the handle does not carry
  // unread bytes into its next request. The caller's item is not touched.
  if (engine != 0) {
    if (trh->datleft != 0) (void)FlushTrData(trh, 0);
    return engine;
  }
  KalItem got{};
  if (MV_Status st = GetTrDataF(trh, I_ITEM, &got)) return Fail(st, "do_ItemGetById: GetTrDataF");
  if (item != nullptr) *item = got;
  // The reply must be about the item asked for. The record has been copied out by now, so with
  // KAL_OTHER_ITEM the caller holds the other item's data.
  if (!XItemIdEqual(got.xItemId, *id)) return KAL_OTHER_ITEM;
  return 0;
}

MV_Status ItemGetById(BaseAccess* ba, const XItemId* id, KalItem* item) {
  return do_ItemGetById(Trh(ba), id, item);
}

// Reserves an id for an item of the given kind; the record itself is written separately, as
// ItemCreate does.
MV_Status ItemAllocate(BaseAccess* ba, std::uint16_t kind, XItemId* id) {
  TrHandle trh = Trh(ba);
  // The announced size is that of the 16-bit kind, the one value of this request.
  if (MV_Status st = kalclient::RequestOpen(trh, REQ_dbItemAllocate, sizeof kind))
    return Fail(st, "ItemAllocate: PutTrRequest");
  if (MV_Status st = PutTrDataF(trh, I_ITEMTYPE, &kind)) return Fail(st, "ItemAllocate: PutTrDataF(ClassId)");
  if (MV_Status st = kalclient::ResponseGet(trh)) return Fail(st, "ItemAllocate: GetTrResponse");
  MV_Status engine = 0;
  if (MV_Status st = GetTrDataF(trh, I_ERRCODE, &engine)) return Fail(st, "ItemAllocate: GetTrDataF(apicode)");
  // The id is read whatever the engine answered, so the reply has to carry one even with a
  // refusal.
  XItemId got{};
  if (MV_Status st = GetTrDataF(trh, I_XITEMID, &got)) return Fail(st, "ItemAllocate: GetTrDataF(itemid)");
  if (id != nullptr) *id = got;
  return engine;
}

// Allocation stores the new id in the caller's record, and the update then finds it there, so the
// two steps cannot be swapped. After a failed write the record still holds the id that was deleted
// again.
MV_Status ItemCreate(BaseAccess* ba, KalItem* item) {
  if (MV_Status st = ItemAllocate(ba, item->itemType, &item->xItemId)) return st;
  const MV_Status st = ItemUpdateById(ba, item);
  // An item that could not be written is taken away again: no nameless item
  // stays in the node. The first failure is the call's result; the delete
  // logs its own transport failure, a refusal by the engine is logged here.
  if (st != 0) {
    // Deletes with no replacing item and mode 0, and without places for the three counts.
    const MV_Status removed = ItemDelete(ba, &item->xItemId, nullptr, 0, nullptr, nullptr, nullptr);
    if (removed != 0 && IsApiStatus(removed)) WriteErrLog(MASTER_LOG, removed, "ItemCreate: ItemDelete");
  }
  return st;
}

// The id is not sent separately: the record carries it, so item->xItemId decides which item is
// written.
MV_Status ItemUpdateById(BaseAccess* ba, const KalItem* item) {
  TrHandle trh = Trh(ba);
  std::uint32_t size = 0;
  // The size of the packed form is asked for, since it need not equal sizeof(KalItem).
  if (MV_Status st = PackStructSizeGet(trh, I_ITEM, &size)) return Fail(st, "ItemUpdateById: PackStructSizeGet");
  if (MV_Status st = kalclient::RequestOpen(trh, REQ_dbItemUpdateById, size))
    return Fail(st, "ItemUpdateById: PutTrRequest");
  if (MV_Status st = PutTrDataF(trh, I_ITEM, item)) return Fail(st, "ItemUpdateById: PutTrData");
  if (MV_Status st = kalclient::ResponseGet(trh)) return Fail(st, "ItemUpdateById: GetTrResponse");
  MV_Status engine = 0;
  if (MV_Status st = GetTrDataF(trh, I_ERRCODE, &engine)) return Fail(st, "ItemUpdateById: GetTrDataF apicode");
  return engine;
}

// The request has a fixed place for a replacing item, so a null pointer is sent as the null id and
// not left out.
MV_Status do_ItemDelete(TrHandle trh, const XItemId* id, const XItemId* replacing, std::uint32_t mode,
                        std::uint32_t* c1, std::uint32_t* c2, std::uint32_t* c3) {
  const XItemId other = replacing != nullptr ? *replacing : XItemIdNull();
  std::uint32_t c[3] = {};
  const MV_Status st =
      Request(trh, REQ_dbItemDeleteById,
              {TrPutStruct(I_XITEMID, id), TrPutStruct(I_XITEMID, &other), TrPutStruct(I_MODE, &mode)},
              {TrGetStruct<I_U32>(&c[0]), TrGetStruct<I_U32>(&c[1]), TrGetStruct<I_U32>(&c[2])},
              "do_ItemDelete: PutTrRequestVarg", "do_ItemDelete: GetTrRequestVarg");
  // The three counts are stored only on success; after a failure the caller's variables keep their
  // old values.
  if (st == 0) {
    if (c1 != nullptr) *c1 = c[0];
    if (c2 != nullptr) *c2 = c[1];
    if (c3 != nullptr) *c3 = c[2];
  }
  return st;
}

MV_Status ItemDelete(BaseAccess* ba, const XItemId* id, const XItemId* replacing, std::uint32_t mode,
                     std::uint32_t* c1, std::uint32_t* c2, std::uint32_t* c3) {
  return do_ItemDelete(Trh(ba), id, replacing, mode, c1, c2, c3);
}

// Packs the name by hand: a 16-bit length, the text with its terminator, then the mode. A null
// name is sent as an empty one.
MV_Status ItemIdByUserNameGet(BaseAccess* ba, const char* name, XItemId* id, std::uint32_t mode) {
  static constexpr const char* kCall = "ItemIdByUserNameGet";
  TrHandle trh = Trh(ba);
  const char* text = name != nullptr ? name : "";
  const std::size_t n = std::strlen(text);
  // The name's length travels in 16 bits: a longer one would announce
  // another length than is sent.
  if (n > kTextLengthMax) return Fail(KAL_TEXT_TOO_LONG, T(kCall, "name too long"));
  // The terminator is counted, so "abc" has a length of 4. The limit of 0xFFFE above makes the
  // largest value here 0xFFFF, which just fits the 16 bits.
  const std::uint16_t len = static_cast<std::uint16_t>(n + 1);
  std::uint32_t modeSize = 0;
  if (MV_Status st = GetTrStructSiz(trh, I_MODE, &modeSize)) return Fail(st, T(kCall, "PutTrRequest"));
  // Two bytes of length word, the text and the mode: "abc" announces 2 + 4 bytes plus the mode's
  // size.
  if (MV_Status st = kalclient::RequestOpen(trh, REQ_dbItemIdByUserNameGet, 2u + len + modeSize))
    return Fail(st, T(kCall, "PutTrRequest"));
  // The length travels high byte first on any machine: 300 is sent as 01 2C.
  const std::uint8_t lenBytes[2] = {static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len & 0xFF)};
  if (MV_Status st = PutTrData(trh, lenBytes, 2)) return Fail(st, T(kCall, "PutTrData(NameLen)"));
  if (MV_Status st = PutTrData(trh, text, len)) return Fail(st, T(kCall, "PutTrData(UserNamePtr)"));
  if (MV_Status st = PutTrDataF(trh, I_MODE, &mode)) return Fail(st, T(kCall, "PutTrDataF(Mode)"));
  TrHeader r{};
  if (MV_Status st = kalclient::ResponseGet(trh, &r)) return Fail(st, T(kCall, "GetTrResponse"));
  // The answer should hold just the status and the item id read below. Another size is refused
  // before any of it is decoded, and the abort disposes of the rest.
  if (r.datsiz != 8) {
    (void)AbortTr(trh);
    return Fail(1, T(kCall, "Unexpected size"));
  }
  MV_Status engine = 0;
  if (MV_Status st = GetTrDataF(trh, I_ERRCODE, &engine)) return Fail(st, T(kCall, "GetTrDataF(apicode)."));
  XItemId got{};
  if (MV_Status st = GetTrDataF(trh, I_XITEMID, &got)) return Fail(st, T(kCall, "GetTrDataF(itemid)."));
  // Stored whatever the engine's status is, so the id counts only when the call returns 0.
  if (id != nullptr) *id = got;
  return engine;
}

// newId is written only on success, unlike the id of ItemIdByUserNameGet.
MV_Status ForeignerDeleteByIdLoc(BaseAccess* ba, std::uint32_t mode, const XItemId* id, XItemId* newId) {
  XItemId got{};
  const MV_Status st = Request(Trh(ba), REQ_dbForeignerDeleteByIdLoc,
                               {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, id)},
                               {TrGetStruct(I_XITEMID, &got)}, "ForeignerDeleteByIdLoc: PutTrRequestVarg(...)",
                               "ForeignerDeleteByIdLoc: GetTrResponseVarg( apicode )");
  if (st == 0 && newId != nullptr) *newId = got;
  return st;
}

// Sends a complete item record and a time along with the id, and gets back nothing but the status.
MV_Status do_ForeignerDeleteByIdRem(TrHandle trh, std::uint32_t mode, const XItemId* id, const KalItem* item,
                                    std::uint32_t time) {
  return Request(trh, REQ_dbForeignerDeleteByIdRem,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, id), TrPutStruct(I_ITEM, item),
                  TrPutStruct(I_TIME, &time)},
                 {}, "do_ForeignerDeleteByIdRem: PutTrRequestVarg(...)",
                 "do_ForeignerDeleteByIdRem: GetTrResponseVarg( apicode )");
}
MV_Status ForeignerDeleteByIdRem(BaseAccess* ba, std::uint32_t mode, const XItemId* id, const KalItem* item,
                                 std::uint32_t time) {
  return do_ForeignerDeleteByIdRem(Trh(ba), mode, id, item, time);
}

// The wrapper passes on the session's handle unchecked, so a null handle is caught here, before
// Request uses it. The id is taken by value, and its address stays good for the whole call.
MV_Status do_ItemResidueDeleteById(TrHandle trh, std::uint32_t mode, XItemId id) {
  if (trh == TR_NULL) return Fail(KAL_NULL_HANDLE, "do_ItemResidueDeleteById: transaction handle NULL");
  return Request(trh, REQ_dbItemResidueDeleteByID, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, &id)}, {},
                 "do_ItemResidueDeleteById: PutTrRequestVarg", "do_ItemResidueDeleteById: GetTrRequestVarg");
}
MV_Status ItemResidueDeleteById(BaseAccess* ba, std::uint32_t mode, XItemId id) {
  return do_ItemResidueDeleteById(Trh(ba), mode, id);
}
// The event form of the residue delete: the same null check and shape, with an event id in place
// of the item id.
MV_Status do_EventResidueDeleteById(TrHandle trh, std::uint32_t mode, XEventId id) {
  if (trh == TR_NULL) return Fail(KAL_NULL_HANDLE, "do_EventResidueDeleteById: transaction handle NULL");
  return Request(trh, REQ_dbEventResidueDeleteByID, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XEVENTID, &id)}, {},
                 "do_EventResidueDeleteById: PutTrRequestVarg", "do_EventResidueDeleteById: GetTrRequestVarg");
}
MV_Status EventResidueDeleteById(BaseAccess* ba, std::uint32_t mode, XEventId id) {
  return do_EventResidueDeleteById(Trh(ba), mode, id);
}

// The include and exclude words go out as plain I_U32 numbers. The set id that comes back has the
// form ItemEnum sends as its setId.
MV_Status do_ItemSelect(TrHandle trh, std::uint32_t mode, std::uint32_t include, std::uint32_t exclude,
                        std::uint32_t* setId, std::uint32_t* count) {
  return SetAndCount(trh, REQ_dbItemSelect,
                     {TrPutStruct(I_MODE, &mode), TrPutStruct<I_U32>(&include), TrPutStruct<I_U32>(&exclude)},
                     "ItemSelect: error in PutTrRequesVarg(...)", "ItemSelect: GetTrResponseVarg()", setId, count);
}
MV_Status ItemSelect(BaseAccess* ba, std::uint32_t mode, std::uint32_t include, std::uint32_t exclude,
                     std::uint32_t* setId, std::uint32_t* count) {
  return do_ItemSelect(Trh(ba), mode, include, exclude, setId, count);
}
// Takes the same values as do_ItemSelect in the same order; the request code alone tells the
// engine to select otherwise.
MV_Status do_ItemSelectLocals(TrHandle trh, std::uint32_t mode, std::uint32_t include, std::uint32_t exclude,
                              std::uint32_t* setId, std::uint32_t* count) {
  return SetAndCount(trh, REQ_dbItemSelectLocals,
                     {TrPutStruct(I_MODE, &mode), TrPutStruct<I_U32>(&include), TrPutStruct<I_U32>(&exclude)},
                     "ItemSelectLocals: error in PutTrRequestVarg(...)", "ItemSelectLocals: GetTrResponseVarg()",
                     setId, count);
}
MV_Status ItemSelectLocals(BaseAccess* ba, std::uint32_t mode, std::uint32_t include, std::uint32_t exclude,
                           std::uint32_t* setId, std::uint32_t* count) {
  return do_ItemSelectLocals(Trh(ba), mode, include, exclude, setId, count);
}
// The node stands between the mode and the two words, and that position is part of the request's
// format.
MV_Status ItemSelectByNodeId(BaseAccess* ba, std::uint32_t mode, std::uint16_t node, std::uint32_t include,
                             std::uint32_t exclude, std::uint32_t* setId, std::uint32_t* count) {
  return SetAndCount(Trh(ba), REQ_dbItemSelectByNodeId,
                     {TrPutStruct(I_MODE, &mode), TrPutStruct(I_NODEID, &node), TrPutStruct<I_U32>(&include),
                      TrPutStruct<I_U32>(&exclude)},
                     "ItemSelectByNodeId: error in PutTrRequestVarg(...)",
                     "ItemSelectByNodeId: GetTrResponseVarg()", setId, count);
}
// A null group is not caught here, so the caller must pass a real id.
MV_Status ItemSelectByGroupId(BaseAccess* ba, std::uint32_t mode, const XGroupId* group, std::uint32_t include,
                              std::uint32_t exclude, std::uint32_t* setId, std::uint32_t* count) {
  return SetAndCount(Trh(ba), REQ_dbItemSelectByGroupId,
                     {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XGROUPID, group), TrPutStruct<I_U32>(&include),
                      TrPutStruct<I_U32>(&exclude)},
                     "ItemSelectByGroupId: error in PutTrRequesVarg(...)",
                     "ItemSelectByGroupId: GetTrResponseVarg()", setId, count);
}

// Selects by a text with an upper limit. The three results are written on failure too, in contrast
// to ItemSelectByX400Ext.
MV_Status ItemSelectByX400(BaseAccess* ba, std::uint32_t mode, const char* search, std::uint32_t include,
                           std::uint32_t maximum, std::uint32_t* setId, std::uint32_t* count, std::uint8_t* more) {
  // The text and its terminator must fit the search size: were that 64, then 63 characters would
  // pass and 64 be refused. strnlen looks no further than the limit, so an overlong text is not
  // scanned to its end.
  if (search != nullptr && ::strnlen(search, KAL_X400_SEARCH_SIZE) >= KAL_X400_SEARCH_SIZE)
    return Fail(KAL_TEXT_TOO_LONG, "ItemSelectByX400: search text too long");
  std::uint32_t s = 0, c = 0;
  std::uint8_t m = 0;
  const MV_Status st = Request(Trh(ba), REQ_dbItemSelectByX400,
                               {TrPutStruct(I_MODE, &mode), TrPutString(search), TrPutStruct<I_U32>(&include),
                                TrPutStruct<I_U32>(&maximum)},
                               {TrGetStruct(I_SETID, &s), TrGetStruct<I_U32>(&c), TrGetStruct<I_U8>(&m)},
                               "ItemSelectByX400: PutTrRequestVarg", "ItemSelectByX400: GetTrResponseVarg");
  if (setId != nullptr) *setId = s;
  if (count != nullptr) *count = c;
  if (more != nullptr) *more = m;
  return st;
}

// Extends ItemSelectByX400 by a key and a starting item, and also reports a last item. Results are
// stored only on success, so a failed call leaves the caller's last position intact.
MV_Status ItemSelectByX400Ext(BaseAccess* ba, std::uint32_t mode, const char* search, std::uint32_t include,
                              std::uint32_t maximum, std::uint32_t key, const XItemId* start, std::uint32_t* setId,
                              std::uint32_t* count, std::uint8_t* more, XItemId* last) {
  if (Trh(ba) == TR_NULL) return Fail(KAL_NULL_HANDLE, "ItemSelectByX400Ext: transaction handle NULL");
  if (search != nullptr && ::strnlen(search, KAL_X400_SEARCH_SIZE) >= KAL_X400_SEARCH_SIZE)
    return Fail(KAL_TEXT_TOO_LONG, "ItemSelectByX400Ext: search text too long");
  // A null start is sent as the null id, because the request has a fixed place for it. The reply's
  // last item has the same type, so it can be handed in as start.
  const XItemId from = start != nullptr ? *start : XItemIdNull();
  std::uint32_t s = 0, c = 0;
  std::uint8_t m = 0;
  XItemId l{};
  const MV_Status st =
      Request(Trh(ba), REQ_dbItemSelectByX400_468,
              {TrPutStruct(I_MODE, &mode), TrPutString(search), TrPutStruct<I_U32>(&include),
               TrPutStruct<I_U32>(&maximum), TrPutStruct<I_U32>(&key), TrPutStruct(I_XITEMID, &from)},
              {TrGetStruct(I_SETID, &s), TrGetStruct<I_U32>(&c), TrGetStruct<I_U8>(&m),
               TrGetStruct(I_XITEMID, &l)},
              "ItemSelectByX400Ext: PutTrRequestVarg", "ItemSelectByX400Ext: GetTrResponseVarg");
  if (st == 0) {
    if (setId != nullptr) *setId = s;
    if (count != nullptr) *count = c;
    if (more != nullptr) *more = m;
    if (last != nullptr) *last = l;
  }
  return st;
}

namespace {
// Shared by the grantee and grantor selections, which differ in request code and log name. The
// array parameter is really a pointer, so the caller must supply four words; all four are read and
// sent as masks.
MV_Status GrantSelect(BaseAccess* ba, kalclient::RequestCode code, const char* call, std::uint32_t mode,
                      const XItemId* item, const std::uint32_t w[4], std::uint32_t* setId, std::uint32_t* count) {
  return SetAndCount(Trh(ba), code,
                     {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, item), TrPutStruct(I_MASK, &w[0]),
                      TrPutStruct(I_MASK, &w[1]), TrPutStruct(I_MASK, &w[2]), TrPutStruct(I_MASK, &w[3])},
                     T(call, "PutTrRequestVarg"), T(call, "GetTrResponseVarg"), setId, count);
}
}  // namespace

MV_Status ItemSelectForGrantee(BaseAccess* ba, std::uint32_t mode, const XItemId* item,
                               const std::uint32_t words[4], std::uint32_t* setId, std::uint32_t* count) {
  return GrantSelect(ba, REQ_dbItemSelectForGrantee, "ItemSelectForGrantee", mode, item, words, setId, count);
}
MV_Status ItemSelectForGrantor(BaseAccess* ba, std::uint32_t mode, const XItemId* item,
                               const std::uint32_t words[4], std::uint32_t* setId, std::uint32_t* count) {
  return GrantSelect(ba, REQ_dbItemSelectForGrantor, "ItemSelectForGrantor", mode, item, words, setId, count);
}

MV_Status ResourceSelect(BaseAccess* ba, std::uint32_t mode, std::uint16_t node, const char* name,
                         const char* number, std::uint32_t include, std::uint32_t exclude, std::uint32_t maximum,
                         std::uint32_t* setId, std::uint32_t* count, std::uint8_t* more) {
  // The engine reads both texts into fields of its own: a longer text
  // would search for another name than the caller's.
  if (name != nullptr && ::strnlen(name, KAL_RESOURCE_NAME_SIZE) >= KAL_RESOURCE_NAME_SIZE)
    return Fail(KAL_TEXT_TOO_LONG, "ResourceSelect: name too long");
  // The number has its own limit, tested like the name: the terminator must fit as well.
  if (number != nullptr && ::strnlen(number, KAL_RESOURCE_NUMBER_SIZE) >= KAL_RESOURCE_NUMBER_SIZE)
    return Fail(KAL_TEXT_TOO_LONG, "ResourceSelect: number too long");
  std::uint32_t s = 0, c = 0;
  std::uint8_t m = 0;
  // Include and exclude are sent as I_MASK here, not as the I_U32 of the item selections. The two
  // texts go last.
  const MV_Status st = Request(Trh(ba), REQ_dbResourceSelect,
                               {TrPutStruct(I_MODE, &mode), TrPutStruct(I_NODEID, &node),
                                TrPutStruct(I_MASK, &include), TrPutStruct(I_MASK, &exclude),
                                TrPutStruct<I_U32>(&maximum), TrPutString(name), TrPutString(number)},
                               {TrGetStruct(I_SETID, &s), TrGetStruct<I_U32>(&c), TrGetStruct<I_U8>(&m)},
                               "ResourceSelect: PutTrRequestVarg", "ResourceSelect: GetTrResponseVarg");
  if (setId != nullptr) *setId = s;
  if (count != nullptr) *count = c;
  if (more != nullptr) *more = m;
  return st;
}

// Selects over a list of nodes and not a single one. As the list has no fixed length, the size is
// computed first and the request is then packed in three parts: fixed values, nodes, texts.
MV_Status ResourceSelectExt(BaseAccess* ba, std::uint32_t mode, MV_ListHandle nodes, const char* name,
                            const char* number, std::uint32_t include, std::uint32_t exclude,
                            std::uint32_t maximum, std::uint32_t search, const XItemId* start,
                            std::uint32_t* setId, std::uint32_t* count, std::uint8_t* more) {
  static constexpr const char* kCall = "ResourceSelectExt";
  TrHandle trh = Trh(ba);
  if (name != nullptr && ::strnlen(name, KAL_RESOURCE_NAME_SIZE) >= KAL_RESOURCE_NAME_SIZE)
    return Fail(KAL_TEXT_TOO_LONG, T(kCall, "name too long"));
  if (number != nullptr && ::strnlen(number, KAL_RESOURCE_NUMBER_SIZE) >= KAL_RESOURCE_NUMBER_SIZE)
    return Fail(KAL_TEXT_TOO_LONG, T(kCall, "number too long"));
  const XItemId from = start != nullptr ? *start : XItemIdNull();
  std::uint32_t n = 0;
  // A null list is allowed and counts as no nodes: n stays 0, nothing is added for them and the
  // loop below does not run.
  if (nodes != nullptr) {
    if (MV_Status st = MV_ListGetElemNum(nodes, &n)) return Fail(st, T(kCall, "MV_ListGetElemNum"));
    // The loop reads each id into a 16-bit variable, so ids of another size would not fit.
    if (!kalclient::ListIdIs(nodes, sizeof(std::uint16_t)))
      return Fail(KAL_BAD_LIST, T(kCall, "node list id size"));
  }
  std::uint32_t size = 0;
  // This must add up to what is put below. The three I_U32 are maximum, search and the node count,
  // the two masks are include and exclude, and the texts are measured as they will be sent.
  if (MV_Status st = GetTrSizeOfDataFVarg(trh, &size, TrSizeStruct(I_MODE, 1), TrSizeStruct(I_U32, 3),
                                          TrSizeStruct(I_MASK, 2), TrSizeStruct(I_XITEMID, 1),
                                          TrSizeStruct(I_NODEID, n), TrSizeString(name), TrSizeString(number)))
    return Fail(st, T(kCall, "GetTrSizeOfDataFVarg"));
  if (MV_Status st = kalclient::RequestOpen(trh, REQ_dbResourceSelect_471, size))
    return Fail(st, T(kCall, "PutTrRequest"));
  if (MV_Status st = PutTrDataFVarg(trh, TrPutStruct(I_MODE, &mode), TrPutStruct(I_MASK, &include),
                                    TrPutStruct(I_MASK, &exclude), TrPutStruct<I_U32>(&maximum),
                                    TrPutStruct<I_U32>(&search), TrPutStruct(I_XITEMID, &from),
                                    TrPutStruct<I_U32>(&n)))
    return Fail(st, T(kCall, "PutTrDataFVarg(1)"));
  // Runs by the count and not to the end of the list, because exactly n nodes were announced, both
  // in the size and in the value just sent.
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint16_t node = 0;
    if (MV_Status st = i == 0 ? MV_ListGetFirst(nodes, &node, nullptr) : MV_ListGetNext(nodes, &node, nullptr))
      return Fail(st, T(kCall, i == 0 ? "MV_ListGetFirst" : "MV_ListGetNext"));
    if (MV_Status st = PutTrDataF(trh, I_NODEID, &node)) return Fail(st, T(kCall, "PutTrDataF"));
  }
  // The texts follow the nodes, so they need a second put after the loop.
  if (MV_Status st = PutTrDataFVarg(trh, TrPutString(name), TrPutString(number)))
    return Fail(st, T(kCall, "PutTrDataFVarg(2)"));
  std::uint32_t s = 0, c = 0;
  std::uint8_t m = 0;
  MV_Status engine = 0;
  // The engine's status is read with the results in one go. They are stored even if it is a
  // refusal, and it is then returned.
  if (MV_Status st = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct(I_SETID, &s),
                                            TrGetStruct<I_U32>(&c), TrGetStruct<I_U8>(&m)))
    return Fail(st, T(kCall, "GetTrResponseVarg"));
  if (setId != nullptr) *setId = s;
  if (count != nullptr) *count = c;
  if (more != nullptr) *more = m;
  return engine;
}

// Turns a caller's list of item ids into a set. A missing list has a status of its own and is
// returned without a log entry; an empty list is sent with a count of zero.
MV_Status ItemSelectByXItemIdList(BaseAccess* ba, std::uint32_t mode, MV_ListHandle ids, std::uint32_t* setId,
                                  std::uint32_t* count) {
  static constexpr const char* kCall = "ItemSelectByXItemIdList";
  if (ids == nullptr) return KAL_NO_ITEM_ID_LIST;
  TrHandle trh = Trh(ba);
  std::uint32_t n = 0;
  if (MV_Status st = MV_ListGetElemNum(ids, &n)) return Fail(st, T(kCall, "MV_ListGetElemNum"));
  // Each id is read into an XItemId below, so the list's ids must have that size.
  if (!kalclient::ListIdIs(ids, sizeof(XItemId))) return Fail(KAL_BAD_LIST, T(kCall, "item list id size"));
  std::uint32_t size = 0;
  // One mode, one count and n ids: the values put below, in the same numbers.
  if (MV_Status st = GetTrSizeOfDataFVarg(trh, &size, TrSizeStruct(I_MODE, 1), TrSizeStruct(I_U32, 1),
                                          TrSizeStruct(I_XITEMID, n)))
    return Fail(st, T(kCall, "GetTrSizeOfDataFVarg"));
  if (MV_Status st = kalclient::RequestOpen(trh, REQ_dbItemSelectByXItemIdList, size))
    return Fail(st, T(kCall, "PutTrRequest"));
  if (MV_Status st = PutTrDataFVarg(trh, TrPutStruct(I_MODE, &mode), TrPutStruct<I_U32>(&n)))
    return Fail(st, T(kCall, "PutTrDataFVarg"));
  // The position lives in the list: the first round sets it with MV_ListGetFirst and the later
  // ones step on from there. Null data places are passed because only the ids are needed.
  for (std::uint32_t i = 0; i < n; ++i) {
    XItemId id{};
    if (MV_Status st = i == 0 ? MV_ListGetFirst(ids, &id, nullptr) : MV_ListGetNext(ids, &id, nullptr))
      return Fail(st, T(kCall, i == 0 ? "MV_ListGetFirst" : "MV_ListGetNext"));
    if (MV_Status st = PutTrDataF(trh, I_XITEMID, &id)) return Fail(st, T(kCall, "PutTrDataF"));
  }
  std::uint32_t s = 0, c = 0;
  MV_Status engine = 0;
  if (MV_Status st = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct(I_SETID, &s),
                                            TrGetStruct<I_U32>(&c)))
    return Fail(st, T(kCall, "GetTrResponseVarg"));
  if (setId != nullptr) *setId = s;
  if (count != nullptr) *count = c;
  return engine;
}

// Selects one owner's instances between two times, at most maximum of them, starting from a given
// instance.
MV_Status EvInstSelectForOwner(BaseAccess* ba, std::uint32_t mode, std::uint32_t include, std::uint32_t exclude,
                               const XItemId* item, std::uint32_t start, std::uint32_t end,
                               const XInstanceId* after, std::uint32_t maximum, std::uint32_t* setId,
                               std::uint32_t* count, std::uint8_t* more, XInstanceId* last) {
  if (Trh(ba) == TR_NULL) return Fail(KAL_NULL_HANDLE, "EvInstSelectForOwner: transaction handle NULL");
  // A null after is sent as the null id. The reply's last is of the same type, so a caller can
  // pass it as after in the next call.
  const XInstanceId from = after != nullptr ? *after : XInstanceIdNull();
  std::uint32_t s = 0, c = 0;
  std::uint8_t m = 0;
  XInstanceId l{};
  const MV_Status st =
      Request(Trh(ba), REQ_dbInstanceSelectForOwner,
              {TrPutStruct(I_MODE, &mode), TrPutStruct(I_MASK, &include), TrPutStruct(I_MASK, &exclude),
               TrPutStruct(I_XITEMID, item), TrPutStruct(I_TIME, &start), TrPutStruct(I_TIME, &end),
               TrPutStruct(I_XINSTANCEID, &from), TrPutStruct<I_U32>(&maximum)},
              {TrGetStruct(I_SETID, &s), TrGetStruct<I_U32>(&c), TrGetStruct<I_U8>(&m),
               TrGetStruct(I_XINSTANCEID, &l)},
              "EvInstSelectForOwner: PutTrRequestVarg", "EvInstSelectForOwner: GetTrResponseVarg");
  // The four results are stored together or not at all, so a failed call does not spoil a position
  // kept in last.
  if (st == 0) {
    if (setId != nullptr) *setId = s;
    if (count != nullptr) *count = c;
    if (more != nullptr) *more = m;
    if (last != nullptr) *last = l;
  }
  return st;
}

// The value called third is sent in the set id's place, as in ItemEnum. The other request code is
// what lets modes 3 and 4 bring name records.
MV_Status ItemsEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t third,
                    std::uint32_t page, MV_ListHandle* list, std::uint8_t* end) {
  return ItemPage(Trh(ba), REQ_dbItemsEnumerate, "ItemsEnum", step, mode, third, page, list, end);
}
MV_Status do_ItemEnum(TrHandle trh, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                      std::uint32_t page, MV_ListHandle* list, std::uint8_t* end) {
  return ItemPage(trh, REQ_dbItemEnum, "ItemEnum", step, mode, setId, page, list, end);
}
MV_Status ItemEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId, std::uint32_t page,
                   MV_ListHandle* list, std::uint8_t* end) {
  return do_ItemEnum(Trh(ba), step, mode, setId, page, list, end);
}

// Fetches one page of events, instances and attendances into up to three lists. A null pointer
// means that kind is not wanted; a pointer to a null list gets a new one, which is dropped again
// if the call fails.
MV_Status EvInstEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                     std::uint32_t page, MV_ListHandle* events, MV_ListHandle* instances,
                     MV_ListHandle* attendances, std::uint32_t* minVol, std::uint8_t* end) {
  static constexpr const char* kCall = "EvInstEnum";
  TrHandle trh = Trh(ba);
  if (trh == TR_NULL) return Fail(KAL_NULL_HANDLE, T(kCall, "transaction handle NULL"));
  // Keeps for each kind the caller's place, the function that makes its list, the failure to
  // report and whether the list was made here, so that one loop can serve all three.
  struct Part {
    MV_ListHandle* list;
    MV_Status (*make)(MV_ListHandle*);
    MV_Status failure;
    const char* text;
    bool created;
  } parts[3] = {{events, EventListCreate, KAL_EVENT_LIST, "EvInstEnum: EventListCreate", false},
                {instances, EventInstanceListCreate, KAL_EVENT_LIST, "EvInstEnum: EventInstanceListCreate", false},
                {attendances, EventAttendListCreate, KAL_ATTEND_LIST, "EvInstEnum: EventAttendListCreate", false}};
  // Covers all three parts on every failure after creation began; the created mark keeps lists
  // that the caller brought out of it.
  auto drop = [&] {
    for (Part& p : parts) kalclient::DropCreated(p.list, p.created);
  };
  // The rows follow the order of parts, as both are indexed by the same i.
  static constexpr std::uint32_t kShapes[3][2] = {{sizeof(XEventId), sizeof(KalEvent)},
                                                  {sizeof(XInstanceId), sizeof(KalInstance)},
                                                  {sizeof(XAttendeeId), sizeof(KalEventAttend)}};
  // All the caller's lists are checked before any new one is made, so a refusal here has nothing
  // to undo.
  for (int i = 0; i < 3; ++i) {
    if (parts[i].list != nullptr && *parts[i].list != nullptr &&
        !kalclient::ListTakes(*parts[i].list, kShapes[i][0], kShapes[i][1]))
      return Fail(KAL_BAD_LIST, T(kCall, "list shape"));
  }
  for (Part& p : parts) {
    if (p.list == nullptr || *p.list != nullptr) continue;
    // When a later list cannot be made, the earlier ones are dropped: if the attendance list
    // fails, new event and instance lists go too. The place is set to null first, so no stale
    // handle is left in it.
    if (p.make(p.list) != 0) {
      *p.list = nullptr;
      drop();
      return Fail(p.failure, p.text);
    }
    p.created = true;
  }
  // One byte per kind tells the engine which records are wanted, in the order the reply brings
  // them.
  const std::uint8_t w[3] = {static_cast<std::uint8_t>(events != nullptr),
                             static_cast<std::uint8_t>(instances != nullptr),
                             static_cast<std::uint8_t>(attendances != nullptr)};
  std::uint8_t ended = 0;
  std::uint32_t vol = 0, n[3] = {};
  MV_Status st = [&]() -> MV_Status {
    if (MV_Status s = kalclient::RequestSend(trh, REQ_dbInstanceEnum, TrPutStruct(I_PAGEKIND, &step),
                                             TrPutStruct(I_MODE, &mode), TrPutStruct(I_SETID, &setId),
                                             TrPutStruct<I_U32>(&page), TrPutStruct<I_U8>(&w[0]),
                                             TrPutStruct<I_U8>(&w[1]), TrPutStruct<I_U8>(&w[2])))
      return Fail(s, T(kCall, "PutTrRequestVarg"));
    MV_Status engine = 0;
    // Unlike the item pages, this reply has the end byte before the counts and records, so ended
    // is already known when the loops begin.
    if (MV_Status s = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct<I_U8>(&ended),
                                             TrGetStruct<I_U32>(&vol), TrGetStruct<I_U32>(&n[0]),
                                             TrGetStruct<I_U32>(&n[1]), TrGetStruct<I_U32>(&n[2]))) {
      // Bytes still waiting belong to an answer that can no longer be followed, so they are
      // abandoned.
      if (trh->datleft != 0) (void)AbortTr(trh);
      return Fail(s, T(kCall, "GetTrResponseVarg"));
    }
    std::uint32_t packed[3] = {};
    for (int i = 0; i < 3; ++i)
      if (GetTrStructSiz(trh, i == 0 ? I_EVENT : i == 1 ? I_INSTANCE : I_EVENTATTEND, &packed[i]) != 0)
        return Fail(KAL_BAD_REPLY, T(kCall, "GetTrDataF(1)"));
    // The three counts together must fit what is left of the reply, which is tested before any
    // loop relies on them. The products are taken in 64 bits: 64 bytes times 67108864 records is
    // 4294967296, which in 32 bits would wrap to 0 and pass.
    if (std::uint64_t{packed[0]} * n[0] + std::uint64_t{packed[1]} * n[1] + std::uint64_t{packed[2]} * n[2] >
        trh->datleft)
      return kalclient::BadReply(trh, T(kCall, "GetTrDataF(1)").c_str());
    // The records are read even when the caller gave no list, since skipping them would put the
    // following instances and attendances out of step.
    for (std::uint32_t i = 0; i < n[0]; ++i) {
      KalEvent e{};
      if (MV_Status s = GetTrDataF(trh, I_EVENT, &e)) return Fail(s, T(kCall, "GetTrDataF(1)"));
      if (events != nullptr && kalclient::ListAddPadded(*events, &e.xEventId, &e, sizeof e) != 0) {
        (void)AbortTr(trh);
        return Fail(KAL_LIST_ADD_FAILED, T(kCall, "MV_ListAddTo(1)"));
      }
    }
    // Instances come directly after the last event; the loops must keep the order of the counts.
    for (std::uint32_t i = 0; i < n[1]; ++i) {
      KalInstance e{};
      if (MV_Status s = GetTrDataF(trh, I_INSTANCE, &e)) return Fail(s, T(kCall, "GetTrDataF(2)"));
      if (instances != nullptr && kalclient::ListAddPadded(*instances, &e.xInstanceId, &e, sizeof e) != 0) {
        (void)AbortTr(trh);
        return Fail(KAL_LIST_ADD_FAILED, T(kCall, "MV_ListAddTo(2)"));
      }
    }
    // The attendances close the reply. Their key is the attendee id, made of instance and item.
    for (std::uint32_t i = 0; i < n[2]; ++i) {
      KalEventAttend e{};
      if (MV_Status s = GetTrDataF(trh, I_EVENTATTEND, &e)) return Fail(s, T(kCall, "GetTrDataF(3)"));
      if (attendances != nullptr && kalclient::ListAddPadded(*attendances, &e.xAttendeeId, &e, sizeof e) != 0) {
        (void)AbortTr(trh);
        return Fail(KAL_LIST_ADD_FAILED, T(kCall, "MV_ListAddTo(3)"));
      }
    }
    return engine;
  }();
  // Here a failure leaves minVol and end unwritten, whereas the item pages set the end byte to 1.
  // A caller must therefore stop on the status and not wait for end.
  if (st != 0) {
    drop();
    return st;
  }
  if (minVol != nullptr) *minVol = vol;
  if (end != nullptr) *end = ended;
  return 0;
}

// Being invited means having an attendance at the instance, so the record is read and thrown away.
MV_Status ItemIdxIsInvited(BaseAccess* ba, const XItemId* item, const XInstanceId* instance,
                           std::uint8_t* invited) {
  XAttendeeId id{*instance, *item};
  KalEventAttend a{};
  const MV_Status st = EvInstAttGetById(ba, &id, nullptr, nullptr, &a);
  // A missing attendance is an answer and not a failure, hence status 0. Any other failure is
  // returned as it is, and the flag then says nothing.
  if (st == CAL_ATTENDEE_NOT_FOUND) {
    *invited = 0;
    return 0;
  }
  *invited = 1;
  return st;
}

// Both settings live in pair20, whose field names do not fit this use: itemId holds on and nodeId
// holds minutes. ItemRefreshGet must read them the same way round.
MV_Status ItemRefreshSet(BaseAccess* ba, const XItemId* item, std::uint16_t minutes, std::uint16_t on) {
  return ItemChange(ba, item, [&](KalItem& i) {
    i.pair20.itemId = on;
    i.pair20.nodeId = minutes;
  });
}
MV_Status ItemRefreshGet(BaseAccess* ba, const XItemId* item, std::uint16_t* minutes, std::uint16_t* on) {
  KalItem i{};
  const MV_Status st = ItemGetById(ba, item, &i);
  // The places are written only after a successful read, and either may be null.
  if (st == 0) {
    if (on != nullptr) *on = i.pair20.itemId;
    if (minutes != nullptr) *minutes = i.pair20.nodeId;
  }
  return st;
}
// Replaces itemFlags as a whole; a caller who wants to change one bit has to get the value first
// and combine it.
MV_Status ItemMailNotificationSet(BaseAccess* ba, const XItemId* item, std::uint32_t value) {
  return ItemChange(ba, item, [&](KalItem& i) { i.itemFlags = value; });
}
MV_Status ItemMailNotificationGet(BaseAccess* ba, const XItemId* item, std::uint32_t* value) {
  KalItem i{};
  const MV_Status st = ItemGetById(ba, item, &i);
  // The place must not be null here, unlike those of ItemRefreshGet. It keeps its value when the
  // read fails.
  if (st == 0) *value = i.itemFlags;
  return st;
}
MV_Status ItemDisplaySettingsSet(BaseAccess* ba, const XItemId* item, const KalDisplayBlock* block) {
  // The block is copied over the record byte for byte, starting at day. If the sizes differed, the
  // copy would spill into the next field or leave part of day unset, so this stops the build.
  static_assert(sizeof(KalItem::day) == sizeof(KalDisplayBlock));
  return ItemChange(ba, item, [&](KalItem& i) { std::memcpy(&i.day, block, sizeof *block); });
}
MV_Status ItemDisplaySettingsGet(BaseAccess* ba, const XItemId* item, KalDisplayBlock* block) {
  KalItem i{};
  const MV_Status st = ItemGetById(ba, item, &i);
  // The reverse copy; it relies on the size check in ItemDisplaySettingsSet.
  if (st == 0) std::memcpy(block, &i.day, sizeof *block);
  return st;
}
MV_Status ItemKindGet(BaseAccess* ba, const XItemId* item, std::uint16_t* kind) {
  KalItem i{};
  const MV_Status st = ItemGetById(ba, item, &i);
  if (st == 0) *kind = i.itemType;
  return st;
}
// The flag is 0 for any failure, a broken connection included. The status, which is returned too,
// tells a missing item from one that could not be read. The unnamed number is ignored.
MV_Status ItemExist(BaseAccess* ba, std::uint32_t, const XItemId* item, std::uint8_t* exists) {
  KalItem i{};
  const MV_Status st = ItemGetById(ba, item, &i);
  *exists = st == 0 ? 1 : 0;
  return st;
}

// Builds a display name in the caller's buffer. Text that does not fit is cut by Append, and the
// result is still 0.
MV_Status ItemNameFormatFromItemRec(BaseAccess* ba, const KalItem* item, char* buffer, std::uint32_t size,
                                    std::uint32_t form) {
  // Relies on KAL_NAME_REMOTE being the highest form. The buffer is not touched on this path.
  if (form > KAL_NAME_REMOTE) return CAL_BAD_MODE;
  // The hexadecimal form needs no name, so it is settled before the item's type is looked at. The
  // node comes first: node 0x12 and item 0x3A give "12-3A".
  if (form == KAL_NAME_HEX) {
    // The two numbers in hexadecimal take at most ten bytes; a smaller
    // buffer gets what fits, never more.
    std::snprintf(buffer, size < kHexNameSize ? size : kHexNameSize, "%X-%X", item->xItemId.nodeId,
                  item->xItemId.itemId);
    return 0;
  }
  // Append continues after the text already there, so the buffer is emptied first unless the
  // caller wants to add to it.
  if (form != KAL_NAME_APPEND && size != 0) buffer[0] = '\0';
  const KalX400Name& n = item->x400Name;
  if (item->itemType == KAL_ITEM_RESOURCE) {
    // A resource keeps its name inside texts at a fixed offset; the size limit stops the copy from
    // running on into what follows.
    Append(buffer, size, item->texts + KAL_RESOURCE_NAME_AT, KAL_RESOURCE_NAME_SIZE);
  } else if (item->itemType == KAL_ITEM_USER) {
    // Gives "Surname, Given I". The separators are added without looking at the parts, so a user
    // with no given name or initials still gets the comma and the spaces.
    Append(buffer, size, n.surname, sizeof n.surname);
    Append(buffer, size, ", ", 2);
    Append(buffer, size, n.givenName, sizeof n.givenName);
    Append(buffer, size, " ", 1);
    Append(buffer, size, n.initials, sizeof n.initials);
    // The units are shown only if the first is filled; later ones without it are ignored.
    if (form == KAL_NAME_UNITS && item->x400Address.orgUnit[0][0] != '\0') {
      Append(buffer, size, "(", 1);
      Append(buffer, size, item->x400Address.orgUnit[0], sizeof item->x400Address.orgUnit[0]);
      for (int u = 1; u < 4; ++u) {
        // Empty units are passed over together with their slash: units A, empty, C, empty give
        // "(A/C)".
        if (item->x400Address.orgUnit[u][0] == '\0') continue;
        Append(buffer, size, "/", 1);
        Append(buffer, size, item->x400Address.orgUnit[u], sizeof item->x400Address.orgUnit[u]);
      }
      Append(buffer, size, ")", 1);
    }
  } else {
    // Other kinds of item have no display name: the buffer stays empty, or keeps its text in the
    // append form, and no remote mark is added.
    return 0;
  }
  if (form == KAL_NAME_REMOTE) {
    std::uint8_t remote = 0;
    (void)ItemIdxIsRemote(ba, &item->xItemId, &remote);
    // Added last, so in a short buffer the mark is what gets cut.
    if (remote != 0) Append(buffer, size, " (R)", 4);
  }
  return 0;
}

// Looks the item up and formats its record, at the cost of one request. A caller that already has
// the record can use ItemNameFormatFromItemRec directly.
MV_Status ItemNameFormatFromItemId(BaseAccess* ba, const XItemId* item, char* buffer, std::uint32_t size,
                                   std::uint32_t form) {
  // Emptied before the look-up, so a failed read leaves an empty text and not the buffer's old
  // content.
  if (size != 0) buffer[0] = '\0';
  // No item, or the null id, counts as having no name: the text is empty, the status 0 and no
  // request is sent.
  if (item == nullptr || XItemIdIsNull(*item)) return 0;
  KalItem rec{};
  const MV_Status st = ItemGetById(ba, item, &rec);
  if (st == 0) (void)ItemNameFormatFromItemRec(ba, &rec, buffer, size, form);
  return st;
}
