// Named sections and named mutexes over POSIX shared memory.
#include "pl/section.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

#include "pl/error.h"
#include "pl/ipc.h"

namespace pl {

namespace {

constexpr std::size_t kMaxObjectName = 255;

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

std::string section_object_name(std::string_view name, bool mutex) {
  std::string n = "/kalvor-" + installation_tag() + (mutex ? "-mutex-" : "-");
  for (char c : name) {
    // A slash would name a directory of the shared-memory file system.
    if (c == '/' || c == '\0') c = '_';
    n += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (n.size() > kMaxObjectName) {
    set_last_error(kErrFilenameExcedRange);
    return {};
  }
  return n;
}

// ---------------------------------------------------------------- mutex

struct NamedMutex::Shared {
  std::atomic<std::uint32_t> ready;
  pthread_mutex_t mutex;
};

namespace {

// Whether another handle holds the object (every handle holds a shared flock
// on it). When none does, ours is left exclusive; when one does, ours is
// taken shared again, as a refused conversion drops it.
bool held_by_another(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return false;
  (void)::flock(fd, LOCK_SH);  // waits only while a last holder unlinks it, checked below
  return true;
}

bool still_named(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::open(std::string_view name) {
  const std::string object = section_object_name(name, true);
  if (object.empty()) return nullptr;
  // The first opener creates and sets up the mutex; the others wait for its
  // ready mark.
  // Every handle holds a shared flock on its object, and the last one to
  // close unlinks it (see the destructor), so mutexes do not pile up in
  // shared memory. An object we opened just as its last holder unlinked it
  // has no name any more: open again, which finds or makes the current one.
  // So does an object its creator left half made (killed before its ready
  // mark): nobody holds it, and it is unlinked and made anew.
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool creator = true;
    int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
      creator = false;
      fd = ::shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0600);
      if (fd < 0 && errno == ENOENT) continue;  // unlinked between the two opens
    }
    if (fd < 0) {
      set_last_error_from_errno(errno);
      return nullptr;
    }
    struct stat linked {};
    if (::flock(fd, LOCK_SH) != 0 || ::fstat(fd, &linked) != 0 || linked.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    if (creator && ::ftruncate(fd, sizeof(Shared)) != 0) {
      set_last_error_from_errno(errno);
      ::close(fd);
      (void)::shm_unlink(object.c_str());  // ours, half made
      return nullptr;
    }
    // A creator that has not sized the object yet: wait for it (briefly),
    // unless it is gone.
    struct stat st {};
    bool stale = false;
    for (int i = 0; i < 1000 && ::fstat(fd, &st) == 0 && st.st_size < static_cast<off_t>(sizeof(Shared)); ++i) {
      if (!held_by_another(fd)) {
        stale = true;
        break;
      }
      ::usleep(1000);
    }
    if (!stale && st.st_size < static_cast<off_t>(sizeof(Shared))) {
      set_last_error(kErrFileNotFound);
      ::close(fd);
      return nullptr;
    }
    void* p = stale ? MAP_FAILED : ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (!stale && p == MAP_FAILED) {
      set_last_error_from_errno(errno);
      ::close(fd);
      return nullptr;
    }
    auto* shared = static_cast<Shared*>(p);
    if (creator) {
      pthread_mutexattr_t attr;
      pthread_mutexattr_init(&attr);
      pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
      pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
      pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
      pthread_mutex_init(&shared->mutex, &attr);
      pthread_mutexattr_destroy(&attr);
      shared->ready.store(1, std::memory_order_release);
      return std::unique_ptr<NamedMutex>(new NamedMutex(fd, shared, object));
    }
    for (int i = 0; !stale && i < 1000 && shared->ready.load(std::memory_order_acquire) == 0; ++i) {
      if (!held_by_another(fd)) stale = shared->ready.load(std::memory_order_acquire) == 0;
      if (!stale) ::usleep(1000);
    }
    if (!stale && shared->ready.load(std::memory_order_acquire) != 0 && still_named(fd))
      return std::unique_ptr<NamedMutex>(new NamedMutex(fd, shared, object));
    if (p != MAP_FAILED) ::munmap(p, sizeof(Shared));
    if (!stale && still_named(fd)) {
      set_last_error(kErrFileNotFound);
      ::close(fd);
      return nullptr;
    }
    // Half made by a creator that is gone: ours alone (exclusive), so the
    // name is still its own when it has one; made anew.
    if (stale && still_named(fd)) (void)::shm_unlink(object.c_str());
    ::close(fd);
  }
  set_last_error(kErrFileNotFound);
  return nullptr;
}

NamedMutex::~NamedMutex() {
  ::munmap(shared_, sizeof(Shared));
  // Nobody else holds the object: it goes, while our exclusive flock keeps
  // late openers waiting until it has no name (they then make a new one).
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) (void)::shm_unlink(object_.c_str());
  close_fd(fd_);
}

namespace {

// Its holders keep the mutex for a few microseconds: a waiter that tries again
// for a while before it sleeps mostly gets it without the sleep and the
// wake-up, which take longer than the hold. With many processes at it, the
// spin is what the mutex's turns cost: longer ones starve the waiters that
// already sleep (a writer's few messages among many readers' ones), shorter
// ones send too many to sleep.
constexpr int kSpinTries = 256, kPausesPerTry = 8;

void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

NamedMutex::Wait NamedMutex::wait(std::uint32_t timeout_ms) {
  for (int i = 0; i < kSpinTries; ++i) {
    // Watched with a plain load while held: a try's atomic exchange would
    // take the holder's cache line from it at every turn. The word is the
    // C library's own (glibc); an owner that died leaves it non-zero, which
    // the sleeping lock below reports.
    if (__atomic_load_n(&shared_->mutex.__data.__lock, __ATOMIC_RELAXED) != 0) {
      for (int k = 0; k < kPausesPerTry; ++k) cpu_pause();
      continue;
    }
    const int rc = ::pthread_mutex_trylock(&shared_->mutex);
    if (rc == 0) return Wait::kTaken;
    if (rc == EOWNERDEAD) {
      ::pthread_mutex_consistent(&shared_->mutex);
      return Wait::kAbandoned;
    }
    if (rc != EBUSY) break;
    for (int k = 0; k < kPausesPerTry; ++k) cpu_pause();
  }
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += static_cast<time_t>(timeout_ms / 1000);
  ts.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  const int rc = ::pthread_mutex_clocklock(&shared_->mutex, CLOCK_MONOTONIC, &ts);
  switch (rc) {
    case 0: return Wait::kTaken;
    case EOWNERDEAD:
      // The owner died inside: its tables may be half changed, which the
      // caller is told; the mutex itself is usable again.
      ::pthread_mutex_consistent(&shared_->mutex);
      return Wait::kAbandoned;
    case ETIMEDOUT: return Wait::kTimeout;
    default: set_last_error_from_errno(rc); return Wait::kFailed;
  }
}

bool NamedMutex::release() {
  const int rc = ::pthread_mutex_unlock(&shared_->mutex);
  if (rc != 0) {
    set_last_error(kErrNotOwner);
    return false;
  }
  return true;
}

// -------------------------------------------------------------- section

std::unique_ptr<NamedSection> NamedSection::open(std::string_view name, std::size_t size, bool create,
                                                 bool* created) {
  if (created) *created = false;
  const std::string object = section_object_name(name);
  if (object.empty()) return nullptr;
  int fd = ::shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // Nobody maps it any more (every mapper holds a shared flock): left by
    // processes that are gone, it is not a live section.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::close(fd);
      fd = -1;
      (void)::shm_unlink(object.c_str());  // stale: made anew below, or missing
    }
  } else if (errno != ENOENT) {
    set_last_error_from_errno(errno);
    return nullptr;
  }
  if (fd < 0) {
    if (!create) {
      set_last_error(kErrFileNotFound);
      return nullptr;
    }
    fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      set_last_error_from_errno(errno);
      if (fd >= 0) {
        ::close(fd);
        (void)::shm_unlink(object.c_str());  // ours, half made
      }
      return nullptr;
    }
    if (created) *created = true;
  }
  struct stat st {};
  if (::flock(fd, LOCK_SH) != 0 || ::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(size)) {
    set_last_error_from_errno(errno ? errno : EINVAL);
    ::close(fd);
    return nullptr;
  }
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    set_last_error_from_errno(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<NamedSection>(new NamedSection(fd, static_cast<std::byte*>(p), size, object));
}

NamedSection::~NamedSection() {
  ::munmap(base_, size_);
  // No other handle maps it: nothing is left to share.
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) (void)::shm_unlink(object_.c_str());  // gone already is as good
  close_fd(fd_);                                                                  // its flock and marks go with it
}

