/*
 * Keeps the queue of requests between nodes: creates, rewrites, selects and deletes them and names
 * the next one to service. TrCode tells the kind of a request; Status and ReturnCode together form
 * its place in the queue, where ReturnCode holds a time while the request is unserviced.
 * Operations that queue something build a template inside an OpFrame, pass it to EnQueueRequest
 * and commit, and the caller gets the new id only after that commit. Two kinds also carry a
 * stream, which changes owner or is deleted along with its request.
 */
#include "caldb/requestq.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "base/clock1991.h"
#include "base/log.h"
#include "dblog.h"
#include "idbins.h"
#include "caldb/idtypes.h"
#include "locksets.h"
#include "positioning.h"
#include "recaccess.h"
#include "recclear.h"
#include "caldb/recselect.h"
#include "recvalid.h"
#include "caldb/sessions.h"
#include "security_rights.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "caldb/transactions.h"
#include "opframe.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"
#include "schema/kalvor.h"
#include "setframe.h"
#include "setkeys.h"
#include "streams_internal.h"
#include "resultsets_internal.h"
#include "requestq_internal.h"
#include "recselect_internal.h"

using namespace kalvor;

namespace {

// The access method a node must have before db_ItemAgendaGet queues a request for it.
constexpr std::uint32_t kMailAccess = 1;
// Lower item ids are refused by db_ItemAgendaGet as reserved: 255 is turned away, 256 passes.
constexpr std::uint16_t kFirstUserItem = 256;

// A request record with every byte defined, the padding after NodeId too:
// the record is stored as it is.
RequestRec ZeroRequest() {
  RequestRec rec;
  // An empty initializer need not clear the padding of such a record; memset reaches every byte.
  std::memset(&rec, 0, sizeof rec);
  return rec;
}

// A copy of `rec` with the padding after NodeId zeroed.
RequestRec Padded(RequestRec rec) {
  // The gap is worked out from the layout: if NodeId took bytes 4 and 5 and TrCode began at 8,
  // bytes 6 and 7 would be cleared.
  constexpr std::size_t pad = offsetof(RequestRec, NodeId) + sizeof rec.NodeId;
  std::memset(reinterpret_cast<unsigned char*>(&rec) + pad, 0, offsetof(RequestRec, TrCode) - pad);
  return rec;
}

// The fields a caller may give, on a zeroed record.
RequestRec FromTemplate(const RequestRec& templ) {
  // RequestId, NodeId, TrCode, Status, CreatedTime and ReturnCode of the template are dropped, and
  // the caller of this function has to set them.
  RequestRec rec = ZeroRequest();
  rec.XItemId = templ.XItemId;
  rec.DataXItemId = templ.DataXItemId;
  rec.Data1 = templ.Data1;
  rec.Data2 = templ.Data2;
  rec.Data3 = templ.Data3;
  rec.Data4 = templ.Data4;
  return rec;
}

XItemId LocalItem(const SessionContext& ctx, std::uint16_t item) { return XItemId{item, ctx.nodeId}; }

// The field of a request that holds its stream, or null for kinds without one.
std::uint32_t* StreamField(RequestRec& rec) {
  // The result points into rec itself, so it stays usable after the stored record is deleted, but
  // no longer than rec lives.
  if (rec.TrCode == TRCODE_ZWSMAILMESSAGEPOST) return &rec.Data1;
  if (rec.TrCode == TRCODE_ZWSFOREIGNERDELETED) return &rec.Data3;
  return nullptr;
}

// Node ids of a node list: elements of 2 bytes, or of 4 holding the id in
// their low half (both little-endian, as the lists store them).
std::uint16_t NodeOfElement(const std::vector<std::uint8_t>& elem) {
  // Reads two bytes without a length check and relies on ElementBuffer for a buffer of at least
  // four. The bytes 0x05 0x01 give node 261.
  return static_cast<std::uint16_t>(elem[0] | (elem[1] << 8));
}

std::vector<std::uint8_t> ElementBuffer(MV_ListHandle list) {
  std::uint32_t size = 0;
  // A null list or one that cannot tell its element size still gets four zero bytes, so the calls
  // and copies that follow have a valid buffer.
  if (list == nullptr || MV_ListGetIdSize(list, &size) != 0) size = 0;
  return std::vector<std::uint8_t>(size < 4 ? 4 : size, 0);
}

// The activity-log record of a request deleted without its stream.
void LogMissingStream(const RequestRec& rec) {
  // Called only for records that StreamField knows, so whatever is not a mail is logged as a
  // deleted foreigner. A third kind with a stream would need its own case here as well.
  const bool mail = rec.TrCode == TRCODE_ZWSMAILMESSAGEPOST;
  WriteErrLogFormat(ACTIVITY_LOG,
                    "db_RequestDeleteById: MISSING STREAM\n"
                    "                      RequestId = %u\n"
                    "                      NodeId = %u\n"
                    "                      TrCode = %u%s\n"
                    "                      Status = %u\n"
                    "                      CreatedTime = %u\n"
                    "                      ReturnCode = %u\n"
                    "                      XItemId = (%u,%u)\n"
                    "                      DataXItemId = (%u,%u)\n"
                    "                      Data1 = %u%s\n"
                    "                      Data2 = %u\n"
                    "                      Data3 = %u%s\n"
                    "                      Data4 = %u",
                    rec.RequestId, std::uint32_t{rec.NodeId}, rec.TrCode,
                    mail ? " (TRCODE_ZWSMAILMESSAGEPOST)" : " (TRCODE_ZWSFOREIGNERDELETED)", rec.Status,
                    rec.CreatedTime, rec.ReturnCode, std::uint32_t{rec.XItemId.itemId},
                    std::uint32_t{rec.XItemId.nodeId}, std::uint32_t{rec.DataXItemId.itemId},
                    std::uint32_t{rec.DataXItemId.nodeId}, rec.Data1, mail ? " (STREAMID)" : "", rec.Data2,
                    rec.Data3, mail ? "" : " (STREAMID)", rec.Data4);
}

// The key a request selection walks, chosen from the criteria given.
struct SearchKey {
  std::uint32_t kind = REQ_KEY_NONE;
  std::int32_t field = 0;  // 0: the record scan
  // Long enough for the two-part status key: the status in the first four bytes and a ReturnCode
  // of 0 in the other four, which sorts before all others of that status.
  std::uint8_t value[8] = {};
};

MV_Status RequestSearchKeyCheck(std::uint32_t kind, std::uint16_t nodeId, std::uint32_t startTime,
                                std::uint32_t code, std::uint32_t status, SearchKey* key) {
  // REQ_KEY_STATUS has to stay the highest of the key kinds, or a kind added above it is refused
  // here.
  if (kind > REQ_KEY_STATUS) return CAL_RQ_BAD_SEARCH_KEY;
  // A key asked for without its criterion is treated as no choice at all, instead of starting a
  // walk from 0.
  if ((kind == REQ_KEY_NODE && nodeId == 0) || (kind == REQ_KEY_CREATED && startTime == 0) ||
      (kind == REQ_KEY_CODE && code == 0) || (kind == REQ_KEY_STATUS && status == 0)) {
    kind = REQ_KEY_NONE;
  }
  // The first criterion given wins, in the order status, code, node, start time. A call for
  // REQ_KEY_NODE with node 0 and code 5 thus ends up on the code key; with nothing given the
  // records are scanned.
  if (kind == REQ_KEY_NONE) {
    kind = status != 0      ? REQ_KEY_STATUS
           : code != 0      ? REQ_KEY_CODE
           : nodeId != 0    ? REQ_KEY_NODE
           : startTime != 0 ? REQ_KEY_CREATED
                            : REQ_KEY_NONE;
  }
  key->kind = kind;
  switch (kind) {
    case REQ_KEY_NODE:
      key->field = REQUESTREC_NodeId;
      std::memcpy(key->value, &nodeId, sizeof nodeId);
      break;
    case REQ_KEY_CREATED:
      key->field = REQUESTREC_CreatedTime;
      std::memcpy(key->value, &startTime, sizeof startTime);
      break;
    case REQ_KEY_CODE:
      key->field = REQUESTREC_TrCode;
      std::memcpy(key->value, &code, sizeof code);
      break;
    case REQ_KEY_STATUS:
      key->field = REQUESTREC_statusKey;
      std::memcpy(key->value, &status, sizeof status);  // then ReturnCode 0
      break;
    default: key->field = 0;
  }
  return 0;
}

// Whether a record read on the key lies beyond every record the search wants.
bool BeyondSearch(const SearchKey& key, const RequestRec& rec, const RequestSearch& s, std::uint32_t endTime) {
  // A walk on a key runs upwards, so the first value above the wanted one ends it. The created key
  // is bounded by the end time, as the walk began at the start time. endTime has to be the value
  // TimeRange filled in: a plain 0 would end the walk at its first record. A record scan has no
  // such order and runs to the end.
  switch (key.kind) {
    case REQ_KEY_NODE: return rec.NodeId > s.nodeId;
    case REQ_KEY_CREATED: return rec.CreatedTime > endTime;
    case REQ_KEY_CODE: return rec.TrCode > s.code;
    case REQ_KEY_STATUS: return rec.Status > s.status;
    default: return false;
  }
}

// An empty time criterion covers the whole range; an end before the start is refused.
MV_Status TimeRange(std::uint32_t* start, std::uint32_t* end) {
  // Both limits empty give 1 to 0xFFFFFFFF; 500 to 500 is accepted, 500 to 400 refused. Start and
  // end are changed in place, so callers go on with the filled values.
  if (*start == 0) *start = 1;
  if (*end == 0) *end = 0xFFFFFFFFu;
  return *end < *start ? MV_Status{CAL_AGENDA_RANGE} : 0u;
}

bool IsOperator(const SessionContext& ctx) { return IsLocalOperator(ctx.actingItem, ctx.nodeId); }

// Checks a selection's mode word (0 builds a set, 1 only counts).
MV_Status SelectMode(OpFrame& op, std::uint32_t mode) { return mode <= 1 ? 0u : op.Fail(CAL_BAD_MODE, "mode"); }

}  // namespace

