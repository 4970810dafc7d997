// Remote-node, on-behalf and Lite requests.

#include "client/remote.h"

#include <cstring>
#include <string>
#include <vector>

#include "client/status.h"
#include "client_internal.h"

using kalclient::Fail;
using kalclient::Request;
using kalclient::Trh;

namespace {

// Builds the text for a failed step: T("RNC_ItemModified", "PutTrRequest") gives
// "RNC_ItemModified: PutTrRequest".
std::string T(const char* call, const char* step) { return std::string(call) + ": " + step; }

// An RNC change: access type, mode, node, the call's own items; the
// answer is the connection request word, stored whatever the status.
MV_Status Change(BaseAccess* ba, kalclient::RequestCode code, const char* call, std::uint32_t access,
                 std::uint32_t mode, std::uint16_t node, std::initializer_list<TrPutItem> more,
                 std::uint32_t* word) {
  // The items hold the addresses of this function's own parameters, which stay valid because
  // Request is finished before Change returns. A vector is used since the number of further items
  // differs from call to call.
  std::vector<TrPutItem> in = {TrPutStruct(I_PAGEKIND, &access), TrPutStruct(I_MODE, &mode),
                               TrPutStruct(I_NODEID, &node)};
  // The call's own items follow the common three in the order the caller lists them, so that order
  // is part of the request's layout.
  in.insert(in.end(), more.begin(), more.end());
  // Stays 0 when no answer arrives, and that 0 is what the caller then finds in word.
  std::uint32_t w = 0;
  const TrGetItem out[] = {TrGetStruct<I_U32>(&w)};
  // The strings made by T live until the end of this full statement, so their c_str() pointers
  // hold for the whole call.
  const MV_Status st = Request(Trh(ba), code, std::span<const TrPutItem>(in), std::span<const TrGetItem>(out),
                               T(call, "PutTrRequestVarg").c_str(), T(call, "GetTrResponseVarg").c_str());
  if (word != nullptr) *word = w;
  return st;
}

// The lists of an event read: made when wanted and not given.
struct Lists {
  // Each member has three states: a null pointer means the part is not wanted, a pointer to a null
  // handle asks for a new list, and a pointer to a handle names a list to fill. The caller owns
  // the lists, including those made here.
  MV_ListHandle* instances;
  MV_ListHandle* attendances;
  // Must run before the handles are used for reading: afterwards each wanted part has a list of
  // the right shape.
  MV_Status Make(const char* call) {
    // Both given lists are checked before either is created, so a wrong shape is refused without
    // leaving a new list behind.
    if ((instances != nullptr && *instances != nullptr &&
         !kalclient::ListTakes(*instances, sizeof(XInstanceId), sizeof(KalInstance))) ||
        (attendances != nullptr && *attendances != nullptr &&
         !kalclient::ListTakes(*attendances, sizeof(XAttendeeId), sizeof(KalEventAttend))))
      return Fail(KAL_BAD_LIST, T(call, "list shape"));
    // A failed creation resets the handle to null, so the caller does not see a half-made value.
    if (instances != nullptr && *instances == nullptr && EventInstanceListCreate(instances) != 0) {
      *instances = nullptr;
      return Fail(KAL_EVENT_LIST, T(call, "Can't create instance list"));
    }
    if (attendances != nullptr && *attendances == nullptr && EventAttendListCreate(attendances) != 0) {
      *attendances = nullptr;
      return Fail(KAL_ATTEND_LIST, T(call, "Can't create attendance list"));
    }
    return 0;
  }
};

// The records after the counts of an event read: the event (when one is
// announced), the instances, the attendances; parts not wanted are read
// past.
MV_Status ReadParts(TrHandle trh, const char* call, const std::uint32_t n[3], KalEvent* record,
                    MV_ListHandle instances, MV_ListHandle attendances) {
  // The packed sizes are those of the records in the answer, which need not equal the sizeof of
  // the structs.
  std::uint32_t packed[3] = {};
  const std::uint32_t types[3] = {I_EVENT, I_INSTANCE, I_EVENTATTEND};
  // types, packed and n share one index order: event, instance, attendance.
  for (int i = 0; i < 3; ++i)
    if (GetTrStructSiz(trh, types[i], &packed[i]) != 0) return Fail(KAL_BAD_REPLY, T(call, "GetTrDataF(1)"));
  // The counts come from the answer, so the bytes they claim are checked before any record is
  // read. The products are 64 bits wide: 50000000 records of 100 bytes need 5000000000 bytes,
  // which would wrap to 705032704 in 32 bits and could pass.
  if (std::uint64_t{packed[0]} * n[0] + std::uint64_t{packed[1]} * n[1] + std::uint64_t{packed[2]} * n[2] >
      trh->datleft)
    return kalclient::BadReply(trh, T(call, "GetTrDataF(1)").c_str());
  // Every announced event is read, even an unwanted one, because the instances start right behind
  // it.
  for (std::uint32_t i = 0; i < n[0]; ++i) {
    KalEvent e{};
    if (MV_Status st = GetTrDataF(trh, I_EVENT, &e)) return Fail(st, T(call, "GetTrDataF(1)"));
    // One record has room for one event, so the first is kept and further ones are read past.
    if (record != nullptr && i == 0) *record = e;
  }
  for (std::uint32_t i = 0; i < n[1]; ++i) {
    KalInstance r{};
    if (MV_Status st = GetTrDataF(trh, I_INSTANCE, &r)) return Fail(st, T(call, "GetTrDataF(2)"));
    // The id is taken from the record itself. A failed add leaves unread records in the answer,
    // hence the abort.
    if (instances != nullptr && kalclient::ListAddPadded(instances, &r.xInstanceId, &r, sizeof r) != 0) {
      (void)AbortTr(trh);
      return Fail(KAL_LIST_ADD_FAILED, T(call, "Can't add to List"));
    }
  }
  // Same pattern as for the instances: the read always happens, the add depends on whether a list
  // was given.
  for (std::uint32_t i = 0; i < n[2]; ++i) {
    KalEventAttend r{};
    if (MV_Status st = GetTrDataF(trh, I_EVENTATTEND, &r)) return Fail(st, T(call, "GetTrDataF(2)"));
    if (attendances != nullptr && kalclient::ListAddPadded(attendances, &r.xAttendeeId, &r, sizeof r) != 0) {
      (void)AbortTr(trh);
      return Fail(KAL_LIST_ADD_FAILED, T(call, "Can't add to List"));
    }
  }
  return 0;
}

// Sends an event read and takes its answer: the status and the head
// values (counts first), then the parts.
MV_Status EventRead(TrHandle trh, kalclient::RequestCode code, const char* call, std::span<const TrPutItem> in,
                    std::span<std::uint32_t> head, KalEvent* record, Lists lists) {
  // The lists come first, so a failure here leaves no request waiting for its answer.
  if (MV_Status st = lists.Make(call)) return st;
  // Copied because the item list needs a closing TrPutEnd, for which the caller's span has no
  // room.
  std::vector<TrPutItem> put(in.begin(), in.end());
  put.push_back(TrPutEnd());
  if (MV_Status st = kalclient::RequestSend(trh, code, std::span<const TrPutItem>(put)))
    return Fail(st, T(call, "PutTrRequestVarg"));
  MV_Status engine = 0;
  // The status is the first field of the answer; the head values follow in the order of the span.
  std::vector<TrGetItem> get = {TrGetStruct<I_ERRCODE>(&engine)};
  // v is a reference into the caller's array, so the addresses stay valid and the values land
  // there directly.
  for (std::uint32_t& v : head) get.push_back(TrGetStruct<I_U32>(&v));
  get.push_back(TrGetEnd());
  if (MV_Status st = kalclient::ResponseGet(trh, std::span<const TrGetItem>(get))) {
    // Nothing is aborted when the answer has already been read to its end.
    if (trh->datleft != 0) (void)AbortTr(trh);
    return Fail(st, T(call, "GetTrResponseVarg"));
  }
  // The first three values of head are taken as the event, instance and attendance counts, so head
  // must hold at least three and start with them.
  if (MV_Status st = ReadParts(trh, call, head.data(), record, lists.instances ? *lists.instances : nullptr,
                               lists.attendances ? *lists.attendances : nullptr))
    return st;
  // The engine's status is returned after the parts have been read, so a refusal does not leave
  // records behind in the transaction.
  return engine;
}

// Turns "the caller passed a place for it" into the flag byte that the request carries for that
// part.
std::uint8_t Wanted(const void* p) { return p != nullptr ? 1 : 0; }

}  // namespace

