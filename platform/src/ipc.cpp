/*
 * Connects processes of one installation through Unix domain sockets whose abstract names are
 * derived from the drive root. A plain name becomes an endpoint string, the endpoint becomes a
 * socket address, and that address is bound or connected. The descriptors handed out do not block
 * and belong to the caller, who waits for readiness himself; only the one-shot request and reply
 * call does its own waiting. Further helpers read the peer's identity and pass open descriptors
 * along with data. Failed system calls leave their reason in the last error.
 */
#include "pl/ipc.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fail.h"
#include "pl/clock.h"
#include "pl/error.h"
#include "pl/paths.h"
#include "pl/thread.h"
#include "pl/wait.h"

namespace pl {
namespace {

// Room for a few descriptors, so that a sender that attaches more than one is
// caught (and its surplus closed) instead of having them silently dropped.
constexpr std::size_t kMaxPassed = 8;
// How long a yielding call waits for its reply before it looks for a control
// request again.
constexpr std::int64_t kYieldingSliceMs = 50;

// Must run straight after the failing call, because close or another library call may overwrite
// errno. The constant false lets callers record the error and return in one statement.
bool fail_errno() {
  set_last_error_from_errno(errno, true);
  return false;
}

// SOCK_SEQPACKET keeps the bounds of each send, SOCK_STREAM does not. Setting both flags in the
// creating call leaves no moment in which another thread's fork and exec could inherit the
// descriptor.
int sock_type(PipeMode mode) {
  return (mode == PipeMode::kMessage ? SOCK_SEQPACKET : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
}

// 64-bit FNV-1a: stable across runs and builds, which the name must be.
std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Precondition: ep fits into sun_path. scoped_endpoint keeps to that by returning an empty string
// for a name that is too long, and the empty string is refused here with the last error left as it
// was set there.
bool make_address(const std::string& ep, sockaddr_un* sa, socklen_t* len) {
  if (ep.empty()) return false;
  std::memset(sa, 0, sizeof *sa);
  sa->sun_family = AF_UNIX;
  // The length stored next covers just the bytes in use. In an abstract name trailing zeros count
  // as part of the name, so passing the full structure size would address a different endpoint.
  std::memcpy(sa->sun_path, ep.data(), ep.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + ep.size());
  return true;
}

void close_all(const int* fds, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) ::close(fds[i]);
}

// The 16 hex digits that name a scope (an installation's drive root).
std::string tag_of(std::string_view scope) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(scope)));
  return hash;
}

}  // namespace

// An empty drive root counts as "/", the same substitution pipe_endpoint makes, so this tag equals
// the one inside the pipe names.
std::string installation_tag() {
  const std::string drive = drive_root();
  return tag_of(drive.empty() ? std::string_view("/") : std::string_view(drive));
}

std::string pipe_endpoint(std::string_view name) {
  // A view, not an assignment of "/" to the string: g++ 12 reports that
  // assignment as an overlapping copy (-Wrestrict, a false positive).
  const std::string drive = drive_root();
  return scoped_endpoint(drive.empty() ? std::string_view("/") : std::string_view(drive), name);
}

// Builds 8 bytes of prefix, 16 of tag, a colon and the name in ASCII lower case, so "Jobs" and
// "jobs" meet at one endpoint. The leading NUL selects the abstract namespace, which leaves no
// socket file behind. With the 108 bytes Linux gives sun_path, 83 remain for the name; a longer
// one yields an empty string and kErrFilenameExcedRange.
std::string scoped_endpoint(std::string_view scope, std::string_view name) {
  // The explicit length is needed: without it the constructor would stop at the leading NUL and
  // give an empty string.
  std::string ep("\0kalvor-", 8);
  ep += tag_of(scope);
  ep += ':';
  for (char c : name) ep += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (ep.size() > sizeof(sockaddr_un::sun_path)) {
    set_last_error(kErrFilenameExcedRange);
    return {};
  }
  return ep;
}

