// Reads and writes with time-outs on both kinds of descriptor.
#include <algorithm>
#include <chrono>

#include "base/log.h"
#include "pl/error.h"
#include "pl/net.h"
#include "pl/thread.h"
#include "pl/wait.h"
#include "protocol/trn.h"
#include "trn_internal.h"

namespace {

constexpr std::uint32_t kMaxSend = 2147483647u;  // largest TCP send
constexpr std::int64_t kSliceMs = 60000;         // waits without limit wake this often

bool WouldBlock() { return pl::last_error() == pl::kWsaEwouldblock; }

// A wait that ran out is no system error; the would-block that led to the
// wait must not be quoted by the record of the time-out.
MV_Status TimedOut(MV_Status st) {
  pl::set_last_error(pl::kErrSuccess);
  return st;
}

// What is left of a read's time-out: the time-out bounds the whole read, so a
// peer that trickles a byte at a time cannot stretch it (negative: no limit).
class ReadClock {
 public:
  explicit ReadClock(std::int64_t timeoutMs)
      : limited_(timeoutMs >= 0),
        end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(limited_ ? timeoutMs : 0)) {}
  std::int64_t LeftMs() const {
    if (!limited_) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now()).count();
    return left < 0 ? 0 : left;
  }

 private:
  bool limited_;
  std::chrono::steady_clock::time_point end_;
};

bool PeerGone() {
  std::uint32_t e = pl::last_error();
  return e == pl::kWsaEconnreset || e == pl::kWsaEshutdown || e == pl::kErrBrokenPipe || e == pl::kWsaEnotconn ||
         e == pl::kWsaEconnaborted;
}

// Where received bytes go: the rest of first, then second.
struct Parts {
  std::uint8_t* first;
  std::uint32_t firstLen;
  std::uint8_t* second;
  std::uint32_t secondLen;

  std::uint32_t Total() const { return firstLen + secondLen; }
  long Receive(int fd, std::uint32_t done) const {
    if (done < firstLen) return pl::recv_scatter(fd, first + done, firstLen - done, second, secondLen);
    const std::uint32_t off = done - firstLen;
    return pl::recv_some(fd, second + off, secondLen - off);
  }
};

// Waits through the descriptor's own readiness object when it watches fd,
// which spares making one for every wait.
trn::Ready WaitReady(int fd, const pl::Handle* ready, short interest, std::int64_t timeoutMs) {
  if (ready != nullptr && *ready && (*ready)->poll_fd() == fd) return trn::WaitObject(*ready, timeoutMs);
  return trn::WaitHandle(fd, interest, timeoutMs);
}

// The receive loop of both kinds: a receive is tried first and the thread
// waits only when nothing has come, so bytes that are already there cost one
// system call. It ends once need bytes are in, taking along whatever else the
// same receive brought, up to the parts' total. A socket transfer used to
// wait for readiness before every receive, which let queued calls run even
// when the bytes were there; it still waits first when one is pending.
[[nodiscard]] MV_Status Receive(bool pipe, int fd, const pl::Handle* ready, const Parts& parts, std::uint32_t need,
                                std::uint32_t* got, std::uint32_t sec, std::uint32_t usec) {
  // A socket read of 65535 seconds was one that does not wait for readiness
  // first, as every read now does; its waits have no limit.
  const bool noLimit = !pipe && sec == 65535 && usec == 0;
  const ReadClock clock(noLimit ? -1 : trn::TimeoutMs(sec, usec));
  std::uint32_t done = 0;
  MV_Status st = 0;
  bool waitFirst = !pipe && need > 0 && pl::control_pending();
  while (done < need) {
    if (waitFirst) {
      trn::Ready r = WaitReady(fd, ready, pl::kReadable, clock.LeftMs());
      if (r == trn::Ready::kTimeout) {
        st = TimedOut(pipe ? MV_Status{PIPE_READ_TIMEOUT} : MV_Status{SOCK_READ_TIMEOUT});
        break;
      }
      if (r == trn::Ready::kFailed) {
        st = pipe ? MV_Status{PIPE_READ_FAIL} : MV_Status{SOCK_SELECT_FAIL};
        WriteErrLog(TRN_SOCKET_LOG, st, pipe ? "PipeRead: WaitForSingleObjectEx fail" : "SocketRead: select");
        break;
      }
    }
    long n = parts.Receive(fd, done);
    if (n > 0) {
      done += static_cast<std::uint32_t>(n);
      waitFirst = false;
      continue;
    }
    if (n == 0) {
      st = pipe ? MV_Status{PIPE_EOF} : MV_Status{SOCK_EOF};
      break;
    }
    if (WouldBlock()) {
      waitFirst = true;
      continue;
    }
    if (!pipe) {
      st = SOCK_READ_FAIL;
      WriteErrLog(TRN_SOCKET_LOG, st, "SocketRead: read");
    } else if (PeerGone()) {
      st = PIPE_EOF;
      WriteErrLog(TRN_SOCKET_LOG, st, "PipeRead: connection reset by peer");
    } else {
      st = PIPE_READ_FAIL;
      WriteErrLog(TRN_SOCKET_LOG, st, "PipeRead: reading error");
    }
    break;
  }
  *got = done;
  return st;
}

}  // namespace

