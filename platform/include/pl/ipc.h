// Local named pipes and descriptor passing.
//
// A pipe NAME is an AF_UNIX socket in the abstract namespace, named
// "\0kalvor-" + hash(drive root) + ":" + lower-cased NAME, so two
// installations on one host never meet and no file is needed. Byte-mode
// pipes are stream sockets, message-mode pipes sequenced-packet sockets (one
// read is one message). Descriptors travel with SCM_RIGHTS only. Like pl/net.h
// nothing here waits: would-block fails with kWsaEwouldblock and the caller
// waits on readiness through pl::wait_any. Descriptors are the caller's to
// close (close_socket of pl/net.h); all are close-on-exec and non-blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pl {

enum class PipeMode { kByte, kMessage };

// The hash of the current drive root that tells this installation's named
// objects (pipes, sections, mutexes) from another's on the same host.
std::string installation_tag();

// The abstract socket name of pipe NAME under the current drive root, with
// its leading NUL. Empty (kErrFilenameExcedRange) when it does not fit.
std::string pipe_endpoint(std::string_view name);

// The abstract socket name of NAME within scope (any text that tells one
// installation from another: the drive root for pipes, the registry for
// service endpoints): "\0kalvor-" + hash(scope) + ":" + lower-cased NAME.
// Empty (kErrFilenameExcedRange) when it does not fit.
std::string scoped_endpoint(std::string_view scope, std::string_view name);

// A listening end of pipe NAME, or -1 (kWsaEaddrinuse when it is taken).
[[nodiscard]] int pipe_listen(std::string_view name, PipeMode mode, int backlog);
// The same for an endpoint given whole (from scoped_endpoint).
[[nodiscard]] int endpoint_listen(const std::string& endpoint, PipeMode mode, int backlog);
// An accepted connection, or -1 (kWsaEwouldblock when nobody is waiting).
[[nodiscard]] int pipe_accept(int listener);
// Connects to pipe NAME, whichever mode its listener has. -1 with
// kErrFileNotFound when nobody listens, kErrPipeBusy (231) when the listener's
// queue is full.
[[nodiscard]] int pipe_connect(std::string_view name);
[[nodiscard]] int endpoint_connect(const std::string& endpoint);

inline constexpr std::uint32_t kErrPipeBusy = 231;

// One transaction with a message-mode pipe server: connects to pipe NAME,
// sends `request` as one message, waits without limit for one reply message,
// and closes. true with *got the reply's length (0 when the server closed
// without replying). false with the last error: as pipe_connect, or
// kErrMoreData when the reply was longer than cap (its first cap bytes are in
// reply, *got is cap), or that of the failed send or receive. `yielding`:
// the wait for the reply also ends, false with kErrOperationAborted and the
// connection closed, once a procedure call, a suspension or a terminate
// request waits for the calling thread (control_pending), or, in a thread
// that is ending (pl/thread.h), once kEndingGraceMs have passed: a thread
// told to stop is not held by a server that may answer late or never. A
// queued call is left for the thread's next alertable wait.
[[nodiscard]] bool call_named_pipe(std::string_view name, const void* request, std::size_t n, void* reply,
                                   std::size_t cap, std::size_t* got, bool yielding = false);

// Two connected message-mode ends (a private exchange pipe).
[[nodiscard]] bool pipe_pair(int fds[2]);

// Whether any bytes wait to be read.
[[nodiscard]] bool pipe_has_data(int fd);

// The identity of the process at the other end, as the system vouches for it.
struct PeerCredentials {
  std::uint32_t pid = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};
[[nodiscard]] bool peer_credentials(int fd, PeerCredentials* out);
// Whether a peer with this user id is root or the user this process runs as
// (its effective user id).
[[nodiscard]] bool uid_is_own_or_root(std::uint32_t uid) noexcept;
// The user this process runs as (its effective user id).
[[nodiscard]] std::uint32_t effective_uid() noexcept;

// One message of a message-mode pipe into data: its whole length, more than
// n when it did not fit (then the first n bytes are in data and the rest is
// gone), 0 at end of stream, or -1 (kWsaEwouldblock when no message waits).
long recv_message(int fd, void* data, std::size_t n);

// Sends data with one descriptor attached (SCM_RIGHTS). Bytes moved or -1,
// as send_some; the descriptor goes with the first byte moved.
long send_with_descriptor(int fd, const void* data, std::size_t n, int passed);

// One receive that also takes descriptors sent with SCM_RIGHTS. *received is
// the first descriptor that came (-1 for none); any further ones are closed.
// When control data did not fit, *truncated is set and every descriptor that
// arrived is closed (*received stays -1); the bytes still count. Bytes moved,
// 0 at end of stream, or -1.
long recv_with_descriptor(int fd, void* data, std::size_t n, int* received, bool* truncated);

}  // namespace pl
