// Security records.

#include "client/security.h"

#include <string>

#include "client/status.h"
#include "client_internal.h"

using kalclient::Fail;
using kalclient::Request;
using kalclient::Trh;

namespace {

// Copies both ids into the key, so grantor and grantee must not be null.
KalSecurityKey Key(const XItemId* grantor, const XItemId* grantee, std::uint32_t kind) {
  return KalSecurityKey{*grantor, *grantee, kind};
}

// Common body of the requests that send a mode and a key and expect nothing but the engine's
// status. call is the name put in front of both error texts.
MV_Status KeyRequest(TrHandle trh, kalclient::RequestCode code, const char* call, std::uint32_t mode,
                     const XItemId* grantor, const XItemId* grantee, std::uint32_t kind) {
  const KalSecurityKey key = Key(grantor, grantee, kind);
  const std::string c = call;
  // The joined strings are temporaries that live until the end of this full expression, so their
  // c_str() pointers stay valid throughout Request. The key and mode are locals that outlive it as
  // well.
  return Request(trh, code, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_SECURITYKEY, &key)}, {},
                 (c + ": PutTrRequestVarg()").c_str(), (c + ": GetTrDataF(apicode)").c_str());
}

}  // namespace

// The empty out list means the answer is read for the engine's status alone, and that status is
// the result. SecurityUpdate and SecuritySetForGroup work the same way.
MV_Status SecurityCreate(BaseAccess* ba, std::uint32_t mode, const KalSecurity* rec) {
  return Request(Trh(ba), REQ_dbSecurityCreate, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_SECURITY, rec)}, {},
                 "SecurityCreate: PutTrRequestVarg()", "SecurityCreate: GetTrDataF(apicode)");
}

MV_Status SecurityUpdate(BaseAccess* ba, std::uint32_t mode, const KalSecurity* rec) {
  return Request(Trh(ba), REQ_dbSecurityUpdate, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_SECURITY, rec)}, {},
                 "SecurityUpdate: PutTrRequestVarg()", "SecurityUpdate: GetTrDataF(apicode)");
}

MV_Status SecuritySetForGroup(BaseAccess* ba, std::uint32_t mode, const KalSecurity* rec, const XGroupId* group) {
  // The items go out in the order listed, mode, record, group, so the order is part of the request
  // and must not be changed.
  return Request(Trh(ba), REQ_dbSecuritySetForGroup,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_SECURITY, rec), TrPutStruct(I_XGROUPID, group)}, {},
                 "SecuritySetForGroup: PutTrRequestVarg()", "SecuritySetForGroup: GetTrDataF(apicode)");
}

MV_Status do_SecurityGet(TrHandle trh, std::uint32_t mode, const XItemId* grantor, const XItemId* grantee,
                         std::uint32_t kind, KalSecurity* rec) {
  const KalSecurityKey key = Key(grantor, grantee, kind);
  // The answer is read with a record in it whether or not the caller wants one. A null rec
  // therefore reads into scratch, and the call can be used just for its status.
  KalSecurity scratch{};
  return Request(trh, REQ_dbSecurityGetByKey, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_SECURITYKEY, &key)},
                 {TrGetStruct(I_SECURITY, rec != nullptr ? rec : &scratch)}, "do_SecurityGet: PutTrRequestVarg()",
                 "do_SecurityGet: GetTrDataF(apicode)");
}
MV_Status SecurityGet(BaseAccess* ba, std::uint32_t mode, const XItemId* grantor, const XItemId* grantee,
                      std::uint32_t kind, KalSecurity* rec) {
  return do_SecurityGet(Trh(ba), mode, grantor, grantee, kind, rec);
}

MV_Status do_SecurityDeleteByKey(TrHandle trh, std::uint32_t mode, const XItemId* grantor, const XItemId* grantee,
                                 std::uint32_t kind) {
  // Differs from do_SecurityDeleted only in the request code and the name in the error texts.
  return KeyRequest(trh, REQ_dbSecurityDeleteByKey, "do_SecurityDeleteByKey", mode, grantor, grantee, kind);
}
MV_Status SecurityDeleteByKey(BaseAccess* ba, std::uint32_t mode, const XItemId* grantor, const XItemId* grantee,
                              std::uint32_t kind) {
  return do_SecurityDeleteByKey(Trh(ba), mode, grantor, grantee, kind);
}
MV_Status do_SecurityDeleted(TrHandle trh, std::uint32_t mode, const XItemId* grantor, const XItemId* grantee,
                             std::uint32_t kind) {
  return KeyRequest(trh, REQ_dbSecurityDeleted, "do_SecurityDeleted", mode, grantor, grantee, kind);
}
MV_Status SecurityDeleted(BaseAccess* ba, std::uint32_t mode, const XItemId* grantor, const XItemId* grantee,
                          std::uint32_t kind) {
  return do_SecurityDeleted(Trh(ba), mode, grantor, grantee, kind);
}

