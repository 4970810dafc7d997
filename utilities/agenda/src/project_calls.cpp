// The project calls: records, the selection and its pages.

#include <string>

#include "agenda/projects.h"
#include "base/log.h"
#include "client/status.h"
#include "client_internal.h"

using kalclient::Fail;
using kalclient::Request;
using kalclient::Trh;

namespace {

// Joins call and step into the text of a failure: "ProjectEnum" and "GetTrDataF" give
// "ProjectEnum: GetTrDataF".
std::string T(const char* call, const char* step) { return std::string(call) + ": " + step; }

// ProjectEnum passes this to ReadRecords as the key function, so the id comes from the record
// itself and not from a separate item of the reply.
KalXId ProjectKey(const KalProject& r) { return r.xProjectId; }

// A caller's list must take project records whole under project ids.
MV_Status ProjectListCheck(MV_ListHandle list) {
  // The two sizes are held to different rules. The id size must match exactly, while the data size
  // may exceed KalProject, so a list with roomier entries still passes.
  std::uint32_t idSize = 0, dataSize = 0;
  if (MV_ListGetIdSize(list, &idSize) != 0)
    return Fail(KAL_PROJECT_LIST_BAD, "ProjectEnum: MV_ListGetIdSize: Bad project list");
  if (idSize != sizeof(XProjectId)) return Fail(KAL_PROJECT_LIST_ID_SIZE, "ProjectEnum: Bad project list id size");
  if (MV_ListGetDataSize(list, &dataSize) != 0)
    return Fail(KAL_PROJECT_LIST_BAD, "ProjectEnum: MV_ListGetDataSize: Bad project list");
  if (dataSize < sizeof(KalProject))
    return Fail(KAL_PROJECT_LIST_DATA_SIZE, "ProjectEnum: Bad project list data size");
  return 0;
}

}  // namespace

// A null project is refused before anything is sent. newId, if given, is written whatever the
// status: it starts from a zeroed local, so a caller must look at the status before using the id.
MV_Status ProjectCreate(BaseAccess* ba, std::uint32_t mode, const KalProject* project, XProjectId* newId) {
  if (project == nullptr) return Fail(KAL_NO_PROJECT, "ProjectCreate: ProjectPtr is NULL");
  XProjectId made{};
  const MV_Status st = Request(Trh(ba), REQ_dbProjectCreate,
                               {TrPutStruct(I_MODE, &mode), TrPutStruct(I_PROJECT, project)},
                               {TrGetStruct(I_XPROJECTID, &made)}, "ProjectCreate: PutTrRequestVarg",
                               "ProjectCreate: GetTrResponseVarg");
  if (newId != nullptr) *newId = made;
  return st;
}

MV_Status ProjectUpdate(BaseAccess* ba, std::uint32_t mode, const KalProject* project) {
  if (project == nullptr) return Fail(KAL_NO_PROJECT, "ProjectUpdate: ProjectPtr is NULL");
  return Request(Trh(ba), REQ_dbProjectUpdate, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_PROJECT, project)}, {},
                 "ProjectUpdate: PutTrRequestVarg", "ProjectUpdate: GetTrResponseVarg");
}

MV_Status ProjectDeleteById(BaseAccess* ba, std::uint32_t mode, XProjectId id) {
  return Request(Trh(ba), REQ_dbProjectDeleteById, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XPROJECTID, &id)},
                 {}, "ProjectDeleteById: PutTrRequestVarg", "ProjectDeleteById: GetTrResponseVarg");
}

// The record is read into a zeroed local and copied out whatever the status. On failure the
// caller's old contents are therefore overwritten, and only the returned status tells whether the
// record means anything.
MV_Status ProjectGetById(BaseAccess* ba, std::uint32_t mode, XProjectId id, KalProject* project) {
  KalProject rec{};
  const MV_Status st = Request(Trh(ba), REQ_dbProjectGetById,
                               {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XPROJECTID, &id)},
                               {TrGetStruct(I_PROJECT, &rec)}, "ProjectGetById: PutTrRequestVarg",
                               "ProjectGetById: GetTrResponseVarg");
  if (project != nullptr) *project = rec;
  return st;
}

