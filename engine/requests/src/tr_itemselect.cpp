// The request handlers of the item selections (by node, group, rights, list,
// X.400 search key and resource search) and of the retirement of foreign
// items.
#include "tr_itemselect.h"

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "base/log.h"
#include "base/mv_list.h"
#include "caldb/items.h"
#include "caldb/recselect.h"
#include "caldb/status.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "schema/records.h"
#include "session_internal.h"
#include "tr_lists.h"

namespace {

constexpr std::uint32_t kSearchTextSize = 2048;  // the X.400 search key's buffer

// The codes whose requests carry more than their first form's: the X.400
// selection with a walk key and a start item, the whole resource search.
constexpr std::uint32_t kX400WithStart = 468;
constexpr std::uint32_t kResourceWithSearch = 471;

// A value no client text can leave behind: the search key was missing.
constexpr char kMissingText = '\x01';

// What the node, group and rights selections may answer besides 0.
constexpr MV_Status kBaseExpected[] = {CAL_BASE_NOT_OPEN, CAL_BAD_MODE};
// Serves the two rights selections and also the selection by an item list, so a status added here
// counts as expected in all three.
constexpr MV_Status kRightsExpected[] = {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND};
// Both forms of the X.400 request use this list, so the walk key's status is listed for the short
// form too, although that form sends no walk key.
constexpr MV_Status kX400Expected[] = {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_X400_KEY_INVALID,
                                       CAL_X400_WALK_KEY_INVALID};
constexpr MV_Status kResourceExpected[] = {CAL_BASE_NOT_OPEN,    CAL_BAD_MODE,
                                           CAL_ITEM_NOT_FOUND,   CAL_NODE_NOT_FOUND,
                                           CAL_X400_KEY_INVALID, CAL_RESOURCE_SEARCH_TYPE_INVALID};

// Status, set id, count and the more flag; all 0 after a failure.
MV_Status AnswerWithMore(Exchange& ex, MV_Status st, std::uint32_t setId, std::uint32_t count, bool more,
                         const KalXItemId* last = nullptr) {
  const KalU32 set{st == 0 ? setId : 0}, n{st == 0 ? count : 0};
  const KalU8 m{static_cast<std::uint8_t>(st == 0 && more ? 1 : 0)};
  // The pointer alone picks the reply's layout: four fields without it, a fifth with it. A failure
  // does not shorten the reply, because callers choose the pointer by request form and not by
  // status.
  if (last == nullptr) {
    return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_SETID, &set), TrPutStruct(I_U32, &n),
                  TrPutStruct(I_U8, &m));
  }
  // On failure `*last` is not read and a zeroed item goes out in its place, so whatever the
  // operation left there stays out of the reply.
  const KalXItemId id = st == 0 ? *last : KalXItemId{};
  return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_SETID, &set), TrPutStruct(I_U32, &n),
                TrPutStruct(I_U8, &m), TrPutStruct(I_XITEMID, &id));
}

// The node selections: `node` null takes the node from the request, else
// it is what `node` gives for the session.
MV_Status ServeNodeSelection(Exchange& ex, bool nodeField, std::uint16_t (*node)(const SessionContext&)) {
  KalU32 mode{}, include{}, exclude{};
  KalU16 nodeId{};
  // The order of the pushes is the order of the fields in the request: mode, the node id where the
  // form has one, the include mask, the exclude mask. The entries point at the locals above, which
  // is where the later steps find the values.
  std::vector<TrGetItem> fields = {TrGetStruct(I_MODE, &mode)};
  if (nodeField) fields.push_back(TrGetStruct(I_NODEID, &nodeId));
  fields.push_back(TrGetStruct(I_MASK, &include));
  fields.push_back(TrGetStruct(I_MASK, &exclude));
  fields.push_back(TrGetEnd());
  // Both are captured by reference: the operation fills them and the answer step reads them, so
  // they have to be declared outside the two lambdas.
  std::uint32_t setId = 0, count = 0;
  return Serve(
      ex, {nullptr, "db_ItemSelectByNodeId", kBaseExpected}, fields,
      [&](SessionContext& ctx) {
        // `node` is called only when the request has no node field. That is why the caller that
        // sets `nodeField` can pass null, while a caller that clears it must supply a function.
        const std::uint16_t id = nodeField ? nodeId.value : node(ctx);
        return db_ItemSelectByNodeId(ctx, mode.value, id, include.value, exclude.value, &setId, &count);
      },
      [&](MV_Status st) { return AnswerSetAndCount(ex, st, setId, count); });
}

