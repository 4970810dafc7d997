// The request queue and the remote-node records.

#include "client/requestq.h"

#include <cstring>
#include <string>

#include "base/log.h"
#include "client/items.h"
#include "client/requests.h"
#include "client/signon.h"
#include "client/snc.h"
#include "client/timestamps.h"
#include "client/status.h"
#include "client_internal.h"

using kalclient::Fail;
using kalclient::Request;
using kalclient::Trh;

namespace {

// Carries out the operations on queued requests and remote nodes by sending typed requests over
// the session's transaction handle and reading the typed answers. The thin wrappers perform one
// exchange each, and the larger routines are built from them. A select leaves a set in the engine,
// named by a set id; an enumeration then walks that set in pages, FIRST once and NEXT until the
// end flag is set, and fills a list per page. Whoever made the set deletes it with SetDeleteById
// when the walk is over, whether or not the walk succeeded. Local state is limited to the handle
// in BaseAccess and the lists, so the position in a set depends on keeping that order of calls.
constexpr std::uint32_t kResetPage = 50;
// Page size for the time stamps walked by RemoteNodeUpdate and the items walked by
// RemoteNodeDeleteById.
constexpr std::uint32_t kNodePage = 50;
constexpr std::uint32_t kRequestPage = 100;
// Passed as the mode by RequestQueueSizeGet, which asks for no set id and therefore has no set to
// delete afterwards.
constexpr std::uint32_t kCountOnly = 1;

// The failures of the node operations that are answers, not faults: they
// are returned without a log entry.
bool QuietNodeFailure(MV_Status st) {
  return st == CAL_NO_RIGHT || st == CAL_NODE_NOT_FOUND || st == CAL_NODE_IN_USE;
}

// Enumerates a request set page by page: each page's requests get the new
// status and count to *total; the page lists are destroyed.
MV_Status ResetPages(BaseAccess* ba, std::uint32_t setId, std::uint32_t page, std::uint32_t newStatus,
                     std::uint32_t* total, const char* way) {
  // ResetPages leaves the set itself alone: the caller deletes it, also after a failure here.
  std::uint8_t end = 0;
  for (std::uint32_t step = KAL_ENUM_FIRST; end == 0; step = KAL_ENUM_NEXT) {
    MV_ListHandle list = nullptr;
    MV_Status st = RequestEnum(ba, step, 0, setId, page, &list, &end);
    // The text is replaced ahead of each check, so that the single log call at the bottom names
    // the step that failed. The suffix in way, "(1)" or "(2)", tells which caller's branch was
    // running.
    std::string text = std::string("RequestQueueStatusReset: RequestEnum") + way;
    std::uint32_t n = 0;
    if (st == 0) {
      st = MV_ListGetElemNum(list, &n);
      text = std::string("RequestQueueStatusReset: MV_ListGetElemNum") + way;
    }
    // The page is counted before its requests are written, and it counts in full, including
    // requests that already have the new status. Pages of 50, 50 and 7 add up to 107 even if few
    // of them needed a write.
    if (st == 0) {
      *total += n;
      st = ResetRequestsInList(ba, list, newStatus);
      text = std::string("RequestQueueStatusReset: ResetRequestsInList") + way;
    }
    // The list goes before the status is examined, so a page whose reset failed does not leak. A
    // failed destroy is only logged and does not stop the walk.
    if (list != nullptr && MV_ListDestroy(&list) != 0)
      WriteErrLog(MASTER_LOG, st, (std::string("RequestQueueStatusReset: MV_ListDestroy") + way).c_str());
    if (st != 0) {
      // Statuses that IsApiStatus accepts are handed back without a log entry; the queue routines
      // further down follow the same rule.
      if (!IsApiStatus(st)) WriteErrLog(MASTER_LOG, st, text.c_str());
      return st;
    }
  }
  return 0;
}

std::string T(const char* call, const char* step) { return std::string(call) + ": " + step; }

// Shared by the selects that answer with a set id and a count. Either output pointer may be null.
// Both outputs are written whatever the status, so after a failure they normally read zero, the
// value the locals start with.
MV_Status SetAndCount(BaseAccess* ba, kalclient::RequestCode code, std::initializer_list<TrPutItem> in,
                      const char* put, const char* get, std::uint32_t* setId, std::uint32_t* count) {
  std::uint32_t s = 0, c = 0;
  const MV_Status st = Request(Trh(ba), code, in, {TrGetStruct(I_SETID, &s), TrGetStruct<I_U32>(&c)}, put, get);
  if (setId != nullptr) *setId = s;
  if (count != nullptr) *count = c;
  return st;
}

// The enumerations of requests and nodes: one page into the list, with
// extra bytes of data left zero after each record.
template <class Rec, class Key>
MV_Status Enumerate(BaseAccess* ba, kalclient::RequestCode code, std::uint32_t structid, const char* call,
                    std::uint32_t dataSize, Key (*key)(const Rec&), std::uint32_t step, std::uint32_t mode,
                    std::uint32_t setId, std::uint32_t page, MV_ListHandle* list, std::uint8_t* end) {
  // The caller may hand in a list or have one made by ListReady; created records which, and the
  // failure path passes it on to DropCreated. The key function picks the list id out of a record,
  // and its return type fixes the id size of the list. dataSize must be at least sizeof(Rec),
  // because a whole record is copied into a buffer of that size.
  TrHandle trh = Trh(ba);
  bool created = false;
  // Held in an array of strings because ListReady gets bare pointers into them, which must stay
  // valid for the length of that call.
  const std::string t[] = {T(call, "GetListIdSize: Bad node List"), T(call, "list id size Bad"),
                           T(call, "GetListIdSize: Bad request List"), T(call, "list data size Bad"),
                           T(call, "MV_ListCreate")};
  MV_Status st = kalclient::ListReady(list, &created, sizeof(Key), dataSize, false, 0,
                                      {t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str()});
  // Nothing has been sent yet, and *end is left untouched on this path. Loops over an enumeration
  // must therefore test the status and not the end flag alone.
  if (st != 0) return st;
  std::uint8_t ended = 1;
  // The exchange runs inside a lambda so that every early return arrives at the same cleanup below
  // it.
  st = [&]() -> MV_Status {
    std::uint32_t n = 0;
    MV_Status engine = 0;
    if (MV_Status s = kalclient::RequestSend(trh, code, TrPutStruct(I_PAGEKIND, &step), TrPutStruct(I_MODE, &mode),
                                             TrPutStruct(I_SETID, &setId), TrPutStruct<I_U32>(&page)))
      return Fail(s, T(call, "PutTrRequestVarg"));
    if (MV_Status s = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct<I_U32>(&n))) {
      // Only a reply with data still unread needs the abort; otherwise nothing is left over to
      // disturb the next exchange on this handle.
      if (trh->datleft != 0) (void)AbortTr(trh);
      return Fail(s, T(call, "GetTrResponseVarg()"));
    }
    // The record count comes from the reply, so it is checked against what the reply can hold
    // before the loop relies on it.
    if (!kalclient::CountFits(trh, structid, n)) return kalclient::BadReply(trh, T(call, "GetTrDataF").c_str());
    std::string data(dataSize, '\0');
    for (std::uint32_t i = 0; i < n; ++i) {
      Rec rec{};
      if (MV_Status s = GetTrDataF(trh, structid, &rec)) return Fail(s, T(call, "GetTrDataF(requestRec)"));
      // The buffer is reused for each record, so it is cleared each time. With dataSize four bytes
      // larger than the record, as in ZWSpecialNodeEnum, those last four bytes are then zero in
      // every entry.
      std::fill(data.begin(), data.end(), '\0');
      std::memcpy(data.data(), &rec, sizeof rec);
      const Key k = key(rec);
      // The remaining records and the end flag are still unread when an add fails, hence the abort
      // before returning.
      if (MV_ListAddTo(*list, &k, data.data()) != 0) {
        (void)AbortTr(trh);
        return Fail(KAL_LIST_ADD_FAILED, T(call, "Cant add to list"));
      }
    }
    // The end flag follows the last record in the reply, so it can be read only after all n
    // records have been taken.
    if (MV_Status s = GetTrDataF(trh, I_U8, &ended)) return Fail(s, T(call, "GetTrDataF(EndOfEnum)"));
    // The engine's own status is returned last, after the whole reply has been read. If it is not
    // zero, the code below treats the page as failed even though its records arrived.
    return engine;
  }();
  if (st != 0) {
    kalclient::DropCreated(list, created);
    // A failed page reports the end, so that a caller looping on the flag stops.
    ended = 1;
  }
  if (end != nullptr) *end = ended;
  return st;
}

