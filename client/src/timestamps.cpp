// Time stamps and the packed key.

#include "client/timestamps.h"

#include <cstring>
#include <string>

#include "client/status.h"
#include "client_internal.h"
#include "protocol/tr_struct.h"

using kalclient::Fail;
using kalclient::Request;
using kalclient::Trh;

namespace {

constexpr std::uint32_t kTimeStampListFlags = 8;
constexpr std::uint32_t kAgendaKey = 310;
constexpr std::uint32_t kKindField = 309;

// Converts the key field between host form and wire image.
MV_Status Convert(TrHandle trh, KalTimeStamp* rec, std::uint32_t direction, const char* infoText,
                  const char* packText) {
  // A kind without a wire structure is no error: the key bytes stay exactly as they are.
  const std::uint32_t type = TimeStampKeyType(rec->type);
  if (type == 0) return 0;
  // The conversion cannot read and write rec->id at once, so the source moves to an aligned copy.
  // The field is then cleared, so that bytes beyond a shorter result are zero. From here on a
  // failure leaves the record without its old key.
  alignas(8) std::uint8_t work[sizeof rec->id];
  std::memcpy(work, rec->id, sizeof work);
  std::memset(rec->id, 0, sizeof rec->id);
  TrStructDesc d;
  if (MV_Status st = GetTrStructInfo(trh, type, &d)) return Fail(st, infoText);
  alignas(8) std::uint8_t host[sizeof rec->id] = {};
  MV_Status st = 0;
  // Packing writes straight into the record, bounded by the size of the field. Unpacking goes
  // through an aligned host buffer, and the record receives the result only when Packer succeeded.
  if (direction == TR_PACK) {
    st = Packer(d.format, work, d.hostsiz, rec->id, sizeof rec->id, TR_PACK);
  } else {
    st = Packer(d.format, host, d.hostsiz, work, d.packsiz, TR_UNPACK);
    if (st == 0) std::memcpy(rec->id, host, d.hostsiz);
  }
  if (st != 0) return Fail(st, packText);
  return 0;
}

// Shared by add and update. The key is packed inside the caller's own record, so after the call
// rec->id holds the wire image and not the host form.
MV_Status Write(BaseAccess* ba, kalclient::RequestCode code, const char* call, std::uint32_t mode,
                KalTimeStamp* rec) {
  const std::string c = call;
  if (MV_Status st = kalapi_TimeStampPack(Trh(ba), rec)) return Fail(st, c + ": kalapi_TimeStampPack()");
  return Request(Trh(ba), code, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_TIMESTAMP, rec)}, {},
                 (c + ": error in PutTrRequesVarg(...)").c_str(), (c + ": GetTrResponseVarg").c_str());
}

// Gives how many bytes do_TimeStampGet reads from the caller's key. The kinds must stay in step
// with TimeStampKeyType: a kind known to just one of the two would be copied but not converted, or
// converted without having been copied.
std::uint32_t HostKeySize(std::uint32_t kind) {
  switch (kind) {
    case KAL_TS_TASK: return sizeof(KalXId);
    case KAL_TS_ITEM: return sizeof(KalXItemId);
    case KAL_TS_EVENT: return sizeof(KalXId);
    case KAL_TS_INSTANCE: return sizeof(KalXInstanceId);
    case KAL_TS_ATTENDANCE: return sizeof(KalXAttendeeId);
    case KAL_TS_AGENDA: return sizeof(KalAgendaKey);
    case KAL_TS_SECURITY: return sizeof(KalSecurityKey);
    default: return 0;
  }
}

}  // namespace

// The result 0 means that there is nothing to convert, and Convert then returns success at once.
std::uint32_t TimeStampKeyType(std::uint32_t kind) {
  switch (kind) {
    case KAL_TS_TASK: return I_XTSKID;
    case KAL_TS_ITEM: return I_XITEMID;
    case KAL_TS_EVENT: return I_XEVENTID;
    case KAL_TS_INSTANCE: return I_XINSTANCEID;
    case KAL_TS_ATTENDANCE: return I_XATTENDEEID;
    case KAL_TS_AGENDA: return kAgendaKey;
    case KAL_TS_SECURITY: return I_SECURITYKEY;
    default: return 0;
  }
}