// The flag decides which operation runs and `operation` is only the name that goes with it, so a
// caller must pass a matching pair.
MV_Status ServeRightsSelection(Exchange& ex, const char* operation, bool asGrantee) {
  KalU32 mode{}, include{}, exclude{}, secInclude{}, secExclude{};
  KalXItemId item{};
  // The last four fields share one type, so nothing but their position tells them apart: include,
  // exclude, then the two `sec` masks. Swapping two would still compile and decode.
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode),
                              TrGetStruct(I_XITEMID, &item),
                              TrGetStruct(I_MASK, &include),
                              TrGetStruct(I_MASK, &exclude),
                              TrGetStruct(I_MASK, &secInclude),
                              TrGetStruct(I_MASK, &secExclude),
                              TrGetEnd()};
  std::uint32_t setId = 0, count = 0;
  return Serve(
      ex, {nullptr, operation, kRightsExpected}, fields,
      [&](SessionContext& ctx) {
        // One variable can hold either operation only while both keep the same signature. If one
        // gains a parameter, this line stops compiling.
        const auto select = asGrantee ? db_ItemSelectForGrantee : db_ItemSelectForGrantor;
        return select(ctx, mode.value, ItemOf(item), include.value, exclude.value, secInclude.value,
                      secExclude.value, &setId, &count);
      },
      [&](MV_Status st) { return AnswerSetAndCount(ex, st, setId, count); });
}

// 375 and 468: the second carries the walk key index and the start item and
// answers the last item selected.
MV_Status ServeX400Selection(Exchange& ex, bool extended) {
  // `walkKey` and `start` stay zero for the short form, which never lists them as fields, yet they
  // are passed to the operation in both forms.
  KalU32 mode{}, include{}, maxCount{}, walkKey{};
  KalXItemId start{};
  std::unique_ptr<char[]> text = TextBuffer(kSearchTextSize);
  // This failure comes before `Serve` is entered, so the answer step below never runs and the
  // zeroed reply has to be built by hand. Its fields must keep the order and types used by
  // `AnswerWithMore`.
  if (!text) {
    const MV_Status failed = CAL_FAILED;
    const KalU32 zero{};
    const KalU8 none{};
    const KalXItemId noItem{};
    std::vector<TrPutItem> zeroed = {TrPutStruct<I_ERRCODE>(&failed), TrPutStruct(I_SETID, &zero),
                                     TrPutStruct(I_U32, &zero), TrPutStruct(I_U8, &none)};
    // The extended form's reply has the last item as a fifth field, and a failed one needs it as
    // well to keep the same layout.
    if (extended) zeroed.push_back(TrPutStruct(I_XITEMID, &noItem));
    zeroed.push_back(TrPutEnd());
    return NoMemory(ex, zeroed);
  }
  // The marker must be in place before decoding. A request without a key leaves it standing and
  // the operation gets null; an empty key overwrites it with a zero, so `text[0]` is 0 and the
  // operation gets "" instead. The two cases stay distinct.
  text[0] = kMissingText;
  text[1] = '\0';
  std::vector<TrGetItem> fields = {TrGetStruct(I_MODE, &mode), TrGetString(text.get(), kSearchTextSize),
                                   TrGetStruct(I_MASK, &include), TrGetStruct(I_U32, &maxCount)};
  if (extended) {
    fields.push_back(TrGetStruct(I_U32, &walkKey));
    fields.push_back(TrGetStruct(I_XITEMID, &start));
  }
  fields.push_back(TrGetEnd());
  std::uint32_t setId = 0, count = 0;
  bool more = false;
  KalXItemId last{};
  return Serve(
      ex, {nullptr, "db_ItemSelectByX400", kX400Expected, true}, fields,
      [&](SessionContext& ctx) {
        const char* key = text[0] == kMissingText && text[1] == '\0' ? nullptr : text.get();
        kalvor::XItemId lastItem{};
        const MV_Status st = db_ItemSelectByX400(ctx, mode.value, key, include.value, maxCount.value,
                                                 walkKey.value, ItemOf(start), &setId, &count, &more, &lastItem);
        // The conversion is made whatever the status is; `AnswerWithMore` sends `last` only when
        // the status is 0.
        last = WireOf(lastItem);
        return st;
      },
      [&](MV_Status st) { return AnswerWithMore(ex, st, setId, count, more, extended ? &last : nullptr); });
}

