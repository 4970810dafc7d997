// A loopback TCP port for a test or benchmark server to take.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>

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

}  // namespace ports_detail

// A loopback port nobody listens on at the moment, or 0 when no socket could
// be bound. Taken below the system's range of ports for outgoing
// connections where there is room: a port of that range, given up until the
// server binds it (or between two runs of a server), may meanwhile be any
// connection's own port, and the server's bind then fails.
inline std::uint16_t FreePort() {
  int low = 0, high = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  constexpr int kFirst = 10000;
  if (low > kFirst + 1000) {
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> in(kFirst, low - 1);
    for (int tries = 0; tries < 64; ++tries) {
      auto port = static_cast<std::uint16_t>(in(pick));
      if (ports_detail::Bindable(&port)) return port;
    }
  }
  std::uint16_t port = 0;
  return ports_detail::Bindable(&port) ? port : 0;
}

}  // namespace kaltest
