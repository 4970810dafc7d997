/*
 * Asks the kernel for the system's identity, the process id and the calling thread's processor
 * times. Only the process id is cached; the other two are fetched on each call and return false
 * with the last error set on failure.
 */
#include "pl/sysinfo.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "pl/error.h"

namespace pl {

bool system_identity(SystemIdentity& out) {
  struct utsname u;
  if (::uname(&u) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  out.system = u.sysname;
  out.node = u.nodename;
  out.release = u.release;
  out.version = u.version;
  out.machine = u.machine;
  return true;
}

namespace {
// Learnt once: a commit asks for it several times. A child of fork()
// forgets its parent's.
std::atomic<std::uint32_t> g_process_id{0};
}  // namespace

std::uint32_t process_id() noexcept {
  // The static registers the fork handler once, before the first id is cached, so a child finds 0
  // and calls getpid() itself.
  static const bool forgets_at_fork =
      ::pthread_atfork(nullptr, nullptr, [] { g_process_id.store(0, std::memory_order_relaxed); }) == 0;
  (void)forgets_at_fork;
  std::uint32_t id = g_process_id.load(std::memory_order_relaxed);
  if (id == 0) {
    id = static_cast<std::uint32_t>(::getpid());
    g_process_id.store(id, std::memory_order_relaxed);
  }
  return id;
}

bool thread_cpu_times(std::uint64_t& user_100ns, std::uint64_t& kernel_100ns) {
  struct rusage ru;
  if (::getrusage(RUSAGE_THREAD, &ru) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  auto to_100ns = [](const struct timeval& tv) {
    // For example, 2 s and 500000 us give 20000000 + 5000000 = 25000000 units.
    return static_cast<std::uint64_t>(tv.tv_sec) * 10'000'000u + static_cast<std::uint64_t>(tv.tv_usec) * 10u;
  };
  user_100ns = to_100ns(ru.ru_utime);
  kernel_100ns = to_100ns(ru.ru_stime);
  return true;
}

}  // namespace pl
