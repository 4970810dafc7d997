// The synchronisation objects. Each keeps its state under its own lock and
// mirrors "a waiter could take me now" into its descriptor, so poll() sleeps
// until that may have changed; the state itself decides in try_take.
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "pl/error.h"
#include "pl/thread.h"
#include "pl/wait.h"
#include "thread_control.h"

namespace pl {

Waitable::~Waitable() {
  // An object built with owns_fd_ false, as FdReady is, leaves the descriptor open for whoever
  // supplied it.
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

short Waitable::poll_events() const noexcept { return POLLIN; }

// Events ------------------------------------------------------------------

Event::Event(int fd, bool manual, bool initially_set) noexcept : Waitable(fd, true), manual_(manual) {
  if (initially_set) set();
}

void Event::set() {
  std::lock_guard lk(mu_);
  // A repeated set() writes nothing, so the eventfd counter stays at 1.
  if (signalled_) return;
  signalled_ = true;
  detail::fd_raise(poll_fd());
}

void Event::reset() {
  std::lock_guard lk(mu_);
  if (!signalled_) return;
  signalled_ = false;
  detail::fd_clear(poll_fd());
}

Take Event::try_take(short) {
  std::lock_guard lk(mu_);
  if (!signalled_) return Take::kNo;
  // An auto-reset event is consumed under the lock, so one set() lets one waiter through; a manual
  // one stays set until reset().
  if (!manual_) {
    signalled_ = false;
    detail::fd_clear(poll_fd());
  }
  return Take::kYes;
}

// Semaphores --------------------------------------------------------------

Semaphore::Semaphore(int fd, std::int32_t initial, std::int32_t maximum) noexcept
    : Waitable(fd, true), count_(initial), max_(maximum) {
  if (count_ > 0) detail::fd_raise(poll_fd());
}

bool Semaphore::release(std::int32_t count, std::int32_t* previous) {
  if (count <= 0) {
    set_last_error(kErrInvalidParameter);
    return false;
  }
  std::lock_guard lk(mu_);
  // The sum is widened because 32 bits could overflow: 1 + 2147483647 must compare as 2147483648.
  // A refused release changes nothing, neither count_ nor *previous.
  if (static_cast<std::int64_t>(count_) + count > max_) {
    set_last_error(kErrTooManyPosts);
    return false;
  }
  if (previous != nullptr) *previous = count_;
  // Only the step up from zero raises the descriptor; above zero it is already readable.
  if (count_ == 0) detail::fd_raise(poll_fd());
  count_ += count;
  return true;
}

Take Semaphore::try_take(short) {
  std::lock_guard lk(mu_);
  if (count_ == 0) return Take::kNo;
  // Going from 2 to 1 leaves the descriptor readable for other waiters; going from 1 to 0 clears
  // it.
  if (--count_ == 0) detail::fd_clear(poll_fd());
  return Take::kYes;
}

// Mutexes -----------------------------------------------------------------

Mutex::Mutex(int fd) noexcept : Waitable(fd, true) { detail::fd_raise(poll_fd()); }

Take Mutex::try_take(short) {
  const std::uint32_t me = current_thread_id();
  bool abandoned;
  {
    std::lock_guard lk(mu_);
    // The descriptor is clear while the mutex is owned, so the owner gets in again only because
    // wait_any() tries its objects even when poll() reports nothing for them.
    if (owner_ == me) {
      ++depth_;
      return Take::kYes;
    }
    if (owner_ != 0) return Take::kNo;
    owner_ = me;
    depth_ = 1;
    // The flag goes to one taker: it gets kAbandoned and owns the mutex, and later takers get kYes
    // again.
    abandoned = abandoned_;
    abandoned_ = false;
    detail::fd_clear(poll_fd());
  }
  // Reached only when a free mutex is taken, not on a nested take, so the thread's held list gains
  // one entry whatever the depth. ThreadAccess::finish() walks that list to abandon what is left.
  detail::note_mutex_taken(std::static_pointer_cast<Mutex>(shared_from_this()));
  return abandoned ? Take::kAbandoned : Take::kYes;
}

bool Mutex::release() {
  const std::uint32_t me = current_thread_id();
  {
    std::lock_guard lk(mu_);
    if (owner_ != me) {
      set_last_error(kErrNotOwner);
      return false;
    }
    // After two takes the first release brings depth_ from 2 to 1 and the mutex stays owned; the
    // second frees it.
    if (--depth_ > 0) return true;
    owner_ = 0;
    detail::fd_raise(poll_fd());
  }
  detail::note_mutex_released(this);
  return true;
}

void Mutex::abandon(std::uint32_t owner) {
  std::lock_guard lk(mu_);
  // Skips a mutex that the ending thread no longer owns, so another owner's hold is not broken.
  if (owner_ != owner) return;
  owner_ = 0;
  depth_ = 0;
  abandoned_ = true;
  detail::fd_raise(poll_fd());
}

// Timers ------------------------------------------------------------------

Timer::Timer(int fd, bool manual) noexcept : Waitable(fd, true), manual_(manual) {}

namespace {

// Splits the value so that tv_nsec stays below one second, as the kernel demands: 1500 ms becomes
// 1 s and 500000000 ns.
timespec ms_to_timespec(std::uint32_t ms) {
  return timespec{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
}

}  // namespace

bool Timer::set(std::uint32_t due_ms, std::uint32_t period_ms) {
  itimerspec due{};
  due.it_value = ms_to_timespec(due_ms);
  // A zero value would disarm the timer; "due now" is the smallest delay.
  if (due_ms == 0) due.it_value.tv_nsec = 1;
  // A period of 0 leaves the interval zero, and the timer then fires once.
  due.it_interval = ms_to_timespec(period_ms);
  // The lock spans the clearing and the re-arming, so no try_take() can slip between them and
  // carry an old expiry over.
  std::lock_guard lk(mu_);
  signalled_ = false;
  if (::timerfd_settime(poll_fd(), 0, &due, nullptr) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  return true;
}

bool Timer::cancel() {
  // An all-zero value disarms the timer. signalled_ is left alone, so a manual timer already seen
  // to expire can still be taken.
  itimerspec off{};
  std::lock_guard lk(mu_);
  if (::timerfd_settime(poll_fd(), 0, &off, nullptr) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  return true;
}

Take Timer::try_take(short revents) {
  std::lock_guard lk(mu_);
  if (revents & POLLIN) {
    std::uint64_t expirations = 0;
    // The read drains the descriptor and yields the expirations since the last one; three missed
    // periods still make one signal. If another waiter drained it first, the non-blocking read
    // fails and signalled_ decides.
    if (::read(poll_fd(), &expirations, sizeof expirations) == sizeof expirations && expirations > 0) {
      signalled_ = true;
    }
  }
  if (!signalled_) return Take::kNo;
  if (!manual_) signalled_ = false;
  return Take::kYes;
}

// Descriptor readiness ----------------------------------------------------

FdReady::FdReady(int fd, short interest) noexcept
    : Waitable(fd, false),
      events_(static_cast<short>(((interest & kReadable) ? POLLIN : 0) | ((interest & kWritable) ? POLLOUT : 0))) {
}

short FdReady::poll_events() const noexcept { return events_; }

Take FdReady::try_take(short revents) {
  if (revents & POLLNVAL) return Take::kInvalid;
  // Errors and hang-ups count as ready although nobody asked for them: poll() reports them
  // regardless, and answering kNo would make the wait loop spin.
  return (revents & (events_ | POLLERR | POLLHUP)) ? Take::kYes : Take::kNo;
}

// Factories ---------------------------------------------------------------

std::shared_ptr<Event> create_event(bool manual_reset, bool initially_set) {
  int fd = detail::make_eventfd();
  if (fd < 0) return nullptr;
  return std::make_shared<Event>(fd, manual_reset, initially_set);
}

std::shared_ptr<Semaphore> create_semaphore(std::int32_t initial, std::int32_t maximum) {
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    set_last_error(kErrInvalidParameter);
    return nullptr;
  }
  int fd = detail::make_eventfd();
  if (fd < 0) return nullptr;
  return std::make_shared<Semaphore>(fd, initial, maximum);
}

std::shared_ptr<Mutex> create_mutex(bool initially_owned) {
  int fd = detail::make_eventfd();
  if (fd < 0) return nullptr;
  auto m = std::make_shared<Mutex>(fd);
  // Nobody else can see the new mutex yet, so this take succeeds at once and makes the calling
  // thread its owner.
  if (initially_owned) m->try_take(0);
  return m;
}

std::shared_ptr<Timer> create_timer(bool manual_reset) {
  // The monotonic clock keeps wall-clock changes from moving the due time.
  int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) {
    set_last_error_from_errno(errno);
    return nullptr;
  }
  return std::make_shared<Timer>(fd, manual_reset);
}

std::shared_ptr<FdReady> watch_fd(int fd, short interest) {
  if (fd < 0 || (interest & (kReadable | kWritable)) == 0) {
    set_last_error(fd < 0 ? kErrInvalidHandle : kErrInvalidParameter);
    return nullptr;
  }
  return std::make_shared<FdReady>(fd, interest);
}

}  // namespace pl