MV_Status RNC_NodeItemsGet(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, std::uint16_t node,
                           std::uint32_t* word) {
  // No items of its own: the request is just the access type, the mode and the node.
  return Change(ba, REQ_RNC_NodeItemsGet, "RNC_NodeItemsGet", access, mode, node, {}, word);
}
MV_Status RNC_EventCreated(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, std::uint16_t node,
                           const XEventId* event, std::uint32_t* word) {
  // event is handed on as a pointer and has to stay valid until Change returns, as in the other
  // calls that pass an id or a key.
  return Change(ba, REQ_RNC_EventCreated, "RNC_EventCreated", access, mode, node, {TrPutStruct(I_XEVENTID, event)},
                word);
}
MV_Status RNC_EventModified(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, std::uint16_t node,
                            const XEventId* event, std::uint32_t* word) {
  return Change(ba, REQ_RNC_EventModified, "RNC_EventModified", access, mode, node,
                {TrPutStruct(I_XEVENTID, event)}, word);
}
MV_Status RNC_AttendAdd(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, std::uint16_t node,
                        const XAttendeeId* attendee, std::uint32_t* word) {
  // An attendance change is named by the attendee id alone; RNC_EventAttend sends the same layout
  // under another request code.
  return Change(ba, REQ_RNC_AttendAdd, "RNC_AttendAdd", access, mode, node, {TrPutStruct(I_XATTENDEEID, attendee)},
                word);
}
MV_Status RNC_InstanceAdded(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, std::uint16_t node,
                            const XInstanceId* instance, std::uint32_t* word) {
  // RNC_InstanceModified has the same layout, so the request code is what tells an added instance
  // from a changed one.
  return Change(ba, REQ_RNC_InstanceAdded, "RNC_InstanceAdded", access, mode, node,
                {TrPutStruct(I_XINSTANCEID, instance)}, word);
}
MV_Status RNC_InstanceModified(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, std::uint16_t node,
                               const XInstanceId* instance, std::uint32_t* word) {
  return Change(ba, REQ_RNC_InstanceModified, "RNC_InstanceModified", access, mode, node,
                {TrPutStruct(I_XINSTANCEID, instance)}, word);
}
MV_Status RNC_EventAttend(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, std::uint16_t node,
                          const XAttendeeId* attendee, std::uint32_t* word) {
  return Change(ba, REQ_RNC_EventAttend, "RNC_EventAttend", access, mode, node,
                {TrPutStruct(I_XATTENDEEID, attendee)}, word);
}
MV_Status RNC_EventDeleted(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, std::uint16_t node,
                           const XEventId* event, std::uint16_t instance, const XItemId* item, std::uint32_t time,
                           std::uint32_t* word) {
  // instance and time are this function's own copies and outlive the call to Change. The four
  // items must keep this order, as nothing but their position and type describes them.
  return Change(ba, REQ_RNC_EventDeleted, "RNC_EventDeleted", access, mode, node,
                {TrPutStruct(I_XEVENTID, event), TrPutStruct(I_INSTANCEID, &instance),
                 TrPutStruct(I_XITEMID, item), TrPutStruct(I_TIME, &time)},
                word);
}
MV_Status RNC_ItemDeleted(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, std::uint16_t node,
                          const XItemId* item, const XItemId* replacing, std::uint32_t time, std::uint32_t* word) {
  // Two ids of the same type stand side by side: the deleted item goes first and the replacing one
  // second. Swapping them would still compile and have the same size.
  return Change(ba, REQ_RNC_ItemDeleted, "RNC_ItemDeleted", access, mode, node,
                {TrPutStruct(I_XITEMID, item), TrPutStruct(I_XITEMID, replacing), TrPutStruct(I_TIME, &time)},
                word);
}
MV_Status RNC_SecurityModified(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, std::uint16_t node,
                               const KalSecurityKey* key, std::uint32_t* word) {
  return Change(ba, REQ_RNC_SecurityModified, "RNC_SecurityModified", access, mode, node,
                {TrPutStruct(I_SECURITYKEY, key)}, word);
}
MV_Status RNC_SecurityDeleted(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, std::uint16_t node,
                              const KalSecurityKey* key, std::uint32_t time, std::uint32_t* word) {
  // Adds the time to the layout of RNC_SecurityModified, behind the key.
  return Change(ba, REQ_RNC_SecurityDeleted, "RNC_SecurityDeleted", access, mode, node,
                {TrPutStruct(I_SECURITYKEY, key), TrPutStruct(I_TIME, &time)}, word);
}
MV_Status RNC_ForeignerDeleted(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, std::uint16_t node,
                               const KalSynchKey* key, const XItemId* item, std::uint32_t time,
                               std::uint32_t* word) {
  // The foreign key comes first, then the item id, then the time.
  return Change(ba, REQ_RNC_ForeignerDeleted, "RNC_ForeignerDeleted", access, mode, node,
                {TrPutStruct(I_SYNCHKEY, key), TrPutStruct(I_XITEMID, item), TrPutStruct(I_TIME, &time)}, word);
}

