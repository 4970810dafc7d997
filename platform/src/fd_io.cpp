#include "fd_io.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

namespace pl::detail {
namespace {

constexpr char kNameChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kCreateTries = 100;

std::uint64_t random_word() {
  std::uint64_t v = 0;
  if (::getrandom(&v, sizeof v, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof v)) return v;
  // Without entropy the name only has to be unlikely to collide: O_EXCL
  // decides, and a collision costs one more try.
  static std::atomic<std::uint64_t> counter{0};
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return (static_cast<std::uint64_t>(ts.tv_nsec) << 20) ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^
         counter.fetch_add(0x9E3779B97F4A7C15ULL);
}

}  // namespace

bool write_all(int fd, const void* data, std::size_t n, std::int64_t offset) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = offset >= 0 ? ::pwrite(fd, p, n, offset) : ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
    if (offset >= 0) offset += w;
  }
  return true;
}

bool read_full(int fd, void* data, std::size_t n, std::int64_t offset, std::size_t& done) {
  char* p = static_cast<char*>(data);
  done = 0;
  while (done < n) {
    ssize_t r = offset >= 0 ? ::pread(fd, p + done, n - done, offset) : ::read(fd, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
    if (offset >= 0) offset += r;
  }
  return true;
}

bool read_all(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return true;
    out.append(buf, static_cast<std::size_t>(r));
  }
}

int create_unique(int dirfd, std::string_view prefix, unsigned mode, std::string& name) {
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    std::uint64_t bits = random_word();
    std::string candidate(prefix);
    for (int i = 0; i < 6; ++i) {
      candidate += kNameChars[bits % (sizeof kNameChars - 1)];
      bits /= sizeof kNameChars - 1;
    }
    int fd = ::openat(dirfd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      name = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

int open_dir(const std::string& native_dir) {
  return ::open(native_dir.empty() ? "." : native_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void split_path(const std::string& native, std::string& dir, std::string& name) {
  std::size_t slash = native.find_last_of('/');
  if (slash == std::string::npos) {
    dir.assign(1, '.');
    name = native;
  } else {
    dir.assign(native, 0, slash == 0 ? 1 : slash);
    name.assign(native, slash + 1);
  }
}

FdGuard::~FdGuard() { reset(-1); }

void FdGuard::reset(int fd) noexcept {
  if (fd_ >= 0) {
    int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

}  // namespace pl::detail
