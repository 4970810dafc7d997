// Result sets: a selection keeps the identities and database addresses of
// the records it matched in a server-side set of the session, which the
// client then reads page by page. A member never copies its record, so each
// page shows the records as they are when it is read, and a record deleted
// meanwhile is skipped.
//
// A session keeps its sets in one of two stores: its own copy of the
// result-set database (opened beside the node database), or one key-file
// index file with the set descriptors in memory. Everything above the stores
// goes through the front end below, which works on the session's current set.
// Member keys are 24 bytes of identity fields packed big-endian without
// padding, so that both stores, which compare them bytewise, order members
// numerically (node id first).
//
// Calls run on the session's thread against its engine task and may block on
// file I/O. Statuses of module 313 are logged under log id 313 where they
// happen, except the ones marked silent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "recorddb/db.h"
#include "schema/records.h"

inline constexpr std::uint32_t RESULTSET_LOG = 313;

inline constexpr std::size_t kSetContextSize = 32;

// Reading states of a set.
enum : std::uint32_t { SET_STATE_START = 0, SET_STATE_AT = 1, SET_STATE_PAST = 2 };

// ---- bracketing every selection and enumeration

// Opens the bracket of a set operation (`name` names it) and, for a lock set
// of 0 or more, takes it. A refused lock set frees the session's locks and is
// returned. Neither store runs a transaction: the sets are the session's
// scratch (resultsets.cpp says why).
[[nodiscard]] MV_Status db_SetOpBegin(SessionContext& ctx, std::int32_t lockSet, const char* name);
// Closes the bracket: when `status` is not 0 or `abort` is set, the result-set
// database drops the sets made in the bracket (the index-file store leaves
// that to the caller); frees the session's locks when a lock set was taken.
// Returns the operation's status, else the freeing's.
[[nodiscard]] MV_Status db_SetOpEnd(SessionContext& ctx, std::int32_t lockSet, MV_Status status, bool abort);

// ---- the front end

// Request 272: deletes a result set of the session. CAL_BASE_NOT_OPEN,
// CAL_BAD_MODE, CAL_NO_SUCH_SET (all three silent); others logged under 309.
[[nodiscard]] MV_Status db_SetDeleteById(SessionContext& ctx, std::uint32_t mode, std::uint32_t setId);

// ---- the index-file store

struct IndexSetOptions {
  bool debug = false;             // ndxdebug
  bool orderSet = false;          // ndxorderset: members read in the order added
  bool cacheWrites = true;        // ndxcachewrites
  bool cacheFlushOnClose = true;  // ndxcacheflushonclose
  std::uint16_t cacheBlocks = 16;
  std::uint16_t headerCacheBlocks = 50;
};
