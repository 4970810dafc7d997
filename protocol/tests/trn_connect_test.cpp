/*
 * Tests how daemons open their listeners and how clients reach them over loopback TCP and local
 * pipes, together with the name lookups and signal handlers involved. Most tests write a services
 * file under the drive of a trntest::Install, open listeners, connect from another thread and
 * compare statuses, descriptors and log text. A thread takes a role when it opens daemon or client
 * sockets and keeps it, so such opens mostly run through OnNewThread or on a thread of their own.
 * Lower-level tests skip the role and drive the TrnDesc calls directly: create, bind and listen,
 * connect, accept, destroy.
 */
#include <arpa/inet.h>
#include <signal.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "pl/net.h"
#include "pl/thread.h"
#include "protocol/trn.h"
#include "protocol/zvx_signal.h"
#include "trn_test_util.h"

namespace {

using trntest::Read;
using trntest::Write;

// The thread role is per thread: every daemon or client of a test gets a
// fresh thread.
void OnNewThread(const std::function<void()>& fn) {
  // The join comes before the return, so callbacks may capture the caller's locals by reference.
  // An ASSERT that fails inside a callback leaves only the callback; the test itself runs on.
  std::thread t(fn);
  t.join();
}

// A free loopback port for the services file.
std::uint16_t FreePort() {
  // The listener is closed before the port is returned, so a daemon can bind that port, or a
  // client can find nobody there. The result is in host order, ready to be printed into a services
  // file.
  TrnDesc* l = trntest::TcpListener();
  std::uint16_t port = ntohs(TrnAddrPortNet(l->address));
  // (void): a clean-up status is not what these tests check.
  (void)TrnDescDestroy(&l);
  return port;
}

// With force 0 a client may take the pipe to its own machine; with force 1 it uses TCP even there.
// Fields not set here stay zero.
TrnSockOpts ClientOpts(std::uint32_t force) {
  TrnSockOpts o{};
  o.maxbuf = 32768;
  o.minbuf = 1024;
  o.so_linger = 1;
  o.so_force_af_inet = force;
  return o;
}

// Holds what OpenDaemonSockets fills in and destroys both listeners at scope end, also when an
// ASSERT leaves the test early. Declare it outside the OnNewThread callback when the listeners
// must outlive the thread that opened them.
struct Daemon {
  TrnDesc* tcp = nullptr;
  TrnDesc* pipe = nullptr;
  char host[256] = {};
  std::uint32_t hostAddr = 0;
  ~Daemon() {
    (void)TrnDescDestroy(&tcp);
    (void)TrnDescDestroy(&pipe);
  }
};

TEST(Lookups, ServicePortFromTheDriveRootServicesFile) {
  trntest::Install install;
  kaltest::WriteFile(install.drive() + "/etc/services", "kaleng 41001/tcp # engine\nkalsnc 41002/tcp\n");
  std::uint16_t port = 0;
  // Ports come back in network order: 41001 is 0xA029, stored as the bytes A0 29, hence the htons
  // on the expected side. A default of 0 means there is none.
  EXPECT_EQ(mv_getservport("kaleng", 0, &port), 0u);
  EXPECT_EQ(port, htons(41001));
  // The file's entry wins over the default: 41002 is returned, not 5730.
  EXPECT_EQ(mv_getservport("kalsnc", 5730, &port), 0u);
  EXPECT_EQ(port, htons(41002));

  // An unknown service with a non-zero default is a success, and the log tells that the default
  // was used.
  EXPECT_EQ(mv_getservport("kalzzz", 5730, &port), 0u);
  EXPECT_EQ(port, htons(5730));
  EXPECT_TRUE(install.Logged("mv_getservbyname: using default port 5730\n"));

  EXPECT_EQ(mv_getservport("kalzzz", 0, &port), TRN_SERVICE_NOT_FOUND);
  EXPECT_TRUE(install.Logged("getservbyname: error, probable cause"));
  EXPECT_TRUE(install.Logged("MORVISK ERRCODE Ox11303 -> mv_getservport: mv_getservbyname\n"));
  EXPECT_EQ(mv_getservport(nullptr, 0, &port), TRN_NO_SERVICE);
}

TEST(Lookups, HostAddresses) {
  trntest::Install install;
  std::uint32_t a = 0;
  EXPECT_EQ(mv_gethostinetaddr("127.0.0.1", &a), 0u);
  EXPECT_EQ(a, htonl(0x7F000001));
  EXPECT_EQ(mv_gethostinetaddr("", &a), TRN_NO_HOST);
  EXPECT_EQ(a, 0xFFFFFFFFu);
  EXPECT_EQ(mv_gethostinetaddr("no-such-host.invalid", &a), TRN_HOST_LOOKUP);
  EXPECT_EQ(a, 0xFFFFFFFFu);
  EXPECT_TRUE(
      install.Logged("mv_gethostbyname: gethostbyname failed\n                  host=\"no-such-host.invalid\""));
  MV_HostEnt e;
  EXPECT_EQ(mv_rgethostbyname(nullptr, &e), TRN_NULL_HOST);
  EXPECT_EQ(mv_rgethostbyname("localhost", nullptr), TRN_NULL_HOSTENT);
  // ASSERT, because the fields of e are read next. Type 2 is AF_INET, and an IPv4 address has 4
  // bytes.
  ASSERT_EQ(mv_rgethostbyname("localhost", &e), 0u);
  EXPECT_EQ(e.addrType, 2);
  EXPECT_EQ(e.addrLength, 4);
  EXPECT_GE(e.addrCount, 1u);
}

TEST(Daemon, RefusesBadStarts) {
  trntest::Install install;
  kaltest::WriteFile(install.drive() + "/etc/services", "kaleng 41003/tcp\n");
  // One row for each reason to refuse: no transport asked for, a service without a port, and a
  // socket file name of 246 characters. The second row asks for the pipe as well, so it also shows
  // that a failed TCP side leaves no pipe listener behind.
  struct Case {
    std::uint32_t tcp, pipe;
    const char* service;
    std::string socketFile;
    MV_Status status;
  } cases[] = {
      {0, 0, "kaleng", "kaleng.sck", TRN_NOTHING_TO_LISTEN},
      {1, 1, "kalmissing", "kaleng.sck", TRN_SERVICE_NOT_FOUND},  // no default port for a daemon
      {0, 1, "kaleng", std::string(246, 's'), TRN_SOCKET_FILE},
  };
  for (const Case& c : cases) {
    OnNewThread([&] {
      Daemon d;
      EXPECT_EQ(OpenDaemonSockets(d.host, &d.hostAddr, c.tcp, c.pipe, &d.tcp, &d.pipe, c.service,
                                  c.socketFile.c_str(), 1, 1),
                c.status);
      // A refused start hands out no descriptor and leaves the thread without a role (-1).
      // hostAddr began as 0, so all ones proves that the call wrote it.
      EXPECT_EQ(d.tcp, nullptr);
      EXPECT_EQ(d.pipe, nullptr);
      EXPECT_EQ(d.hostAddr, 0xFFFFFFFFu);
      EXPECT_EQ(TrnThreadRole(), -1);
    });
  }
  // Both starts must share one callback, since the role belongs to the thread. The second uses
  // another socket file, so the role is what refuses it and not a name already in use.
  OnNewThread([&] {
    Daemon d;
    ASSERT_EQ(OpenDaemonSockets(d.host, &d.hostAddr, 0, 1, &d.tcp, &d.pipe, "kaleng", "role.sck", 1, 1), 0u);
    EXPECT_EQ(TrnThreadRole(), 1);
    Daemon again;
    EXPECT_EQ(OpenDaemonSockets(again.host, &again.hostAddr, 0, 1, &again.tcp, &again.pipe, "kaleng", "role2.sck",
                                1, 1),
              TRN_ROLE_TAKEN);
  });
}

// A client on the server's own machine goes through the pipe unless it is
// told to use TCP.
TEST(Daemon, LocalClientsChooseThePipe) {
  trntest::Install install;
  const std::uint16_t port = FreePort();
  kaltest::WriteFile(install.drive() + "/etc/services", "kaleng " + std::to_string(port) + "/tcp\n");
  std::string hostName;
  ASSERT_TRUE(pl::host_name(hostName));

  // Declared out here so that the listeners stay open after the opening thread has ended; the
  // accepts below run on the test's thread.
  Daemon d;
  OnNewThread([&] {
    ASSERT_EQ(OpenDaemonSockets(d.host, &d.hostAddr, 1, 1, &d.tcp, &d.pipe, "kaleng",
                                "/users/kalvor/tmp/kaleng.sck", 1, 1),
              0u);
  });
  // Checked again on this thread, because a failed ASSERT in the callback would not have stopped
  // the test before d.tcp is dereferenced.
  ASSERT_NE(d.tcp, nullptr);
  ASSERT_NE(d.pipe, nullptr);
  EXPECT_EQ(std::string(d.host), hostName);
  EXPECT_EQ(ntohs(TrnAddrPortNet(d.tcp->address)), port);

  struct Case {
    std::uint32_t force;
    std::uint32_t kind;
  } cases[] = {{0, TRN_CONN_PIPE}, {1, TRN_CONN_TCP}};
  for (const Case& c : cases) {
    TrnDesc* client = nullptr;
    std::uint32_t kind = 99;
    // The client opens on its own thread while this one accepts. client and kind may be read only
    // after the join. Role 2 marks a client thread, as 1 marks a daemon's.
    std::thread t([&] {
      const TrnSockOpts o = ClientOpts(c.force);
      EXPECT_EQ(OpenClientSocket(&client, "kaleng", 5730, hostName.c_str(), "/users/kalvor/tmp/kaleng.sck", 0, &o,
                                 &kind),
                0u);
      EXPECT_EQ(TrnThreadRole(), 2);
    });
    TrnDesc* served = nullptr;
    ASSERT_EQ(TrnDescAccept(&served, c.kind == TRN_CONN_PIPE ? d.pipe : d.tcp), 0u);
    t.join();
    EXPECT_EQ(kind, c.kind);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->kind, c.kind == TRN_CONN_PIPE ? DESC_PIPE : DESC_ISOCKET);
    // The bytes must come out of the accepted descriptor, which shows that it is the other end of
    // this client's connection.
    ASSERT_EQ(Write(client, "ping"), 0u);
    EXPECT_EQ(Read(served, 4), "ping");
    (void)TrnDescDestroy(&served);
    (void)TrnDescDestroy(&client);
  }
}

