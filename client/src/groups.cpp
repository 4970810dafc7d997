// Groups and their members.

#include "client/groups.h"

#include <string>

#include "client/status.h"
#include "client_internal.h"

using kalclient::Fail;
using kalclient::Request;
using kalclient::Trh;

// The group list's shape (GroupEnum checks a caller's list against it).
static_assert(sizeof(XGroupId) == 8 && sizeof(KalGroup) == 188);

// The new id is received in a zeroed local and copied out whatever the status is, so the caller
// must look at the status before using it. A null id just drops the value.
MV_Status GroupCreate(BaseAccess* ba, std::uint32_t mode, const KalGroup* group, XGroupId* id) {
  XGroupId got{};
  const MV_Status st = Request(Trh(ba), REQ_dbGroupCreate,
                               {TrPutStruct(I_MODE, &mode), TrPutStruct(I_GROUP, group)},
                               {TrGetStruct(I_XGROUPID, &got)}, "GroupCreate: PutTrRequestVarg (...)",
                               "GroupCreate: GetTrResponseVarg( apicode )");
  if (id != nullptr) *id = got;
  return st;
}

// Sends the members one by one after a fixed head, because their number is known only at run time.
// The list is checked in full before the request is opened, so a bad list leaves nothing half
// sent.
MV_Status GroupAddTo(BaseAccess* ba, std::uint32_t mode, const XGroupId* group, MV_ListHandle members) {
  if (members == nullptr) return Fail(KAL_MEMBER_LIST, "GroupAddTo: Member list is NULL ");
  std::uint32_t n = 0, size = 0;
  if (MV_ListGetElemNum(members, &n) != 0) return Fail(KAL_MEMBER_LIST, "GroupAddTo: Bad Member list");
  if (MV_ListGetDataSize(members, &size) != 0)
    return Fail(KAL_MEMBER_LIST, "GroupAddTo: GetListIdSize: Bad member list ");
  // Each record is read into one KalMember below, so a list with another data size would not fit
  // that buffer.
  if (size != sizeof(KalMember)) return Fail(KAL_MEMBER_LIST_SIZE, "GroupAddTo: Member List bad id size");
  if (mode != KAL_GROUP_ADD_FIRST && mode != KAL_GROUP_ADD_LAST) return KAL_GROUP_ADD_MODE;
  TrHandle trh = Trh(ba);
  std::uint32_t head = 0, one = 0;
  // The request's size must be known when it is opened. The head is one mode, one group id and the
  // member count, and n packed members are added to it: with a head of 16 bytes and members of 20,
  // three members would announce 76.
  if (MV_Status st = GetTrSizeOfDataFVarg(trh, &head, TrSizeStruct(I_MODE, 1), TrSizeStruct(I_XGROUPID, 1),
                                          TrSizeStruct(I_U32, 1)))
    return Fail(st, "GroupAddTo: Put request error");
  if (MV_Status st = GetTrStructSiz(trh, I_MEMBER, &one)) return Fail(st, "GroupAddTo: Put request error");
  if (MV_Status st = kalclient::RequestOpen(trh, REQ_dbGroupAddTo, head + n * one))
    return Fail(st, "GroupAddTo: Put request error");
  // These three values are the ones counted in head, and they precede the members. A value added
  // here must be added to the size above as well.
  if (MV_Status st =
          PutTrDataFVarg(trh, TrPutStruct(I_MODE, &mode), TrPutStruct(I_XGROUPID, group), TrPutStruct<I_U32>(&n)))
    return Fail(st, "GroupAddTo: PutTrDataFVarg( ... )");
  // The list's ids are of the caller's choosing: only the data travel.
  std::uint32_t idSize = 0;
  (void)MV_ListGetIdSize(members, &idSize);
  std::string id(idSize, '\0');
  KalMember m{};
  // An empty list starts at the end status, so no first element is asked for and the request goes
  // out with a count of zero.
  for (MV_Status g = n == 0 ? MV_LIST_END : MV_ListGetFirst(members, id.data(), &m); g != MV_LIST_END;
       g = MV_ListGetNext(members, id.data(), &m)) {
    // The announced size can no longer be met once the list fails, so the request is given up
    // instead of waiting for an answer.
    if (g != 0) {
      (void)AbortTr(trh);
      return Fail(g, "GroupAddTo: item list error on get next");
    }
    if (MV_Status st = PutTrDataF(trh, I_MEMBER, &m)) return Fail(st, "GroupAddTo: PutTrDataF( Member )");
  }
  // Two kinds of failure are kept apart: a transport failure goes through Fail with its step,
  // while the engine's own status, the first value of the answer, is returned as it is.
  if (MV_Status st = kalclient::ResponseGet(trh)) return Fail(st, "GroupAddTo: GetTrResponse");
  MV_Status engine = 0;
  if (MV_Status st = GetTrDataF(trh, I_ERRCODE, &engine)) return Fail(st, "GroupAddTo: GetTrDataF(apicode)");
  return engine;
}