MV_Status do_SecuritySelect(TrHandle trh, std::uint32_t mode, std::uint32_t m1, std::uint32_t m2,
                            const XItemId* grantor, std::uint32_t* setId, std::uint32_t* count) {
  // The results are read into locals starting at 0, which lets either output pointer be null and
  // keeps unset values out of the caller's variables.
  std::uint32_t s = 0, c = 0;
  const MV_Status st = Request(trh, REQ_dbSecuritySelectForGrantor,
                               {TrPutStruct(I_MODE, &mode), TrPutStruct<I_U32>(&m1), TrPutStruct<I_U32>(&m2),
                                TrPutStruct(I_XITEMID, grantor)},
                               {TrGetStruct(I_SETID, &s), TrGetStruct<I_U32>(&c)},
                               "SecuritySelect: error in PutTrRequesVarg(...)",
                               "SecuritySelect: GetTrResponseVarg()");
  // The outputs are written even when the request failed, overwriting what the caller had, so the
  // status decides whether they mean anything.
  if (setId != nullptr) *setId = s;
  if (count != nullptr) *count = c;
  return st;
}
MV_Status SecuritySelect(BaseAccess* ba, std::uint32_t mode, std::uint32_t m1, std::uint32_t m2,
                         const XItemId* grantor, std::uint32_t* setId, std::uint32_t* count) {
  return do_SecuritySelect(Trh(ba), mode, m1, m2, grantor, setId, count);
}

// Fetches one page of records into the list. The answer is read strictly in order: engine status,
// record count, the records, then the end flag. A null *list is created here and is the caller's
// to destroy on success.
MV_Status do_SecurityEnum(TrHandle trh, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                          std::uint32_t page, MV_ListHandle* list, std::uint8_t* end) {
  bool created = false;
  // The list is keyed by KalSecurityKey and needs room for at least a KalSecurity. Wider lists are
  // accepted because exactData is false, and ListAddPadded fills the difference below.
  MV_Status st =
      kalclient::ListReady(list, &created, sizeof(KalSecurityKey), sizeof(KalSecurity), false, 0,
                           {"SecurityEnum: GetListIdSize: Bad security List", "SecurityEnum: list id size Bad",
                            "SecurityEnum: GetListIdSize: Bad item security List",
                            "SecurityEnum: list data size Bad", "SecurityEnum: MV_ListCreate"});
  if (st != 0) {
    // Failure also counts as the end, so a caller looping until the flag is set stops here.
    if (end != nullptr) *end = 1;
    return st;
  }
  std::uint8_t ended = 1;
  // The exchange runs in a lambda so that its early returns all reach the one cleanup below.
  st = [&]() -> MV_Status {
    std::uint32_t n = 0;
    MV_Status engine = 0;
    if (MV_Status s = kalclient::RequestSend(trh, REQ_dbSecurityEnum, TrPutStruct(I_PAGEKIND, &step),
                                             TrPutStruct(I_MODE, &mode), TrPutStruct(I_SETID, &setId),
                                             TrPutStruct<I_U32>(&page)))
      return Fail(s, "SecurityEnum: PutTrRequestVarg");
    if (MV_Status s = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct<I_U32>(&n))) {
      // Unread bytes of a broken answer would stand in the way of the next request on this handle.
      if (trh->datleft != 0) (void)AbortTr(trh);
      return Fail(s, "SecurityEnum: GetTrResponseVarg()");
    }
    // The count comes from the answer and drives the loop, so it is compared with the bytes left
    // first. If 1000 records of 50 packed bytes were announced, fewer than 50000 remaining bytes
    // would end in BadReply before any record is added.
    if (!kalclient::CountFits(trh, I_SECURITY, n))
      return kalclient::BadReply(trh, "SecurityEnum: GetTrDataF(security)");
    for (std::uint32_t i = 0; i < n; ++i) {
      KalSecurity rec{};
      if (MV_Status s = GetTrDataF(trh, I_SECURITY, &rec)) return Fail(s, "SecurityEnum: GetTrDataF(security)");
      // The record's own key serves as the list id. If adding fails, the remaining records and the
      // end flag are still unread, hence the abort.
      if (kalclient::ListAddPadded(*list, &rec.key, &rec, sizeof rec) != 0) {
        (void)AbortTr(trh);
        return Fail(KAL_LIST_ADD_FAILED, "SecurityEnum: Cant add to list");
      }
    }
    // The flag lies behind the last record, so it can be read only after the loop has taken all n
    // of them.
    if (MV_Status s = GetTrDataF(trh, I_U8, &ended)) return Fail(s, "SecurityEnum: GetTrDataF(EndOfEnum)");
    // The engine's status is returned only now, after the answer has been read to its end flag. If
    // it is not 0, the cleanup below treats it like any other failure.
    return engine;
  }();
  // Only a list created by this call is destroyed. One the caller brought keeps the records added
  // before the failure. The flag is forced to 1 even if the answer said there was more.
  if (st != 0) {
    kalclient::DropCreated(list, created);
    ended = 1;
  }
  if (end != nullptr) *end = ended;
  return st;
}
MV_Status SecurityEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                       std::uint32_t page, MV_ListHandle* list, std::uint8_t* end) {
  return do_SecurityEnum(Trh(ba), step, mode, setId, page, list, end);
}
