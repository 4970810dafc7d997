// Shared between thread.cpp, wait.cpp and sync.cpp: the per-thread control
// block, and the eventfd helpers every object uses to mirror its state into
// its descriptor (readable exactly while poll() should wake a waiter).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "pl/thread.h"
#include "pl/wait.h"

namespace pl {

namespace detail {

// A non-blocking, close-on-exec eventfd; -1 with the last error set.
int make_eventfd();
void fd_raise(int fd) noexcept;  // counter 0 -> 1
void fd_clear(int fd) noexcept;  // counter -> 0

// Mutex ownership bookkeeping of the calling thread, so that a thread that
// ends holding mutexes abandons them.
void note_mutex_taken(const std::shared_ptr<Mutex>& m);
void note_mutex_released(const Mutex* m);

}  // namespace detail

struct Thread::Control {
  Control(int apc, int ctl) noexcept : apc_fd(apc), ctl_fd(ctl) {}
  ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Under mu: -----------------------------------------------------------
  std::mutex mu;
  std::condition_variable cv;  // start-up handshake, parking, resume
  bool started = false;
  bool ended = false;
  std::int32_t exit_code = -1;
  std::deque<std::function<void()>> apcs;
  std::uint32_t suspend_count = 0;
  bool terminate_requested = false;
  bool terminate_delivered = false;
  bool ctl_raised = false;

  // Readable while apcs is not empty.
  const int apc_fd;
  // Readable while a suspend or an undelivered terminate is pending.
  const int ctl_fd;

  // Touched only by the thread itself.
  std::vector<std::weak_ptr<Mutex>> held;

  // Call with mu held.
  void update_ctl() noexcept {
    bool want = suspend_count > 0 || (terminate_requested && !terminate_delivered);
    if (want == ctl_raised) return;
    ctl_raised = want;
    if (want) {
      detail::fd_raise(ctl_fd);
    } else {
      detail::fd_clear(ctl_fd);
    }
  }
};

}  // namespace pl
