// Status codes of the engine and the log ids of the calendar database layer.
// Every status is named once, in protocol/contract/statuses.txt: those clients
// see (module 306) in the generated protocol/eng_status.h, the engine's own
// (the operations' record-database failures, the layer's, the lock sets',
// the stream store's, the result sets', the engine session's and the
// handlers') in the generated protocol/eng_internal_status.h, included here.
// Sources use these names, never the numbers (scripts/check-numbers keeps it
// so).
#pragma once

#include <cstdint>

#include "base/status.h"
#include "protocol/eng_internal_status.h"
#include "protocol/eng_status.h"

// Log ids of the layer.
enum : std::uint32_t {
  DBLAYER_LOG = 314,  // the layer's record access, transactions and id bins
  LOCKSET_LOG = 317,  // lock sets
};

// Log id of the database operations (the db_ calls).
inline constexpr std::uint32_t DBOPS_LOG = 309;
