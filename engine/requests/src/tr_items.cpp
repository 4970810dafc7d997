// The request handlers of items and groups: allocation, reads, updates, the
// user-name look-up, the item cursor and item result-set pages, and the group
// operations with their selections and pages.
#include "tr_items.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "base/log.h"
#include "base/mv_list.h"
#include "caldb/groups.h"
#include "caldb/items.h"
#include "caldb/recselect.h"
#include "caldb/resultsets.h"
#include "caldb/status.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "schema/records.h"
#include "session_internal.h"

// Items, groups and members travel in their records' own layout.
static_assert(sizeof(KalItem) == sizeof(kalvor::ItemRec));
static_assert(offsetof(KalItem, passWord) == offsetof(kalvor::ItemRec, PassWord));
static_assert(sizeof(KalX400Name) == sizeof(kalvor::X400Name));
static_assert(sizeof(KalGroup) == sizeof(kalvor::GroupRec));
static_assert(offsetof(KalGroup, name) == offsetof(kalvor::GroupRec, name));
static_assert(sizeof(KalMember) == sizeof(kalvor::MemberRec));
static_assert(offsetof(KalMember, group) == offsetof(kalvor::MemberRec, groupId));

namespace {

constexpr std::uint32_t kTextSize = 2048;  // the user-name buffer

kalvor::XGroupId Group(const KalXId& x) { return kalvor::XGroupId{x.id, x.nodeId, 0}; }
KalXId Wire(const kalvor::XGroupId& x) { return KalXId{x.id, x.nodeId}; }

// Every item record that leaves the engine goes through here: whatever the
// operation handed over, the password stays behind.
KalItem Sendable(const kalvor::ItemRec& rec) {
  KalItem out{};
  std::memcpy(&out, &rec, sizeof out);
  std::memset(out.passWord, 0, sizeof out.passWord);
  return out;
}
KalItemName SendableName(const kalvor::ItemRec& rec) {
  KalItemName out{};
  std::memcpy(&out.x400Name, &rec.x400Name, sizeof out.x400Name);
  return out;
}

kalvor::ItemRec Received(const KalItem& in) {
  kalvor::ItemRec rec{};
  std::memcpy(&rec, &in, sizeof rec);
  return rec;
}

// Groups travel with the owner in the second item-id position.
kalvor::GroupRec Received(const KalGroup& in) {
  kalvor::GroupRec rec{};
  std::memcpy(&rec, &in, sizeof rec);
  GroupXItemIdsSwap(&rec);
  return rec;
}
KalGroup Sendable(kalvor::GroupRec rec) {
  GroupXItemIdsSwap(&rec);
  KalGroup out{};
  std::memcpy(&out, &rec, sizeof out);
  return out;
}

// Reads the fields and, unless a text overflowed, runs the operation and
// classifies its status. A read failure other than a text overflow is
// returned in *fatal (the session's business, not the answer's).
template <class Op>
MV_Status Run(TrHandle trh, const char* name, const char* operation, std::span<const MV_Status> expected,
              std::span<const TrGetItem> fields, MV_Status* fatal, Op op) {
  *fatal = 0;
  MV_Status st = ReadFields(trh, name, fields);
  if (st != 0 && st != ENG_STRING_TOO_LONG) {
    *fatal = st;
    return st;
  }
  if (st != 0) return st;
  return Classify(op(Ctx(trh)), expected, name, operation);
}

template <class... I>
std::span<const TrGetItem> Fields(std::vector<TrGetItem>& keep, const I&... items) {
  keep = {items..., TrGetEnd()};
  return keep;
}

// The answer of a page of records: status, count, the records, end flag;
// sized before it is sent. `put` sends one list element.
template <class Put>
MV_Status AnswerPage(TrHandle trh, const char* name, MV_Status st, std::uint32_t structId, std::uint32_t count,
                     bool ended, Put put) {
  if (st != 0) {
    count = 0;
    ended = false;
  }
  KalU32 n{count};
  KalU8 end{static_cast<std::uint8_t>(ended ? 1 : 0)};
  const TrSizeItem sizes[] = {TrSizeStruct(I_ERRCODE, 1), TrSizeStruct(I_U32, 1), TrSizeStruct(structId, count),
                              TrSizeStruct(I_U8, 1), TrSizeItem{}};
  const TrPutItem head[] = {TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_U32, &n), TrPutEnd()};
  if (MV_Status s = AnswerHead(trh, name, sizes, head); s != 0) return s;
  for (std::uint32_t i = 0; i < count; ++i) {
    const MV_Status s = put(i);
    if (s == TR_ABORTED) return AbortTr(trh);  // the client abandoned: nothing to log
    if (s != 0) return AbandonList(trh, name, s);
  }
  if (MV_Status s = PutTrDataFVarg(trh, TrPutStruct(I_U8, &end)); s != 0) return AbandonList(trh, name, s);
  return 0;
}

