// The remote-node access handle: the node and result sets of a session's
// remote work over the connection handle, and the engine's view of the
// daemon's statuses.

#include "rnc_access.h"

#include <new>
#include <string>

#include "base/log.h"
#include "caldb/context.h"
#include "caldb/sessions.h"
#include "client/requests.h"
#include "protocol/eng_internal_status.h"
#include "protocol/eng_status.h"
#include "protocol/tr.h"

namespace {

// Keeps a session's remote-node state in a KalrncHandle and drives the connection handle below it.
// KALRNC_Request records the node that KALRNC_AccessCheck compares later steps with; KALRNC_Free
// and KALRNC_AccessReset delete the result sets before they give up the connection.
// KALRNC_ResourceLocked is the shortcut the steps share: while it holds, a single operation
// borrows the connection kept for a selection, and check, request and free leave the state alone.
// Expected daemon statuses are translated and returned unlogged, while other failures are logged
// under KALRNC_LOGID.
[[nodiscard]] MV_Status Fail(MV_Status st, const char* step) { return MV_LogFailure(KALRNC_LOGID, st, step); }

// The first failure of a cleanup is the one returned. Later ones are still logged by the caller,
// and the cleanup goes on to its end.
void Keep(MV_Status* first, MV_Status st) {
  if (*first == 0) *first = st;
}

[[nodiscard]] bool IsRequestType(std::uint32_t accessType) {
  return accessType == KALRNC_REQUEST_NOW || accessType == KALRNC_REQUEST_QUEUE ||
         accessType == KALRNC_REQUEST_FRONT;
}

// The engine service text of a node: the service, a comma and the node id in
// decimal, e.g. "zctzxz,7".
[[nodiscard]] MV_Status ServiceText(const char* service, std::uint16_t nodeId, std::string* text) {
  // Building the text may allocate, so the exception is turned into a status before it can leave
  // through functions that report by status.
  try {
    *text = std::string(service) + "," + std::to_string(nodeId);
  } catch (const std::bad_alloc&) {
    return KALRNC_NOMEM;
  }
  return 0;
}

// Deletes the result sets held for the remote side: the local one when the
// session has its database open, the remote one while its connection is
// sound. An id is cleared when its set is gone.
void DeleteSets(KalrncHandle* h, SessionContext* session, MV_Status* first, const char* who) {
  // With no session or a closed database the local set is skipped without counting as a failure,
  // and its id stays set.
  if (h->localSetId != 0 && session != nullptr && session->baseOpen) {
    if (MV_Status st = db_SetDeleteById(*session, 0, h->localSetId); st != 0) {
      Keep(first, st);
      // Only the first letter of who is looked at: "Free" picks the first text and "AccessReset"
      // the second, so a further caller must not simply pass a name with another meaning for F.
      WriteErrLog(KALRNC_LOGID, st,
                  who[0] == 'F' ? "KALRNC_Free: db_SetDeleteById" : "KALRNC_AccessReset: db_SetDeleteById");
    } else {
      h->localSetId = 0;
    }
  }
  TrHandle remote = h->rsc != nullptr ? h->rsc->remote : TR_NULL;
  // The remote set is deleted by a request over the lent connection itself, hence the test for a
  // handle and for a socket without error.
  if (h->remoteSetId != 0 && remote != TR_NULL && GetTrSockErr(remote) == 0) {
    if (MV_Status st = do_SetDeleteById(remote, 0, h->remoteSetId); st != 0) {
      Keep(first, st);
      WriteErrLog(KALRNC_LOGID, st,
                  who[0] == 'F' ? "KALRNC_Free: do_SetDeleteById" : "KALRNC_AccessReset: do_SetDeleteById");
    } else {
      h->remoteSetId = 0;
    }
  }
}

}  // namespace

// KALRNC_Request compares the result with the argument to tell a translated status from one it
// must log, so a status given a case here also stops being logged there.
MV_Status KALRNC_StatusMap(MV_Status daemonStatus) {
  switch (daemonStatus) {
    case SNC_UNKNOWN_SERVICE: return CAL_RN_SERVICE_UNKNOWN;
    case SNC_NO_FREE: return CAL_RN_NO_FREE_CONNECTION;
    case SNC_QUEUED: return CAL_RN_QUEUED;
    case SNC_UNKNOWN_HOST: return CAL_RN_HOST_UNKNOWN;
    case SNC_NOT_RUNNING: return KAL_ENG_SNC_NOT_RUNNING;
    case SNC_ENGINE_NOT_CONFIGURED: return CAL_RN_SERVICE_NOT_CONFIGURED;
    case SNC_VERSION: return CAL_RN_VERSION_REFUSED;
    case SNC_WITHDRAWN: return CAL_RN_REQUEST_WITHDRAWN;
    case SNC_NO_CONNECTION: return CAL_RN_NO_POOL_CONNECTION;
    default: return daemonStatus;
  }
}