namespace trn {

Ready WaitObject(const pl::Handle& h, std::int64_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const bool limited = timeoutMs >= 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
  for (;;) {
    std::int64_t wait = kSliceMs;
    if (limited) {
      wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (wait < 0) wait = 0;
    }
    pl::WaitResult r = pl::wait_any({h}, wait, true);
    switch (r.status) {
      case pl::WaitStatus::kSignalled:
      case pl::WaitStatus::kAbandoned: return Ready::kYes;
      case pl::WaitStatus::kInterrupted: continue;  // an emulated signal ran; the transfer goes on
      case pl::WaitStatus::kTimeout:
        if (limited) return Ready::kTimeout;
        continue;  // a slice of a wait without limit
      case pl::WaitStatus::kFailed: return Ready::kFailed;
    }
  }
}

Ready WaitHandle(int fd, short interest, std::int64_t timeoutMs) {
  pl::Handle h = pl::watch_fd(fd, interest);
  if (!h) return Ready::kFailed;
  return WaitObject(h, timeoutMs);
}

[[nodiscard]] MV_Status PipeReadAll(int pipe, void* buffer, std::uint32_t len, std::int64_t timeoutMs) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  const ReadClock clock(timeoutMs);
  std::uint32_t got = 0;
  while (got < len) {
    long n = pl::recv_some(pipe, p + got, len - got);
    if (n > 0) {
      got += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n == 0) return PIPE_EOF;
    if (PeerGone()) return PIPE_EOF;
    if (!WouldBlock()) return PIPE_READ_FAIL;
    Ready r = WaitHandle(pipe, pl::kReadable, clock.LeftMs());
    if (r == Ready::kTimeout) return TimedOut(PIPE_READ_TIMEOUT);
    if (r == Ready::kFailed) return PIPE_READ_FAIL;
  }
  return 0;
}

[[nodiscard]] MV_Status PipeWriteAll(int pipe, const void* buffer, std::uint32_t len, std::int64_t timeoutMs) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  while (done < len) {
    long n = pl::send_some(pipe, p + done, len - done);
    if (n >= 0) {
      done += static_cast<std::uint32_t>(n);
      continue;
    }
    if (!WouldBlock()) return PIPE_WRITE_FAIL;
    Ready r = WaitHandle(pipe, pl::kWritable, timeoutMs);
    if (r == Ready::kTimeout) return TimedOut(PIPE_WRITE_TIMEOUT);
    if (r == Ready::kFailed) return PIPE_WRITE_FAIL;
  }
  return 0;
}

}  // namespace trn

[[nodiscard]] MV_Status SocketRead(std::int32_t sock, void* buffer, std::uint32_t* len, std::uint32_t sec,
                                   std::uint32_t usec) {
  const Parts parts{static_cast<std::uint8_t*>(buffer), *len, nullptr, 0};
  return Receive(false, sock, nullptr, parts, *len, len, sec, usec);
}

[[nodiscard]] MV_Status SocketWrite(std::int32_t sock, const void* buffer, std::uint32_t* len, std::uint32_t sec,
                                    std::uint32_t usec) {
  const std::uint32_t want = *len;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  const std::int64_t timeoutMs = trn::TimeoutMs(sec, usec);
  std::uint32_t done = 0;
  MV_Status st = 0;
  // As with reads, the send is tried first and the wait comes only when the
  // socket's buffer is full (or a queued call is pending).
  bool waitFirst = want > 0 && pl::control_pending();
  while (done < want) {
    if (waitFirst) {
      trn::Ready r = trn::WaitHandle(sock, pl::kWritable, timeoutMs);
      if (r == trn::Ready::kTimeout) {
        st = TimedOut(SOCK_WRITE_TIMEOUT);
        break;
      }
      if (r == trn::Ready::kFailed) {
        st = SOCK_SELECT_FAIL;
        WriteErrLog(TRN_SOCKET_LOG, st, "SocketWrite: select");
        break;
      }
    }
    long n = pl::send_some(sock, p + done, std::min(kMaxSend, want - done));
    if (n >= 0) {
      done += static_cast<std::uint32_t>(n);
      waitFirst = false;
      continue;
    }
    if (WouldBlock()) {
      waitFirst = true;
      continue;
    }
    st = SOCK_WRITE_FAIL;
    WriteErrLog(TRN_SOCKET_LOG, st, "SocketWrite: write");
    break;
  }
  *len = done;
  return st;
}

[[nodiscard]] MV_Status PipeRead(std::int32_t pipe, void* buffer, std::uint32_t* len, std::uint32_t sec,
                                 std::uint32_t usec) {
  const Parts parts{static_cast<std::uint8_t*>(buffer), *len, nullptr, 0};
  return Receive(true, pipe, nullptr, parts, std::min<std::uint32_t>(*len, 1), len, sec, usec);
}