// Does not go through Change, because the number of keys varies: the size is worked out first, the
// request is opened with it, and the keys are put one by one.
MV_Status RNC_ItemModified(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, std::uint16_t node,
                           const XItemId* item, MV_ListHandle keys, std::uint32_t* word) {
  static constexpr const char* kCall = "RNC_ItemModified";
  TrHandle trh = Trh(ba);
  // A null list leaves n at 0; the request then carries a count of 0 and no keys.
  std::uint32_t n = 0;
  if (keys != nullptr) {
    if (MV_Status st = MV_ListGetElemNum(keys, &n)) return Fail(st, T(kCall, "MV_ListGetElemNum"));
    // The keys are stored as the ids of the list, so the id size must be that of a KalSecurityKey,
    // into which the loop below reads.
    if (!kalclient::ListIdIs(keys, sizeof(KalSecurityKey)))
      return Fail(KAL_BAD_LIST, T(kCall, "key list id size"));
  }
  std::uint32_t size = 0;
  // This has to mirror what is put below: five single fields, the last being the key count, and
  // then n keys. A field added in one place must be added in the other.
  if (MV_Status st = GetTrSizeOfDataFVarg(trh, &size, TrSizeStruct(I_PAGEKIND, 1), TrSizeStruct(I_MODE, 1),
                                          TrSizeStruct(I_NODEID, 1), TrSizeStruct(I_XITEMID, 1),
                                          TrSizeStruct(I_U32, 1), TrSizeStruct(I_SECURITYKEY, n)))
    return Fail(st, T(kCall, "GetTrSizeOfDataFVarg"));
  if (MV_Status st = kalclient::RequestOpen(trh, REQ_RNC_ItemModified, size))
    return Fail(st, T(kCall, "PutTrRequest"));
  // The count is put ahead of the keys, so the receiver knows how many follow.
  if (MV_Status st = PutTrDataFVarg(trh, TrPutStruct(I_PAGEKIND, &access), TrPutStruct(I_MODE, &mode),
                                    TrPutStruct(I_NODEID, &node), TrPutStruct(I_XITEMID, item),
                                    TrPutStruct<I_U32>(&n)))
    return Fail(st, T(kCall, "PutTrRequestVarg"));
  // Runs by the announced count and not up to MV_LIST_END; a list that ends early is therefore an
  // error.
  for (std::uint32_t i = 0; i < n; ++i) {
    KalSecurityKey key{};
    if (MV_Status st = i == 0 ? MV_ListGetFirst(keys, &key, nullptr) : MV_ListGetNext(keys, &key, nullptr))
      return Fail(st, T(kCall, i == 0 ? "MV_ListGetFirst" : "MV_ListGetNext"));
    if (MV_Status st = PutTrDataF(trh, I_SECURITYKEY, &key)) return Fail(st, T(kCall, "PutTrDataF"));
  }
  std::uint32_t w = 0;
  MV_Status engine = 0;
  if (MV_Status st = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct<I_U32>(&w)))
    return Fail(st, T(kCall, "GetTrResponseVarg"));
  // Reached when the answer has been read, whatever the engine's status. Unlike in Change, a
  // failed transfer leaves the caller's word as it was.
  if (word != nullptr) *word = w;
  return engine;
}

// Takes the transaction handle itself; the version without do_ gets it from its ba and passes
// everything else on.
MV_Status do_RNC_AttendSelectByXItemId(TrHandle trh, std::uint32_t access, std::uint32_t mode, const XItemId* item,
                                       std::uint32_t w1, std::uint32_t w2, std::uint32_t w3,
                                       std::uint32_t startDay, std::uint32_t endDay, std::uint32_t* first,
                                       std::uint32_t* second) {
  if (trh == TR_NULL) return Fail(KAL_NULL_HANDLE, "do_RNC_AttendSelectByXItemId: transaction handle NULL");
  // Local values that start at 0, so both outputs are set even when the request fails, and either
  // pointer may be null.
  std::uint32_t a = 0, b = 0;
  const MV_Status st =
      Request(trh, REQ_RNC_AttendSelectByXItemId,
              {TrPutStruct(I_PAGEKIND, &access), TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, item),
               TrPutStruct<I_U32>(&w1), TrPutStruct<I_U32>(&w2), TrPutStruct<I_U32>(&w3),
               TrPutStruct(I_TIME, &startDay), TrPutStruct(I_TIME, &endDay)},
              {TrGetStruct<I_U32>(&a), TrGetStruct<I_U32>(&b)}, "do_RNC_AttendSelectByXItemId: PutTrRequestVarg",
              "do_RNC_AttendSelectByXItemId: GetTrResponseVarg");
  if (first != nullptr) *first = a;
  if (second != nullptr) *second = b;
  return st;
}
MV_Status RNC_AttendSelectByXItemId(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const XItemId* item,
                                    std::uint32_t w1, std::uint32_t w2, std::uint32_t w3, std::uint32_t startDay,
                                    std::uint32_t endDay, std::uint32_t* first, std::uint32_t* second) {
  return do_RNC_AttendSelectByXItemId(Trh(ba), access, mode, item, w1, w2, w3, startDay, endDay, first, second);
}

