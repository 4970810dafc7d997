// Two nodes on two installations of this machine, every program a real
// process (kaltest::TwoNodes): node 1's engine borrows connections to node
// 2's engine from its node connection daemon, and the daemon is configured
// and read through node 1's engine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/baseaccess.h"
#include "client/items.h"
#include "client/passwords.h"
#include "client/remote.h"
#include "client/requestq.h"
#include "client/signon.h"
#include "client/snc.h"
#include "client/status.h"
#include "kaltest/two_nodes.h"
#include "kaltest/two_nodes_session.h"
#include "nodeadm/admclient.h"
#include "pl/paths.h"

namespace {

using kaltest::TwoNodes;

// Access type of the remote-node requests that borrows a free connection now.
constexpr std::uint32_t kBorrowNow = 4;
// Daemon configuration operations.
enum : std::uint32_t { kAddConnections = 2, kRemoveConnections = 3, kRetryNow = 5 };
// Statistics selector bits.
enum : std::uint32_t { kResetCounters = 1, kWithLists = 2 };
constexpr const char* kPoolHost = "127.0.0.1";
// The engine service a configuration names (the engine adds the node) and
// the pool the daemon reports.
constexpr const char* kEngineService = "kaleng";
constexpr const char* kPoolService = "kaleng,2";

// What the daemon reports of node 1's pool to node 2.
struct Pool {
  bool found = false;
  std::uint32_t failures = 0, waiting = 0, lent = 0, open = 0, wanted = 0, requests = 0, given_back = 0;
  std::uint32_t lent_ids = 0;
};

class TwoNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(kaltest::BringUpTwoNodes(&nodes_));
    ASSERT_EQ(0u, kaltest::OpenAdmin(*nodes_, TwoNodes::kA, &ba_));
  }

  void TearDown() override {
    (void)ansi_NodeClose(&ba_);
    if (HasFailure() && nodes_ != nullptr) {
      std::cerr << "snc.log of drive A:\n"
                << nodes_->Log(TwoNodes::kA, "snc.log") << "eng.log of drive A (end):\n"
                << Tail(nodes_->Log(TwoNodes::kA, "eng.log")) << "eng.log of drive B (end):\n"
                << Tail(nodes_->Log(TwoNodes::kB, "eng.log"));
    }
  }

  static std::string Tail(const std::string& text) { return kaltest::LogTail(text); }

  // Echo of `text` by node `node` through node 1's engine; the bytes that
  // came back are checked when the status is 0.
  MV_Status Echo(std::uint16_t node, const std::string& text) {
    std::vector<char> back(text.size() + 16, '\0');
    auto length = static_cast<std::uint32_t>(text.size());
    std::uint32_t word = 0;
    const MV_Status st =
        RNC_ServerEcho(ba_, node == 1 ? 0 : kBorrowNow, 0, node, text.data(), back.data(), &length, &word);
    if (st == 0) {
      EXPECT_EQ(text, std::string(back.data(), length));
    }
    return st;
  }

  Pool PoolStats(std::uint32_t selector = 0) {
    Pool p;
    std::uint32_t connects = 0, disconnects = 0;
    MV_ListHandle list = nullptr;
    const MV_Status st = SNC_StatsGet(ba_, selector, &connects, &disconnects, &list);
    EXPECT_EQ(0u, st);
    if (st != 0) return p;
    char host[KAL_SNC_HOST_SIZE];
    KalSncStatsElement e{};
    for (MV_Status g = MV_ListGetFirst(list, host, &e); g == 0; g = MV_ListGetNext(list, host, &e)) {
      if (std::strcmp(e.stats.service, kPoolService) != 0) continue;
      const auto& c = e.stats.counters;
      p = Pool{true, c[0], c[1], c[2], c[3], c[4], c[5], c[8], 0};
      if (e.lent != nullptr) {
        EXPECT_EQ(0u, MV_ListGetElemNum(e.lent, &p.lent_ids));
      }
    }
    (void)SncStatsListDestroy(&list);
    return p;
  }

  // The ids of node 2's engine's sessions, but for the one that asks.
  std::set<std::uint32_t> SessionsOfNode2() {
    std::set<std::uint32_t> ids;
    BaseAccess* b = OpenNode2();
    std::uint32_t own = 0, count = 0;
    MV_ListHandle list = nullptr;
    if (b != nullptr && SessionIdGet(b, 0, &own) == 0 && SessionsInfoGet(b, 0, &list, &count) == 0) {
      KalSessionInfo info{};
      for (MV_Status g = MV_ListGetFirst(list, &info, nullptr); g == 0; g = MV_ListGetNext(list, &info, nullptr))
        if (info.sessionId != own) ids.insert(info.sessionId);
    } else {
      ADD_FAILURE() << "no session list of node 2";
    }
    if (list != nullptr) (void)MV_ListDestroy(&list);
    (void)SchedBaseClose(&b);
    return ids;
  }

  // A session of node 2's system operator on node 2's engine, opened with
  // node 1's section for that engine, as node 1's daemon opens its pool;
  // null on failure.
  BaseAccess* OpenNode2() {
    BaseAccess* b = nullptr;
    std::uint16_t node = 2;
    const KalXItemId sysop{1, 2};
    if (SchedBaseOpenExt(&b, A_01_02, &node, "/users/kalvor/misc/kalvor.ini", "127.0.0.1,kaleng,2", kPoolHost) !=
            0 ||
        SchedBaseOpenForItem(b, &sysop, nodes_->Password(TwoNodes::kB, "sysop").c_str(), KAL_SIGNON_SCRAMBLED) !=
            0) {
      (void)SchedBaseClose(&b);
      return nullptr;
    }
    return b;
  }

  // How often node 1's daemon has opened a pooled connection.
  std::size_t ConnectsLogged() const {
    const std::string log = nodes_->Log(TwoNodes::kA, "snc.log");
    std::size_t n = 0;
    for (std::size_t at = log.find("Connection established"); at != std::string::npos;
         at = log.find("Connection established", at + 1))
      ++n;
    return n;
  }

  MV_Status Configure(std::uint32_t op, const std::string& host = kPoolHost,
                      const std::string& service = kEngineService, std::uint32_t count = 0,
                      std::uint16_t node = 2) {
    return SNC_Configure(ba_, op, node, host.c_str(), service.c_str(), count, 0);
  }

  // Waits (asking the daemon to retry at once) until the pool has `open`
  // connections again.
  bool AwaitOpen(std::uint32_t open) {
    for (int i = 0; i < 150; ++i) {
      if (PoolStats().open == open) return true;
      (void)Configure(kRetryNow);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::unique_ptr<TwoNodes> nodes_;
  BaseAccess* ba_ = nullptr;
};

// The echo runs on node 2's engine over a connection node 1's engine
// borrows from the daemon and gives back; the local node answers itself.
TEST_F(TwoNodesTest, EchoOfTheOtherNodeGoesOverABorrowedConnection) {
  const Pool before = PoolStats();
  ASSERT_TRUE(before.found);
  EXPECT_EQ(2u, before.open);
  EXPECT_EQ(0u, before.lent);

  EXPECT_EQ(0u, Echo(2, "over the pool"));
  Pool after = PoolStats(kWithLists);
  EXPECT_EQ(before.requests + 1, after.requests);
  EXPECT_EQ(before.given_back + 1, after.given_back);
  EXPECT_EQ(0u, after.lent);
  EXPECT_EQ(0u, after.lent_ids);
  EXPECT_EQ(2u, after.open);

  EXPECT_EQ(0u, Echo(1, "answered here"));
  EXPECT_EQ(after.requests, PoolStats().requests);
}

// Many borrows, and node 2 never sees a new session: the daemon lends the
// same two connections again and again.
TEST_F(TwoNodesTest, ThePoolLendsItsConnectionsAgainAndAgain) {
  const Pool before = PoolStats();
  ASSERT_TRUE(before.found);
  const std::set<std::uint32_t> sessions = SessionsOfNode2();
  EXPECT_EQ(2u, sessions.size());
  EXPECT_EQ(2u, ConnectsLogged());
  constexpr std::uint32_t kBorrows = 25;
  for (std::uint32_t i = 0; i < kBorrows; ++i) ASSERT_EQ(0u, Echo(2, "borrow " + std::to_string(i))) << i;
  const Pool after = PoolStats();
  EXPECT_EQ(before.requests + kBorrows, after.requests);
  EXPECT_EQ(before.given_back + kBorrows, after.given_back);
  EXPECT_EQ(2u, after.open);
  EXPECT_EQ(2u, after.wanted);
  EXPECT_EQ(0u, after.failures);
  EXPECT_EQ(sessions, SessionsOfNode2());
  EXPECT_EQ(2u, ConnectsLogged());
}

// Node 2's engine restarted: the pooled sessions to it are dead. A borrow
// that gets one fails on the connection and gives it back broken; the
// daemon opens a new one, and the next borrows work again.
TEST_F(TwoNodesTest, AConnectionBrokenByARestartOfTheOtherEngineIsReplaced) {
  ASSERT_EQ(0u, Echo(2, "before"));
  ASSERT_TRUE(nodes_->StopEngine(TwoNodes::kB));
  ASSERT_TRUE(nodes_->StartEngine(TwoNodes::kB));

  const std::set<MV_Status> broken = {CAL_RN_REMOTE_FAILED, CAL_RN_TIMEOUT, CAL_RN_CONNECTION_FAILED,
                                      CAL_RN_NO_FREE_CONNECTION, CAL_RN_NO_POOL_CONNECTION};
  std::vector<MV_Status> seen;
  MV_Status st = 1;
  for (int i = 0; i < 100 && st != 0; ++i) {
    st = Echo(2, "after the restart");
    if (st == 0) break;
    seen.push_back(st);
    EXPECT_TRUE(broken.count(st) != 0) << "status " << st;
    (void)Configure(kRetryNow);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(0u, st);
  ASSERT_FALSE(seen.empty()) << "no borrow noticed the broken connections";
  EXPECT_TRUE(AwaitOpen(2));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0u, Echo(2, "again")) << i;
  // The engine gave the broken connection back as broken, and the daemon
  // opened new ones to the new engine.
  EXPECT_NE(std::string::npos, nodes_->Log(TwoNodes::kA, "snc.log").find("Found dead connection"));
  EXPECT_LT(2u, ConnectsLogged());
  EXPECT_EQ(2u, SessionsOfNode2().size());
}

// Node 1's propagation operator pulls node 2's items over a borrowed
// connection, twice: node 2's user appears on node 1, and node 2 sees no
// new session for it.
TEST_F(TwoNodesTest, TheItemsOfTheOtherNodeComeOverTheSamePooledConnections) {
  BaseAccess* b = OpenNode2();
  ASSERT_NE(nullptr, b);
  XItemId user{};
  KalItem item{};
  ASSERT_EQ(0u, ItemAllocate(b, KAL_ITEM_USER, &user));
  ASSERT_EQ(0u, ItemGetById(b, &user, &item));
  std::strcpy(item.x400Name.surname, "Brandt");
  std::strcpy(item.x400Name.givenName, "Bo");
  ASSERT_EQ(0u, ItemUpdateById(b, &item));
  (void)SchedBaseClose(&b);
  const std::set<std::uint32_t> sessions = SessionsOfNode2();

  BaseAccess* zws = nullptr;
  std::uint16_t node = 1;
  const KalXItemId zwsop{2, 1};
  ASSERT_EQ(0u, SchedBaseOpen(&zws, A_01_02, &node, "/users/kalvor/misc/kalvor.ini", "UTL"));
  ASSERT_EQ(0u, SchedBaseOpenForItem(zws, &zwsop, nodes_->Password(TwoNodes::kA, "zwsop").c_str(),
                                     KAL_SIGNON_SCRAMBLED));
  for (int i = 0; i < 2; ++i) {
    std::uint32_t word = 0;
    EXPECT_EQ(0u, RNC_NodeItemsGet(zws, kBorrowNow, 0, 2, &word)) << i;
  }
  (void)SchedBaseClose(&zws);

  KalItem copy{};
  ASSERT_EQ(0u, ItemGetById(ba_, &user, &copy));
  EXPECT_STREQ("Brandt", copy.x400Name.surname);
  EXPECT_STREQ("Bo", copy.x400Name.givenName);
  EXPECT_EQ(sessions, SessionsOfNode2());
  EXPECT_EQ(2u, ConnectsLogged());
  EXPECT_EQ(0u, PoolStats().lent);
}

// The administrator adds a remote node while the node connection daemon is
// down: the record is stored, and the daemon, which cannot be told over
// the drive's local pipe, reads it when it starts.
TEST_F(TwoNodesTest, ARemoteNodeAddedWhileTheDaemonIsDownIsStored) {
  ASSERT_TRUE(nodes_->StopDaemon(TwoNodes::kA));
  KalRemoteNode rec{};
  rec.nodeId = 3;
  rec.flag = 1;
  rec.accessMethod = 2;
  std::strcpy(rec.name, "3");
  std::strcpy(rec.service, "zctzxz");
  std::strcpy(rec.host, kPoolHost);
  EXPECT_EQ(0u, ansi_AddRemoteNode(ba_, &rec));
  KalRemoteNode stored{};
  ASSERT_EQ(0u, NodeGetById(ba_, 0, 3, &stored));
  EXPECT_STREQ(kPoolHost, stored.host);
  EXPECT_EQ(2u, stored.accessMethod);
}

// The administrator removes node 2 and adds it again while the daemon
// runs: the daemon, told each time through the engine, closes the pool and
// opens it again.
TEST_F(TwoNodesTest, ARemoteNodeRemovedAndAddedAgainLeavesAndRejoinsThePool) {
  ASSERT_EQ(2u, PoolStats().open);
  KalRemoteNode rec{};
  ASSERT_EQ(0u, NodeGetById(ba_, 0, 2, &rec));
  EXPECT_EQ(0u, ansi_DeleteRemoteNode(ba_, 2));
  KalRemoteNode gone{};
  EXPECT_EQ(CAL_NODE_NOT_FOUND, NodeGetById(ba_, 0, 2, &gone));
  EXPECT_FALSE(PoolStats().found);

  EXPECT_EQ(0u, ansi_AddRemoteNode(ba_, &rec));
  EXPECT_TRUE(AwaitOpen(2));
  EXPECT_EQ(0u, Echo(2, "back in the pool"));
}

// The daemon configured through the engine: a retry at once, the engine's
// text limit, an unknown pool, removing more connections than are free and
// adding them back; the statistics' reset and lists; and no operator, no
// statistics.
TEST_F(TwoNodesTest, TheDaemonIsConfiguredAndReadThroughTheEngine) {
  const std::string long_host(65, 'h');
  const std::string long_service(65, 'k');
  struct Case {
    std::string host, service;
    std::uint16_t node;
    MV_Status want;
  } cases[] = {
      {kPoolHost, kEngineService, 2, 0},
      {long_host, kEngineService, 2, ENG_STRING_TOO_LONG},
      {kPoolHost, long_service, 2, ENG_STRING_TOO_LONG},
      {kPoolHost, kEngineService, 9, CAL_RN_SERVICE_NOT_CONFIGURED},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, Configure(kRetryNow, c.host, c.service, 0, c.node)) << c.host << " " << c.service;

  // A reset hands out the counters it leaves: zero.
  ASSERT_EQ(0u, Echo(2, "counted"));
  EXPECT_NE(0u, PoolStats().requests);
  EXPECT_EQ(0u, PoolStats(kResetCounters).requests);
  ASSERT_EQ(0u, Echo(2, "counted again"));
  EXPECT_EQ(1u, PoolStats().requests);

  EXPECT_EQ(CAL_RN_TOO_FEW_FREE, Configure(kRemoveConnections, kPoolHost, kEngineService, 5));
  EXPECT_EQ(CAL_RN_NO_POOL_CONNECTION, Echo(2, "no connection"));
  EXPECT_EQ(0u, Configure(kAddConnections, kPoolHost, kEngineService, 2));
  EXPECT_TRUE(AwaitOpen(2));
  EXPECT_EQ(0u, Echo(2, "connected again"));

  // A user of the node, not an operator, gets nothing of the daemon.
  XItemId user{};
  ASSERT_EQ(0u, ItemAllocate(ba_, KAL_ITEM_USER, &user));
  ASSERT_EQ(0u, ItemPassWordSet(ba_, 0, &user, "user-password"));
  BaseAccess* guest = nullptr;
  std::uint16_t node = 1;
  ASSERT_EQ(0u, SchedBaseOpen(&guest, A_01_02, &node, "/users/kalvor/misc/kalvor.ini", "UTL"));
  ASSERT_EQ(0u, SchedBaseOpenForItem(guest, &user, "user-password", KAL_SIGNON_SCRAMBLED));
  std::uint32_t connects = 0, disconnects = 0;
  MV_ListHandle list = nullptr;
  EXPECT_EQ(CAL_NO_RIGHT, SNC_StatsGet(guest, 0, &connects, &disconnects, &list));
  EXPECT_EQ(CAL_NO_RIGHT, SNC_Configure(guest, kRetryNow, 2, kPoolHost, kEngineService, 0, 0));
  if (list != nullptr) (void)SncStatsListDestroy(&list);
  (void)SchedBaseClose(&guest);
}

}  // namespace
