// The connection handle: the state of one session's dealings with the node
// connection daemon (disconnected, connected, pending, lent).

#include "rnc_rsc.h"

#include <cstring>
#include <new>

#include "base/log.h"
#include "protocol/eng_internal_status.h"
#include "protocol/tr.h"
#include "protocol/trn.h"

namespace {

// Logs the failed step under this module's log id and passes on what the logging call returns, so
// a check can log and leave in one statement.
[[nodiscard]] MV_Status Fail(MV_Status st, const char* step) { return MV_LogFailure(KALRSC_LOGID, st, step); }

// The first failure wins. If a cancel fails with 5 and the following free with 7, the caller sees
// 5; the 7 only reaches the log.
void Keep(MV_Status* first, MV_Status st) {
  if (*first == 0) *first = st;
}

// Taking the array by reference keeps its size in the type, so sizeof gives the buffer and not a
// pointer. Both host and serviceText are passed here, which compiles only while SNC_HOST_MAX and
// SNC_SERVICE_MAX are equal.
void CopyText(char (&to)[SNC_HOST_MAX + 1], const char* from) {
  to[0] = '\0';
  if (from != nullptr) {
    // strncpy writes no terminator when the text fills the limit, hence the explicit one below.
    // Longer texts are cut without an error.
    std::strncpy(to, from, sizeof to - 1);
    to[sizeof to - 1] = '\0';
  }
}

// A lent connection is given back as broken when its protocol handle failed
// on the transport or stopped in the middle of an exchange.
[[nodiscard]] bool RemoteBroken(TrHandle remote) {
  // The null test must stay first, since the two other checks need a handle. A connection id
  // without a handle therefore counts as broken.
  return remote == TR_NULL || GetTrSockErr(remote) != 0 || GetTrState(remote) != 0;
}

// What follows an operation: lifetime 1 keeps the daemon connection and
// empties the rest; 0 and 2 close it.
[[nodiscard]] MV_Status AfterOperation(KalrscHandle* h) {
  // Cleaning leaves client set, so the next rsc_Connect returns at once and reuses it. The reset
  // closes the client, and the next operation connects again.
  if (h->lifetime == KALRSC_LIFE_PERSISTENT) return KALRSC_AccessClean(h);
  return KALRSC_AccessReset(h, false);
}

}  // namespace

void rsc_StructTableGet(const std::uint32_t** ids, const char* const** formats, std::uint32_t* count) {
  SncStructTableGet(ids, formats, count);
}

// The caller's pointer must be null on entry, otherwise a live handle would be overwritten and
// lost. The new handle starts disconnected with lifetime 0.
MV_Status KALRSC_AccessCreate(KalrscHandle** handle) {
  if (handle == nullptr) return Fail(KALRSC_NULL_HANDLE_PTR, "KALRSC_AccessCreate: handle pointer is NULL");
  if (*handle != nullptr) return Fail(KALRSC_HANDLE_EXISTS, "KALRSC_AccessCreate: handle is not NULL");
  auto* h = new (std::nothrow) KalrscHandle;
  if (h == nullptr) return Fail(KALRSC_NOMEM, "KALRSC_AccessCreate: malloc");
  *handle = h;
  return 0;
}

// Once the arguments pass, the handle is freed and nulled even if the reset fails. The returned
// status only reports what went wrong on the way, so there is nothing to retry.
MV_Status KALRSC_AccessDestroy(KalrscHandle** handle) {
  if (handle == nullptr) return Fail(KALRSC_NULL_HANDLE_PTR, "KALRSC_AcessDestroy: handle pointer is NULL");
  if (*handle == nullptr) return Fail(KALRSC_NULL_HANDLE, "KALRSC_AcessDestroy: handle is NULL");
  const MV_Status st = KALRSC_AccessReset(*handle, false);
  delete *handle;
  *handle = nullptr;
  return st;
}

