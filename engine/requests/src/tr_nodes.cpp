// Remote-node records and the request queue, for the node's operators (the
// operations check who may change what).
#include "tr_nodes.h"

#include "caldb/remotenode.h"
#include "caldb/requestq.h"
#include "caldb/status.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "session_internal.h"

using namespace kalvor;

namespace {

static_assert(sizeof(KalRemoteNode) == sizeof(RemoteNodeRec) && sizeof(KalRequest) == sizeof(RequestRec));

RemoteNodeRec NodeFromWire(const KalRemoteNode& sent) { return SameLayout<RemoteNodeRec>(sent); }
KalRemoteNode NodeToWire(const RemoteNodeRec& rec) { return SameLayout<KalRemoteNode>(rec); }
RequestRec RequestFromWire(const KalRequest& sent) { return SameLayout<RequestRec>(sent); }
KalRequest RequestToWire(const RequestRec& rec) { return SameLayout<KalRequest>(rec); }

// Requests whose answer is the status and one request id.
template <class Op>
MV_Status ServeRequestId(TrHandle trh, const Call& call, std::span<const TrGetItem> fields, Op&& op) {
  KalU32 id{};
  return Serve(
      trh, call, fields, [&](SessionContext& ctx) { return op(ctx, &id.value); },
      [&](MV_Status st) {
        if (st != 0) id.value = 0;
        return Answer(trh, call.handler, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_REQUESTID, &id));
      });
}

}  // namespace

MV_Status TR_dbNodeAdd(TrHandle trh) {
  KalU32 mode{};
  KalRemoteNode node{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_REMOTENODE, &node), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,   CAL_BAD_MODE,        CAL_NO_RIGHT,
                                            CAL_HOST_UNRESOLVED, CAL_NODE_ID_REFUSED, CAL_NODE_INVALID,
                                            CAL_NODE_EXISTS};
  return Serve(trh, {"TR_dbNodeAdd", "db_NodeAdd", kExpected}, fields,
               [&](SessionContext& ctx) { return db_NodeAdd(ctx, mode.value, NodeFromWire(node)); });
}

MV_Status TR_dbNodeUpdate(TrHandle trh) {
  KalU32 mode{};
  KalRemoteNode node{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_REMOTENODE, &node), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,   CAL_BAD_MODE,       CAL_NO_RIGHT,
                                            CAL_HOST_UNRESOLVED, CAL_NODE_NOT_FOUND, CAL_NODE_INVALID,
                                            CAL_NODE_IN_USE};
  return Serve(trh, {"TR_dbNodeUpdate", "db_NodeUpdate", kExpected}, fields,
               [&](SessionContext& ctx) { return db_NodeUpdate(ctx, mode.value, NodeFromWire(node)); });
}

MV_Status TR_dbNodeDeleteById(TrHandle trh) {
  KalU32 mode{};
  KalU16 node{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_NODEID, &node), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,  CAL_BAD_MODE,   CAL_NO_RIGHT,
                                            CAL_NODE_NOT_FOUND, CAL_LOCAL_NODE, CAL_FOREIGN_NODE,
                                            CAL_NODE_IN_USE};
  return Serve(trh, {"TR_dbNodeDeleteById", "db_NodeDeleteById", kExpected}, fields,
               [&](SessionContext& ctx) { return db_NodeDeleteById(ctx, mode.value, node.value); });
}

MV_Status TR_dbNodeGetById(TrHandle trh) {
  static constexpr const char* kName = "TR_dbNodeGetById";
  KalU32 mode{};
  KalU16 node{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_NODEID, &node), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NODE_NOT_FOUND};
  RemoteNodeRec rec{};
  return Serve(
      trh, {kName, "db_NodeGetById", kExpected}, fields,
      [&](SessionContext& ctx) { return db_NodeGetById(ctx, mode.value, node.value, &rec); },
      [&](MV_Status st) {
        const KalRemoteNode out = NodeToWire(st == 0 ? rec : RemoteNodeRec{});
        return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_REMOTENODE, &out));
      });
}

MV_Status TR_dbRequestCreate(TrHandle trh) {
  KalU32 mode{};
  KalRequest request{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_REQUEST, &request), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,  CAL_BAD_MODE,   CAL_NO_RIGHT,
                                            CAL_NODE_NOT_FOUND, CAL_RQ_INVALID, CAL_CLOCK_OUT_OF_RANGE};
  return ServeRequestId(trh, {"TR_dbRequestCreate", "db_RequestCreate", kExpected}, fields,
                        [&](SessionContext& ctx, std::uint32_t* id) {
                          return db_RequestCreate(ctx, mode.value, RequestFromWire(request), id);
                        });
}

MV_Status TR_dbRequestWrite(TrHandle trh) {
  KalU32 mode{};
  KalRequest request{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_REQUEST, &request), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,     CAL_BAD_MODE,   CAL_NO_RIGHT,
                                            CAL_REQUEST_NOT_FOUND, CAL_RQ_INVALID, CAL_CLOCK_OUT_OF_RANGE};
  return Serve(trh, {"TR_dbRequestWrite", "db_RequestWrite", kExpected}, fields,
               [&](SessionContext& ctx) { return db_RequestWrite(ctx, mode.value, RequestFromWire(request)); });
}

