/*
 * Carries NetBIOS names and sessions over Unix domain stream sockets: an added name is a listening
 * socket, a session is a connected one, and callers know both by small numbers. A successful reset
 * must come first; until then, commands on names and sessions are refused. Calling and listening
 * end in the same step, which enters the new connection in the session table. Messages are cut
 * into fragments with a header each and are checked and joined again on the far side. The adapter
 * owns the descriptors in its two tables and closes them when an entry goes.
 */
#include "pl/netbios.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pl/bytes.h"
#include "pl/clock.h"
#include "pl/ipc.h"
#include "pl/thread.h"
#include "pl/wait.h"

namespace pl {
namespace {

constexpr int kDefaultTable = 16;
// Numbers run from 1 to 254 and fit a byte; 0 is kept free to mean that none was found.
constexpr int kMaxTable = 254;
constexpr int kBacklog = 16;
// How long a yielding receive waits before it looks for a control request
// again.
constexpr std::uint64_t kYieldingSliceMs = 50;

struct CodeText {
  std::uint8_t code;
  const char* text;
};
constexpr CodeText kTexts[] = {
    {1, "Illegal buffer length"},
    {3, "Invalid command"},
    {5, "Time Out"},
    {6, "Message was incomplete"},
    {8, "Local Session Number was bad"},
    {9, "NetBIOS has run out of resources"},
    {10, "Session terminated"},
    {11, "Command cancelled"},
    {13, "Duplicate local name"},
    {14, "Name table is full"},
    {15, "Deleted name has active sessions"},
    {17, "Local session table full"},
    {18, "Name exists but does not respond"},
    {19, "Bad name number"},
    {20, "Name not found"},
    {21, "Bad name"},
    {22, "Name already exists"},
    {23, "Name was deleted"},
    {24, "Session terminated abnormally"},
    {25, "Name conflict"},
    {33, "Interface busy"},
    {34, "Too many commands issued"},
    {35, "Invalid LAN adapter number"},
    {36, "Command completed before cancel"},
    {37, "Command to cancel could not be found"},
    {57, "Received a bad packet"},
};

// Trailing NULs are the name field's padding, not part of the name.
std::string_view trimmed(std::string_view name) {
  while (!name.empty() && name.back() == '\0') name.remove_suffix(1);
  return name;
}

// Starting from the pipe prefix confines names to one installation. Unlike pipe names they keep
// their case, so "Host" and "HOST" are different names here.
bool make_address(std::string_view name, sockaddr_un* sa, socklen_t* len) {
  // The pipes' prefix, then a part no pipe name has.
  std::string ep = pipe_endpoint("");
  if (ep.empty()) return false;
  ep += "|netbios|";
  ep += name;
  if (ep.size() > sizeof sa->sun_path) return false;
  std::memset(sa, 0, sizeof *sa);
  sa->sun_family = AF_UNIX;
  std::memcpy(sa->sun_path, ep.data(), ep.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + ep.size());
  return true;
}

// EAFNOSUPPORT means the system has no Unix sockets at all; other failures count as a shortage.
std::uint8_t resource_code(int e) { return e == EAFNOSUPPORT ? kNrcNoNetbios : kNrcNoResources; }

// Units are half seconds: 3 gives 1500 ms. Zero or less gives -1, which deadline_of turns into 0,
// meaning no deadline.
std::int64_t timeout_ms(int units) { return units > 0 ? std::int64_t{units} * 500 : -1; }

std::uint64_t deadline_of(std::int64_t ms) { return ms < 0 ? 0 : tick_ms64() + static_cast<std::uint64_t>(ms); }

// Waits until fd is ready or the deadline (0: none) passes.
bool wait_fd(int fd, short interest, std::uint64_t deadline) {
  std::int64_t left = kInfinite;
  if (deadline != 0) {
    const std::uint64_t now = tick_ms64();
    // A deadline already passed becomes a wait of 0; the test comes first because the unsigned
    // difference would wrap to a huge value.
    left = now >= deadline ? 0 : static_cast<std::int64_t>(deadline - now);
  }
  const WaitResult r = wait_any({watch_fd(fd, interest)}, left, false);
  // Any result but a signal is false, so callers treat a failed wait like a timeout.
  return r.status == WaitStatus::kSignalled;
}

// Picks the lowest unused number, so a freed one is given out again soon: with 1 and 3 taken the
// answer is 2. Returns 0 when the table has reached max.
std::uint8_t first_free(const auto& table, std::size_t max) {
  if (table.size() >= max) return 0;
  for (int n = 1; n <= kMaxTable; ++n) {
    if (table.find(static_cast<std::uint8_t>(n)) == table.end()) return static_cast<std::uint8_t>(n);
  }
  return 0;
}

}  // namespace

const char* netbios_text(std::uint8_t code) {
  for (const CodeText& t : kTexts) {
    if (t.code == code) return t.text;
  }
  // Unknown codes below 64 give an empty string, never null, so the result can be printed as it
  // is.
  return code >= 64 ? "Hardware error" : "";
}

// Writes 12 bytes of six 16-bit fields: zero, number, data, count, total, zero.
// get_fragment_header reads the middle four at the same offsets, so the two must change together.
void put_fragment_header(std::byte* out, const FragmentHeader& h) {
  put_le16(out, std::uint16_t{0});
  put_le16(out + 2, h.number);
  put_le16(out + 4, h.data);
  put_le16(out + 6, h.count);
  put_le16(out + 8, h.total);
  put_le16(out + 10, std::uint16_t{0});
}

FragmentHeader get_fragment_header(const std::byte* in) {
  return FragmentHeader{get_le16(in + 2), get_le16(in + 4), get_le16(in + 6), get_le16(in + 8)};
}

NetbiosAdapter::~NetbiosAdapter() { clear(); }

void NetbiosAdapter::clear() {
  for (auto& [lsn, s] : sessions_) ::close(s.fd);
  for (auto& [n, name] : names_) {
    if (name.fd >= 0) ::close(name.fd);
  }
  sessions_.clear();
  names_.clear();
}

// kNrcInvalidCommand is the good answer here: it shows that a socket could be made. Other codes
// tell why not.
std::uint8_t NetbiosAdapter::probe() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return resource_code(errno);
  ::close(fd);
  return kNrcInvalidCommand;
}