// ------------------------------------------------------------------ queueing

MV_Status EnQueueRequest(SessionContext& ctx, std::uint32_t code, std::uint16_t nodeId, const RequestRec& templ,
                         std::uint32_t* requestId) {
  *requestId = 0;
  // Works in the caller's transaction: no lock is taken and nothing is committed here, so the
  // caller needs a lock set that covers the queue and has to commit afterwards. Node, kind and
  // status come from the arguments and this code, never from the template.
  RequestRec rec = FromTemplate(templ);
  rec.NodeId = nodeId;
  rec.TrCode = code;
  rec.Status = REQ_UNSERVICED;
  const std::uint32_t now = SecondsSince1991();
  // 0 means that the clock has no usable time. The check comes before RequestIdGetNext, so no id
  // is drawn for a request that cannot be stored.
  if (now == 0) return CAL_CLOCK_OUT_OF_RANGE;
  rec.CreatedTime = now;
  // Among the unserviced requests ReturnCode is the sort value, so the current time puts the new
  // one behind those queued earlier.
  rec.ReturnCode = now;
  if (const MV_Status st = RequestIdGetNext(ctx, &rec.RequestId)) {
    return MV_LogFailure(DBLAYER_LOG, st, "EnQueueRequest: RequestIdGetNext");
  }
  if (const DB_STATUS dst = d_fillnew(REQUESTREC, &rec, ctx.task, ctx.nodeDb)) {
    return DbFailure(DBLAYER_LOG, CAL_RQ_ENQUEUE_FAILED, dst, "EnQueueRequest", "d_fillnew");
  }
  *requestId = rec.RequestId;
  return 0;
}

