// The service side of the control manager: the endpoint "scm:NAME", the
// thread that accepts and checks control messages, and the dispatcher loop
// that hands each control (and a real SIGTERM) to the service's handler.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

#include "pl/env.h"
#include "pl/error.h"
#include "pl/ipc.h"
#include "pl/net.h"
#include "pl/scm.h"
#include "pl/thread.h"
#include "pl/wait.h"
#include "scm_wire.h"

namespace pl::scm {

namespace wire {
namespace {

// Turns requests and replies into fixed-size messages and runs a service process around them. In
// run_dispatcher an acceptor thread takes connections, answers queries itself from the stored
// status and queues controls; the calling thread hands those to the handler and answers them,
// while a third thread runs service_main. The three share the state behind D(), guarded by its
// mutex, and the service reports progress through set_service_status, which has an effect only
// while the dispatcher is active. A stopped status or the end of service_main ends the loop.
void Put(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The bytes 4B 53 43 4D give 0x4D43534B, the magic. The top byte is cast first, since 0x80 or more
// shifted by 24 does not fit a signed int.
std::uint32_t Get(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Waits (not alertable) until fd is readable; false on time-out or failure.
bool WaitReadable(int fd, std::int64_t timeout_ms) {
  std::shared_ptr<FdReady> ready = watch_fd(fd, kReadable);
  if (!ready) return false;
  return wait_any({ready}, timeout_ms, false).status == WaitStatus::kSignalled;
}

}  // namespace

void EncodeRequest(const Request& r, std::uint8_t out[kRequestSize]) {
  Put(out, kMagic);
  Put(out + 4, r.kind);
  Put(out + 8, r.control);
}

bool DecodeRequest(const std::uint8_t* in, std::size_t n, Request& r) {
  // The size is compared first, so a short message is never read past its end. The control code is
  // left to Take, which can answer a bad one with an error.
  if (n != kRequestSize || Get(in) != kMagic) return false;
  r.kind = Get(in + 4);
  r.control = Get(in + 8);
  return r.kind == kQuery || r.kind == kControl;
}

void EncodeReply(const Reply& r, std::uint8_t out[kReplySize]) {
  const Status& s = r.status;
  // The order here is the wire format, and DecodeReply reads the same offsets: word 2, the state,
  // lies at byte 8, and word 8, the process id, at byte 32.
  const std::uint32_t words[] = {kMagic,
                                 r.result,
                                 static_cast<std::uint32_t>(s.state),
                                 s.controls_accepted,
                                 s.win32_exit_code,
                                 s.service_specific_code,
                                 s.check_point,
                                 s.wait_hint_ms,
                                 s.process_id};
  static_assert(sizeof words == kReplySize);
  for (std::size_t i = 0; i < 9; ++i) Put(out + 4 * i, words[i]);
}

bool DecodeReply(const std::uint8_t* in, std::size_t n, Reply& r) {
  if (n != kReplySize || Get(in) != kMagic) return false;
  // Checked before the cast and before r is written, so a refused reply leaves r unchanged.
  const std::uint32_t state = Get(in + 8);
  if (state < static_cast<std::uint32_t>(State::kStopped) || state > static_cast<std::uint32_t>(State::kPaused))
    return false;
  r.result = Get(in + 4);
  r.status.state = static_cast<State>(state);
  r.status.controls_accepted = Get(in + 12);
  r.status.win32_exit_code = Get(in + 16);
  r.status.service_specific_code = Get(in + 20);
  r.status.check_point = Get(in + 24);
  r.status.wait_hint_ms = Get(in + 28);
  r.status.process_id = Get(in + 32);
  return true;
}

void CloseEndpoint(int fd) { (void)close_socket(fd); }

bool SendRequest(int fd, const Request& r) {
  std::uint8_t buf[kRequestSize];
  EncodeRequest(r, buf);
  return send_some(fd, buf, sizeof buf) == static_cast<long>(sizeof buf);
}

std::uint32_t ReceiveReply(int fd, std::int64_t timeout_ms, Reply& r) {
  if (!WaitReadable(fd, timeout_ms)) return kErrServiceRequestTimeout;
  // One byte more than a reply: a longer message then gives 37 and is refused, where a 36-byte
  // buffer would cut it to a size that passes.
  std::uint8_t buf[kReplySize + 1];
  long n = recv_some(fd, buf, sizeof buf);
  if (n <= 0 || !DecodeReply(buf, static_cast<std::size_t>(n), r)) return kErrBrokenPipe;
  return 0;
}

}  // namespace wire

using wire::CloseEndpoint;

namespace {

// Connections are taken one at a time, so this also bounds how long a silent one holds up the
// next.
constexpr std::int64_t kMessageWaitMs = 5000;

// Owns the open connection of a control not yet answered. Whoever takes it off the queue must
// close fd.
struct Pending {
  int fd;
  Control control;
};

struct Dispatcher {
  std::mutex mu;
  bool active = false;
  Status status;
  std::deque<Pending> queue;
};

Dispatcher& D() {
  // Never deleted, so a thread still running while the process exits does not find it destroyed.
  static Dispatcher* d = new Dispatcher;
  return *d;
}

void Answer(int fd, std::uint32_t result) {
  wire::Reply reply;
  reply.result = result;
  {
    // Copied under the lock but sent after it is released, so a slow peer does not hold up
    // set_service_status.
    std::lock_guard lk(D().mu);
    reply.status = D().status;
  }
  std::uint8_t buf[wire::kReplySize];
  wire::EncodeReply(reply, buf);
  [[maybe_unused]] long sent = send_some(fd, buf, sizeof buf);
}

// Only root and the user the service runs as may talk to it.
bool Allowed(int fd) {
  PeerCredentials cred;
  if (!peer_credentials(fd, &cred)) return false;
  return cred.uid == 0 || cred.uid == static_cast<std::uint32_t>(::geteuid());
}

// Checks one connection's message and answers a query at once; a control
// goes to the dispatcher thread, which answers it when the handler returns.
void Take(int fd, const std::shared_ptr<Event>& queued) {
  // The message is taken off the connection first, so the answer is not
  // lost to a connection reset by unread data.
  std::uint8_t buf[wire::kRequestSize + 1];
  long n = -1;
  if (wire::WaitReadable(fd, kMessageWaitMs)) n = recv_some(fd, buf, sizeof buf);
  if (!Allowed(fd)) {
    Answer(fd, kErrAccessDenied);
    CloseEndpoint(fd);
    return;
  }
  wire::Request req{};
  if (n <= 0 || !wire::DecodeRequest(buf, static_cast<std::size_t>(n), req)) {
    // No answer is sent here; the asking side sees the closed connection as kErrBrokenPipe.
    CloseEndpoint(fd);
    return;
  }
  if (req.kind == wire::kQuery) {
    Answer(fd, 0);
    CloseEndpoint(fd);
    return;
  }
  if (req.control < static_cast<std::uint32_t>(Control::kStop) ||
      req.control > static_cast<std::uint32_t>(Control::kShutdown)) {
    Answer(fd, kErrInvalidServiceControl);
    CloseEndpoint(fd);
    return;
  }
  {
    // From here the queue owns fd, so this path does not close it. The entry goes in before the
    // event is set, or the dispatcher could wake to an empty queue.
    std::lock_guard lk(D().mu);
    D().queue.push_back(Pending{fd, static_cast<Control>(req.control)});
  }
  queued->set();
}

bool Accepts(const Status& s, Control c) {
  switch (c) {
    case Control::kStop: return s.controls_accepted & kAcceptStop;
    case Control::kPause:
    case Control::kContinue: return s.controls_accepted & kAcceptPauseContinue;
    case Control::kShutdown: return s.controls_accepted & kAcceptShutdown;
    case Control::kInterrogate: return true;
  }
  return false;
}

// Blocks SIGTERM and SIGINT in the calling thread (and so in the threads it
// starts) and gives a descriptor on which they arrive instead.
struct TermSignal {
  sigset_t term{};
  sigset_t old{};
  int fd = -1;
  // Must run before the threads are started, as they inherit the mask. The descriptor is
  // non-blocking so that the loop draining it can end.
  TermSignal() {
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigaddset(&term, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &term, &old);
    fd = ::signalfd(-1, &term, SFD_NONBLOCK | SFD_CLOEXEC);
  }
  ~TermSignal() {
    if (fd >= 0) ::close(fd);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
};

}  // namespace

bool started_as_service(std::string& name) { return get_env("KALVOR_SERVICE", name) && !name.empty(); }

bool in_dispatcher() {
  std::lock_guard lk(D().mu);
  return D().active;
}

std::uint32_t set_service_status(const Status& status) {
  std::lock_guard lk(D().mu);
  // Outside the dispatcher a report is dropped and still counts as success, so service code can
  // also run on its own.
  if (!D().active) return 0;
  D().status = status;
  D().status.process_id = static_cast<std::uint32_t>(::getpid());
  return 0;
}

std::uint32_t run_dispatcher(std::string_view name, std::function<void()> service_main,
                             std::function<void(Control)> handler) {
  if (!service_main || !handler) return kErrInvalidParameter;
  TermSignal term;
  if (term.fd < 0) return set_last_error_from_errno(errno);
  // Clients may connect from now on, but they wait in the backlog until the acceptor starts, by
  // which time the status is kStartPending.
  int listener = endpoint_listen(control_endpoint(name), PipeMode::kMessage, 16);
  if (listener < 0) return kErrFailedServiceControllerConnect;
  std::shared_ptr<Event> queued = create_event(false, false);
  std::shared_ptr<Event> closing = create_event(true, false);
  std::shared_ptr<FdReady> incoming = watch_fd(listener, kReadable);
  std::shared_ptr<FdReady> terminate = watch_fd(term.fd, kReadable);
  if (!queued || !closing || !incoming || !terminate) {
    CloseEndpoint(listener);
    return last_error();
  }
  {
    std::lock_guard lk(D().mu);
    D().active = true;
    D().status = Status{};
    D().status.state = State::kStartPending;
    D().status.process_id = static_cast<std::uint32_t>(::getpid());
  }
  std::shared_ptr<Thread> acceptor = Thread::start([=] {
    for (;;) {
      WaitResult r = wait_any({closing, incoming}, kInfinite, false);
      if (r.status != WaitStatus::kSignalled || r.index == 0) return 0;
      int fd = pipe_accept(listener);
      if (fd >= 0) Take(fd, queued);
    }
  });
  // Without an acceptor no service thread is started; service is then null, the loop is skipped
  // and kErrServiceNoThread is returned.
  std::shared_ptr<Thread> service = acceptor ? Thread::start([service_main] {
    service_main();
    return 0;
  })
                                             : nullptr;
  std::uint32_t result = service ? 0 : kErrServiceNoThread;

  bool stopped = !service;
  while (!stopped) {
    WaitResult r = wait_any({queued, terminate, service}, kInfinite, false);
    if (r.status != WaitStatus::kSignalled || r.index == 2) break;
    if (r.index == 1) {
      signalfd_siginfo info;
      // Reads every pending signal, or the descriptor would stay readable and wake the loop again.
      // Several signals at once thus give one shutdown.
      while (::read(term.fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      handler(Control::kShutdown);
    } else {
      // Several controls may have been queued for one wake-up, so the queue is emptied. The lock
      // is dropped before the handler runs, because the handler may call set_service_status, which
      // takes it too.
      for (;;) {
        Pending p;
        Status now;
        {
          std::lock_guard lk(D().mu);
          if (D().queue.empty()) break;
          p = D().queue.front();
          D().queue.pop_front();
          now = D().status;
        }
        if (!Accepts(now, p.control)) {
          Answer(p.fd, now.state == State::kStopped ? kErrServiceNotActive : kErrServiceCannotAcceptCtrl);
        } else {
          handler(p.control);
          // Answered after the handler, so the reply carries the status it has just set.
          Answer(p.fd, 0);
        }
        CloseEndpoint(p.fd);
      }
    }
    std::lock_guard lk(D().mu);
    stopped = D().status.state == State::kStopped;
  }

  // The acceptor must be gone before the listener is closed and the queue cleared, or it could
  // still accept on a closed descriptor or queue a connection that nobody closes.
  closing->set();
  if (acceptor) wait_any({acceptor}, kInfinite, false);
  CloseEndpoint(listener);
  std::lock_guard lk(D().mu);
  for (const Pending& p : D().queue) CloseEndpoint(p.fd);
  D().queue.clear();
  D().active = false;
  return result;
}

}  // namespace pl::scm