// Opening a daemon's listeners installs its handlers in the thread's
// emulated table; a thread's first client connection takes SIGTERM unless
// the program has its own handler there.
TEST(Daemon, ListenersAndClientsInstallTheirSignalHandlers) {
  trntest::Install install;
  const std::uint16_t port = FreePort();
  kaltest::WriteFile(install.drive() + "/etc/services", "kaleng " + std::to_string(port) + "/tcp\n");
  Daemon d;
  OnNewThread([&] {
    ASSERT_EQ(OpenDaemonSockets(d.host, &d.hostAddr, 1, 0, &d.tcp, &d.pipe, "kaleng", nullptr, 1, 1), 0u);
    // ZVX_Signal returns the handler it replaces, so each check reads an entry by resetting it to
    // SIG_DFL. It has to run on the thread that opened the listeners, whose table was filled.
    for (int sig : ZVX_HANDLED_SIGNALS) EXPECT_EQ(ZVX_Signal(sig, SIG_DFL), daemon_sighandler) << sig;
    EXPECT_EQ(ZVX_Signal(ZVX_SIGPIPE, SIG_DFL), SIG_IGN);
  });
  // Each row gives the SIGTERM handler before and after connecting. SIG_DFL and SIG_IGN both give
  // way to client_sighandler, while a real handler such as server_sighandler stays.
  struct Case {
    ZVX_SIGHANDLER own;
    ZVX_SIGHANDLER after;
  } cases[] = {{SIG_DFL, client_sighandler}, {SIG_IGN, client_sighandler}, {server_sighandler, server_sighandler}};
  for (const Case& c : cases) {
    OnNewThread([&] {
      ZVX_Signal(ZVX_SIGTERM, c.own);
      const TrnSockOpts o = ClientOpts(1);
      TrnDesc* client = nullptr;
      std::uint32_t kind = 0;
      // Nobody accepts here: the system completes a TCP connection to a listening socket by
      // itself, so the open still succeeds.
      ASSERT_EQ(OpenClientSocket(&client, "kaleng", 0, "127.0.0.1", nullptr, 0, &o, &kind), 0u);
      EXPECT_EQ(ZVX_Signal(ZVX_SIGTERM, SIG_DFL), c.after);
      EXPECT_EQ(ZVX_Signal(ZVX_SIGPIPE, SIG_DFL), SIG_IGN);
      (void)TrnDescDestroy(&client);
    });
  }
}