// *handle must be null on entry, so that a live handle is not overwritten. It is set only once the
// connection handle exists too; after a failure it is still null.
MV_Status KALRNC_AccessCreate(KalrncHandle** handle) {
  if (handle == nullptr) return Fail(KALRNC_NULL_HANDLE_PTR, "KALRNC_AccessCreate: handle pointer is NULL");
  if (*handle != nullptr) return Fail(KALRNC_HANDLE_EXISTS, "KALRNC_AccessCreate: handle is not NULL");
  auto* h = new (std::nothrow) KalrncHandle;
  if (h == nullptr) return Fail(KALRNC_NOMEM, "KALRNC_AccessCreate: malloc");
  if (MV_Status st = KALRSC_AccessCreate(&h->rsc)) {
    delete h;
    return Fail(st, "KALRNC_AccessCreate: KALRSC_AccessCreate");
  }
  *handle = h;
  return 0;
}

// The handle is deleted and the caller's pointer cleared even when the connection handle reports a
// failure, which is still returned. Result sets are not deleted here; that is the work of
// KALRNC_AccessReset.
MV_Status KALRNC_AccessDestroy(KalrncHandle** handle) {
  if (handle == nullptr) return Fail(KALRNC_NULL_HANDLE_PTR, "KALRNC_AcessDestroy: handle pointer is NULL");
  if (*handle == nullptr) return Fail(KALRNC_NULL_HANDLE, "KALRNC_AcessDestroy: handle is NULL");
  MV_Status st = 0;
  if ((*handle)->rsc != nullptr) {
    st = KALRSC_AccessDestroy(&(*handle)->rsc);
    if (st != 0) WriteErrLog(KALRNC_LOGID, st, "KALRNC_AccessDestroy: KALRSC_AccessDestroy");
  }
  delete *handle;
  *handle = nullptr;
  return st;
}

MV_Status KALRNC_AccessReset(KalrncHandle* handle, SessionContext* session, bool broken) {
  if (handle == nullptr) return Fail(KALRNC_NULL_HANDLE, "KALRNC_AccessReset: handle is NULL");
  MV_Status first = 0;
  // This has to come before the ids are zeroed and the connection is reset, since it needs both.
  DeleteSets(handle, session, &first, "AccessReset");
  handle->nodeId = 0;
  handle->remoteStart = 0;
  // Zeroed even if the deletion failed or was skipped: a remote id left over could make
  // KALRNC_ResourceLocked take the handle for one in use.
  handle->localSetId = 0;
  handle->remoteSetId = 0;
  handle->setClass = KALRNC_SET_NONE;
  handle->enumState = KALRNC_ENUM_IDLE;
  if (MV_Status st = KALRSC_AccessReset(handle->rsc, broken)) {
    Keep(&first, st);
    WriteErrLog(KALRNC_LOGID, st, "KALRNC_AccessReset: KALRSC_AccessReset");
  }
  return first;
}

// With node 7, remote set 12 and KALRNC_SET_ATTENDEES in the handle, a single KALRNC_REQUEST_NOW
// for node 7 gives true. The same request for node 8, or a KALRNC_CHECK for node 7, gives false.
bool KALRNC_ResourceLocked(const KalrncHandle* handle, std::uint32_t opClass, std::uint32_t accessType,
                           std::uint16_t nodeId) {
  return handle != nullptr && opClass == KALRNC_OP_SINGLE && IsRequestType(accessType) &&
         nodeId == handle->nodeId && handle->remoteSetId != 0 && handle->setClass != KALRNC_SET_NONE;
}