// Reads one batch of events, instances and attendances into up to three lists. A null list pointer
// means that part is not wanted, and a pointer to a null handle gets a new list.
MV_Status do_RNC_AttendEnum(TrHandle trh, std::uint32_t access, std::uint32_t mode, std::uint32_t volume,
                            MV_ListHandle* events, MV_ListHandle* instances, MV_ListHandle* attendances,
                            std::uint32_t* minVol, std::uint8_t* end) {
  static constexpr const char* kCall = "do_RNC_AttendEnum";
  if (trh == TR_NULL) return Fail(KAL_NULL_HANDLE, T(kCall, "transaction handle NULL"));
  // The event list is checked and made here, because Lists looks after the other two alone.
  if (events != nullptr && *events != nullptr &&
      !kalclient::ListTakes(*events, sizeof(XEventId), sizeof(KalEvent)))
    return Fail(KAL_BAD_LIST, T(kCall, "list shape"));
  if (events != nullptr && *events == nullptr && EventListCreate(events) != 0) {
    *events = nullptr;
    return Fail(KAL_EVENT_LIST, T(kCall, "Can't create event list"));
  }
  Lists lists{instances, attendances};
  if (MV_Status st = lists.Make(kCall)) return st;
  // The flags depend on the pointers and not on the handles, so a list just created counts as
  // wanted.
  const std::uint8_t w[3] = {Wanted(events), Wanted(instances), Wanted(attendances)};
  std::uint32_t n[3] = {}, vol = 0;
  // Starts at 1, so a caller that reads on until the end is told to stop if no answer arrives.
  std::uint8_t ended = 1;
  MV_Status engine = 0;
  // A lambda, so that each failure in it passes through the handling of lists and outputs below.
  const MV_Status st = [&]() -> MV_Status {
    if (MV_Status s = kalclient::RequestSend(trh, REQ_RNC_AttendEnum, TrPutStruct(I_PAGEKIND, &access),
                                             TrPutStruct(I_MODE, &mode), TrPutStruct<I_U8>(&w[0]),
                                             TrPutStruct<I_U8>(&w[1]), TrPutStruct<I_U8>(&w[2]),
                                             TrPutStruct<I_U32>(&volume)))
      return Fail(s, T(kCall, "PutTrRequestVarg"));
    // The answer's head is the status, the three counts, the volume and the end flag; the records
    // come behind it.
    if (MV_Status s = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct<I_U32>(&n[0]),
                                             TrGetStruct<I_U32>(&n[1]), TrGetStruct<I_U32>(&n[2]),
                                             TrGetStruct<I_U32>(&vol), TrGetStruct<I_U8>(&ended))) {
      if (trh->datleft != 0) (void)AbortTr(trh);
      return Fail(s, T(kCall, "GetTrResponseVarg"));
    }
    std::uint32_t packed = 0;
    // Without events there is nothing to measure, so the packed size is not asked for.
    if (n[0] != 0) {
      // A 64-bit product again, compared with the bytes that are really left before the first
      // record is read.
      if (GetTrStructSiz(trh, I_EVENT, &packed) != 0 || std::uint64_t{packed} * n[0] > trh->datleft)
        return kalclient::BadReply(trh, T(kCall, "GetTrDataF").c_str());
      // Has its own loop because all the events go into a list here, whereas ReadParts keeps just
      // the first.
      for (std::uint32_t i = 0; i < n[0]; ++i) {
        KalEvent e{};
        if (MV_Status s = GetTrDataF(trh, I_EVENT, &e)) return Fail(s, T(kCall, "GetTrDataF"));
        if (events != nullptr && kalclient::ListAddPadded(*events, &e.xEventId, &e, sizeof e) != 0) {
          (void)AbortTr(trh);
          return Fail(KAL_LIST_ADD_FAILED, T(kCall, "Can't add to List"));
        }
      }
    }
    // The event count is set to 0 because the events have been read above; ReadParts then starts
    // at the instances.
    const std::uint32_t rest[3] = {0, n[1], n[2]};
    if (MV_Status s = ReadParts(trh, kCall, rest, nullptr, instances != nullptr ? *instances : nullptr,
                                attendances != nullptr ? *attendances : nullptr))
      return s;
    return engine;
  }();
  if (st != 0) {
    // CAL_RD_PAGE_TOO_SMALL destroys the wanted lists and clears their handles, even lists that
    // the caller brought along. After any other failure the lists stay with the caller, perhaps
    // partly filled.
    for (MV_ListHandle* l : {events, instances, attendances})
      if (l != nullptr && *l != nullptr && st == CAL_RD_PAGE_TOO_SMALL) {
        (void)MV_ListDestroy(l);
        *l = nullptr;
      }
    // vol and ended keep the answer's values when the page was too small; every other failure puts
    // them back to 0 and 1.
    if (st != CAL_RD_PAGE_TOO_SMALL) {
      vol = 0;
      ended = 1;
    }
  }
  if (minVol != nullptr) *minVol = vol;
  if (end != nullptr) *end = ended;
  return st;
}
MV_Status RNC_AttendEnum(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, std::uint32_t volume,
                         MV_ListHandle* events, MV_ListHandle* instances, MV_ListHandle* attendances,
                         std::uint8_t* end) {
  // The volume goes straight into ba->minVol, so this version has no output for it and each call
  // overwrites the earlier value.
  return do_RNC_AttendEnum(Trh(ba), access, mode, volume, events, instances, attendances, &ba->minVol, end);
}

// length works both ways: on entry it is the number of bytes at data, on return the number echoed.
// It must not be null, and echo needs room for as many bytes as are sent.
MV_Status do_RNC_ServerEcho(TrHandle trh, std::uint32_t access, std::uint32_t mode, std::uint16_t node,
                            const void* data, void* echo, std::uint32_t* length, std::uint32_t* word) {
  // Kept apart because it is needed as the reading limit and for the comparison after the answer.
  const std::uint32_t sent = *length;
  if (MV_Status st = kalclient::RequestSend(trh, REQ_RNC_ServerEcho, TrPutStruct(I_PAGEKIND, &access),
                                            TrPutStruct(I_MODE, &mode), TrPutStruct(I_NODEID, &node),
                                            TrPutBinary(data, sent)))
    return Fail(st, "do_RNC_ServerEcho: PutTrRequestVarg");
  MV_Status engine = 0;
  std::uint32_t w = 0, got = 0;
  const MV_Status st = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct<I_U32>(&w),
                                              TrGetBinary(echo, &got, sent));
  // An echo longer than what was sent is reported as a length error in place of the engine's
  // status, and length and word are still handed back.
  if (st == TR_BINARY_TOO_BIG) {
    if (trh->datleft != 0) (void)AbortTr(trh);
    engine = KAL_ECHO_LENGTH;
  } else if (st != 0) {
    // Other reading failures return at once and leave length and word untouched.
    if (trh->datleft != 0) (void)AbortTr(trh);
    return Fail(st, "do_RNC_ServerEcho: GetTrResponseVarg");
  } else if (engine == 0 && access != KAL_RNC_CANCEL && got != sent) {
    // With 64 bytes sent, 60 returned and no engine error, the result is KAL_ECHO_LENGTH; with
    // KAL_RNC_CANCEL the 60 bytes are accepted. Just the lengths are compared, not the bytes.
    engine = KAL_ECHO_LENGTH;
  }
  *length = got;
  if (word != nullptr) *word = w;
  return engine;
}
MV_Status RNC_ServerEcho(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, std::uint16_t node,
                         const void* data, void* echo, std::uint32_t* length, std::uint32_t* word) {
  return do_RNC_ServerEcho(Trh(ba), access, mode, node, data, echo, length, word);
}

