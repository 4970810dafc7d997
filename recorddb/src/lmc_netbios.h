// Transport 2: the lock manager over a NetBIOS session per task, to the
// lock manager's name (pl/netbios.h). Messages travel in fragments of at most
// 512 bytes. Sends block until the lock manager answers or the session's
// receive time-out (15 s) passes.
#pragma once

#include "recorddb/db.h"

namespace rdb {

// Tests for NetBIOS and installs the transport's operations for the current
// task: 0, -43 without NetBIOS.
[[nodiscard]] DB_STATUS lmc_netbios_setup();

}  // namespace rdb