// Forgets the pending request and the lent connection without telling the daemon or closing
// anything. Callers must first have cancelled or given back what these fields name. The client,
// the settings and the lifetime stay.
MV_Status KALRSC_AccessClean(KalrscHandle* handle) {
  if (handle == nullptr) return Fail(KALRSC_NULL_HANDLE, "KALRSC_AccessClean: handle is NULL");
  handle->host[0] = '\0';
  handle->serviceText[0] = '\0';
  handle->remote = TR_NULL;
  handle->position = 0;
  handle->requestId = 0;
  handle->connectionId = 0;
  return 0;
}

// Brings the handle back to disconnected from whatever state it is in. The order matters: the
// cancel and the free travel over the daemon connection, so the disconnect comes last. A failing
// step is logged and the rest still run.
MV_Status KALRSC_AccessReset(KalrscHandle* handle, bool broken) {
  if (handle == nullptr) return Fail(KALRSC_NULL_HANDLE, "KALRSC_AccessReset: handle is NULL");
  MV_Status first = 0;
  if (handle->client != nullptr && handle->requestId != 0) {
    if (MV_Status st = SNCCLI_CancelRequest(handle->client, SNC_CANCELREQUEST, 0, handle->requestId))
      Keep(&first, Fail(st, "KALRSC_AccessReset: SNCCLI_CancelRequest"));
  }
  // Either sign of a loan is enough, so a protocol handle left without an id is still destroyed.
  if (handle->connectionId != 0 || handle->remote != TR_NULL) {
    // The condition is the whole "broken or RemoteBroken" expression. With broken false, a handle
    // without a socket error and in state 0 is given back as usable.
    const std::uint32_t flag = broken || RemoteBroken(handle->remote) ? SNC_FREE_BROKEN : SNC_FREE_GIVEN_BACK;
    if (MV_Status st = SNCCLI_Free(handle->client, SNC_FREE, flag, handle->connectionId, &handle->remote))
      Keep(&first, Fail(st, "KALRSC_AccessReset: SNCCLI_Free"));
  }
  if (handle->client != nullptr) {
    if (MV_Status st = SNCCLI_Disconnect(&handle->client, SNC_DISCONNECT, 0))
      Keep(&first, Fail(st, "KALRSC_AccessReset: SNCCLI_Disconnect"));
  }
  handle->client = nullptr;
  (void)KALRSC_AccessClean(handle);  // fails only on a null handle
  return first;
}

// Stores the settings without connecting. An open daemon connection keeps those it was opened with
// until the next rsc_Connect opens a new one, but the new lifetime already counts at the end of
// the next operation.
MV_Status KALRSC_ParameterSet(KalrscHandle* handle, std::uint32_t port, const char* iniFile, const char* section,
                              const char* service, const char* socketFile, std::uint32_t lifetime) {
  if (handle == nullptr) return Fail(KALRSC_NULL_HANDLE, "KALRSC_ParameterSet: handle is NULL");
  // The type is unsigned, so this one comparison limits the value to 0, 1 and 2.
  if (lifetime > KALRSC_LIFE_ONDEMAND)
    return Fail(KALRSC_BAD_LIFETIME, "KALRSC_ParameterSet: lifetime is invalid");
  // Copies first, so that a failed copy leaves the handle as it was.
  std::string texts[4];
  try {
    texts[0] = iniFile != nullptr ? iniFile : "";
    texts[1] = section != nullptr ? section : "";
    texts[2] = service != nullptr ? service : "";
    texts[3] = socketFile != nullptr ? socketFile : "";
  } catch (const std::bad_alloc&) {
    return Fail(KALRSC_NOMEM, "KALRSC_ParameterSet: malloc");
  }
  // Swapping strings cannot throw, so past this point all settings change together. The old texts
  // end up in the local array and are freed on return.
  handle->iniFile.swap(texts[0]);
  handle->section.swap(texts[1]);
  handle->service.swap(texts[2]);
  handle->socketFile.swap(texts[3]);
  handle->port = port;
  handle->lifetime = lifetime;
  return 0;
}

