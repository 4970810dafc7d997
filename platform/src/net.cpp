/*
 * Wraps IPv4 TCP sockets, host lookup and the services list, recording failures as the last error.
 * New and accepted sockets do not block, so connecting takes two steps: start it, wait elsewhere
 * until the descriptor is writable, then ask for the outcome. Transfers retry only after an
 * interruption and may move fewer bytes than asked. Addresses and ports travel in network order,
 * except that the reverse lookup takes a host-order address and service entries hold host-order
 * ports. The startup counter is the one piece of shared state, and no other call here depends on
 * it.
 */
#include "pl/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fail.h"
#include "pl/error.h"
#include "pl/paths.h"

namespace pl {
namespace {

std::atomic<int> g_startups{0};

bool fail_errno() {
  set_last_error_from_errno(errno, true);
  return false;
}

// Both values are already in network order and are stored as they are; swapping them here would
// turn them back.
sockaddr_in inet_address(std::uint32_t addr_net, std::uint16_t port_net) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = port_net;
  sa.sin_addr.s_addr = addr_net;
  return sa;
}

bool set_int_option(int fd, int level, int name, int value) {
  if (::setsockopt(fd, level, name, &value, sizeof value) != 0) return fail_errno();
  return true;
}

// Resolver errors in the socket numbering the suite prints.
std::uint32_t gai_error(int rc) {
  // EAI_SYSTEM leaves the real cause in errno, so this must be called before anything else can
  // change it. EAI_NODATA is not defined by all headers, hence the guard.
  switch (rc) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return kWsaHostNotFound;
    case EAI_AGAIN: return kWsaTryAgain;
    case EAI_SYSTEM: return from_errno(errno, true);
    default: return kWsaNoRecovery;
  }
}

// Counting '\r' as blank lets files with CRLF line ends parse. '\n' is absent because find_service
// has already cut the text at it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits one line into blank-separated words, stopping at a comment.
std::vector<std::string_view> words_of(std::string_view line) {
  // The words are views into the caller's text and must not outlive it.
  std::vector<std::string_view> words;
  std::size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

}  // namespace

int socket_startup() noexcept { return ++g_startups; }

// Lowers the counter but stops at zero, so surplus calls do no harm. A failed exchange reloads
// now, and the loop tests it again. After success now still holds the old value, hence the
// subtraction: a count of 2 returns 1, a count of 0 returns 0.
int socket_cleanup() noexcept {
  int now = g_startups.load();
  while (now > 0 && !g_startups.compare_exchange_weak(now, now - 1)) {
  }
  return now > 0 ? now - 1 : 0;
}

int tcp_socket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) fail_errno();
  return fd;
}

bool close_socket(int fd) {
  // Retrying a close that was interrupted could close a descriptor another
  // thread has just been given: the descriptor is gone either way.
  if (::close(fd) != 0 && errno != EINTR) return fail_errno();
  return true;
}

// With on set and seconds at 0, closing the socket discards unsent data and resets the connection
// instead of ending it in the normal way.
bool set_linger(int fd, bool on, int seconds) {
  linger l{};
  l.l_onoff = on ? 1 : 0;
  l.l_linger = seconds;
  if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) return fail_errno();
  return true;
}

bool set_keepalive(int fd, bool on) { return set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, on); }

// Has to be set before bind_inet, since the system looks at the option while binding.
bool set_reuseaddr(int fd, bool on) { return set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, on); }

bool bind_inet(int fd, std::uint32_t addr_net, std::uint16_t port_net) {
  sockaddr_in sa = inet_address(addr_net, port_net);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail_errno();
  return true;
}

bool listen_socket(int fd, int backlog) {
  if (::listen(fd, backlog) != 0) return fail_errno();
  return true;
}

// After binding to port 0 this tells which port the system picked. The outputs are written only on
// success.
bool local_inet_name(int fd, std::uint32_t* addr_net, std::uint16_t* port_net) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return fail_errno();
  if (sa.sin_family != AF_INET) {
    set_last_error(kWsaEafnosupport);
    return false;
  }
  *addr_net = sa.sin_addr.s_addr;
  *port_net = sa.sin_port;
  return true;
}

// Makes a single attempt: an empty queue and an interruption both return -1 with the reason as the
// last error. Either peer pointer may be null.
int accept_inet(int listener, std::uint32_t* peer_addr_net, std::uint16_t* peer_port_net) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    fail_errno();
    return -1;
  }
  if (peer_addr_net) *peer_addr_net = sa.sin_addr.s_addr;
  if (peer_port_net) *peer_port_net = sa.sin_port;
  return fd;
}

// True means connected or still under way, not that the peer has answered. Wait until fd is
// writable, then let connect_result decide.
bool connect_inet(int fd, std::uint32_t addr_net, std::uint16_t port_net) {
  sockaddr_in sa = inet_address(addr_net, port_net);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return true;
  // An interrupted connect goes on in the background, like one in progress.
  if (errno == EINPROGRESS || errno == EINTR) return true;
  return fail_errno();
}

// Reading SO_ERROR also clears it, so the outcome can be fetched only once. A connect still in
// progress reads as 0 too, which is why the descriptor must be writable first.
bool connect_result(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail_errno();
  if (err != 0) {
    set_last_error_from_errno(err, true);
    return false;
  }
  return true;
}

