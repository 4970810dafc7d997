// The stream store: everything of unbounded length (comments, attached
// files, mail texts) is a stream, a head record (kalvor::STREAMREC) and a chain of
// blocks of five sizes, planned so that a stream known to become large is
// laid out in large blocks from its first piece on. Every stream has an owner
// item; a stream still owned by STREAMOP is a left-over of a failed request
// and is purged at engine start.
//
// The calls without the Lock prefix run inside the caller's transaction and
// lock set; the Lock ones take their own transaction (reads: their own read
// locks, freed at the end). Data passed in is copied; buffers are the
// caller's. Calls block on the node database's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "recorddb/db.h"
#include "schema/records.h"

inline constexpr std::uint32_t STREAM_LOG = 304;

// What MakeStreamList built.
struct StreamChain {
  DB_ADDRESS first = 0;
  DB_ADDRESS last = 0;
  std::uint32_t blocks = 0;
  std::uint32_t lastBytes = 0;
};

[[nodiscard]] MV_Status LockStreamCreate(SessionContext& ctx, kalvor::XItemId owner, kalvor::XItemId changer,
                                         std::uint32_t kind, std::span<const std::byte> data,
                                         std::uint32_t remaining, std::uint32_t* id);
[[nodiscard]] MV_Status LockStreamAppend(SessionContext& ctx, kalvor::XItemId changer,
                                         std::span<const std::byte> data, std::uint32_t remaining,
                                         std::uint32_t id);
[[nodiscard]] MV_Status LockStreamGet(SessionContext& ctx, kalvor::XItemId reader, std::uint32_t id,
                                      std::uint32_t offset, std::span<std::byte> buffer, std::uint32_t* read,
                                      std::uint32_t* left);
[[nodiscard]] MV_Status LockStreamDelete(SessionContext& ctx, kalvor::XItemId deleter, std::uint32_t id);
[[nodiscard]] MV_Status LockStreamOwnerDeleteAll(SessionContext& ctx, kalvor::XItemId deleter,
                                                 kalvor::XItemId owner);

// ---- streams named by their id alone (the stream transfer requests)
//
// A stream is not open to whoever names its id: reading and deleting one need
// an acting item that owns it, uploaded it (it is still STREAMOP's and the
// acting item is its changer), or is the local SYSOP or ZWSOP (other nodes'
// engines sign on as ZWSOP). Without an acting item nothing is open.

// Whether the session may transfer streams at all, checked before an
// uploaded body is stored: 0, CAL_BASE_NOT_OPEN, CAL_NOT_SIGNED_ON (no acting
// item) or CAL_BAD_MODE (the mode must be 0).
[[nodiscard]] MV_Status db_StreamAdmit(const SessionContext& ctx, std::uint32_t mode);
// The stream's head, read under the stream read locks, which are freed
// before the return: 0, CAL_STREAM_NOT_FOUND, CAL_STREAM_NOT_OWNED (both
// silent), STREAM_LOCK_GET_FAILED or the read's failure.
[[nodiscard]] MV_Status db_StreamHeadGetById(SessionContext& ctx, std::uint32_t id, kalvor::StreamRec* head);
// Up to buffer.size() bytes of the stream from `offset`, under read locks of
// their own, when its head is found again as `head` (a stream deleted since,
// its id perhaps reused, is CAL_STREAM_NOT_FOUND): *read is what was copied.
[[nodiscard]] MV_Status db_StreamPieceGet(SessionContext& ctx, const kalvor::StreamRec& head, std::uint32_t offset,
                                          std::span<std::byte> buffer, std::uint32_t* read);
// Deletes the stream in the transaction "StreamDelete" under the stream
// write locks, the access check included: 0, CAL_STREAM_NOT_FOUND,
// CAL_STREAM_NOT_OWNED (both silent), CAL_FAILED when no transaction could
// be begun, STREAM_LOCK_DELETE_FAILED, or the deletion's or the commit's
// failure.
[[nodiscard]] MV_Status db_StreamDeleteById(SessionContext& ctx, std::uint32_t id);