// Changes nothing in the handle. A state that does not fit is logged, an access type that does not
// fit the class is returned unlogged, and operation classes other than the three named pass
// unchecked.
MV_Status KALRNC_AccessCheck(KalrncHandle* handle, std::uint32_t opClass, std::int16_t setClass,
                             std::uint32_t accessType, std::uint16_t nodeId) {
  if (handle == nullptr) return Fail(KALRNC_NULL_HANDLE, "KALRNC_AccessCheck: handle is NULL");
  if (KALRNC_ResourceLocked(handle, opClass, accessType, nodeId)) return 0;
  const KalrscHandle& rsc = *handle->rsc;
  if (opClass == KALRNC_OP_CONTINUE) {
    if (accessType < KALRNC_ENUM_FIRST || accessType > KALRNC_ENUM_END) return CAL_BAD_PAGE_TYPE;
    // Continuing needs the connection, the node and the set class that the selection left behind;
    // any difference means the step belongs to other work.
    if (rsc.connectionId == 0) return Fail(CAL_RN_ACCESS_STATE, "KALRNC_AccessCheck: no resource locked");
    if (handle->nodeId != nodeId) return Fail(CAL_RN_ACCESS_STATE, "KALRNC_AccessCheck: wrong nodeid");
    if (handle->setClass != setClass) return Fail(CAL_RN_ACCESS_STATE, "KALRNC_AccessCheck: wrong set class");
    return 0;
  }
  if (opClass == KALRNC_OP_SELECTION || opClass == KALRNC_OP_SINGLE) {
    if (IsRequestType(accessType)) {
      // A new request needs a handle with neither a pending request nor a lent connection, as the
      // handle has room for one node only.
      if (rsc.requestId != 0) return Fail(CAL_RN_ACCESS_STATE, "KALRNC_AccessCheck: a request exists");
      if (rsc.connectionId != 0) return Fail(CAL_RN_ACCESS_STATE, "KALRNC_AccessCheck: a resource is locked");
      return 0;
    }
    if (accessType == KALRNC_CHECK || accessType == KALRNC_CANCEL) {
      // Checking and cancelling act on a pending request, and only for the node that
      // KALRNC_Request recorded with it.
      if (rsc.requestId == 0) return Fail(CAL_RN_ACCESS_STATE, "KALRNC_AccessCheck: no request");
      if (handle->nodeId != nodeId) return Fail(CAL_RN_ACCESS_STATE, "KALRNC_AccessCheck: wrong nodeid");
      return 0;
    }
    return CAL_BAD_PAGE_TYPE;
  }
  return 0;
}

MV_Status KALRNC_Request(KalrncHandle* handle, std::uint32_t opClass, std::uint32_t accessType,
                         std::uint16_t nodeId, const char* host, const char* engineService,
                         std::uint32_t* position, TrHandle* remote) {
  *position = 0;
  *remote = TR_NULL;
  if (handle == nullptr) return Fail(KALRNC_NULL_HANDLE, "KALRNC_Request: handle is NULL");
  if (KALRNC_ResourceLocked(handle, opClass, accessType, nodeId)) {
    *remote = handle->rsc->remote;
    return 0;
  }
  // The bounds let 4 to 8 through: the three request types, check and cancel. Enumeration steps, 1
  // to 3, return 0 with a null *remote, so status 0 alone does not promise a connection.
  if ((opClass != KALRNC_OP_SELECTION && opClass != KALRNC_OP_SINGLE) || accessType < KALRNC_REQUEST_NOW ||
      accessType > KALRNC_REQUEST_FRONT)
    return 0;

  MV_Status st = 0;
  const char* step = nullptr;
  std::uint32_t pos = 0;
  TrHandle trh = TR_NULL;
  if (IsRequestType(accessType)) {
    const std::uint32_t mode = accessType == KALRNC_REQUEST_NOW     ? SNC_MODE_NOW
                               : accessType == KALRNC_REQUEST_QUEUE ? SNC_MODE_QUEUE_END
                                                                    : SNC_MODE_QUEUE_FRONT;
    std::string text;
    if ((st = ServiceText(engineService != nullptr ? engineService : "", nodeId, &text)) != 0)
      return Fail(st, "KALRNC_Request: malloc");
    st = KALRSC_Request(handle->rsc, mode, host, text.c_str(), KALRNC_VERSION, &pos, &trh, KalStructTableGet);
    step = "KALRNC_Request: KALRSC_Request";
    // A queued request records its node as well, because the later KALRNC_CHECK or KALRNC_CANCEL
    // is matched against it.
    if (st == 0 || (st == SNC_QUEUED && accessType != KALRNC_REQUEST_NOW)) handle->nodeId = nodeId;
  } else if (accessType == KALRNC_CHECK) {
    st = KALRSC_CheckRequest(handle->rsc, &pos, &trh, KalStructTableGet);
    step = "KALRNC_Request: KALRSC_CheckRequest";
  } else {
    st = KALRSC_CancelRequest(handle->rsc);
    step = "KALRNC_Request: KALRSC_CancelRequest";
    // The node is forgotten only after a successful cancel, so that another attempt after a
    // failure still matches it.
    if (st == 0) handle->nodeId = 0;
  }
  *position = pos;
  *remote = trh;
  // The outputs are set before the translation, so a caller that gets CAL_RN_QUEUED also has the
  // position.
  const MV_Status mapped = KALRNC_StatusMap(st);
  if (mapped != st) return mapped;
  if (st != 0) WriteErrLog(KALRNC_LOGID, st, step);
  return st;
}