// Sends the item records of a list (XItemId ids, ItemRec data) in list order.
auto ItemPutter(TrHandle trh, MV_ListHandle list, bool namesOnly) {
  return [trh, list, namesOnly](std::uint32_t i) {
    kalvor::ItemRec rec{};
    const MV_Status g = i == 0 ? MV_ListGetFirst(list, nullptr, &rec) : MV_ListGetNext(list, nullptr, &rec);
    if (g != 0) return g;
    if (namesOnly) {
      const KalItemName out = SendableName(rec);
      return PutTrDataFVarg(trh, TrPutStruct(I_ITEMNAME, &out));
    }
    const KalItem out = Sendable(rec);
    return PutTrDataFVarg(trh, TrPutStruct(I_ITEM, &out));
  };
}

struct ListGuard {
  MV_ListHandle list = nullptr;
  ~ListGuard() {
    if (list != nullptr) (void)MV_ListDestroy(&list);  // the answer is what the caller sees
  }
};

// The answer of a selection: status, set id, count (and the more flag).
MV_Status AnswerSelection(TrHandle trh, const char* name, MV_Status st, std::uint32_t setId, std::uint32_t count,
                          const bool* more) {
  if (st != 0) setId = count = 0;
  const KalU32 set{setId}, n{count};
  const KalU8 m{static_cast<std::uint8_t>(st == 0 && more != nullptr && *more ? 1 : 0)};
  if (more == nullptr) {
    return Answer(trh, name, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_SETID, &set), TrPutStruct(I_U32, &n));
  }
  return Answer(trh, name, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_SETID, &set), TrPutStruct(I_U32, &n),
                TrPutStruct(I_U8, &m));
}

}  // namespace

MV_Status TR_dbItemIdByUserNameGet(TrHandle trh) {
  static constexpr const char* kName = "TR_dbItemIdByUserNameGet";
  KalXItemId id{};
  MV_Status st = CAL_FAILED;
  std::unique_ptr<char[]> text = TextBuffer(kTextSize);
  if (!text) {
    const TrPutItem zeroed[] = {TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_XITEMID, &id), TrPutEnd()};
    return NoMemory(trh, kName, zeroed);
  }
  KalU32 mode{};
  static const MV_Status kExpected[] = {
      0, CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_USER_NOT_FOUND, CAL_USER_AMBIGUOUS, CAL_USER_NAME_BAD};
  std::vector<TrGetItem> keep;
  MV_Status fatal = 0;
  st = Run(trh, kName, "db_ItemIdByUserNameGet", kExpected,
           Fields(keep, TrGetString(text.get(), kTextSize), TrGetStruct(I_MODE, &mode)), &fatal,
           [&](SessionContext& ctx) {
             kalvor::XItemId x{};
             const MV_Status s = db_ItemIdByUserNameGet(ctx, text.get(), mode.value, &x);
             id = WireOf(x);
             return s;
           });
  if (fatal != 0) return fatal;
  if (st != 0) id = KalXItemId{};
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_XITEMID, &id));
}

MV_Status TR_dbItemAllocate(TrHandle trh) {
  static constexpr const char* kName = "TR_dbItemAllocate";
  KalU16 type{};
  KalXItemId id{};
  static const MV_Status kExpected[] = {0,
                                        CAL_BASE_NOT_OPEN,
                                        CAL_BAD_MODE,
                                        CAL_ITEM_BAD_TYPE,
                                        CAL_NO_RIGHT,
                                        CAL_CLOCK_OUT_OF_RANGE,
                                        CAL_SYNCHKEY_EMPTY,
                                        CAL_SYNCHKEY_TAKEN,
                                        CAL_FOREIGN_IDS_EXHAUSTED};
  std::vector<TrGetItem> keep;
  MV_Status fatal = 0;
  MV_Status st = Run(trh, kName, "db_ItemAllocate", kExpected, Fields(keep, TrGetStruct(I_ITEMTYPE, &type)),
                     &fatal, [&](SessionContext& ctx) {
                       kalvor::XItemId x{};
                       const MV_Status s = db_ItemAllocate(ctx, ITEM_ALLOCATE_LOCAL, type.value, "", &x);
                       id = WireOf(x);
                       return s;
                     });
  if (fatal != 0) return fatal;
  if (st != 0) id = KalXItemId{};
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_XITEMID, &id));
}