MV_Status do_RNC_ServerKill(TrHandle trh, std::uint32_t access, std::uint32_t mode, std::uint16_t node,
                            std::uint32_t* word) {
  // Starts at 0 and is handed back whatever the status, so a failed request gives a word of 0.
  std::uint32_t w = 0;
  const MV_Status st =
      Request(trh, REQ_RNC_ServerKill,
              {TrPutStruct(I_PAGEKIND, &access), TrPutStruct(I_MODE, &mode), TrPutStruct(I_NODEID, &node)},
              {TrGetStruct<I_U32>(&w)}, "do_RNC_ServerKill: PutTrRequestVarg",
              "do_RNC_ServerKill: GetTrResponseVarg");
  if (word != nullptr) *word = w;
  return st;
}
MV_Status RNC_ServerKill(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, std::uint16_t node,
                         std::uint32_t* word) {
  return do_RNC_ServerKill(Trh(ba), access, mode, node, word);
}

// Does not use EventRead, which expects the counts at the start of the head, while this answer
// puts the connection request word before them.
MV_Status RNC_EventGetById(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const XEventId* event,
                           KalEvent* record, MV_ListHandle* instances, MV_ListHandle* attendances,
                           std::uint32_t* word) {
  // The same three flags as in the other event reads, here with the record in the first place.
  const std::uint8_t w[3] = {Wanted(record), Wanted(instances), Wanted(attendances)};
  const TrPutItem in[] = {TrPutStruct(I_PAGEKIND, &access), TrPutStruct(I_MODE, &mode),
                          TrPutStruct(I_XEVENTID, event),   TrPutStruct<I_U8>(&w[0]),
                          TrPutStruct<I_U8>(&w[1]),         TrPutStruct<I_U8>(&w[2])};
  // The word comes first; the counts follow it.
  std::uint32_t head[4] = {};
  TrHandle trh = Trh(ba);
  Lists lists{instances, attendances};
  // Done before sending, so a list of the wrong shape costs no request.
  if (MV_Status st = lists.Make("RNC_EventGetById")) return st;
  // The fixed array is copied to make room for the closing TrPutEnd.
  std::vector<TrPutItem> put(std::begin(in), std::end(in));
  put.push_back(TrPutEnd());
  if (MV_Status st = kalclient::RequestSend(trh, REQ_RNC_EventGetById, std::span<const TrPutItem>(put)))
    return Fail(st, "RNC_EventGetById: PutTrRequestVarg");
  MV_Status engine = 0;
  if (MV_Status st = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct<I_U32>(&head[0]),
                                            TrGetStruct<I_U32>(&head[1]), TrGetStruct<I_U32>(&head[2]),
                                            TrGetStruct<I_U32>(&head[3]))) {
    if (trh->datleft != 0) (void)AbortTr(trh);
    return Fail(st, "RNC_EventGetById: GetTrResponseVarg");
  }
  // Stored before the parts are read, so the caller has the word even if a part fails or the
  // engine refused.
  if (word != nullptr) *word = head[0];
  // head + 1 steps over the word: head[1], head[2] and head[3] are the event, instance and
  // attendance counts.
  if (MV_Status st = ReadParts(trh, "RNC_EventGetById", head + 1, record, instances ? *instances : nullptr,
                               attendances ? *attendances : nullptr))
    return st;
  return engine;
}

MV_Status do_RNC_TimeZoneForItemGet(TrHandle trh, std::uint32_t access, std::uint32_t mode, const XItemId* item,
                                    char* first, char* second, std::uint32_t* word) {
  std::uint32_t w = 0;
  // Zero-filled local buffers take the two texts, so the caller's are not touched before the
  // answer has been accepted.
  char a[KAL_TIME_ZONE_NAME_SIZE] = {}, b[KAL_TIME_ZONE_NAME_SIZE] = {};
  if (MV_Status st = kalclient::RequestSend(trh, REQ_RNC_TimeZoneForItemGet, TrPutStruct(I_PAGEKIND, &access),
                                            TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, item)))
    return Fail(st, "do_RNC_TimeZoneForItemGet: PutTrRequestVarg");
  MV_Status engine = 0;
  const MV_Status st = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct<I_U32>(&w),
                                              TrGetString(a), TrGetString(b));
  // As in the mail post, TR_NULL_STRING beside an engine error is no failure of its own: the
  // function goes on and returns the engine's status.
  if (st != 0 && !(st == TR_NULL_STRING && engine != 0)) {
    if (trh->datleft != 0) (void)AbortTr(trh);
    return Fail(st, "do_RNC_TimeZoneForItemGet: GetTrResponseVarg");
  }
  if (word != nullptr) *word = w;
  // Copies the whole array and not just up to the NUL, so each buffer passed in must have
  // KAL_TIME_ZONE_NAME_SIZE bytes.
  if (first != nullptr) std::memcpy(first, a, sizeof a);
  if (second != nullptr) std::memcpy(second, b, sizeof b);
  return engine;
}
MV_Status RNC_TimeZoneForItemGet(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const XItemId* item,
                                 char* first, char* second, std::uint32_t* word) {
  return do_RNC_TimeZoneForItemGet(Trh(ba), access, mode, item, first, second, word);
}

