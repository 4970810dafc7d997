#include "pl/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "pl/clock.h"
#include "pl/error.h"

extern char** environ;

namespace pl {
namespace {

// The caller's environment with the extra entries put in (an extra entry
// replaces one of the same name).
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& x : extra) {
      std::size_t eq = x.find('=');
      if (eq != std::string::npos && entry.size() > eq &&
          entry.substr(0, eq + 1) == std::string_view(x).substr(0, eq + 1)) {
        replaced = true;
        break;
      }
    }
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Releases the spawn attribute records on every path.
struct SpawnRecords {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool attr_ok = false;
  bool actions_ok = false;
  ~SpawnRecords() {
    if (attr_ok) ::posix_spawnattr_destroy(&attr);
    if (actions_ok) ::posix_spawn_file_actions_destroy(&actions);
  }
};

// A process descriptor: readable once the process has ended.
class ProcessEnd final : public Waitable {
 public:
  explicit ProcessEnd(int fd) noexcept : Waitable(fd, true) {}
  Take try_take(short revents) override {
    if (revents & POLLNVAL) return Take::kInvalid;
    return revents != 0 ? Take::kYes : Take::kNo;
  }
};

}  // namespace

Handle watch_process_end(std::uint32_t pid) {
#ifdef SYS_pidfd_open
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) {
    set_last_error_from_errno(errno);
    return nullptr;
  }
  return std::make_shared<ProcessEnd>(fd);
#else
  (void)pid;
  set_last_error_from_errno(ENOSYS);
  return nullptr;
#endif
}

std::int32_t spawn(const std::string& path, const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (path.empty() || path[0] != '/' || argv.empty()) {
    set_last_error(kErrInvalidParameter);
    return -1;
  }
  SpawnRecords r;
  int err = ::posix_spawnattr_init(&r.attr);
  if (err == 0) {
    r.attr_ok = true;
    err = ::posix_spawn_file_actions_init(&r.actions);
  }
  if (err == 0) r.actions_ok = true;
  // The child starts with every signal at its default action and none
  // blocked, whatever the spawning thread had.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  if (err == 0) err = ::posix_spawnattr_setflags(&r.attr, flags);
  if (err == 0) err = ::posix_spawnattr_setsigmask(&r.attr, &none);
  if (err == 0) err = ::posix_spawnattr_setsigdefault(&r.attr, &all);
  if (err == 0 && options.detach_stdio) {
    for (int fd = 0; fd < 3 && err == 0; ++fd)
      err = ::posix_spawn_file_actions_addopen(&r.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (err != 0) {
    set_last_error_from_errno(err);
    return -1;
  }
  std::vector<std::string> args = argv;
  std::vector<std::string> env = merged_environment(options.environment);
  std::vector<char*> argp = pointers(args);
  std::vector<char*> envp = pointers(env);
  pid_t pid = -1;
  err = ::posix_spawn(&pid, path.c_str(), &r.actions, &r.attr, argp.data(), envp.data());
  if (err != 0) {
    set_last_error_from_errno(err);
    return -1;
  }
  return static_cast<std::int32_t>(pid);
}

ProcessWait wait_process(std::int32_t pid, std::int64_t timeout_ms, int* exit_code) {
  const std::uint64_t deadline = tick_ms64() + static_cast<std::uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
  std::uint32_t pause_ms = 1;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, timeout_ms < 0 ? 0 : WNOHANG);
    if (r == pid) {
      if (exit_code != nullptr) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return ProcessWait::kExited;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      set_last_error_from_errno(errno);
      return ProcessWait::kFailed;
    }
    if (tick_ms64() >= deadline) {
      set_last_error(kErrWaitTimeout);
      return ProcessWait::kTimeout;
    }
    // A child's end cannot be polled with a descriptor here without taking
    // SIGCHLD from the whole process, so short sleeps that grow do.
    sleep_ms(pause_ms);
    if (pause_ms < 50) pause_ms *= 2;
  }
}

std::string own_executable() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) {
      set_last_error_from_errno(errno);
      return {};
    }
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

namespace {

// The registry location a process of the suite uses (its KALVOR_REGISTRY,
// "" when unset), read when its environment can be read and is not empty.
enum class EnvRead { kUnreadable, kEmpty, kRead };

EnvRead registry_of(const std::string& pid, std::string& out) {
  const std::string path = "/proc/" + pid + "/environ";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return EnvRead::kUnreadable;
  std::string env;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) env.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  // A process caught inside exec shows an empty environment until its new
  // image has one, and so does one that is exiting.
  if (env.empty()) return EnvRead::kEmpty;
  out.clear();
  constexpr std::string_view kKey = "KALVOR_REGISTRY=";
  for (std::size_t at = 0; at < env.size();) {
    const std::size_t end = std::min(env.find('\0', at), env.size());
    if (env.compare(at, kKey.size(), kKey) == 0) out = env.substr(at + kKey.size(), end - at - kKey.size());
    at = end + 1;
  }
  return EnvRead::kRead;
}

}  // namespace

bool running_program_names(std::vector<std::string>& out, bool same_installation) {
  out.clear();
  const char* own = std::getenv("KALVOR_REGISTRY");
  const std::string own_registry = own != nullptr ? own : "";
  DIR* d = ::opendir("/proc");
  if (d == nullptr) {
    set_last_error_from_errno(errno);
    return false;
  }
  char link[4096];
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string exe = std::string("/proc/") + e->d_name + "/exe";
    ssize_t n = ::readlink(exe.c_str(), link, sizeof link);
    if (n <= 0) continue;
    // A process whose environment cannot be read may be this installation's.
    // An empty one is a process inside exec or exiting: it is looked at again
    // for a moment, so that a service starting up does not read as another
    // installation's and another installation's service stopping right now
    // does not read as this one's.
    std::string registry;
    if (same_installation) {
      EnvRead env = registry_of(e->d_name, registry);
      for (int tries = 0; env == EnvRead::kEmpty && tries < 50; ++tries) {
        ::usleep(2000);
        env = registry_of(e->d_name, registry);
      }
      if (env == EnvRead::kRead && registry != own_registry) continue;
      // Gone meanwhile.
      if ((n = ::readlink(exe.c_str(), link, sizeof link)) <= 0) continue;
    }
    std::string path(link, static_cast<std::size_t>(n));
    // An executable replaced while it runs reads "path (deleted)".
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() &&
        path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
      path.resize(path.size() - kDeleted.size());
    const std::size_t slash = path.rfind('/');
    out.push_back(slash == std::string::npos ? path : path.substr(slash + 1));
  }
  ::closedir(d);
  return true;
}

std::uint32_t count_running(const std::string& path) {
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return 0;
  std::uint32_t count = 0;
  char link[4096];
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string exe = std::string("/proc/") + e->d_name + "/exe";
    ssize_t n = ::readlink(exe.c_str(), link, sizeof link);
    if (n > 0 && static_cast<std::size_t>(n) == path.size() && std::memcmp(link, path.data(), path.size()) == 0)
      ++count;
  }
  ::closedir(d);
  return count;
}

}  // namespace pl