MV_Status TR_dbItemGetById(TrHandle trh) {
  static constexpr const char* kName = "TR_dbItemGetById";
  KalXItemId id{};
  kalvor::ItemRec rec{};
  static const MV_Status kExpected[] = {0, CAL_BASE_NOT_OPEN, CAL_ITEM_NOT_FOUND};
  std::vector<TrGetItem> keep;
  MV_Status fatal = 0;
  MV_Status st = Run(trh, kName, "db_ItemGetById", kExpected, Fields(keep, TrGetStruct(I_XITEMID, &id)), &fatal,
                     [&](SessionContext& ctx) { return db_ItemGetById(ctx, ItemOf(id), &rec); });
  if (fatal != 0) return fatal;
  if (st != 0) return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st));
  const KalItem out = Sendable(rec);
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_ITEM, &out));
}

MV_Status TR_dbItemUpdateById(TrHandle trh) {
  static constexpr const char* kName = "TR_dbItemUpdateById";
  KalItem in{};
  static const MV_Status kExpected[] = {0,
                                        CAL_BASE_NOT_OPEN,
                                        CAL_BAD_MODE,
                                        CAL_ITEM_NOT_FOUND,
                                        CAL_NO_RIGHT,
                                        CAL_ITEM_INVALID,
                                        CAL_GROUP_NOT_FOUND,
                                        CAL_NODE_NOT_FOUND,
                                        CAL_CLOCK_OUT_OF_RANGE,
                                        CAL_ITEM_TYPE_FIXED};
  std::vector<TrGetItem> keep;
  MV_Status fatal = 0;
  MV_Status st = Run(trh, kName, "db_ItemUpdateById", kExpected, Fields(keep, TrGetStruct(I_ITEM, &in)), &fatal,
                     [&](SessionContext& ctx) { return db_ItemUpdateById(ctx, 0, Received(in), 0); });
  if (fatal != 0) return fatal;
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st));
}

MV_Status TR_dbItemsEnumerate(TrHandle trh) {
  static constexpr const char* kName = "TR_dbItemsEnumerate";
  KalU32 callType{}, kind{}, mode{}, maxCount{};
  ListGuard guard;
  std::uint32_t count = 0;
  bool ended = false;
  static const MV_Status kExpected[] = {
      0, CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_BAD_PAGE_TYPE, CAL_PAGE_NOT_STARTED, CAL_ITEM_ENUM_MODE};
  std::vector<TrGetItem> keep;
  MV_Status fatal = 0;
  MV_Status st =
      Run(trh, kName, "db_ItemsEnumerate", kExpected,
          Fields(keep, TrGetStruct(I_PAGEKIND, &callType), TrGetStruct(I_MODE, &kind), TrGetStruct(I_SETID, &mode),
                 TrGetStruct(I_U32, &maxCount)),
          &fatal, [&](SessionContext& ctx) {
            // Kinds 3 and 4 walk as 1 and 2 and send only the names.
            const std::uint32_t walk = kind.value == 3 ? 1 : kind.value == 4 ? 2 : kind.value;
            count = maxCount.value;
            return db_ItemsEnumerate(ctx, callType.value, walk, mode.value, &count, &guard.list, &ended);
          });
  if (fatal != 0) return fatal;
  // The end flag goes out even when the cursor failed.
  const bool names = kind.value == 3 || kind.value == 4;
  return AnswerPage(trh, kName, st, names ? I_ITEMNAME : I_ITEM, count, ended, ItemPutter(trh, guard.list, names));
}

