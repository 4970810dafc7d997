// Telling the dispatcher about a control file, and the question and answer
// exchange between two modules through a request control file.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mta/spool.h"
#include "mta/sysutil.h"

namespace {

constexpr int kPortMin = 1;
constexpr int kPortMax = 65535;
constexpr int kPortLineMax = 255;
constexpr int kAnswerBufferBytes = 5;
constexpr long kMicrosPerSecond = 1000000;
constexpr long kMicrosMax = kMicrosPerSecond - 1;
// Far beyond any sensible wait; keeps the conversion to whole seconds defined.
constexpr double kAskSecondsMax = 1e9;

// The port a float text names, or 0 when it is no port.
int PortOf(const SString& text) {
  const double v = text.Defined() ? static_cast<double>(text) : 0.0;
  if (!(v >= kPortMin && v < kPortMax + 1)) return 0;
  return static_cast<int>(v);
}

int PortFromFile() {
  const SString root = GetEnv("Kestrune");
  std::FILE* f = std::fopen(root + "/socket.dat", "re");
  if (f == nullptr) return 0;
  char line[kPortLineMax + 1] = {};
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!got) return 0;
  errno = 0;
  const long v = std::strtol(line, nullptr, 10);
  return errno == 0 && v >= kPortMin && v <= kPortMax ? static_cast<int>(v) : 0;
}

int DispatcherPort() {
  const int port = PortOf(GetEnv("DispatchSocket"));
  return port != 0 ? port : PortFromFile();
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Sends text as one datagram to the loopback port; 1 when all of it went.
int SendDatagram(int port, const SString& text) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  const sockaddr_in to = Loopback(port);
  const ssize_t n = ::sendto(fd, static_cast<const char*>(text), static_cast<std::size_t>(text.Length()),
                             MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(fd);
  return n == text.Length() ? 1 : 0;
}

// The id of a new request: the millisecond and the process; a second request
// of the same millisecond gets a counter, so it never replaces the first.
SString RequestId() {
  static SString last;
  static int repeat = 0;
  const SString base = MessageIdDate() + "." + ProcessIdString();
  if (last.Defined() && base == last) return base + "." + SString(++repeat);
  last = base;
  repeat = 0;
  return base;
}

}  // namespace

AskWait SplitTimeout(double timeout) {
  if (std::isnan(timeout)) timeout = 0;
  timeout = std::min(timeout, kAskSecondsMax);
  const double whole = std::trunc(timeout);
  return AskWait{static_cast<long>(whole),
                 static_cast<long>(
                     std::min(static_cast<double>(kMicrosMax), std::trunc((timeout - whole) * kMicrosPerSecond)))};
}

int SControl::Notify() {
  const int port = DispatcherPort();
  if (port == 0) return 0;
  // A missing field is sent empty and stays in the list, empty.
  const auto field = [this](const char* key) {
    (void)(*this)[SString(key)];
    return First(SString(key));
  };
  const SString text =
      GetFilename() + "\n" + field("Function:") + "\n" + field("Control-Type:") + "\n" + field("Priority:");
  return SendDatagram(port, text);
}

int SRequest::Ask(SString& function, double timeout) {
  (*this)["Function:"] = SStringList(function);
  (*this)["Control-Type:"] = SStringList("Request");
  if (First(SString("Priority:")).Length() == 0) (*this)["Priority:"] = SStringList("3");
  PutFilename(RequestId());

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in self = Loopback(0);
  socklen_t length = sizeof self;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) != 0) {
    ::close(fd);
    return 0;
  }
  (*this)["Return-Path:"] = SStringList(SString(static_cast<int>(ntohs(self.sin_port))));
  if (!Write()) {
    ::close(fd);
    return 0;
  }
  const auto fail = [&] {
    ::close(fd);
    (void)RemoveMessage();
    return 0;
  };
  if (!Notify()) return fail();

  const AskWait wait = SplitTimeout(timeout);
  if (wait.seconds < 0 || wait.micros < 0) return fail();
  // poll has no limit on the descriptor's number, as select has.
  timespec limit{};
  limit.tv_sec = static_cast<time_t>(wait.seconds);
  limit.tv_nsec = wait.micros * 1000;
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::ppoll(&p, 1, &limit, nullptr);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return fail();
  char answer[kAnswerBufferBytes];
  if (::recvfrom(fd, answer, sizeof answer, 0, nullptr, nullptr) != 1) return fail();
  ::close(fd);
  const int read = Read();
  (void)RemoveMessage();
  return read;
}

int SRequest::Answer() {
  if (!Write()) return 0;
  const int port = PortOf(First(SString("Return-Path:")));
  if (port == 0) {
    (void)RemoveMessage();
    return 0;
  }
  return SendDatagram(port, SString("0"));
}
