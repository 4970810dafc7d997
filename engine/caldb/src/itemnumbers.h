// The size of a synchronisation key, which the item operations share with
// the store of synchronisation keys (their statuses are in caldb/status.h).
#pragma once

#include <cstddef>

#include "base/status.h"
#include "caldb/status.h"

// A synchronisation key: at most 32 characters; an empty key is no key.
inline constexpr std::size_t kSynchKeySize = 33;
