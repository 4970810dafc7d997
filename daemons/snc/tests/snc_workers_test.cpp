// The workers on a context built here: pools whose connections are socket
// pairs (the daemon holds one end, the test the other, so that a closed
// connection shows as the end of the test's stream), no network, no process.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pl/ipc.h"
#include "pl/net.h"
#include "protocol/snc_status.h"
#include "protocol/snc_wire.h"
#include "protocol/tr.h"
#include "protocol/trn.h"
#include "snc_fixture.h"
#include "snc_workers.h"
#include "sncd_status.h"

namespace {

// Times in the tests are set relative to this fixed clock, so the figures worked out from them are
// exact: a failure at kNow - 100 with a wait of 240 leaves 140 seconds to the retry.
constexpr std::uint32_t kNow = 1'000'000;
constexpr const char* kHost = "10.0.0.1";
constexpr const char* kService = "kaleng,12";

// Starts each test with one host and one pool that has no connection yet. The tests hold host_,
// pool_ and references to added pools while more hosts and pools are appended, so hostlist and
// servicelist must be containers that do not move their elements when they grow.
class SncWorkers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock and the id counters are set without a context, so they are shared state that
    // outlives ctx_. They must be set again here, or the ids and times a test expects would depend
    // on the tests that ran before it.
    SncNowSet(kNow);
    // Two separate counters, one for lent connections and one for queued requests. Starting from
    // 0, the first id handed out by each is 1.
    SncIdCountersSet(0, 0);
    ctx_.max_socket = SNC_DESCRIPTOR_LIMIT;
    host_ = &AddHost(kHost, "peer1");
    pool_ = &AddPool(*host_, kService);
  }

  // Closes the daemon's ends still listed in the pools, then the test's ends. Connections that a
  // worker closed have left connectionlist by then, so their numbers are not closed a second time.
  void TearDown() override {
    for (SncHost& h : ctx_.hostlist) {
      for (SncService& s : h.servicelist) {
        for (SncConnectionEntry& e : s.connectionlist) {
          // With a session, the descriptor is reached through the session handle, so it has to be
          // destroyed before the handle goes to CloseTrLite. Without a session there is just the
          // bare socket.
          if (e.trh != TR_NULL) {
            (void)TrnDescDestroy(&e.trh->sfd);
            (void)CloseTrLite(&e.trh);
          } else {
            (void)pl::close_socket(e.sfd);
          }
        }
      }
    }
    for (const auto& [sfd, far] : far_) (void)pl::close_socket(far);
    // The clock is not part of ctx_, so kNow would otherwise stay set for later tests in the same
    // process.
    SncNowSet(0);
  }

  // Returns the copy inside the list, not the local object, so that changes made through the
  // reference reach the context.
  SncHost& AddHost(const char* dotted, const char* name) {
    SncHost h;
    h.dotted = dotted;
    h.hostName = name;
    ctx_.hostlist.push_back(h);
    return ctx_.hostlist.back();
  }

  // A new pool has settings but no connection, and requests to it answer SNC_NO_CONNECTION until
  // AddConnection marks it connected.
  static SncService& AddPool(SncHost& host, const char* id, const char* version = "A.02.58") {
    SncService s;
    s.serviceId = id;
    s.nodeId = 12;
    s.version = version;
    // The statistics count down from this: an attempt started 10 seconds ago has 20 left.
    s.connect_timeout = 30;
    s.sendCleanupTimeout = 1000;
    s.recvCleanupTimeout = 1000;
    // Held in seconds, here 3840, while KALSNC_Configure takes its maximum wait in minutes.
    s.maxWaitBeforeRetry = 64 * 60;
    s.params.recv_timeout = 60;
    // The four block sizes all differ, so a lend that reports 4096 can only have taken its value
    // from blocksiz and not from the default or one of the limits.
    s.params.min_blocksiz = 1024;
    s.params.blocksiz = 4096;  // agreed with the remote engine
    s.params.def_blocksiz = 16384;
    s.params.max_blocksiz = 32768;
    host.servicelist.push_back(s);
    return host.servicelist.back();
  }

  // A free pooled connection; with a session, the pool knows its address kind.
  int AddConnection(SncService& pool, bool withSession = false) {
    int fds[2] = {-1, -1};
    EXPECT_TRUE(pl::pipe_pair(fds));
    // The first end goes to the pool as the daemon's socket, and the second stays with the test.
    // The entry starts without a session.
    SncConnectionEntry e{fds[0], TR_NULL};
    if (withSession) {
      TrnDesc* d = nullptr;
      EXPECT_EQ(TrnDescFromFileDescriptor(&d, DESC_PIPE, fds[0]), 0u);
      // Nothing answers at the far end, which the test merely holds, so the session has to be
      // opened without a handshake.
      EXPECT_EQ(OpenTr(&e.trh, nullptr, d, TR_PROTO_UNIX, &pool.params, TR_MASTER | TR_NO_HANDSHAKE), 0u);
    }
    // These steps belong together: the entry, the place in the free list, the count and the
    // connected flag describe one free connection. The workers read them separately, so leaving
    // one out gives a pool that contradicts itself.
    pool.connectionlist.push_back(e);
    pool.freesfdlist.push_back(fds[0]);
    ++pool.numConnect;
    pool.connected = 1;
    // Keyed by the daemon's socket number. If the system gives a closed number out again, the new
    // pair replaces the old entry, so ask Closed about a socket before opening further
    // connections.
    far_[fds[0]] = fds[1];
    return fds[0];
  }

  // Whether the daemon's end of the connection was closed.
  bool Closed(int sfd) {
    // A read of 0 bytes means the other end was closed. While it is open with nothing sent,
    // recv_some has to return something other than 0, which the checks for a connection still open
    // rely on.
    char c = 0;
    return pl::recv_some(far_.at(sfd), &c, 1) == 0;
  }

  // A worker gives two results: the return value tells the daemon how the call went, and the
  // answer is the status meant for the client. The helpers expect a return of 0 and hand back the
  // answer. They preset the answer to 1, so a worker that leaves it unwritten is noticed where 0
  // is expected.
  SncClient Connected(std::uint32_t threadId) {
    SncClient c;
    MV_Status answer = 1;
    EXPECT_EQ(KALSNC_Connect(ctx_, c, 0, threadId, &answer), 0u);
    EXPECT_EQ(answer, 0u);
    return c;
  }

  // Without out, the lend goes to a local that is dropped. The client still remembers its resource
  // or request id, which is enough to free or cancel later.
  MV_Status Request(SncClient& c, std::uint32_t type, SncLend* out = nullptr, const std::string& host = kHost,
                    const std::string& service = kService, const std::string& version = "") {
    SncLend lend;
    MV_Status answer = 1;
    EXPECT_EQ(KALSNC_Request(ctx_, c, type, host, service, version, out != nullptr ? out : &lend, &answer), 0u);
    return answer;
  }

  MV_Status Check(SncClient& c, std::uint32_t requestId, SncLend* out = nullptr) {
    SncLend lend;
    MV_Status answer = 1;
    EXPECT_EQ(KALSNC_CheckRequest(ctx_, c, 0, requestId, out != nullptr ? out : &lend, &answer), 0u);
    return answer;
  }

  MV_Status Cancel(SncClient& c, std::uint32_t requestId) {
    MV_Status answer = 1;
    EXPECT_EQ(KALSNC_CancelRequest(ctx_, c, 0, requestId, &answer), 0u);
    return answer;
  }

  // Gives the connection back in mode 0, as one in working order. The broken mode has a different
  // return value, so tests of it call KALSNC_Free directly.
  MV_Status Free(SncClient& c, std::uint32_t resourceId) {
    MV_Status answer = 1;
    EXPECT_EQ(KALSNC_Free(ctx_, c, 0, resourceId, &answer), 0u);
    return answer;
  }

  // An empty host with a service means that service on every host, and both empty means all pools.
  // maxWait is in minutes, and 0 leaves the pool's value alone.
  MV_Status Configure(SncClient& c, std::uint32_t op, const std::string& host, const std::string& service,
                      std::uint32_t count, std::uint32_t maxWait = 0) {
    MV_Status answer = 1;
    EXPECT_EQ(KALSNC_Configure(ctx_, c, op, host, service, count, maxWait, &answer), 0u);
    return answer;
  }

  // Request ids from the front of the queue to the back, so a comparison checks the order as well
  // as the content.
  static std::vector<std::uint32_t> Queue(const SncService& pool) {
    std::vector<std::uint32_t> ids;
    for (const SncWaitingEntry& e : pool.waiting) ids.push_back(e.requestId);
    return ids;
  }

  SncContext ctx_;
  SncHost* host_ = nullptr;
  SncService* pool_ = nullptr;
  std::map<int, int> far_;
};