namespace {

// Walks a node list and queues one request per node; `queue` makes each.
template <typename QueueOne>
MV_Status QueueForEachNode(const char* op, MV_ListHandle nodes, bool emptyIsSuccess, MV_ListHandle* requestIds,
                           QueueOne queueOne) {
  *requestIds = nullptr;
  std::vector<std::uint8_t> elem = ElementBuffer(nodes);
  MV_Status st = MV_ListGetFirst(nodes, elem.data(), nullptr);
  // Success with an empty node list leaves *requestIds null, so a caller that allows it has to
  // expect a null list.
  if (st == MV_LIST_END && emptyIsSuccess) return 0;
  if (st != 0) return MV_LogFailure(DBLAYER_LOG, st, (std::string(op) + ": MV_ListGetFirst").c_str());
  MV_ListHandle ids = nullptr;
  if ((st = MV_ListCreate(&ids, sizeof(std::uint32_t), 0, 0, nullptr, nullptr)) != 0) {
    return MV_LogFailure(DBLAYER_LOG, st, (std::string(op) + ": MV_ListCreate").c_str());
  }
  // Destroys the list of ids but does not take back the requests queued so far; they belong to the
  // caller's transaction, which must not be committed after this.
  const auto fail = [&](MV_Status failed, const char* step) {
    (void)MV_ListDestroy(&ids);  // only fails for a null handle, which it is not
    // Passed on without a log entry, as in EnQueueRequest.
    if (failed == CAL_CLOCK_OUT_OF_RANGE) return failed;
    return MV_LogFailure(DBLAYER_LOG, failed, (std::string(op) + ": " + step).c_str());
  };
  while (st == 0) {
    std::uint32_t id = 0;
    // One failure ends the whole walk, so the caller gets ids for all nodes or none.
    if ((st = queueOne(NodeOfElement(elem), &id)) != 0) return fail(st, "EnQueueRequest");
    if ((st = MV_ListAddLast(ids, &id, nullptr)) != 0) return fail(st, "MV_ListAddLast");
    st = MV_ListGetNext(nodes, elem.data(), nullptr);
  }
  // The loop ends on any status but 0, and reaching the end of the list is the one that means
  // success.
  if (st != MV_LIST_END) return fail(st, "MV_ListGetNext");
  *requestIds = ids;
  return 0;
}

}  // namespace

MV_Status EnQueueRequestList(SessionContext& ctx, std::uint32_t code, MV_ListHandle nodes, const RequestRec& templ,
                             MV_ListHandle* requestIds) {
  // An empty node list is an error here. A node that stands in the list twice gets two requests,
  // and the ids come back in the order of the nodes.
  return QueueForEachNode("EnQueueRequestList", nodes, false, requestIds,
                          [&](std::uint16_t node, std::uint32_t* id) {
                            return EnQueueRequest(ctx, code, node, templ, id);
                          });
}

MV_Status EnQueueForDelRequestList(SessionContext& ctx, std::span<const std::span<const std::byte>> pieces,
                                   MV_ListHandle nodes, const RequestRec& templ, MV_ListHandle* requestIds) {
  std::uint64_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  // An empty node list counts as success here, unlike in EnQueueRequestList: there is nobody to
  // tell.
  return QueueForEachNode("EnQueueForDelRequestList", nodes, true, requestIds,
                          [&](std::uint16_t node, std::uint32_t* id) {
                            // Every destination gets a stream of its own: each request deletes its
                            // stream with it.
                            const XItemId owner = templ.XItemId;
                            std::uint32_t stream = 0;
                            // Holds what is still to come after the current piece. Pieces of 100,
                            // 50 and 30 bytes lead to StreamCreate with 80 left, then to appends
                            // with 30 and 0 left.
                            std::uint64_t left = total;
                            // Without any pieces the stream is still created, with no content and
                            // 0 bytes to follow.
                            const std::span<const std::byte> first = pieces.empty() ? std::span<const std::byte>{}
                                                                                    : pieces[0];
                            left -= first.size();
                            MV_Status st = StreamCreate(ctx, owner, owner, 0, first,
                                                        static_cast<std::uint32_t>(left), &stream);
                            // Starts at 1, because the first piece went in with StreamCreate.
                            for (std::size_t i = 1; st == 0 && i < pieces.size(); ++i) {
                              left -= pieces[i].size();
                              st = StreamAppend(ctx, owner, pieces[i], static_cast<std::uint32_t>(left), stream);
                            }
                            if (st != 0)
                              return MV_LogFailure(DBLAYER_LOG, st, "EnQueueForDelRequestList: StreamCreate");
                            RequestRec rec = templ;
                            // The field StreamField reads for this kind. It is set in a copy, so
                            // the shared template stays as it was for the next node.
                            rec.Data3 = stream;
                            return EnQueueRequest(ctx, TRCODE_ZWSFOREIGNERDELETED, node, rec, id);
                          });
}

// ---------------------------------------------------------------- operations

