// Listening, accepting and connecting on TCP and on local pipes, and the
// opening of a daemon's listeners and of a client's connection.
//
// A local pipe is a listening AF_UNIX socket: every accept already yields a
// private connection, so the listener is free for the next client at once and
// no rendezvous of names and semaphores is needed.
#include <arpa/inet.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>

#include "base/log.h"
#include "pl/bytes.h"
#include "pl/error.h"
#include "pl/ipc.h"
#include "pl/net.h"
#include "pl/thread.h"
#include "pl/wait.h"
#include "protocol/trn.h"
#include "protocol/zvx_signal.h"
#include "trn_internal.h"

namespace {

thread_local std::int32_t t_role = -1;

constexpr int kBacklog = INT_MAX;  // the system caps it
constexpr std::int64_t kIdentityWaitMs = 60000;
constexpr std::int64_t kRetryPauseMs = 20;
constexpr std::uint32_t kMaxRetries = 10;

// The platform name of a pipe: backslashes of the suite's name become "_".
std::string PlatformPipeName(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c == '\\') c = '_';
  return out;
}

using Clock = std::chrono::steady_clock;

std::int64_t LeftMs(Clock::time_point end, std::int64_t waitMs) {
  if (waitMs < 0) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : left;
}

struct IdentityStep {
  bool write;
  const char* text;
};

// The 4-byte identity exchange on a new pipe connection, accept side first
// writing. Returns the failing step's text, or null.
const char* ExchangeIdentity(TrnDesc* d, bool acceptSide, std::int64_t waitMs) {
  static const IdentityStep kAccept[4] = {{true, "TrnDescConnect: can't send host ppid"},
                                          {false, "TrnDescConnect: can't receive peer ppid"},
                                          {true, "TrnDescConnect: can't send host pid"},
                                          {false, "TrnDescConnect: can't receive peer pid"}};
  static const IdentityStep kConnect[4] = {{false, "TrnDescConnect: can't receive peer ppid"},
                                           {true, "TrnDescConnect: can't send host ppid"},
                                           {false, "TrnDescConnect: can't receive peer pid"},
                                           {true, "TrnDescConnect: can't send host pid"}};
  const IdentityStep* steps = acceptSide ? kAccept : kConnect;
  // The bound is for the exchange as a whole, not for each word.
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
  const std::uint32_t own[2] = {static_cast<std::uint32_t>(::getpid()), pl::current_thread_id()};
  std::uint32_t* peer[2] = {&d->peerProcessId, &d->peerThreadId};
  int ownIndex = 0, peerIndex = 0;
  for (int i = 0; i < 4; ++i) {
    std::uint8_t word[4];
    MV_Status st;
    if (steps[i].write) {
      pl::put_le32(word, own[ownIndex++]);
      st = trn::PipeWriteAll(d->handle, word, 4, LeftMs(end, waitMs));
    } else {
      st = trn::PipeReadAll(d->handle, word, 4, LeftMs(end, waitMs));
      if (st == 0) *peer[peerIndex] = pl::get_le32(word);
      ++peerIndex;
    }
    if (st != 0) {
      d->peerProcessId = 0;
      d->peerThreadId = 0;
      return steps[i].text;
    }
  }
  pl::PeerCredentials cred;
  if (pl::peer_credentials(d->handle, &cred)) d->peerUid = cred.uid;
  return nullptr;
}

[[nodiscard]] MV_Status AcceptTcp(TrnDesc** out, TrnDesc* listener) {
  int fd;
  std::uint32_t peerAddr = 0;
  std::uint16_t peerPort = 0;
  for (;;) {
    if (trn::WaitHandle(listener->handle, pl::kReadable, -1) == trn::Ready::kFailed)
      return MV_LogFailure(TRN_SOCKET_LOG, TRN_ACCEPT_FAIL, "TrnDescAccept: accept");
    fd = pl::accept_inet(listener->handle, &peerAddr, &peerPort);
    if (fd >= 0) break;
    const std::uint32_t e = pl::last_error();
    // A client that gave up before it was taken is no failure of the listener.
    if (e != pl::kWsaEwouldblock && e != pl::kWsaEconnaborted)
      return MV_LogFailure(TRN_SOCKET_LOG, TRN_ACCEPT_FAIL, "TrnDescAccept: accept");
  }
  // Every unit of the protocol leaves in one write and the peer answers it,
  // so waiting to fill segments only adds latency. Without it the
  // connection still works, only slower.
  (void)pl::set_nodelay(fd, true);
  TrnDesc* d = nullptr;
  if (MV_Status st = TrnDescFromFileDescriptor(&d, DESC_ISOCKET, fd); st != 0) {
    (void)pl::close_socket(fd);
    return st;
  }
  TrnAddr peer;
  TrnAddrInet(&peer, peerAddr, peerPort);
  if (MV_Status st = TrnDescFill(&d, &peer, nullptr); st != 0) return st;
  *out = d;
  return 0;
}