std::uint32_t RequestKey(const KalRequest& r) { return r.requestId; }
std::uint16_t NodeKey(const KalRemoteNode& r) { return r.nodeId; }

}  // namespace

// id must not be null: it is cleared before the exchange, so that a failed create does not leave
// an old request id behind.
MV_Status RequestCreate(BaseAccess* ba, std::uint32_t mode, const KalRequest* rec, std::uint32_t* id) {
  *id = 0;
  return Request(Trh(ba), REQ_dbRequestCreate, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_REQUEST, rec)},
                 {TrGetStruct(I_REQUESTID, id)}, "RequestCreate: PutTrRequesVarg(...)",
                 "RequestCreate: GetTrResponseVarg()");
}

MV_Status RequestDelete(BaseAccess* ba, std::uint32_t mode, const std::uint32_t* id) {
  return Request(Trh(ba), REQ_dbRequestDeleteById, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_REQUESTID, id)}, {},
                 "RequestDelete: PutTrRequesVarg(...)", "RequestDelete: GetTrResponseVarg()");
}

MV_Status RequestWrite(BaseAccess* ba, std::uint32_t mode, const KalRequest* rec) {
  return Request(Trh(ba), REQ_dbRequestWrite, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_REQUEST, rec)}, {},
                 "RequestWrite: PutTrRequesVarg(...)", "RequestWrite: GetTrResponseVarg()");
}

