// Threads of the suite, their queued procedure calls, and cooperative control.
//
// A pl::Thread is shared (std::shared_ptr) between whoever started it and the
// running thread itself; it is also a Waitable that is signalled once the
// thread has ended. Dropping every outside copy does not stop the thread.
// Procedure calls queued to a thread, suspend and terminate all take effect
// only inside that thread's own wait_any (pl/wait.h): nothing runs on a thread
// behind its back. Nothing here blocks but the first id() of a new thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "pl/wait.h"

namespace pl {

// The calling thread's id as the suite prints it (gettid()).
[[nodiscard]] std::uint32_t current_thread_id() noexcept;

// Whether a thread of this process with that id still runs. Only an answer
// that no such thread exists counts as gone: when the system cannot tell,
// the thread is taken to run.
[[nodiscard]] bool thread_exists(std::uint32_t id) noexcept;

// Thrown to end the calling thread with code; caught only by protected_call.
// Deliberately not a std::exception, so no handler for those swallows it.
struct ThreadEnd {
  std::int32_t code;
};

// Runs body at a thread's outermost frame: returns body's result, or the code
// of a ThreadEnd that left it. Every other exception passes through.
[[nodiscard]] std::int32_t protected_call(const std::function<std::int32_t()>& body);

// Gives up the rest of the calling thread's time slice.
void yield_now() noexcept;

// Names the calling thread as tools show it (at most 15 bytes are kept).
void name_this_thread(const char* name) noexcept;

class Thread final : public Waitable {
 public:
  using Body = std::function<std::int32_t()>;

  // Starts body on a new thread under protected_call; its result is the exit
  // code. Null, with the last error set, when the thread cannot be made.
  static std::shared_ptr<Thread> start(Body body);

  // Waits, the first time, until the new thread has published its id.
  [[nodiscard]] std::uint32_t id() const;
  [[nodiscard]] bool ended() const;
  // -1 while the thread runs.
  [[nodiscard]] std::int32_t exit_code() const;

  // Suspension is counted; each call returns the count before it. A thread
  // with a count above 0 parks at its next wait and handles nothing (no
  // object, no queued call) until the count is back to 0 or it is terminated.
  [[nodiscard]] std::uint32_t suspend();
  [[nodiscard]] std::uint32_t resume();
  // The thread ends with exit code -2 at its next wait, unwinding its stack.
  void terminate();

  Take try_take(short revents) override;

  // Internal to the thread layer (platform/src/thread_control.h).
  struct Control;
  Thread(int end_fd, std::unique_ptr<Control> control) noexcept;
  ~Thread() override;
  Control& control() noexcept { return *ctl_; }

 private:
  friend struct ThreadAccess;
  const std::unique_ptr<Control> ctl_;
  std::atomic<std::uint32_t> id_{0};
};

// The calling thread's own Thread; a thread that pl did not start (the main
// thread) gets one on first use, and is marked ended (code 0) when it exits.
// Null only when its descriptors cannot be made.
std::shared_ptr<Thread> current_thread();

// Queues fn to run on target at its next alertable wait, on its stack with its
// thread-local state; that wait then returns kInterrupted. False (nothing
// queued) when target has ended or is null.
[[nodiscard]] bool queue_apc(const std::shared_ptr<Thread>& target, std::function<void()> fn);

// Whether a queued call, a suspension or a terminate request is waiting for
// the calling thread's next wait: code that skips a wait when it can go on at
// once asks this first, so such requests are not put off. Never blocks.
[[nodiscard]] bool control_pending();

// Marks the calling thread as ending: a handler that ends its thread marks
// it before it closes what the thread holds, so that waits on the way (for a
// lock that another holds, say) can be cut short. Never cleared.
void mark_ending() noexcept;
[[nodiscard]] bool ending() noexcept;
// How long a wait that gives way to a stop still waits in a thread that is
// ending: long enough for an answer that is merely slow.
inline constexpr std::uint32_t kEndingGraceMs = 2000;

}  // namespace pl
