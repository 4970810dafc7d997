// The server frame as a process: the test daemon (frame_test_daemon.cpp) is
// started, served by real clients over TCP on loopback and over the local
// pipe, and stopped with the signals and control words an administrator uses.
#include <atomic>
#include <thread>

#include "kaltest/fdlimit.h"
#include "server_fixture.h"

namespace {

using srvtest::Count;
using srvtest::Echo;

constexpr const char* kReady = "DAEMON: READY TO ACCEPT SOCKET CONNECTIONS";

class Frame : public srvtest::Installation {
 protected:
  std::int32_t StartFrame(const std::string& name) {
    AddProgram(KAL_FRAME_DAEMON, name);
    const std::int32_t pid = StartDirect(name);
    EXPECT_TRUE(WaitLogged(install_.drive() + "/log/" + name + ".log", kReady));
    return pid;
  }

  // Opens a session; TR_NULL when that fails.
  static TrHandle Open(const std::string& name, bool tcp) {
    const std::string socketFile = name + ".sck";
    const TrSysClientParams p = srvtest::ClientParams(name.c_str(), socketFile.c_str(), tcp);
    TrHandle trh = TR_NULL;
    if (TrSysClientOpen(&trh, &p, nullptr) != 0) return TR_NULL;
    return trh;
  }

  // count clients at once, half on TCP and half on the pipe, each doing
  // rounds echoes in its own session; the number of answers that came back
  // right.
  static int ManyClients(const std::string& name, int count, int rounds) {
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < count; ++c) {
      clients.emplace_back([&, c] {
        TrHandle trh = Open(name, c % 2 == 0);
        if (trh == TR_NULL) return;
        for (int r = 0; r < rounds; ++r) {
          const std::string text = "client " + std::to_string(c) + " round " + std::to_string(r);
          if (Echo(trh, text) == text) ++good;
        }
        EXPECT_EQ(TrSysClientClose(&trh), 0);
      });
    }
    for (std::thread& t : clients) t.join();
    return good.load();
  }
};

TEST_F(Frame, ConcurrentServesManyClientsOverTcpAndThePipe) {
  const std::int32_t pid = StartFrame("kalframed");
  EXPECT_EQ(ManyClients("kalframed", 32, 20), 32 * 20);
  ::kill(pid, SIGTERM);
  ExpectEnds(pid);
  const std::string log = Log("/log/kalframed.log");
  EXPECT_EQ(Count(log, "TrSysDaemon"), 0u) << log;  // no hand-over failed
  EXPECT_NE(log.find("-> kalframed daemon: going down\n"), std::string::npos) << log;
  EXPECT_NE(log.find("frame: daemon close\n"), std::string::npos) << log;
}

TEST_F(Frame, IterativeServesOneRequestAtATimeAndClosesWhatEnded) {
  const std::int32_t pid = StartFrame("kalframei");
  EXPECT_EQ(ManyClients("kalframei", 16, 10), 16 * 10);
  // Every session has ended and was closed by the frame: a new one is
  // served as the only one.
  TrHandle trh = Open("kalframei", true);
  ASSERT_NE(trh, TR_NULL);
  EXPECT_EQ(Echo(trh, "last"), "last");
  EXPECT_EQ(TrSysClientClose(&trh), 0);
  ::kill(pid, SIGTERM);
  ExpectEnds(pid);
  const std::string log = Log("/log/kalframei.log");
  EXPECT_EQ(Count(log, "TrSysDaemon"), 0u) << log;
  EXPECT_EQ(Count(log, "servers sent SIGTERM"), 0u) << log;  // an iterative daemon has no servers
  EXPECT_NE(log.find("-> kalframei daemon: going down\n"), std::string::npos) << log;
}