// NextUnServicedRequestGet uses this as its second step, to turn an id into the full record.
MV_Status RequestGetById(BaseAccess* ba, std::uint32_t mode, const std::uint32_t* id, KalRequest* rec) {
  return Request(Trh(ba), REQ_dbRequestGetById, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_REQUESTID, id)},
                 {TrGetStruct(I_REQUEST, rec)}, "RequestGetById: PutTrRequesVarg(...)",
                 "RequestGetById: GetTrResponseVarg()");
}

// Takes two exchanges: the first asks for the id of the next waiting request, the second fetches
// its record. If the first fails, rec is not touched.
MV_Status NextUnServicedRequestGet(BaseAccess* ba, std::uint32_t mode, KalRequest* rec) {
  std::uint32_t id = 0;
  const MV_Status st = Request(Trh(ba), REQ_dbNextUnServicedRequestIdGet, {TrPutStruct(I_MODE, &mode)},
                               {TrGetStruct(I_REQUESTID, &id)}, "NextUnServicedRequestGet: PutTrRequesVarg(...)",
                               "NextUnServicedRequestGet: GetTrResponseVarg()");
  if (st != 0) return st;
  // An id of zero with a good status means that nothing is waiting. That becomes a status of its
  // own, and the id in rec is cleared so that the caller cannot mistake old contents for a
  // request.
  if (id == 0) {
    rec->requestId = 0;
    return KAL_ENG_NO_WAITING_REQUEST;
  }
  if (MV_Status g = RequestGetById(ba, mode, &id, rec))
    return Fail(g, "NextUnServicedRequestGet: RequestGetById()");
  return 0;
}

// A null item is replaced by the null item id, so the request always carries an item field.
MV_Status RequestSelect(BaseAccess* ba, std::uint32_t mode, const XItemId* item, std::uint32_t include,
                        std::uint32_t exclude, std::uint16_t node, std::uint32_t code, std::uint32_t* setId,
                        std::uint32_t* count) {
  const XItemId id = item != nullptr ? *item : XItemIdNull();
  return SetAndCount(ba, REQ_dbRequestSelect,
                     {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, &id), TrPutStruct<I_U32>(&include),
                      TrPutStruct<I_U32>(&exclude), TrPutStruct(I_NODEID, &node), TrPutStruct<I_U32>(&code)},
                     "RequestSelect: error in PutTrRequesVarg(...)", "RequestSelect: GetTrResponseVarg()", setId,
                     count);
}

// Unlike RequestSelect, this puts no null id in place of a null item pointer; the pointer goes
// into the request as given.
MV_Status RequestSelectAgendaOfItem(BaseAccess* ba, std::uint32_t mode, std::uint32_t include,
                                    std::uint32_t exclude, const XItemId* item, std::uint32_t* setId,
                                    std::uint32_t* count) {
  return SetAndCount(ba, REQ_dbRequestSelectAgendaOfItem,
                     {TrPutStruct(I_MODE, &mode), TrPutStruct<I_U32>(&include), TrPutStruct<I_U32>(&exclude),
                      TrPutStruct(I_XITEMID, item)},
                     "RequestSelectAgendaOfItem: error in PutTrRequesVarg(...)",
                     "RequestSelectAgendaOfItem: error in GetTrResponseVarg(...)", setId, count);
}

MV_Status RequestSelectByKey(BaseAccess* ba, std::uint32_t mode, std::uint32_t key, std::uint16_t node,
                             std::uint32_t code, std::uint32_t status, std::uint32_t start, std::uint32_t end,
                             XItemId item, std::uint32_t include, std::uint32_t exclude, std::uint32_t* setId,
                             std::uint32_t* count) {
  // The handle is tested here, before any field is packed, so that a missing session gets its own
  // status and log text.
  if (Trh(ba) == TR_NULL) return Fail(KAL_NULL_HANDLE, "RequestSelectByKey: transaction handle NULL");
  return SetAndCount(ba, REQ_dbRequestSelect_463,
                     {TrPutStruct(I_MODE, &mode), TrPutStruct<I_U32>(&key), TrPutStruct(I_NODEID, &node),
                      TrPutStruct<I_U32>(&code), TrPutStruct<I_U32>(&status), TrPutStruct(I_TIME, &start),
                      TrPutStruct(I_TIME, &end), TrPutStruct(I_XITEMID, &item), TrPutStruct<I_U32>(&include),
                      TrPutStruct<I_U32>(&exclude)},
                     "RequestSelectByKey: PutTrRequestVarg", "RequestSelectByKey: GetTrResponseVarg", setId,
                     count);
}

