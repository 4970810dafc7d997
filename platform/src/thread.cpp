#include "pl/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "pl/error.h"
#include "thread_control.h"

namespace pl {

namespace detail {

int make_eventfd() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) set_last_error_from_errno(errno);
  return fd;
}

void fd_raise(int fd) noexcept {
  std::uint64_t one = 1;
  // Cannot fail: the counter only ever moves between 0 and 1.
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

void fd_clear(int fd) noexcept {
  std::uint64_t v;
  [[maybe_unused]] ssize_t n = ::read(fd, &v, sizeof v);
}

}  // namespace detail

namespace {

// The pl thread running on this thread, if pl started it.
thread_local Thread* t_self = nullptr;

// A thread pl did not start gets its Thread on first use; it ends with the
// thread's thread-local storage.
struct Adopted {
  std::shared_ptr<Thread> thread;
  ~Adopted();
};
thread_local Adopted t_adopted;

std::shared_ptr<Thread> make_thread() {
  int end_fd = detail::make_eventfd();
  int apc_fd = end_fd >= 0 ? detail::make_eventfd() : -1;
  int ctl_fd = apc_fd >= 0 ? detail::make_eventfd() : -1;
  if (ctl_fd < 0) {
    for (int fd : {end_fd, apc_fd}) {
      if (fd >= 0) ::close(fd);
    }
    return nullptr;
  }
  return std::make_shared<Thread>(end_fd, std::make_unique<Thread::Control>(apc_fd, ctl_fd));
}

}  // namespace

struct ThreadAccess {
  static void set_id(Thread& t, std::uint32_t id) { t.id_ = id; }

  static void finish(Thread& t, std::int32_t code) {
    Thread::Control& c = t.control();
    // Mutexes still held are abandoned, so their next taker learns of it.
    std::vector<std::weak_ptr<Mutex>> held;
    held.swap(c.held);
    for (auto& w : held) {
      if (auto m = w.lock()) m->abandon(t.id_);
    }
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lk(c.mu);
      c.ended = true;
      c.exit_code = code;
      dropped.swap(c.apcs);
      detail::fd_clear(c.apc_fd);
      c.cv.notify_all();
    }
    detail::fd_raise(t.poll_fd());
  }
};

namespace {

Adopted::~Adopted() {
  if (thread) ThreadAccess::finish(*thread, 0);
}

struct StartBlock {
  std::shared_ptr<Thread> self;
  Thread::Body body;
};

// Makes a pl thread's end visible. It lives in thread-local storage and is
// made before the body runs, so it is destroyed after every thread-local the
// body made: whoever waits for the end (a test's leak check at process exit,
// say) sees the thread's storage already released.
struct EndNotice {
  std::shared_ptr<Thread> self;
  std::int32_t code = 0;
  ~EndNotice() {
    if (!self) return;
    ThreadAccess::finish(*self, code);
    t_self = nullptr;
  }
};
thread_local EndNotice t_end;

extern "C" void* thread_main(void* arg) {
  Thread::Body body;
  {
    std::unique_ptr<StartBlock> sb(static_cast<StartBlock*>(arg));
    t_end.self = std::move(sb->self);
    body = std::move(sb->body);
  }
  Thread& self = *t_end.self;
  t_self = &self;
  Thread::Control& c = self.control();
  {
    std::lock_guard lk(c.mu);
    ThreadAccess::set_id(self, current_thread_id());
    c.started = true;
    c.cv.notify_all();
  }
  t_end.code = protected_call(body);
  // What the body captured is released before anyone can see the end.
  body = nullptr;
  return nullptr;
}

}  // namespace

namespace {
// The calling thread's id, learnt once. A child of fork() starts with the
// forking thread's copy, which names a thread of the parent: the child
// forgets it, or the lock manager would take the child's threads for gone.
thread_local std::uint32_t t_thread_id = 0;
}  // namespace

std::uint32_t current_thread_id() noexcept {
  static const bool forgets_at_fork = ::pthread_atfork(nullptr, nullptr, [] { t_thread_id = 0; }) == 0;
  (void)forgets_at_fork;
  if (t_thread_id == 0) t_thread_id = static_cast<std::uint32_t>(::gettid());
  return t_thread_id;
}

bool thread_exists(std::uint32_t id) noexcept {
  if (id == 0) return false;
  const long rc = ::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(id), 0);
  return rc == 0 || errno != ESRCH;
}

