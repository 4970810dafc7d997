// The request queue: every change another node must learn of, and every mail
// a user posts, is a request record of the node database. The layer writes,
// reads, selects and deletes them; the mail and remote-request daemon (signed
// on as ZWSOP) takes them one by one in queue order, (Status, ReturnCode):
// among the unserviced requests (Status 2) the smallest ReturnCode first.
//
// The EnQueue functions run inside the caller's transaction and lock set,
// which must cover the request records and the request-id bin (and the
// stream records for EnQueueForDelRequestList). The db_ operations take their
// own lock sets, block on the engine's files and end, whatever their result,
// with SetLastTime when the engine's "setlastime" option is on. Outputs are
// cleared on failure (ids and counts 0, a request record all zeros).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "protocol/trcodes.h"
#include "schema/records.h"

// Request states.
enum : std::uint32_t {
  REQ_SENT = 1,          // sent, waiting for the remote node's reply
  REQ_UNSERVICED = 2,    // waiting in the queue
  REQ_UNSERVICABLE = 5,  // cannot be serviced
};

// Search key kinds of db_RequestSelect.
enum : std::uint32_t {
  REQ_KEY_NONE = 0,  // chosen from the values given
  REQ_KEY_NODE = 1,
  REQ_KEY_CREATED = 2,
  REQ_KEY_CODE = 3,
  REQ_KEY_STATUS = 4,
};

// ---- operations (mode 0 unless said otherwise)

// SYSOP or ZWSOP. Any kind but the two that carry streams; the destination
// must be a known remote node except for the new-event notices. XItemId is
// the acting item whatever `rec` says.
[[nodiscard]] MV_Status db_RequestCreate(SessionContext& ctx, std::uint32_t mode, const kalvor::RequestRec& rec,
                                         std::uint32_t* requestId);
// SYSOP or ZWSOP. Rewrites the whole request; back to Status 2 it goes to the
// end of the queue (from 2) or to its creation's place (from another state).
[[nodiscard]] MV_Status db_RequestWrite(SessionContext& ctx, std::uint32_t mode, const kalvor::RequestRec& rec);
// SYSOP or ZWSOP. The request's stream, if any, is deleted with it; a stream
// already gone is noted in the activity log and does not stop the deletion.
[[nodiscard]] MV_Status db_RequestDeleteById(SessionContext& ctx, std::uint32_t mode, std::uint32_t requestId);
// SYSOP or ZWSOP.
[[nodiscard]] MV_Status db_RequestGetById(SessionContext& ctx, std::uint32_t mode, std::uint32_t requestId,
                                          kalvor::RequestRec* rec);

struct RequestSearch {
  std::uint32_t keyKind = REQ_KEY_NONE;
  std::uint32_t statusInclude = 0;  // 0x1 status 1, 0x2 status 2, 0x4 status 5
  std::uint32_t statusExclude = 0;
  std::uint16_t nodeId = 0;
  std::uint32_t code = 0;
  std::uint32_t status = 0;
  std::uint32_t startTime = 0;   // 0: from the beginning
  std::uint32_t endTime = 0;     // 0: to the end
  kalvor::XItemId item{};        // (0, 0): any
  std::uint32_t startAfter = 0;  // paging: the last request id of the previous call
  std::uint32_t maxCount = 0;    // 0: no limit
};
struct RequestSelection {
  std::uint32_t setId = 0;
  std::uint32_t count = 0;
  bool more = false;
  std::uint32_t lastRequestId = 0;
};
// SYSOP or ZWSOP, or any item for its own requests (search.item). Mode 0
// makes a result set, mode 1 only counts.
[[nodiscard]] MV_Status db_RequestSelect(SessionContext& ctx, std::uint32_t mode, const RequestSearch& search,
                                         RequestSelection* out);
// SYSOP or ZWSOP. Appends whole request records to `list` (id size 48).
[[nodiscard]] MV_Status db_RequestEnum(SessionContext& ctx, std::uint32_t enumType, std::uint32_t mode,
                                       std::uint32_t setId, std::uint32_t maxCount, MV_ListHandle list,
                                       std::uint32_t* count, bool* ended);
// SYSOP or ZWSOP, or the item itself: the agenda requests about a remote
// item. Mode 0 or 1 as for db_RequestSelect.
[[nodiscard]] MV_Status db_RequestSelectAgendaOfItem(SessionContext& ctx, std::uint32_t mode,
                                                     std::uint32_t statusInclude, std::uint32_t statusExclude,
                                                     kalvor::XItemId item, std::uint32_t* setId,
                                                     std::uint32_t* count);
// ZWSOP only: the unserviced request first in the queue, or 0.
[[nodiscard]] MV_Status db_NextUnServicedRequestIdGet(SessionContext& ctx, std::uint32_t mode,
                                                      std::uint32_t* requestId);
// Whether the session may post mail, checked before the message's body is
// stored: 0, or CAL_BASE_NOT_OPEN or CAL_NOT_SIGNED_ON (no acting item), for
// which db_MailMessagePost answers itself.
[[nodiscard]] MV_Status db_MailPostAdmit(const SessionContext& ctx);
// Any signed-on item: the stream becomes ZWSOP's and is queued for the local
// node. `recipients` holds XItemIds; the two header texts travel in the
// stream and are not used here.
[[nodiscard]] MV_Status db_MailMessagePost(SessionContext& ctx, std::uint32_t mode, std::uint32_t streamId,
                                           const char* header1, const char* header2, MV_ListHandle recipients,
                                           std::uint32_t bodyLength, std::uint32_t* requestId);
// The request's own XItemId, or SYSOP or ZWSOP: the stream of a mail or
// foreigner-deleted request; *item is the session's signed-on item.
[[nodiscard]] MV_Status db_StreamIdByRequestIdGet(SessionContext& ctx, std::uint32_t mode, std::uint32_t requestId,
                                                  kalvor::XItemId* item, std::uint32_t* streamId);
// SYSOP or ZWSOP: asks a remote node for its items.
[[nodiscard]] MV_Status db_RemoteNodeItemsReq(SessionContext& ctx, std::uint32_t mode, std::uint16_t nodeId,
                                              std::uint32_t* requestId);
// SYSOP only: tells a remote node that a local item was deleted.
[[nodiscard]] MV_Status db_RemoteNodeItemDelReq(SessionContext& ctx, std::uint32_t mode, std::uint16_t nodeId,
                                                kalvor::XItemId item, std::uint32_t* requestId);
// Asks a remote item's mail node for its agenda in [start, end] (0: open);
// the remote item must have granted the acting item agenda rights.
[[nodiscard]] MV_Status db_ItemAgendaGet(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                         std::uint32_t startTime, std::uint32_t endTime, std::uint32_t* requestId);