// Connects on demand. It does nothing when a client exists, so operations can call it each time
// without caring about the lifetime.
MV_Status rsc_Connect(KalrscHandle* handle) {
  if (handle == nullptr) return Fail(KALRSC_NULL_HANDLE, "rsc_Connect: handle is NULL");
  if (handle->client != nullptr) return 0;
  // Clears leftover ids and texts, so that they are not taken for state of the new connection.
  MV_Status st = KALRSC_AccessReset(handle, false);
  if (st != 0) return Fail(st, "rsc_Connect: KALRSC_AccessReset");
  // File and section may be null for SNCCLI_Connect, which then keeps its default settings.
  // Service and socket file must not be null, so empty ones are replaced by the constants here, as
  // port 0 is by 5731.
  const char* ini = handle->iniFile.empty() ? nullptr : handle->iniFile.c_str();
  const char* section = handle->section.empty() ? nullptr : handle->section.c_str();
  const char* service = handle->service.empty() ? KALRSC_DEFAULT_SERVICE : handle->service.c_str();
  const char* socketFile = handle->socketFile.empty() ? KALRSC_DEFAULT_SOCKETFILE : handle->socketFile.c_str();
  const std::uint32_t port = handle->port != 0 ? handle->port : KALRSC_DEFAULT_PORT;
  SnccliHandle* client = nullptr;
  st = SNCCLI_Connect(&client, SNC_CONNECT, 0, ini, section, service, socketFile, port, rsc_StructTableGet);
  if (st != 0) {
    // A daemon that is not running is an expected answer and is left to the caller without a log
    // entry here.
    if (st != SNC_NOT_RUNNING) WriteErrLog(KALRSC_LOGID, st, "rsc_Connect: SNCCLI_Connect");
    return st;
  }
  handle->client = client;
  return 0;
}

// Asks for a remote connection; the outcome is a loan, a place in the queue or a refusal. Both
// output pointers must be valid, because they are written before any check.
MV_Status KALRSC_Request(KalrscHandle* handle, std::uint32_t mode, const char* host, const char* serviceText,
                         const char* version, std::uint32_t* position, TrHandle* remote,
                         TrStructTableFn structTable) {
  *position = 0;
  *remote = TR_NULL;
  if (handle == nullptr) return Fail(KALRSC_NULL_HANDLE, "KALRSC_Request: handle is NULL");
  // A handle carries at most one request or one loan. A second call is turned away before the
  // daemon is contacted and leaves the current state alone.
  if (handle->requestId != 0) return KALRSC_REQUEST_PENDING;
  if (handle->connectionId != 0) return KALRSC_CONNECTION_HELD;
  MV_Status st = rsc_Connect(handle);
  std::uint32_t pos = 0;
  std::uint32_t requestId = 0;
  std::uint32_t connectionId = 0;
  TrHandle lent = TR_NULL;
  // A failed connect skips the request but runs through the same switch below, so both kinds of
  // failure are tidied up in one place.
  if (st == 0) {
    st = SNCCLI_Request(handle->client, SNC_REQUEST, mode, host, serviceText, version, &pos, &requestId,
                        &connectionId, &lent, structTable);
  }
  if (st == 0) {
    // The loan is recorded through its connection id; requestId is still 0 from the check above.
    handle->remote = lent;
    handle->connectionId = connectionId;
    handle->position = 0;
  } else if (st == SNC_QUEUED) {
    handle->position = pos;
    handle->requestId = requestId;
  }
  if (st == 0 || st == SNC_QUEUED) {
    CopyText(handle->host, host);
    CopyText(handle->serviceText, serviceText);
  }
  *position = handle->position;
  *remote = handle->remote;
  // A loan or a queued request keeps the daemon connection open even with lifetime 0, because
  // KALRSC_CheckRequest, KALRSC_CancelRequest and KALRSC_Free still need it.
  switch (st) {
    case 0:
    case SNC_QUEUED: return st;
    case SNC_UNKNOWN_SERVICE:
    case SNC_NO_FREE:
    case SNC_UNKNOWN_HOST:
    case SNC_ENGINE_NOT_CONFIGURED:
    case SNC_VERSION:
    case SNC_NO_CONNECTION:
      // A refusal the caller acts on: the position of a mode-0 refusal stays readable.
      *position = pos;
      // A failed clean-up is logged only, so the caller still gets the reason for the refusal.
      if (MV_Status after = AfterOperation(handle))
        WriteErrLog(KALRSC_LOGID, after, "KALRSC_Request: AfterOperation");
      return st;
    case SNC_NOT_RUNNING:
      (void)KALRSC_AccessReset(handle, false);  // logs its own failures
      return st;
    default:
      WriteErrLog(KALRSC_LOGID, st, "KALRSC_Request: SNCCLI_Request");
      (void)KALRSC_AccessReset(handle, false);
      return st;
  }
}

