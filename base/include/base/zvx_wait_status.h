// Status codes shared by the suite's waits on many objects (module 0x180):
// the fixed-object waiter and the wait on up to 3969 handles. Failures are
// logged under ZVX_WAIT_LOG; a time-out and an aborted wait are not.
#pragma once

#include <cstdint>

#include "base/status.h"

enum : MV_Status {
  ZVX_WAIT_TIMEOUT = 98304,
  ZVX_WAIT_FAILED = 98305,        // a synchronisation call or a wait failed
  ZVX_WAIT_NO_THREAD = 98306,     // a waiter thread cannot be started
  ZVX_WAIT_INVALID = 98307,       // no waiter, nothing or too much to wait for
  ZVX_WAIT_ABANDONED = 98308,     // abandoned, aborted, or the caller's extra handle
  ZVX_WAIT_CANT_CREATE = 98309,   // the fixed waiter cannot be made
  ZVX_WAIT_NO_DUPLICATE = 98310,  // a handle cannot be duplicated
  ZVX_WAIT_CANT_DESTROY = 98311,  // the fixed waiter cannot be destroyed
};

inline constexpr std::uint32_t ZVX_WAIT_LOG = 361;