// A listen address confines the TCP listener to that address: a client of
// another loopback address is refused, and a name that does not resolve
// opens nothing.
TEST(Daemon, ListenAddressConfinesTheTcpListener) {
  trntest::Install install;
  const std::uint16_t port = FreePort();
  kaltest::WriteFile(install.drive() + "/etc/services", "kaleng " + std::to_string(port) + "/tcp\n");
  Daemon d;
  OnNewThread([&] {
    ASSERT_EQ(OpenDaemonSockets(d.host, &d.hostAddr, 1, 0, &d.tcp, &d.pipe, "kaleng", nullptr, 1, 1, "127.0.0.1"),
              0u);
  });
  // Both addresses are loopback and the port is the same, so only the address the listener is
  // bound to separates the two outcomes.
  struct Case {
    const char* host;
    MV_Status expected;
  } cases[] = {{"127.0.0.1", 0}, {"127.0.0.2", TRN_CONNECT_FAILED}};
  for (const Case& c : cases) {
    OnNewThread([&] {
      const TrnSockOpts o = ClientOpts(1);
      TrnDesc* client = nullptr;
      std::uint32_t kind = 0;
      EXPECT_EQ(OpenClientSocket(&client, "kaleng", 0, c.host, nullptr, 0, &o, &kind), c.expected) << c.host;
      (void)TrnDescDestroy(&client);
    });
  }
  Daemon bad;
  OnNewThread([&] {
    EXPECT_NE(OpenDaemonSockets(bad.host, &bad.hostAddr, 1, 0, &bad.tcp, &bad.pipe, "kaleng", nullptr, 1, 1,
                                "no-such-host.invalid"),
              0u);
    EXPECT_EQ(bad.tcp, nullptr);
  });
}

