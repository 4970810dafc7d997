// TCP sockets, host and service lookups.
//
// Sockets are IPv4 stream sockets, non-blocking and close-on-exec; sends never
// raise SIGPIPE. Nothing here waits: a call that would block fails with
// kWsaEwouldblock (or kWsaEinprogress for a connect) and the caller waits on
// the socket's readiness through pl::wait_any. Every failing call stores a
// socket error number in the thread's last-error slot (pl/error.h). A socket
// is closed, never shut down, because a passed copy may still be in use.
// Lookups may block on the resolver; the services file is read on each call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pl {

// Socket start-up and clean-up: the system needs neither, so they only count.
// Each returns the count after the call; clean-up never goes below 0.
[[nodiscard]] int socket_startup() noexcept;
[[nodiscard]] int socket_cleanup() noexcept;

// A new IPv4 stream socket, or -1.
[[nodiscard]] int tcp_socket();
[[nodiscard]] bool close_socket(int fd);

[[nodiscard]] bool set_linger(int fd, bool on, int seconds);
[[nodiscard]] bool set_keepalive(int fd, bool on);
[[nodiscard]] bool set_reuseaddr(int fd, bool on);

// Addresses and ports in network byte order.
[[nodiscard]] bool bind_inet(int fd, std::uint32_t addr_net, std::uint16_t port_net);
[[nodiscard]] bool listen_socket(int fd, int backlog);
[[nodiscard]] bool local_inet_name(int fd, std::uint32_t* addr_net, std::uint16_t* port_net);
// The accepted socket, or -1 (kWsaEwouldblock when nobody is waiting).
[[nodiscard]] int accept_inet(int listener, std::uint32_t* peer_addr_net, std::uint16_t* peer_port_net);

// Starts a connect. true: connected or under way (then the socket becomes
// writable when it is done, and connect_result() tells how it went).
[[nodiscard]] bool connect_inet(int fd, std::uint32_t addr_net, std::uint16_t port_net);
[[nodiscard]] bool connect_result(int fd);
// Replaces the socket behind fd by a fresh one with the same linger,
// keep-alive and reuse-address settings, keeping the number: a socket whose
// connect failed cannot be trusted with the next attempt.
[[nodiscard]] bool renew_tcp_socket(int fd);

// One transfer: bytes moved, 0 from recv_some at end of stream, or -1.
// A transfer that does not fail clears the thread's last error, an end of
// stream included: a failure that the caller makes of it (end of file, a
// time-out after a wait) is no system error and must not quote one left by
// an earlier call, such as the would-block before the wait.
long send_some(int fd, const void* data, std::size_t n);
long recv_some(int fd, void* data, std::size_t n);
// One receive that fills first, then second (either may be empty), so a
// small unit and the bytes that follow it arrive in one call. As recv_some.
long recv_scatter(int fd, void* first, std::size_t first_n, void* second, std::size_t second_n);

// Sends small segments at once instead of holding them until earlier ones
// are acknowledged (TCP sockets only).
[[nodiscard]] bool set_nodelay(int fd, bool on);

// The machine's host name.
[[nodiscard]] bool host_name(std::string& out);
// The IPv4 addresses of a host name (first as the resolver orders them) and
// its canonical name. A dotted address is not looked up.
[[nodiscard]] bool resolve_ipv4(std::string_view host, std::vector<std::uint32_t>& addrs_net,
                                std::string* canonical);
[[nodiscard]] bool parse_ipv4(std::string_view text, std::uint32_t* addr_net);
// The host name the resolver gives for an IPv4 address (host byte order);
// false when it knows none.
[[nodiscard]] bool host_of_ipv4(std::uint32_t addr_host, std::string& out);

// One line of a services file: "name port/proto [alias ...] [# comment]".
struct ServiceEntry {
  std::string name;
  std::string proto;
  std::uint16_t port = 0;  // host byte order
};

// Finds name (or an alias) with protocol proto in the text of a services
// file; names match exactly, as the system's lookup does.
[[nodiscard]] bool find_service(std::string_view services_text, std::string_view name, std::string_view proto,
                                ServiceEntry* out);
// The services file of this installation: the drive root's /etc/services
// when it exists, otherwise the system's.
std::string services_file_path();
// find_service over services_file_path(); kErrFileNotFound when the file or
// the entry is missing.
[[nodiscard]] bool lookup_service(std::string_view name, std::string_view proto, ServiceEntry* out);

}  // namespace pl