[[nodiscard]] MV_Status PipeWrite(std::int32_t pipe, const void* buffer, std::uint32_t* len, std::uint32_t sec,
                                  std::uint32_t usec) {
  const std::uint32_t want = *len;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  const std::int64_t timeoutMs = trn::TimeoutMs(sec, usec);
  std::uint32_t done = 0;
  while (done < want) {
    long n = pl::send_some(pipe, p + done, want - done);
    if (n >= 0) {
      done += static_cast<std::uint32_t>(n);
      continue;
    }
    if (PeerGone()) {
      *len = 0;
      return MV_LogFailure(TRN_SOCKET_LOG, PIPE_WRITE_FAIL, "PipeWrite: connection reset by peer");
    }
    if (!WouldBlock()) {
      *len = done;
      return MV_LogFailure(TRN_SOCKET_LOG, PIPE_WRITE_FAIL, "PipeWrite: writing error");
    }
    trn::Ready r = trn::WaitHandle(pipe, pl::kWritable, timeoutMs);
    if (r == trn::Ready::kTimeout) {
      *len = done;
      return MV_LogFailure(TRN_SOCKET_LOG, TimedOut(PIPE_WRITE_TIMEOUT),
                           "PipeWrite: timeout received during pipe reading");
    }
    if (r == trn::Ready::kFailed) {
      *len = done;
      return MV_LogFailure(TRN_SOCKET_LOG, PIPE_WRITE_FAIL, "PipeWrite: WaitForSingleObjectEx fail");
    }
  }
  *len = done;
  return 0;
}

[[nodiscard]] MV_Status TrnDescRead(TrnDesc* desc, void* buffer, std::uint32_t* len, std::uint32_t sec,
                                    std::uint32_t usec) {
  if (desc == nullptr) {
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_INVALID_DESC, "TrnDescRead: invalid descriptor");
  }
  // Socket: exactly *len bytes; pipe: one read. The descriptor's read event
  // is the pipe's own readability, so bytes left behind keep it set for
  // select without further bookkeeping.
  const Parts parts{static_cast<std::uint8_t*>(buffer), *len, nullptr, 0};
  if (desc->kind == DESC_ISOCKET) {
    MV_Status st = Receive(false, desc->handle, &desc->readEvent, parts, *len, len, sec, usec);
    if (st != 0) WriteErrLog(TRN_SOCKET_LOG, st, "TrnDescRead: socket reading error");
    return st;
  }
  if (desc->kind == DESC_PIPE) {
    MV_Status st =
        Receive(true, desc->handle, &desc->readEvent, parts, std::min<std::uint32_t>(*len, 1), len, sec, usec);
    if (st != 0) WriteErrLog(TRN_SOCKET_LOG, st, "TrnDescRead: pipe reading error");
    return st;
  }
  return MV_LogFailure(TRN_SOCKET_LOG, TRN_WRONG_KIND, "TrnDescRead: invalid type of descriptor");
}

[[nodiscard]] MV_Status TrnDescReadAtLeast(TrnDesc* desc, void* first, std::uint32_t firstLen, void* second,
                                           std::uint32_t secondLen, std::uint32_t need, std::uint32_t* got,
                                           std::uint32_t sec, std::uint32_t usec) {
  *got = 0;
  if (desc == nullptr) {
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_INVALID_DESC, "TrnDescRead: invalid descriptor");
  }
  if (desc->kind != DESC_ISOCKET && desc->kind != DESC_PIPE) {
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_WRONG_KIND, "TrnDescRead: invalid type of descriptor");
  }
  const Parts parts{static_cast<std::uint8_t*>(first), firstLen, static_cast<std::uint8_t*>(second), secondLen};
  const bool pipe = desc->kind == DESC_PIPE;
  MV_Status st =
      Receive(pipe, desc->handle, &desc->readEvent, parts, std::min(need, parts.Total()), got, sec, usec);
  if (st != 0) {
    WriteErrLog(TRN_SOCKET_LOG, st,
                pipe ? "TrnDescRead: pipe reading error" : "TrnDescRead: socket reading error");
  }
  return st;
}

[[nodiscard]] MV_Status TrnDescWrite(TrnDesc* desc, const void* buffer, std::uint32_t* len, std::uint32_t sec,
                                     std::uint32_t usec) {
  if (desc == nullptr) {
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_INVALID_DESC, "TrnDescWrite: invalid descriptor");
  }
  MV_Status st;
  if (desc->kind == DESC_ISOCKET) {
    st = SocketWrite(desc->handle, buffer, len, sec, usec);
    if (st != 0) WriteErrLog(TRN_SOCKET_LOG, st, "TrnDescWrite: socket writing error");
  } else if (desc->kind == DESC_PIPE) {
    st = PipeWrite(desc->handle, buffer, len, sec, usec);
    if (st != 0) WriteErrLog(TRN_SOCKET_LOG, st, "TrnDescWrite: pipe writing error");
  } else {
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_WRONG_KIND, "TrnDescWrite: invalid type of descriptor");
  }
  return st;
}