std::int32_t protected_call(const std::function<std::int32_t()>& body) {
  try {
    return body();
  } catch (const ThreadEnd& end) {
    return end.code;
  }
}

void yield_now() noexcept { ::sched_yield(); }

void name_this_thread(const char* name) noexcept {
  (void)::pthread_setname_np(::pthread_self(), name);  // a name too long is refused: the thread keeps its own
}

Thread::Control::~Control() {
  ::close(apc_fd);
  ::close(ctl_fd);
}

Thread::Thread(int end_fd, std::unique_ptr<Control> control) noexcept
    : Waitable(end_fd, true), ctl_(std::move(control)) {}

Thread::~Thread() = default;

std::shared_ptr<Thread> Thread::start(Body body) {
  if (!body) {
    set_last_error(kErrInvalidParameter);
    return nullptr;
  }
  std::shared_ptr<Thread> t = make_thread();
  if (!t) return nullptr;
  auto* sb = new StartBlock{t, std::move(body)};
  pthread_t handle;
  int err = ::pthread_create(&handle, nullptr, thread_main, sb);
  if (err != 0) {
    delete sb;
    set_last_error_from_errno(err == EAGAIN ? ENOMEM : err);
    return nullptr;
  }
  // Its end is observed through the Thread object, never by joining.
  ::pthread_detach(handle);
  return t;
}

std::uint32_t Thread::id() const {
  std::uint32_t id = id_.load();
  if (id != 0) return id;
  std::unique_lock lk(ctl_->mu);
  ctl_->cv.wait(lk, [&] { return ctl_->started; });
  return id_.load();
}

bool Thread::ended() const {
  std::lock_guard lk(ctl_->mu);
  return ctl_->ended;
}

std::int32_t Thread::exit_code() const {
  std::lock_guard lk(ctl_->mu);
  return ctl_->ended ? ctl_->exit_code : -1;
}

std::uint32_t Thread::suspend() {
  std::lock_guard lk(ctl_->mu);
  std::uint32_t previous = ctl_->suspend_count;
  if (!ctl_->ended) {
    ++ctl_->suspend_count;
    ctl_->update_ctl();
  }
  return previous;
}

std::uint32_t Thread::resume() {
  std::lock_guard lk(ctl_->mu);
  std::uint32_t previous = ctl_->suspend_count;
  if (previous > 0) {
    --ctl_->suspend_count;
    ctl_->update_ctl();
    ctl_->cv.notify_all();
  }
  return previous;
}

void Thread::terminate() {
  std::lock_guard lk(ctl_->mu);
  if (ctl_->ended) return;
  ctl_->terminate_requested = true;
  ctl_->update_ctl();
  ctl_->cv.notify_all();
}

Take Thread::try_take(short) {
  std::lock_guard lk(ctl_->mu);
  return ctl_->ended ? Take::kYes : Take::kNo;
}

std::shared_ptr<Thread> current_thread() {
  if (t_self != nullptr) return std::static_pointer_cast<Thread>(t_self->shared_from_this());
  if (!t_adopted.thread) {
    std::shared_ptr<Thread> t = make_thread();
    if (!t) return nullptr;
    ThreadAccess::set_id(*t, current_thread_id());
    t->control().started = true;
    t_adopted.thread = std::move(t);
  }
  return t_adopted.thread;
}

bool queue_apc(const std::shared_ptr<Thread>& target, std::function<void()> fn) {
  if (!target || !fn) {
    set_last_error(kErrInvalidHandle);
    return false;
  }
  Thread::Control& c = target->control();
  std::lock_guard lk(c.mu);
  if (c.ended) {
    set_last_error(kErrInvalidHandle);
    return false;
  }
  c.apcs.push_back(std::move(fn));
  if (c.apcs.size() == 1) detail::fd_raise(c.apc_fd);
  return true;
}

namespace detail {

void note_mutex_taken(const std::shared_ptr<Mutex>& m) {
  std::shared_ptr<Thread> self = current_thread();
  if (self) self->control().held.push_back(m);
}

void note_mutex_released(const Mutex* m) {
  std::shared_ptr<Thread> self = current_thread();
  if (!self) return;
  auto& held = self->control().held;
  std::erase_if(held, [m](const std::weak_ptr<Mutex>& w) {
    auto p = w.lock();
    return !p || p.get() == m;
  });
}

}  // namespace detail

}  // namespace pl
