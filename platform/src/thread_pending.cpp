// A look at the calling thread's pending control without waiting.
#include "pl/thread.h"
#include "thread_control.h"

namespace pl {

bool control_pending() {
  std::shared_ptr<Thread> self = current_thread();
  if (!self) return false;
  Thread::Control& c = self->control();
  std::lock_guard lk(c.mu);
  return !c.apcs.empty() || c.suspend_count > 0 || (c.terminate_requested && !c.terminate_delivered);
}

namespace {
thread_local bool t_ending = false;
}  // namespace

void mark_ending() noexcept { t_ending = true; }

bool ending() noexcept { return t_ending; }

}  // namespace pl
