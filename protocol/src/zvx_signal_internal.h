// What the fault handler reads of the faulting thread's signal state. Not
// part of the library's interface.
#pragma once

#include "base/client_signals.h"

namespace zvxsig {

// The calling thread's handler for the suite's signal sig (1 to 81).
ZVX_SIGHANDLER HandlerOf(int sig) noexcept;
// The calling thread's daemon name, or null.
const char* DaemonName() noexcept;

}  // namespace zvxsig