// words, nodes and times are read at fixed positions, so the arrays must really have 3, 2 and 4
// elements. A null items list is sent as a count of 0.
MV_Status do_AttendSelectOnBehalf(TrHandle trh, std::uint32_t mode, const XItemId* item,
                                  const std::uint32_t words[3], const std::uint16_t nodes[2],
                                  const std::uint32_t times[4], MV_ListHandle items, std::uint32_t* setId,
                                  std::uint32_t* count) {
  static constexpr const char* kCall = "do_AttendSelectOnBehalf";
  if (trh == TR_NULL) return Fail(KAL_NULL_HANDLE, T(kCall, "transaction handle NULL"));
  // Checked up front because the answer is read straight into setId.
  if (setId == nullptr) return Fail(KAL_NO_SETID_PTR, T(kCall, "setid pointer NULL"));
  std::uint32_t n = 0;
  if (items != nullptr) {
    std::uint32_t idSize = 0;
    // The list checks have separate status codes, so the caller can tell a bad list from one whose
    // ids have the wrong size.
    if (MV_ListGetIdSize(items, &idSize) != 0)
      return Fail(KAL_BAD_ITEM_LIST, T(kCall, "GetListIdSize: Bad item list"));
    if (idSize != sizeof(XItemId)) return Fail(KAL_ITEM_LIST_ID_SIZE, T(kCall, "Item list bad id size"));
    if (MV_ListGetElemNum(items, &n) != 0) return Fail(KAL_BAD_ITEM_LIST, T(kCall, "Can't get num element"));
  }
  std::uint32_t size = 0;
  // One mode, one item, three masks, two nodes, four times, the count and n ids: the same tally as
  // the puts below, and the two must be changed together.
  if (MV_Status st = GetTrSizeOfDataFVarg(trh, &size, TrSizeStruct(I_MODE, 1), TrSizeStruct(I_XITEMID, 1),
                                          TrSizeStruct(I_MASK, 3), TrSizeStruct(I_NODEID, 2),
                                          TrSizeStruct(I_TIME, 4), TrSizeStruct(I_U32, 1),
                                          TrSizeStruct(I_XITEMID, n)))
    return Fail(st, T(kCall, "GetTrSizeOfDataFVarg"));
  if (MV_Status st = kalclient::RequestOpen(trh, REQ_dbAttendSelectOnBehalf, size))
    return Fail(st, T(kCall, "PutTrRequest"));
  // The elements are put one by one in index order; the count comes last, right before the ids it
  // describes.
  if (MV_Status st = PutTrDataFVarg(trh, TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, item),
                                    TrPutStruct(I_MASK, &words[0]), TrPutStruct(I_MASK, &words[1]),
                                    TrPutStruct(I_MASK, &words[2]), TrPutStruct(I_NODEID, &nodes[0]),
                                    TrPutStruct(I_NODEID, &nodes[1]), TrPutStruct(I_TIME, &times[0]),
                                    TrPutStruct(I_TIME, &times[1]), TrPutStruct(I_TIME, &times[2]),
                                    TrPutStruct(I_TIME, &times[3]), TrPutStruct<I_U32>(&n)))
    return Fail(st, T(kCall, "PutTrDataFVarg"));
  // n was fixed when the size was worked out, so exactly that many ids are taken, and an early end
  // of the list is an error.
  for (std::uint32_t i = 0; i < n; ++i) {
    XItemId id{};
    if (MV_Status st = i == 0 ? MV_ListGetFirst(items, &id, nullptr) : MV_ListGetNext(items, &id, nullptr))
      return Fail(st, T(kCall, i == 0 ? "MV_ListGetFirst" : "MV_ListGetNext"));
    if (MV_Status st = PutTrDataF(trh, I_XITEMID, &id)) return Fail(st, T(kCall, "PutTrDataF"));
  }
  MV_Status engine = 0;
  std::uint32_t c = 0;
  // setId is filled directly, whatever the engine's status says, so check the returned status
  // before using it.
  if (MV_Status st = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct(I_SETID, setId),
                                            TrGetStruct<I_U32>(&c)))
    return Fail(st, T(kCall, "GetTrResponseVarg"));
  if (count != nullptr) *count = c;
  return engine;
}
MV_Status AttendSelectOnBehalf(BaseAccess* ba, std::uint32_t mode, const XItemId* item,
                               const std::uint32_t words[3], const std::uint16_t nodes[2],
                               const std::uint32_t times[4], MV_ListHandle items, std::uint32_t* setId,
                               std::uint32_t* count) {
  return do_AttendSelectOnBehalf(Trh(ba), mode, item, words, nodes, times, items, setId, count);
}

MV_Status do_EventGetByIdOnBehalf(TrHandle trh, std::uint32_t mode, const XEventId* event, const XItemId* item,
                                  KalEvent* record, MV_ListHandle* instances, MV_ListHandle* attendances) {
  if (trh == TR_NULL) return Fail(KAL_NULL_HANDLE, "do_EventGetByIdOnBehalf: transaction handle NULL");
  // Built from the pointers before EventRead creates any list; creating one changes the handle and
  // not the pointer, so the flags hold.
  const std::uint8_t w[3] = {Wanted(record), Wanted(instances), Wanted(attendances)};
  const TrPutItem in[] = {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XEVENTID, event), TrPutStruct(I_XITEMID, item),
                          TrPutStruct<I_U8>(&w[0]),   TrPutStruct<I_U8>(&w[1]),       TrPutStruct<I_U8>(&w[2])};
  // The head is just the three counts, which is what EventRead needs to find the parts.
  std::uint32_t head[3] = {};
  return EventRead(trh, REQ_dbEventGetByIdOnBehalf, "do_EventGetByIdOnBehalf", in, head, record,
                   {instances, attendances});
}