MV_Status TR_dbRequestGetById(TrHandle trh) {
  static constexpr const char* kName = "TR_dbRequestGetById";
  KalU32 mode{};
  KalU32 id{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_REQUESTID, &id), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_REQUEST_NOT_FOUND};
  RequestRec rec{};
  return Serve(
      trh, {kName, "db_RequestGetById", kExpected}, fields,
      [&](SessionContext& ctx) { return db_RequestGetById(ctx, mode.value, id.value, &rec); },
      [&](MV_Status st) {
        const KalRequest out = RequestToWire(st == 0 ? rec : RequestRec{});
        return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_REQUEST, &out));
      });
}

MV_Status TR_dbRequestDeleteById(TrHandle trh) {
  KalU32 mode{};
  KalU32 id{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_REQUESTID, &id), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_REQUEST_NOT_FOUND};
  return Serve(trh, {"TR_dbRequestDeleteById", "db_RequestDeleteById", kExpected}, fields,
               [&](SessionContext& ctx) { return db_RequestDeleteById(ctx, mode.value, id.value); });
}

MV_Status TR_dbRemoteNodeItemsReq(TrHandle trh) {
  KalU32 mode{};
  KalU16 node{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_NODEID, &node), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_NODE_NOT_FOUND,
                                            CAL_CLOCK_OUT_OF_RANGE};
  return ServeRequestId(trh, {"TR_dbRemoteNodeItemsReq", "db_RemoteNodeItemsReq", kExpected}, fields,
                        [&](SessionContext& ctx, std::uint32_t* id) {
                          return db_RemoteNodeItemsReq(ctx, mode.value, node.value, id);
                        });
}

MV_Status TR_dbRemoteNodeItemDelReq(TrHandle trh) {
  KalU32 mode{};
  KalU16 node{};
  KalXItemId item{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_NODEID, &node),
                              TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,  CAL_BAD_MODE,       CAL_NO_RIGHT,
                                            CAL_NODE_NOT_FOUND, CAL_NOT_LOCAL_ITEM, CAL_CLOCK_OUT_OF_RANGE};
  return ServeRequestId(trh, {"TR_dbRemoteNodeItemDelReq", "db_RemoteNodeItemDelReq", kExpected}, fields,
                        [&](SessionContext& ctx, std::uint32_t* id) {
                          return db_RemoteNodeItemDelReq(ctx, mode.value, node.value, ItemOf(item), id);
                        });
}

MV_Status TR_dbNextUnServicedRequestIdGet(TrHandle trh) {
  KalU32 mode{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT};
  return ServeRequestId(trh, {"TR_dbNextUnServicedRequestIdGet", "db_NextUnServicedRequestIdGet", kExpected},
                        fields, [&](SessionContext& ctx, std::uint32_t* id) {
                          return db_NextUnServicedRequestIdGet(ctx, mode.value, id);
                        });
}

MV_Status TR_dbItemAgendaGet(TrHandle trh) {
  KalU32 mode{};
  KalXItemId item{};
  KalU32 start{};
  KalU32 end{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XITEMID, &item),
                              TrGetStruct(I_TIME, &start), TrGetStruct(I_TIME, &end), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN, CAL_BAD_MODE,      CAL_ITEM_NOT_FOUND,
                                            CAL_NO_RIGHT,      CAL_RESERVED_ITEM, CAL_AGENDA_RANGE,
                                            CAL_LOCAL_NODE,    CAL_FOREIGN_NODE,  CAL_RQ_ACCESS_METHOD};
  // The new request's id is not part of the answer.
  return Serve(trh, {"TR_dbItemAgendaGet", "db_ItemAgendaGet", kExpected}, fields, [&](SessionContext& ctx) {
    std::uint32_t id = 0;
    return db_ItemAgendaGet(ctx, mode.value, ItemOf(item), start.value, end.value, &id);
  });
}

MV_Status TR_dbRequestSelectAgendaOfItem(TrHandle trh) {
  static constexpr const char* kName = "TR_dbRequestSelectAgendaOfItem";
  KalU32 mode{};
  KalU32 include{};
  KalU32 exclude{};
  KalXItemId item{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_MASK, &include),
                              TrGetStruct(I_MASK, &exclude), TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT,
                                            CAL_NOT_REMOTE_ITEM};
  KalU32 setId{};
  KalU32 count{};
  return Serve(
      trh, {kName, "db_RequestSelectAgendaOfItem", kExpected}, fields,
      [&](SessionContext& ctx) {
        return db_RequestSelectAgendaOfItem(ctx, mode.value, include.value, exclude.value, ItemOf(item),
                                            &setId.value, &count.value);
      },
      [&](MV_Status st) {
        if (st != 0) setId.value = count.value = 0;
        return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_SETID, &setId),
                      TrPutStruct(I_U32, &count));
      });
}