// Selects in portions. startId says where to begin, maximum is sent as the limit, and the answer
// adds a more flag and the last request id. To go on, the caller passes that last id as the next
// startId. The field order differs from RequestSelectByKey: here include and exclude come straight
// after key.
MV_Status RequestSelectExt(BaseAccess* ba, std::uint32_t mode, std::uint32_t key, std::uint32_t include,
                           std::uint32_t exclude, std::uint16_t node, std::uint32_t code, std::uint32_t status,
                           std::uint32_t start, std::uint32_t end, const XItemId* item, std::uint32_t startId,
                           std::uint32_t maximum, std::uint32_t* setId, std::uint32_t* count, std::uint8_t* more,
                           std::uint32_t* lastId) {
  if (Trh(ba) == TR_NULL) return Fail(KAL_NULL_HANDLE, "RequestSelectExt: transaction handle NULL");
  const XItemId id = item != nullptr ? *item : XItemIdNull();
  std::uint32_t s = 0, c = 0, last = 0;
  std::uint8_t m = 0;
  const MV_Status st =
      Request(Trh(ba), REQ_dbRequestSelect_476,
              {TrPutStruct(I_MODE, &mode), TrPutStruct<I_U32>(&key), TrPutStruct<I_U32>(&include),
               TrPutStruct<I_U32>(&exclude), TrPutStruct(I_NODEID, &node), TrPutStruct<I_U32>(&code),
               TrPutStruct<I_U32>(&status), TrPutStruct(I_TIME, &start), TrPutStruct(I_TIME, &end),
               TrPutStruct(I_XITEMID, &id), TrPutStruct(I_REQUESTID, &startId), TrPutStruct<I_U32>(&maximum)},
              {TrGetStruct(I_SETID, &s), TrGetStruct<I_U32>(&c), TrGetStruct<I_U8>(&m),
               TrGetStruct(I_REQUESTID, &last)},
              "RequestSelectExt: PutTrRequestVarg", "RequestSelectExt: GetTrResponseVarg");
  // The outputs are written only on success, in contrast to SetAndCount. Callers have to preset
  // their variables, as the queue routines do with more.
  if (st == 0) {
    if (setId != nullptr) *setId = s;
    if (count != nullptr) *count = c;
    if (more != nullptr) *more = m;
    if (lastId != nullptr) *lastId = last;
  }
  return st;
}

// Each list entry has the request id as its key and the whole KalRequest as its data.
// ResetRequestsInList depends on this layout.
MV_Status RequestEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                      std::uint32_t page, MV_ListHandle* list, std::uint8_t* end) {
  return Enumerate<KalRequest>(ba, REQ_dbRequestEnum, I_REQUEST, "RequestEnum", sizeof(KalRequest), RequestKey,
                               step, mode, setId, page, list, end);
}

MV_Status NodeSelect(BaseAccess* ba, std::uint32_t mode, std::uint32_t include, std::uint32_t exclude,
                     std::uint32_t* setId, std::uint32_t* count) {
  return SetAndCount(ba, REQ_dbNodeSelect,
                     {TrPutStruct(I_MODE, &mode), TrPutStruct<I_U32>(&include), TrPutStruct<I_U32>(&exclude)},
                     "NodeSelect: error in PutTrRequesVarg(...)", "NodeSelect: GetTrResponseVarg()", setId, count);
}

MV_Status NodeAdd(BaseAccess* ba, std::uint32_t mode, const KalRemoteNode* rec) {
  return Request(Trh(ba), REQ_dbNodeAdd, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_REMOTENODE, rec)}, {},
                 "NodeAdd: error in PutTrRequesVarg(...)", "NodeAdd: GetTrResponseVarg()");
}

MV_Status NodeDeleteById(BaseAccess* ba, std::uint32_t mode, std::uint16_t node) {
  return Request(Trh(ba), REQ_dbNodeDeleteById, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_NODEID, &node)}, {},
                 "NodeDeleteById: PutTrRequestVarg", "NodeDeleteById: GetTrResponseVarg");
}

// The two compound node operations below call this first, both to learn whether the node exists
// and to see its stored access method.
MV_Status NodeGetById(BaseAccess* ba, std::uint32_t mode, std::uint16_t node, KalRemoteNode* rec) {
  return Request(Trh(ba), REQ_dbNodeGetById, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_NODEID, &node)},
                 {TrGetStruct(I_REMOTENODE, rec)}, "NodeGetById: PutTrRequestVarg",
                 "NodeGetById: GetTrDataF(Node)");
}

MV_Status NodeUpdate(BaseAccess* ba, std::uint32_t mode, const KalRemoteNode* rec) {
  return Request(Trh(ba), REQ_dbNodeUpdate, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_REMOTENODE, rec)}, {},
                 "NodeUpdate: PutTrRequestVarg", "NodeUpdate: GetTrDataF apicode");
}

MV_Status RemoteNodeItemsReq(BaseAccess* ba, std::uint32_t mode, std::uint16_t node, std::uint32_t* id) {
  return Request(Trh(ba), REQ_dbRemoteNodeItemsReq, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_NODEID, &node)},
                 {TrGetStruct(I_REQUESTID, id)}, "RemoteNodeItemsReq: PutTrRequestVarg",
                 "RemoteNodeItemsReq: GetTrDataF(apicode)");
}

// count may be null, as in RemoteNodeUpdate. When given, it is written even on failure and then
// starts from zero.
MV_Status AgendaDelete(BaseAccess* ba, std::uint32_t mode, XItemId item, std::uint32_t* count) {
  std::uint32_t n = 0;
  const MV_Status st =
      Request(Trh(ba), REQ_dbAgendaDelete, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, &item)},
              {TrGetStruct<I_U32>(&n)}, "AgendaDelete: PutTrRequesVarg", "AgendaDelete: GetTrResponseVarg");
  if (count != nullptr) *count = n;
  return st;
}

