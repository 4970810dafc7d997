// The shared-memory lock manager (transport 3): the lock tables live in a
// named shared section that the first login on the machine creates and that
// vanishes with the last process mapping it; a named mutex serialises every
// message of every task. A lock request that must wait gives the mutex up
// and sleeps on its user's word of the section until a change of the tables
// may let it go on (or for at most 100 ms), until it is granted or its
// time-out runs out, so the transport's trans may block that long.
//
// A user whose process died is found by the lock it held on its own byte of
// the section and is removed with what it held; a log it had registered is
// recovered first.
#pragma once

#include "context.h"

namespace rdb {

// The d_lockcomm setup of transport 3 for the current task.
[[nodiscard]] DB_STATUS lmc_internal_setup();

}  // namespace rdb