// The client state table: every request from each of the four states.
TEST_F(SncWorkers, ClientStateTable) {
  // The trace prints these as numbers counted from 0, so "state 2 op 3" is a check by a waiting
  // client.
  enum State { kNotConnected, kIdle, kWaiting, kLent };
  enum Op { kConnect, kDisconnect, kRequest, kCheck, kCancel, kFree, kConfigure, kStats };
  struct Case {
    State state;
    Op op;
    MV_Status answer;
  } cases[] = {
      {kNotConnected, kConnect, 0},
      {kNotConnected, kDisconnect, SNC_STATE},
      {kNotConnected, kRequest, SNC_STATE},
      {kNotConnected, kCheck, SNC_STATE},
      {kNotConnected, kCancel, SNC_STATE},
      {kNotConnected, kFree, SNC_STATE},
      {kNotConnected, kConfigure, SNC_STATE},
      {kNotConnected, kStats, SNC_STATE},
      {kIdle, kConnect, SNC_STATE},
      {kIdle, kDisconnect, 0},
      {kIdle, kRequest, SNC_QUEUED},
      {kIdle, kCheck, SNC_STATE},
      {kIdle, kCancel, SNC_STATE},
      {kIdle, kFree, SNC_STATE},
      {kWaiting, kConnect, SNC_STATE},
      {kWaiting, kDisconnect, SNC_STATE},
      {kWaiting, kRequest, SNC_STATE},
      {kWaiting, kCheck, SNC_NO_FREE},
      {kWaiting, kCancel, 0},
      {kWaiting, kFree, SNC_STATE},
      {kLent, kConnect, SNC_STATE},
      {kLent, kDisconnect, SNC_STATE},
      {kLent, kRequest, SNC_STATE},
      {kLent, kCheck, SNC_STATE},
      {kLent, kCancel, SNC_STATE},
      {kLent, kFree, 0},
  };
  // The pool's one connection is lent to another session, so a request waits.
  AddConnection(*pool_);
  // This session holds the connection between cases. That is what makes a queued request stay
  // queued and a check answer SNC_NO_FREE.
  SncClient other = Connected(99);
  ASSERT_EQ(Request(other, SNC_MODE_NOW), 0u);

  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " op " << c.op);
    SncClient client;
    SncLend lend;
    if (c.state != kNotConnected) client = Connected(7);
    if (c.state == kWaiting) {
      ASSERT_EQ(Request(client, SNC_MODE_QUEUE_END, &lend), SNC_QUEUED);
    }
    if (c.state == kLent) {
      // Lend it the other session's connection for this case.
      ASSERT_EQ(Free(other, other.resourceId), 0u);
      ASSERT_EQ(Request(client, SNC_MODE_NOW, &lend), 0u);
    }
    // Taken after the client was brought into its state and before the operation, so a refusal can
    // be compared field by field.
    const SncClient before = client;
    MV_Status answer = 1;
    std::uint32_t t1 = 0, t2 = 0;
    std::vector<SncStatsEntry> records;
    switch (c.op) {
      // Connects with thread id 8 while the client was set up with 7. A refused connect that still
      // stored the id would show in the comparison below.
      case kConnect: ASSERT_EQ(KALSNC_Connect(ctx_, client, 0, 8, &answer), 0u); break;
      case kDisconnect: ASSERT_EQ(KALSNC_Disconnect(ctx_, client, 0, &answer), 0u); break;
      case kRequest: answer = Request(client, SNC_MODE_QUEUE_END); break;
      // In states without a queued request the id passed here is 0. The expected answer is still
      // SNC_STATE and not SNC_UNKNOWN_REQUEST, so the client's state is judged before the id.
      case kCheck: answer = Check(client, lend.requestId); break;
      case kCancel: answer = Cancel(client, lend.requestId); break;
      case kFree: answer = Free(client, lend.resourceId); break;
      case kConfigure: answer = Configure(client, SNC_CONFIG_RETRY_NOW, "", "", 0); break;
      case kStats: ASSERT_EQ(KALSNC_StatsGet(ctx_, client, 0, &t1, &t2, &records, &answer), 0u); break;
    }
    EXPECT_EQ(answer, c.answer);
    if (c.answer == SNC_STATE) {
      // A refusal leaves the client as it was, its thread id included.
      EXPECT_EQ(client.connected, before.connected);
      EXPECT_EQ(client.waiting, before.waiting);
      EXPECT_EQ(client.granted, before.granted);
      EXPECT_EQ(client.threadId, before.threadId);
    }
    // Back to one connection lent to the other session, nothing queued.
    if (client.waiting != 0) {
      ASSERT_EQ(Cancel(client, client.requestId), 0u);
    }
    // The client must give the connection back before the other session asks for it again, because
    // the pool has just this one and SNC_MODE_NOW does not wait.
    if (client.granted != 0) {
      ASSERT_EQ(Free(client, client.resourceId), 0u);
    }
    if (other.granted == 0) {
      ASSERT_EQ(Request(other, SNC_MODE_NOW), 0u);
    }
    ASSERT_EQ(pool_->inprocess.size(), 1u);
    ASSERT_TRUE(pool_->waiting.empty());
  }
}

TEST_F(SncWorkers, BadModesAreRefused) {
  AddConnection(*pool_);
  SncClient c = Connected(7);
  SncLend lend;
  // Preset to 0 here, the opposite of the helpers, because a refusal is expected and an untouched
  // answer must not pass for one.
  MV_Status answer = 0;
  EXPECT_EQ(KALSNC_Connect(ctx_, c, 1, 7, &answer), 0u);
  EXPECT_EQ(answer, SNC_BAD_MODE);
  EXPECT_EQ(KALSNC_Disconnect(ctx_, c, 1, &answer), 0u);
  EXPECT_EQ(answer, SNC_BAD_MODE);
  EXPECT_EQ(Request(c, 3, &lend), SNC_BAD_MODE);
  // A refusal still fills in the lend: the socket is set to SNC_NO_SOCKET, so the caller does not
  // read a leftover number.
  EXPECT_EQ(lend.sfd, SNC_NO_SOCKET);
  EXPECT_EQ(KALSNC_Free(ctx_, c, 2, 0, &answer), 0u);
  EXPECT_EQ(answer, SNC_BAD_MODE);
  EXPECT_EQ(Configure(c, 8, "", "", 0), SNC_BAD_MODE);
  // The low bits are a valid operation, 2, but the operation is judged as a whole value and the
  // extra high bit makes it a bad mode.
  EXPECT_EQ(Configure(c, 0x40000002, "", "", 0), SNC_BAD_MODE);
  // Filled with values that are not empty, so the zeros and the empty list below prove that a
  // refused call clears its outputs.
  std::uint32_t t1 = 9, t2 = 9;
  std::vector<SncStatsEntry> records(1);
  EXPECT_EQ(KALSNC_StatsGet(ctx_, c, 4, &t1, &t2, &records, &answer), 0u);
  EXPECT_EQ(answer, SNC_BAD_MODE);
  EXPECT_EQ(t1, 0u);
  EXPECT_EQ(t2, 0u);
  EXPECT_TRUE(records.empty());
  // Every Connect and Disconnect counts, refused or not.
  EXPECT_EQ(ctx_.connectTotal, 2u);
  // The refused disconnect gives the 1 here. The 2 connects are the accepted one inside Connected
  // and the refused one with mode 1.
  EXPECT_EQ(ctx_.disconnectTotal, 1u);
  EXPECT_EQ(pool_->requestCount, 0u);
  EXPECT_EQ(pool_->freesfdlist.size(), 1u);
}