MV_Status TR_dbItemEnum(TrHandle trh) {
  static constexpr const char* kName = "TR_dbItemEnum";
  KalU32 callType{}, mode{}, setId{}, maxCount{};
  MV_Status st = ReadFields(trh, kName, TrGetStruct(I_PAGEKIND, &callType), TrGetStruct(I_MODE, &mode),
                            TrGetStruct(I_SETID, &setId), TrGetStruct(I_U32, &maxCount));
  if (st != 0 && st != ENG_STRING_TOO_LONG) return st;
  ListGuard guard;
  if (MV_ListCreate(&guard.list, sizeof(kalvor::XItemId), sizeof(kalvor::ItemRec), 0, nullptr, nullptr) != 0) {
    // No list, no answer: the transaction is abandoned.
    WriteErrLog(ENG_HANDLER_LOG, CAL_FAILED, "TR_dbItemEnum: MV_ListCreate");
    return AbortTr(trh);
  }
  std::uint32_t count = 0;
  bool ended = false;
  if (st == 0) {
    static const MV_Status kExpected[] = {0,
                                          CAL_BASE_NOT_OPEN,
                                          CAL_BAD_MODE,
                                          CAL_BAD_PAGE_TYPE,
                                          CAL_PAGE_NOT_STARTED,
                                          CAL_NO_SUCH_SET,
                                          CAL_WRONG_SET_CLASS,
                                          CAL_ZERO_PAGE};
    st = Classify(db_ItemEnum(Ctx(trh), callType.value, mode.value, setId.value, maxCount.value, guard.list,
                              &count, &ended),
                  kExpected, kName, "db_ItemEnum");
  }
  return AnswerPage(trh, kName, st, I_ITEM, count, ended, ItemPutter(trh, guard.list, false));
}

MV_Status TR_dbItemAddOrUpdate(TrHandle trh) {
  static constexpr const char* kName = "TR_dbItemAddOrUpdate";
  KalU32 mode{}, time{};
  KalItem in{};
  KalSynchKey key{};
  static const MV_Status kExpected[] = {0,
                                        CAL_BASE_NOT_OPEN,
                                        CAL_BAD_MODE,
                                        CAL_NO_RIGHT,
                                        CAL_RESERVED_ITEM,
                                        CAL_NODE_NOT_FOUND,
                                        CAL_LOCAL_NODE,
                                        CAL_NOT_NEWER,
                                        CAL_SYNCHKEY_EMPTY};
  std::vector<TrGetItem> keep;
  MV_Status fatal = 0;
  MV_Status st = Run(trh, kName, "db_ItemAddOrUpdate", kExpected,
                     Fields(keep, TrGetStruct(I_MODE, &mode), TrGetStruct(I_ITEM, &in), TrGetStruct(I_TIME, &time),
                            TrGetStruct(I_SYNCHKEY, &key)),
                     &fatal, [&](SessionContext& ctx) {
                       kalvor::ItemRec rec = Received(in);
                       key.key[sizeof key.key - 1] = '\0';
                       return db_ItemAddOrUpdate(ctx, mode.value, &rec, time.value, key.key);
                     });
  if (fatal != 0) return fatal;
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st));
}

MV_Status TR_dbGroupCreate(TrHandle trh) {
  static constexpr const char* kName = "TR_dbGroupCreate";
  KalU32 mode{};
  KalGroup in{};
  KalXId id{};
  static const MV_Status kExpected[] = {0,
                                        CAL_BASE_NOT_OPEN,
                                        CAL_BAD_MODE,
                                        CAL_NO_RIGHT,
                                        CAL_RESERVED_ITEM,
                                        CAL_NOT_SIGNED_ON,
                                        CAL_GROUP_INVALID,
                                        CAL_RESOURCE_REFUSED};
  std::vector<TrGetItem> keep;
  MV_Status fatal = 0;
  MV_Status st = Run(trh, kName, "db_GroupCreate", kExpected,
                     Fields(keep, TrGetStruct(I_MODE, &mode), TrGetStruct(I_GROUP, &in)), &fatal,
                     [&](SessionContext& ctx) {
                       kalvor::XGroupId g{};
                       const MV_Status s = db_GroupCreate(ctx, mode.value, Received(in), &g);
                       id = Wire(g);
                       return s;
                     });
  if (fatal != 0) return fatal;
  if (st != 0) id = KalXId{};
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_XGROUPID, &id));
}