// Closes all names and sessions before anything can fail, so a failed reset leaves an empty
// adapter that refuses commands until a later reset succeeds.
std::uint8_t NetbiosAdapter::reset(int sessions, int names) {
  clear();
  ready_ = false;
  // The system must still give a socket, or nothing could be added later.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return resource_code(errno);
  ::close(fd);
  // Brings a requested table size into range: 0 becomes 16, 40 stays 40, 300 becomes 254.
  auto size = [](int n) {
    return static_cast<std::size_t>(n <= 0 ? kDefaultTable : n > kMaxTable ? kMaxTable : n);
  };
  max_sessions_ = size(sessions);
  max_names_ = size(names);
  ready_ = true;
  return kNrcOk;
}

// Claims the name by binding its socket, which makes the system the judge between processes. A
// name held by this adapter gives kNrcDuplicateName, one bound elsewhere kNrcNameInUse. *number is
// written only on success.
std::uint8_t NetbiosAdapter::add_name(std::string_view name, std::uint8_t* number) {
  if (!ready_) return kNrcEnvironmentUndefined;
  name = trimmed(name);
  // Trailing NULs are already gone, so one found now lies inside the name.
  if (name.empty() || name.size() > kNetbiosNameSize || name.find('\0') != std::string_view::npos)
    return kNrcBadName;
  for (auto& [n, held] : names_) {
    if (held.name == name) return kNrcDuplicateName;
  }
  const std::uint8_t n = first_free(names_, max_names_);
  if (n == 0) return kNrcNameTableFull;
  sockaddr_un sa;
  socklen_t len;
  if (!make_address(name, &sa, &len)) return kNrcBadName;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return resource_code(errno);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, kBacklog) != 0) {
    const int e = errno;
    ::close(fd);
    return e == EADDRINUSE ? kNrcNameInUse : kNrcNoResources;
  }
  names_[n] = Name{std::string(name), fd};
  *number = n;
  return kNrcOk;
}