TEST_F(SncWorkers, RequestFindsItsPool) {
  // This host has kaldir but no kaleng pool, the reverse of the first. The refusals depend on the
  // form of the name: a missing "kaleng," with a number is an engine not configured, while kaldir
  // or a bare kaleng is an unknown service.
  SncHost& other = AddHost("10.0.0.2", "peer2");
  AddPool(other, "kaldir");
  AddConnection(*pool_);
  struct Case {
    const char* host;
    const char* service;
    MV_Status answer;
  } cases[] = {
      {"10.9.9.9", kService, SNC_UNKNOWN_HOST},  // no pool has the address
      {"", kService, SNC_UNKNOWN_HOST},          // no host text
      {"no-such-host.invalid", kService, SNC_UNKNOWN_HOST},
      {kHost, "kaleng,13", SNC_ENGINE_NOT_CONFIGURED},  // an engine the host does not pool
      {kHost, "kaldir", SNC_UNKNOWN_SERVICE},
      {kHost, "kaleng", SNC_UNKNOWN_SERVICE},
      {"10.0.0.2", kService, SNC_ENGINE_NOT_CONFIGURED},
      {"10.0.0.2", "kaldir", SNC_NO_CONNECTION},  // the pool exists but never connected
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.service);
    SncClient client = Connected(7);
    SncLend lend;
    // Asks with queueing allowed, so a refusal that still left a request behind would show in the
    // position, the request id or the waiting flag.
    EXPECT_EQ(Request(client, SNC_MODE_QUEUE_END, &lend, c.host, c.service), c.answer);
    EXPECT_EQ(lend.position, 0u);
    EXPECT_EQ(lend.requestId, 0u);
    EXPECT_EQ(client.waiting, 0u);
  }
  EXPECT_EQ(pool_->freesfdlist.size(), 1u);
  EXPECT_EQ(pool_->requestCount, 0u);
}

