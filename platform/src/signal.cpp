/*
 * Installs signal handlers through sigaction() and raises signals; a failed install returns false
 * with the last error set.
 */
#include "pl/signal.h"

#include <csignal>
#include <cerrno>

#include "pl/error.h"

namespace pl {

bool set_signal_handler(int sig, SignalHandler handler, SignalHandler* previous) {
  struct sigaction action {};
  struct sigaction old {};
  action.sa_handler = handler;
  // SA_RESTART lets many system calls interrupted by the handler resume instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(sig, &action, &old) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  if (previous != nullptr) *previous = old.sa_handler;
  return true;
}

int raise_signal(int sig) { return ::raise(sig); }

}  // namespace pl