// The node list of a resource search, freed with the handler.
struct NodeList {
  MV_ListHandle list = nullptr;
  ~NodeList() {
    // The handle is still null when `Create` was never called, as happens when decoding ends early
    // or the request names no node, so the test is needed before destroying.
    if (list != nullptr) (void)MV_ListDestroy(&list);  // the answer is what the caller sees
  }
  // The keys are bare 16-bit node ids without data. `MV_LIST_UNIQUE` is what makes adding a node a
  // second time report `MV_LIST_DUPLICATE`, on which the whole resource search relies.
  [[nodiscard]] bool Create() {
    return MV_ListCreate(&list, sizeof(std::uint16_t), 0, MV_LIST_UNIQUE | MV_LIST_NODATA, MV_ListCompareBytes,
                         nullptr) == 0;
  }
};

// Both resource searches: a missing text is "*".
void SearchTextsStar(ResourceSearch& search) {
  std::strcpy(search.name, "*");
  std::strcpy(search.number, "*");
}

}  // namespace

// Runs the node selection with a fixed node of 0, the request having no node field. The lambda
// must capture nothing, since the parameter is a plain function pointer.
MV_Status TR_dbItemSelect(Exchange& ex) {
  return ServeNodeSelection(ex, false, [](const SessionContext&) -> std::uint16_t { return 0; });
}

MV_Status TR_dbItemSelectByNodeId(Exchange& ex) { return ServeNodeSelection(ex, true, nullptr); }

// The node comes from the session and not from the request, so a client cannot choose another one
// through this handler.
MV_Status TR_dbItemSelectLocals(Exchange& ex) {
  return ServeNodeSelection(ex, false, [](const SessionContext& ctx) -> std::uint16_t { return ctx.nodeId; });
}

MV_Status TR_dbItemSelectByGroupId(Exchange& ex) {
  KalU32 mode{}, include{}, exclude{};
  KalXId group{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XGROUPID, &group),
                              TrGetStruct(I_MASK, &include), TrGetStruct(I_MASK, &exclude), TrGetEnd()};
  std::uint32_t setId = 0, count = 0;
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        // The request supplies the group's id and node; the third member is set to 0.
        return db_ItemSelectByGroupId(ctx, mode.value, kalvor::XGroupId{group.id, group.nodeId, 0}, include.value,
                                      exclude.value, &setId, &count);
      },
      [&](MV_Status st) { return AnswerSetAndCount(ex, st, setId, count); });
}

MV_Status TR_dbItemSelectForGrantee(Exchange& ex) {
  return ServeRightsSelection(ex, "db_ItemSelectForGrantee", true);
}

MV_Status TR_dbItemSelectForGrantor(Exchange& ex) {
  return ServeRightsSelection(ex, "db_ItemSelectForGrantor", false);
}

// Only code 468 selects the extended form; every other code that reaches this handler is decoded
// as the short one.
MV_Status TR_dbItemSelectByX400(Exchange& ex) { return ServeX400Selection(ex, ex.Code() == kX400WithStart); }

