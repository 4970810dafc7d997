// Waitable objects and the one wait that serves them all.
//
// Every object is backed by a descriptor (eventfd, timerfd, or the caller's
// socket/pipe), so one poll() waits on any mix of them. Objects are shared:
// a pl::Handle is a std::shared_ptr, copying it is the suite's "duplicate",
// and the object lives until the last copy is dropped, so a thread holding
// its own copies may go on waiting after others have let theirs go. wait_any
// blocks; creating, setting and releasing objects never block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "pl/error.h"

namespace pl {

// What a non-blocking attempt on one object gave.
enum class Take { kNo, kYes, kAbandoned, kInvalid };

class Waitable : public std::enable_shared_from_this<Waitable> {
 public:
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;
  virtual ~Waitable();

  // The descriptor poll() watches, and for which events.
  [[nodiscard]] int poll_fd() const noexcept { return fd_; }
  virtual short poll_events() const noexcept;

  // Takes the object once if it is signalled (an auto-reset event or a
  // semaphore unit is consumed, a mutex acquired), given the revents that
  // poll() just reported for poll_fd(). Never blocks.
  virtual Take try_take(short revents) = 0;

 protected:
  Waitable(int fd, bool owns_fd) noexcept : fd_(fd), owns_fd_(owns_fd) {}

 private:
  const int fd_;
  const bool owns_fd_;
};

using Handle = std::shared_ptr<Waitable>;

// The objects are made by the factories further down; their constructors are
// public only for std::make_shared.
class Event final : public Waitable {
 public:
  void set();
  void reset();
  Take try_take(short revents) override;

  Event(int fd, bool manual, bool initially_set) noexcept;

 private:
  std::mutex mu_;
  const bool manual_;
  bool signalled_ = false;
};

class Semaphore final : public Waitable {
 public:
  // Adds count units; fails (kErrTooManyPosts, nothing added) beyond the
  // maximum. previous, when given, receives the count before the call.
  [[nodiscard]] bool release(std::int32_t count = 1, std::int32_t* previous = nullptr);
  Take try_take(short revents) override;

  Semaphore(int fd, std::int32_t initial, std::int32_t maximum) noexcept;

 private:
  std::mutex mu_;
  std::int32_t count_;
  const std::int32_t max_;
};

// A recursive mutex owned by a thread. When its owner thread ends while
// holding it, the next wait that takes it reports kAbandoned (and owns it).
class Mutex final : public Waitable {
 public:
  // Gives up one level of ownership; false (kErrNotOwner) when the calling
  // thread does not own it.
  [[nodiscard]] bool release();
  Take try_take(short revents) override;

  explicit Mutex(int fd) noexcept;
  // The thread layer calls this when the owner ends while holding it.
  void abandon(std::uint32_t owner);

 private:
  std::mutex mu_;
  std::uint32_t owner_ = 0;  // thread id, 0 when free
  std::uint32_t depth_ = 0;
  bool abandoned_ = false;
};

class Timer final : public Waitable {
 public:
  // Arms the timer to fire after due_ms, then every period_ms (0: once), and
  // clears its signalled state.
  [[nodiscard]] bool set(std::uint32_t due_ms, std::uint32_t period_ms = 0);
  // Disarms it; a timer that already fired stays signalled.
  [[nodiscard]] bool cancel();
  Take try_take(short revents) override;

  Timer(int fd, bool manual) noexcept;

 private:
  std::mutex mu_;
  const bool manual_;
  bool signalled_ = false;
};

// Readiness of a descriptor the caller owns (socket, pipe). Signalled while
// the descriptor is ready; nothing is consumed. A descriptor that is closed
// while it is watched makes the wait fail with kErrInvalidHandle.
enum FdInterest : short { kReadable = 1, kWritable = 2 };

class FdReady final : public Waitable {
 public:
  short poll_events() const noexcept override;
  Take try_take(short revents) override;

  FdReady(int fd, short interest) noexcept;

 private:
  short events_;
};

// Factories: null (and the thread's last error set) when the system refuses.
std::shared_ptr<Event> create_event(bool manual_reset, bool initially_set);
std::shared_ptr<Semaphore> create_semaphore(std::int32_t initial, std::int32_t maximum);
std::shared_ptr<Mutex> create_mutex(bool initially_owned);
std::shared_ptr<Timer> create_timer(bool manual_reset);
std::shared_ptr<FdReady> watch_fd(int fd, short interest);

inline constexpr std::int64_t kInfinite = -1;

enum class WaitStatus { kSignalled, kAbandoned, kTimeout, kInterrupted, kFailed };

struct WaitResult {
  WaitStatus status;
  std::size_t index;  // the object's index for kSignalled and kAbandoned
};

// Waits until one of objects is signalled, timeout_ms passes (negative: no
// limit; 0: just look) or, when alertable, the calling thread's queued
// procedure calls have run (kInterrupted). Reports the lowest signalled index
// and takes only that object. A pending terminate request of the calling
// thread throws ThreadEnd{-2}; a suspend request parks the thread here until
// it is resumed. A procedure call run here may throw ThreadEnd too. While the
// thread is unwinding (a wait in a destructor) nothing is thrown: queued calls
// and a terminate request wait for a later wait. kFailed sets the last error
// (kErrInvalidHandle for a null or closed object).
[[nodiscard]] WaitResult wait_any(std::span<const Handle> objects, std::int64_t timeout_ms, bool alertable);

inline WaitResult wait_any(std::initializer_list<Handle> objects, std::int64_t timeout_ms, bool alertable) {
  return wait_any(std::span<const Handle>(objects.begin(), objects.size()), timeout_ms, alertable);
}

// Which objects' descriptors have something to report right now (ready,
// ended, hung up or closed), looked at together and without waiting or
// taking anything: for a loop that serves every ready descriptor after
// wait_any has returned for one. (*ready)[i] belongs to objects[i]; a null
// object is never ready. false with the last error when the look failed.
[[nodiscard]] bool ready_now(std::span<const Handle> objects, std::vector<bool>* ready);

}  // namespace pl
