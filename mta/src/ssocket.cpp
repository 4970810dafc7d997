// The buffered line socket.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mta/ssocket.h"

namespace {

// This starting value of bufferSize_ serves both directions: it is the most that one recv in
// operator>> takes, and the amount of queued output at which operator<< begins to send.
constexpr int kBufferSize = 4096;
constexpr double kDefaultTimeout = 1800;
constexpr double kMaxTimeout = 100000000;
constexpr int kMicro = 1000000;

// Clamps to 0..kMaxTimeout before the casts, then splits off the fraction: 2.5 becomes 2 seconds
// and 500000 microseconds.
timeval ToTimeval(double seconds) {
  if (!(seconds >= 0)) seconds = 0;  // negative or not a number
  if (seconds > kMaxTimeout) seconds = kMaxTimeout;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(seconds);
  tv.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(tv.tv_sec)) * kMicro);
  if (tv.tv_usec >= kMicro) {
    tv.tv_usec = 0;
    ++tv.tv_sec;
  }
  return tv;
}

// 1 ready, 0 timed out, -1 failed.
int WaitFor(unsigned fd, short events, const timeval& tv) {
  pollfd p{};
  p.fd = static_cast<int>(fd);
  p.events = events;
  // Microseconds round up to a whole millisecond, so a wait of 1 microsecond polls for 1 ms
  // instead of returning at once.
  const long long ms = static_cast<long long>(tv.tv_sec) * 1000 + (tv.tv_usec + 999) / 1000;
  // poll takes an int. The longest timeout gives 100000000000 ms, which does not fit, so a wait is
  // held to INT32_MAX ms, about 24.8 days.
  const int timeout = ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
  for (;;) {
    const int r = ::poll(&p, 1, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return 0;
    // Hang-up and error bits still count as ready, because the recv or send that follows reports
    // them. A descriptor that is not open is a failure here.
    if ((p.revents & POLLNVAL) != 0) return -1;
    return 1;
  }
}

// Reads the flags first so that the write-back changes O_NONBLOCK and leaves the other flags as
// they were.
void SetBlocking(unsigned fd, bool blocking) {
  const int flags = ::fcntl(static_cast<int>(fd), F_GETFL);
  if (flags < 0) return;
  (void)::fcntl(static_cast<int>(fd), F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

}  // namespace

SSocket::SSocket() : SSocket(STDIN_FILENO, STDOUT_FILENO) {}

// The line and read limits are set here and not in Init, so reusing the object through Init keeps
// the limits it has.
SSocket::SSocket(unsigned input, unsigned output)
    : input_(input),
      output_(output),
      readTimeout_(),
      writeTimeout_(),
      eol_("\r\n"),
      bufferSize_(kBufferSize),
      timedOut_(0),
      eof_(0),
      receiveBuffer_(nullptr),
      maxLine_(kDefaultMaxLine),
      maxRead_(kDefaultMaxRead),
      status_(kMtaSocketOk) {
  SSocket::Init(input, output);
}

// Frees the receive buffer but leaves the descriptors open; closing them takes a call to Close.
SSocket::~SSocket() { std::free(receiveBuffer_); }

// Points the object at new descriptors without closing the former ones. Text still in either queue
// is dropped. A line end or timeout chosen earlier is overwritten, so such settings must follow
// this call, as SetEolLF does in Connect.
void SSocket::Init(unsigned input, unsigned output) {
  input_ = input;
  output_ = output;
  timedOut_ = 0;
  eof_ = 0;
  status_ = kMtaSocketOk;
  bufferSize_ = kBufferSize;
  SetReadTimeout(kDefaultTimeout);
  SetWriteTimeout(kDefaultTimeout);
  SetEolCRLF();
  inputQueue_.Reset();
  outputQueue_.Reset();
}

void SSocket::SetEolCRLF() { eol_ = "\r\n"; }
void SSocket::SetEolLF() { eol_ = "\n"; }
void SSocket::SetReadTimeout(double seconds) { readTimeout_ = ToTimeval(seconds); }
void SSocket::SetWriteTimeout(double seconds) { writeTimeout_ = ToTimeval(seconds); }

// After eof_ the descriptors may already be closed and their numbers reused, so their flags are
// left alone.
void SSocket::Block() const {
  if (eof_) return;
  SetBlocking(input_, true);
  if (output_ != input_) SetBlocking(output_, true);
}

void SSocket::Unblock() const {
  if (eof_) return;
  SetBlocking(input_, false);
  if (output_ != input_) SetBlocking(output_, false);
}

// Returns 1 when a recv can go ahead. A timeout sets timedOut_, which both directions share: after
// one, SelectRead and SelectWrite return 0 at once until the flag is cleared, as Init does. A
// failed wait sets eof_ instead.
int SSocket::SelectRead() {
  if (timedOut_) return 0;
  const int r = WaitFor(input_, POLLIN, readTimeout_);
  if (r > 0) return 1;
  if (r == 0) {
    timedOut_ = 1;
  } else {
    eof_ = 1;
  }
  return 0;
}

int SSocket::SelectWrite() {
  if (timedOut_) return 0;
  const int r = WaitFor(output_, POLLOUT, writeTimeout_);
  if (r > 0) return 1;
  if (r == 0) {
    timedOut_ = 1;
  } else {
    eof_ = 1;
  }
  return 0;
}

// Takes bytes straight from the socket and does not look at inputQueue_, so text that operator>>
// has already buffered is not returned here. A result of 0 may mean end of input, a timeout or an
// error; eof_ and timedOut_ help to tell them apart.
int SSocket::Read(char* buffer, int size) {
  if (eof_ || size <= 0) return 0;
  if (!SelectRead()) return 0;
  const ssize_t n = ::recv(static_cast<int>(input_), buffer, static_cast<std::size_t>(size), 0);
  if (n == 0) eof_ = 1;
  return n > 0 ? static_cast<int>(n) : 0;
}

// Sends at once, ahead of anything still waiting in outputQueue_, and may send less than length;
// the caller must handle the rest.
int SSocket::Put(const char* buffer, int length) {
  if (eof_ || length <= 0) return 0;
  if (!SelectWrite()) return 0;
  // MSG_NOSIGNAL makes a closed peer show up as a failed send instead of a SIGPIPE, which would
  // end the process by default.
  const ssize_t n = ::send(static_cast<int>(output_), buffer, static_cast<std::size_t>(length), MSG_NOSIGNAL);
  if (n == 0) eof_ = 1;
  return n > 0 ? static_cast<int>(n) : 0;
}

int SSocket::Putc(char c) { return Put(&c, 1); }

// Gives up on the connection: records why, drops buffered input and closes. Close sets eof_, so
// later reads stop early.
void SSocket::Refuse(int status) {
  status_ = status;
  inputQueue_.Reset();
  Close();
}

// Returns one line with its line end still attached, or 0 with line undefined. The queue holds
// complete lines in order, and perhaps one unfinished piece at the end. Two or more items
// therefore mean that the first is complete, while a single item has to be checked.
int SSocket::operator>>(SString& line) {
  line.Undef();
  const SString eol(eol_);
  if (inputQueue_.Items() >= 2) {
    line = inputQueue_.Shift();
    return 1;
  }
  if (inputQueue_.Items() == 1) {
    const SString only = inputQueue_.Get(0);
    if (only.Length() >= eol.Length() && only.Segment(only.Length() - eol.Length(), eol.Length()) == eol) {
      line = inputQueue_.Shift();
      return 1;
    }
  }
  if (eof_) return 0;
  if (receiveBuffer_ == nullptr) {
    receiveBuffer_ = static_cast<char*>(std::malloc(static_cast<std::size_t>(bufferSize_)));
    if (receiveBuffer_ == nullptr) return 0;
  }
  for (;;) {
    if (!SelectRead()) break;
    const ssize_t n = ::recv(static_cast<int>(input_), receiveBuffer_, static_cast<std::size_t>(bufferSize_), 0);
    if (n < 0) break;
    if (n == 0) {
      eof_ = 1;
      break;
    }
    // The unfinished piece is joined with the new bytes before searching, so a line end split over
    // two receives, "abc\r" then "\n", is still found.
    SString data = inputQueue_.Join();
    // TryAppend reports a string over the size limit, where += would end the process.
    if (!data.TryAppend(receiveBuffer_, static_cast<int>(n))) {
      Refuse(kMtaSocketLineTooLong);
      return 0;
    }
    inputQueue_.Reset();
    int start = 0;
    bool found = false;
    // With "a\r\nb\r\nc" this queues "a\r\n" and "b\r\n" and leaves start at 6, so "c" becomes the
    // unfinished piece.
    for (int at = data.Index(eol, 0); at >= 0; at = data.Index(eol, start)) {
      inputQueue_.Push(data.Segment(start, at + eol.Length() - start));
      start = at + eol.Length();
      found = true;
    }
    const SString rest = data.Segment(start, data.Length() - start);
    if (rest.Length() > 0) inputQueue_.Push(rest);
    if (found) {
      line = inputQueue_.Shift();
      return 1;
    }
    // Checked after each receive that completes no line, so input without a line end cannot grow
    // without bound.
    if (rest.Length() > maxLine_) {
      Refuse(kMtaSocketLineTooLong);
      return 0;
    }
  }
  const SString all = inputQueue_.Join();
  inputQueue_.Reset();
  if (all.Length() > 0) inputQueue_.Push(all);
  return 0;
}

// Waits for the first line alone, then adds the complete lines already queued without touching the
// socket. An unfinished last piece stays queued.
int SSocket::operator>>(SStringList& lines) {
  lines.Reset();
  SString line;
  if (!(*this >> line)) return 0;
  lines.Push(line);
  const SString eol(eol_);
  while (inputQueue_.Items() > 0) {
    const SString next = inputQueue_.Get(0);
    if (next.Length() < eol.Length() || next.Segment(next.Length() - eol.Length(), eol.Length()) != eol) break;
    lines.Push(inputQueue_.Shift());
  }
  return 1;
}

// Queues the text and sends once bufferSize_ bytes have gathered, so 1 can mean merely buffered;
// Flush pushes out the remainder.
int SSocket::operator<<(const SString& text) {
  outputQueue_.Push(text);
  while (Length(outputQueue_) >= bufferSize_) {
    if (!SelectWrite()) return 0;
    const SString all = outputQueue_.Join();
    const ssize_t n = ::send(static_cast<int>(output_), static_cast<const char*>(all),
                             static_cast<std::size_t>(all.Length()), MSG_NOSIGNAL);
    if (n < 0) return 0;
    // The queue is emptied after send succeeds, so a failed send loses nothing. An unsent tail
    // goes back in.
    outputQueue_.Reset();
    if (n < all.Length()) outputQueue_.Push(all.Segment(static_cast<int>(n), all.Length()));
  }
  return 1;
}

int SSocket::operator<<(char c) { return *this << SString(&c, 1); }
int SSocket::operator<<(const char* text) { return *this << SString(text); }
int SSocket::operator<<(const SStringList& lines) {
  int r = 1;
  for (int i = 0; i < lines.Items(); ++i) r = *this << lines.Get(i);
  return r;
}

// Returns 1 when nothing is left to send. On a timeout or error the unsent tail is put back in the
// queue and the result is 0.
int SSocket::Flush() {
  if (eof_ || timedOut_) return Length(outputQueue_) == 0 ? 1 : 0;
  const SString all = outputQueue_.Join();
  outputQueue_.Reset();
  int sent = 0;
  while (sent < all.Length()) {
    if (!SelectWrite()) break;
    const ssize_t n = ::send(static_cast<int>(output_), static_cast<const char*>(all) + sent,
                             static_cast<std::size_t>(all.Length() - sent), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<int>(n);
  }
  if (sent < all.Length()) {
    outputQueue_.Push(all.Segment(sent, all.Length()));
    return 0;
  }
  return 1;
}

int SSocket::Close() {
  eof_ = 1;
  int ok = CloseSocket(input_);
  // With one descriptor for both directions, a second close could hit a number that has been
  // reused.
  if (output_ != input_ && !CloseSocket(output_)) ok = 0;
  return ok;
}

// Returns count bytes, taking buffered input before the socket. The result is shorter if the input
// ends, fails or times out, so callers must check its length. A count above maxRead_ closes the
// connection and gives an undefined string.
SString SSocketPlus::Read(int count) {
  if (count <= 0) return SString("");
  if (count > maxRead_) {
    Refuse(kMtaSocketReadTooLarge);
    return SString();
  }
  const int pending = Length(inputQueue_);
  if (count == pending) {
    const SString all = inputQueue_.Join();
    inputQueue_.Reset();
    return all;
  }
  if (count < pending) {
    SString out("");
    const int eolLen = static_cast<int>(std::strlen(eol_));
    while (out.Length() < count) {
      const SString piece = inputQueue_.Shift();
      const int want = count - out.Length();
      if (piece.Length() <= want) {
        out += piece;
        continue;
      }
      out += piece.Segment(0, want);
      SString rest = piece.Segment(want, piece.Length() - want);
      // operator>> trusts that a first item followed by others is a whole line. Reading 3 bytes
      // from "ab\r\n", "cd\r\n" leaves "\n", which would pass for a line, so it is merged into
      // "\ncd\r\n".
      if (rest.Length() < eolLen && inputQueue_.Items() > 0) rest += inputQueue_.Shift();
      inputQueue_.Unshift(rest);
    }
    return out;
  }
  SString out = inputQueue_.Join();
  if (!out.Defined()) out = "";
  inputQueue_.Reset();
  int missing = count - pending;
  char* buf = static_cast<char*>(std::malloc(static_cast<std::size_t>(missing)));
  if (buf == nullptr) return out;
  int got = 0;
  while (got < missing) {
    if (!SelectRead()) break;
    const ssize_t n = ::recv(static_cast<int>(input_), buf + got, static_cast<std::size_t>(missing - got), 0);
    if (n == 0) eof_ = 1;
    if (n <= 0) break;
    got += static_cast<int>(n);
  }
  out.TryAppend(buf, got);
  std::free(buf);
  return out;
}

SSocketInit::SSocketInit() = default;
SSocketInit::~SSocketInit() = default;

int CloseSocket(unsigned handle) { return ::close(static_cast<int>(handle)) == 0 ? 1 : 0; }

int Select(int count, fd_set* readSet, fd_set* writeSet, fd_set* errorSet, timeval* timeout) {
  return ::select(count, readSet, writeSet, errorSet, timeout);
}

// Takes a numeric IPv4 address; names are not looked up. The connect itself blocks, as Unblock
// comes after it. On failure the given socket object is left untouched.
int Connect(const SString& address, int port, SSocket* socket) {
  in_addr ip{};
  if (address.Length() == 0 || ::inet_aton(address, &ip) == 0) return 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr = ip;
  peer.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    CloseSocket(static_cast<unsigned>(fd));
    return 0;
  }
  socket->Init(static_cast<unsigned>(fd), static_cast<unsigned>(fd));
  socket->SetEolLF();
  socket->Unblock();
  return 1;
}

// Gives an undefined string if the handle has no peer or the peer is not IPv4.
SString GetPeerIP(unsigned handle) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(static_cast<int>(handle), reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
      peer.sin_family != AF_INET) {
    return SString();
  }
  char b[INET_ADDRSTRLEN];
  if (::inet_ntop(AF_INET, &peer.sin_addr, b, sizeof b) == nullptr) return SString();
  return SString(static_cast<const char*>(b));
}