int pipe_listen(std::string_view name, PipeMode mode, int backlog) {
  return endpoint_listen(pipe_endpoint(name), mode, backlog);
}

int endpoint_listen(const std::string& endpoint, PipeMode mode, int backlog) {
  sockaddr_un sa;
  socklen_t len;
  if (!make_address(endpoint, &sa, &len)) return -1;
  int fd = ::socket(AF_UNIX, sock_type(mode), 0);
  if (fd < 0) {
    fail_errno();
    return -1;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, backlog) != 0) {
    // Recorded before the close, which could replace errno.
    fail_errno();
    ::close(fd);
    return -1;
  }
  return fd;
}

// Returns -1 at once when no client is waiting, since listeners from endpoint_listen do not block.
// The flags are named again because Linux does not pass the listener's on to the accepted socket.
int pipe_accept(int listener) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    fail_errno();
    return -1;
  }
}

int pipe_connect(std::string_view name) { return endpoint_connect(pipe_endpoint(name)); }

int endpoint_connect(const std::string& endpoint) {
  sockaddr_un sa;
  socklen_t len;
  if (!make_address(endpoint, &sa, &len)) return -1;
  // The client does not know the listener's mode, and the system finds a
  // listener only under its own socket type: byte mode, the suite's usual
  // one, is tried first.
  for (PipeMode mode : {PipeMode::kByte, PipeMode::kMessage}) {
    int fd = ::socket(AF_UNIX, sock_type(mode), 0);
    if (fd < 0) {
      fail_errno();
      return -1;
    }
    int rc;
    do rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), len);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return fd;
    int e = errno;
    ::close(fd);
    // These errors mean that no listener of this type was found, so the other mode gets its turn.
    // Other errors end the search; EAGAIN is a full accept queue.
    if (e == ECONNREFUSED || e == ENOENT || e == EPROTOTYPE) continue;
    if (e == EAGAIN) set_last_error(kErrPipeBusy);
    else set_last_error_from_errno(e, true);
    return -1;
  }
  set_last_error(kErrFileNotFound);
  return -1;
}

// Connects, sends the request and takes as the reply whatever the first successful recvmsg
// delivers. A server that closes without answering gives true with *got at 0. Closer releases the
// socket on each way out after the connect.
bool call_named_pipe(std::string_view name, const void* request, std::size_t n, void* reply, std::size_t cap,
                     std::size_t* got, bool yielding) {
  *got = 0;
  const int fd = pipe_connect(name);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const char* p = static_cast<const char*>(request);
  for (std::size_t done = 0; done < n;) {
    const ssize_t r = ::send(fd, p + done, n - done, MSG_NOSIGNAL);
    if (r >= 0) {
      done += static_cast<std::size_t>(r);
    } else if (errno == EAGAIN) {
      // Even a yielding call waits without limit here; control requests are looked for only while
      // the reply is awaited.
      if (wait_any({watch_fd(fd, kWritable)}, kInfinite, false).status != WaitStatus::kSignalled) return false;
    } else if (errno != EINTR) {
      return fail_errno();
    }
  }
  const std::uint64_t since = tick_ms64();
  for (;;) {
    iovec iov{reply, cap};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t r = ::recvmsg(fd, &msg, 0);
    if (r >= 0) {
      *got = static_cast<std::size_t>(r);
      // Happens in message mode when the reply exceeds cap: the buffer holds its first cap bytes,
      // *got says so, and the rest is gone.
      if (msg.msg_flags & MSG_TRUNC) {
        set_last_error(kErrMoreData);
        return false;
      }
      return true;
    }
    if (errno == ECONNRESET) return true;  // closed without a reply
    if (errno == EAGAIN) {
      if (!yielding) {
        if (wait_any({watch_fd(fd, kReadable)}, kInfinite, false).status != WaitStatus::kSignalled) return false;
        continue;
      }
      // Looked at between short waits: a control request has no descriptor
      // of its own that this wait could watch without running the call.
      if (control_pending() || (ending() && tick_ms64() - since >= kEndingGraceMs)) {
        set_last_error(kErrOperationAborted);
        return false;
      }
      // A timeout merely ends the slice. The loop tries recvmsg again before it looks for a
      // control request, so a reply that is already there wins.
      const WaitStatus w = wait_any({watch_fd(fd, kReadable)}, kYieldingSliceMs, false).status;
      if (w != WaitStatus::kSignalled && w != WaitStatus::kTimeout) return false;
    } else if (errno != EINTR) {
      return fail_errno();
    }
  }
}

