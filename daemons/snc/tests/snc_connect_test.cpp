// The pool's connections: the back-off of failed connects, the hand-over as
// the daemon thread reads it, the connect thread against engines that refuse
// or never answer, and the close of a pooled session.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kaltest/ports.h"
#include "pl/bytes.h"
#include "protocol/kal_requests.h"
#include "protocol/tr.h"
#include "protocol/tr_items.h"
#include "protocol/trn.h"
#include "snc_connect.h"
#include "snc_fixture.h"
#include "snc_pass.h"
#include "snc_pool_fixture.h"
#include "sncd_status.h"

namespace {

using snctest::PoolTest;

// The test plays a connect thread: the hand-over message on its end of the pipe.
void WriteHandOver(TrnDesc* pipe, TrnDesc* desc, std::uint32_t block, const char* version) {
  ASSERT_EQ(TrnDescSend(desc, pipe, 5, 0), 0u);
  std::uint8_t b[SNC_HANDOVER_BLOCK_SIZE];
  pl::put_le32(b, block);
  std::uint32_t len = sizeof b;
  ASSERT_EQ(TrnDescWrite(pipe, b, &len, 5, 0), 0u);
  char v[SNC_HANDOVER_VERSION_SIZE] = {};
  std::strncpy(v, version, sizeof v - 1);
  len = sizeof v;
  ASSERT_EQ(TrnDescWrite(pipe, v, &len, 5, 0), 0u);
}

int ReadAnswer(TrnDesc* pipe) {
  std::uint8_t answer = 0xFF;
  std::uint32_t len = 1;
  if (TrnDescRead(pipe, &answer, &len, 5, 0) != 0 || len != 1) return -1;
  return answer;
}

// The daemon's side of a hand-over as the connect thread sends it.
struct HandOver {
  TrnDesc* desc = nullptr;
  std::uint32_t block = 0xFFFFFFFF;
  std::string version;
};

MV_Status ReadHandOver(TrnDesc* pipe, HandOver* h, std::uint32_t waitSec) {
  if (MV_Status st = TrnDescRecv(&h->desc, pipe, waitSec, 0)) return st;
  std::uint8_t b[SNC_HANDOVER_BLOCK_SIZE] = {};
  std::uint32_t len = sizeof b;
  if (MV_Status st = TrnDescRead(pipe, b, &len, 5, 0)) return st;
  h->block = pl::get_le32(b);
  char v[SNC_HANDOVER_VERSION_SIZE] = {};
  len = sizeof v;
  if (MV_Status st = TrnDescRead(pipe, v, &len, 5, 0)) return st;
  v[sizeof v - 1] = '\0';
  h->version = v;
  const std::uint8_t answer = 0;
  len = 1;
  return TrnDescWrite(pipe, &answer, &len, 5, 0);
}

// A section that reaches a TCP port on this machine as an engine would be reached.
std::string EngineSection() {
  return "[127.0.0.1,kaleng,2]\nservice = kalengt\nso_force_af_inet = TRUE\ntr_recv_timeout = 60\n"
         "tr_send_timeout = 60\n";
}

class ConnectTest : public PoolTest {
 protected:
  void Engine(std::uint16_t port) {
    Ini(EngineSection());
    kaltest::WriteFile(install_.drive() + "/etc/services", "kalengt " + std::to_string(port) + "/tcp\n");
  }
  SncConnectBlock Block(std::uint16_t timeout) const {
    SncConnectBlock b;
    b.head.programName = "kalsncd";
    b.head.programVersion = "A.02.58";
    b.iniFile = snctest::kIni;
    b.inisection = "127.0.0.1,kaleng,2";
    b.hostName = "127.0.0.1";
    b.logFile = "\\snc.log";
    b.nodeId = 2;
    b.connect_timeout = timeout;
    b.request_chunk_size = 25;
    return b;
  }
};

TEST_F(ConnectTest, FailedConnectsBackOffUpToTheMaximumWait) {
  struct Case {
    std::uint32_t maxWait;
    std::vector<std::uint32_t> waits;
  } cases[] = {
      {3840, {60, 120, 240, 480, 960, 1920, 3840, 3840}},
      {120, {60, 120, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxWait);
    context_.hostlist.clear();
    SncService& pool = AddPool("127.0.0.1", "peer1", "kaleng,2");
    pool.maxWaitBeforeRetry = c.maxWait;
    pool.numToConnect = 1;
    std::uint32_t now = 1000;
    for (std::uint32_t want : c.waits) {
      SncNowSet(now);
      pool.connecting = 1;
      ASSERT_EQ(SncFailConnection(&context_, "127.0.0.1", "kaleng,2"), 0u);
      EXPECT_EQ(pool.waitBeforeRetry, want);
      EXPECT_EQ(pool.lastFailure, now);
      EXPECT_EQ(pool.connecting, 0);
      EXPECT_EQ(pool.failing, 1);
      now += want;
    }
    EXPECT_EQ(pool.numConnectFail, 1u) << "one failure episode";
  }
  const std::string log = Log();
  EXPECT_NE(log.find("Connection failed: Host = peer1 (127.0.0.1)\n"
                     "                   Service = kaleng,2\n"
                     "                   Retry in 1 minute\n"),
            std::string::npos);
  EXPECT_NE(log.find("                   Retry in 64 minutes\n"), std::string::npos);
  EXPECT_NE(log.find("                   Retry in 2 minutes\n"), std::string::npos);
}

// A connect that ends when the pool no longer wants it: the socket is closed
// and the counts settle, whichever way the connect went.
TEST_F(ConnectTest, ConnectionNotEstablished) {
  struct Case {
    const char* name;
    bool success;
    std::uint32_t toConnect, toDisconnect;
    const char* logged;
    std::uint32_t toConnectAfter, toDisconnectAfter;
  } cases[] = {
      {"success, a connection to remove", true, 1, 1,
       "Connection not established: Host = peer1 (127.0.0.1)\n                            Service = kaleng,2\n", 0,
       0},
      {"success, nothing to open", true, 0, 0,
       "Kalsncd: Connection not established\n         Connection removed from peer1 (kaleng,2)\n", 0, 0},
      {"failure, a connection to remove", false, 2, 1,
       "Connection not established: Host = peer1 (127.0.0.1)\n                            Service = kaleng,2\n", 1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_.hostlist.clear();
    ClearLog();
    SncService& pool = AddPool("127.0.0.1", "peer1", "kaleng,2");
    pool.numToConnect = c.toConnect;
    pool.numToDisconnect = c.toDisconnect;
    pool.connecting = 1;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    if (c.success) {
      TrnDesc* sock = nullptr;
      ASSERT_EQ(TrnDescFromFileDescriptor(&sock, DESC_ISOCKET, fds[0]), 0u);
      ASSERT_EQ(SncSuccessConnection(&context_, "127.0.0.1", "kaleng,2", sock, 16384, "A.02.58"), 0u);
      char byte;
      EXPECT_EQ(::read(fds[1], &byte, 1), 0) << "the socket is closed";
    } else {
      ::close(fds[0]);
      ASSERT_EQ(SncFailConnection(&context_, "127.0.0.1", "kaleng,2"), 0u);
    }
    ::close(fds[1]);
    EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    EXPECT_EQ(pool.numToConnect, c.toConnectAfter);
    EXPECT_EQ(pool.numToDisconnect, c.toDisconnectAfter);
    EXPECT_EQ(pool.numConnect, 0u);
    EXPECT_TRUE(pool.connectionlist.empty());
    EXPECT_EQ(pool.failing, 0);
    EXPECT_EQ(pool.connecting, 0);
  }
}

// A session without a block size the pool can use is closed, and the pool
// waits before it connects again.
TEST_F(ConnectTest, SessionThePoolCannotTakeOverFailsTheConnect) {
  SncService& pool = AddPool("127.0.0.1", "peer1", "kaleng,2");
  pool.numToConnect = 1;
  pool.connecting = 1;
  SncNowSet(3000);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  TrnDesc* sock = nullptr;
  ASSERT_EQ(TrnDescFromFileDescriptor(&sock, DESC_ISOCKET, fds[0]), 0u);
  EXPECT_NE(SncSuccessConnection(&context_, "127.0.0.1", "kaleng,2", sock, 0, "A.02.58"), 0u);
  char byte;
  EXPECT_EQ(::read(fds[1], &byte, 1), 0) << "the socket is closed";
  ::close(fds[1]);
  EXPECT_EQ(pool.numConnect, 0u);
  EXPECT_EQ(pool.numToConnect, 1u);
  EXPECT_EQ(pool.failing, 1);
  EXPECT_EQ(pool.waitBeforeRetry, 60u);
}

// Three connects report in the same poll: two sessions (one over a local
// pipe, one over TCP to this same machine) and a failure. Each is answered,
// and the address kind follows the transport, not the host.
TEST_F(ConnectTest, HandOversOfOnePollAreEachTakenAndAnswered) {
  SncService& viaPipe = AddPool("127.0.0.1", "localhost", "kaleng,2");
  SncService& viaTcp = AddPool("127.0.0.1", "localhost", "kaleng,3");
  SncService& failed = AddPool("127.0.0.1", "localhost", "kaleng,4");
  for (SncService* s : {&viaPipe, &viaTcp, &failed}) {
    s->numToConnect = 1;
    s->connecting = 1;
  }
  SncNowSet(5000);
  std::vector<TrnDesc*> threadEnds;
  for (const char* id : {"kaleng,2", "kaleng,3", "kaleng,4"}) {
    TrnDesc *daemonEnd = nullptr, *threadEnd = nullptr;
    ASSERT_EQ(TrnDescExchangePair(&daemonEnd, &threadEnd), 0u);
    SncSocketPair pair;
    pair.pipe = daemonEnd->handle;
    pair.desc = daemonEnd;
    pair.dotted = "127.0.0.1";
    pair.hostName = "localhost";
    pair.serviceId = id;
    pair.startTime = 5000;
    pair.connect_timeout = 30;
    context_.socketpairlist.push_back(pair);
    threadEnds.push_back(threadEnd);
  }
  // The sessions: a local pipe, and a socket of the TCP kind.
  TrnDesc *pipeSession = nullptr, *pipePeer = nullptr, *tcpSession = nullptr;
  ASSERT_EQ(TrnDescExchangePair(&pipeSession, &pipePeer), 0u);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ASSERT_EQ(TrnDescFromFileDescriptor(&tcpSession, DESC_ISOCKET, fds[0]), 0u);
  // Passing a descriptor waits for the receiver, as a connect thread does.
  int answers[3] = {-1, -1, -1};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    WriteHandOver(threadEnds[0], pipeSession, 8192, "A.02.60");
    answers[0] = ReadAnswer(threadEnds[0]);
  });
  threads.emplace_back([&] {
    WriteHandOver(threadEnds[1], tcpSession, 4096, "A.02.55");
    answers[1] = ReadAnswer(threadEnds[1]);
  });
  threads.emplace_back([&] {
    WriteHandOver(threadEnds[2], nullptr, 0, SNC_FAILURE_VERSION);
    answers[2] = ReadAnswer(threadEnds[2]);
  });
  // All three have begun to report before the one poll.
  for (int i = 0; i < 250; ++i) {
    auto set = std::make_unique<TrnDescSet>();
    set->count = 0;
    for (const SncSocketPair& p : context_.socketpairlist) set->desc[set->count++] = p.desc;
    std::uint32_t ready = 0;
    const TrnTimeout none{0, 0};
    ASSERT_EQ(TrnDescSelect(&ready, set.get(), nullptr, nullptr, &none), 0u);
    if (ready == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(ConnectionManagement(&context_), 0u);
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(context_.socketpairlist.empty());
  for (int a : answers) EXPECT_EQ(a, 0);
  (void)TrnDescDestroy(&pipeSession);  // the senders keep their own copies
  (void)TrnDescDestroy(&tcpSession);

  ASSERT_EQ(viaPipe.connectionlist.size(), 1u);
  EXPECT_EQ(viaPipe.numConnect, 1u);
  EXPECT_EQ(viaPipe.numToConnect, 0u);
  EXPECT_EQ(viaPipe.connected, 1);
  EXPECT_EQ(viaPipe.version, "A.02.60");
  EXPECT_EQ(viaPipe.params.blocksiz, 8192u);
  EXPECT_EQ(viaPipe.freesfdlist.size(), 1u);
  EXPECT_EQ(SncAddressKind(&viaPipe, viaPipe.connectionlist.front().sfd), 1u);
  ASSERT_EQ(viaTcp.connectionlist.size(), 1u);
  EXPECT_EQ(viaTcp.version, "A.02.55");
  EXPECT_EQ(SncAddressKind(&viaTcp, viaTcp.connectionlist.front().sfd), 2u) << "TCP to this machine stays TCP";
  EXPECT_EQ(failed.failing, 1);
  EXPECT_EQ(failed.waitBeforeRetry, 60u);
  EXPECT_EQ(failed.numConnect, 0u);
  const std::string log = Log();
  EXPECT_NE(log.find("Connection established: Host = localhost (127.0.0.1)\n"
                     "                        Service = kaleng,2\n"),
            std::string::npos);
  EXPECT_NE(log.find("Connection failed: Host = localhost (127.0.0.1)\n"
                     "                   Service = kaleng,4\n"
                     "                   Retry in 1 minute\n"),
            std::string::npos);

  for (TrnDesc*& end : threadEnds) (void)TrnDescDestroy(&end);
  (void)TrnDescDestroy(&pipePeer);
  ::close(fds[1]);
}

// A connect thread whose thread went away without a word, and one that stays
// silent past its time limit, each cost the pool one failed connect.
TEST_F(ConnectTest, SilentOrVanishedConnectThreadsCountAsFailures) {
  SncService& vanished = AddPool("127.0.0.1", "localhost", "kaleng,2");
  SncService& silent = AddPool("127.0.0.1", "localhost", "kaleng,3");
  SncNowSet(5000);
  TrnDesc *vanishedEnd = nullptr, *vanishedThread = nullptr, *silentEnd = nullptr, *silentThread = nullptr;
  ASSERT_EQ(TrnDescExchangePair(&vanishedEnd, &vanishedThread), 0u);
  ASSERT_EQ(TrnDescExchangePair(&silentEnd, &silentThread), 0u);
  for (auto [desc, id] : {std::pair{vanishedEnd, "kaleng,2"}, std::pair{silentEnd, "kaleng,3"}}) {
    SncSocketPair pair;
    pair.pipe = desc->handle;
    pair.desc = desc;
    pair.dotted = "127.0.0.1";
    pair.hostName = "localhost";
    pair.serviceId = id;
    pair.startTime = 5000;
    pair.connect_timeout = 10;
    context_.socketpairlist.push_back(pair);
  }
  (void)TrnDescDestroy(&vanishedThread);
  ASSERT_EQ(ConnectionManagement(&context_), 0u);
  EXPECT_EQ(vanished.failing, 1);
  EXPECT_EQ(context_.socketpairlist.size(), 1u) << "the silent one still has time";
  EXPECT_NE(Log().find("Kalsncd: Found dead child"), std::string::npos);

  SncNowSet(5000 + 10 + SNC_HANDOVER_GRACE);
  ASSERT_EQ(ConnectionManagement(&context_), 0u);
  EXPECT_TRUE(context_.socketpairlist.empty());
  EXPECT_EQ(silent.failing, 1);
  EXPECT_EQ(silent.waitBeforeRetry, 60u);
  (void)TrnDescDestroy(&silentThread);
}

// An engine that accepts the connection and never answers: the connect
// thread's alarm ends the attempt at connect_timeout and reports a failure.
TEST_F(ConnectTest, ConnectThreadReportsFailureWhenTheEngineNeverAnswers) {
  const std::uint16_t port = kaltest::FreePort();
  ASSERT_NE(port, 0);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 8), 0);  // the kernel accepts; nobody ever answers
  Engine(port);

  TrnDesc* pipe = nullptr;
  ASSERT_EQ(SncRemoteConnection(Block(1), &pipe), 0u);
  HandOver h;
  ASSERT_EQ(ReadHandOver(pipe, &h, 20), 0u);
  EXPECT_EQ(h.desc, nullptr);
  EXPECT_EQ(h.block, 0u);
  EXPECT_EQ(h.version, SNC_FAILURE_VERSION);
  (void)TrnDescDestroy(&pipe);
  ::close(listener);
  // The thread logs its end after the report; give it the moment it needs.
  for (int i = 0; i < 100 && Log().find("abnormal exit") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(Log().find("SncRemoteConnection_thread: abnormal exit, child been signaled"), std::string::npos);
}

// A session opened in time: the alarm is off once it is open, however long
// the daemon takes to read the hand-over.
MV_Status OpenedSession(const SncConnectBlock&, SncOpened* opened) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 1;
  ::close(fds[1]);
  opened->blockSize = 2048;
  opened->version = "A.02.59";
  return TrnDescFromFileDescriptor(&opened->desc, DESC_ISOCKET, fds[0]);
}

TEST_F(ConnectTest, ConnectThreadHandsOverASessionOpenedInTime) {
  SncOpenConnectionSet(OpenedSession);
  TrnDesc* pipe = nullptr;
  ASSERT_EQ(SncRemoteConnection(Block(1), &pipe), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the connect_timeout
  HandOver h;
  ASSERT_EQ(ReadHandOver(pipe, &h, 5), 0u);
  EXPECT_NE(h.desc, nullptr);
  EXPECT_EQ(h.block, 2048u);
  EXPECT_EQ(h.version, "A.02.59");
  std::uint8_t more = 0;
  std::uint32_t len = 1;
  EXPECT_EQ(TrnDescRead(pipe, &more, &len, 2, 0), std::uint32_t{PIPE_EOF}) << "nothing after the hand-over";
  (void)TrnDescDestroy(&h.desc);
  (void)TrnDescDestroy(&pipe);
  EXPECT_EQ(Log().find("abnormal exit"), std::string::npos);
}

// The whole way of a connect through the pass's calls: a refused port fails
// the pool, which waits a minute; a section that names no engine is refused
// before anything is opened.
TEST_F(ConnectTest, RefusedConnectFailsThePool) {
  struct Case {
    const char* name;
    const char* inisection;
    const char* logged;
  } cases[] = {
      {"refused port", "127.0.0.1,kaleng,2", "OpenConnection: SchedBaseOpenOnHost"},
      {"no engine section", "127.0.0.1,kaldir", "OpenConnection: invalid section"},
  };
  const std::uint16_t port = kaltest::FreePort();  // nobody listens there
  ASSERT_NE(port, 0);
  Engine(port);
  context_.logFile = "\\snc.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_.hostlist.clear();
    ClearLog();
    SncNowSet(7000);
    SncService& pool = AddPool("127.0.0.1", "peer1", "kaleng,2");
    pool.inisection = c.inisection;
    pool.numToConnect = 1;
    pool.connect_timeout = 10;
    ASSERT_EQ(ResourceToConnect(&context_), 0u);
    EXPECT_EQ(pool.connecting, 1);
    EXPECT_EQ(pool.lastForkTime, 7000u);
    ASSERT_EQ(context_.socketpairlist.size(), 1u);
    for (int i = 0; i < 500 && !context_.socketpairlist.empty(); ++i) {
      ASSERT_EQ(ConnectionManagement(&context_), 0u);
      if (!context_.socketpairlist.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(context_.socketpairlist.empty());
    EXPECT_EQ(pool.failing, 1);
    EXPECT_EQ(pool.connecting, 0);
    EXPECT_EQ(pool.waitBeforeRetry, 60u);
    const std::string log = Log();
    EXPECT_NE(log.find("Trying to connect: Host = peer1 (127.0.0.1)\n                   Service = kaleng,2\n"),
              std::string::npos);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(log.find("Retry in 1 minute"), std::string::npos);
  }
}

// Closing a pooled session says request 257 and then closes; a remote engine
// that no longer answers costs the cleanup time-outs and one line.
TEST_F(ConnectTest, ClosingAPooledSession) {
  for (bool answering : {true, false}) {
    SCOPED_TRACE(answering ? "answering" : "silent");
    context_.hostlist.clear();
    ClearLog();
    SncService& pool = AddPool("127.0.0.1", "peer1", "kaleng,2");
    pool.sendCleanupTimeout = 200'000;
    pool.recvCleanupTimeout = 200'000;
    TrnDesc *ours = nullptr, *theirs = nullptr;
    ASSERT_EQ(TrnDescExchangePair(&ours, &theirs), 0u);
    ASSERT_EQ(IncreaseConnection(&context_.hostlist.front(), &pool, ours, 16384), 0u);
    pool.numConnect = 1;
    pool.connected = 1;
    const int sfd = ours->handle;

    TrHandle remote = TR_NULL;
    TrParams p = pool.params;
    p.blocksiz = 16384;
    ASSERT_EQ(OpenTr(&remote, KalStructTableGet, theirs, TR_PROTO_UNIX, &p, TR_SLAVE | TR_NO_HANDSHAKE), 0u);
    std::uint32_t code = 0;
    std::thread engine([&] {
      if (!answering) return;
      TrHeader req{};
      if (GetTrRequest(remote, &req) != 0) return;
      code = req.code;
      TrHeader resp{TRCODE_OKAY, 0, 0};
      MV_Status ok = 0;
      (void)PutTrResponseVarg(remote, &resp, TrPutStruct<I_ERRCODE>(&ok));
    });
    ASSERT_EQ(SncDecreaseConnection(sfd, &pool), 0u);
    engine.join();
    EXPECT_TRUE(pool.connectionlist.empty());
    EXPECT_EQ(pool.numConnect, 0u);
    EXPECT_EQ(pool.connected, 0);
    if (answering) {
      EXPECT_EQ(code, std::uint32_t{REQ_dbSchedBaseClose});
      EXPECT_EQ(Log().find("Kalsncd: Connection closed"), std::string::npos) << Log();
    } else {
      EXPECT_NE(Log().find("Kalsncd: Connection closed"), std::string::npos);
    }
    (void)CloseTrLite(&remote);
    (void)TrnDescDestroy(&theirs);
  }
  EXPECT_NE(SncDecreaseConnection(12345, &context_.hostlist.front().servicelist.front()), 0u)
      << "a socket that is not in the pool";
}

}  // namespace