// Works on a bare transaction handle, so it can be called without a BaseAccess. The unnamed
// pointer parameter is not used, and size goes along with text to bound what is written into the
// caller's buffer.
MV_Status do_SpecialInfoGet(TrHandle trh, std::uint32_t mode, void*, char* text, std::uint16_t size) {
  return Request(trh, REQ_dbZWPassWordGet, {TrPutStruct(I_MODE, &mode)}, {TrGetString(text, size)},
                 "SpecialInfoGet: PutTrRequesVarg(...)", "SpecialInfoGet: GetTrResponseVarg()");
}

MV_Status SpecialInfoGet(BaseAccess* ba, std::uint32_t mode, void* ignored, char* text, std::uint16_t size) {
  return do_SpecialInfoGet(Trh(ba), mode, ignored, text, size);
}

MV_Status NodeEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId, std::uint32_t page,
                   MV_ListHandle* list, std::uint8_t* end) {
  return Enumerate<KalRemoteNode>(ba, REQ_dbNodeEnum, I_REMOTENODE, "NodeEnum", sizeof(KalRemoteNode), NodeKey,
                                  step, mode, setId, page, list, end);
}

// Sends the same request as NodeEnum, but each entry's data is four bytes longer than the record.
// Enumerate leaves those bytes zero, so the caller has room for a 32-bit value per node.
MV_Status ZWSpecialNodeEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                            std::uint32_t page, MV_ListHandle* list, std::uint8_t* end) {
  return Enumerate<KalRemoteNode>(ba, REQ_dbNodeEnum, I_REMOTENODE, "ZWSpecialNodeEnum",
                                  sizeof(KalRemoteNode) + sizeof(std::uint32_t), NodeKey, step, mode, setId, page,
                                  list, end);
}

// Writes back each record of a page whose status differs from the wanted one. There is no
// rollback: if the third write fails, the first two stay changed. An empty list succeeds at once.
MV_Status ResetRequestsInList(BaseAccess* ba, MV_ListHandle list, std::uint32_t status) {
  std::uint32_t dataSize = 0;
  if (MV_Status st = MV_ListGetDataSize(list, &dataSize)) return Fail(st, "ResetRequestsInList: MV_ListGetFirst");
  // The list calls copy into id and data without knowing their sizes, so the list must have
  // four-byte ids and data that holds at least a whole KalRequest.
  if (dataSize < sizeof(KalRequest) || !kalclient::ListIdIs(list, sizeof(std::uint32_t)))
    return Fail(KAL_BAD_LIST, "ResetRequestsInList: MV_ListGetFirst");
  // Sized from the list and not from KalRequest, since the entries may be longer than the record.
  std::string data(dataSize, '\0');
  std::uint32_t id = 0;
  bool first = true;
  for (;;) {
    const MV_Status w = first ? MV_ListGetFirst(list, &id, data.data()) : MV_ListGetNext(list, &id, data.data());
    if (w == MV_LIST_END) return 0;
    if (w != 0)
      return Fail(w, first ? "ResetRequestsInList: MV_ListGetFirst" : "ResetRequestsInList: MV_ListGetNext");
    first = false;
    KalRequest rec{};
    std::memcpy(&rec, data.data(), sizeof rec);
    // Requests already in the wanted status are skipped, which saves an exchange for each. Of
    // three records with one already there, two are written.
    if (rec.status == status) continue;
    rec.status = status;
    const MV_Status st = RequestWrite(ba, 0, &rec);
    // A request may have been deleted between the enumeration and this write. Then there is
    // nothing left to reset, so that answer is passed over.
    if (st != 0 && st != CAL_REQUEST_NOT_FOUND) return Fail(st, "ResetRequestsInList: RequestWrite");
  }
}

// The second parameter is ignored. *selected receives the number of requests the select found, not
// the number written, and stays untouched if the select itself fails.
MV_Status RequestResetByStatus(BaseAccess* ba, std::uint32_t, std::uint32_t status, std::uint32_t newStatus,
                               std::uint32_t* selected) {
  std::uint32_t setId = 0, count = 0;
  MV_Status st =
      RequestSelectByKey(ba, 0, KAL_RQ_KEY_STATUS, 0, 0, status, 0, 0, XItemIdNull(), 0, 0, &setId, &count);
  if (st != 0) {
    WriteErrLog(MASTER_LOG, st, "RequestResetByStatus: RequestSelectByKey");
    return st;
  }
  std::uint8_t end = 0;
  // An empty set skips the loop altogether but is still deleted below.
  for (std::uint32_t step = KAL_ENUM_FIRST; count != 0 && end == 0 && st == 0; step = KAL_ENUM_NEXT) {
    MV_ListHandle list = nullptr;
    st = RequestEnum(ba, step, 0, setId, kResetPage, &list, &end);
    if (st != 0) {
      WriteErrLog(MASTER_LOG, st,
                  step == KAL_ENUM_FIRST ? "RequestResetByStatus: RequestEnum 1"
                                         : "RequestResetByStatus: RequestEnum 2");
      break;
    }
    st = ResetRequestsInList(ba, list, newStatus);
    if (st != 0)
      WriteErrLog(MASTER_LOG, st,
                  step == KAL_ENUM_FIRST ? "RequestResetByStatus: ResetRequestsInList 1"
                                         : "RequestResetByStatus: ResetRequestsInList 2");
    (void)MV_ListDestroy(&list);
  }
  // The set is deleted whatever the loop's outcome. A failure to delete becomes the result only if
  // the work had succeeded, so that it cannot hide an earlier error.
  const MV_Status freed = SetDeleteById(ba, 0, setId);
  if (st == 0 && freed != 0) st = Fail(freed, "RequestResetByStatus: SetDeleteById");
  if (selected != nullptr) *selected = count;
  return st;
}