// Two hundred sessions are open at once, each served, and all of them sit
// in a read of their next request when the daemon is told to stop: each
// ends through its SIGTERM handler, with its log lines and close hook.
TEST_F(Frame, TwoHundredSessionsAtOnceEndCleanlyAtStop) {
  ASSERT_TRUE(kaltest::EnsureFdLimit(4096));
  const std::int32_t pid = StartFrame("kalframed");
  constexpr int kSessions = 200;
  std::vector<TrHandle> sessions;
  for (int i = 0; i < kSessions; ++i) {
    TrHandle trh = Open("kalframed", i % 2 == 0);
    ASSERT_NE(trh, TR_NULL) << "session " << i;
    sessions.push_back(trh);
  }
  int good = 0;
  for (int i = 0; i < kSessions; ++i)
    good += Echo(sessions[i], "s" + std::to_string(i)) == "s" + std::to_string(i);
  EXPECT_EQ(good, kSessions);

  ::kill(pid, SIGTERM);
  ExpectEnds(pid);
  // Every client finds its session gone.
  for (TrHandle& trh : sessions) {
    EXPECT_NE(Echo(trh, "after"), "after");
    TrnDesc* d = trh->sfd;
    (void)CloseTrLite(&trh);
    (void)TrnDescDestroy(&d);
  }
  const std::string log = Log("/log/kalframed.log");
  EXPECT_EQ(Count(log, "-> server: received SIGTERM\n"), std::size_t{kSessions}) << log;
  EXPECT_EQ(Count(log, "-> server: going down\n"), std::size_t{kSessions});
  EXPECT_EQ(Count(log, "frame: session close hook\n"), std::size_t{kSessions});
  const std::size_t sent = log.find("-> kalframed daemon: servers sent SIGTERM\n");
  const std::size_t stopped = log.find("-> kalframed daemon: servers stopped\n");
  const std::size_t down = log.find("-> kalframed daemon: going down\n");
  EXPECT_NE(sent, std::string::npos);
  EXPECT_LT(sent, stopped);
  EXPECT_LT(stopped, down);
}

// Under the control manager: paused, the open session goes on serving while
// a new client waits in the listener's backlog until the service continues.
TEST_F(Frame, PauseKeepsSessionsServingAndQueuesNewClients) {
  AddProgram(KAL_FRAME_DAEMON, "kalframed");
  ASSERT_EQ(Word("kalframed", "INSTALL_SERVICE"), 0);
  ASSERT_EQ(Word("kalframed", "START_SERVICE"), 0);
  const std::int32_t pid = WaitRunning("kalframed");
  ASSERT_GT(pid, 0);
  TrHandle first = Open("kalframed", true);
  ASSERT_NE(first, TR_NULL);
  EXPECT_EQ(Echo(first, "one"), "one");

  ASSERT_EQ(Word("kalframed", "PAUSE_SERVICE"), 0);
  EXPECT_EQ(Echo(first, "two"), "two");
  std::atomic<bool> served{false};
  std::string second;
  std::thread client([&] {
    TrHandle trh = Open("kalframed", false);
    if (trh != TR_NULL) {
      second = Echo(trh, "three");
      EXPECT_EQ(TrSysClientClose(&trh), 0);
    }
    served = true;
  });
  pl::sleep_ms(300);
  EXPECT_FALSE(served.load());
  EXPECT_EQ(Echo(first, "four"), "four");
  ASSERT_EQ(Word("kalframed", "CONTINUE_SERVICE"), 0);
  client.join();
  EXPECT_EQ(second, "three");
  EXPECT_EQ(Echo(first, "five"), "five");

  ASSERT_EQ(Word("kalframed", "STOP_SERVICE"), 0);
  ExpectEnds(pid);
  EXPECT_NE(Echo(first, "six"), "six");
  TrnDesc* d = first->sfd;
  (void)CloseTrLite(&first);
  (void)TrnDescDestroy(&d);
  const std::string log = Log("/log/kalframed.log");
  EXPECT_EQ(Count(log, "-> server: received SIGTERM\n"), 1u) << log;  // the first session; the second had ended
  EXPECT_EQ(Count(log, "frame: session close hook\n"), 1u) << log;
}

}  // namespace