[[nodiscard]] MV_Status AcceptPipe(TrnDesc** out, TrnDesc* listener, bool exchange) {
  int fd;
  for (;;) {
    if (trn::WaitHandle(listener->handle, pl::kReadable, -1) == trn::Ready::kFailed)
      return MV_LogFailure(TRN_SOCKET_LOG, TRN_ACCEPT_FAIL, "TrnDescAccept: WaitForSingleObject(accept) FAIL");
    fd = pl::pipe_accept(listener->handle);
    if (fd >= 0) break;
    const std::uint32_t e = pl::last_error();
    if (e != pl::kWsaEwouldblock && e != pl::kWsaEconnaborted)
      return MV_LogFailure(TRN_SOCKET_LOG, TRN_ACCEPT_FAIL, "TrnDescAccept: connection with the client fail");
  }
  TrnDesc* d = nullptr;
  if (TrnDescFromFileDescriptor(&d, DESC_PIPE, fd) != 0) {
    (void)pl::close_socket(fd);
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_ACCEPT_FAIL, "TrnDescAccept: connection with the client fail");
  }
  d->address = listener->address;
  if (exchange) {
    if (const char* step = ExchangeIdentity(d, true, kIdentityWaitMs)) {
      (void)TrnDescDestroy(&d);  // the failure above is the one reported
      return MV_LogFailure(TRN_SOCKET_LOG, TRN_ACCEPT_FAIL, step);
    }
  }
  d->connected = 1;
  *out = d;
  return 0;
}

[[nodiscard]] MV_Status ConnectPipe(TrnDesc* d, const TrnAddr* address, std::int64_t waitMs) {
  const std::string name = PlatformPipeName(TrnAddrPipeName(*address));
  // The listener may not be there yet (a forked child can connect before its
  // parent listens): keep trying until the time runs out.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  int fd;
  for (;;) {
    fd = pl::pipe_connect(name);
    if (fd >= 0) break;
    const std::uint32_t e = pl::last_error();
    if (e != pl::kErrFileNotFound && e != pl::kErrPipeBusy)
      return MV_LogFailure(TRN_SOCKET_LOG, TRN_CONNECT_FAIL, "TrnDescConnect: can't connect with the server");
    if (Clock::now() >= deadline) return TRN_TIMEOUT;  // the caller decides; not logged
    pl::wait_any({}, kRetryPauseMs, true);
  }
  trn::CloseHandle(d);
  d->address = *address;
  trn::SetHandle(d, fd);
  if (const char* step = ExchangeIdentity(d, false, kIdentityWaitMs)) {
    trn::CloseHandle(d);
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_CONNECT_FAIL, step);
  }
  return 0;
}

void ClientFailureEntry(const char* host, const char* service, const char* socketFile) {
  const char* none = "not specified";
  WriteErrLogFormat(TRN_SETUP_LOG,
                    "OpenClientSocket: host = \"%s\"\n"
                    "                  service = \"%s\"\n"
                    "                  socketfile = \"%s\"",
                    host ? host : none, service ? service : none, socketFile ? socketFile : none);
}