MV_Status db_RequestCreate(SessionContext& ctx, std::uint32_t mode, const RequestRec& rec,
                           std::uint32_t* requestId) {
  *requestId = 0;
  OpFrame op(ctx, "db_RequestCreate", CAL_RQ_CREATE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_NODE_NOT_FOUND, CAL_RQ_INVALID,
              CAL_CLOCK_OUT_OF_RANGE});
  if (MV_Status st = op.Enter(mode, OpRight::kOperator)) return st;
  // Checked before Begin, so a bad record is refused without taking locks.
  if (!RequestValuesCheck(rec, kCheckCreate)) return op.Fail(CAL_RQ_INVALID, "RequestValuesCheck");
  if (MV_Status st = op.Begin("RequestCreate", kLockSetRequestCreate)) return st;
  if (rec.TrCode == TRCODE_ZWSNOTIFYEVENT) WriteErrLogFormat(ACTIVITY_LOG, "TRCODE is TRCODE_ZWSNOTIFYEVENT");
  // The new-event notices may go to the local node as well.
  if (rec.TrCode != TRCODE_ZWSNOTIFYEVENT && rec.TrCode != TRCODE_ZWSNOTIFYNEWEVENT) {
    if (MV_Status st = RemoteNodeExist(ctx, rec.NodeId)) return op.Fail(st, "RemoteNodeExist");
  }
  // Takes over the items and data fields; the rest is set one by one below, and XItemId is then
  // replaced.
  RequestRec stored = FromTemplate(rec);
  if (MV_Status st = RequestIdGetNext(ctx, &stored.RequestId)) return op.Fail(st, "RequestIdGetNext");
  const std::uint32_t now = SecondsSince1991();
  if (now == 0) return op.Fail(CAL_CLOCK_OUT_OF_RANGE, "clock");
  stored.NodeId = rec.NodeId;
  stored.TrCode = rec.TrCode;
  stored.Status = rec.Status;
  stored.CreatedTime = now;
  // An unserviced request is queued by the current time, whatever the caller gave; with any other
  // status the caller's ReturnCode is kept.
  stored.ReturnCode = rec.Status == REQ_UNSERVICED ? now : rec.ReturnCode;
  // The request runs in the name of the acting item, even if rec names another one.
  stored.XItemId = ctx.actingItem;
  if (const DB_STATUS dst = d_fillnew(REQUESTREC, &stored, ctx.task, ctx.nodeDb))
    return op.DbFail(dst, "d_fillnew");
  if (MV_Status st = op.Commit()) return st;
  *requestId = stored.RequestId;
  return 0;
}

MV_Status db_RequestWrite(SessionContext& ctx, std::uint32_t mode, const RequestRec& rec) {
  OpFrame op(ctx, "db_RequestWrite", CAL_RQ_WRITE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_REQUEST_NOT_FOUND, CAL_RQ_INVALID,
              CAL_CLOCK_OUT_OF_RANGE});
  if (MV_Status st = op.Enter(mode, OpRight::kOperator)) return st;
  if (MV_Status st = op.Begin("RequestWrite", kLockSetRequestWrite)) return st;
  RequestRec stored{};
  // Supplies the old values for the checks below and makes the record current, which d_recwrite
  // depends on.
  if (MV_Status st = RequestGetByRequestId(ctx, rec.RequestId, &stored)) return op.Fail(st, "RequestIdExist");
  if (!RequestRewriteCheck(rec, stored, kCheckRewrite) || !RequestValuesCheck(rec, kCheckRewrite)) {
    return op.Fail(CAL_RQ_INVALID, "RequestRewriteCheck");
  }
  // The caller's record is written as a whole, and its padding may hold anything, so it is cleared
  // first.
  RequestRec next = Padded(rec);
  // The new place depends on the stored status. A request created at 1000 and still unserviced
  // gets ReturnCode 5000 when rewritten at 5000; one that had left that status and returns to it
  // gets 1000 again and is ahead of later ones. For other new statuses the caller's ReturnCode
  // stays.
  if (rec.Status == REQ_UNSERVICED) {
    if (stored.Status == REQ_UNSERVICED) {
      // Serviced again later: behind everything queued until now.
      next.ReturnCode = SecondsSince1991();
      if (next.ReturnCode == 0) return op.Fail(CAL_CLOCK_OUT_OF_RANGE, "clock");
    } else {
      // Put back into the queue: the place its creation gave it.
      next.ReturnCode = stored.CreatedTime;
    }
  }
  if (const DB_STATUS dst = d_recwrite(&next, ctx.task, ctx.nodeDb)) return op.DbFail(dst, "d_recwrite");
  return op.Commit();
}

MV_Status db_RequestDeleteById(SessionContext& ctx, std::uint32_t mode, std::uint32_t requestId) {
  OpFrame op(ctx, "db_RequestDeleteById", CAL_RQ_DELETE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_REQUEST_NOT_FOUND});
  if (MV_Status st = op.Enter(mode, OpRight::kOperator)) return st;
  if (MV_Status st = op.Begin("RequestDeleteById", kLockSetRequestDeleteById)) return st;
  RequestRec rec{};
  // d_delete removes the current record, which this read sets. The copy in rec is needed
  // afterwards to find the stream.
  if (MV_Status st = RequestGetByRequestId(ctx, requestId, &rec)) return op.Fail(st, "RequestIdExist");
  if (const DB_STATUS dst = d_delete(ctx.task, ctx.nodeDb)) return op.DbFail(dst, "d_delete");
  // Part of the same transaction as the deletion, so both take effect with the one commit.
  if (MV_Status st = RequestIdPutBack(ctx, requestId)) return op.Fail(st, "RequestIdPutBack");
  const XItemId streamop = LocalItem(ctx, kStreamopItem);
  std::uint32_t stream = 0;
  if (const std::uint32_t* field = StreamField(rec)) {
    // STREAMOP takes the stream over, so that a crash before its deletion
    // leaves a stream that the purge at start removes.
    const MV_Status st = StreamOwnerChange(ctx, ctx.actingItem, streamop, *field);
    // A stream that is already gone does not stop the deletion: it is logged, and stream stays 0
    // so that nothing is deleted after the commit.
    if (st == STREAM_NOT_FOUND) {
      LogMissingStream(rec);
    } else if (st != 0) {
      return op.Fail(st, "StreamOwnerChange");
    } else {
      stream = *field;
    }
  }
  if (MV_Status st = op.Commit()) return st;
  // By now the request is gone for good. A failure here is returned all the same, and a second
  // call with the same id would end in CAL_REQUEST_NOT_FOUND; the stream is then left with
  // STREAMOP.
  if (stream != 0) {
    if (const MV_Status st = LockStreamDelete(ctx, streamop, stream)) {
      return MV_LogFailure(DBOPS_LOG, st, "db_RequestDeleteById: LockStreamDelete");
    }
  }
  return 0;
}