// Polls the queued request. It may be called repeatedly while it returns SNC_NO_FREE; the other
// failures after the daemon was asked end the request and close the daemon connection.
MV_Status KALRSC_CheckRequest(KalrscHandle* handle, std::uint32_t* position, TrHandle* remote,
                              TrStructTableFn structTable) {
  *position = 0;
  *remote = TR_NULL;
  if (handle == nullptr) return Fail(KALRSC_NULL_HANDLE, "KALRSC_CheckRequest: handle is NULL");
  if (handle->requestId == 0) return KALRSC_NO_REQUEST;
  std::uint32_t pos = 0;
  std::uint32_t connectionId = 0;
  TrHandle lent = TR_NULL;
  const MV_Status st = SNCCLI_CheckRequest(handle->client, SNC_CHECKREQUEST, 0, handle->requestId, &pos,
                                           &connectionId, &lent, structTable);
  if (st == 0) {
    handle->remote = lent;
    handle->connectionId = connectionId;
    handle->position = 0;
    // The handle moves from pending to lent. With the id left set, a later reset would cancel a
    // request that was already granted.
    handle->requestId = 0;
  } else if (st == SNC_NO_FREE) {
    // Here SNC_NO_FREE means still waiting, unlike in KALRSC_Request, so the request id stays and
    // only the position is refreshed.
    handle->position = pos;
  } else if (st == SNC_WITHDRAWN || st == SNC_NO_CONNECTION) {
    (void)KALRSC_AccessReset(handle, false);
  } else {
    WriteErrLog(KALRSC_LOGID, st, "KALRSC_CheckRequest: SNCCLI_CheckRequest");
    (void)KALRSC_AccessReset(handle, false);
  }
  *position = handle->position;
  *remote = handle->remote;
  return st;
}

MV_Status KALRSC_CancelRequest(KalrscHandle* handle) {
  if (handle == nullptr) return Fail(KALRSC_NULL_HANDLE, "KALRSC_CancelRequest: handle is NULL");
  if (handle->requestId == 0) return KALRSC_NO_REQUEST;
  const MV_Status st = SNCCLI_CancelRequest(handle->client, SNC_CANCELREQUEST, 0, handle->requestId);
  if (st != 0) {
    WriteErrLog(KALRSC_LOGID, st, "KALRSC_CancelRequest: SNCCLI_CancelRequest");
    (void)KALRSC_AccessReset(handle, false);
    return st;
  }
  // Must precede AfterOperation: with lifetime 0 or 2 it resets the handle, and a request id still
  // set would be cancelled a second time.
  handle->position = 0;
  handle->requestId = 0;
  return AfterOperation(handle);
}