// A daemon carries the signal emulation: its handlers go into the calling
// thread's emulated table, where only the suite's own signals reach them.
MV_Status InstallDaemonHandlers() {
  ZVX_UseSignalEmulation();
  if (ZVX_Signal(ZVX_SIGPIPE, SIG_IGN) == SIG_ERR) {
    WriteErrLog(TRN_SETUP_LOG, TRN_SIGNAL_INSTALL, "OpenDaemonSockets: ZVX_Signal(SIGPIPE)");
    return TRN_SIGNAL_INSTALL;
  }
  for (int sig : ZVX_HANDLED_SIGNALS) {
    if (ZVX_Signal(sig, daemon_sighandler) == SIG_ERR) {
      WriteErrLog(TRN_SETUP_LOG, TRN_SIGNAL_INSTALL, "OpenDaemonSockets: ZVX_Signal(daemon_sighandler)");
      return TRN_SIGNAL_INSTALL;
    }
  }
  return 0;
}

// A thread's first client connection takes SIGTERM, unless the program has
// a handler of its own there, which stays. Only with the signal emulation:
// without it the handler would run as the system's signal handler, where
// ending a thread and logging cannot be done safely, so a client program
// keeps the system's own action for SIGTERM (it ends the program).
MV_Status InstallClientHandlers() {
  if (!ZVX_HasSignalBuild()) return 0;
  ZVX_SIGHANDLER previous = ZVX_Signal(ZVX_SIGTERM, client_sighandler);
  if (previous == SIG_ERR) {
    WriteErrLog(TRN_SETUP_LOG, TRN_SIGNAL_INSTALL, "OpenClientSocket: ZVX_Signal(SIGTERM,1)");
    return TRN_SIGNAL_INSTALL;
  }
  if (previous != SIG_DFL && previous != SIG_IGN && previous != client_sighandler &&
      ZVX_Signal(ZVX_SIGTERM, previous) == SIG_ERR) {
    WriteErrLog(TRN_SETUP_LOG, TRN_SIGNAL_INSTALL, "OpenClientSocket: ZVX_Signal(SIGTERM,2)");
    return TRN_SIGNAL_INSTALL;
  }
  if (ZVX_Signal(ZVX_SIGPIPE, SIG_IGN) == SIG_ERR) {
    WriteErrLog(TRN_SETUP_LOG, TRN_SIGNAL_INSTALL, "OpenClientSocket: ZVX_Signal(SIGPIPE)");
    return TRN_SIGNAL_INSTALL;
  }
  return 0;
}

}  // namespace

std::int32_t TrnThreadRole() { return t_role; }

// --- Pipe handles -------------------------------------------------------------

[[nodiscard]] MV_Status PipeCreate(std::int32_t* handle, const char* name, std::uint32_t messageMode,
                                   std::uint32_t, std::uint32_t, std::uint32_t) {
  *handle = -1;
  int fd = name ? pl::pipe_listen(PlatformPipeName(name),
                                  messageMode ? pl::PipeMode::kMessage : pl::PipeMode::kByte, kBacklog)
                : -1;
  if (fd < 0) return MV_LogFailure(TRN_SOCKET_LOG, PIPE_CREATE_FAIL, "ZVX_CreatePipe: CreateNamedPipe");
  *handle = fd;
  return 0;
}

[[nodiscard]] MV_Status PipeOpen(std::int32_t* handle, const char* name) {
  *handle = -1;
  int fd = name ? pl::pipe_connect(PlatformPipeName(name)) : -1;
  if (fd < 0) return MV_LogFailure(TRN_SOCKET_LOG, PIPE_CREATE_FAIL, "PipeOpen: CreateFile");
  *handle = fd;
  return 0;
}

[[nodiscard]] MV_Status PipeDestroy(std::int32_t handle) {
  if (handle < 0) return 0;
  if (!pl::close_socket(handle)) return MV_LogFailure(TRN_SOCKET_LOG, PIPE_CLOSE_FAIL, "PipeDestroy: CloseHandle");
  return 0;
}

// --- Bind, accept, connect ----------------------------------------------------