MV_Status db_RequestGetById(SessionContext& ctx, std::uint32_t mode, std::uint32_t requestId, RequestRec* rec) {
  OpFrame op(ctx, "db_RequestGetById", CAL_RQ_GET_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_REQUEST_NOT_FOUND});
  MV_Status st = op.Enter(mode, OpRight::kOperator);
  if (st == 0 && (st = op.Read(kLockSetRequestGetById)) == 0 &&
      (st = RequestGetByRequestId(ctx, requestId, rec)) != 0) {
    st = op.Fail(st, "RequestGetByRequestId");
  }
  // Whichever step failed, the caller gets a cleared record and not a half-filled one.
  if (st != 0) RequestRecordClear(*rec, 1);
  return op.EndRead(st);
}

MV_Status db_RequestSelect(SessionContext& ctx, std::uint32_t mode, const RequestSearch& search,
                           RequestSelection* out) {
  *out = RequestSelection{};
  OpFrame op(ctx, "db_RequestSelect", CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_AGENDA_RANGE,
              CAL_NODE_NOT_FOUND, CAL_REQUEST_NOT_FOUND, CAL_RQ_BAD_SEARCH_KEY});
  // Enter gets 0 instead of mode, because mode 1 is allowed here as well; SelectMode checks the
  // real value once the right is settled.
  if (MV_Status st = op.Enter(0, OpRight::kAny)) return st;
  // Anybody may look at the requests queued on their own behalf.
  if (!IsOperator(ctx) && (IsNobody(ctx.actingItem) || !SameItem(search.item, ctx.actingItem))) {
    return op.Fail(CAL_NO_RIGHT, "acting item");
  }
  if (MV_Status st = SelectMode(op, mode)) return st;
  SearchKey key;
  // Chosen from the times as the caller gave them. After TimeRange an empty start would be 1, and
  // a search without criteria would walk the created key instead of the records.
  if (MV_Status st = RequestSearchKeyCheck(search.keyKind, search.nodeId, search.startTime, search.code,
                                           search.status, &key)) {
    return op.Fail(st, "RequestSearchKeyCheck");
  }
  std::uint32_t start = search.startTime;
  std::uint32_t end = search.endTime;
  if (MV_Status st = TimeRange(&start, &end)) return op.Fail(st, "time range");
  SelectionSet set(ctx);
  if (MV_Status st = set.Begin(op, kLockSetRequestSelect, "RequestSelect")) return st;
  RequestSelection result;
  const char* step = "XItemIdExist";
  // An empty item means that the search is not limited to one, so there is nothing to look up.
  MV_Status st = IsNobody(search.item) ? 0 : XItemIdExist(ctx, search.item);
  if (st == 0 && search.nodeId != 0) {
    step = "RemoteNodeExist";
    st = RemoteNodeExist(ctx, search.nodeId);
  }
  // Mode 1 only counts, so no result set is made and no ids are added below.
  if (st == 0 && mode == 0) {
    step = "SetCreate";
    st = set.Create(SETCLASS_REQUEST);
  }
  bool found = false;
  if (st == 0) {
    step = "position";
    RequestRec at{};
    bool exact = false;
    // Continues behind a request of an earlier page; lastRequestId of that page is the value that
    // fits here. 0 starts at the beginning of the key range or of the records.
    if (search.startAfter != 0) {
      st = key.field != 0 ? KeyPositionByRequestIdSet(ctx, key.field, search.startAfter, true, &found, &at)
                          : RecPositionByRequestIdSet(ctx, search.startAfter, true, &found);
    } else {
      st = key.field != 0 ? KeyPositionFirst(ctx, key.field, key.value, false, &found, &exact)
                          : RecPositionFirst(ctx, REQUESTREC, &found);
    }
  }
  while (st == 0 && found) {
    RequestRec rec{};
    step = "RequestReadRec";
    // A record beyond the search ends the loop with st still 0, so it counts as a normal end.
    if ((st = RequestReadRec(ctx, &rec)) != 0 || BeyondSearch(key, rec, search, end)) break;
    // The key narrows the walk by one criterion at most, so each record is still tested against
    // all of them.
    if (RequestSelectMatch(rec, search.nodeId, search.code, search.status, start, end, search.item,
                           search.statusInclude, search.statusExclude)) {
      // Tested before counting, so more is set only when a further match really exists. With
      // maxCount 3 and three matches more stays false; a fourth match sets it and is left out of
      // the set.
      if (search.maxCount != 0 && result.count == search.maxCount) {
        result.more = true;
        break;
      }
      ++result.count;
      result.lastRequestId = rec.RequestId;
      if (mode == 0 && (st = set.Add(&rec.RequestId)) != 0) {
        step = "SetSelectMemberToCurrent";
        break;
      }
    }
    step = "position";
    st = key.field != 0 ? KeyPositionNext(ctx, key.field, &found) : RecPositionNext(ctx, &found);
  }
  // Closes the walk after success and failure alike. out was emptied at the start and is filled
  // only if this gives 0, so a failed call shows no partial counts.
  if ((st = set.End(op, kLockSetRequestSelect, st, step, &result.setId)) != 0) return st;
  *out = result;
  return 0;
}