// Chooses its method by the engine's level: a new enough engine counts in portions through
// RequestSelectExt, an older one in a single RequestSelectByKey. Any other status from the version
// check skips both and is returned.
MV_Status RequestQueueSizeGet(BaseAccess* ba, std::uint32_t include, std::uint32_t exclude, std::uint16_t node,
                              std::uint32_t code, std::uint32_t status, std::uint32_t start, std::uint32_t end,
                              const XItemId* item, std::uint32_t maximum, std::uint32_t* out) {
  std::uint32_t total = 0;
  MV_Status st = CurrentVersionAtLeast(ba, 0, KAL_VERSION_ENGINE, KAL_NEWER_ENGINE);
  const char* text = "RequestQueueSizeGet: CurrentVersionAtLeast";
  if (st == 0) {
    std::uint32_t from = 0;
    std::uint8_t more = 1;
    while (more != 0 && st == 0) {
      std::uint32_t count = 0, last = 0;
      // Cleared before the call because RequestSelectExt leaves it alone on failure.
      more = 0;
      st = RequestSelectExt(ba, kCountOnly, KAL_RQ_KEY_ANY, include, exclude, node, code, status, start, end, item,
                            from, maximum, nullptr, &count, &more, &last);
      if (st == CAL_REQUEST_NOT_FOUND) {
        // The request to go on from is gone: count everything again, at once.
        WriteErrLogFormat(MASTER_LOG, "RequestQueueSizeGet: reverting to one shot count");
        // The sum has to go back to zero along with the start. With 100 already counted and 250
        // found by the new count, keeping it would give 350. The cleared maximum stays cleared for
        // the rest of the loop.
        total = from = maximum = 0;
        more = 1;
        st = 0;
        continue;
      }
      text = "RequestQueueSizeGet: RequestSelectExt";
      // If the engine answers 100 and 100 with more set, then 50 with more clear, the total is 250
      // after three rounds. The last id of each round is where the next one starts.
      total += count;
      from = last;
    }
  } else if (st == KAL_VERSION_OLDER) {
    std::uint32_t count = 0;
    st = RequestSelectByKey(ba, kCountOnly, KAL_RQ_KEY_ANY, node, code, status, start, end,
                            item != nullptr ? *item : XItemIdNull(), include, exclude, nullptr, &count);
    text = "RequestQueueSizeGet: RequestSelectByKey";
    total = count;
  }
  if (st != 0) {
    // A partial sum is not handed out: on failure the caller gets zero.
    total = 0;
    if (!IsApiStatus(st)) WriteErrLog(MASTER_LOG, st, text);
  }
  if (out != nullptr) *out = total;
  return st;
}