[[nodiscard]] MV_Status TrnDescBindAndListen(TrnDesc* desc) {
  if (desc == nullptr)
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_INVALID_DESC, "TrnDescBindAndListen: invalid descriptor");
  if (desc->kind == DESC_ISOCKET) {
    // Linux refuses a port while connections of an earlier listener on it
    // wait out TIME_WAIT, which the system this was designed for allows: a
    // server restarted after a crash could not listen for a minute. Here the
    // option lets no second listener share a port, so it is always set.
    if (!pl::set_reuseaddr(desc->handle, true))
      return MV_LogFailure(TRN_SOCKET_LOG, TRN_SETSOCKOPT, "TrnDescBindAndListen: setsockopt(SO_REUSEADDR)");
    if (!pl::bind_inet(desc->handle, TrnAddrHostNet(desc->address), TrnAddrPortNet(desc->address)))
      return MV_LogFailure(TRN_SOCKET_LOG, TRN_BIND_FAIL, "TrnDescBindAndListen: bind");
    if (!pl::listen_socket(desc->handle, kBacklog))
      return MV_LogFailure(TRN_SOCKET_LOG, TRN_LISTEN_FAIL, "TrnDescBindAndListen: listen");
    // A listener bound to port 0 tells where it ended up.
    std::uint32_t addr;
    std::uint16_t port;
    if (pl::local_inet_name(desc->handle, &addr, &port)) TrnAddrInet(&desc->address, addr, port);
  } else if (desc->kind == DESC_PIPE) {
    if (desc->handle >= 0)
      return MV_LogFailure(TRN_SOCKET_LOG, TRN_INVALID_DESC, "TrnDescBindAndListen: pipe descriptor already bind");
    std::int32_t h;
    const std::string name = TrnAddrPipeName(desc->address);
    if (MV_Status st = PipeCreate(&h, name.c_str(), desc->options.maxbuf, desc->options.minbuf,
                                  desc->options.so_rcvbuf, desc->options.so_sndbuf);
        st != 0)
      return MV_LogFailure(TRN_SOCKET_LOG, st, "TrnDescBindAndListen: PipeCreate");
    trn::SetHandle(desc, h);
  } else {
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_WRONG_KIND, "TrnDescBindAndListen: invalid type of descriptor");
  }
  desc->listening = 1;
  return 0;
}

namespace {

// identify: a pipe connection's id exchange is done here, else left to
// TrnDescAcceptIdentity.
[[nodiscard]] MV_Status Accept(TrnDesc** newDesc, TrnDesc* listener, bool identify) {
  *newDesc = nullptr;
  if (listener == nullptr)
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_INVALID_DESC, "TrnDescAccept: invalid descriptor");
  if (listener->kind == DESC_ISOCKET) return AcceptTcp(newDesc, listener);
  if (listener->kind == DESC_PIPE) return AcceptPipe(newDesc, listener, identify);
  return MV_LogFailure(TRN_SOCKET_LOG, TRN_WRONG_KIND, "TrnDescAccept: invalid type of descriptor");
}

}  // namespace

[[nodiscard]] MV_Status TrnDescAccept(TrnDesc** newDesc, TrnDesc* listener) {
  return Accept(newDesc, listener, true);
}

[[nodiscard]] MV_Status TrnDescAcceptPending(TrnDesc** newDesc, TrnDesc* listener) {
  return Accept(newDesc, listener, false);
}

[[nodiscard]] MV_Status TrnDescAcceptIdentity(TrnDesc* desc, std::int64_t waitMs) {
  if (desc == nullptr)
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_INVALID_DESC, "TrnDescAcceptIdentity: invalid descriptor");
  if (desc->kind != DESC_PIPE) return 0;
  if (const char* step = ExchangeIdentity(desc, true, waitMs))
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_ACCEPT_FAIL, step);
  return 0;
}

[[nodiscard]] MV_Status TrnDescConnect(TrnDesc* desc, const TrnAddr* address) {
  if (address == nullptr)
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_INVALID_DESC, "TrnDescConnect: invalid address");
  if (desc == nullptr)
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_INVALID_DESC, "TrnDescConnect: invalid descriptor");
  if (desc->kind == DESC_PIPE) return ConnectPipe(desc, address, TRN_PIPE_CONNECT_WAIT_MS);
  if (desc->kind != DESC_ISOCKET)
    return MV_LogFailure(TRN_SOCKET_LOG, TRN_WRONG_KIND, "TrnDescConnect: invalid type of descriptor");
  // The caller retries a failed TCP connect, so it is not logged here; the
  // socket is renewed for that next attempt, keeping the failure's error.
  if (!pl::connect_inet(desc->handle, TrnAddrHostNet(*address), TrnAddrPortNet(*address)) ||
      trn::WaitHandle(desc->handle, pl::kWritable, -1) != trn::Ready::kYes || !pl::connect_result(desc->handle)) {
    const std::uint32_t err = pl::last_error();
    (void)pl::renew_tcp_socket(desc->handle);  // a failed renewal shows at the next connect
    pl::set_last_error(err);
    return TRN_CONNECT_FAIL;
  }
  (void)pl::set_nodelay(desc->handle, true);  // as for accepted connections
  std::memcpy(desc->address.bytes, address->bytes, TRN_INET_ADDRESS_SIZE);
  return 0;
}