bool pipe_pair(int fds[2]) {
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return fail_errno();
  return true;
}

// False means either no data or a failed query, and only the failure sets the last error here. A
// peer that closed with nothing queued also looks like no data.
bool pipe_has_data(int fd) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0) return fail_errno();
  return n > 0;
}

// The kernel notes these ids when the connection is made, so a later change of user in the peer
// does not show.
bool peer_credentials(int fd, PeerCredentials* out) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return fail_errno();
  out->pid = static_cast<std::uint32_t>(cred.pid);
  out->uid = cred.uid;
  out->gid = cred.gid;
  return true;
}

bool uid_is_own_or_root(std::uint32_t uid) noexcept { return uid == 0 || uid == effective_uid(); }

std::uint32_t effective_uid() noexcept { return static_cast<std::uint32_t>(::geteuid()); }

// On a message socket MSG_TRUNC makes recv report the full message length, even beyond n: 300
// bytes read into a buffer of 256 return 300. Callers must compare the result with n before using
// it as a count of valid bytes.
long recv_message(int fd, void* data, std::size_t n) {
  for (;;) {
    const ssize_t r = ::recv(fd, data, n, MSG_TRUNC);
    if (r >= 0) {
      set_last_error(kErrSuccess);
      return static_cast<long>(r);
    }
    if (errno == EINTR) continue;
    (void)fail_errno();
    return -1;
  }
}

// The receiver gets its own descriptor for the same open file; passed stays open here and remains
// the caller's to close.
long send_with_descriptor(int fd, const void* data, std::size_t n, int passed) {
  iovec iov{const_cast<void*>(data), n};
  // The alignment is needed because CMSG_FIRSTHDR treats the start of this char array as a
  // cmsghdr.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &passed, sizeof(int));
  for (;;) {
    ssize_t r = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (r >= 0) return detail::transferred(r);
    if (errno == EINTR) continue;
    fail_errno();
    return -1;
  }
}

// Hands over at most one descriptor, which the caller must close; *received stays -1 if none came
// or some were cut off.
long recv_with_descriptor(int fd, void* data, std::size_t n, int* received, bool* truncated) {
  *received = -1;
  *truncated = false;
  iovec iov{data, n};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassed)];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t r;
  do r = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
  while (r < 0 && errno == EINTR);
  if (r < 0) {
    fail_errno();
    return -1;
  }
  int fds[kMaxPassed];
  std::size_t count = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // CMSG_LEN(0) is the header alone, so what remains is descriptors: 12 bytes hold three of 4
    // bytes each.
    std::size_t bytes = c->cmsg_len - CMSG_LEN(0);
    for (std::size_t i = 0; i + sizeof(int) <= bytes && count < kMaxPassed; i += sizeof(int))
      std::memcpy(&fds[count++], CMSG_DATA(c) + i, sizeof(int));
  }
  // Descriptors that did fit are already open in this process and would leak if they were not
  // closed. The data is still returned, with *truncated telling the caller that the set was
  // incomplete.
  if (msg.msg_flags & MSG_CTRUNC) {
    close_all(fds, count);
    *truncated = true;
    return detail::transferred(r);
  }
  if (count > 0) {
    *received = fds[0];
    close_all(fds + 1, count - 1);
  }
  return detail::transferred(r);
}

}  // namespace pl
