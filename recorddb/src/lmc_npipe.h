// Transport 13: the lock manager service over the local message-mode pipe
// "Server3", one pipe transaction per message (connect, send, wait for the
// reply, close). Sends block until the lock manager answers.
#pragma once

#include "recorddb/db.h"

namespace rdb {

inline constexpr const char* kLockManagerPipe = "Server3";

// Installs the transport's operations for the current task: 0.
[[nodiscard]] DB_STATUS lmc_npipe_setup();

}  // namespace rdb