// A client program without the emulation keeps the system's own SIGTERM:
// a handler that ends a thread cannot run as a system signal handler.
TEST(Client, WithoutTheEmulationSigtermStaysTheSystems) {
  // The emulation belongs to the whole process, so an earlier test may already have started it,
  // and the check on the system's SIGTERM would then mean nothing.
  if (ZVX_HasSignalBuild()) GTEST_SKIP() << "this process runs the emulation (tests run together)";
  trntest::Install install;
  // A plain listener and not OpenDaemonSockets, which would install signal handlers of its own.
  TrnDesc* l = trntest::TcpListener();
  kaltest::WriteFile(install.drive() + "/etc/services",
                     "kaleng " + std::to_string(ntohs(TrnAddrPortNet(l->address))) + "/tcp\n");
  OnNewThread([&] {
    const TrnSockOpts o = ClientOpts(1);
    TrnDesc* client = nullptr;
    std::uint32_t kind = 0;
    ASSERT_EQ(OpenClientSocket(&client, "kaleng", 0, "127.0.0.1", nullptr, 0, &o, &kind), 0u);
    struct sigaction now {};
    // With a null new action sigaction only reports the current one and changes nothing.
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    (void)TrnDescDestroy(&client);
  });
  (void)TrnDescDestroy(&l);
}