// Follows the same choice by engine level as RequestQueueSizeGet, but makes real sets, resets
// their requests page by page and deletes each set before selecting the next.
MV_Status RequestQueueStatusReset(BaseAccess* ba, std::uint32_t include, std::uint32_t exclude, std::uint16_t node,
                                  std::uint32_t code, std::uint32_t status, std::uint32_t start, std::uint32_t end,
                                  const XItemId* item, std::uint32_t newStatus, std::uint32_t maximum,
                                  std::uint32_t* out) {
  // Fixed once, before the loop can clear maximum. Called with 20, it keeps pages of 20 even after
  // falling back to one shot; called with 0, it uses 50.
  const std::uint32_t page = maximum != 0 ? maximum : kResetPage;
  std::uint32_t total = 0;
  MV_Status st = CurrentVersionAtLeast(ba, 0, KAL_VERSION_ENGINE, KAL_NEWER_ENGINE);
  if (st != 0 && st != KAL_VERSION_OLDER) {
    if (!IsApiStatus(st)) WriteErrLog(MASTER_LOG, st, "RequestQueueStatusReset: CurrentVersionAtLeast");
  } else if (st == 0) {
    std::uint32_t from = 0;
    std::uint8_t more = 1;
    while (more != 0 && st == 0) {
      std::uint32_t setId = 0, last = 0;
      more = 0;
      st = RequestSelectExt(ba, 0, KAL_RQ_KEY_ANY, include, exclude, node, code, status, start, end, item, from,
                            maximum, &setId, nullptr, &more, &last);
      // Tested before the general failure check, since this status restarts the selection instead
      // of ending it. No set was handed back by the failed select, so none is deleted here.
      if (st == CAL_REQUEST_NOT_FOUND) {
        WriteErrLogFormat(MASTER_LOG, "RequestQueueStatusReset: reverting to one shot reset");
        total = from = maximum = 0;
        more = 1;
        st = 0;
        continue;
      }
      if (st != 0) {
        if (!IsApiStatus(st)) WriteErrLog(MASTER_LOG, st, "RequestQueueStatusReset: RequestSelectExt");
        break;
      }
      from = last;
      st = ResetPages(ba, setId, page, newStatus, &total, "(1)");
      // Deleted after each round, also when ResetPages failed; otherwise every round would leave a
      // set behind. A failed delete is logged and does not change the result.
      if (SetDeleteById(ba, 0, setId) != 0)
        WriteErrLog(MASTER_LOG, st, "RequestQueueStatusReset: SetDeleteById(1)");
    }
  } else {
    std::uint32_t setId = 0;
    st = RequestSelectByKey(ba, 0, KAL_RQ_KEY_ANY, node, code, status, start, end,
                            item != nullptr ? *item : XItemIdNull(), include, exclude, &setId, nullptr);
    if (st != 0) {
      if (!IsApiStatus(st)) WriteErrLog(MASTER_LOG, st, "RequestQueueStatusReset: RequestSelectByKey");
    } else {
      st = ResetPages(ba, setId, page, newStatus, &total, "(2)");
      if (SetDeleteById(ba, 0, setId) != 0)
        WriteErrLog(MASTER_LOG, st, "RequestQueueStatusReset: SetDeleteById(2)");
    }
  }
  // A zero after a failure does not mean that nothing was changed: pages handled before the error
  // keep their new status.
  if (st != 0) total = 0;
  if (out != nullptr) *out = total;
  return st;
}

// Reads the stored record first and compares access methods. Only the change from mail to engine
// needs the cleanup; any other update goes straight to NodeUpdate.
MV_Status RemoteNodeUpdate(BaseAccess* ba, std::uint32_t mode, const KalRemoteNode* rec) {
  KalRemoteNode stored{};
  MV_Status st = NodeGetById(ba, 0, rec->nodeId, &stored);
  const char* text = "RemoteNodeUpdate: NodeGetById";
  if (st == 0 && stored.accessMethod == KAL_RN_MAIL && rec->accessMethod == KAL_RN_ENGINE) {
    // The agendas kept for a node reached by mail go: the engine reaches
    // them itself from now on.
    std::uint32_t setId = 0, count = 0;
    st = TimeStampSelect(ba, 0, 0, 0, KAL_TS_AGENDA, rec->nodeId, &setId, &count);
    text = "RemoteNodeUpdate: TimeStampSelect";
    if (st == 0) {
      std::uint8_t end = 0;
      // Three things end the walk: the count from the select used up, the end flag, or an error.
      // The count drops by one per entry handled, so a set of 120 in pages of 50 needs three
      // pages.
      for (std::uint32_t step = KAL_ENUM_FIRST; count > 0 && end == 0 && st == 0; step = KAL_ENUM_NEXT) {
        MV_ListHandle list = nullptr;
        st = TimeStampEnum(ba, step, 0, setId, kNodePage, &list, &end);
        text = "RemoteNodeUpdate: TimeStampEnum";
        KalTimeStamp ts{};
        // After a failed enumeration w starts at the end marker, so the list is not read. The time
        // stamp is the list id itself, which is why no data buffer is passed.
        for (MV_Status w = st == 0 ? MV_ListGetFirst(list, &ts, nullptr) : MV_LIST_END;
             w != MV_LIST_END && st == 0; w = MV_ListGetNext(list, &ts, nullptr)) {
          if (w != 0) {
            st = w;
            text = "RemoteNodeUpdate: MV_ListGetNext";
            break;
          }
          --count;
          KalAgendaKey key{};
          // The id of an agenda time stamp is a KalAgendaKey held as raw bytes. Copying it out
          // avoids any demand on the alignment of ts.id.
          std::memcpy(&key, ts.id, sizeof key);
          const MV_Status d = AgendaDelete(ba, 0, key.item, nullptr);
          // An agenda that is already gone is as good as deleted.
          if (d != 0 && d != CAL_ITEM_NOT_FOUND) {
            st = d;
            text = "RemoteNodeUpdate: AgendaDelete";
          }
        }
        if (list != nullptr && MV_ListDestroy(&list) != 0)
          WriteErrLog(MASTER_LOG, st, "RemoteNodeUpdate: MV_ListDestroy");
      }
      if (SetDeleteById(ba, 0, setId) != 0) WriteErrLog(MASTER_LOG, st, "RemoteNodeUpdate: SetDeleteById");
    }
  }
  // The node record changes only after the agendas are gone. If a deletion fails, the stored
  // access method is still mail, so calling again takes up the cleanup where it is needed.
  if (st == 0) {
    st = NodeUpdate(ba, mode, rec);
    text = "RemoteNodeUpdate: NodeUpdate";
  }
  if (st != 0 && !QuietNodeFailure(st)) WriteErrLog(MASTER_LOG, st, text);
  return st;
}

