// The unpackers of the node connection protocol: read, work, answer.
#include "snc_unpack.h"

#include <string>
#include <vector>

#include "base/log.h"
#include "protocol/snc_status.h"
#include "protocol/snc_wire.h"
#include "snc_workers.h"
#include "sncd_status.h"

namespace {

// Writes "name: step" with the status, so that a log line tells which unpacker failed and at what
// point.
void LogStep(const char* name, const char* step, MV_Status st) {
  const std::string text = std::string(name) + ": " + step;
  WriteErrLog(MASTER_LOG, st, text.c_str());
}

// The session's client record and protocol handle, or the failure that
// leaves the request without an answer.
MV_Status Session(const char* name, TrSysConnection* element, SncClient** client) {
  // Both handles are tested before anything is read or written. *client is set on success alone,
  // so a caller must return on a failure and not go on to use it.
  if (element == nullptr || element->app == nullptr) {
    LogStep(name, "handle pointer is NULL", SNC_NO_CLIENT);
    return SNC_NO_CLIENT;
  }
  if (element->trh == nullptr) {
    LogStep(name, "transaction handle is NULL", SNC_NO_TRHANDLE);
    return SNC_NO_TRHANDLE;
  }
  *client = static_cast<SncClient*>(element->app);
  return 0;
}

// Reads every item; a bad text only sets *answer (the worker is then not
// called and the reply carries zeros).
template <class Req>
MV_Status ReadItems(const char* name, TrHandle trh, Req* req, MV_Status* answer) {
  // Starts as the general name of the read and is handed over by address, so that the reader can
  // put a more exact step there for the log.
  const char* step = "GetTrDataFVarg";
  // Two results come back by separate ways: the returned status says that the transport failed and
  // ends the unpacker, while *answer is a refusal that still travels to the engine in a reply.
  const MV_Status st = SncReadRequest(trh, req, answer, &step);
  if (st != 0) LogStep(name, step, st);
  return st;
}

// The worker's internal result; a daemon failure is logged here and still
// answered (with SNC_FAILED, which the worker set), so that the engine
// session is not left waiting for a reply.
MV_Status Worked(const char* name, const char* step, MV_Status result) {
  // A broken connection is left out of the log because a client reports it through an ordinary
  // Free; it is a message to the caller and not a failure of the daemon.
  if (result != 0 && result != SNCD_BROKEN_CONNECTION) LogStep(name, step, result);
  return result;
}

// Writes the reply; the transport's failure, else the worker's result.
template <class Reply>
MV_Status Answer(const char* name, TrHandle trh, const Reply& reply, MV_Status result) {
  const char* step = "PutTrResponseVarg";
  // A failed write takes precedence over the worker's result, since the caller must learn that the
  // session can no longer be used.
  if (MV_Status st = SncWriteReply(trh, reply, &step)) {
    LogStep(name, step, st);
    return st;
  }
  return result;
}

// The same as Answer, but the reply is written together with the socket of the lent connection.
template <class Reply>
MV_Status AnswerWithSocket(const char* name, TrHandle trh, const Reply& reply, int sfd, MV_Status result) {
  const char* step = "PutTrResponseVarg";
  if (MV_Status st = SncWriteReply(trh, reply, sfd, &step)) {
    LogStep(name, step, st);
    return st;
  }
  return result;
}

}  // namespace

// Sets the pattern of the unpackers below: find the session, read the items, call the worker if
// the items were good, write the reply. The status field of the reply does double duty, first as
// the reader's verdict and then as the worker's answer.
MV_Status SNCSER_Connect(SncContext* context, TrSysConnection* element) {
  static constexpr const char* kName = "SNCSER_Connect";
  SncClient* client = nullptr;
  if (MV_Status st = Session(kName, element, &client)) return st;
  SncConnectReq req;
  SncStatusReply reply;
  if (MV_Status st = ReadItems(kName, element->trh, &req, &reply.status)) return st;
  MV_Status result = 0;
  // Zero means that the items were read without a refusal. Otherwise the worker is passed over,
  // result stays 0 and the refusal goes out as the reply.
  if (reply.status == 0) {
    result = Worked(kName, "AppConnect", KALSNC_Connect(*context, *client, req.mode, req.threadId, &reply.status));
  }
  return Answer(kName, element->trh, reply, result);
}

// Follows SNCSER_Connect step by step, with the Disconnect worker in the middle.
MV_Status SNCSER_Disconnect(SncContext* context, TrSysConnection* element) {
  static constexpr const char* kName = "SNCSER_Disconnect";
  SncClient* client = nullptr;
  if (MV_Status st = Session(kName, element, &client)) return st;
  SncDisconnectReq req;
  SncStatusReply reply;
  if (MV_Status st = ReadItems(kName, element->trh, &req, &reply.status)) return st;
  MV_Status result = 0;
  if (reply.status == 0) {
    result = Worked(kName, "AppDisconnect", KALSNC_Disconnect(*context, *client, req.mode, &reply.status));
  }
  return Answer(kName, element->trh, reply, result);
}

// May lend a connection, so the reply goes out through AnswerWithSocket and the socket follows
// from the same lend record as the reply's other items.
MV_Status SNCSER_Request(SncContext* context, TrSysConnection* element) {
  static constexpr const char* kName = "SNCSER_Request";
  SncClient* client = nullptr;
  if (MV_Status st = Session(kName, element, &client)) return st;
  SncRequestReq req;
  SncRequestReply reply;
  if (MV_Status st = ReadItems(kName, element->trh, &req, &reply.status)) return st;
  MV_Status result = 0;
  // Declared outside the branch because the answer needs its socket field even when the worker was
  // not called.
  SncLend lend;
  if (reply.status == 0) {
    result = Worked(kName, "AppRequest",
                    KALSNC_Request(*context, *client, req.type, req.host, req.service, req.version, &lend,
                                   &reply.status));
    // Copied whatever the worker answered: a queued request fills the position and request id, a
    // granted one the resource id and parameters. After a daemon failure the worker has reset the
    // record, so nothing half-filled is sent.
    reply.position = lend.position;
    reply.requestId = lend.requestId;
    reply.resourceId = lend.resourceId;
    reply.addressKind = lend.addressKind;
    reply.params = lend.params;
  }
  return AnswerWithSocket(kName, element->trh, reply, lend.sfd, result);
}