TEST(Client, FailureNamesWhatItTried) {
  trntest::Install install;
  kaltest::WriteFile(install.drive() + "/etc/services", "kaleng " + std::to_string(FreePort()) + "/tcp\n");
  OnNewThread([&] {
    TrnDesc* client = nullptr;
    std::uint32_t kind = 99;
    const TrnSockOpts o = ClientOpts(1);
    EXPECT_EQ(OpenClientSocket(&client, "kaleng", 0, "127.0.0.1", nullptr, 2, &o, &kind), TRN_CONNECT_FAILED);
    EXPECT_EQ(client, nullptr);
    // kind started at 99, so 0 shows that a failed open resets it. The role stays unset as well,
    // which lets the same thread try again below.
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(TrnThreadRole(), -1);
    const TrnSockOpts pipeOpts = ClientOpts(0);
    // With the pipe allowed and no socket file given, the open fails; it does not fall back to
    // TCP.
    EXPECT_EQ(OpenClientSocket(&client, "kaleng", 0, "127.0.0.1", nullptr, 0, &pipeOpts, &kind), TRN_SOCKET_FILE);
    // A pipe nobody listens on: the client's own short wait, then the time-out.
    std::string self;
    ASSERT_TRUE(pl::host_name(self));
    EXPECT_EQ(OpenClientSocket(&client, "kaleng", 0, self.c_str(), "/users/kalvor/tmp/nobody.sck", 0, &pipeOpts,
                               &kind, 50),
              TRN_TIMEOUT);
    EXPECT_EQ(client, nullptr);
  });
  // Logged on the client's thread, which has not enabled logging; the texts
  // are checked here on this one.
  TrnDesc* client = nullptr;
  std::uint32_t kind = 0;
  const TrnSockOpts o = ClientOpts(1);
  EXPECT_EQ(OpenClientSocket(&client, "kaleng", 0, "127.0.0.1", nullptr, 0, &o, &kind), TRN_CONNECT_FAILED);
  const std::string log = install.Log();
  // 10061 is the Winsock number for a refused connection; the log uses it in place of the system's
  // own errno value.
  EXPECT_NE(log.find("SYSTEM errno = 10061"), std::string::npos) << log;  // the first attempt's error
  // The prefix is spelled with a capital letter O, not a zero, and has to match the logged text
  // exactly.
  EXPECT_NE(log.find("MORVISK ERRCODE Ox1130B -> OpenClientSocket: connect(AF_INET)\n"), std::string::npos);
  EXPECT_NE(log.find("OpenClientSocket: host = \"127.0.0.1\"\n                  service = \"kaleng\"\n"
                     "                  socketfile = \"not specified\"\n"),
            std::string::npos)
      << log;
}

TEST(PipeListener, TwoClientsAtOnceGetConnectionsOfTheirOwn) {
  trntest::Install install;
  TrnDesc* l = trntest::PipeListener("two-clients");
  TrnDesc* clients[2] = {};
  std::uint32_t tids[2] = {};
  std::thread t[2];
  for (int i = 0; i < 2; ++i) {
    t[i] = std::thread([&, i] {
      // Each client notes its thread id, to be compared with the one the served end reports. Both
      // words have five letters, so one five-byte read takes either of them whole.
      tids[i] = pl::current_thread_id();
      TrnAddr to;
      TrnAddrPipe(&to, "two-clients");
      ASSERT_EQ(TrnDescCreate(&clients[i], DESC_PIPE, nullptr, nullptr), 0u);
      ASSERT_EQ(TrnDescConnect(clients[i], &to), 0u);
      ASSERT_EQ(Write(clients[i], i == 0 ? "first" : "other"), 0u);
    });
  }
  TrnDesc* served[2] = {};
  ASSERT_EQ(TrnDescAccept(&served[0], l), 0u);
  ASSERT_EQ(TrnDescAccept(&served[1], l), 0u);
  for (auto& th : t) th.join();
  // Each served end talks to exactly the client whose thread it names.
  for (TrnDesc* s : served) {
    // The accept order is not fixed, so the client is identified by what it said. The answer "1"
    // or "2" is then read from that client's descriptor, where crossed connections would show the
    // wrong digit.
    const std::string said = Read(s, 5);
    const int who = said == "first" ? 0 : 1;
    EXPECT_EQ(said, who == 0 ? "first" : "other");
    EXPECT_EQ(s->peerThreadId, tids[who]);
    ASSERT_EQ(Write(s, said == "first" ? "1" : "2"), 0u);
    EXPECT_EQ(Read(clients[who], 1), who == 0 ? "1" : "2");
  }
  for (int i = 0; i < 2; ++i) {
    (void)TrnDescDestroy(&served[i]);
    (void)TrnDescDestroy(&clients[i]);
  }
  (void)TrnDescDestroy(&l);
}

