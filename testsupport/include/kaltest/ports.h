// A loopback TCP port for a test or benchmark server to take.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <random>
#include <set>

namespace kaltest {

namespace ports_detail {

// Whether a loopback socket can be bound to `port` now (0: any port, which
// is then returned in *port).
inline bool Bindable(std::uint16_t* port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(*port);
  socklen_t len = sizeof a;
  const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  ::close(s);
  if (bound) *port = ntohs(a.sin_port);
  return bound;
}

// Keeps `port` for this process until it ends: no other test process on the
// machine is given it meanwhile, nor this one twice. A test's server binds
// its port some time after it was picked (and may be started again on it),
// during which the bind check alone would let another test pick it too.
// The keeping is a lock on the port's byte of one file all tests share;
// without that file, only this process's own record.
inline bool Reserve(std::uint16_t port) {
  static std::mutex lock;
  static std::set<std::uint16_t> given;
  static const int shared = ::open("/tmp/kaltest-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  const std::lock_guard hold(lock);
  if (given.count(port) != 0) return false;
  if (shared >= 0) {
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = port;
    l.l_len = 1;
    if (::fcntl(shared, F_OFD_SETLK, &l) != 0) return false;
  }
  given.insert(port);
  return true;
}

}  // namespace ports_detail

// A loopback port nobody listens on at the moment and no other test was
// given, or 0 when no socket could be bound. Taken below the system's range
// of ports for outgoing connections where there is room: a port of that
// range, given up until the server binds it (or between two runs of a
// server), may meanwhile be any connection's own port, and the server's bind
// then fails.
inline std::uint16_t FreePort() {
  int low = 0, high = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  constexpr int kFirst = 10000;
  if (low > kFirst + 1000) {
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> in(kFirst, low - 1);
    for (int tries = 0; tries < 64; ++tries) {
      auto port = static_cast<std::uint16_t>(in(pick));
      if (ports_detail::Bindable(&port) && ports_detail::Reserve(port)) return port;
    }
  }
  // The system's pick, kept where it can be.
  std::uint16_t port = 0;
  if (!ports_detail::Bindable(&port)) return 0;
  (void)ports_detail::Reserve(port);
  return port;
}

// The first of `count` consecutive loopback ports, each free and given to
// no other test as FreePort's are, or 0 when no such run was found: for a
// server whose companion takes the ports after its own.
inline std::uint16_t FreePorts(int count) {
  for (int tries = 0; tries < 64; ++tries) {
    const std::uint16_t first = FreePort();
    if (first == 0) return 0;
    if (first > 65535 - count) continue;
    bool all = true;
    for (int i = 1; i < count && all; ++i) {
      auto port = static_cast<std::uint16_t>(first + i);
      all = ports_detail::Bindable(&port) && ports_detail::Reserve(port);
    }
    if (all) return first;
  }
  return 0;
}

}  // namespace kaltest