namespace {
struct flock byte_range(short type, std::uint64_t offset) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = 1;
  return fl;
}
}  // namespace

bool NamedSection::mark(std::uint64_t offset) {
  struct flock fl = byte_range(F_WRLCK, offset);
  return ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
}

void NamedSection::unmark(std::uint64_t offset) {
  struct flock fl = byte_range(F_UNLCK, offset);
  (void)::fcntl(fd_, F_OFD_SETLK, &fl);  // releasing a byte never fails on a valid descriptor
}

bool NamedSection::marked_by_other(std::uint64_t offset) const {
  struct flock fl = byte_range(F_WRLCK, offset);
  if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0) return true;  // unknown: taken as alive
  return fl.l_type != F_UNLCK;
}

std::uint32_t NamedSection::load_word(std::uint64_t offset) const {
  return std::atomic_ref<std::uint32_t>(*word(offset)).load(std::memory_order_acquire);
}

std::uint32_t NamedSection::bump_word(std::uint64_t offset) {
  return std::atomic_ref<std::uint32_t>(*word(offset)).fetch_add(1, std::memory_order_acq_rel) + 1;
}

void NamedSection::or_word(std::uint64_t offset, std::uint32_t bits) {
  std::atomic_ref<std::uint32_t>(*word(offset)).fetch_or(bits, std::memory_order_seq_cst);
}

void NamedSection::and_word(std::uint64_t offset, std::uint32_t bits) {
  std::atomic_ref<std::uint32_t>(*word(offset)).fetch_and(bits, std::memory_order_seq_cst);
}

void NamedSection::wait_word(std::uint64_t offset, std::uint32_t expected, std::uint32_t timeout_ms) const {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(timeout_ms / 1000);
  ts.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L;
  // Not the private form: the word is shared between processes. A signal,
  // a change before the wait (EAGAIN) or the time-out all just end it.
  (void)::syscall(SYS_futex, word(offset), FUTEX_WAIT, expected, &ts, nullptr, 0);
}

void NamedSection::wake_word(std::uint64_t offset) const {
  (void)::syscall(SYS_futex, word(offset), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);  // nobody waiting is fine
}

std::uint32_t* NamedSection::word(std::uint64_t offset) const {
  // Mapped page-aligned, so a multiple of 4 is a naturally aligned word.
  return reinterpret_cast<std::uint32_t*>(base_ + offset);
}

}  // namespace pl
