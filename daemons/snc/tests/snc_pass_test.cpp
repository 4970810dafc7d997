// The iterative pass: which pool connects when, how long the frame may
// sleep, what an ending session gives back, and when a pool's network is
// found unstable. The clock is the daemon's settable one throughout.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "protocol/snc_wire.h"
#include "protocol/tr.h"
#include "protocol/tr_items.h"
#include "protocol/trn.h"
#include "server/trsys.h"
#include "snc_connect.h"
#include "snc_fixture.h"
#include "snc_pass.h"
#include "snc_pool_fixture.h"

namespace {

using snctest::PoolTest;

// Drives the pass in two ways against a fixed clock. The PassTest cases fill pools by hand and
// call the connect, wait and clean-up steps directly, then check the pool's lists and counts. The
// SessionPassTest cases put one accepted session into a list like the frame's and run whole passes
// over it, playing the engine on the other end of a pipe from the same thread. Where a connect is
// started, the open function is replaced by one that fails, and it must be set before the connect
// thread starts, so no engine is needed.
MV_Status FailingOpen(const SncConnectBlock&, SncOpened*) { return 1; }

class PassTest : public PoolTest {
 protected:
  // Reads the connects' reports until none is pending (each comes at once).
  void Drain() {
    // At most 250 rounds of 20 ms, about five seconds, so a report that never comes fails the
    // check below instead of hanging the test.
    for (int i = 0; i < 250 && !context_.socketpairlist.empty(); ++i) {
      ASSERT_EQ(ConnectionManagement(&context_), 0u);
      if (!context_.socketpairlist.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(context_.socketpairlist.empty());
  }
  std::int32_t Wait() {
    // No case expects -2, so a wait that was never written cannot pass for the -1 of an idle
    // daemon.
    std::int32_t w = -2;
    EXPECT_EQ(WaitTime(&context_, &w), 0u);
    return w;
  }
  // A client of the pool that holds one of its connections.
  SncClient Holding(SncService& pool, std::uint32_t resourceId) {
    SncClient c;
    c.connected = 1;
    c.dotted = "127.0.0.1";
    c.hostName = "peer1";
    c.serviceId = pool.serviceId;
    c.granted = 1;
    c.resourceId = resourceId;
    c.sfd = pool.freesfdlist.front();
    pool.freesfdlist.pop_front();
    pool.inprocess.push_back(SncGrantEntry{resourceId, 77, c.sfd});
    return c;
  }
};

// Three pools due at once: each pass starts one connect, and the pass's wait
// is the connect_timeout of the first pool in list order still to connect.
TEST_F(PassTest, OneConnectPerPass) {
  SncOpenConnectionSet(FailingOpen);
  SncNowSet(10000);
  // The references are kept while more pools are added, so adding a pool must not move the ones
  // already in the list.
  SncService& a = AddPool("127.0.0.1", "peer1", "kaleng,2");
  SncService& b = AddPool("127.0.0.1", "peer1", "kaleng,3");
  SncService& c = AddPool("10.0.0.2", "peer2", "kaleng,4");
  // Three different time-outs, so the wait checked below tells which pool it was taken from.
  a.connect_timeout = 7;
  b.connect_timeout = 8;
  c.connect_timeout = 9;
  for (SncService* s : {&a, &b, &c}) s->numToConnect = 1;

  const SncService* order[] = {&a, &b, &c};
  for (std::size_t pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(ResourceToConnect(&context_), 0u);
    EXPECT_EQ(context_.socketpairlist.size(), pass + 1);
    EXPECT_EQ(context_.socketpairlist.back().serviceId, order[pass]->serviceId);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(order[i]->connecting, i <= pass ? 1 : 0);
    // No report is read inside this loop, so the first pool still has its connection to open and
    // its 7 is the answer in all three passes.
    EXPECT_EQ(Wait(), 7);
  }
  ASSERT_EQ(ResourceToConnect(&context_), 0u);
  EXPECT_EQ(context_.socketpairlist.size(), 3u) << "nothing more is due";
  Drain();
  for (SncService* s : {&a, &b, &c}) {
    EXPECT_EQ(s->failing, 1);
    EXPECT_EQ(s->lastForkTime, 10000u);
  }
  // The pools still have a connection to open, but a failing pool counts by its retry: the failure
  // was at 10000, the clock stands there too, and the whole first wait of 60 remains.
  EXPECT_EQ(Wait(), 60) << "every pool waits for its retry";
}

TEST_F(PassTest, WaitTime) {
  struct Case {
    const char* name;
    // The set-ups capture nothing, which lets them convert to plain function pointers; they get
    // the pool and the context as arguments.
    void (*setUp)(SncService& pool, SncContext& context);
    std::int32_t wait;
  } cases[] = {
      {"nothing to do", [](SncService&, SncContext&) {}, -1},
      {"a connection to open", [](SncService& p, SncContext&) { p.numToConnect = 1; }, 30},
      {"a connection to open, no connect_timeout set",
       [](SncService& p, SncContext&) {
         p.numToConnect = 1;
         p.connect_timeout = 0;
       },
       SNC_DEFAULT_CONNECT_TIMEOUT},
      {"a retry in 100 s",
       [](SncService& p, SncContext&) {
         p.failing = 1;
         // The failure was at 980 and the wait is 120, so the retry falls at 1100, 100 s after the
         // clock's 1000.
         p.lastFailure = 1000 - 20;
         p.waitBeforeRetry = 120;
       },
       100},
      {"a retry due now",
       [](SncService& p, SncContext&) {
         p.failing = 1;
         // 880 + 120 is exactly now. The pool then counts as one to connect, so the answer is its
         // connect_timeout of 30 and not 0.
         p.lastFailure = 1000 - 120;
         p.waitBeforeRetry = 120;
       },
       30},
      {"a connect under way for 12 of its 30 s",
       [](SncService& p, SncContext& c) {
         p.connecting = 1;
         // Started at 988 with 30 s allowed, so it ends at 1018 and 18 s are left. The entry has
         // no real pipe; its times are what matters here.
         c.socketpairlist.push_back(SncSocketPair{-1, nullptr, "127.0.0.1", "peer1", p.serviceId, 1000 - 12, 30});
       },
       18},
      {"a retry sooner than the connect's end",
       [](SncService& p, SncContext& c) {
         p.failing = 1;
         p.lastFailure = 1000;
         p.waitBeforeRetry = 5;
         // Two waits compete, 5 s to the retry and 30 s to the end of the connect; the shorter one
         // wins.
         c.socketpairlist.push_back(SncSocketPair{-1, nullptr, "127.0.0.1", "peer1", p.serviceId, 1000, 30});
       },
       5},
      {"a connect whose report is due",
       [](SncService& p, SncContext& c) {
         p.connecting = 1;
         // The time is used up, 970 + 30 = 1000, yet the wait is 1: neither 0 nor the -1 of an
         // idle daemon.
         c.socketpairlist.push_back(SncSocketPair{-1, nullptr, "127.0.0.1", "peer1", p.serviceId, 1000 - 30, 30});
       },
       1},
  };
  SncNowSet(1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_.hostlist.clear();
    context_.socketpairlist.clear();
    SncService& pool = AddPool("127.0.0.1", "peer1", "kaleng,2");
    c.setUp(pool, context_);
    EXPECT_EQ(Wait(), c.wait);
  }
  // The last case's entry has a null descriptor and must not be left in the list after the test.
  context_.socketpairlist.clear();
}

// What a session that ends gives back: a reserved socket goes back to the
// free list (or is closed when the pool is shrinking); a held connection is
// closed, counted as a loss and replaced (unless the pool is shrinking).
TEST_F(PassTest, EndingSessionGivesBackWhatItWaitedForOrHeld) {
  struct Case {
    const char* name;
    bool holding;
    bool reserved;
    bool broken;
    std::uint32_t toDisconnect;
    // Afterwards:
    std::size_t free, open;
    // A dead free is counted only when the engine reported the connection broken, not when the
    // session ended while holding it.
    std::uint32_t toConnect, toDisconnectAfter, deadFrees;
    bool foundDead;
  } cases[] = {
      {"waiting, no socket yet", false, false, false, 0, 2, 2, 0, 0, 0, false},
      {"waiting, socket reserved", false, true, false, 0, 2, 2, 0, 0, 0, false},
      {"waiting, socket reserved, pool shrinking", false, true, false, 1, 1, 1, 0, 0, 0, false},
      {"holding", true, false, false, 0, 1, 1, 1, 0, 0, true},
      {"holding, reported broken", true, false, true, 0, 1, 1, 1, 0, 1, true},
      {"holding, pool shrinking", true, false, false, 1, 1, 1, 0, 0, 0, true},
  };
  SncNowSet(20000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_.hostlist.clear();
    ClearLog();
    SncService& pool = AddPool("127.0.0.1", "peer1", "kaleng,2");
    AddConnection(pool);
    AddConnection(pool);
    // A count of 1 means the pool is shrinking by one. The connection closed by the clean-up
    // settles it, so the count falls to 0 and no replacement is asked for.
    pool.numToDisconnect = c.toDisconnect;
    SncClient client;
    if (c.holding) {
      client = Holding(pool, 9);
    } else {
      client.connected = 1;
      client.dotted = "127.0.0.1";
      client.serviceId = "kaleng,2";
      client.waiting = 1;
      client.requestId = 4;
      // The entry carries the client's request id, 4, and by default no socket; a reserved socket
      // leaves the free list, as it may not be offered twice.
      SncWaitingEntry e{4, 77, SNC_NO_SOCKET};
      if (c.reserved) {
        e.sfd = pool.freesfdlist.front();
        pool.freesfdlist.pop_front();
      }
      pool.waiting.push_back(e);
    }
    SncCleanState(&context_, &client, c.broken);
    EXPECT_EQ(client.waiting, 0);
    EXPECT_EQ(client.granted, 0);
    EXPECT_TRUE(pool.waiting.empty());
    EXPECT_TRUE(pool.inprocess.empty());
    EXPECT_EQ(pool.freesfdlist.size(), c.free);
    EXPECT_EQ(pool.connectionlist.size(), c.open);
    EXPECT_EQ(pool.numConnect, c.open);
    EXPECT_EQ(pool.numToConnect, c.toConnect);
    EXPECT_EQ(pool.numToDisconnect, c.toDisconnectAfter);
    EXPECT_EQ(pool.freeDeadCount, c.deadFrees);
    // This holds for the shrinking pool as well: its lost connection is not replaced but still
    // counts as a loss.
    EXPECT_EQ(pool.firstUnstableFailure, c.holding ? 20000u : 0u) << "a loss opens the window";
    // Compared as two booleans, so the cases without a loss also check that the line is not
    // logged.
    EXPECT_EQ(Log().find("Found dead connection: Host = peer1 (127.0.0.1)\n"
                         "                       Service = kaleng,2\n") != std::string::npos,
              c.foundDead);
  }
}

// With the defaults (5 minutes, 1 per minute) the sixth lost connection
// within five minutes of the first makes the network unstable: the free
// connections are closed and the pool waits 32 minutes.
TEST_F(PassTest, SixthLossWithinFiveMinutesMakesTheNetworkUnstable) {
  SncService& pool = AddPool("127.0.0.1", "peer1", "kaleng,2");
  for (int i = 0; i < 8; ++i) AddConnection(pool);
  const std::uint32_t first = 50000;
  for (std::uint32_t loss = 0; loss < 6; ++loss) {
    SCOPED_TRACE(loss);
    // The losses come at 50000, 50050 and so on up to 50250, all inside the 300 s that the first
    // one opens.
    SncNowSet(first + loss * 50);
    SncClient c = Holding(pool, 100 + loss);
    SncCleanState(&context_, &c, false);
    EXPECT_EQ(pool.unstable, loss == 5 ? 1 : 0);
    // The first loss opens the window and leaves the count at 0, so the sixth brings it to 5,
    // which is 5 minutes times 1 per minute.
    EXPECT_EQ(pool.numUnstableLost, loss);
  }
  // Six closed as lost, the two free ones as the network is unstable.
  EXPECT_EQ(pool.numConnect, 0u);
  EXPECT_TRUE(pool.freesfdlist.empty());
  // Six replacements for the lost connections and two for the free ones that were closed make the
  // eight the pool began with.
  EXPECT_EQ(pool.numToConnect, 8u);
  EXPECT_EQ(pool.numToDisconnect, 0u);
  EXPECT_EQ(pool.connected, 0);
  EXPECT_EQ(pool.failing, 1);
  EXPECT_EQ(pool.numConnectFail, 1u);
  EXPECT_EQ(pool.waitBeforeRetry, 32u * 60);
  EXPECT_NE(Log().find("Kalsncd: Found 5 bad connections in 5 minutes\n\n"
                       "Unstable network: Host = peer1 (127.0.0.1)\n"
                       "                  Service = kaleng,2\n"
                       "                  Retry in 32 minutes\n"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Wait(), 32 * 60);
  SncOpenConnectionSet(FailingOpen);
  // The last failure was at 50250, so the retry falls at 52170; this is one second earlier and
  // must start nothing.
  SncNowSet(first + 250 + 32 * 60 - 1);
  ASSERT_EQ(ResourceToConnect(&context_), 0u);
  EXPECT_TRUE(context_.socketpairlist.empty()) << "not before the 32 minutes";
  SncNowSet(first + 250 + 32 * 60);
  ASSERT_EQ(ResourceToConnect(&context_), 0u);
  EXPECT_EQ(context_.socketpairlist.size(), 1u);
  Drain();
  // The back-off goes on from the 32 minutes and does not start again at one minute.
  EXPECT_EQ(pool.waitBeforeRetry, 64u * 60) << "the retry after that failure doubles";
}

// Losses spread wider than the window never make the network unstable: a
// loss after the window only closes it, the next one opens a new one.
TEST_F(PassTest, LossesOutsideTheWindowStartANewOne) {
  SncService& pool = AddPool("127.0.0.1", "peer1", "kaleng,2");
  for (int i = 0; i < 8; ++i) AddConnection(pool);
  // 1301 is 301 s after the first loss, just past the window, so it resets the start to 0 and is
  // not itself the start of a new one; 1310 is.
  const std::uint32_t times[] = {1000, 1100, 1200, 1301, 1310, 1320, 1330, 1340};
  const std::uint32_t windows[] = {1000, 1000, 1000, 0, 1310, 1310, 1310, 1310};
  for (std::size_t i = 0; i < 8; ++i) {
    SncNowSet(times[i]);
    SncClient c = Holding(pool, 200 + static_cast<std::uint32_t>(i));
    SncCleanState(&context_, &c, false);
    EXPECT_EQ(pool.firstUnstableFailure, windows[i]) << i;
  }
  EXPECT_EQ(pool.unstable, 0);
  // The losses at 1320, 1330 and 1340 count; the one at 1310 opened the window, and the two
  // counted in the old window are gone.
  EXPECT_EQ(pool.numUnstableLost, 3u);
}

// The pass over the frame's list of engine sessions.
class SessionPassTest : public PassTest {
 protected:
  void SetUp() override {
    PassTest::SetUp();
    // The key is the record's descriptor pointer itself, as the frame keys it.
    ASSERT_EQ(MV_ListCreate(&list_, sizeof(TrSysConnection::desc),  // NOLINT(bugprone-sizeof-expression)
                            sizeof(TrSysConnection), MV_LIST_UNIQUE, MV_ListCompareBytes, nullptr),
              0u);
    // SncTrIterative is given the session list but no context, so the thread's context must be set
    // before the first pass.
    SncContextSet(&context_);
    SncNowSet(30000);
  }
  void TearDown() override {
    TrnDesc* id = nullptr;
    TrSysConnection rec{};
    for (MV_Status g = MV_ListGetFirst(list_, &id, &rec); g == 0; g = MV_ListGetNext(list_, &id, &rec)) {
      // A record whose session the pass has ended has a null app, and deleting null does nothing;
      // the clients of sessions still open are freed here.
      delete static_cast<SncClient*>(rec.app);
      (void)CloseTrLite(&rec.trh);
      (void)TrnDescDestroy(&rec.desc);
    }
    (void)MV_ListDestroy(&list_);
    if (engine_ != TR_NULL) (void)CloseTrLite(&engine_);
    (void)TrnDescDestroy(&engineEnd_);
    // The context is a member of the fixture, so the thread must not keep its address after the
    // test.
    SncContextSet(nullptr);
    PassTest::TearDown();
  }

  // A session accepted this round, as the frame adds it.
  void Accept(std::int64_t peerUid = ::geteuid()) {
    TrnDesc* daemonEnd = nullptr;
    ASSERT_EQ(TrnDescExchangePair(&daemonEnd, &engineEnd_), 0u);
    // The pipe joins two ends of this process, so another user is played by overwriting the id
    // before the first pass looks at it.
    daemonEnd->peerUid = peerUid;
    TrParams p{};
    p.min_blocksiz = 1024;
    p.max_blocksiz = 32768;
    p.def_blocksiz = 1024;
    p.blocksiz = 1024;
    TrSysConnection rec{};
    rec.desc = daemonEnd;
    rec.inUse = 1;
    rec.watch = 1;
    // The first pass over a fresh record creates its SncClient and clears the mark, which is why
    // the tests run one pass before they use the client.
    rec.fresh = 1;
    // Both ends are opened one after the other on this thread, so neither may wait for a handshake
    // from the other.
    ASSERT_EQ(OpenTr(&rec.trh, SncStructTableGet, daemonEnd, TR_PROTO_UNIX, &p, TR_SLAVE | TR_NO_HANDSHAKE), 0u);
    ASSERT_EQ(OpenTr(&engine_, SncStructTableGet, engineEnd_, TR_PROTO_UNIX, &p, TR_MASTER | TR_NO_HANDSHAKE), 0u);
    ASSERT_EQ(MV_ListAddTo(list_, &daemonEnd, &rec), 0u);
    key_ = daemonEnd;
  }
  // Gives a copy of the record, so it must be read again after each pass, and a change to it
  // reaches the list only through MV_ListChangeData. What app and trh point to is shared with the
  // list.
  TrSysConnection Rec() {
    TrSysConnection rec{};
    EXPECT_EQ(MV_ListGet(list_, &key_, &rec), 0u);
    return rec;
  }
  // One pass, with the session marked readable as the frame marks it.
  std::int32_t Pass(bool readable) {
    TrSysConnection rec = Rec();
    rec.ready = readable ? 1 : 0;
    EXPECT_EQ(MV_ListChangeData(list_, &key_, nullptr, &rec), 0u);
    std::int32_t wait = -2;
    EXPECT_EQ(SncTrIterative(readable ? 1 : 0, list_, "here", 0, 0xFFFFFFFF, &wait), 0u);
    return wait;
  }

  MV_ListHandle list_ = nullptr;
  TrnDesc* key_ = nullptr;
  // Belongs to the fixture, while the daemon's end belongs to the record in the list; a test may
  // destroy it early to play an engine that is gone.
  TrnDesc* engineEnd_ = nullptr;
  TrHandle engine_ = TR_NULL;
};

TEST_F(SessionPassTest, SessionThatClosesWhileHoldingGivesTheConnectionBack) {
  SncService& pool = AddPool("127.0.0.1", "peer1", "kaleng,2");
  AddConnection(pool);
  Accept();
  EXPECT_EQ(Pass(false), -1);
  auto* client = static_cast<SncClient*>(Rec().app);
  ASSERT_NE(client, nullptr) << "the new session's record";
  EXPECT_EQ(Rec().fresh, 0u);
  EXPECT_EQ(Rec().trh->recv_timeout.sec, SNC_SESSION_TIMEOUT) << "the section set none";
  EXPECT_EQ(Rec().trh->send_timeout.sec, SNC_SESSION_TIMEOUT);
  *client = Holding(pool, 3);

  ASSERT_EQ(CloseTr(&engine_), 0u);  // the engine ends the session with the close code
  EXPECT_EQ(Pass(true), 30) << "the replacement is due: the pool's connect_timeout";
  const TrSysConnection rec = Rec();
  EXPECT_EQ(rec.closeA, 1u);
  // The pass has let go of the client, so the pointer taken above must not be used any more.
  EXPECT_EQ(rec.app, nullptr);
  EXPECT_TRUE(pool.inprocess.empty());
  EXPECT_TRUE(pool.connectionlist.empty());
  EXPECT_EQ(pool.numToConnect, 1u);
  EXPECT_NE(Log().find("Found dead connection"), std::string::npos);
}

// The engine gives a lent connection back as broken (Free, mode 1): it is
// answered 0, closed, counted as a dead free and replaced; the session goes on.
TEST_F(SessionPassTest, BrokenLentConnectionIsClosedAndReplaced) {
  SncService& pool = AddPool("127.0.0.1", "peer1", "kaleng,2");
  // Two connections, one to lend and one that stays free, to show that only the reported one is
  // closed.
  AddConnection(pool);
  AddConnection(pool);
  Accept();
  (void)Pass(false);
  ASSERT_EQ(SncSendRequest(engine_, SncConnectReq{0, 77}), 0u);
  (void)Pass(true);
  // The status starts as 1, so the 0 checked below can only come from the reply.
  SncStatusReply reply{1};
  ASSERT_EQ(SncReadReply(engine_, &reply), 0u);
  ASSERT_EQ(reply.status, 0u);
  auto* client = static_cast<SncClient*>(Rec().app);
  ASSERT_NE(client, nullptr);
  const SncClient held = Holding(pool, 12);
  // Only the fields of the grant are copied, so what the connect request stored in the client
  // stays as it is.
  client->dotted = held.dotted;
  client->serviceId = held.serviceId;
  client->granted = 1;
  client->resourceId = 12;
  client->sfd = held.sfd;

  ASSERT_EQ(SncSendRequest(engine_, SncFreeReq{SNC_FREE_BROKEN, 12}), 0u);
  EXPECT_EQ(Pass(true), 30) << "the replacement is due";
  reply.status = 1;
  ASSERT_EQ(SncReadReply(engine_, &reply), 0u);
  EXPECT_EQ(reply.status, 0u);
  EXPECT_EQ(Rec().closeA + Rec().closeB, 0u) << "the session goes on";
  EXPECT_EQ(client->granted, 0);
  EXPECT_TRUE(pool.inprocess.empty());
  EXPECT_EQ(pool.connectionlist.size(), 1u);
  EXPECT_EQ(pool.freesfdlist.size(), 1u);
  EXPECT_EQ(pool.numToConnect, 1u);
  EXPECT_EQ(pool.freeDeadCount, 1u);
  EXPECT_EQ(pool.firstUnstableFailure, 30000u) << "counted as a loss";
}

// A request cut short cannot be answered: the session ends, the pass goes on.
TEST_F(SessionPassTest, RequestCutShortEndsTheSession) {
  Accept();
  (void)Pass(false);
  std::uint32_t mode = 0;
  TrHeader h{SNC_FREE, 0, 0};
  // A complete free request carries a mode and a resource id; this one ends after the mode.
  ASSERT_EQ(PutTrRequestVarg(engine_, &h, TrPutStruct<I_U32>(&mode)), 0u);  // no resource id
  (void)Pass(true);
  EXPECT_EQ(Rec().closeB, 1u);
  EXPECT_EQ(Rec().app, nullptr);
  EXPECT_NE(Log().find("Kalsncd: Client is dead"), std::string::npos);
}

TEST_F(SessionPassTest, DeadSessionGivesItsReservedSocketBack) {
  SncService& pool = AddPool("127.0.0.1", "peer1", "kaleng,2");
  AddConnection(pool);
  Accept();
  (void)Pass(false);
  auto* client = static_cast<SncClient*>(Rec().app);
  ASSERT_NE(client, nullptr);
  client->connected = 1;
  client->dotted = "127.0.0.1";
  client->serviceId = "kaleng,2";
  client->waiting = 1;
  client->requestId = 8;
  pool.waiting.push_back(SncWaitingEntry{8, 77, SNC_NO_SOCKET});
  // Nothing is readable in this pass, yet it still serves the queue: the waiting entry gets the
  // free socket. No connection has to be opened, so the wait stays -1.
  EXPECT_EQ(Pass(false), -1);
  EXPECT_EQ(pool.waiting.front().sfd, pool.connectionlist.front().sfd) << "the queue reserved the free one";
  EXPECT_TRUE(pool.freesfdlist.empty());

  (void)CloseTrLite(&engine_);
  (void)TrnDescDestroy(&engineEnd_);  // gone without the close code
  (void)Pass(true);
  const TrSysConnection rec = Rec();
  // An engine that goes without the close code ends in closeB, whereas the close code in the test
  // above sets closeA.
  EXPECT_EQ(rec.closeB, 1u);
  EXPECT_EQ(rec.app, nullptr);
  EXPECT_TRUE(pool.waiting.empty());
  EXPECT_EQ(pool.freesfdlist.size(), 1u);
  EXPECT_NE(Log().find("Kalsncd: Client is dead"), std::string::npos);
}

TEST_F(SessionPassTest, SessionOfAnotherUserIsClosedAtOnce) {
  // The next user id is a different user. Only the highest id wraps to 0, and 2 is used then, so
  // the peer never becomes root.
  Accept(::geteuid() + 1 == 0 ? 2 : ::geteuid() + 1);
  (void)Pass(false);
  EXPECT_EQ(Rec().closeA, 1u);
  EXPECT_EQ(Rec().app, nullptr);
  EXPECT_NE(Log().find("SncTrIterative: untrusted peer"), std::string::npos);
}

TEST_F(SessionPassTest, RequestOutsideTheProtocolIsNotAnswered) {
  Accept();
  (void)Pass(false);
  TrHeader h{SNC_STATSGET + 1, 0, 0};
  ASSERT_EQ(PutTrRequest(engine_, &h), 0u);
  (void)Pass(true);
  const TrSysConnection rec = Rec();
  EXPECT_EQ(rec.closeA, 0u);
  EXPECT_EQ(rec.closeB, 0u);
  EXPECT_NE(rec.app, nullptr) << "the session goes on";
  std::uint8_t byte = 0;
  std::uint32_t len = 1;
  // The pass is over, so an answer would already be in the pipe; 200 ms without a byte shows that
  // there is none.
  EXPECT_EQ(TrnDescRead(engineEnd_, &byte, &len, 0, 200'000), PIPE_READ_TIMEOUT) << "no answer";
}

}  // namespace
