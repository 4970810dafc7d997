// The engine-internal side of transactions: the abort that closing the
// databases runs, and the lock-layer call the commit's end needs.
#pragma once

#include "context.h"

namespace rdb {

// Abandons the current task's running transaction (the steps of d_trabort,
// without the call frame).
void trx_abort();

// Delists for good the task's logs that commits giving their locks up
// early may have left listed (at the close): 0 or the first failure.
[[nodiscard]] DB_STATUS trx_delist_released();

// Gives up the log the last commit left listed (TafState::committed), as it
// is: recovery settles it.
void trx_forget_committed();

// After locks are freed: descriptors held in a transaction become read
// locks, the others free (dbopen.cpp).
void reset_lock_descriptors();

}  // namespace rdb
