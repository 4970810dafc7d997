// The share-mode lock of pl::File, as one replaceable call so that tests can
// refuse it on plan.
#pragma once

namespace pl::detail {

// Takes or converts a flock() lock; returns 0, or -1 with errno set.
using ShareLockCall = int (*)(int fd, int operation);

// Puts `call` in place of flock() for every later open; null puts flock()
// back.
void set_share_lock_call(ShareLockCall call) noexcept;

}  // namespace pl::detail