MV_Status kalapi_TimeStampPack(TrHandle trh, KalTimeStamp* rec) {
  return Convert(trh, rec, TR_PACK, "kalapi_TimeStampPack: GetTrStructInfo", "kalapi_TimeStampPack: Packer");
}

MV_Status kalapi_TimeStampUnPack(TrHandle trh, KalTimeStamp* rec) {
  return Convert(trh, rec, TR_UNPACK, "kalapi_TimeStampUnPack: GetTrStructInfo", "kalapi_TimeStampUnPack: Packer");
}

MV_Status TimeStampAdd(BaseAccess* ba, std::uint32_t mode, KalTimeStamp* rec) {
  return Write(ba, REQ_dbTimeStampAdd, "TimeStampAdd", mode, rec);
}

MV_Status TimeStampUpdate(BaseAccess* ba, std::uint32_t mode, KalTimeStamp* rec) {
  return Write(ba, REQ_dbTimeStampUpdate, "TimeStampUpdate", mode, rec);
}

MV_Status do_TimeStampGet(TrHandle trh, std::uint32_t mode, const void* key, std::uint32_t kind,
                          std::uint32_t* time) {
  // Cleared before anything can fail, so a failure on the way leaves 0 and not an old time.
  if (time != nullptr) *time = 0;
  KalTimeStamp rec{};
  rec.type = kind;
  // The key must point to the host structure that belongs to kind, because the copy length is
  // chosen from kind alone. An unknown kind copies nothing and leaves the id zero.
  std::memcpy(rec.id, key, HostKeySize(kind));
  if (MV_Status st = kalapi_TimeStampPack(trh, &rec)) return Fail(st, "TimeStampGet: kalapi_TimeStampPack()");
  // The same record is sent and then received into. The answer therefore overwrites the packed
  // key, which is why the record has to be unpacked again below.
  const MV_Status st = Request(trh, REQ_dbTimeStampGet,
                               {TrPutStruct(I_MODE, &mode), TrPutStruct(I_TIMESTAMP, &rec)},
                               {TrGetStruct(I_TIMESTAMP, &rec)}, "TimeStampGet: error in PutTrRequesVarg(...)",
                               "TimeStampGet: GetTrResponseVarg");
  // A failure that is not an API status ends here with the time still 0. With an API status the
  // record is still unpacked and its time handed over, and that status is returned at the end.
  if (st != 0 && !IsApiStatus(st)) return st;
  if (MV_Status u = kalapi_TimeStampUnPack(trh, &rec)) return Fail(u, "TimeStampGet: kalapi_TimeStampUnPack()");
  if (time != nullptr) *time = rec.time;
  return st;
}

MV_Status TimeStampGet(BaseAccess* ba, std::uint32_t mode, const void* key, std::uint32_t kind,
                       std::uint32_t* time) {
  return do_TimeStampGet(Trh(ba), mode, key, kind, time);
}

MV_Status TimeStampSelect(BaseAccess* ba, std::uint32_t mode, std::uint32_t first, std::uint32_t second,
                          std::uint32_t kind, std::uint16_t node, std::uint32_t* setId, std::uint32_t* count) {
  std::uint32_t s = 0, c = 0;
  const MV_Status st =
      Request(Trh(ba), REQ_dbTimeStampSelect,
              {TrPutStruct(I_MODE, &mode), TrPutStruct<I_U32>(&first), TrPutStruct<I_U32>(&second),
               TrPutStruct(kKindField, &kind), TrPutStruct(I_NODEID, &node)},
              {TrGetStruct(I_SETID, &s), TrGetStruct<I_U32>(&c)}, "TimeStampSelect: error in PutTrRequesVarg(...)",
              "TimeStampSelect: GetTrResponseVarg()");
  if (setId != nullptr) *setId = s;
  if (count != nullptr) *count = c;
  return st;
}