// Removes what belongs to the node before the node itself: first its items, then its requests, and
// the record last. Each stage runs only if the one before succeeded, so after a failure the node
// still exists and the call can be repeated. The second parameter is ignored.
MV_Status RemoteNodeDeleteById(BaseAccess* ba, std::uint32_t, std::uint16_t node) {
  KalRemoteNode stored{};
  MV_Status st = NodeGetById(ba, 0, node, &stored);
  const char* text = "RemoteNodeDeleteById: NodeGetById";
  if (st == 0) {
    std::uint32_t setId = 0, count = 0;
    st = ItemSelectByNodeId(ba, 0, node, 0, 0, &setId, &count);
    text = "RemoteNodeDeleteById: ItemSelectByNodeId";
    if (st == 0) {
      std::uint8_t end = 0;
      // Items that disappeared in the meantime count as handled, so they neither fail the walk nor
      // keep it going.
      for (std::uint32_t step = KAL_ENUM_FIRST; count > 0 && end == 0 && st == 0; step = KAL_ENUM_NEXT) {
        MV_ListHandle list = nullptr;
        st = ItemEnum(ba, step, 0, setId, kNodePage, &list, &end);
        text = "RemoteNodeDeleteById: ItemEnum";
        XItemId id{};
        KalItem item{};
        for (MV_Status w = st == 0 ? MV_ListGetFirst(list, &id, &item) : MV_LIST_END; w != MV_LIST_END && st == 0;
             w = MV_ListGetNext(list, &id, &item)) {
          if (w != 0) {
            st = w;
            text = "RemoteNodeDeleteById: MV_ListGetNext(1)";
            break;
          }
          --count;
          const XItemId none = XItemIdNull();
          const MV_Status d = ItemDelete(ba, &id, &none, 0, nullptr, nullptr, nullptr);
          if (d != 0 && d != CAL_ITEM_NOT_FOUND) {
            st = d;
            text = "RemoteNodeDeleteById: ItemDelete";
          }
        }
        if (list != nullptr && MV_ListDestroy(&list) != 0)
          WriteErrLog(MASTER_LOG, st, "RemoteNodeDeleteById: MV_ListDestroy(1)");
      }
      if (SetDeleteById(ba, 0, setId) != 0) WriteErrLog(MASTER_LOG, st, "RemoteNodeDeleteById: SetDeleteById(1)");
    }
  }
  if (st == 0) {
    std::uint32_t setId = 0, count = 0;
    st = RequestSelectByKey(ba, 0, KAL_RQ_KEY_NODE, node, 0, 0, 0, 0, XItemIdNull(), 0, 0, &setId, &count);
    text = "RemoteNodeDeleteById: RequestSelectByKey";
    if (st == 0) {
      std::uint8_t end = 0;
      // Same walk as for the items, with the request id taken from the list key. The set is
      // selected only now, after the item deletions.
      for (std::uint32_t step = KAL_ENUM_FIRST; count > 0 && end == 0 && st == 0; step = KAL_ENUM_NEXT) {
        MV_ListHandle list = nullptr;
        st = RequestEnum(ba, step, 0, setId, kRequestPage, &list, &end);
        text = "RemoteNodeDeleteById: RequestEnum";
        std::uint32_t id = 0;
        KalRequest req{};
        for (MV_Status w = st == 0 ? MV_ListGetFirst(list, &id, &req) : MV_LIST_END; w != MV_LIST_END && st == 0;
             w = MV_ListGetNext(list, &id, &req)) {
          if (w != 0) {
            st = w;
            text = "RemoteNodeDeleteById: MV_ListGetNext(2)";
            break;
          }
          --count;
          const MV_Status d = RequestDelete(ba, 0, &id);
          if (d != 0 && d != CAL_REQUEST_NOT_FOUND) {
            st = d;
            text = "RemoteNodeDeleteById: RequestDeleteById";
          }
        }
        if (list != nullptr && MV_ListDestroy(&list) != 0)
          WriteErrLog(MASTER_LOG, st, "RemoteNodeDeleteById: MV_ListDestroy(2)");
      }
      if (SetDeleteById(ba, 0, setId) != 0) WriteErrLog(MASTER_LOG, st, "RemoteNodeDeleteById: SetDeleteById(2)");
    }
  }
  if (st == 0) {
    st = NodeDeleteById(ba, 0, node);
    text = "RemoteNodeDeleteById: NodeDeleteById";
    // The access method comes from the copy read at the start, since the record no longer exists.
    // A failure here is returned although the node has already been deleted.
    if (st == 0 && stored.accessMethod == KAL_RN_ENGINE) {
      st = SNC_Configure(ba, 1, 0, nullptr, nullptr, 0, 0);
      text = "RemoteNodeDeleteById: SNC_Configure";
    }
  }
  if (st != 0 && !QuietNodeFailure(st)) WriteErrLog(MASTER_LOG, st, text);
  return st;
}
