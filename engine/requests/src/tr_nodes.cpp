// Remote-node records, the request queue and the agendas of remote items,
// for the node's operators (the operations check who may change what).
#include "tr_nodes.h"

#include "caldb/items.h"
#include "caldb/requestq.h"
#include "caldb/status.h"
#include "caldb/events.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "session_internal.h"
#include "tr_lists.h"

using namespace kalvor;

namespace {

// The two later forms of the request selection.
constexpr std::uint32_t kKeyedRequestSelect = 463;
// TR_dbRequestSelect compares the exchange's code with these two; a code that is neither gets the
// field list of 344.
constexpr std::uint32_t kPagedRequestSelect = 476;

// Precondition of the four converters below, which carry a structure over to its counterpart
// whole. A change that alters the size of one side stops the build; two fields of equal size that
// trade places do not, so the order has to be kept in step by hand.
static_assert(sizeof(KalRemoteNode) == sizeof(RemoteNodeRec) && sizeof(KalRequest) == sizeof(RequestRec));

RemoteNodeRec NodeFromWire(const KalRemoteNode& sent) { return SameLayout<RemoteNodeRec>(sent); }
KalRemoteNode NodeToWire(const RemoteNodeRec& rec) { return SameLayout<KalRemoteNode>(rec); }
RequestRec RequestFromWire(const KalRequest& sent) { return SameLayout<RequestRec>(sent); }
KalRequest RequestToWire(const RequestRec& rec) { return SameLayout<KalRequest>(rec); }

// Requests whose answer is the status and one request id.
template <class Op>
MV_Status ServeRequestId(Exchange& ex, const Call& call, std::span<const TrGetItem> fields, Op&& op) {
  // Shared by both lambdas through reference capture: `op` writes the id into it, and the answer
  // lambda reads it afterwards.
  KalU32 id{};
  return Serve(
      ex, call, fields, [&](SessionContext& ctx) { return op(ctx, &id.value); },
      [&](MV_Status st) {
        // An id written before a failure must not reach the caller: if `op` stores 17 and then
        // returns a non-zero status, the answer holds that status and 0.
        if (st != 0) id.value = 0;
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_REQUESTID, &id));
      });
}

}  // namespace

// The conversion stands inside the lambda because `node` is still zero when the handler sets up
// the call; its value is there once Serve has read `fields`. The other handlers read their fields
// inside the operation lambda for the same reason.
MV_Status TR_dbNodeAdd(Exchange& ex) {
  KalU32 mode{};
  KalRemoteNode node{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_REMOTENODE, &node), TrGetEnd()};
  return Serve(ex, {}, fields,
               [&](SessionContext& ctx) { return db_NodeAdd(ctx, mode.value, NodeFromWire(node)); });
}

// Takes the same two fields as TR_dbNodeAdd and has no separate id field, so the record itself has
// to say which node is meant.
MV_Status TR_dbNodeUpdate(Exchange& ex) {
  KalU32 mode{};
  KalRemoteNode node{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_REMOTENODE, &node), TrGetEnd()};
  return Serve(ex, {}, fields,
               [&](SessionContext& ctx) { return db_NodeUpdate(ctx, mode.value, NodeFromWire(node)); });
}

MV_Status TR_dbNodeDeleteById(Exchange& ex) {
  KalU32 mode{};
  KalU16 node{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_NODEID, &node), TrGetEnd()};
  return Serve(ex, {}, fields,
               [&](SessionContext& ctx) { return db_NodeDeleteById(ctx, mode.value, node.value); });
}

MV_Status TR_dbNodeGetById(Exchange& ex) {
  KalU32 mode{};
  KalU16 node{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_NODEID, &node), TrGetEnd()};
  RemoteNodeRec rec{};
  return Serve(
      ex, {}, fields, [&](SessionContext& ctx) { return db_NodeGetById(ctx, mode.value, node.value, &rec); },
      [&](MV_Status st) {
        // A failed read still answers with a whole record, zeroed, so the answer has the same two
        // parts either way and nothing half-filled is sent.
        const KalRemoteNode out = NodeToWire(st == 0 ? rec : RemoteNodeRec{});
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_REMOTENODE, &out));
      });
}

MV_Status TR_dbRequestCreate(Exchange& ex) {
  KalU32 mode{};
  KalRequest request{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_REQUEST, &request), TrGetEnd()};
  // The `id` given to the lambda points into ServeRequestId's own variable, which is cleared again
  // when the operation fails.
  return ServeRequestId(ex, {}, fields, [&](SessionContext& ctx, std::uint32_t* id) {
    return db_RequestCreate(ctx, mode.value, RequestFromWire(request), id);
  });
}

// Reads the same fields as TR_dbRequestCreate, but the operation has no id to hand back, so plain
// Serve is used and no id is answered.
MV_Status TR_dbRequestWrite(Exchange& ex) {
  KalU32 mode{};
  KalRequest request{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_REQUEST, &request), TrGetEnd()};
  return Serve(ex, {}, fields,
               [&](SessionContext& ctx) { return db_RequestWrite(ctx, mode.value, RequestFromWire(request)); });
}