// As in GroupCreate, the record is copied out on failure too, and then overwrites what the caller
// had there.
MV_Status GroupGetById(BaseAccess* ba, std::uint32_t mode, const XGroupId* id, KalGroup* group) {
  KalGroup got{};
  const MV_Status st = Request(Trh(ba), REQ_dbGroupGetById,
                               {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XGROUPID, id)},
                               {TrGetStruct(I_GROUP, &got)}, "GroupGetById: PutTrRequestVarg (...)",
                               "GroupGetById: GetTrResponseVarg( apicode )");
  if (group != nullptr) *group = got;
  return st;
}

// The answer carries no value beyond the status, hence the empty list of places to fill.
MV_Status GroupDelete(BaseAccess* ba, std::uint32_t mode, const XGroupId* id) {
  return Request(Trh(ba), REQ_dbGroupDeleteById, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XGROUPID, id)}, {},
                 "GroupDelete: PutTrRequestVarg (...)", "GroupDelete: GetTrResponseVarg( apicode )");
}

MV_Status GroupWrite(BaseAccess* ba, std::uint32_t mode, const KalGroup* group) {
  return Request(Trh(ba), REQ_dbGroupWrite, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_GROUP, group)}, {},
                 "GroupWrite: PutTrRequestVarg (...)", "GroupWrite: GetTrResponseVarg( apicode )");
}

// The set id comes back in the I_SETID form that GroupEnum sends as its setId. Both results start
// at zero and are copied out on failure as well.
MV_Status GroupSelect(BaseAccess* ba, std::uint32_t mode, std::uint32_t v1, std::uint32_t v2, std::uint32_t* setId,
                      std::uint32_t* count) {
  std::uint32_t set = 0, n = 0;
  const MV_Status st = Request(Trh(ba), REQ_dbGroupSelect,
                               {TrPutStruct(I_MODE, &mode), TrPutStruct<I_U32>(&v1), TrPutStruct<I_U32>(&v2)},
                               {TrGetStruct(I_SETID, &set), TrGetStruct<I_U32>(&n)},
                               "GroupSelect: PutTrRequestVarg (...)", "GroupSelect: GetTrResponseVarg( apicode )");
  if (setId != nullptr) *setId = set;
  if (count != nullptr) *count = n;
  return st;
}