// Asks after a request queued earlier. The reply has the items of SNCSER_Request without the
// request id, which the engine sent itself.
MV_Status SNCSER_CheckRequest(SncContext* context, TrSysConnection* element) {
  static constexpr const char* kName = "SNCSER_CheckRequest";
  SncClient* client = nullptr;
  if (MV_Status st = Session(kName, element, &client)) return st;
  SncCheckRequestReq req;
  SncCheckRequestReply reply;
  if (MV_Status st = ReadItems(kName, element->trh, &req, &reply.status)) return st;
  MV_Status result = 0;
  SncLend lend;
  if (reply.status == 0) {
    // The step text is the same in the unpackers from SNCSER_Request on, so it is kName that tells
    // their log lines apart.
    result = Worked(kName, "AppRequest",
                    KALSNC_CheckRequest(*context, *client, req.mode, req.requestId, &lend, &reply.status));
    reply.position = lend.position;
    reply.resourceId = lend.resourceId;
    reply.addressKind = lend.addressKind;
    reply.params = lend.params;
  }
  return AnswerWithSocket(kName, element->trh, reply, lend.sfd, result);
}

// Takes back a queued request. No connection is lent here, so a plain status reply is enough.
MV_Status SNCSER_CancelRequest(SncContext* context, TrSysConnection* element) {
  static constexpr const char* kName = "SNCSER_CancelRequest";
  SncClient* client = nullptr;
  if (MV_Status st = Session(kName, element, &client)) return st;
  SncCancelRequestReq req;
  SncStatusReply reply;
  if (MV_Status st = ReadItems(kName, element->trh, &req, &reply.status)) return st;
  MV_Status result = 0;
  if (reply.status == 0) {
    result = Worked(kName, "AppRequest",
                    KALSNC_CancelRequest(*context, *client, req.mode, req.requestId, &reply.status));
  }
  return Answer(kName, element->trh, reply, result);
}

// The broken item is the worker's mode. For a broken connection the worker answers 0 but returns
// SNCD_BROKEN_CONNECTION, which passes through Answer to the caller once the reply is written.
MV_Status SNCSER_Free(SncContext* context, TrSysConnection* element) {
  static constexpr const char* kName = "SNCSER_Free";
  SncClient* client = nullptr;
  if (MV_Status st = Session(kName, element, &client)) return st;
  SncFreeReq req;
  SncStatusReply reply;
  if (MV_Status st = ReadItems(kName, element->trh, &req, &reply.status)) return st;
  MV_Status result = 0;
  if (reply.status == 0) {
    result =
        Worked(kName, "AppRequest", KALSNC_Free(*context, *client, req.broken, req.resourceId, &reply.status));
  }
  return Answer(kName, element->trh, reply, result);
}

// Hands host and service on as they came. Whether they are empty decides in the worker if one
// pool, one service or all pools are meant.
MV_Status SNCSER_Configure(SncContext* context, TrSysConnection* element) {
  static constexpr const char* kName = "SNCSER_Configure";
  SncClient* client = nullptr;
  if (MV_Status st = Session(kName, element, &client)) return st;
  SncConfigureReq req;
  SncStatusReply reply;
  if (MV_Status st = ReadItems(kName, element->trh, &req, &reply.status)) return st;
  MV_Status result = 0;
  if (reply.status == 0) {
    result = Worked(kName, "AppRequest",
                    KALSNC_Configure(*context, *client, req.operation, req.host, req.service, req.count,
                                     req.maxWait, &reply.status));
  }
  return Answer(kName, element->trh, reply, result);
}

// The worker fills the totals and entries of the reply in place, so there is nothing to copy
// before the answer.
MV_Status SNCSER_StatsGet(SncContext* context, TrSysConnection* element) {
  static constexpr const char* kName = "SNCSER_StatsGet";
  SncClient* client = nullptr;
  if (MV_Status st = Session(kName, element, &client)) return st;
  SncStatsGetReq req;
  SncStatsReply reply;
  if (MV_Status st = ReadItems(kName, element->trh, &req, &reply.status)) return st;
  MV_Status result = 0;
  if (reply.status == 0) {
    result = Worked(kName, "AppRequest",
                    KALSNC_StatsGet(*context, *client, req.flags, &reply.connectTotal, &reply.disconnectTotal,
                                    &reply.entries, &reply.status));
  }
  return Answer(kName, element->trh, reply, result);
}

// A new request code needs a case here besides its unpacker; without one the request gets the null
// result and no answer.
SncUnpacker SncUnpackerFor(std::uint32_t code) {
  switch (code) {
    case SNC_CONNECT: return SNCSER_Connect;
    case SNC_DISCONNECT: return SNCSER_Disconnect;
    case SNC_REQUEST: return SNCSER_Request;
    case SNC_CHECKREQUEST: return SNCSER_CheckRequest;
    case SNC_CANCELREQUEST: return SNCSER_CancelRequest;
    case SNC_FREE: return SNCSER_Free;
    case SNC_CONFIGURE: return SNCSER_Configure;
    case SNC_STATSGET: return SNCSER_StatsGet;
    default: return nullptr;
  }
}