MV_Status TR_dbRequestGetById(Exchange& ex) {
  KalU32 mode{};
  KalU32 id{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_REQUESTID, &id), TrGetEnd()};
  RequestRec rec{};
  return Serve(
      ex, {}, fields, [&](SessionContext& ctx) { return db_RequestGetById(ctx, mode.value, id.value, &rec); },
      [&](MV_Status st) {
        // As in TR_dbNodeGetById, a failure sends a zeroed record, whatever the operation left in
        // `rec`.
        const KalRequest out = RequestToWire(st == 0 ? rec : RequestRec{});
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_REQUEST, &out));
      });
}

MV_Status TR_dbRequestDeleteById(Exchange& ex) {
  KalU32 mode{};
  KalU32 id{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_REQUESTID, &id), TrGetEnd()};
  return Serve(ex, {}, fields,
               [&](SessionContext& ctx) { return db_RequestDeleteById(ctx, mode.value, id.value); });
}

MV_Status TR_dbRemoteNodeItemsReq(Exchange& ex) {
  KalU32 mode{};
  KalU16 node{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_NODEID, &node), TrGetEnd()};
  // The node's items are not part of the answer: the caller gets the status and a request id.
  return ServeRequestId(ex, {}, fields, [&](SessionContext& ctx, std::uint32_t* id) {
    return db_RemoteNodeItemsReq(ctx, mode.value, node.value, id);
  });
}

MV_Status TR_dbRemoteNodeItemDelReq(Exchange& ex) {
  KalU32 mode{};
  KalU16 node{};
  KalXItemId item{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_NODEID, &node),
                              TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  return ServeRequestId(ex, {}, fields, [&](SessionContext& ctx, std::uint32_t* id) {
    return db_RemoteNodeItemDelReq(ctx, mode.value, node.value, ItemOf(item), id);
  });
}

MV_Status TR_dbNextUnServicedRequestIdGet(Exchange& ex) {
  KalU32 mode{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetEnd()};
  return ServeRequestId(ex, {}, fields, [&](SessionContext& ctx, std::uint32_t* id) {
    return db_NextUnServicedRequestIdGet(ctx, mode.value, id);
  });
}

MV_Status TR_dbItemAgendaGet(Exchange& ex) {
  KalU32 mode{};
  KalXItemId item{};
  KalU32 start{};
  KalU32 end{};
  // Both times have the type I_TIME, so position alone tells them apart: start first, then end.
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item),
                              TrGetStruct(I_TIME, &start), TrGetStruct(I_TIME, &end), TrGetEnd()};
  // The new request's id is not part of the answer.
  return Serve(ex, {}, fields, [&](SessionContext& ctx) {
    std::uint32_t id = 0;
    return db_ItemAgendaGet(ctx, mode.value, ItemOf(item), start.value, end.value, &id);
  });
}

MV_Status TR_dbRequestSelectAgendaOfItem(Exchange& ex) {
  KalU32 mode{};
  KalU32 include{};
  KalU32 exclude{};
  KalXItemId item{};
  // The two I_MASK entries differ by position alone. Swapping them would still compile, but would
  // turn the selection round: what should be included would be excluded.
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_MASK, &include),
                              TrGetStruct(I_MASK, &exclude), TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  std::uint32_t setId = 0;
  std::uint32_t count = 0;
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        return db_RequestSelectAgendaOfItem(ctx, mode.value, include.value, exclude.value, ItemOf(item), &setId,
                                            &count);
      },
      [&](MV_Status st) { return AnswerSetAndCount(ex, st, setId, count); });
}

MV_Status TR_dbNodeSelect(Exchange& ex) {
  KalU32 mode{};
  KalU32 include{};
  KalU32 exclude{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_MASK, &include),
                              TrGetStruct(I_MASK, &exclude), TrGetEnd()};
  std::uint32_t setId = 0;
  std::uint32_t count = 0;
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        return db_NodeSelect(ctx, mode.value, include.value, exclude.value, &setId, &count);
      },
      [&](MV_Status st) { return AnswerSetAndCount(ex, st, setId, count); });
}

MV_Status TR_dbNodeEnum(Exchange& ex) {
  // ServePage hands over type before mode, while db_NodeEnum takes mode before type, so the lambda
  // puts them in order. Both are std::uint32_t here, so a mix-up would compile. RemoteNodeRec
  // fills the id place of the template as well as the record place, in keeping with recordsAsIds.
  return ServePage<RemoteNodeRec, RemoteNodeRec, KalRemoteNode>(
      ex, "db_NodeEnum", I_REMOTENODE, PageShape{.recordsAsIds = true},
      [](SessionContext& ctx, std::uint32_t type, std::uint32_t mode, std::uint32_t setId, std::uint32_t max,
         MV_ListHandle list, std::uint32_t* count,
         bool* ended) { return db_NodeEnum(ctx, mode, type, setId, max, list, count, ended); });
}