MV_Status db_RequestEnum(SessionContext& ctx, std::uint32_t enumType, std::uint32_t mode, std::uint32_t setId,
                         std::uint32_t maxCount, MV_ListHandle list, std::uint32_t* count, bool* ended) {
  // The page is limited to operators and passes to the list with no filter per record, unlike in
  // db_NodeEnum. Note also that enumType comes before mode here and after it there; both have the
  // same type, so a swap would compile.
  static constexpr EnumOperation kWhat{"db_RequestEnum", CAL_DB_FAILED,       OpRight::kOperator,
                                       SETCLASS_REQUEST, kLockSetRequestEnum, "RequestEnum",
                                       nullptr};
  return EnumPageToList(ctx, kWhat, enumType, mode, setId, maxCount, list, count, ended);
}

MV_Status db_RequestSelectAgendaOfItem(SessionContext& ctx, std::uint32_t mode, std::uint32_t statusInclude,
                                       std::uint32_t statusExclude, XItemId item, std::uint32_t* setId,
                                       std::uint32_t* count) {
  *setId = 0;
  *count = 0;
  OpFrame op(ctx, "db_RequestSelectAgendaOfItem", CAL_RQ_STREAMID_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_NOT_REMOTE_ITEM});
  // 0 stands in for mode, as in db_RequestSelect, since SelectMode accepts 1 too.
  if (MV_Status st = op.Enter(0, OpRight::kAny)) return st;
  if (!IsOperator(ctx) && (IsNobody(ctx.actingItem) || !SameItem(item, ctx.actingItem))) {
    return op.Fail(CAL_NO_RIGHT, "acting item");
  }
  if (MV_Status st = SelectMode(op, mode)) return st;
  SelectionSet set(ctx);
  if (MV_Status st = set.Begin(op, kLockSetRequestSelectAgendaOfItem, "RequestSelectAgendaOfItem")) return st;
  std::uint32_t matched = 0;
  const char* step = "XItemIdExist";
  MV_Status st = XItemIdExist(ctx, item);
  // An item of this node has no agenda to fetch from elsewhere. step still names XItemIdExist when
  // this is the reason.
  if (st == 0 && !IsRemoteNode(item.nodeId, ctx.nodeId)) st = CAL_NOT_REMOTE_ITEM;
  if (st == 0 && mode == 0) {
    step = "SetCreate";
    st = set.Create(SETCLASS_REQUEST);
  }
  bool found = false;
  bool exact = false;
  if (st == 0) {
    step = "KeyPositionFirst";
    // Walks the requests queued for the item's node, from the first one of that node until the
    // node changes.
    st = KeyPositionFirst(ctx, REQUESTREC_NodeId, &item.nodeId, false, &found, &exact);
  }
  while (st == 0 && found) {
    RequestRec rec{};
    step = "RequestReadRec";
    if ((st = RequestReadRec(ctx, &rec)) != 0 || rec.NodeId != item.nodeId) break;
    // The item is compared with DataXItemId, where db_ItemAgendaGet puts the item whose agenda is
    // wanted. The match gets an empty item and the widest time range, so that neither the
    // requester nor the age limits the result.
    if (SameItem(rec.DataXItemId, item) &&
        RequestSelectMatch(rec, item.nodeId, TRCODE_ZWSAGENDAGET, 0, 1, 0xFFFFFFFFu, XItemId{}, statusInclude,
                           statusExclude)) {
      ++matched;
      if (mode == 0 && (st = set.Add(&rec.RequestId)) != 0) {
        step = "SetSelectMemberToCurrent";
        break;
      }
    }
    step = "KeyPositionNext";
    st = KeyPositionNext(ctx, REQUESTREC_NodeId, &found);
  }
  if ((st = set.End(op, kLockSetRequestSelectAgendaOfItem, st, step, setId)) != 0) return st;
  *count = matched;
  return 0;
}

MV_Status db_NextUnServicedRequestIdGet(SessionContext& ctx, std::uint32_t mode, std::uint32_t* requestId) {
  *requestId = 0;
  OpFrame op(ctx, "db_NextUnServicedRequestIdGet", CAL_RQ_NEXT_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT});
  MV_Status st = op.Enter(mode, OpRight::kZwsop);
  if (st == 0) st = op.Read(kLockSetNextUnServicedRequestIdGet);
  if (st == 0) {
    // The queue's order: (Status, ReturnCode), unserviced requests from (2, 0) on.
    const std::uint32_t first[2] = {REQ_UNSERVICED, 0};
    bool found = false;
    bool exact = false;
    RequestRec rec{};
    // Lands on the first key at or after the start value, which is the unserviced request with the
    // smallest ReturnCode, the one that has waited longest.
    st = KeyPositionFirst(ctx, REQUESTREC_statusKey, first, false, &found, &exact);
    if (st == 0 && found) st = RequestReadRec(ctx, &rec);
    if (st != 0) {
      st = op.Fail(st, "KeyPositionFirst");
    } else if (found && rec.Status == REQ_UNSERVICED) {
      *requestId = rec.RequestId;
    }
  }
  return op.EndRead(st);
}

// Two checks that need neither lock nor database access. db_MailMessagePost makes its own checks
// again, so a yes from here does not replace them.
MV_Status db_MailPostAdmit(const SessionContext& ctx) {
  if (!ctx.baseOpen) return CAL_BASE_NOT_OPEN;
  return IsNobody(ctx.actingItem) ? MV_Status{CAL_NOT_SIGNED_ON} : MV_Status{0};
}