MV_Status do_EventGetByXEvInstAttId(TrHandle trh, std::uint32_t mode, std::uint32_t access, XAttendeeId attendee,
                                    XItemId item, KalEvent* record, MV_ListHandle* instances,
                                    MV_ListHandle* attendances, std::uint32_t* first, std::uint32_t* second) {
  if (trh == TR_NULL) return Fail(KAL_NULL_HANDLE, "do_EventGetByXEvInstAttId: transaction handle NULL");
  // Two more flags than in the other event reads, for the two single values, which are asked for
  // one by one.
  const std::uint8_t w[5] = {Wanted(record), Wanted(instances), Wanted(attendances), Wanted(first),
                             Wanted(second)};
  const TrPutItem in[] = {
      TrPutStruct(I_MODE, &mode),    TrPutStruct(I_PAGEKIND, &access), TrPutStruct(I_XATTENDEEID, &attendee),
      TrPutStruct(I_XITEMID, &item), TrPutStruct<I_U8>(&w[0]),         TrPutStruct<I_U8>(&w[1]),
      TrPutStruct<I_U8>(&w[2]),      TrPutStruct<I_U8>(&w[3]),         TrPutStruct<I_U8>(&w[4])};
  // Counts of the three parts, the two values, the connection request word.
  std::uint32_t head[6] = {};
  // The parts follow all six words: read the words first, then the parts.
  Lists lists{instances, attendances};
  // Makes the missing lists before the request, as EventRead does.
  if (MV_Status st = lists.Make("do_EventGetByXEvInstAttId")) return st;
  std::vector<TrPutItem> put(std::begin(in), std::end(in));
  put.push_back(TrPutEnd());
  if (MV_Status st = kalclient::RequestSend(trh, REQ_EventGetByXAttendeeId, std::span<const TrPutItem>(put)))
    return Fail(st, "do_EventGetByXEvInstAttId: PutTrRequestVarg");
  MV_Status engine = 0;
  std::vector<TrGetItem> get = {TrGetStruct<I_ERRCODE>(&engine)};
  // The six words are read in array order. The last one is not handed to the caller, but it has to
  // be taken since the parts begin behind it.
  for (std::uint32_t& v : head) get.push_back(TrGetStruct<I_U32>(&v));
  get.push_back(TrGetEnd());
  if (MV_Status st = kalclient::ResponseGet(trh, std::span<const TrGetItem>(get))) {
    if (trh->datleft != 0) (void)AbortTr(trh);
    return Fail(st, "do_EventGetByXEvInstAttId: GetTrResponseVarg");
  }
  // ReadParts looks at the first three elements of head alone, so the values behind them do no
  // harm.
  if (MV_Status st = ReadParts(trh, "do_EventGetByXEvInstAttId", head, record, instances ? *instances : nullptr,
                               attendances ? *attendances : nullptr))
    return st;
  // The two values are handed over on success; after a refusal the caller's variables keep what
  // they had.
  if (engine == 0) {
    if (first != nullptr) *first = head[3];
    if (second != nullptr) *second = head[4];
  }
  return engine;
}
MV_Status EventGetByXEvInstAttId(BaseAccess* ba, std::uint32_t mode, std::uint32_t access, XAttendeeId attendee,
                                 XItemId item, KalEvent* record, MV_ListHandle* instances,
                                 MV_ListHandle* attendances, std::uint32_t* first, std::uint32_t* second) {
  return do_EventGetByXEvInstAttId(Trh(ba), mode, access, attendee, item, record, instances, attendances, first,
                                   second);
}

// Sends an event with its streams, instances and attendances in one request. Two pairs of lists
// run in parallel: element i of a time list belongs to element i of its record list.
MV_Status do_FullEventAddLite(TrHandle trh, std::uint32_t mode, KalEvent event, std::uint32_t eventTime,
                              std::uint32_t stream, MV_ListHandle streams, MV_ListHandle instances,
                              MV_ListHandle instanceTimes, MV_ListHandle attendances,
                              MV_ListHandle attendanceTimes, XAttendeeId attendee) {
  static constexpr const char* kCall = "do_FullEventAddLite";
  if (trh == TR_NULL) return Fail(KAL_NULL_HANDLE, T(kCall, "transaction handle NULL"));
  // This order fixes the indexes used below: n[0] streams, n[1] and n[2] instances and their
  // times, n[3] and n[4] attendances and theirs.
  MV_ListHandle lists[5] = {streams, instances, instanceTimes, attendances, attendanceTimes};
  std::uint32_t n[5] = {};
  static constexpr const char* kCount[5] = {"MV_ListGetElemNum(0)", "MV_ListGetElemNum(1)", "MV_ListGetElemNum(2)",
                                            "MV_ListGetElemNum(3)", "MV_ListGetElemNum(4)"};
  // The number in the step text tells which of the five lists could not be counted.
  for (int i = 0; i < 5; ++i)
    if (MV_Status st = MV_ListGetElemNum(lists[i], &n[i])) return Fail(st, T(kCall, kCount[i]));
  // One count is sent for each pair, so 3 instances with 2 times could not be matched up and are
  // refused before the request is opened.
  if (n[1] != n[2]) return Fail(KAL_LITE_INSTANCES, T(kCall, "instance list and time list differ"));
  if (n[3] != n[4]) return Fail(KAL_LITE_ATTENDANCES, T(kCall, "attendance list and time list differ"));
  // The lists are the caller's: their elements must be what is read out
  // of them, or the reads would run past the records.
  auto words = [](MV_ListHandle l) {
    // These lists keep their value as the id, which is read into a 32-bit variable, so the id size
    // must be exactly that.
    std::uint32_t id = 0;
    return MV_ListGetIdSize(l, &id) == 0 && id == sizeof(std::uint32_t);
  };
  auto records = [](MV_ListHandle l, std::uint32_t size) {
    // For the records it is the data part that counts: it is copied into a struct of this size.
    std::uint32_t d = 0;
    return MV_ListGetDataSize(l, &d) == 0 && d == size;
  };
  if (!words(streams) || !words(instanceTimes) || !words(attendanceTimes) ||
      !records(instances, sizeof(KalInstance)) || !records(attendances, sizeof(KalEventAttend)))
    return Fail(KAL_BAD_LIST, T(kCall, "list shape"));
  std::uint32_t size = 0;
  // With 2 streams, 3 instances and 4 attendances this counts 1 + 3 + 4 = 8 times and 1 + 2 = 3
  // stream ids, the extra one in each being the event's own. The tally must match the puts below.
  if (MV_Status st = GetTrSizeOfDataFVarg(trh, &size, TrSizeStruct(I_MODE, 1), TrSizeStruct(I_EVENT, 1),
                                          TrSizeStruct(I_TIME, 1 + n[1] + n[3]),
                                          TrSizeStruct(I_STREAMID, 1 + n[0]), TrSizeStruct(I_XATTENDEEID, 1),
                                          TrSizeStruct(I_U32, 3), TrSizeStruct(I_INSTANCE, n[1]),
                                          TrSizeStruct(I_EVENTATTEND, n[3])))
    return Fail(st, T(kCall, "GetTrSizeOfDataFVarg"));
  if (MV_Status st = kalclient::RequestOpen(trh, REQ_dbFullEventAddLite, size))
    return Fail(st, T(kCall, "PutTrRequest"));
  // Three counts go out for five lists: n[2] and n[4] equal n[1] and n[3] and are left out.
  if (MV_Status st = PutTrDataFVarg(trh, TrPutStruct(I_MODE, &mode), TrPutStruct(I_EVENT, &event),
                                    TrPutStruct(I_TIME, &eventTime), TrPutStruct(I_STREAMID, &stream),
                                    TrPutStruct(I_XATTENDEEID, &attendee), TrPutStruct<I_U32>(&n[0]),
                                    TrPutStruct<I_U32>(&n[1]), TrPutStruct<I_U32>(&n[3])))
    return Fail(st, T(kCall, "PutTrDataFVarg"));
  // The streams follow the head directly, before any record.
  for (std::uint32_t i = 0; i < n[0]; ++i) {
    std::uint32_t id = 0;
    if (MV_Status st = i == 0 ? MV_ListGetFirst(streams, &id, nullptr) : MV_ListGetNext(streams, &id, nullptr))
      return Fail(st, T(kCall, i == 0 ? "MV_ListGetFirst(0)" : "MV_ListGetNext(0)"));
    if (MV_Status st = PutTrDataF(trh, I_STREAMID, &id)) return Fail(st, T(kCall, "PutTrDataF(0)"));
  }
  // The records beside their time stamps, pair by pair.
  auto pairs = [&](MV_ListHandle recs, MV_ListHandle times, std::uint32_t count, std::uint32_t structid,
                   auto record) -> MV_Status {
    std::uint32_t idSize = 0;
    (void)MV_ListGetIdSize(recs, &idSize);  // read and checked before the request
    // The id size of the record lists was not compared with a fixed one, so the buffer takes its
    // size from the list. The ids read into it are not sent.
    std::vector<std::uint8_t> id(idSize);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t time = 0;
      // Both lists are stepped once per round, which keeps record and time together. record is the
      // lambda's own copy and is overwritten each time.
      if (MV_Status st = i == 0 ? MV_ListGetFirst(recs, id.data(), &record)
                                : MV_ListGetNext(recs, id.data(), &record))
        return Fail(st, T(kCall, i == 0 ? "MV_ListGetFirst(1)" : "MV_ListGetNext(1)"));
      if (MV_Status st = i == 0 ? MV_ListGetFirst(times, &time, nullptr) : MV_ListGetNext(times, &time, nullptr))
        return Fail(st, T(kCall, i == 0 ? "MV_ListGetFirst(2)" : "MV_ListGetNext(2)"));
      // The order is record, time, record, time and so on, not all records followed by all times.
      if (MV_Status st = PutTrDataF(trh, structid, &record)) return Fail(st, T(kCall, "PutTrDataF(1)"));
      if (MV_Status st = PutTrDataF(trh, I_TIME, &time)) return Fail(st, T(kCall, "PutTrDataF(2)"));
    }
    return 0;
  };
  // Instances go before attendances, in the order of their counts in the head. The empty struct
  // passed last just sets the type to read into.
  if (MV_Status st = pairs(instances, instanceTimes, n[1], I_INSTANCE, KalInstance{})) return st;
  if (MV_Status st = pairs(attendances, attendanceTimes, n[3], I_EVENTATTEND, KalEventAttend{})) return st;
  MV_Status engine = 0;
  // The answer is the status alone, with no records behind it.
  if (MV_Status st = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine)))
    return Fail(st, T(kCall, "GetTrResponseVarg"));
  return engine;
}