// The name goes in any case: kNrcNameHasSessions reports that sessions opened under it are still
// there, not that the deletion was refused. Those sessions keep their own sockets and carry on.
std::uint8_t NetbiosAdapter::delete_name(std::uint8_t number) {
  if (!ready_) return kNrcEnvironmentUndefined;
  auto it = names_.find(number);
  if (it == names_.end()) return kNrcBadNameNumber;
  ::close(it->second.fd);
  names_.erase(it);
  for (auto& [lsn, s] : sessions_) {
    if (s.name == number) return kNrcNameHasSessions;
  }
  return kNrcOk;
}

// Takes over fd: it is either stored in the table or closed when the table is full, so callers
// must not touch it afterwards.
std::uint8_t NetbiosAdapter::open_session(int fd, std::uint8_t name, int receive_timeout, int send_timeout,
                                          std::uint8_t* lsn) {
  const std::uint8_t n = first_free(sessions_, max_sessions_);
  if (n == 0) {
    ::close(fd);
    return kNrcSessionTableFull;
  }
  sessions_[n] = Session{fd, name, timeout_ms(receive_timeout), timeout_ms(send_timeout)};
  *lsn = n;
  return kNrcOk;
}

// Succeeds once the connection is in the remote listener's queue, which may be before the other
// side has called listen. The number is only checked and stored locally; the remote is not told
// which name is calling.
std::uint8_t NetbiosAdapter::call(std::uint8_t number, std::string_view remote, int receive_timeout,
                                  int send_timeout, std::uint8_t* lsn) {
  if (!ready_) return kNrcEnvironmentUndefined;
  if (names_.find(number) == names_.end()) return kNrcBadNameNumber;
  // Tested before connecting, so the remote side does not see a call that would be closed at once.
  if (sessions_.size() >= max_sessions_) return kNrcSessionTableFull;
  remote = trimmed(remote);
  sockaddr_un sa;
  socklen_t len;
  if (remote.empty() || remote.size() > kNetbiosNameSize || !make_address(remote, &sa, &len)) return kNrcBadName;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return resource_code(errno);
  int rc;
  do rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), len);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int e = errno;
    ::close(fd);
    if (e == ECONNREFUSED || e == ENOENT) return kNrcNameNotFound;
    if (e == EAGAIN) return kNrcNoAnswer;  // its queue of calls is full
    return kNrcNoResources;
  }
  return open_session(fd, number, receive_timeout, send_timeout, lsn);
}

// wait_ms of 0 tries once, a negative value waits without limit. The accept comes before the wait,
// so a call already queued is taken even with no time to wait.
std::uint8_t NetbiosAdapter::listen(std::uint8_t number, int receive_timeout, int send_timeout,
                                    std::int64_t wait_ms, std::uint8_t* lsn) {
  if (!ready_) return kNrcEnvironmentUndefined;
  auto it = names_.find(number);
  if (it == names_.end()) return kNrcBadNameNumber;
  const int listener = it->second.fd;
  const std::uint64_t deadline = deadline_of(wait_ms);
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return open_session(fd, number, receive_timeout, send_timeout, lsn);
    // ECONNABORTED means the caller gave up while queued; the next one may still be good.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN) return resource_code(errno);
    if (wait_ms == 0 || !wait_fd(listener, kReadable, wait_ms < 0 ? 0 : deadline)) return kNrcTimeOut;
  }
}

void NetbiosAdapter::drop(std::uint8_t lsn) {
  auto it = sessions_.find(lsn);
  if (it == sessions_.end()) return;
  ::close(it->second.fd);
  sessions_.erase(it);
}

