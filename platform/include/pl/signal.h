// The system's own signals, for the client programs that install and raise
// them directly. Handlers stay installed across deliveries and interrupted
// system calls are restarted. Nothing here blocks except what a handler does.
#pragma once

namespace pl {

using SignalHandler = void (*)(int);

// Installs handler (or SIG_DFL / SIG_IGN) for the system signal sig with
// sigaction. previous, when given, receives the handler it replaced. False,
// with the last error set, when the system refuses.
[[nodiscard]] bool set_signal_handler(int sig, SignalHandler handler, SignalHandler* previous);

// Raises the system signal sig in the calling thread; 0 on success.
[[nodiscard]] int raise_signal(int sig);

}  // namespace pl