// Gives the lent connection back to the daemon and destroys the local protocol handle, after which
// the lifetime rule applies.
MV_Status KALRSC_Free(KalrscHandle* handle) {
  if (handle == nullptr) return Fail(KALRSC_NULL_HANDLE, "KALRSC_Free: handle is NULL");
  if (handle->connectionId == 0) return KALRSC_NO_CONNECTION;
  // Read before SNCCLI_Free, which destroys the handle these checks look at.
  const std::uint32_t flag = RemoteBroken(handle->remote) ? SNC_FREE_BROKEN : SNC_FREE_GIVEN_BACK;
  const MV_Status st = SNCCLI_Free(handle->client, SNC_FREE, flag, handle->connectionId, &handle->remote);
  handle->remote = TR_NULL;  // destroyed whatever the daemon answered
  if (st != 0) {
    WriteErrLog(KALRSC_LOGID, st, "KALRSC_Free: SNCCLI_Free");
    handle->connectionId = 0;  // the connection is gone from this side
    (void)KALRSC_AccessReset(handle, false);
    return st;
  }
  // Cleared first, as otherwise the reset inside AfterOperation would free the same connection
  // again.
  handle->connectionId = 0;
  return AfterOperation(handle);
}

MV_Status KALRSC_Configure(KalrscHandle* handle, std::uint32_t operation, const char* host,
                           const char* serviceText, std::uint32_t count, std::uint32_t wait) {
  if (handle == nullptr) return Fail(KALRSC_NULL_HANDLE, "KALRSC_Configure: handle is NULL");
  MV_Status st = rsc_Connect(handle);
  if (st == 0) st = SNCCLI_Configure(handle->client, SNC_CONFIGURE, operation, host, serviceText, count, wait);
  // The listed statuses are answers that leave the daemon connection usable, so the lifetime rule
  // decides about it. For other failures it is closed even with lifetime 1.
  switch (st) {
    case 0:
    case SNC_BAD_MODE:
    case SNC_UNKNOWN_SERVICE:
    case SNC_UNKNOWN_HOST:
    case SNC_ENGINE_NOT_CONFIGURED:
    case SNC_TOO_FEW_FREE:
      // A clean-up failure is returned only when the operation itself succeeded; SNC_TOO_FEW_FREE,
      // for instance, is not hidden by it.
      if (MV_Status after = AfterOperation(handle); after != 0 && st == 0) return after;
      return st;
    case SNC_NOT_RUNNING: (void)KALRSC_AccessReset(handle, false); return st;
    default:
      WriteErrLog(KALRSC_LOGID, st, "KALRSC_Configure: SNCCLI_Configure");
      (void)KALRSC_AccessReset(handle, false);
      return st;
  }
}

// Fetches two totals and the statistics list. The list belongs to the caller only when 0 is
// returned, and is then freed with SNC_StatsListDestroy.
MV_Status KALRSC_StatsGet(KalrscHandle* handle, std::uint32_t selector, std::uint32_t* first,
                          std::uint32_t* second, MV_ListHandle* list) {
  *first = 0;
  *second = 0;
  *list = nullptr;
  if (handle == nullptr) return Fail(KALRSC_NULL_HANDLE, "KALRSC_StatsGet: handle is NULL");
  MV_Status st = rsc_Connect(handle);
  if (st == 0) st = SNCCLI_StatsGet(handle->client, SNC_STATSGET, selector, first, second, list);
  if (st != 0) {
    (void)SNC_StatsListDestroy(list);
    if (st != SNC_BAD_MODE && st != SNC_NOT_RUNNING)
      WriteErrLog(KALRSC_LOGID, st, "KALRSC_StatsGet: SNCCLI_StatsGet");
  }
  if (st == 0 || st == SNC_BAD_MODE) {
    // If closing fails after a successful fetch, the list is destroyed, because a caller seeing an
    // error will not free it.
    if (MV_Status after = AfterOperation(handle); after != 0 && st == 0) {
      (void)SNC_StatsListDestroy(list);
      return after;
    }
    return st;
  }
  (void)KALRSC_AccessReset(handle, false);
  return st;
}