std::uint8_t NetbiosAdapter::hang_up(std::uint8_t lsn) {
  if (!ready_) return kNrcEnvironmentUndefined;
  if (sessions_.find(lsn) == sessions_.end()) return kNrcBadSession;
  drop(lsn);
  return kNrcOk;
}

// Sends one finished fragment, header included. Its data field must match the actual length,
// because the receiver relies on it to find where the next fragment starts.
std::uint8_t NetbiosAdapter::send(std::uint8_t lsn, const std::byte* fragment, std::size_t n) {
  if (!ready_) return kNrcEnvironmentUndefined;
  auto it = sessions_.find(lsn);
  if (it == sessions_.end()) return kNrcBadSession;
  if (n < kFragmentHeaderSize || n > kFragmentMax ||
      get_fragment_header(fragment).data != n - kFragmentHeaderSize) {
    return kNrcBufferLength;
  }
  // A copy, because drop erases the table entry.
  const Session s = it->second;
  // One deadline covers the whole fragment, however many partial sends it takes.
  const std::uint64_t deadline = deadline_of(s.send_ms);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::send(s.fd, fragment + done, n - done, MSG_NOSIGNAL);
    if (r > 0) {
      done += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) {
      if (wait_fd(s.fd, kWritable, deadline)) continue;
      // Part of the fragment may be out already, and later data would then be read as its
      // remainder, so the session ends with the timeout.
      drop(lsn);
      return kNrcTimeOut;
    }
    drop(lsn);
    return kNrcSessionAborted;
  }
  return kNrcOk;
}

// Reads exactly one fragment in two stages, the header and then the data it announces, so bytes of
// the next fragment stay in the socket. buf needs room for kFragmentHeaderSize plus
// kFragmentDataMax bytes. *got is set only when the fragment is complete.
std::uint8_t NetbiosAdapter::receive(std::uint8_t lsn, std::byte* buf, std::size_t* got, bool yielding) {
  *got = 0;
  if (!ready_) return kNrcEnvironmentUndefined;
  auto it = sessions_.find(lsn);
  if (it == sessions_.end()) return kNrcBadSession;
  const Session s = it->second;
  const std::uint64_t deadline = deadline_of(s.receive_ms);
  const std::uint64_t since = tick_ms64();
  std::size_t want = kFragmentHeaderSize, have = 0;
  while (have < want) {
    const ssize_t r = ::recv(s.fd, buf + have, want - have, 0);
    if (r > 0) {
      have += static_cast<std::size_t>(r);
      // The test on want lets the header be read just once. With no data announced want does not
      // grow, and the loop ends with the header alone.
      if (have == kFragmentHeaderSize && want == kFragmentHeaderSize) {
        const std::uint16_t data = get_fragment_header(buf).data;
        if (data > kFragmentDataMax) {
          drop(lsn);
          return kNrcBadPacket;
        }
        want += data;
      }
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) {
      // Reached only when nothing is ready to read, so data that has arrived takes precedence over
      // a control request.
      if (yielding && (control_pending() || (ending() && tick_ms64() - since >= kEndingGraceMs))) {
        if (have > 0) drop(lsn);  // as below
        return kNrcCancelled;
      }
      const std::uint64_t slice = tick_ms64() + kYieldingSliceMs;
      // Marks a wait that runs to the real deadline. While yielding, a deadline 30 ms away falls
      // within the 50 ms slice and is final; one 200 ms away is not, so the loop goes round again
      // after the slice.
      const bool last = !yielding || (deadline != 0 && deadline <= slice);
      if (wait_fd(s.fd, kReadable, last ? deadline : slice)) continue;
      if (!last) continue;
      // Half a fragment leaves the stream out of step.
      if (have > 0) drop(lsn);
      return kNrcTimeOut;
    }
    drop(lsn);
    return kNrcSessionAborted;
  }
  *got = have;
  return kNrcOk;
}

