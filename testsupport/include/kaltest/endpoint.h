// One message to a local endpoint and its answer, with plain socket calls and
// nothing else of the suite, so a forked child that has become another user
// can use it too.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace kaltest {

// endpoint: an abstract socket name with its leading NUL. The answer, or ""
// when the endpoint closes without one.
inline std::string RawExchange(const std::string& endpoint, const std::string& message) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, endpoint.data(), endpoint.size() < sizeof sa.sun_path ? endpoint.size() : 0);
  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + endpoint.size());
  std::string out;
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0) {
    // A refusal may come (and the endpoint close) before the message goes.
    [[maybe_unused]] ssize_t sent = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    char buf[64];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) out.assign(buf, static_cast<std::size_t>(n));
  }
  if (fd >= 0) ::close(fd);
  return out;
}

// The control messages of a service endpoint: "KSCM", kind 2 (control), code.
inline std::string ControlMessage(unsigned char control) {
  return std::string("KSCM\x02\0\0\0", 8) + std::string(1, static_cast<char>(control)) + std::string(3, '\0');
}

}  // namespace kaltest