namespace {

// Search type and start item are not part of this form, so `search` keeps the values it was
// constructed with for them.
MV_Status ResourceSelectByNode(Exchange& ex) {
  KalU32 mode{}, include{}, exclude{}, maxCount{};
  KalU16 node{};
  ResourceSearch search;
  // This has to happen before `Serve` decodes: a text that was sent overwrites its star, a missing
  // one leaves it.
  SearchTextsStar(search);
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode),    TrGetStruct(I_NODEID, &node),
                              TrGetStruct(I_MASK, &include), TrGetStruct(I_MASK, &exclude),
                              TrGetStruct(I_U32, &maxCount), TrGetString(search.name),
                              TrGetString(search.number),    TrGetEnd()};
  NodeList nodes;
  std::uint32_t setId = 0, count = 0;
  bool more = false;
  return Serve(
      ex, {nullptr, "db_ResourceSelect", kResourceExpected, true}, fields,
      [&](SessionContext& ctx) {
        // For node 0 no list is made and `search.nodes` is null. For node 5 the list holds the
        // single entry 5.
        if (node.value != 0) {
          const std::uint16_t id = node.value;
          if (!nodes.Create() || MV_ListAddLast(nodes.list, &id, nullptr) != 0) {
            WriteErrLog(ENG_HANDLER_LOG, CAL_FAILED, Step(ex.Name(), "MV_ListAddLast").c_str());
            return Final{CAL_FAILED};
          }
        }
        search.nodes = nodes.list;
        // The failure path above returns a `Final`, and a lambda without a declared return type
        // must return one type throughout, so the status is classified here by hand before it is
        // wrapped.
        return Final{Classify(db_ResourceSelect(ctx, mode.value, search, include.value, exclude.value,
                                                maxCount.value, &setId, &count, &more),
                              kResourceExpected, ex.Name(), "db_ResourceSelect")};
      },
      [&](MV_Status st) { return AnswerWithMore(ex, st, setId, count, more); });
}

MV_Status ResourceSelectBySearch(Exchange& ex) {
  KalU32 mode{}, include{}, exclude{}, maxCount{}, type{}, number{};
  KalXItemId start{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode),    TrGetStruct(I_MASK, &include),
                              TrGetStruct(I_MASK, &exclude), TrGetStruct(I_U32, &maxCount),
                              TrGetStruct(I_U32, &type),     TrGetStruct(I_XITEMID, &start),
                              TrGetStruct(I_U32, &number),   TrGetEnd()};
  ResourceSearch search;
  SearchTextsStar(search);
  NodeList nodes;
  std::uint32_t setId = 0, count = 0;
  bool more = false;
  // The texts follow a run of node ids whose length is known only once `number` has been read, so
  // they cannot be part of `fields` and are decoded separately after the loop.
  const TrGetItem texts[] = {TrGetString(search.name), TrGetString(search.number), TrGetEnd()};
  return Serve(
      ex, {nullptr, "db_ResourceSelect", kResourceExpected}, fields,
      [&](Decoder& d) {
        // The list is made even when `number` is 0, so this form passes an empty list where the
        // one-node form passes null.
        if (!nodes.Create()) {
          WriteErrLog(ENG_HANDLER_LOG, CAL_FAILED, Step(ex.Name(), "MV_ListCreate").c_str());
          return Outcome::Answer(CAL_FAILED);
        }
        MV_Status refused = 0;  // a node twice, or a list that would not take one
        // The whole request is read, a repeated node or not.
        for (std::uint32_t i = 0; i < number.value; ++i) {
          KalU16 node{};
          if (MV_Status read = d.Read(TrGetStruct(I_NODEID, &node))) return Outcome::End(read);
          // The skip comes after the read, so each id is still consumed and the texts are found at
          // the right place. Zeros are ignored and may repeat, and after the first refusal nothing
          // more is added.
          if (node.value == 0 || refused != 0) continue;
          const std::uint16_t id = node.value;
          // With the nodes 5, 0, 5 the first is added, the zero is skipped and the last is
          // reported as a duplicate, which makes the answer `ENG_NODE_TWICE`.
          const MV_Status added = MV_ListAddTo(nodes.list, &id, nullptr);
          if (added == MV_LIST_DUPLICATE) {
            refused = ENG_NODE_TWICE;
          } else if (added != 0) {
            WriteErrLog(ENG_HANDLER_LOG, added, Step(ex.Name(), "MV_ListAddTo").c_str());
            refused = CAL_FAILED;
          }
        }
        // A text that is too long does not end the request here, because the client still gets an
        // answer for it. Any other read failure does.
        const MV_Status read = d.Read(std::span<const TrGetItem>(texts), true);
        if (read != 0 && read != ENG_STRING_TOO_LONG) return Outcome::End(read);
        // A refused node takes precedence over a text that was too long, so this test must stay
        // ahead of the return of `read`.
        if (refused != 0) return Outcome::Answer(refused);
        return Outcome::Of(read);
      },
      [&](SessionContext& ctx) {
        // Type and start item are copied only now because their values exist only after decoding.
        search.searchType = type.value;
        search.start = ItemOf(start);
        search.nodes = nodes.list;
        return db_ResourceSelect(ctx, mode.value, search, include.value, exclude.value, maxCount.value, &setId,
                                 &count, &more);
      },
      [&](MV_Status st) { return AnswerWithMore(ex, st, setId, count, more); });
}

}  // namespace