MV_Status do_EventModifiedLite(TrHandle trh, std::uint32_t mode, KalEvent event, std::uint32_t time,
                               std::uint32_t commentStream, std::uint32_t attachmentStream) {
  if (trh == TR_NULL) return Fail(KAL_NULL_HANDLE, "do_EventModifiedLite: transaction handle NULL");
  // Two stream ids follow the time, the comment's before the attachment's; both have the same
  // type, so their order alone tells them apart.
  return Request(trh, REQ_dbEventModifiedLite,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_EVENT, &event), TrPutStruct(I_TIME, &time),
                  TrPutStruct(I_STREAMID, &commentStream), TrPutStruct(I_STREAMID, &attachmentStream)},
                 {}, "do_EventModifiedLite: PutTrRequestVarg", "do_EventModifiedLite: GetTrResponseVarg");
}

MV_Status do_InstanceModifiedLite(TrHandle trh, std::uint32_t mode, KalInstance instance, std::uint32_t time,
                                  std::uint32_t stream) {
  if (trh == TR_NULL) return Fail(KAL_NULL_HANDLE, "do_InstanceModifiedLite: transaction handle NULL");
  // Like the event version, but with an instance record and a single stream id.
  return Request(trh, REQ_dbInstanceModifiedLite,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_INSTANCE, &instance), TrPutStruct(I_TIME, &time),
                  TrPutStruct(I_STREAMID, &stream)},
                 {}, "do_InstanceModifiedLite: PutTrRequestVarg", "do_InstanceModifiedLite: GetTrResponseVarg");
}

MV_Status do_RemoteEventDeleteById(TrHandle trh, std::uint32_t mode, XEventId event, std::uint16_t instance,
                                   XItemId item, std::uint32_t time) {
  if (trh == TR_NULL) return Fail(KAL_NULL_HANDLE, "do_RemoteEventDeleteById: transaction handle NULL");
  // The ids arrive by value, so the items point at copies that live until Request is done. The
  // layout matches the call's own items in RNC_EventDeleted, with the mode in front.
  return Request(trh, REQ_dbRemoteEventDeleteById,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XEVENTID, &event),
                  TrPutStruct(I_INSTANCEID, &instance), TrPutStruct(I_XITEMID, &item), TrPutStruct(I_TIME, &time)},
                 {}, "do_RemoteEventDeleteById: PutTrRequestVarg", "do_RemoteEventDeleteById: GetTrResponseVarg");
}

MV_Status do_AttendUpdate(TrHandle trh, std::uint32_t mode, const KalEventAttend* attendance, std::uint32_t time) {
  // attendance is passed on as a pointer and has to point to a full record until Request returns.
  return Request(trh, REQ_dbAttendeeUpdate,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_EVENTATTEND, attendance), TrPutStruct(I_TIME, &time)},
                 {}, "AttendUpdate: PutTrRequestVarg", "do_AttendUpdate: GetTrResponseVarg");
}
MV_Status AttendUpdate(BaseAccess* ba, std::uint32_t mode, const KalEventAttend* attendance, std::uint32_t time) {
  return do_AttendUpdate(Trh(ba), mode, attendance, time);
}