// 344, 463 and 476 select by the same operation; each code sends its own
// fields, and only 476 pages and answers where it stopped.
MV_Status TR_dbRequestSelect(Exchange& ex) {
  const std::uint32_t code = ex.Code();
  // These start at zero, and a field the code does not send stays zero. With 344 that is keyKind,
  // status, start, end, after and max; with 463 it is after and max.
  KalU32 mode{}, keyKind{}, include{}, exclude{}, requestCode{}, status{}, start{}, end{}, after{}, max{};
  KalU16 node{};
  KalXItemId item{};
  const TrGetItem by344[] = {TrGetStruct(I_MODE, &mode),
                             TrGetStruct(I_XITEMID, &item),
                             TrGetStruct(I_MASK, &include),
                             TrGetStruct(I_MASK, &exclude),
                             TrGetStruct(I_NODEID, &node),
                             TrGetStruct(I_U32, &requestCode),
                             TrGetEnd()};
  // The order is part of each list: here node, code and status come before the times and the masks
  // come last, while 344 and 476 read the masks before the node. Moving an entry in one list must
  // not be copied to the others.
  const TrGetItem by463[] = {TrGetStruct(I_MODE, &mode),
                             TrGetStruct(I_U32, &keyKind),
                             TrGetStruct(I_NODEID, &node),
                             TrGetStruct(I_U32, &requestCode),
                             TrGetStruct(I_U32, &status),
                             TrGetStruct(I_TIME, &start),
                             TrGetStruct(I_TIME, &end),
                             TrGetStruct(I_XITEMID, &item),
                             TrGetStruct(I_MASK, &include),
                             TrGetStruct(I_MASK, &exclude),
                             TrGetEnd()};
  const TrGetItem by476[] = {TrGetStruct(I_MODE, &mode),
                             TrGetStruct(I_U32, &keyKind),
                             TrGetStruct(I_MASK, &include),
                             TrGetStruct(I_MASK, &exclude),
                             TrGetStruct(I_NODEID, &node),
                             TrGetStruct(I_U32, &requestCode),
                             TrGetStruct(I_U32, &status),
                             TrGetStruct(I_TIME, &start),
                             TrGetStruct(I_TIME, &end),
                             TrGetStruct(I_XITEMID, &item),
                             TrGetStruct(I_REQUESTID, &after),
                             TrGetStruct(I_U32, &max),
                             TrGetEnd()};
  // The arrays have 7, 11 and 13 entries, end marks included. Without the explicit spans the
  // conditional would reduce them to plain pointers and the lengths would be lost. The span only
  // refers to the chosen array, which lives in this frame.
  const std::span<const TrGetItem> fields = code == kPagedRequestSelect   ? std::span<const TrGetItem>(by476)
                                            : code == kKeyedRequestSelect ? std::span<const TrGetItem>(by463)
                                                                          : std::span<const TrGetItem>(by344);
  RequestSelection out{};
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        // Filled the same way for the three codes, so a field that was not sent enters the search
        // as 0; a 344 request, for example, searches with keyKind 0 and maxCount 0.
        RequestSearch search;
        search.keyKind = keyKind.value;
        search.statusInclude = include.value;
        search.statusExclude = exclude.value;
        search.nodeId = node.value;
        search.code = requestCode.value;
        search.status = status.value;
        search.startTime = start.value;
        search.endTime = end.value;
        search.item = ItemOf(item);
        search.startAfter = after.value;
        search.maxCount = max.value;
        return db_RequestSelect(ctx, mode.value, search, &out);
      },
      [&](MV_Status st) {
        // Codes 344 and 463 leave here; the answer built below adds `more` and the last request
        // id, which belong to 476.
        if (code != kPagedRequestSelect) return AnswerSetAndCount(ex, st, out.setId, out.count);
        // Resets set id, count, `more` and the last id together, so a failure leaves no page
        // position that looks usable.
        if (st != 0) out = RequestSelection{};
        const KalU32 set{out.setId}, n{out.count}, last{out.lastRequestId};
        // The flag goes out as a byte of exactly 0 or 1. The last id beside it is what a following
        // 476 request can send as its I_REQUESTID field, which becomes startAfter.
        const KalU8 more{static_cast<std::uint8_t>(out.more ? 1 : 0)};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_SETID, &set), TrPutStruct(I_U32, &n),
                      TrPutStruct(I_U8, &more), TrPutStruct(I_REQUESTID, &last));
      });
}

MV_Status TR_dbRequestEnum(Exchange& ex) {
  // db_RequestEnum is passed as it stands, since its parameters need no reordering, unlike those
  // of db_NodeEnum. The designated initialisers have to follow the order in which PageShape
  // declares its members.
  return ServePage<RequestRec, RequestRec, KalRequest>(ex, "db_RequestEnum", I_REQUEST,
                                                       PageShape{.recordsAsIds = true, .rightChecked = true},
                                                       db_RequestEnum);
}

MV_Status TR_dbAgendaDelete(Exchange& ex) {
  KalU32 mode{};
  KalXItemId item{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  KalU32 deleted{};
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) { return db_AgendaDelete(ctx, mode.value, ItemOf(item), &deleted.value); },
      [&](MV_Status st) {
        // A count stored before a failure is not reported: after 5 and a non-zero status, the
        // caller sees 0.
        if (st != 0) deleted.value = 0;
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_U32, &deleted));
      });
}