// --- Daemon listeners and client connections ------------------------------------

[[nodiscard]] MV_Status OpenDaemonSockets(char* hostName, std::uint32_t* hostAddr, std::uint32_t listenTcp,
                                          std::uint32_t listenPipe, TrnDesc** tcpListener, TrnDesc** pipeListener,
                                          const char* service, const char* socketFile, std::uint32_t anyAddress,
                                          std::uint32_t reuseAddress, const char* listenAddress) {
  *tcpListener = nullptr;
  *pipeListener = nullptr;
  MV_Status st = 0;
  const char* step = nullptr;
  std::uint16_t portNet = 0;
  std::uint32_t listenAddr = htonl(INADDR_ANY);
  if (t_role != -1) {
    st = TRN_ROLE_TAKEN;
    step = "OpenDaemonSockets: CLIENT or SERVER process";
  } else if (!listenTcp && !listenPipe) {
    st = TRN_NOTHING_TO_LISTEN;
    step = "OpenDaemonSockets: bad listen parameter";
  } else if ((st = InstallDaemonHandlers()) != 0) {
    step = nullptr;  // logged where it failed
  } else if ((st = mv_getservport(service, 0, &portNet)) != 0) {
    step = "OpenDaemonSockets: mv_getservport";
  }
  if (st == 0 && listenTcp) {
    std::string name;
    if (!pl::host_name(name)) {
      st = TRN_NO_HOST;
      step = "OpenDaemonSockets: gethostname";
    } else {
      std::memset(hostName, 0, 256);
      name.copy(hostName, 255);
      const MV_HostEnt* h = mv_gethostbyname(hostName);
      if (h == nullptr) {
        st = TRN_HOST_LOOKUP;
        step = "OpenDaemonSockets: mv_gethostbyname";
      } else {
        *hostAddr = ntohl(h->addrsNet[0]);
        if (!anyAddress) listenAddr = h->addrsNet[0];
      }
    }
  }
  if (st == 0 && listenTcp && listenAddress != nullptr && *listenAddress != 0 &&
      (st = mv_gethostinetaddr(listenAddress, &listenAddr)) != 0)
    step = "OpenDaemonSockets: mv_gethostinetaddr(listen address)";
  if (st == 0 && listenPipe && (socketFile == nullptr || std::strlen(socketFile) >= 246)) {
    st = TRN_SOCKET_FILE;
    step = "OpenDaemonSockets: socket file name too long";
  }
  if (st == 0 && listenTcp) {
    TrnAddr addr;
    TrnAddrInet(&addr, listenAddr, portNet);
    if ((st = TrnDescCreate(tcpListener, DESC_ISOCKET, &addr, nullptr)) != 0) {
      step = "OpenDaemonSockets: TrnDescCreate(AF_INET)";
    } else if (reuseAddress && !pl::set_reuseaddr((*tcpListener)->handle, true)) {
      st = TRN_SETSOCKOPT;
      step = "OpenDaemonSockets: setsockopt(SO_REUSEADDR)";
    } else if ((st = TrnDescBindAndListen(*tcpListener)) != 0) {
      step = "OpenDaemonSockets: TrnDescBindAndListen(AF_INET)";
    }
  }
  if (st == 0 && listenPipe) {
    TrnAddr addr;
    TrnAddrPipe(&addr, socketFile);
    if ((st = TrnDescCreate(pipeListener, DESC_PIPE, &addr, nullptr)) != 0) {
      step = "OpenDaemonSockets: TrnDescCreate";
    } else if ((st = TrnDescBindAndListen(*pipeListener)) != 0) {
      step = "OpenDaemonSockets: TrnDescBindAndListen(AF_UNIX)";
    }
  }
  if (st != 0) {
    if (step != nullptr) WriteErrLog(TRN_SETUP_LOG, st, step);
    (void)TrnDescDestroy(tcpListener);   // the failure above is the one reported
    (void)TrnDescDestroy(pipeListener);  // the failure above is the one reported
    *hostAddr = 0xFFFFFFFFu;
    return st;
  }
  pl::set_last_error(0);
  t_role = 1;
  return 0;
}

