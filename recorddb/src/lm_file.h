// The shared-file lock manager (transport 4): the lock tables live in a file
// beside the activity file ("<lock manager name>.dbl"), and each task serves
// its own messages on its own thread under the file's byte-0 lock (or, in
// portable mode, by holding its guard file away). A lock request that must
// wait sleeps until a change of the tables may let it go on (the user that
// made the change wakes it through a small named section beside the file;
// without one, or when nobody wakes it, it looks again every 100 ms) until
// it is granted or its time-out runs out, so the transport's trans may block
// that long. A task that finds byte 0 held waits for it.
//
// A user whose process died is found by the lock it held on its own byte of
// the table file and is removed with what it held; a log it had registered
// is recovered first.
#pragma once

#include "context.h"

namespace rdb {

// The d_lockcomm setup of transport 4 for the current task.
[[nodiscard]] DB_STATUS lmc_general_setup();

}  // namespace rdb