MV_Status db_MailMessagePost(SessionContext& ctx, std::uint32_t mode, std::uint32_t streamId,
                             const char* /*header1*/, const char* /*header2*/, MV_ListHandle recipients,
                             std::uint32_t bodyLength, std::uint32_t* requestId) {
  *requestId = 0;
  OpFrame op(ctx, "db_MailMessagePost", CAL_SECDELETED_MAILPOST_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NOT_SIGNED_ON, CAL_RQ_NO_RECIPIENTS,
              CAL_RQ_EMPTY_BODY});
  if (MV_Status st = op.Enter(0, OpRight::kAny)) return st;
  if (IsNobody(ctx.actingItem)) return op.Fail(CAL_NOT_SIGNED_ON, "acting item");
  if (mode != 0) return op.Fail(CAL_BAD_MODE, "mode");
  if (bodyLength == 0) return op.Fail(CAL_RQ_EMPTY_BODY, "body length");
  std::uint32_t recipientCount = 0;
  // A missing list, one that cannot be counted and an empty one all get the same status.
  if (recipients == nullptr || MV_ListGetElemNum(recipients, &recipientCount) != 0 || recipientCount == 0) {
    return op.Fail(CAL_RQ_NO_RECIPIENTS, "recipient list");
  }
  if (MV_Status st = op.Begin("MailMessagePost", kLockSetMailMessagePost)) return st;
  std::vector<std::uint8_t> elem = ElementBuffer(recipients);
  MV_Status st = MV_ListGetFirst(recipients, elem.data(), nullptr);
  while (st == 0) {
    XItemId to{};
    std::memcpy(&to, elem.data(), sizeof to);
    // One unknown recipient ends the post before the stream changes hands or a request is stored.
    if ((st = XItemIdExist(ctx, to)) != 0) return op.Fail(st, "XItemIdExist");
    st = MV_ListGetNext(recipients, elem.data(), nullptr);
  }
  // A walk that stops for any reason but the end of the list has not checked all recipients, so
  // the post is refused.
  if (st != MV_LIST_END) return op.Fail(st, "MV_ListGetNext");
  // Only the poster's own stream can become a mail (the daemon sends out
  // whatever stream the request names): one the poster owns, or the body the
  // poster has just sent, which STREAMOP holds until the post takes it.
  if (streamId == 0) return op.Fail(CAL_STREAM_NOT_FOUND, "StreamGetByStreamId");
  StreamRec head{};
  if ((st = StreamGetByStreamId(ctx, streamId, &head)) != 0) return op.Fail(st, "StreamGetByStreamId");
  const bool posters =
      SameItem(head.STREAMOWNERKEY, ctx.actingItem) ||
      (SameItem(head.STREAMOWNERKEY, LocalItem(ctx, kStreamopItem)) && SameItem(head.changer, ctx.actingItem));
  if (!posters) return op.Fail(CAL_STREAM_NOT_OWNED, "stream owner");
  // The transfer and the request share one transaction, so the stream does not change hands
  // without a request that names it. Afterwards the poster no longer owns it, and a second post of
  // the same stream is refused, unless ZWSOP itself posts.
  if ((st = StreamOwnerChange(ctx, ctx.actingItem, LocalItem(ctx, kZwsopItem), streamId)) != 0) {
    return op.Fail(st, "StreamOwnerChange");
  }
  RequestRec templ = ZeroRequest();
  templ.XItemId = ctx.actingItem;
  // The field in which StreamField looks for a mail's stream.
  templ.Data1 = streamId;
  std::uint32_t id = 0;
  // A mail is queued under the local node's own id, not under that of a remote node.
  if ((st = EnQueueRequest(ctx, TRCODE_ZWSMAILMESSAGEPOST, ctx.nodeId, templ, &id)) != 0) {
    return op.Fail(st, "EnQueueRequest");
  }
  if ((st = op.Commit()) != 0) return st;
  *requestId = id;
  return 0;
}

MV_Status db_StreamIdByRequestIdGet(SessionContext& ctx, std::uint32_t mode, std::uint32_t requestId,
                                    XItemId* item, std::uint32_t* streamId) {
  *item = XItemId{};
  *streamId = 0;
  OpFrame op(ctx, "db_StreamIdByRequestIdGet", CAL_RQ_STREAMID_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_REQUEST_NOT_FOUND, CAL_RQ_KIND_NO_STREAM});
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) return st;
  if (MV_Status st = op.Begin("StreamIdByRequestIdGet", kLockSetStreamIdByRequestIdGet)) return st;
  RequestRec rec{};
  if (MV_Status st = RequestGetByRequestId(ctx, requestId, &rec)) return op.Fail(st, "RequestIdExist");
  // Open to the item that the request was queued for and to the local operators. The record has to
  // be read first to know whose it is.
  if (!SameItem(rec.XItemId, ctx.actingItem) && !IsOperator(ctx)) return op.Fail(CAL_NO_RIGHT, "acting item");
  const std::uint32_t* field = StreamField(rec);
  if (field == nullptr) return op.Fail(CAL_RQ_KIND_NO_STREAM, "TrCode");
  const bool mail = rec.TrCode == TRCODE_ZWSMAILMESSAGEPOST;
  // A kind that can have a stream may still hold 0, which gets a status of its own, apart from a
  // kind without a stream and from a stream that is gone.
  if (*field == 0) return op.Fail(CAL_NO_STREAM, mail ? "no mail stream" : "no foreigner stream");
  // The request can still name a stream that has been deleted, so the stream is checked before its
  // id is given out.
  if (MV_Status st = StreamIdExist(ctx, *field)) {
    return op.Fail(st, mail ? "missing mail stream" : "missing foreigner stream");
  }
  // field points into the local copy of the request and stays valid after the commit. The item
  // returned is the one signed on to the session, not the one in the request.
  if (MV_Status st = op.Commit()) return st;
  *item = ctx.signedOnItem;
  *streamId = *field;
  return 0;
}

