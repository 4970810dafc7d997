// The wait loop: look, take the lowest signalled object, else sleep in one
// poll() over every object's descriptor plus the thread's own control and
// call-queue descriptors, and look again. Taking is a non-blocking attempt
// after the poll, so a waiter that loses a race to another simply sleeps again.
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <exception>
#include <vector>

#include "pl/error.h"
#include "pl/thread.h"
#include "pl/wait.h"
#include "thread_control.h"

namespace pl {

namespace {

using Clock = std::chrono::steady_clock;

// Honours a pending terminate (throws) or suspension (parks until resumed).
// While the thread is already unwinding a terminate waits for the next wait,
// since a second exception would end the process.
void obey_control(Thread::Control& c, bool unwinding) {
  std::unique_lock lk(c.mu);
  for (;;) {
    if (c.terminate_requested && !c.terminate_delivered && !unwinding) {
      c.terminate_delivered = true;
      c.update_ctl();
      throw ThreadEnd{-2};
    }
    if (c.suspend_count == 0) return;
    c.cv.wait(lk);
  }
}

// Runs every queued call in order; true when at least one ran.
bool run_apcs(Thread::Control& c) {
  bool ran = false;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lk(c.mu);
      if (c.apcs.empty()) return ran;
      fn = std::move(c.apcs.front());
      c.apcs.pop_front();
      if (c.apcs.empty()) detail::fd_clear(c.apc_fd);
    }
    fn();
    ran = true;
  }
}

// Milliseconds left until deadline, rounded up so that poll() never wakes
// just before it and spins.
int ms_left(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

WaitResult wait_any(std::span<const Handle> objects, std::int64_t timeout_ms, bool alertable) {
  const WaitResult failed{WaitStatus::kFailed, 0};
  std::shared_ptr<Thread> self = current_thread();
  if (!self) return failed;
  Thread::Control& c = self->control();
  const bool unwinding = std::uncaught_exceptions() > 0;
  // A queued call may throw, which must not happen during unwinding.
  if (unwinding) alertable = false;

  const std::size_t n = objects.size();
  std::vector<pollfd> pfds(n + 2);
  for (std::size_t i = 0; i < n; ++i) {
    if (!objects[i]) {
      set_last_error(kErrInvalidHandle);
      return failed;
    }
    pfds[i] = pollfd{objects[i]->poll_fd(), objects[i]->poll_events(), 0};
  }
  // A negative descriptor is skipped by poll().
  pfds[n] = pollfd{unwinding ? -1 : c.ctl_fd, POLLIN, 0};
  pfds[n + 1] = pollfd{alertable ? c.apc_fd : -1, POLLIN, 0};

  const bool limited = timeout_ms >= 0;
  const Clock::time_point deadline = limited ? Clock::now() + std::chrono::milliseconds(timeout_ms)
                                             : Clock::time_point::max();

  int sleep_ms = 0;  // the first round only looks
  for (;;) {
    obey_control(c, unwinding);
    if (alertable && run_apcs(c)) return WaitResult{WaitStatus::kInterrupted, 0};

    int rc = ::poll(pfds.data(), pfds.size(), sleep_ms);
    if (rc < 0) {
      if (errno != EINTR) {
        set_last_error_from_errno(errno);
        return failed;
      }
      for (auto& p : pfds) p.revents = 0;
    }
    // A control request that arrived while sleeping comes before the objects.
    if (!(pfds[n].revents & POLLIN)) {
      for (std::size_t i = 0; i < n; ++i) {
        switch (objects[i]->try_take(pfds[i].revents)) {
          case Take::kYes: return WaitResult{WaitStatus::kSignalled, i};
          case Take::kAbandoned: return WaitResult{WaitStatus::kAbandoned, i};
          case Take::kInvalid: set_last_error(kErrInvalidHandle); return failed;
          case Take::kNo: break;
        }
      }
    }
    if (pfds[n].revents || pfds[n + 1].revents) {
      sleep_ms = 0;
      continue;
    }
    if (!limited) {
      sleep_ms = -1;
    } else {
      sleep_ms = ms_left(deadline);
      if (sleep_ms == 0) return WaitResult{WaitStatus::kTimeout, 0};
    }
  }
}

bool ready_now(std::span<const Handle> objects, std::vector<bool>* ready) {
  std::vector<pollfd> pfds(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const Handle& h = objects[i];
    pfds[i] = pollfd{h ? h->poll_fd() : -1, h ? h->poll_events() : short{0}, 0};
  }
  int rc;
  do {
    rc = ::poll(pfds.data(), pfds.size(), 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  ready->assign(objects.size(), false);
  for (std::size_t i = 0; i < objects.size(); ++i) (*ready)[i] = pfds[i].revents != 0;
  return true;
}

}  // namespace pl