// Fetches one page of groups into the caller's list, or into a new list when *groups is null. A
// list made here belongs to the caller on success and is dropped again on failure.
MV_Status GroupEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                    std::uint32_t pageSize, MV_ListHandle* groups, std::uint8_t* end) {
  // A list that cannot be made or taken is logged as the group list's
  // fault and returned as the library's list status.
  auto refuse = [](const char* text) {
    (void)Fail(KAL_GROUP_LIST, text);
    return KAL_BAD_LIST;
  };
  if (groups == nullptr || end == nullptr) return refuse("GroupEnum: no place for the list or the end byte");
  // Remembers who made the list, since the failure path may drop a new list but not one that the
  // caller brought.
  bool created = false;
  if (*groups == nullptr) {
    if (GroupListCreate(groups) != 0) {
      *groups = nullptr;
      return refuse("GroupEnum: GroupListCreate");
    }
    created = true;
  } else {
    // MV_ListAddTo below hands over an XGroupId and a KalGroup, so a caller's list must have
    // exactly these sizes, 8 and 188 bytes.
    std::uint32_t id = 0, data = 0;
    if (MV_ListGetIdSize(*groups, &id) != 0) return refuse("GroupEnum: GetListIdSize: Bad item List");
    if (id != sizeof(XGroupId)) return refuse("GroupEnum: Item list has bad id size");
    if (MV_ListGetDataSize(*groups, &data) != 0) return refuse("GroupEnum: GetDataSize: Bad item List");
    if (data != sizeof(KalGroup)) return refuse("GroupEnum: Item list has bad id size");
  }
  TrHandle trh = Trh(ba);
  std::uint8_t ended = 0;
  // The exchange runs in a lambda so that each of its early returns ends in the one cleanup below.
  const MV_Status st = [&]() -> MV_Status {
    if (MV_Status s = kalclient::RequestSend(trh, REQ_dbGroupEnum, TrPutStruct(I_PAGEKIND, &step),
                                             TrPutStruct(I_MODE, &mode), TrPutStruct(I_SETID, &setId),
                                             TrPutStruct<I_U32>(&pageSize)))
      return Fail(s, "GroupEnum: PutTrRequestVarg");
    if (MV_Status s = kalclient::ResponseGet(trh)) return Fail(s, "GroupEnum: GetTrResponse");
    MV_Status engine = 0;
    if (MV_Status s = GetTrDataF(trh, I_ERRCODE, &engine)) return Fail(s, "GroupEnum: GetTrDataF(apicode)");
    std::uint32_t n = 0;
    if (MV_Status s = GetTrDataF(trh, I_U32, &n)) return Fail(s, "GroupEnum: GetTrDataF numret");
    // The count comes from the reply and drives the loop, so it is held against the I_GROUP data
    // before any record is read.
    if (!kalclient::CountFits(trh, I_GROUP, n)) return kalclient::BadReply(trh, "GroupEnum: GetTrDataF numret");
    for (std::uint32_t i = 0; i < n; ++i) {
      KalGroup g{};
      if (MV_Status s = GetTrDataF(trh, I_GROUP, &g)) return Fail(s, "GroupEnum: GetTrDataF(numret)");
      // The group's own id is the list key. If adding fails, records are still unread, so the
      // transaction is aborted.
      if (MV_ListAddTo(*groups, &g.xGroupId, &g) != 0) {
        (void)AbortTr(trh);
        return Fail(KAL_LIST_ADD_FAILED, "GroupEnum: Cant add to list");
      }
    }
    // The end byte follows the records and can be read only after all n of them.
    if (MV_Status s = GetTrDataF(trh, I_U8, &ended)) return Fail(s, "GroupEnum: GetTrDataF(EndOfEnum)");
    return engine;
  }();
  // An engine refusal takes this path as well as a transport failure. The end byte is forced to 1
  // so that a caller looping until the end stops. Records already added to a caller's own list are
  // not taken out here.
  if (st != 0) {
    kalclient::DropCreated(groups, created);
    ended = 1;
  }
  *end = ended;
  return st;
}

// The braces give the order on the wire: mode, node, two masks, a plain number, then the name. The
// results are copied out whatever the status is, as in GroupSelect.
MV_Status GroupSelectByName(BaseAccess* ba, std::uint32_t mode, std::uint16_t node, const char* name,
                            std::uint32_t v1, std::uint32_t v2, std::uint32_t v3, std::uint32_t* setId,
                            std::uint32_t* count, std::uint8_t* flag) {
  std::uint32_t set = 0, n = 0;
  std::uint8_t f = 0;
  const MV_Status st = Request(Trh(ba), REQ_dbGroupSelectByName,
                               {TrPutStruct(I_MODE, &mode), TrPutStruct(I_NODEID, &node), TrPutStruct(I_MASK, &v1),
                                TrPutStruct(I_MASK, &v2), TrPutStruct<I_U32>(&v3), TrPutString(name)},
                               {TrGetStruct(I_SETID, &set), TrGetStruct<I_U32>(&n), TrGetStruct<I_U8>(&f)},
                               "GroupSelectByName: PutTrRequestVarg", "GroupSelectByName: GetTrResponseVarg");
  if (setId != nullptr) *setId = set;
  if (count != nullptr) *count = n;
  if (flag != nullptr) *flag = f;
  return st;
}