// The total is a 16-bit header field, hence the limit of 65535 bytes. The count rounds up: two
// full fragments plus one byte make three, the last carrying one byte. The first failing send ends
// the loop, and fragments already sent are not taken back.
std::uint8_t NetbiosAdapter::send_message(std::uint8_t lsn, std::span<const std::byte> message) {
  if (message.empty() || message.size() > 0xFFFF) return kNrcBufferLength;
  const std::size_t count = (message.size() + kFragmentDataMax - 1) / kFragmentDataMax;
  std::byte fragment[kFragmentMax];
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t at = k * kFragmentDataMax;
    const std::size_t n = std::min(kFragmentDataMax, message.size() - at);
    put_fragment_header(fragment, FragmentHeader{static_cast<std::uint16_t>(k), static_cast<std::uint16_t>(n),
                                                 static_cast<std::uint16_t>(count),
                                                 static_cast<std::uint16_t>(message.size())});
    std::memcpy(fragment + kFragmentHeaderSize, message.data() + at, n);
    const std::uint8_t rc = send(lsn, fragment, kFragmentHeaderSize + n);
    if (rc != kNrcOk) return rc;
  }
  return kNrcOk;
}

// Places each fragment by its number, so the order of arrival does not matter. out may hold parts
// of a message after a failure; *len stays 0 until the whole is there.
std::uint8_t NetbiosAdapter::receive_message(std::uint8_t lsn, std::byte* out, std::size_t max_len,
                                             std::size_t max_fragments, std::size_t* len, bool yielding) {
  *len = 0;
  std::byte fragment[kFragmentMax];
  FragmentHeader first;
  std::vector<bool> arrived;
  // Starts at 1 only to enter the loop; the first good fragment replaces it with the real count.
  std::size_t missing = 1;
  while (missing > 0) {
    std::size_t got = 0;
    // Once part of the message is in, the rest follows at once: only the
    // wait for its beginning gives way.
    const std::uint8_t rc = receive(lsn, fragment, &got, yielding && arrived.empty());
    if (rc != kNrcOk) return rc;
    const FragmentHeader h = get_fragment_header(fragment);
    const std::size_t count = (std::size_t{h.total} + kFragmentDataMax - 1) / kFragmentDataMax;
    const std::size_t at = std::size_t{h.number} * kFragmentDataMax;
    // The order of the tests matters: total within max_len keeps the copy inside out, and number
    // below count ensures that at is less than total, so the last subtraction cannot wrap.
    bool good = h.total > 0 && h.total <= max_len && h.count == count && count <= max_fragments &&
                h.number < count && h.data == std::min(kFragmentDataMax, std::size_t{h.total} - at);
    if (good && arrived.empty()) {
      first = h;
      arrived.assign(count, false);
      missing = count;
    } else if (good) {
      // Later fragments must agree with the first on the total and may not repeat a number. A
      // repeat would lower missing twice and end the loop with a gap.
      good = h.total == first.total && !arrived[h.number];
    }
    if (!good) {
      drop(lsn);
      return kNrcBadPacket;
    }
    arrived[h.number] = true;
    --missing;
    std::memcpy(out + at, fragment + kFragmentHeaderSize, h.data);
  }
  *len = first.total;
  return kNrcOk;
}

// The adapter still owns the descriptor. It may be watched but not closed, and it becomes invalid
// once the session is dropped or the adapter is reset.
int NetbiosAdapter::session_descriptor(std::uint8_t lsn) const {
  auto it = sessions_.find(lsn);
  return it == sessions_.end() ? -1 : it->second.fd;
}

// Becomes readable when a call is queued, so a caller can watch it and then use listen with a wait
// of 0. Ownership stays with the adapter here too.
int NetbiosAdapter::name_descriptor(std::uint8_t number) const {
  auto it = names_.find(number);
  return it == names_.end() ? -1 : it->second.fd;
}

}  // namespace pl