MV_Status TR_dbResourceSelect(Exchange& ex) {
  return ex.Code() == kResourceWithSearch ? ResourceSelectBySearch(ex) : ResourceSelectByNode(ex);
}

MV_Status TR_dbItemSelectByXItemIdList(Exchange& ex) {
  KalU32 mode{}, number{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_U32, &number), TrGetEnd()};
  std::vector<kalvor::XItemId> items;
  // Used only to detect repeats. The operation gets `items`, which keeps the order of the request
  // where the set would sort it.
  std::set<std::uint32_t> seen;
  std::uint32_t setId = 0, count = 0;
  return Serve(
      ex, {nullptr, "db_ItemSelectByXItemIdList", kRightsExpected}, fields,
      [&](Decoder& d) {
        for (std::uint32_t i = 0; i < number.value; ++i) {
          KalXItemId id{};
          if (MV_Status read = d.Read(TrGetStruct(I_XITEMID, &id))) return Outcome::End(read);
          // Node and item are packed into one key: node 3, item 7 gives 3 * 65536 + 7 = 196615.
          // The cast comes before the shift because a 16-bit node would otherwise be promoted to a
          // signed int, which large node numbers would overflow. The first repeat is answered at
          // once, without reading the remaining ids.
          if (!seen.insert(static_cast<std::uint32_t>(id.nodeId) << 16 | id.itemId).second)
            return Outcome::Answer(CAL_RD_DUPLICATE_ITEM);
          items.push_back(ItemOf(id));
        }
        return Outcome::Go();
      },
      [&](SessionContext& ctx) { return db_ItemSelectByXItemIdList(ctx, mode.value, items, &setId, &count); },
      [&](MV_Status st) { return AnswerSetAndCount(ex, st, setId, count); });
}

// ------------------------------------------------------------ foreign items

MV_Status TR_dbForeignerDeleteByIdLoc(Exchange& ex) {
  KalU32 mode{};
  KalXItemId item{}, made{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        kalvor::XItemId x{};
        const MV_Status st = db_ForeignerDeleteByIdLoc(ctx, mode.value, ItemOf(item), &x);
        made = WireOf(x);
        return st;
      },
      [&](MV_Status st) {
        // `made` was filled whatever the status was, so it is cleared here to keep a failed
        // request from returning an item id.
        if (st != 0) made = KalXItemId{};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_XITEMID, &made));
      });
}

MV_Status TR_dbForeignerDeleteByIdRem(Exchange& ex) {
  KalU32 mode{}, time{};
  KalXItemId item{};
  KalItem replacement{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item),
                              TrGetStruct(I_ITEM, &replacement), TrGetStruct(I_TIME, &time), TrGetEnd()};
  // The copy below takes the bytes as they are. This checks the size alone, so the order and types
  // of the members must be kept in step by hand when either struct changes.
  static_assert(sizeof(KalItem) == sizeof(kalvor::ItemRec));
  return Serve(ex, {}, fields, [&](SessionContext& ctx) {
    kalvor::ItemRec rec{};
    // Copying gives the operation a real `ItemRec` of its own to point at, which casting the wire
    // struct's address would not.
    std::memcpy(&rec, &replacement, sizeof rec);
    return db_ForeignerDeleteByIdRem(ctx, mode.value, ItemOf(item), &rec, time.value);
  });
}
