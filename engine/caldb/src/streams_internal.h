// The layer's own functions behind caldb/streams.h: the steps, checks and
// cascades its db_ operations and the layer's other operations share.
// For the layer's sources and tests only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "recorddb/db.h"
#include "schema/records.h"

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

[[nodiscard]] MV_Status StreamAppend(SessionContext& ctx, kalvor::XItemId changer, std::span<const std::byte> data,
                                     std::uint32_t remaining, std::uint32_t id);

// Reads up to buffer.size() bytes from `offset`: *read is what was copied,
// *left what follows it. An empty buffer only reports the size. An offset at
// or beyond the end is STREAM_OFFSET_BEYOND; both outputs are 0 on failure.
[[nodiscard]] MV_Status StreamGet(SessionContext& ctx, kalvor::XItemId reader, std::uint32_t id,
                                  std::uint32_t offset, std::span<std::byte> buffer, std::uint32_t* read,
                                  std::uint32_t* left);

[[nodiscard]] MV_Status StreamDelete(SessionContext& ctx, kalvor::XItemId deleter, std::uint32_t id);

[[nodiscard]] MV_Status StreamCopy(SessionContext& ctx, kalvor::XItemId owner, kalvor::XItemId reader,
                                   std::uint32_t* newId, std::uint32_t sourceId);

[[nodiscard]] MV_Status StreamOwnerChange(SessionContext& ctx, kalvor::XItemId changer, kalvor::XItemId owner,
                                          std::uint32_t id);

[[nodiscard]] MV_Status StreamOwnerChangeAll(SessionContext& ctx, kalvor::XItemId changer,
                                             kalvor::XItemId oldOwner, kalvor::XItemId newOwner);

[[nodiscard]] MV_Status StreamOwnerDeleteAll(SessionContext& ctx, kalvor::XItemId deleter, kalvor::XItemId owner);

// 0 when `id` is 0 or the stream is the item's; CAL_STREAM_NOT_FOUND,
// CAL_STREAM_NOT_OWNED, CAL_STREAM_CHECK_FAILED.
[[nodiscard]] MV_Status StreamIdOwnerCheck(SessionContext& ctx, std::uint32_t id, kalvor::XItemId item);