// Reads one page of a selected set. A null *list makes a new list, and passing that list in again
// with the next step adds the following page to it. The caller goes on until *end is no longer 0.
MV_Status TimeStampEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                        std::uint32_t page, MV_ListHandle* list, std::uint8_t* end) {
  TrHandle trh = Trh(ba);
  bool created = false;
  if (*list == nullptr) {
    // The whole time stamp is the list's id and there is no data part, hence a data size of 0
    // together with MV_LIST_NODATA.
    if (MV_ListCreate(list, sizeof(KalTimeStamp), 0, kTimeStampListFlags | MV_LIST_NODATA, nullptr, nullptr) !=
        0) {
      *list = nullptr;
      if (end != nullptr) *end = 1;
      return Fail(KAL_BAD_LIST, "TimeStampEnum: MV_ListCreate");
    }
    created = true;
  } else {
    std::uint32_t id = 0;
    if (MV_ListGetIdSize(*list, &id) != 0)
      return Fail(KAL_BAD_LIST, "TimeStampEnum: GetListIdSize: Bad time stamp List");
    // Records are added as ids, so a caller's list has to have ids of exactly this size.
    if (id != sizeof(KalTimeStamp)) return Fail(KAL_BAD_LIST, "TimeStampEnum: list id size (timeStamps) Bad");
  }
  // Starts as 1 so that a failure before the flag is read still tells the caller's loop to stop.
  std::uint8_t ended = 1;
  // The lambda brings each early return to the one cleanup below, which needs to know whether this
  // call made the list.
  const MV_Status st = [&]() -> MV_Status {
    std::uint32_t n = 0;
    // The engine's own status is kept apart from reading failures. It is returned after the
    // records and the end flag have been read, so nothing of the answer stays behind for the next
    // request.
    MV_Status engine = 0;
    if (MV_Status s = kalclient::RequestSend(trh, REQ_dbTimeStampEnum, TrPutStruct(I_PAGEKIND, &step),
                                             TrPutStruct(I_MODE, &mode), TrPutStruct(I_SETID, &setId),
                                             TrPutStruct<I_U32>(&page)))
      return Fail(s, "TimeStampEnum: PutTrRequestVarg");
    if (MV_Status s = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct<I_U32>(&n))) {
      // An abort is needed only while part of the answer is still unread.
      if (trh->datleft != 0) (void)AbortTr(trh);
      return Fail(s, "TimeStampEnum: GetTrResponseVarg()");
    }
    // The count comes from the wire, so it is held against the answer before the loop relies on
    // it.
    if (!kalclient::CountFits(trh, I_TIMESTAMP, n))
      return kalclient::BadReply(trh, "TimeStampEnum: GetTrDataF(TimeStampRec)");
    for (std::uint32_t i = 0; i < n; ++i) {
      KalTimeStamp rec{};
      if (MV_Status s = GetTrDataF(trh, I_TIMESTAMP, &rec))
        return Fail(s, "TimeStampEnum: GetTrDataF(TimeStampRec)");
      // This failure and the one below arise on the client's side while at least the end flag is
      // still unread, so the transaction is aborted before returning.
      if (MV_Status s = kalapi_TimeStampUnPack(trh, &rec)) {
        (void)AbortTr(trh);
        return Fail(s, "TimeStampEnum: kalapi_TimeStampUnPack()");
      }
      if (MV_ListAddTo(*list, &rec, nullptr) != 0) {
        (void)AbortTr(trh);
        return Fail(KAL_LIST_ADD_FAILED, "TimeStampEnum: Cant add to list");
      }
    }
    if (MV_Status s = GetTrDataF(trh, I_U8, &ended)) return Fail(s, "TimeStampEnum: GetTrDataF(EndOfEnum)");
    return engine;
  }();
  if (st != 0) {
    // The created flag tells a list made by this call from one the caller brought along, which may
    // already hold earlier pages.
    kalclient::DropCreated(list, created);
    ended = 1;
  }
  if (end != nullptr) *end = ended;
  return st;
}

MV_Status do_TimeStampGetCurrent(TrHandle trh, std::uint32_t mode, std::uint32_t* time) {
  *time = 0;
  // The answer goes directly into the caller's variable, so time must not be null here, unlike in
  // TimeStampGet.
  return Request(trh, REQ_TimeGetCurrent, {TrPutStruct(I_MODE, &mode)}, {TrGetStruct(I_TIME, time)},
                 "TimeStampGetCurrent: error in PutTrRequesVarg(...)", "TimeStampGetCurrent: GetTrResponseVarg()");
}

MV_Status TimeStampGetCurrent(BaseAccess* ba, std::uint32_t mode, std::uint32_t* time) {
  return do_TimeStampGetCurrent(Trh(ba), mode, time);
}
