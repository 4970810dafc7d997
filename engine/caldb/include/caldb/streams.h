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
#include "recorddb/db.h"
#include "schema/records.h"

inline constexpr std::uint32_t STREAM_LOG = 304;

// Module 304.
enum : MV_Status {
  STREAM_CREATE_FAILED = 77825,
  STREAM_APPEND_FAILED = 77826,
  STREAM_DELETE_FAILED = 77827,
  STREAM_GET_FAILED = 77829,
  STREAM_OWNER_CHANGE_FAILED = 77831,
  STREAM_OWNER_ALL_FAILED = 77832,
  STREAM_LOCK_CREATE_FAILED = 77841,
  STREAM_LOCK_APPEND_FAILED = 77842,
  STREAM_LOCK_DELETE_FAILED = 77843,
  STREAM_LOCK_GET_FAILED = 77845,
  STREAM_LOCK_OWNER_DELETE_FAILED = 77848,
  STREAM_ID_GET_FAILED = 77856,
  STREAM_ID_PUT_FAILED = 77857,
  STREAM_PLAN_FAILED = 77858,
  STREAM_FREE_FAILED = 77859,
  STREAM_OWNER_UNKNOWN = 77861,  // silent
  STREAM_BIN_NOT_INITIALIZED = 77862,
  STREAM_BIN_EMPTY = 77863,
  STREAM_CORRUPT = 77864,
  STREAM_ACTOR_UNKNOWN = 77865,      // silent
  STREAM_NOT_FOUND = 77866,          // silent
  STREAM_NEW_OWNER_UNKNOWN = 77867,  // silent
  STREAM_OFFSET_BEYOND = 77868,      // silent
  STREAM_NO_MEMORY = 77869,
};

// Module 306 and 314: the owner check of the record operations.
enum : MV_Status {
  CAL_STREAM_NOT_OWNED = 78375,
  CAL_STREAM_CHECK_FAILED = 80464,
};

// What MakeStreamList built.
struct StreamChain {
  DB_ADDRESS first = 0;
  DB_ADDRESS last = 0;
  std::uint32_t blocks = 0;
  std::uint32_t lastBytes = 0;
};

// Plans and writes the blocks for `data` (stored and remaining as for the
// plan), tail first, each linked to the one written before.
[[nodiscard]] MV_Status MakeStreamList(SessionContext& ctx, std::span<const std::byte> data, std::uint64_t stored,
                                       std::uint64_t remaining, StreamChain* chain);
// Deletes a chain from its first block on.
[[nodiscard]] MV_Status FreeStreamList(SessionContext& ctx, DB_ADDRESS first);

[[nodiscard]] MV_Status GetNextStreamId(SessionContext& ctx, std::uint32_t* id);
[[nodiscard]] MV_Status PutBackStreamId(SessionContext& ctx, std::uint32_t id);

// `remaining` is the size still to come after `data`, so that the plan sees
// the whole stream from its first piece. *id is 0 on failure.
[[nodiscard]] MV_Status StreamCreate(SessionContext& ctx, kalvor::XItemId owner, kalvor::XItemId changer,
                                     std::uint32_t kind, std::span<const std::byte> data, std::uint32_t remaining,
                                     std::uint32_t* id);
[[nodiscard]] MV_Status LockStreamCreate(SessionContext& ctx, kalvor::XItemId owner, kalvor::XItemId changer,
                                         std::uint32_t kind, std::span<const std::byte> data,
                                         std::uint32_t remaining, std::uint32_t* id);
[[nodiscard]] MV_Status StreamAppend(SessionContext& ctx, kalvor::XItemId changer, std::span<const std::byte> data,
                                     std::uint32_t remaining, std::uint32_t id);
[[nodiscard]] MV_Status LockStreamAppend(SessionContext& ctx, kalvor::XItemId changer,
                                         std::span<const std::byte> data, std::uint32_t remaining,
                                         std::uint32_t id);
// Reads up to buffer.size() bytes from `offset`: *read is what was copied,
// *left what follows it. An empty buffer only reports the size. An offset at
// or beyond the end is STREAM_OFFSET_BEYOND; both outputs are 0 on failure.
[[nodiscard]] MV_Status StreamGet(SessionContext& ctx, kalvor::XItemId reader, std::uint32_t id,
                                  std::uint32_t offset, std::span<std::byte> buffer, std::uint32_t* read,
                                  std::uint32_t* left);
[[nodiscard]] MV_Status LockStreamGet(SessionContext& ctx, kalvor::XItemId reader, std::uint32_t id,
                                      std::uint32_t offset, std::span<std::byte> buffer, std::uint32_t* read,
                                      std::uint32_t* left);
[[nodiscard]] MV_Status StreamDelete(SessionContext& ctx, kalvor::XItemId deleter, std::uint32_t id);
[[nodiscard]] MV_Status LockStreamDelete(SessionContext& ctx, kalvor::XItemId deleter, std::uint32_t id);
[[nodiscard]] MV_Status StreamCopy(SessionContext& ctx, kalvor::XItemId owner, kalvor::XItemId reader,
                                   std::uint32_t* newId, std::uint32_t sourceId);
[[nodiscard]] MV_Status StreamOwnerChange(SessionContext& ctx, kalvor::XItemId changer, kalvor::XItemId owner,
                                          std::uint32_t id);
[[nodiscard]] MV_Status StreamOwnerChangeAll(SessionContext& ctx, kalvor::XItemId changer,
                                             kalvor::XItemId oldOwner, kalvor::XItemId newOwner);
[[nodiscard]] MV_Status StreamOwnerDeleteAll(SessionContext& ctx, kalvor::XItemId deleter, kalvor::XItemId owner);
[[nodiscard]] MV_Status LockStreamOwnerDeleteAll(SessionContext& ctx, kalvor::XItemId deleter,
                                                 kalvor::XItemId owner);
// 0 when `id` is 0 or the stream is the item's; CAL_STREAM_NOT_FOUND,
// CAL_STREAM_NOT_OWNED, CAL_STREAM_CHECK_FAILED.
[[nodiscard]] MV_Status StreamIdOwnerCheck(SessionContext& ctx, std::uint32_t id, kalvor::XItemId item);