MV_Status KALRNC_Free(KalrncHandle* handle, std::uint32_t opClass, SessionContext* session,
                      std::uint32_t accessType, std::uint32_t keep) {
  if (handle == nullptr) return Fail(KALRNC_NULL_HANDLE, "KALRNC_Free: handle is NULL");
  // Passing the handle's own node makes the node comparison true. What remains is whether a single
  // operation borrowed a selection's connection, which must then stay with the selection.
  if (KALRNC_ResourceLocked(handle, opClass, accessType, handle->nodeId)) return 0;
  const bool endOfEnumeration = opClass == KALRNC_OP_CONTINUE && accessType == KALRNC_ENUM_END && keep == 0;
  const bool endOfSingle = opClass == KALRNC_OP_SINGLE && keep == 0 &&
                           (IsRequestType(accessType) || accessType == KALRNC_CHECK);
  // A KALRNC_OP_SELECTION is neither case, so its connection and sets survive for the
  // KALRNC_OP_CONTINUE steps that follow; a nonzero keep has the same effect for the other
  // classes.
  if (!endOfEnumeration && !endOfSingle) return 0;
  MV_Status first = 0;
  DeleteSets(handle, session, &first, "Free");
  if (MV_Status st = KALRSC_Free(handle->rsc)) {
    Keep(&first, st);
    WriteErrLog(KALRNC_LOGID, st, "KALRNC_Free: KALRSC_Free");
  }
  // Runs even when KALRSC_Free failed; the earlier status is still the one returned.
  if (MV_Status st = KALRSC_AccessClean(handle->rsc)) {
    Keep(&first, st);
    WriteErrLog(KALRNC_LOGID, st, "KALRNC_Free: KALRSC_AccessClean");
  }
  return first;
}

MV_Status KALRNC_Configure(KalrncHandle* handle, std::uint32_t operation, std::uint16_t nodeId, const char* host,
                           const char* service, std::uint32_t count, std::uint32_t wait) {
  if (handle == nullptr) return Fail(KALRNC_NULL_HANDLE, "KALRNC_Configure: handle is NULL");
  std::string text;
  if (service != nullptr) {
    if (MV_Status st = ServiceText(service, nodeId, &text)) return Fail(st, "KALRNC_Configure: malloc");
  }
  // A null service is handed on as null, distinct from an empty one, which for node 7 becomes
  // ",7".
  const MV_Status st =
      KALRSC_Configure(handle->rsc, operation, host, service != nullptr ? text.c_str() : nullptr, count, wait);
  // Not KALRNC_StatusMap: this switch adds SNC_BAD_MODE and SNC_TOO_FEW_FREE, and logs statuses
  // the map would translate, such as SNC_VERSION.
  switch (st) {
    case 0: return 0;
    case SNC_BAD_MODE: return CAL_BAD_MODE;
    case SNC_UNKNOWN_SERVICE: return CAL_RN_SERVICE_UNKNOWN;
    case SNC_UNKNOWN_HOST: return CAL_RN_HOST_UNKNOWN;
    case SNC_NOT_RUNNING: return KAL_ENG_SNC_NOT_RUNNING;
    case SNC_ENGINE_NOT_CONFIGURED: return CAL_RN_SERVICE_NOT_CONFIGURED;
    case SNC_TOO_FEW_FREE: return CAL_RN_TOO_FEW_FREE;
    default: return Fail(st, "KALRNC_Configure: KALRSC_Configure");
  }
}

MV_Status KALRNC_StatsGet(KalrncHandle* handle, std::uint32_t selector, std::uint32_t* first,
                          std::uint32_t* second, MV_ListHandle* list) {
  *first = 0;
  *second = 0;
  *list = nullptr;
  if (handle == nullptr) return Fail(KALRNC_NULL_HANDLE, "KALRNC_StatsGet: handle is NULL");
  MV_Status st = KALRSC_StatsGet(handle->rsc, selector, first, second, list);
  // Only success leaves the list to the caller. After a failure it is destroyed here before the
  // status is translated, and a failure of that is ignored.
  if (st == 0) return 0;
  (void)SNC_StatsListDestroy(list);
  if (st == SNC_BAD_MODE) return CAL_BAD_MODE;
  if (st == SNC_NOT_RUNNING) return KAL_ENG_SNC_NOT_RUNNING;
  return Fail(st, "KALRNC_StatsGet: KALRSC_StatsGet");
}