[[nodiscard]] MV_Status OpenClientSocket(TrnDesc** desc, const char* service, std::int32_t defaultPort,
                                         const char* host, const char* socketFile, std::uint32_t retries,
                                         const TrnSockOpts* opts, std::uint32_t* kind, std::int64_t pipeWaitMs) {
  *desc = nullptr;
  *kind = TRN_CONN_NONE;
  MV_Status st = 0;
  const char* step = nullptr;
  std::uint32_t hostAddr = 0;
  std::uint16_t portNet = 0;
  std::uint32_t chosen = TRN_CONN_TCP;

  if (t_role == -1 && (st = InstallClientHandlers()) != 0) {
    step = nullptr;  // logged where it failed
  } else if ((st = mv_gethostinetaddr(host, &hostAddr)) != 0) {
    step = "OpenClientSocket: mv_gethostinetaddr";
  } else if ((st = mv_getservport(service, defaultPort, &portNet)) != 0) {
    step = "OpenClientSocket: mv_getservport";
  } else if (opts == nullptr || !opts->so_force_af_inet) {
    // The server is on this machine when the host's address is the first
    // address of this machine's own name: then the local pipe is used.
    std::string name;
    if (!pl::host_name(name)) {
      st = TRN_NO_HOST;
      step = "OpenClientSocket: gethostname";
    } else if (const MV_HostEnt* self = mv_gethostbyname(name.c_str()); self == nullptr) {
      st = TRN_HOST_LOOKUP;
      step = "OpenClientSocket: mv_gethostbyname (2)";
    } else if (self->addrsNet[0] == hostAddr) {
      chosen = TRN_CONN_PIPE;
    }
  }

  if (st == 0 && chosen == TRN_CONN_PIPE) {
    TrnAddr addr;
    if (socketFile == nullptr || *socketFile == 0 || !TrnAddrPipe(&addr, socketFile)) {
      st = TRN_SOCKET_FILE;
      step = "OpenClientSocket: no socket file specified";
    } else if ((st = TrnDescCreate(desc, DESC_PIPE, &addr, nullptr)) != 0) {
      step = "OpenClientSocket: TrnDescCreate(DESC_PIPE)";
    }
  } else if (st == 0) {
    TrnAddr addr;
    TrnAddrInet(&addr, hostAddr, portNet);
    if ((st = TrnDescCreate(desc, DESC_ISOCKET, &addr, opts)) != 0)
      step = "OpenClientSocket: TrnDescCreate(DESC_ISOCKET)";
  }
  if (st == 0 && (st = TrnDescSetOpt(*desc, opts)) != 0) step = "OpenClientSocket: TrnSetDescOpt";

  if (st == 0 && chosen == TRN_CONN_PIPE) {
    if ((st = ConnectPipe(*desc, &(*desc)->address, pipeWaitMs)) != 0) step = "OpenClientSocket: connect(AF_UNIX)";
  } else if (st == 0) {
    const std::uint32_t attempts = 1 + std::min(retries, kMaxRetries);
    std::uint32_t firstError = 0;
    MV_Status cst = TRN_CONNECT_FAIL;
    TrnAddr addr = (*desc)->address;
    for (std::uint32_t i = 0; i < attempts && cst != 0; ++i) {
      cst = TrnDescConnect(*desc, &addr);
      if (cst != 0 && i == 0) firstError = pl::last_error();
    }
    if (cst != 0) {
      pl::set_last_error(firstError);
      st = TRN_CONNECT_FAILED;
      step = "OpenClientSocket: connect(AF_INET)";
    }
  }

  if (st != 0) {
    if (step != nullptr) WriteErrLog(TRN_SETUP_LOG, st, step);
    ClientFailureEntry(host, service, socketFile);
    (void)TrnDescDestroy(desc);  // the failure above is the one reported
    *desc = nullptr;
    return st;
  }
  pl::set_last_error(0);
  if (t_role == -1) t_role = 2;
  *kind = chosen;
  return 0;
}