MV_Status TR_dbGroupAddTo(TrHandle trh) {
  static constexpr const char* kName = "TR_dbGroupAddTo";
  KalU32 type{}, number{};
  KalXId group{};
  MV_Status st = ReadFields(trh, kName, TrGetStruct(I_MODE, &type), TrGetStruct(I_XGROUPID, &group),
                            TrGetStruct(I_U32, &number));
  if (st != 0 && st != ENG_STRING_TOO_LONG) return st;
  // The members one by one: the same member twice stops the reading.
  std::vector<kalvor::MemberRec> members;
  for (std::uint32_t i = 0; st == 0 && i < number.value; ++i) {
    KalMember m{};
    if ((st = ReadFields(trh, kName, TrGetStruct(I_MEMBER, &m))) != 0) break;
    kalvor::MemberRec rec{};
    std::memcpy(&rec, &m, sizeof rec);
    for (const kalvor::MemberRec& had : members) {
      if (had.member.itemId == rec.member.itemId && had.member.nodeId == rec.member.nodeId)
        st = CAL_GROUP_MEMBER_TWICE;
    }
    if (st == 0) members.push_back(rec);
  }
  if (st != 0 && st != ENG_STRING_TOO_LONG && st != CAL_GROUP_MEMBER_TWICE) return st;
  if (st == CAL_GROUP_MEMBER_TWICE) {
    if (MV_Status s = FlushTrData(trh, 0); s != 0) {
      WriteErrLog(ENG_HANDLER_LOG, s, "TR_dbGroupAddTo: FlushTrData");
      return s;
    }
  }
  if (st == 0) {
    static const MV_Status kExpected[] = {0,
                                          CAL_BASE_NOT_OPEN,
                                          CAL_BAD_MODE,
                                          CAL_ITEM_NOT_FOUND,
                                          CAL_NO_RIGHT,
                                          CAL_RESERVED_ITEM,
                                          CAL_GROUP_NOT_FOUND,
                                          CAL_GROUP_ALREADY_MEMBER,
                                          CAL_GROUP_MEMBER_INVALID};
    st = Classify(db_GroupAddTo(Ctx(trh), type.value, Group(group), members), kExpected, kName, "db_GroupAddTo");
  }
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st));
}

MV_Status TR_dbGroupGetById(TrHandle trh) {
  static constexpr const char* kName = "TR_dbGroupGetById";
  KalU32 mode{};
  KalXId id{};
  kalvor::GroupRec rec{};
  static const MV_Status kExpected[] = {0, CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_GROUP_NOT_FOUND};
  std::vector<TrGetItem> keep;
  MV_Status fatal = 0;
  MV_Status st = Run(trh, kName, "db_GroupGetById", kExpected,
                     Fields(keep, TrGetStruct(I_MODE, &mode), TrGetStruct(I_XGROUPID, &id)), &fatal,
                     [&](SessionContext& ctx) { return db_GroupGetById(ctx, mode.value, Group(id), &rec); });
  if (fatal != 0) return fatal;
  const KalGroup out = st == 0 ? Sendable(rec) : KalGroup{};
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_GROUP, &out));
}

MV_Status TR_dbGroupDeleteById(TrHandle trh) {
  static constexpr const char* kName = "TR_dbGroupDeleteById";
  KalU32 mode{};
  KalXId id{};
  static const MV_Status kExpected[] = {0, CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_GROUP_NOT_FOUND};
  std::vector<TrGetItem> keep;
  MV_Status fatal = 0;
  MV_Status st = Run(trh, kName, "db_GroupDeleteById", kExpected,
                     Fields(keep, TrGetStruct(I_MODE, &mode), TrGetStruct(I_XGROUPID, &id)), &fatal,
                     [&](SessionContext& ctx) { return db_GroupDeleteById(ctx, mode.value, Group(id)); });
  if (fatal != 0) return fatal;
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st));
}

MV_Status TR_dbGroupWrite(TrHandle trh) {
  static constexpr const char* kName = "TR_dbGroupWrite";
  KalU32 mode{};
  KalGroup in{};
  static const MV_Status kExpected[] = {
      0, CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_GROUP_NOT_FOUND, CAL_GROUP_INVALID};
  std::vector<TrGetItem> keep;
  MV_Status fatal = 0;
  MV_Status st = Run(trh, kName, "db_GroupWrite", kExpected,
                     Fields(keep, TrGetStruct(I_MODE, &mode), TrGetStruct(I_GROUP, &in)), &fatal,
                     [&](SessionContext& ctx) { return db_GroupWrite(ctx, mode.value, Received(in)); });
  if (fatal != 0) return fatal;
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st));
}

