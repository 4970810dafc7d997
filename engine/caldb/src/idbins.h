// Identifier bins: the local identifiers of items, events, groups, requests,
// tasks, classes, notes and projects come from system-owned sets of the node
// database. A bin's first member is a counter holding the next fresh
// identifier; every further member holds one identifier given back when its
// record was deleted, oldest first.
//
// Every call runs inside the caller's transaction, under a lock set that holds
// the bin and its entry type for writing; none begins, ends or aborts a
// transaction, so an abort also undoes the identifiers taken or given back.
// A 32-bit identifier given back carries its generation count, the top byte,
// advanced, so that its next use differs from this one; fresh 32-bit
// identifiers stay below 0x1000000, so that the top byte is only ever a
// generation and a reused identifier never meets a live one. An exhausted bin
// is an error (CAL_BIN_EMPTY), never a wrap. Failures are logged under
// DBLAYER_LOG (engine failures also under 305); the output is 0 on failure.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "caldb/context.h"

[[nodiscard]] MV_Status ItemIdGetNext(SessionContext& ctx, std::uint16_t* id);
[[nodiscard]] MV_Status EventIdGetNext(SessionContext& ctx, std::uint32_t* id);
[[nodiscard]] MV_Status GroupIdGetNext(SessionContext& ctx, std::uint32_t* id);
[[nodiscard]] MV_Status RequestIdGetNext(SessionContext& ctx, std::uint32_t* id);
[[nodiscard]] MV_Status TskIdGetNext(SessionContext& ctx, std::uint32_t* id);
[[nodiscard]] MV_Status ClassIdGetNext(SessionContext& ctx, std::uint32_t* id);
[[nodiscard]] MV_Status NoteIdGetNext(SessionContext& ctx, std::uint32_t* id);
[[nodiscard]] MV_Status ProjectIdGetNext(SessionContext& ctx, std::uint32_t* id);

[[nodiscard]] MV_Status ItemIdPutBack(SessionContext& ctx, std::uint16_t id);
[[nodiscard]] MV_Status EventIdPutBack(SessionContext& ctx, std::uint32_t id);
[[nodiscard]] MV_Status GroupIdPutBack(SessionContext& ctx, std::uint32_t id);
[[nodiscard]] MV_Status RequestIdPutBack(SessionContext& ctx, std::uint32_t id);
[[nodiscard]] MV_Status TskIdPutBack(SessionContext& ctx, std::uint32_t id);
[[nodiscard]] MV_Status ClassIdPutBack(SessionContext& ctx, std::uint32_t id);
[[nodiscard]] MV_Status NoteIdPutBack(SessionContext& ctx, std::uint32_t id);
[[nodiscard]] MV_Status ProjectIdPutBack(SessionContext& ctx, std::uint32_t id);

// The value a 32-bit identifier is stored with when given back: its
// generation byte advanced, 0xFF wrapping to 0.
[[nodiscard]] constexpr std::uint32_t IdNextGeneration(std::uint32_t id) {
  return (id >> 24) == 0xFFu ? (id & 0xFFFFFFu) : id + 0x1000000u;
}