// The pool's version must be at least the one asked for; an empty one asks for none.
TEST_F(SncWorkers, VersionCheck) {
  pool_->version = "A.02.50";
  AddConnection(*pool_);
  // The letter outweighs the major number and that outweighs the minor, so B.01.00 is newer than
  // A.02.50. A.2.50 would be equal by its numbers, but it is not in the two-digit form and is
  // refused too.
  struct Case {
    const char* wanted;
    MV_Status answer;
  } cases[] = {
      {"A.02.58", SNC_VERSION},
      {"A.03.00", SNC_VERSION},
      {"B.01.00", SNC_VERSION},
      {"A.2.50", SNC_VERSION},
      {"A.02.40", 0},
      {"A.02.50", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    SncClient client = Connected(7);
    SncLend lend;
    EXPECT_EQ(Request(client, SNC_MODE_NOW, &lend, kHost, kService, c.wanted), c.answer);
    if (c.answer == 0) {
      EXPECT_NE(lend.sfd, SNC_NO_SOCKET);
      // The pool has one connection, so it must be back before the next case that expects a lend.
      ASSERT_EQ(Free(client, lend.resourceId), 0u);
    } else {
      EXPECT_EQ(lend.sfd, SNC_NO_SOCKET);
    }
  }
}

TEST_F(SncWorkers, LendAndGiveBack) {
  // Only the first connection has a session. The address kind expected below is therefore known
  // from the connection that is lent first.
  const int first = AddConnection(*pool_, true);
  const int second = AddConnection(*pool_);
  SncClient a = Connected(7);
  SncLend lend;
  ASSERT_EQ(Request(a, SNC_MODE_NOW, &lend), 0u);
  EXPECT_EQ(lend.sfd, first);
  EXPECT_EQ(lend.resourceId, 1u);
  EXPECT_EQ(lend.position, 0u);
  EXPECT_EQ(lend.requestId, 0u);
  EXPECT_EQ(lend.addressKind, SNC_ADDRESS_PIPE);
  EXPECT_EQ(lend.params.blocksiz, 4096u);
  EXPECT_EQ(a.granted, 1u);
  EXPECT_EQ(a.sfd, first);
  ASSERT_EQ(pool_->inprocess.size(), 1u);
  EXPECT_EQ(pool_->inprocess.front().clientThreadId, 7u);
  EXPECT_EQ(pool_->freesfdlist, std::list<int>{second});
  EXPECT_EQ(pool_->requestCount, 1u);

  // An id that belongs to no lent connection is refused, and the client keeps its grant, as the
  // proper Free right after it shows.
  EXPECT_EQ(Free(a, 5), SNC_UNKNOWN_RESOURCE);
  ASSERT_EQ(Free(a, lend.resourceId), 0u);
  EXPECT_EQ(a.granted, 0u);
  EXPECT_EQ(a.sfd, SNC_NO_SOCKET);
  // Given back behind the one that was free before it.
  EXPECT_EQ(pool_->freesfdlist, (std::list<int>{second, first}));
  EXPECT_EQ(pool_->freeCount, 1u);
  EXPECT_FALSE(Closed(first));
}

// A free connection belongs to the queue while a request in it is unserved.
TEST_F(SncWorkers, QueueHasPriorityOverAFreeConnection) {
  AddConnection(*pool_);
  SncClient a = Connected(1), b = Connected(2), c = Connected(3);
  SncLend lentA, queuedB, queuedC;
  ASSERT_EQ(Request(a, SNC_MODE_NOW, &lentA), 0u);
  ASSERT_EQ(Request(b, SNC_MODE_QUEUE_END, &queuedB), SNC_QUEUED);
  EXPECT_EQ(queuedB.position, 1u);
  EXPECT_EQ(queuedB.requestId, 1u);
  ASSERT_EQ(Free(a, lentA.resourceId), 0u);
  // Giving a connection back does not hand it to the first in the queue. It lies in the free list
  // until the queue service reserves it, and that gap is what the requests below run into.
  ASSERT_EQ(pool_->freesfdlist.size(), 1u);

  // One connection is free but b is still unserved, so c may not take it. Without this rule a
  // client that does not wait could overtake the queue again and again.
  EXPECT_EQ(Request(c, SNC_MODE_NOW), SNC_NO_FREE);
  EXPECT_EQ(pool_->freesfdlist.size(), 1u);
  EXPECT_EQ(Request(c, SNC_MODE_QUEUE_END, &queuedC), SNC_QUEUED);
  EXPECT_EQ(queuedC.position, 2u);
  EXPECT_EQ(Check(b, queuedB.requestId), SNC_NO_FREE);
  // Type 0 and a check that still waits are not requests the pool counts as queued.
  EXPECT_EQ(pool_->requestCount, 3u);
  // The check by b counts although it found nothing. The 3 requests above are the lend to a and
  // the queued ones of b and c; the refused SNC_MODE_NOW of c adds nothing.
  EXPECT_EQ(pool_->checkRequestCount, 1u);
}

TEST_F(SncWorkers, QueueAtTheFront) {
  AddConnection(*pool_);
  SncClient a = Connected(1), b = Connected(2), c = Connected(3), d = Connected(4);
  SncLend lb, lc, ld;
  ASSERT_EQ(Request(a, SNC_MODE_NOW), 0u);
  ASSERT_EQ(Request(b, SNC_MODE_QUEUE_END, &lb), SNC_QUEUED);
  ASSERT_EQ(Request(c, SNC_MODE_QUEUE_END, &lc), SNC_QUEUED);
  ASSERT_EQ(Request(d, SNC_MODE_QUEUE_FRONT, &ld), SNC_QUEUED);
  // Positions count from 1 at the front. Putting d there moves b from 1 to 2 and c from 2 to 3,
  // which their next checks report.
  EXPECT_EQ(ld.position, 1u);
  EXPECT_EQ(Queue(*pool_), (std::vector<std::uint32_t>{ld.requestId, lb.requestId, lc.requestId}));
  SncLend check;
  EXPECT_EQ(Check(b, lb.requestId, &check), SNC_NO_FREE);
  EXPECT_EQ(check.position, 2u);
  EXPECT_EQ(Check(c, lc.requestId, &check), SNC_NO_FREE);
  EXPECT_EQ(check.position, 3u);
  // 0 means the id is not in the queue, which is why positions start at 1.
  EXPECT_EQ(PositionInQueue(pool_->waiting, 77), 0u);
}

// A waiting request whose connection the queue reserved is lent at the
// client's next check.
TEST_F(SncWorkers, CheckTakesTheReservedConnection) {
  const int sfd = AddConnection(*pool_, true);
  SncClient a = Connected(1), b = Connected(2);
  SncLend la, lb;
  ASSERT_EQ(Request(a, SNC_MODE_NOW, &la), 0u);
  ASSERT_EQ(Request(b, SNC_MODE_QUEUE_END, &lb), SNC_QUEUED);
  // An unknown id is refused without ending b's own wait, and it is not counted, so the pool ends
  // with a check count of 1.
  EXPECT_EQ(Check(b, 99), SNC_UNKNOWN_REQUEST);
  ASSERT_EQ(Free(a, la.resourceId), 0u);
  // What the pass's queue service does.
  pool_->waiting.front().sfd = pool_->freesfdlist.front();
  // The number moves from the free list to the queue entry. If it stayed in both, the same
  // connection could be lent to two clients.
  pool_->freesfdlist.pop_front();

  SncLend got;
  ASSERT_EQ(Check(b, lb.requestId, &got), 0u);
  EXPECT_EQ(got.sfd, sfd);
  // The connection is the same as before, but the lend is a new one: a's was resource 1, so this
  // is 2.
  EXPECT_EQ(got.resourceId, 2u);
  EXPECT_EQ(got.position, 0u);
  EXPECT_EQ(got.addressKind, SNC_ADDRESS_PIPE);
  EXPECT_EQ(got.params.blocksiz, 4096u);
  EXPECT_EQ(b.waiting, 0u);
  EXPECT_EQ(b.requestId, 0u);
  EXPECT_EQ(b.granted, 1u);
  EXPECT_TRUE(pool_->waiting.empty());
  EXPECT_EQ(pool_->checkRequestCount, 1u);
}

// An id of another session's request or connection is refused and changes nothing.
TEST_F(SncWorkers, AnotherClientsIdChangesNothing) {
  AddConnection(*pool_);
  AddConnection(*pool_);
  SncClient a = Connected(1), b = Connected(2), c = Connected(3), d = Connected(4);
  SncLend la, lb, lc, ld;
  ASSERT_EQ(Request(a, SNC_MODE_NOW, &la), 0u);
  ASSERT_EQ(Request(b, SNC_MODE_NOW, &lb), 0u);
  ASSERT_EQ(Request(c, SNC_MODE_QUEUE_END, &lc), SNC_QUEUED);
  ASSERT_EQ(Request(d, SNC_MODE_QUEUE_END, &ld), SNC_QUEUED);

  // These ids exist but belong to other sessions, which answers SNC_FAILED. An id nobody holds
  // answers SNC_UNKNOWN_REQUEST or SNC_UNKNOWN_RESOURCE instead.
  EXPECT_EQ(Check(d, lc.requestId), SNC_FAILED);
  EXPECT_EQ(Cancel(d, lc.requestId), SNC_FAILED);
  EXPECT_EQ(Free(a, lb.resourceId), SNC_FAILED);

  EXPECT_EQ(Queue(*pool_), (std::vector<std::uint32_t>{lc.requestId, ld.requestId}));
  EXPECT_EQ(c.waiting + d.waiting, 2u);
  EXPECT_EQ(d.requestId, ld.requestId);
  EXPECT_EQ(a.granted + b.granted, 2u);
  EXPECT_EQ(a.resourceId, la.resourceId);
  EXPECT_EQ(pool_->inprocess.size(), 2u);
  EXPECT_TRUE(pool_->freesfdlist.empty());
  // Refused attempts are not counted. The counters are unsigned, so the sum is 0 only if each of
  // them is.
  EXPECT_EQ(pool_->checkRequestCount + pool_->cancelRequestCount + pool_->freeCount, 0u);
}

TEST_F(SncWorkers, CancelGivesTheReservedConnectionBack) {
  const int first = AddConnection(*pool_);
  const int second = AddConnection(*pool_);
  SncClient a = Connected(1), b = Connected(2), c = Connected(3);
  SncLend la, lb, lc;
  ASSERT_EQ(Request(a, SNC_MODE_NOW, &la), 0u);
  ASSERT_EQ(Request(b, SNC_MODE_NOW, &lb), 0u);
  ASSERT_EQ(Request(c, SNC_MODE_QUEUE_END, &lc), SNC_QUEUED);
  ASSERT_EQ(Free(a, la.resourceId), 0u);
  pool_->waiting.front().sfd = first;  // reserved for c
  // At this point the free list holds just the first connection, now reserved for c, so clearing
  // it removes exactly that one.
  pool_->freesfdlist.clear();
  ASSERT_EQ(Free(b, lb.resourceId), 0u);  // second is free now

  EXPECT_EQ(Cancel(c, 42), SNC_UNKNOWN_REQUEST);
  ASSERT_EQ(Cancel(c, lc.requestId), 0u);
  EXPECT_EQ(c.waiting, 0u);
  EXPECT_TRUE(pool_->waiting.empty());
  // The second connection was already free when the cancel came, and the reserved one is put
  // behind it, as with a normal Free.
  EXPECT_EQ(pool_->freesfdlist, (std::list<int>{second, first}));
  EXPECT_EQ(pool_->cancelRequestCount, 1u);
}

// While the pool shrinks, connections that come back are closed instead.
TEST_F(SncWorkers, ShrinkingPoolClosesWhatComesBack) {
  const int s1 = AddConnection(*pool_);
  const int s2 = AddConnection(*pool_);
  const int s3 = AddConnection(*pool_);
  SncClient a = Connected(1), b = Connected(2), c = Connected(3), d = Connected(4);
  SncLend la, lb, lc, ld;
  ASSERT_EQ(Request(a, SNC_MODE_NOW, &la), 0u);
  ASSERT_EQ(Request(b, SNC_MODE_NOW, &lb), 0u);
  ASSERT_EQ(Request(c, SNC_MODE_NOW, &lc), 0u);
  ASSERT_EQ(Request(d, SNC_MODE_QUEUE_END, &ld), SNC_QUEUED);
  // Set by hand in place of a configuration. Each connection closed on its return lowers both this
  // and numConnect: from 2 and 3 to 1 and 2 after a, then to 0 and 1 after b. With nothing left to
  // close, c's connection goes back to the free list.
  pool_->numToDisconnect = 2;

  ASSERT_EQ(Free(a, la.resourceId), 0u);  // closed
  EXPECT_TRUE(Closed(s1));
  EXPECT_EQ(pool_->numToDisconnect, 1u);
  EXPECT_EQ(pool_->numConnect, 2u);
  // A request that waits while the pool shrinks is dropped at its check.
  ASSERT_EQ(Check(d, ld.requestId), SNC_WITHDRAWN);
  EXPECT_EQ(d.waiting, 0u);
  EXPECT_EQ(d.requestId, 0u);
  EXPECT_TRUE(pool_->waiting.empty());
  // This has to come after the check by d. It brings numToDisconnect to 0, and the pool would then
  // no longer count as shrinking.
  ASSERT_EQ(Free(b, lb.resourceId), 0u);  // closed
  EXPECT_TRUE(Closed(s2));
  ASSERT_EQ(Free(c, lc.resourceId), 0u);  // free again
  EXPECT_FALSE(Closed(s3));
  EXPECT_EQ(pool_->freesfdlist, std::list<int>{s3});
  EXPECT_EQ(pool_->numToDisconnect, 0u);
  EXPECT_EQ(pool_->numConnect, 1u);
  EXPECT_EQ(pool_->connectionlist.size(), 1u);
}

// A reserved connection of a request dropped by a shrinking pool is closed.
TEST_F(SncWorkers, WithdrawnRequestClosesItsReservedConnection) {
  const int s1 = AddConnection(*pool_);
  SncClient a = Connected(1), b = Connected(2);
  SncLend la, lb;
  ASSERT_EQ(Request(a, SNC_MODE_NOW, &la), 0u);
  ASSERT_EQ(Request(b, SNC_MODE_QUEUE_END, &lb), SNC_QUEUED);
  ASSERT_EQ(Free(a, la.resourceId), 0u);
  pool_->waiting.front().sfd = s1;
  pool_->freesfdlist.clear();
  // The pool now owes one connection, and the only one it has is reserved for b. The withdrawal
  // settles the debt, which also empties the pool and marks it not connected.
  pool_->numToDisconnect = 1;
  SncLend got;
  ASSERT_EQ(Check(b, lb.requestId, &got), SNC_WITHDRAWN);
  EXPECT_EQ(got.sfd, SNC_NO_SOCKET);
  EXPECT_TRUE(Closed(s1));
  EXPECT_EQ(pool_->numToDisconnect, 0u);
  EXPECT_EQ(pool_->numConnect, 0u);
  EXPECT_EQ(pool_->connected, 0u);
}

// Free mode 1: answered 0; the pass releases the connection as dead.
TEST_F(SncWorkers, FreeBrokenLeavesTheReleaseToThePass) {
  AddConnection(*pool_);
  SncClient a = Connected(1), idle = Connected(2);
  SncLend la;
  ASSERT_EQ(Request(a, SNC_MODE_NOW, &la), 0u);
  // The idle client has nothing lent, and in mode 0 it would be refused with SNC_STATE. In the
  // broken mode both get the answer 0 with the return value SNCD_BROKEN_CONNECTION, which tells
  // the caller to do the release.
  for (SncClient* c : {&a, &idle}) {
    MV_Status answer = 1;
    EXPECT_EQ(KALSNC_Free(ctx_, *c, SNC_FREE_BROKEN, la.resourceId, &answer), SNCD_BROKEN_CONNECTION);
    EXPECT_EQ(answer, 0u);
  }
  // The grant stays in place and neither counter moves, because the worker itself releases nothing
  // here.
  EXPECT_EQ(a.granted, 1u);
  EXPECT_EQ(pool_->inprocess.size(), 1u);
  EXPECT_EQ(pool_->freeCount + pool_->freeDeadCount, 0u);
}

TEST_F(SncWorkers, PoolWithoutConnectionQueuesNothing) {
  SncClient a = Connected(1);
  EXPECT_EQ(Request(a, SNC_MODE_NOW), SNC_NO_CONNECTION);
  EXPECT_EQ(Request(a, SNC_MODE_QUEUE_END), SNC_NO_CONNECTION);
  EXPECT_EQ(Request(a, SNC_MODE_QUEUE_FRONT), SNC_NO_CONNECTION);
  EXPECT_TRUE(pool_->waiting.empty());
  EXPECT_EQ(a.waiting, 0u);
}

TEST_F(SncWorkers, IdsWrapAfter0xFFFFFFFE) {
  AddConnection(*pool_);
  // The next ids are 0xFFFFFFFE and then 1. 0xFFFFFFFF and 0 are skipped; a client without a
  // queued request has request id 0, so that value cannot name a real one.
  SncIdCountersSet(0xFFFFFFFDu, 0xFFFFFFFDu);
  SncClient a = Connected(1), b = Connected(2);
  std::vector<std::uint32_t> resources, requests;
  for (int i = 0; i < 3; ++i) {
    SncLend la, lb;
    ASSERT_EQ(Request(a, SNC_MODE_NOW, &la), 0u);
    ASSERT_EQ(Request(b, SNC_MODE_QUEUE_END, &lb), SNC_QUEUED);
    resources.push_back(la.resourceId);
    requests.push_back(lb.requestId);
    // Both steps are needed before the next round: b may not ask again while it waits, and a needs
    // the single connection back.
    ASSERT_EQ(Cancel(b, lb.requestId), 0u);
    ASSERT_EQ(Free(a, la.resourceId), 0u);
  }
  EXPECT_EQ(resources, (std::vector<std::uint32_t>{0xFFFFFFFEu, 1, 2}));
  EXPECT_EQ(requests, (std::vector<std::uint32_t>{0xFFFFFFFEu, 1, 2}));
}

// The engine's own name of its service, "zctzxz", reaches the kaleng pools.
TEST_F(SncWorkers, TheEnginesServiceNameNamesTheKalengPool) {
  AddConnection(*pool_);
  SncClient a = Connected(1), op = Connected(2);
  SncLend lend;
  ASSERT_EQ(Request(a, SNC_MODE_NOW, &lend, kHost, "zctzxz,12"), 0u);
  // The client stores the pool's own service name, not the one it asked with.
  EXPECT_EQ(a.serviceId, kService);
  ASSERT_EQ(Free(a, lend.resourceId), 0u);
  EXPECT_EQ(Configure(op, SNC_CONFIG_ADD, kHost, "zctzxz,12", 1), 0u);
  // The name is also translated when no host is given, so the two additions reach the same pool
  // and add up to 2.
  EXPECT_EQ(Configure(op, SNC_CONFIG_ADD, "", "zctzxz,12", 1), 0u);
  EXPECT_EQ(pool_->numToConnect, 2u);
  EXPECT_EQ(Request(a, SNC_MODE_NOW, &lend, kHost, "zctzxz,13"), SNC_ENGINE_NOT_CONFIGURED);
}

// Configure 4 with 0 on three connections, one lent: the free ones close at
// once, the lent one when it comes back.
TEST_F(SncWorkers, SetToZeroWithOneLent) {
  const int s1 = AddConnection(*pool_);
  const int s2 = AddConnection(*pool_);
  const int s3 = AddConnection(*pool_);
  SncClient a = Connected(1), op = Connected(2);
  SncLend la;
  ASSERT_EQ(Request(a, SNC_MODE_NOW, &la), 0u);
  ASSERT_EQ(la.sfd, s1);

  EXPECT_EQ(Configure(op, SNC_CONFIG_SET, kHost, kService, 0), 0u);
  EXPECT_TRUE(Closed(s2));
  EXPECT_TRUE(Closed(s3));
  EXPECT_EQ(pool_->numToDisconnect, 1u);
  // Cleared at once although one connection is still lent: a pool set to zero takes no more
  // requests while it waits for that one.
  EXPECT_EQ(pool_->connected, 0u);
  EXPECT_EQ(pool_->numConnect, 1u);
  EXPECT_EQ(pool_->numToConnect, 0u);

  ASSERT_EQ(Free(a, la.resourceId), 0u);
  EXPECT_TRUE(Closed(s1));
  EXPECT_EQ(pool_->numToDisconnect, 0u);
  EXPECT_EQ(pool_->numConnect, 0u);
  EXPECT_TRUE(pool_->connectionlist.empty());
  // Nobody is counted on a pool that is not connected.
  EXPECT_EQ(pool_->freeCount, 0u);
}

// Operations 2 to 5 on one pool.
TEST_F(SncWorkers, ModeConfigure) {
  // Removal uses up connections still to be opened before it closes free ones: 3 from 2 to open
  // and 2 free leaves 0 and 1. During an attempt, one of those to open is kept, so removing 2
  // leaves 1 and closes one. Lent connections are not cut off: setting 1 with 1 free and 2 lent
  // closes the free one and leaves 1 to close on return.
  struct Case {
    const char* name;
    std::uint32_t op, count;
    // The pool before the call. Free and lent connections together make numConnect, and toConnect
    // is what it still has to open.
    std::uint32_t free, lent, toConnect;
    // On an unstable pool toConnect is compared with the wanted count by itself: setting 5 with 2
    // connections gives 5 to open, where a stable pool gets 3. Removal then spares toConnect and
    // takes free connections.
    std::uint8_t connecting, unstable;
    MV_Status answer;
    std::uint32_t freeAfter, toConnectAfter, toDisconnectAfter;
  } cases[] = {
      {"remove more than free", SNC_CONFIG_REMOVE, 5, 2, 0, 0, 0, 0, SNC_TOO_FEW_FREE, 0, 0, 0},
      {"remove from those to open", SNC_CONFIG_REMOVE, 2, 2, 0, 3, 0, 0, 0, 2, 1, 0},
      {"remove what is to open and one free", SNC_CONFIG_REMOVE, 3, 2, 0, 2, 0, 0, 0, 1, 0, 0},
      {"remove while connecting", SNC_CONFIG_REMOVE, 2, 2, 0, 2, 1, 0, 0, 1, 1, 0},
      {"remove on an unstable pool", SNC_CONFIG_REMOVE, 1, 2, 0, 3, 0, 1, 0, 1, 3, 0},
      {"add", SNC_CONFIG_ADD, 3, 1, 0, 1, 0, 0, 0, 1, 4, 0},
      {"set higher", SNC_CONFIG_SET, 5, 1, 1, 1, 0, 0, 0, 1, 3, 0},
      {"set higher, unstable", SNC_CONFIG_SET, 5, 1, 1, 1, 0, 1, 0, 1, 5, 0},
      {"set equal", SNC_CONFIG_SET, 3, 1, 1, 1, 0, 0, 0, 1, 1, 0},
      {"set lower, lent stay until back", SNC_CONFIG_SET, 1, 1, 2, 0, 0, 0, 0, 0, 0, 1},
      {"retry now", SNC_CONFIG_RETRY_NOW, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A pool of its own for each case, behind pool_ in the list. It is taken off again at the end,
    // so no counts carry over.
    SncService& pool = AddPool(*host_, "kaleng,40");
    for (std::uint32_t i = 0; i < c.free + c.lent; ++i) AddConnection(pool);
    for (std::uint32_t i = 0; i < c.lent; ++i) {
      // The grants are written straight into the pool with no client behind them, which is enough
      // here because nothing is given back.
      pool.inprocess.push_back(SncGrantEntry{100 + i, 5, pool.freesfdlist.front()});
      pool.freesfdlist.pop_front();
    }
    pool.numToConnect = c.toConnect;
    pool.connecting = c.connecting;
    pool.unstable = c.unstable;
    // A failure with a running wait. Only "retry now" may clear it, and the other operations must
    // leave the 120 seconds as they are.
    pool.failing = 1;
    pool.lastFailure = kNow - 10;
    pool.waitBeforeRetry = 120;
    // Copied after the lent ones were taken out, because the worker changes the list and the order
    // is needed to tell which were closed.
    const std::vector<int> freeBefore(pool.freesfdlist.begin(), pool.freesfdlist.end());
    MV_Status answer = 1;
    ASSERT_EQ(KALSNC_ModeConfigure(ctx_, *host_, pool, c.op, c.count, 0, &answer), 0u);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(pool.freesfdlist.size(), c.freeAfter);
    EXPECT_EQ(pool.numToConnect, c.toConnectAfter);
    EXPECT_EQ(pool.numToDisconnect, c.toDisconnectAfter);
    // The first free ones are the ones closed.
    for (std::size_t i = 0; i < freeBefore.size(); ++i) {
      // With 2 free before and 1 after, index 0 must be closed and index 1 still open.
      EXPECT_EQ(Closed(freeBefore[i]), i < freeBefore.size() - c.freeAfter) << i;
    }
    EXPECT_EQ(pool.numConnect, c.freeAfter + c.lent);
    EXPECT_EQ(pool.failing, c.op == SNC_CONFIG_RETRY_NOW ? 0 : 1);
    EXPECT_EQ(pool.waitBeforeRetry, c.op == SNC_CONFIG_RETRY_NOW ? 0u : 120u);
    // TearDown walks the pools in ctx_ and this one is about to leave it, so its remaining sockets
    // are closed here.
    for (const SncConnectionEntry& e : pool.connectionlist) (void)pl::close_socket(e.sfd);
    host_->servicelist.pop_back();
  }
}

TEST_F(SncWorkers, ConfigureResetsCountersAndSetsTheMaximumWait) {
  AddConnection(*pool_);
  pool_->requestCount = 5;
  pool_->checkRequestCount = 4;
  pool_->cancelRequestCount = 3;
  pool_->freeCount = 2;
  pool_->freeDeadCount = 1;
  pool_->lastReset = 7;
  SncClient op = Connected(1);
  // The last argument is 2 minutes, stored as 120 seconds. It is applied along with the operation,
  // and the 0 in the second call below keeps it.
  EXPECT_EQ(Configure(op, SNC_CONFIG_RESET_COUNTERS, kHost, kService, 0, 2), 0u);
  EXPECT_EQ(pool_->requestCount + pool_->checkRequestCount + pool_->cancelRequestCount + pool_->freeCount +
                pool_->freeDeadCount,
            0u);
  EXPECT_EQ(pool_->lastReset, kNow);
  EXPECT_EQ(pool_->maxWaitBeforeRetry, 120u);
  EXPECT_EQ(Configure(op, 0, kHost, kService, 0, 0), 0u);
  EXPECT_EQ(pool_->maxWaitBeforeRetry, 120u);
}

// Which pools a configuration reaches: one, one service on every host, all.
TEST_F(SncWorkers, ConfigureReachesItsPools) {
  SncHost& second = AddHost("10.0.0.2", "peer2");
  SncService& p2 = AddPool(second, kService);
  SncService& p3 = AddPool(second, "kaleng,13");
  SncClient op = Connected(1);
  // Reads the pools afresh at each call, so one expression shows both which pools were reached and
  // which were left alone.
  auto targets = [&] { return std::vector<std::uint32_t>{pool_->numToConnect, p2.numToConnect, p3.numToConnect}; };
  EXPECT_EQ(Configure(op, SNC_CONFIG_ADD, "10.0.0.2", kService, 1), 0u);
  EXPECT_EQ(targets(), (std::vector<std::uint32_t>{0, 1, 0}));
  EXPECT_EQ(Configure(op, SNC_CONFIG_ADD, "", kService, 1), 0u);
  EXPECT_EQ(targets(), (std::vector<std::uint32_t>{1, 2, 0}));
  EXPECT_EQ(Configure(op, SNC_CONFIG_ADD, "", "", 1), 0u);
  EXPECT_EQ(targets(), (std::vector<std::uint32_t>{2, 3, 1}));

  // An empty service is accepted only together with an empty host: one host without a service is a
  // bad text, not "all pools of that host".
  struct Case {
    const char* host;
    const char* service;
    MV_Status answer;
  } refusals[] = {
      {kHost, "", SNC_BAD_TEXT},
      {"10.9.9.9", kService, SNC_UNKNOWN_HOST},
      {"no-such-host.invalid", kService, SNC_UNKNOWN_HOST},
      {kHost, "kaleng,13", SNC_ENGINE_NOT_CONFIGURED},
      {kHost, "kaldir", SNC_UNKNOWN_SERVICE},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(std::string(c.host) + " " + c.service);
    EXPECT_EQ(Configure(op, SNC_CONFIG_ADD, c.host, c.service, 1), c.answer);
  }
  EXPECT_EQ(targets(), (std::vector<std::uint32_t>{2, 3, 1}));
}

// Applying the count a re-read of the node records gathered.
TEST_F(SncWorkers, ResetKalsncContext) {
  // The gathered count is the total wanted. With 1 free and 1 lent, 5 wanted leaves 3 to open. For
  // fewer, those still to open go first, then free ones, and a lent one is closed on its return.
  // On an unstable pool the gathered count becomes the number to open, so 2 replaces 3.
  struct Case {
    const char* name;
    std::uint32_t gathered, free, lent, toConnect;
    std::uint8_t unstable;
    std::uint32_t toConnectAfter, freeAfter, toDisconnectAfter;
    std::uint8_t connectedAfter;
  } cases[] = {
      {"more wanted", 5, 1, 1, 1, 0, 3, 1, 0, 1},
      {"as many", 3, 1, 1, 1, 0, 1, 1, 0, 1},
      {"fewer: those to open first", 2, 1, 1, 1, 0, 0, 1, 0, 1},
      {"fewer: a free one closes", 1, 1, 1, 0, 0, 0, 0, 0, 1},
      {"none: the lent one closes when back", 0, 1, 1, 0, 0, 0, 0, 1, 0},
      {"unstable counts what is to open", 2, 0, 1, 3, 1, 2, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SncService& pool = AddPool(*host_, "kaleng,40");
    for (std::uint32_t i = 0; i < c.free + c.lent; ++i) AddConnection(pool);
    for (std::uint32_t i = 0; i < c.lent; ++i) {
      pool.inprocess.push_back(SncGrantEntry{100 + i, 5, pool.freesfdlist.back()});
      pool.freesfdlist.pop_back();
    }
    pool.numToConnect = c.toConnect;
    pool.unstable = c.unstable;
    pool.resetNumToConnect = c.gathered;
    // A leftover that must be replaced, not added to: the expected values afterwards are 0 or 1.
    pool.numToDisconnect = 9;
    ASSERT_EQ(ResetKalsncContext(ctx_, *host_, pool), 0u);
    EXPECT_EQ(pool.resetNumToConnect, 0u);
    EXPECT_EQ(pool.numToConnect, c.toConnectAfter);
    EXPECT_EQ(pool.freesfdlist.size(), c.freeAfter);
    EXPECT_EQ(pool.numToDisconnect, c.toDisconnectAfter);
    EXPECT_EQ(pool.connected, c.connectedAfter);
    for (const SncConnectionEntry& e : pool.connectionlist) (void)pl::close_socket(e.sfd);
    host_->servicelist.pop_back();
  }
  pool_->resetNumToConnect = 4;
  // Takes the context and not a single pool, and clears a gathered count that was not applied.
  ResetNumToConnect(ctx_);
  EXPECT_EQ(pool_->resetNumToConnect, 0u);
}

TEST_F(SncWorkers, StatsGet) {
  // Longer than the record's host field, which carries the first 64 characters.
  const std::string longName(70, 'h');
  SncHost& second = AddHost("10.0.0.2", longName.c_str());
  SncService& p2 = AddPool(second, "kaleng,13");
  AddPool(second, "kaldir");  // never connected: no record
  AddConnection(*pool_);
  AddConnection(*pool_);
  AddConnection(p2);
  SncClient a = Connected(1), b = Connected(2), c = Connected(3);
  SncLend la, lb, lc;
  ASSERT_EQ(Request(a, SNC_MODE_NOW, &la), 0u);
  ASSERT_EQ(Request(b, SNC_MODE_NOW, &lb), 0u);
  ASSERT_EQ(Request(c, SNC_MODE_QUEUE_END, &lc), SNC_QUEUED);
  // Together with the 2 open connections this gives the target of 4 in the record.
  pool_->numToConnect = 2;
  pool_->numConnectFail = 3;
  pool_->failing = 1;
  pool_->lastFailure = kNow - 100;
  // The failure was 100 seconds ago, so 140 of the 240 remain.
  pool_->waitBeforeRetry = 240;
  pool_->connecting = 1;
  pool_->lastForkTime = kNow - 10;
  // The record has one figure for connections given back, working or dead. None came back in order
  // here, so it shows these 2.
  pool_->freeDeadCount = 2;
  pool_->lastReset = 500;
  p2.connecting = 1;
  // 40 seconds is past the 30 allowed. The record shows 1 second left and not 0, so a reader can
  // still see that an attempt is under way.
  p2.lastForkTime = kNow - 40;  // past its time-out, still under way

  std::uint32_t connects = 0, disconnects = 0;
  std::vector<SncStatsEntry> records;
  MV_Status answer = 1;
  ASSERT_EQ(KALSNC_StatsGet(ctx_, a, SNC_STATS_LISTS, &connects, &disconnects, &records, &answer), 0u);
  ASSERT_EQ(answer, 0u);
  EXPECT_EQ(connects, 3u);
  EXPECT_EQ(disconnects, 0u);
  ASSERT_EQ(records.size(), 2u);
  // The last pool first.
  const SncStatsRecord& r2 = records[0].record;
  EXPECT_EQ(std::string(r2.host), longName.substr(0, 64));
  EXPECT_EQ(std::string(r2.service), "kaleng,13");
  EXPECT_EQ(r2.connectLeft, 1u);
  EXPECT_EQ(r2.numConnect, 1u);
  EXPECT_TRUE(records[0].queued.empty());

  const SncStatsRecord& r = records[1].record;
  EXPECT_EQ(std::string(r.host), "peer1");
  EXPECT_EQ(std::string(r.service), kService);
  EXPECT_EQ(r.numConnectFail, 3u);
  EXPECT_EQ(r.numWaiting, 1u);
  EXPECT_EQ(r.numLent, 2u);
  EXPECT_EQ(r.numConnect, 2u);
  EXPECT_EQ(r.numTarget, 4u);
  EXPECT_EQ(r.requestCount, 3u);
  EXPECT_EQ(r.freeCount, 2u);
  EXPECT_EQ(r.sinceFailure, 100u);
  EXPECT_EQ(r.retryLeft, 140u);
  EXPECT_EQ(r.connectLeft, 20u);
  EXPECT_EQ(r.maxWait, 64u * 60u);
  EXPECT_EQ(r.lastReset, 500u);
  ASSERT_EQ(records[1].queued.size(), 1u);
  EXPECT_EQ(records[1].queued[0].threadId, 3u);
  EXPECT_EQ(records[1].queued[0].id, lc.requestId);
  ASSERT_EQ(records[1].granted.size(), 2u);
  EXPECT_EQ(records[1].granted[0].threadId, 1u);
  EXPECT_EQ(records[1].granted[0].id, la.resourceId);
  EXPECT_EQ(records[1].granted[1].threadId, 2u);

  // Bit 0: the records carry the counters as reset by this call, the totals
  // the values before it.
  SncNowSet(kNow + 5);
  ASSERT_EQ(KALSNC_StatsGet(ctx_, a, SNC_STATS_RESET, &connects, &disconnects, &records, &answer), 0u);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].record.requestCount, 0u);
  EXPECT_EQ(records[1].record.freeCount, 0u);
  EXPECT_EQ(records[1].record.lastReset, kNow + 5);
  // The request of c is still queued; the list is empty because SNC_STATS_LISTS was not asked for.
  EXPECT_TRUE(records[1].queued.empty());
  // Still the 3 connects of a, b and c, while the context's own total is 0 after the call.
  EXPECT_EQ(connects, 3u);
  EXPECT_EQ(ctx_.connectTotal, 0u);
  EXPECT_EQ(pool_->requestCount, 0u);
  EXPECT_EQ(pool_->lastReset, kNow + 5);
}

// Operation 1 re-reads the node records and brings each pool it covers to
// the records' count: all pools, one service on every host, one pool.
using SncReRead = snctest::SncTest;

TEST_F(SncReRead, ConfigureOperation1AppliesTheRecords) {
  using snctest::Record;
  Ini("[SNC]\n");
  nodes_.records[1] = {Record(12, "peer1", "kaleng", 2), Record(13, "peer1", "kaleng", 2)};
  // Builds the host and its pools from the records, with their connections still to be opened.
  ASSERT_EQ(SncUpdateContext(&context_, SNC_UPDATE_STARTUP, nullptr, nullptr), 0u);
  SncHost& peer1 = context_.hostlist.front();
  SncService& twelve = peer1.servicelist.front();
  // Node 12's two connections are open and free.
  int fds[2][2];
  for (auto& pair : fds) {
    ASSERT_TRUE(pl::pipe_pair(pair));
    twelve.connectionlist.push_back(SncConnectionEntry{pair[0], TR_NULL});
    twelve.freesfdlist.push_back(pair[0]);
  }
  // Completes the picture of a pool that has opened what its record asked for. With numToConnect
  // left at 2 it would count as 4.
  twelve.numConnect = 2;
  twelve.numToConnect = 0;
  twelve.connected = 1;
  SncClient op;
  MV_Status answer = 1;
  ASSERT_EQ(KALSNC_Connect(context_, op, 0, 1, &answer), 0u);
  // Open plus still to be opened is the number a pool is heading for, and so what must match the
  // record.
  auto counts = [&] {
    std::vector<std::uint32_t> v;
    for (const SncService& s : peer1.servicelist) v.push_back(s.numConnect + s.numToConnect);
    return v;
  };

  // All: node 12 wants one now, node 14 is new.
  nodes_.records[1] = {Record(12, "peer1", "kaleng", 1), Record(13, "peer1", "kaleng", 2),
                       Record(14, "peer1", "kaleng", 3)};
  ASSERT_EQ(KALSNC_Configure(context_, op, SNC_CONFIG_REREAD, "", "", 0, 0, &answer), 0u);
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ(counts(), (std::vector<std::uint32_t>{1, 2, 3}));
  char c = 0;
  EXPECT_EQ(pl::recv_some(fds[0][1], &c, 1), 0);  // the first free one was closed
  EXPECT_NE(Log().find("Connection removed from peer1 (kaleng,12)"), std::string::npos);

  // One service on every host: only node 13's pool changes.
  nodes_.records[1] = {Record(12, "peer1", "kaleng", 5), Record(13, "peer1", "kaleng", 4),
                       Record(14, "peer1", "kaleng", 5)};
  // The records of nodes 12 and 14 were changed too, to 5 each, so 1 and 3 staying as they are
  // shows that the re-read applies just what was asked for.
  ASSERT_EQ(KALSNC_Configure(context_, op, SNC_CONFIG_REREAD, "", "kaleng,13", 0, 0, &answer), 0u);
  EXPECT_EQ(counts(), (std::vector<std::uint32_t>{1, 4, 3}));
  // One host and pool.
  ASSERT_EQ(KALSNC_Configure(context_, op, SNC_CONFIG_REREAD, "10.0.0.1", "kaleng,14", 0, 0, &answer), 0u);
  EXPECT_EQ(counts(), (std::vector<std::uint32_t>{1, 4, 5}));
  // The re-read must leave no gathered count behind, also in pools it did not cover, or a later
  // one would add to it.
  for (const SncService& s : peer1.servicelist) EXPECT_EQ(s.resetNumToConnect, 0u) << s.serviceId;

  for (const SncConnectionEntry& e : twelve.connectionlist) (void)pl::close_socket(e.sfd);
  for (auto& pair : fds) (void)pl::close_socket(pair[1]);
}

// With debug on, a refused request is followed by its line and the dump.
using SncWorkersDebug = snctest::SncTest;

TEST_F(SncWorkersDebug, RefusalsAreFollowedByTheDump) {
  context_.debug = true;
  SncClient c;
  MV_Status answer = 1;
  ASSERT_EQ(KALSNC_Connect(context_, c, 0, 1, &answer), 0u);
  SncLend lend;
  ASSERT_EQ(KALSNC_Request(context_, c, SNC_MODE_NOW, "10.9.9.9", "kaleng,12", "", &lend, &answer), 0u);
  EXPECT_EQ(answer, SNC_UNKNOWN_HOST);
  ASSERT_EQ(KALSNC_CheckRequest(context_, c, 0, 5, &lend, &answer), 0u);
  // A broken connection is answered 0 and is not a refusal, yet it gets its line in the log as
  // well.
  ASSERT_EQ(KALSNC_Free(context_, c, SNC_FREE_BROKEN, 6, &answer), SNCD_BROKEN_CONNECTION);
  const std::string log = Log();
  const char* lines[] = {"Request: host = 10.9.9.9\n         service = kaleng,12", "Check Request: requestid = 5",
                         "Free: resourceid = 6", "SncDumpContext: No host in context"};
  for (const char* line : lines) EXPECT_NE(log.find(line), std::string::npos) << line;
}

// No configuration takes the pools past the connection limit: an increase
// gets what is left, and a cut is logged with the pool.
using SncWorkersLimit = snctest::SncTest;

TEST_F(SncWorkersLimit, IncreasesStayWithinTheConnectionLimit) {
  context_.max_socket = 6;
  SncHost host;
  host.dotted = "10.0.0.1";
  host.hostName = "peer1";
  SncService twelve;
  twelve.serviceId = "kaleng,12";
  // Two open here and one to be opened in the other pool take 3 of the 6 places: planned
  // connections count against the limit like open ones.
  twelve.numConnect = 2;
  SncService thirteen;
  thirteen.serviceId = "kaleng,13";
  thirteen.numToConnect = 1;
  host.servicelist = {twelve, thirteen};
  context_.hostlist.push_back(host);
  // The list holds copies of the objects built above, so the checks have to go through references
  // into the context.
  SncHost& h = context_.hostlist.front();
  SncService& p12 = h.servicelist.front();
  SncService& p13 = h.servicelist.back();
  SncClient op;
  MV_Status answer = 1;
  ASSERT_EQ(KALSNC_Connect(context_, op, 0, 1, &answer), 0u);
  auto configure = [&](std::uint32_t operation, const char* service, std::uint32_t count) {
    MV_Status a = 1;
    EXPECT_EQ(KALSNC_Configure(context_, op, operation, "10.0.0.1", service, count, 0, &a), 0u);
    return a;
  };

  // An increase that is cut still answers 0. The caller sees no difference, and the log line is
  // what tells that 3 of 5 were granted.
  EXPECT_EQ(configure(SNC_CONFIG_ADD, "kaleng,12", 5), 0u);
  EXPECT_EQ(p12.numToConnect, 3u);  // 3 of 6 were taken
  EXPECT_NE(Log().find("Kalsncd: connection limit(6) reached: Host = peer1 (10.0.0.1)\n"
                       "         Service = kaleng,12\n"
                       "         5 more connections asked, 3 granted"),
            std::string::npos);
  // The pools now stand at 2 + 3 and 0 + 1, which is the full 6, so nothing can be added and this
  // one stays at 1.
  EXPECT_EQ(configure(SNC_CONFIG_SET, "kaleng,13", 4), 0u);
  EXPECT_EQ(p13.numToConnect, 1u);
  // Fewer for one pool leave room for another.
  EXPECT_EQ(configure(SNC_CONFIG_REMOVE, "kaleng,12", 2), 0u);
  // Removing 2 from the first pool left 4 places taken. Setting 4 asks for 3 more, and the 2 that
  // are left bring this pool from 1 to 3.
  EXPECT_EQ(configure(SNC_CONFIG_SET, "kaleng,13", 4), 0u);
  EXPECT_EQ(p13.numToConnect, 3u);
  // A re-read's count as well.
  p12.resetNumToConnect = 10;
  // The pool wants 10 and has 2 open and 1 planned. With 3 in the other pool the limit is already
  // reached, so it keeps its 1.
  ASSERT_EQ(ResetKalsncContext(context_, h, p12), 0u);
  EXPECT_EQ(p12.numToConnect, 1u);
  EXPECT_EQ(p12.numConnect + p12.numToConnect + p13.numConnect + p13.numToConnect, 6u);
}

TEST(SncVersions, ConvertAndCompare) {
  SncVersionTriple a, b;
  // The letter counts from A as 0. An empty text becomes 0, 0, 0, which no version is below, and
  // that is how a request without a version passes.
  ASSERT_EQ(VersionsConvert("A.02.50", "", &a, &b), 0u);
  EXPECT_EQ(a.letter, 0u);
  EXPECT_EQ(a.major, 2u);
  EXPECT_EQ(a.minor, 50u);
  EXPECT_EQ(b.letter + b.major + b.minor, 0u);
  // A text that is neither empty nor a version makes the whole conversion fail.
  EXPECT_NE(VersionsConvert("A.02.50", "x", &a, &b), 0u);
  EXPECT_TRUE(SncVersionAtLeast({0, 2, 50}, {0, 2, 50}));
  // A later part matters only when the earlier ones are equal, so even 99.99 under a lower letter
  // is older.
  EXPECT_TRUE(SncVersionAtLeast({1, 0, 0}, {0, 99, 99}));
  EXPECT_TRUE(SncVersionAtLeast({0, 3, 0}, {0, 2, 99}));
  EXPECT_FALSE(SncVersionAtLeast({0, 2, 50}, {0, 2, 51}));
  EXPECT_FALSE(SncVersionAtLeast({0, 2, 99}, {0, 3, 0}));
}

}  // namespace
