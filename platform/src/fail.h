// The failure exits of pl's file code: record the thread's last error and
// return false, so that a failing step is one `return fail...()`.
#pragma once

#include <cerrno>
#include <cstdint>

#include "pl/error.h"

namespace pl::detail {

// The last error mapped from the errno of the call that just failed.
inline bool fail_errno() {
  set_last_error_from_errno(errno);
  return false;
}

// The last error `err`, one of pl's kErr* codes.
inline bool fail(std::uint32_t err) {
  set_last_error(err);
  return false;
}

// The last error `err`, with errno `e` for callers that read the cause as
// errno.
inline bool fail(std::uint32_t err, int e) {
  set_last_error(err);
  errno = e;
  return false;
}

// The result of a socket transfer that did not fail: the slot is cleared so
// that what the caller makes of it never quotes an older error.
inline long transferred(long moved) {
  set_last_error(kErrSuccess);
  return moved;
}

}  // namespace pl::detail