// Puts a fresh, unconnected socket under the same descriptor number, so code that stored fd can go
// on using it. Linger, keep-alive and address reuse are carried over; the binding and other
// options, such as no-delay, are not. If a step fails, fd still refers to the old socket.
bool renew_tcp_socket(int fd) {
  linger l{};
  socklen_t llen = sizeof l;
  int keep = 0, reuse = 0;
  socklen_t ilen = sizeof keep;
  if (::getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &llen) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keep, &ilen) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, &ilen) != 0)
    return fail_errno();
  int fresh = tcp_socket();
  if (fresh < 0) return false;
  // dup3 comes last because it closes the old socket and installs the new one in a single step. It
  // needs O_CLOEXEC since a duplicate does not inherit that flag, whereas non-blocking mode
  // belongs to the open socket and comes along.
  bool ok = ::setsockopt(fresh, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 &&
            ::setsockopt(fresh, SOL_SOCKET, SO_KEEPALIVE, &keep, sizeof keep) == 0 &&
            ::setsockopt(fresh, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0 &&
            ::dup3(fresh, fd, O_CLOEXEC) == fd;
  // The reason is recorded before the close below can change errno. That close drops just the
  // spare number; after a successful dup3 the socket lives on under fd.
  if (!ok) fail_errno();
  ::close(fresh);
  return ok;
}

// May send only part of the data, so callers advance by the result and call again. A full send
// buffer returns -1, and MSG_NOSIGNAL makes a closed peer an error rather than a SIGPIPE.
long send_some(int fd, const void* data, std::size_t n) {
  for (;;) {
    ssize_t r = ::send(fd, data, n, MSG_NOSIGNAL);
    if (r >= 0) return detail::transferred(r);
    if (errno == EINTR) continue;
    fail_errno();
    return -1;
  }
}

long recv_some(int fd, void* data, std::size_t n) {
  for (;;) {
    ssize_t r = ::recv(fd, data, n, 0);
    if (r >= 0) return detail::transferred(r);
    if (errno == EINTR) continue;
    fail_errno();
    return -1;
  }
}

bool host_name(std::string& out) {
  // One byte more than the call is told about stays zero, so the name is terminated even if it
  // fills the buffer.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return fail_errno();
  out = buf;
  return true;
}

bool parse_ipv4(std::string_view text, std::uint32_t* addr_net) {
  std::string s(text);
  in_addr a{};
  if (::inet_pton(AF_INET, s.c_str(), &a) != 1) {
    set_last_error(kWsaEinval);
    return false;
  }
  *addr_net = a.s_addr;
  return true;
}

bool host_of_ipv4(std::uint32_t addr_host, std::string& out) {
  out.clear();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(addr_host);
  char name[NI_MAXHOST] = {};
  const int rc =
      ::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, name, sizeof name, nullptr, 0, NI_NAMEREQD);
  if (rc != 0) {
    set_last_error(gai_error(rc));
    return false;
  }
  out = name;
  return true;
}

// A numeric address is answered without the resolver and serves as its own canonical name.
// Otherwise the distinct IPv4 addresses are kept in the resolver's order. The last error means
// something only when the result is false, because the numeric attempt may already have set it.
bool resolve_ipv4(std::string_view host, std::vector<std::uint32_t>& addrs_net, std::string* canonical) {
  addrs_net.clear();
  std::uint32_t direct = 0;
  if (parse_ipv4(host, &direct)) {
    addrs_net.push_back(direct);
    if (canonical) *canonical = std::string(host);
    return true;
  }
  std::string name(host);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Asking for one socket type keeps the resolver from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    set_last_error(gai_error(rc));
    return false;
  }
  if (canonical) *canonical = (res && res->ai_canonname) ? res->ai_canonname : name;
  for (addrinfo* p = res; p; p = p->ai_next) {
    if (p->ai_family != AF_INET || p->ai_addrlen < sizeof(sockaddr_in)) continue;
    std::uint32_t a = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
    bool seen = false;
    for (std::uint32_t x : addrs_net) seen = seen || x == a;
    if (!seen) addrs_net.push_back(a);
  }
  ::freeaddrinfo(res);
  if (addrs_net.empty()) {
    set_last_error(kWsaNoData);
    return false;
  }
  return true;
}

// Reads lines such as "http 80/tcp www" and takes the first whose protocol and name or alias
// match, with case significant. A search for "www" therefore returns the name "http" and port 80.
bool find_service(std::string_view text, std::string_view name, std::string_view proto, ServiceEntry* out) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::vector<std::string_view> w = words_of(line);
    if (w.size() < 2) continue;
    std::size_t slash = w[1].find('/');
    if (slash == std::string_view::npos || w[1].substr(slash + 1) != proto) continue;
    std::string_view digits = w[1].substr(0, slash);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The digits must be used up entirely and fit a port, so "80x/tcp", "/tcp" and "70000/tcp" are
    // passed over like any malformed line.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || port > 65535) continue;
    bool match = w[0] == name;
    for (std::size_t i = 2; i < w.size() && !match; ++i) match = w[i] == name;
    if (!match) continue;
    out->name = std::string(w[0]);
    out->proto = std::string(proto);
    out->port = static_cast<std::uint16_t>(port);
    return true;
  }
  set_last_error(kErrFileNotFound);
  return false;
}

std::string services_file_path() {
  std::string own = native_path("/etc/services");
  std::error_code ec;
  // A services file below the drive root takes precedence over the system's. The error_code
  // overload turns a failed check into false instead of an exception.
  if (!drive_root().empty() && std::filesystem::is_regular_file(own, ec)) return own;
  return "/etc/services";
}

bool lookup_service(std::string_view name, std::string_view proto, ServiceEntry* out) {
  std::ifstream in(services_file_path(), std::ios::binary);
  if (!in) {
    set_last_error(kErrFileNotFound);
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return find_service(text, name, proto, out);
}

}  // namespace pl