// The optional ids are turned into null ids before sending, because the request has a fixed row of
// items and each place must be filled. The order of the put and get items is the layout of the
// exchange; the two I_MASK items differ by position alone, value1 first.
MV_Status ProjectSelect(BaseAccess* ba, std::uint32_t mode, std::uint32_t value1, std::uint32_t value2,
                        const XItemId* owner, const XProjectId* project, std::uint32_t value, std::uint32_t* setId,
                        std::uint32_t* count, std::uint8_t* flag, XProjectId* last) {
  TrHandle trh = Trh(ba);
  if (trh == TR_NULL) return Fail(KAL_NULL_HANDLE, "ProjectSelectExt: transaction handle NULL");
  const XItemId o = owner != nullptr ? *owner : XItemIdNull();
  const XProjectId after = project != nullptr ? *project : XProjectId{0, 0};
  std::uint32_t s = 0, c = 0;
  std::uint8_t more = 0;
  XProjectId l{};
  const MV_Status st =
      Request(trh, REQ_dbProjectSelect,
              {TrPutStruct(I_MODE, &mode), TrPutStruct(I_MASK, &value1), TrPutStruct(I_MASK, &value2),
               TrPutStruct(I_XITEMID, &o), TrPutStruct(I_XPROJECTID, &after), TrPutStruct<I_U32>(&value)},
              {TrGetStruct(I_SETID, &s), TrGetStruct<I_U32>(&c), TrGetStruct<I_U8>(&more),
               TrGetStruct(I_XPROJECTID, &l)},
              "ProjectSelect: PutTrRequestVarg", "ProjectSelect: GetTrResponseVarg");
  // The results are held in locals up to here, so on failure the caller's variables keep what they
  // had, unlike in ProjectCreate and ProjectGetById.
  if (st != 0) return st;
  if (setId != nullptr) *setId = s;
  if (count != nullptr) *count = c;
  if (flag != nullptr) *flag = more;
  if (last != nullptr) *last = l;
  return 0;
}

// Fetches one page of a selection. A null *projects asks for a new list, which belongs to the
// caller on success; otherwise the caller's own list is checked and filled. On failure *projects
// becomes null in both cases, so a caller must keep its own copy of the handle of a list it
// supplied.
MV_Status ProjectEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                      std::uint32_t pageSize, MV_ListHandle* projects, std::uint8_t* end) {
  static constexpr const char* kCall = "ProjectEnum";
  // The end flag is set even for this refusal, so a caller looping until the end does not spin on
  // the error.
  if (projects == nullptr) {
    if (end != nullptr) *end = 1;
    return Fail(KAL_NO_PROJECT_LIST, "ProjectEnum: ProjectListPtr is NULL");
  }
  TrHandle trh = Trh(ba);
  bool created = false;
  std::uint8_t ended = 1;
  MV_Status st = 0;
  if (*projects != nullptr) {
    st = ProjectListCheck(*projects);
  } else if (ProjectListCreate(projects) != 0) {
    *projects = nullptr;
    st = Fail(KAL_BAD_LIST, "ProjectEnum: Can't create project list");
  } else {
    // Remembers who made the list: the cleanup below may destroy only one created by this call.
    created = true;
  }
  if (st == 0) {
    // The engine's own status arrives in the head of the answer but is kept aside until the
    // records have been read. Each link of the chain below runs only if the one before it gave 0,
    // and the empty branch keeps the status that ReadRecords returned.
    MV_Status engine = 0;
    std::uint32_t n = 0;
    if ((st = kalclient::RequestSend(trh, REQ_dbProjectEnum, TrPutStruct(I_PAGEKIND, &step),
                                     TrPutStruct(I_MODE, &mode), TrPutStruct(I_SETID, &setId),
                                     TrPutStruct<I_U32>(&pageSize))) != 0) {
      st = Fail(st, T(kCall, "PutTrRequestVarg"));
    } else if ((st = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct<I_U32>(&n),
                                            TrGetStruct<I_U8>(&ended))) != 0) {
      st = Fail(st, T(kCall, "GetTrResponseVarg"));
    } else if ((st = kalclient::ReadRecords<KalProject, KalXId>(trh, I_PROJECT, n, *projects, ProjectKey,
                                                                T(kCall, "GetTrDataF"),
                                                                T(kCall, "Can't add to project list"),
                                                                KAL_LIST_ADD_FAILED)) != 0) {
    } else {
      st = engine;
    }
  }
  if (st != 0) {
    // The answer may already have put 0 here before a later step failed, so the flag is forced
    // back to 1.
    ended = 1;
    if (created) (void)MV_ListDestroy(projects);
    // The place is cleared even when it held the caller's list, which
    // stays the caller's: nothing of a failed page is to be used.
    *projects = nullptr;
  }
  if (end != nullptr) *end = ended;
  return st;
}
