// The transaction activity file operations of a task's transport slots. The
// activity file registers users, agreed lock managers and pending logs; it
// matters only once transactions and several users exist, so the operations
// installed here accept every call and keep no file yet.
#pragma once

#include "task.h"

void taf_install_defaults(TransportOps& ops);
// Replays the logs listed as pending (none can be listed yet): 0.
DB_STATUS recover_pending_logs();