MV_Status db_RemoteNodeItemsReq(SessionContext& ctx, std::uint32_t mode, std::uint16_t nodeId,
                                std::uint32_t* requestId) {
  *requestId = 0;
  OpFrame op(ctx, "db_RemoteNodeItemsReq", CAL_RQ_NODEITEMS_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_NODE_NOT_FOUND, CAL_CLOCK_OUT_OF_RANGE});
  if (MV_Status st = op.Enter(mode, OpRight::kOperator)) return st;
  if (MV_Status st = op.Begin("RemoteNodeItemsReq", kLockSetRemoteNodeItemsReq)) return st;
  // The node has to be a stored remote node, or the request would wait for a partner that is not
  // known.
  if (MV_Status st = RemoteNodeExist(ctx, nodeId)) return op.Fail(st, "RemoteNodeExist");
  RequestRec templ = ZeroRequest();
  // The template names just the requester, as this kind carries no data item and no data values.
  templ.XItemId = ctx.actingItem;
  std::uint32_t id = 0;
  if (MV_Status st = EnQueueRequest(ctx, TRCODE_ZWSNODEITEMSGET, nodeId, templ, &id)) {
    return op.Fail(st, "EnQueueRequest");
  }
  if (MV_Status st = op.Commit()) return st;
  *requestId = id;
  return 0;
}

MV_Status db_RemoteNodeItemDelReq(SessionContext& ctx, std::uint32_t mode, std::uint16_t nodeId, XItemId item,
                                  std::uint32_t* requestId) {
  *requestId = 0;
  OpFrame op(ctx, "db_RemoteNodeItemDelReq", CAL_RQ_ITEMDEL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_NODE_NOT_FOUND, CAL_NOT_LOCAL_ITEM,
              CAL_CLOCK_OUT_OF_RANGE});
  if (MV_Status st = op.Enter(0, OpRight::kAny)) return st;
  // Narrower than IsOperator: only the local SYSOP passes, so ZWSOP is refused here. The right is
  // therefore checked by hand, and Enter is asked for none.
  if (!SameItem(ctx.actingItem, LocalItem(ctx, kSysopItem))) return op.Fail(CAL_NO_RIGHT, "acting item");
  // Only the node part of the item is checked. The item itself is not looked up, so one that no
  // longer exists can still be named.
  if (item.nodeId != ctx.nodeId) return op.Fail(CAL_NOT_LOCAL_ITEM, "item node");
  if (mode != 0) return op.Fail(CAL_BAD_MODE, "mode");
  if (MV_Status st = op.Begin("RemoteNodeItemDelReq", kLockSetRemoteNodeItemDelReq)) return st;
  if (MV_Status st = RemoteNodeExist(ctx, nodeId)) return op.Fail(st, "RemoteNodeExist");
  RequestRec templ = ZeroRequest();
  templ.XItemId = ctx.actingItem;
  templ.DataXItemId = item;
  std::uint32_t id = 0;
  if (MV_Status st = EnQueueRequest(ctx, TRCODE_ZWSITEMDELETED, nodeId, templ, &id)) {
    return op.Fail(st, "EnQueueRequest");
  }
  if (MV_Status st = op.Commit()) return st;
  *requestId = id;
  return 0;
}

MV_Status db_ItemAgendaGet(SessionContext& ctx, std::uint32_t mode, XItemId item, std::uint32_t startTime,
                           std::uint32_t endTime, std::uint32_t* requestId) {
  *requestId = 0;
  OpFrame op(ctx, "db_ItemAgendaGet", CAL_RQ_AGENDAGET_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_RESERVED_ITEM,
              CAL_AGENDA_RANGE, CAL_LOCAL_NODE, CAL_FOREIGN_NODE, CAL_RQ_ACCESS_METHOD});
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) return st;
  if (MV_Status st = op.Begin("ItemAgendaGet", kLockSetItemAgendaGet)) return st;
  // Comes before the node checks, so an unknown item is reported as not found even if it names the
  // local node.
  if (MV_Status st = XItemIdExist(ctx, item)) return op.Fail(st, "XItemIdExist");
  if (item.nodeId == ctx.nodeId) return op.Fail(CAL_LOCAL_NODE, "item node");
  if (IsForeignNode(item.nodeId)) return op.Fail(CAL_FOREIGN_NODE, "item node");
  // Together with the two checks above this leaves ordinary items of remote nodes.
  if (item.itemId < kFirstUserItem) return op.Fail(CAL_RESERVED_ITEM, "item id");
  bool granted = false;
  const MV_Status granting = HasBeenGranted(ctx, ctx.nodeId, item, ctx.actingItem, 1, &granted);
  // CAL_SECURITY_NOT_FOUND is let through with granted still false and ends in CAL_NO_RIGHT below;
  // any other status is a failed lookup and is reported as such.
  if (granting != 0 && granting != CAL_SECURITY_NOT_FOUND) return op.Fail(granting, "HasBeenGranted");
  // No record at all grants nothing either.
  if (!granted) return op.Fail(CAL_NO_RIGHT, "HasBeenGranted");
  RemoteNodeRec node{};
  if (MV_Status st = NodeGetByNodeId(ctx, item.nodeId, &node)) return op.Fail(st, "NodeGetByNodeId");
  // The agenda is asked for by request only where the node is reached by mail; nodes with another
  // access method are refused.
  if (node.RN_ACCESSMETHOD != kMailAccess) return op.Fail(CAL_RQ_ACCESS_METHOD, "access method");
  // Fills empty limits in the parameters themselves, so the request stores the range really meant:
  // two zeros become 1 and 0xFFFFFFFF in Data1 and Data2.
  if (MV_Status st = TimeRange(&startTime, &endTime)) return op.Fail(st, "time range");
  RequestRec templ = ZeroRequest();
  templ.XItemId = ctx.actingItem;
  templ.DataXItemId = item;
  templ.Data1 = startTime;
  templ.Data2 = endTime;
  std::uint32_t id = 0;
  // Queued for the node the item lives on, which is also where db_RequestSelectAgendaOfItem looks
  // for it.
  if (MV_Status st = EnQueueRequest(ctx, TRCODE_ZWSAGENDAGET, item.nodeId, templ, &id)) {
    return op.Fail(st, "EnQueueRequest");
  }
  if (MV_Status st = op.Commit()) return st;
  *requestId = id;
  return 0;
}