TEST(PipeListener, BindTwiceAndLateListener) {
  trntest::Install install;
  TrnDesc* l = trntest::PipeListener("bound");
  EXPECT_EQ(TrnDescBindAndListen(l), TRN_INVALID_DESC);
  EXPECT_TRUE(install.Logged("TrnDescBindAndListen: pipe descriptor already bind"));
  (void)TrnDescDestroy(&l);

  // A client that comes before its listener waits for it.
  TrnDesc* client = nullptr;
  // Starts as a failure, so the check after the join also catches a TrnDescCreate that did not
  // succeed.
  MV_Status cst = 1;
  std::thread t([&] {
    TrnAddr to;
    TrnAddrPipe(&to, "late\\listener");
    if (TrnDescCreate(&client, DESC_PIPE, nullptr, nullptr) == 0) cst = TrnDescConnect(client, &to);
  });
  // Gives the client time to start waiting before the listener exists. If its thread runs late, it
  // simply finds the listener already there.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  l = trntest::PipeListener("late\\listener");
  TrnDesc* served = nullptr;
  EXPECT_EQ(TrnDescAccept(&served, l), 0u);
  t.join();
  EXPECT_EQ(cst, 0u);
  (void)TrnDescDestroy(&served);
  (void)TrnDescDestroy(&client);
  (void)TrnDescDestroy(&l);
}

TEST(Connect, RefusedThenTheNextAttemptSucceeds) {
  trntest::Install install;
  TrnDesc* d = nullptr;
  ASSERT_EQ(TrnDescCreate(&d, DESC_ISOCKET, nullptr, nullptr), 0u);
  EXPECT_EQ(TrnDescConnect(d, nullptr), TRN_INVALID_DESC);

  // A bound socket that does not listen yet refuses.
  TrnDesc* server = nullptr;
  ASSERT_EQ(TrnDescCreate(&server, DESC_ISOCKET, nullptr, nullptr), 0u);
  // Port 0 lets the system choose; the port it picked is read back below to build the address to
  // connect to.
  ASSERT_TRUE(pl::bind_inet(server->handle, htonl(0x7F000001), 0));
  std::uint32_t addr;
  std::uint16_t port;
  ASSERT_TRUE(pl::local_inet_name(server->handle, &addr, &port));
  TrnAddr a;
  TrnAddrInet(&a, addr, port);
  EXPECT_EQ(TrnDescConnect(nullptr, &a), TRN_INVALID_DESC);
  // Kept to show later that the second attempt used the same socket and not a replacement.
  const int handle = d->handle;
  EXPECT_EQ(TrnDescConnect(d, &a), TRN_CONNECT_FAIL);
  // Read straight after the connect, before another call can change the last error.
  EXPECT_EQ(pl::last_error(), pl::kWsaEconnrefused);
  EXPECT_FALSE(install.Logged("TrnDescConnect: connect"));  // the caller retries; not logged

  ASSERT_TRUE(pl::listen_socket(server->handle, 4));
  EXPECT_EQ(TrnDescConnect(d, &a), 0u);  // the very next attempt, on the same descriptor
  EXPECT_EQ(d->handle, handle);
  TrnDesc* served = nullptr;
  ASSERT_EQ(TrnDescAccept(&served, server), 0u);
  ASSERT_EQ(Write(d, "again"), 0u);
  EXPECT_EQ(Read(served, 5), "again");
  for (TrnDesc** x : {&d, &server, &served}) (void)TrnDescDestroy(x);
}

}  // namespace