MV_Status TR_dbGroupSelect(TrHandle trh) {
  static constexpr const char* kName = "TR_dbGroupSelect";
  KalU32 mode{}, include{}, exclude{};
  std::uint32_t setId = 0, count = 0;
  bool more = false;
  static const MV_Status kExpected[] = {0, CAL_BASE_NOT_OPEN, CAL_BAD_MODE};
  std::vector<TrGetItem> keep;
  MV_Status fatal = 0;
  MV_Status st =
      Run(trh, kName, "db_GroupSelect", kExpected,
          Fields(keep, TrGetStruct(I_MODE, &mode), TrGetStruct(I_MASK, &include), TrGetStruct(I_MASK, &exclude)),
          &fatal, [&](SessionContext& ctx) {
            return db_GroupSelect(ctx, mode.value, include.value, exclude.value, 0, &setId, &count, &more);
          });
  if (fatal != 0) return fatal;
  return AnswerSelection(trh, kName, st, setId, count, nullptr);
}

MV_Status TR_dbGroupSelectByName(TrHandle trh) {
  static constexpr const char* kName = "TR_dbGroupSelectByName";
  KalU32 mode{}, include{}, exclude{}, maxCount{};
  KalU16 node{};
  GroupSearch search;
  search.name[0] = '*';  // a missing name selects every group
  // Not through ReadFields: here a missing text is no overflow.
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode),
                              TrGetStruct(I_NODEID, &node),
                              TrGetStruct(I_MASK, &include),
                              TrGetStruct(I_MASK, &exclude),
                              TrGetStruct(I_U32, &maxCount),
                              TrGetString(search.name),
                              TrGetEnd()};
  MV_Status st = GetTrDataFVarg(trh, std::span<const TrGetItem>(fields));
  if (st == TR_NULL_STRING) {
    st = 0;
  } else if (st == TR_STRING_TOO_BIG || st == TR_BAD_STRING) {
    st = ENG_STRING_TOO_LONG;
  } else if (st != 0) {
    if (st != TR_ABORTED) WriteErrLog(ENG_HANDLER_LOG, st, "TR_dbGroupSelectByName: GetTrDataFVarg");
    return st;
  }
  std::uint32_t setId = 0, count = 0;
  bool more = false;
  if (st == 0) {
    static const MV_Status kExpected[] = {0, CAL_BASE_NOT_OPEN, CAL_BAD_MODE};
    SessionContext& ctx = Ctx(trh);
    if (std::strcmp(search.name, "*") == 0) {
      st = Classify(db_GroupSelect(ctx, mode.value, include.value, exclude.value, maxCount.value, &setId, &count,
                                   &more),
                    kExpected, kName, "db_GroupSelect");
    } else {
      search.nodeId = node.value;
      st = Classify(db_GroupSelectByName(ctx, mode.value, search, include.value, exclude.value, maxCount.value,
                                         &setId, &count, &more),
                    kExpected, kName, "db_GroupSelectByName");
    }
  }
  return AnswerSelection(trh, kName, st, setId, count, &more);
}

MV_Status TR_dbGroupEnum(TrHandle trh) {
  static constexpr const char* kName = "TR_dbGroupEnum";
  KalU32 callType{}, mode{}, setId{}, maxCount{};
  MV_Status st = ReadFields(trh, kName, TrGetStruct(I_PAGEKIND, &callType), TrGetStruct(I_MODE, &mode),
                            TrGetStruct(I_SETID, &setId), TrGetStruct(I_U32, &maxCount));
  if (st != 0 && st != ENG_STRING_TOO_LONG) return st;
  std::vector<kalvor::GroupRec> groups;
  std::uint32_t count = 0;
  bool ended = false;
  if (st == 0) {
    static const MV_Status kExpected[] = {0,
                                          CAL_BASE_NOT_OPEN,
                                          CAL_BAD_MODE,
                                          CAL_BAD_PAGE_TYPE,
                                          CAL_PAGE_NOT_STARTED,
                                          CAL_NO_SUCH_SET,
                                          CAL_WRONG_SET_CLASS,
                                          CAL_ZERO_PAGE};
    st = Classify(db_GroupEnum(Ctx(trh), callType.value, mode.value, setId.value, maxCount.value, groups, &count,
                               &ended),
                  kExpected, kName, "db_GroupEnum");
  }
  if (st == 0 && count > groups.size()) count = static_cast<std::uint32_t>(groups.size());
  return AnswerPage(trh, kName, st, I_GROUP, count, ended, [&](std::uint32_t i) {
    const KalGroup out = Sendable(groups[i]);
    return PutTrDataFVarg(trh, TrPutStruct(I_GROUP, &out));
  });
}
