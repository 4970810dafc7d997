// The remote-node access client against a scripted node connection daemon: a
// thread in the test serves the daemon's pipe with canned replies written by
// the protocol's daemon-side calls, lends one end of a socket pair and keeps
// the other as the remote engine. The real daemon is the two-node tests'.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "kaltest/scratch.h"
#include "pl/thread.h"
#include "protocol/eng_internal_status.h"
#include "protocol/eng_status.h"
#include "protocol/kal_requests.h"
#include "protocol/kal_structs.h"
#include "protocol/snc_wire.h"
#include "protocol/tr.h"
#include "protocol/tr_items.h"
#include "protocol/trn.h"
#include "rnc_access.h"

namespace {

constexpr char kPipe[] = "rnctest.sck";
constexpr std::uint32_t kEcho = 300;  // any code: the remote end answers it

// Only the receive timeout varies; the send timeout stays 5 and the block sizes run from 1024 to
// 32768, starting at 1024. The daemon's own session and every lent connection use these values.
TrParams Params(std::uint16_t recvTimeout) {
  TrParams p;
  p.send_timeout = 5;
  p.recv_timeout = recvTimeout;
  p.blocksiz = 1024;
  p.min_blocksiz = 1024;
  p.max_blocksiz = 32768;
  p.def_blocksiz = 1024;
  return p;
}

// The daemon's side: serves one engine session at a time on the pipe, records
// what it was sent and answers from the canned replies (0 and a lent
// connection when none is canned).
class FakeDaemon {
 public:
  // The listener is bound and listening before the thread starts, so a client may connect as soon
  // as the constructor has returned. EXPECT is used because gtest's ASSERT macros cannot return
  // from a constructor.
  FakeDaemon() {
    TrnAddr addr;
    EXPECT_TRUE(TrnAddrPipe(&addr, kPipe));
    EXPECT_EQ(TrnDescCreate(&listener_, DESC_PIPE, &addr, nullptr), 0u);
    EXPECT_EQ(TrnDescBindAndListen(listener_), 0u);
    thread_ = std::thread([this] { Run(); });
  }
  // The order matters: the thread uses the listener and remotes_, so it is told to stop and joined
  // before either is released. It sees stop_ at the latest after one bounded wait in Ready, or
  // once the exchange in progress has ended.
  ~FakeDaemon() {
    stop_ = true;
    thread_.join();
    (void)TrnDescDestroy(&listener_);
    // No lock is needed here, since the only other user of remotes_ has been joined.
    for (TrHandle& r : remotes_) DropRemote(&r);
  }

  // Canned answers, taken in order.
  void Status(std::uint32_t code, MV_Status st) {
    // Each code has its own queue and each request of that code takes one entry. After a single
    // Status(SNC_REQUEST, SNC_QUEUED) the first SNC_REQUEST is queued and the second gets 0 again.
    std::lock_guard lock(mu_);
    statuses_[code].push_back(st);
  }
  // A canned reply replaces the whole reply, its status included, so it wins over a status canned
  // with Status. Answer still sets the resource id itself.
  void RequestReply(const SncRequestReply& r) {
    std::lock_guard lock(mu_);
    requestReplies_.push_back(r);
  }
  // Works as RequestReply does, but for SNC_CHECKREQUEST, from a queue of its own.
  void CheckReply(const SncCheckRequestReply& r) {
    std::lock_guard lock(mu_);
    checkReplies_.push_back(r);
  }
  // Takes effect at the next lend; connections already lent keep the timeout they were opened
  // with. The test thread writes it while the daemon thread may read it, hence the atomic.
  void LentTimeout(std::uint16_t sec) { lentTimeout_ = sec; }

  // Returns a copy made under the lock, so the caller can look through it while the daemon thread
  // goes on recording. A code is in the list only if its request could be read in full.
  std::vector<std::uint32_t> Codes() {
    std::lock_guard lock(mu_);
    return codes_;
  }
  std::vector<SncRequestReq> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<SncFreeReq> Frees() {
    std::lock_guard lock(mu_);
    return frees_;
  }
  std::uint32_t ConnectThread() {
    std::lock_guard lock(mu_);
    return connectThread_;
  }
  // The remote engine's end of the last lent connection.
  TrHandle Remote() {
    std::lock_guard lock(mu_);
    // The handle stays owned by the daemon object, which closes it in its destructor; callers must
    // not close it or use it after the daemon is gone.
    return remotes_.empty() ? TR_NULL : remotes_.back();
  }

 private:
  // The descriptor is fetched before the handle is closed, because the two are released separately
  // and the handle cannot be asked for it afterwards.
  static void DropRemote(TrHandle* r) {
    if (*r == TR_NULL) return;
    TrnDesc* d = (*r)->sfd;
    (void)CloseTrLite(r);
    (void)TrnDescDestroy(&d);
  }

  // One bounded wait on one descriptor. A timeout and a failed select both give false, so the
  // callers' loops come round and look at stop_ again. The set is static and so shared by all
  // FakeDaemon objects: two of them must not run at once, which the tests keep to by destroying
  // one before making the next.
  [[nodiscard]] static bool Ready(TrnDesc* d, bool accept) {
    static TrnDescSet set;
    set.count = 1;
    set.desc[0] = d;
    const TrnTimeout wait{0, 50000};
    std::uint32_t ready = 0;
    // A listening descriptor is waited for in the third set and a connected one in the first; the
    // set not used is passed as null.
    if (TrnDescSelect(&ready, accept ? nullptr : &set, nullptr, accept ? &set : nullptr, &wait) != 0) return false;
    return ready != 0;
  }

  // Accepts, serves one session to its end, releases it and accepts again. A second client
  // therefore waits until the first has gone, and an engine that disconnects and connects again
  // gets a fresh session.
  void Run() {
    while (!stop_) {
      if (!Ready(listener_, true)) continue;
      TrnDesc* conn = nullptr;
      if (TrnDescAccept(&conn, listener_) != 0) continue;
      const TrParams p = Params(5);
      TrHandle trh = TR_NULL;
      if (OpenTr(&trh, SncStructTableGet, conn, TR_PROTO_UNIX, &p, TR_SLAVE) == 0) Serve(trh, conn);
      // Checked apart from the result of OpenTr, so that a handle left behind by a failed open is
      // closed too.
      if (trh != TR_NULL) (void)CloseTrLite(&trh);
      (void)TrnDescDestroy(&conn);
    }
  }

  // A session ends when the daemon is stopped, when no further request can be read, or when Answer
  // returns false. Waiting in Ready first keeps the thread out of a blocking read, where it would
  // not notice stop_.
  void Serve(TrHandle trh, TrnDesc* conn) {
    while (!stop_) {
      if (!Ready(conn, false)) continue;
      TrHeader h;
      if (GetTrRequest(trh, &h) != 0) return;  // the close request, or the client went
      if (!Answer(trh, h.code)) return;
    }
  }

  // Records the code and picks its status in one step. This happens before the reply is written,
  // so once a client call has returned with its answer, its code is already in Codes().
  MV_Status Next(std::uint32_t code) {
    std::lock_guard lock(mu_);
    codes_.push_back(code);
    // The index operator makes an empty queue for a code that was never canned, which then counts
    // as status 0.
    auto& q = statuses_[code];
    if (q.empty()) return 0;
    const MV_Status st = q.front();
    q.pop_front();
    return st;
  }

  // Lends one end of a new pair; the other is the remote engine's.
  [[nodiscard]] std::int32_t Lend(TrParams* params) {
    TrnDesc* engineEnd = nullptr;
    TrnDesc* remoteEnd = nullptr;
    EXPECT_EQ(TrnDescExchangePair(&engineEnd, &remoteEnd), 0u);
    *params = Params(lentTimeout_);
    TrHandle remote = TR_NULL;
    // Opened without a handshake: the engine gets its end only with the reply that is sent
    // afterwards, so nobody could answer a handshake at this point.
    EXPECT_EQ(OpenTr(&remote, KalStructTableGet, remoteEnd, TR_PROTO_UNIX, params, TR_SLAVE | TR_NO_HANDSHAKE),
              0u);
    {
      std::lock_guard lock(mu_);
      // Stored before the reply goes out, so a test whose request has succeeded finds this
      // connection in Remote().
      remotes_.push_back(remote);
    }
    std::int32_t fd = -1;
    EXPECT_EQ(TrnDescAsFileDescriptor(engineEnd, &fd), 0u);
    // The number in fd belongs to this descriptor, so it must stay open until Granted has sent the
    // reply; Granted then destroys it.
    lentDesc_ = engineEnd;
    return fd;
  }

  template <class Reply>
  bool Granted(TrHandle trh, Reply reply) {
    // Stays -1 when the status is not 0: such a reply lends nothing. The reply is taken by value,
    // since the parameters and the address kind are filled in here for a granted one.
    std::int32_t fd = -1;
    if (reply.status == 0) {
      fd = Lend(&reply.params);
      reply.addressKind = SNC_ADDRESS_PIPE;
    }
    const bool ok = SncWriteReply(trh, reply, fd, nullptr) == 0;
    (void)TrnDescDestroy(&lentDesc_);  // the engine has its own copy now
    return ok;
  }

  // Only the header has been read when this is called, so each case reads the request's body
  // before it records or answers anything. False ends the session: the body could not be read, the
  // reply could not be written, or the code is unknown.
  bool Answer(TrHandle trh, std::uint32_t code) {
    MV_Status answer = 0;
    switch (code) {
      case SNC_CONNECT: {
        SncConnectReq req;
        if (SncReadRequest(trh, &req, &answer, nullptr) != 0) return false;
        {
          std::lock_guard lock(mu_);
          connectThread_ = req.threadId;
        }
        return SncWriteReply(trh, SncStatusReply{Next(code)}, nullptr) == 0;
      }
      case SNC_REQUEST: {
        SncRequestReq req;
        if (SncReadRequest(trh, &req, &answer, nullptr) != 0) return false;
        SncRequestReply reply;
        // Called even when a canned reply is about to replace the status, because it also records
        // the code and uses up a status canned for this request.
        reply.status = Next(code);
        {
          std::lock_guard lock(mu_);
          requests_.push_back(req);
          if (!requestReplies_.empty()) {
            reply = requestReplies_.front();
            requestReplies_.pop_front();
          }
        }
        // Set after the canned reply was copied in, so a granted request has id 41 and a refused
        // or queued one 0, whatever the canned reply held.
        reply.resourceId = reply.status == 0 ? 41 : 0;
        // The tests treat request id 0 as "none pending", so a queued reply needs another value. A
        // reply without an id gets 16; a canned id such as 17 is kept.
        if (reply.status == SNC_QUEUED && reply.requestId == 0) reply.requestId = 16;
        return Granted(trh, reply);
      }
      case SNC_CHECKREQUEST: {
        SncCheckRequestReq req;
        if (SncReadRequest(trh, &req, &answer, nullptr) != 0) return false;
        SncCheckRequestReply reply;
        reply.status = Next(code);
        {
          std::lock_guard lock(mu_);
          if (!checkReplies_.empty()) {
            reply = checkReplies_.front();
            checkReplies_.pop_front();
          }
        }
        // Differs from the 41 of a direct request, so a test can tell that the connection was lent
        // through a check.
        if (reply.status == 0) reply.resourceId = 42;
        return Granted(trh, reply);
      }
      case SNC_FREE: {
        SncFreeReq req;
        if (SncReadRequest(trh, &req, &answer, nullptr) != 0) return false;
        {
          std::lock_guard lock(mu_);
          // Recorded whatever status is answered, and before the answer, so Frees() is up to date
          // once the engine's free has returned.
          frees_.push_back(req);
        }
        return SncWriteReply(trh, SncStatusReply{Next(code)}, nullptr) == 0;
      }
      case SNC_STATSGET: {
        SncStatsGetReq req;
        if (SncReadRequest(trh, &req, &answer, nullptr) != 0) return false;
        SncStatsReply reply;
        reply.status = Next(code);
        // A refused statistics request carries no counts and no entries. The single entry has a
        // granted pair but nothing queued, which gives the client one list to build and one to
        // leave null.
        if (reply.status == 0) {
          reply.connectTotal = 3;
          reply.disconnectTotal = 1;
          SncStatsEntry& e = reply.entries.emplace_back();
          e.record.numConnect = 2;
          std::strcpy(e.record.host, "hostA");
          e.granted.push_back({7, 41});
        }
        return SncWriteReply(trh, reply, nullptr) == 0;
      }
      case SNC_DISCONNECT: {
        SncDisconnectReq req;
        if (SncReadRequest(trh, &req, &answer, nullptr) != 0) return false;
        return SncWriteReply(trh, SncStatusReply{Next(code)}, nullptr) == 0;
      }
      case SNC_CANCELREQUEST: {
        SncCancelRequestReq req;
        if (SncReadRequest(trh, &req, &answer, nullptr) != 0) return false;
        return SncWriteReply(trh, SncStatusReply{Next(code)}, nullptr) == 0;
      }
      case SNC_CONFIGURE: {
        SncConfigureReq req;
        if (SncReadRequest(trh, &req, &answer, nullptr) != 0) return false;
        {
          std::lock_guard lock(mu_);
          configured_.push_back(req);
        }
        return SncWriteReply(trh, SncStatusReply{Next(code)}, nullptr) == 0;
      }
      // An unknown code is neither recorded nor answered; the session is closed, so the client
      // sees its connection end.
      default: return false;
    }
  }

 public:
  std::vector<SncConfigureReq> Configured() {
    std::lock_guard lock(mu_);
    return configured_;
  }

 private:
  TrnDesc* listener_ = nullptr;
  // Holds the engine's end only between Lend and the end of Granted. Just the daemon thread
  // touches it, so mu_ does not cover it.
  TrnDesc* lentDesc_ = nullptr;
  // Started in the constructor's body and not in its initialiser list, so the members declared
  // below, which Run uses, already exist.
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint16_t> lentTimeout_{5};
  // Guards the canned answers, the records and remotes_, which the test thread and the daemon
  // thread share. It is not held while a message is read or written.
  std::mutex mu_;
  std::map<std::uint32_t, std::deque<MV_Status>> statuses_;
  std::deque<SncRequestReply> requestReplies_;
  std::deque<SncCheckRequestReply> checkReplies_;
  std::vector<std::uint32_t> codes_;
  std::vector<SncRequestReq> requests_;
  std::vector<SncFreeReq> frees_;
  std::vector<SncConfigureReq> configured_;
  std::uint32_t connectThread_ = 0;
  std::vector<TrHandle> remotes_;
};

// Gives each test a scratch installation, a running fake daemon and an access handle pointed at
// its pipe. The handle starts with the on-demand lifetime, so a test that needs the daemon
// connection to stay must call Lifetime itself.
class RncClient : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_ = std::make_unique<FakeDaemon>();
    ASSERT_EQ(KALRNC_AccessCreate(&access_), 0u);
    Lifetime(KALRSC_LIFE_ONDEMAND);
  }
  void TearDown() override {
    // gtest runs TearDown even after a fatal failure in SetUp, so the handle may not have been
    // created.
    if (access_ != nullptr) {
      (void)KALRNC_AccessReset(access_, nullptr, false);
      (void)KALRNC_AccessDestroy(&access_);
    }
    // Comes last, because the reset above may still have a connection to give back and needs a
    // daemon that answers.
    daemon_.reset();
  }
  void Lifetime(std::uint32_t life) {
    // The ASSERT leaves only this helper, not the test that called it; the test is marked failed
    // but runs on.
    ASSERT_EQ(KALRSC_ParameterSet(access_->rsc, 0, nullptr, nullptr, nullptr, kPipe, life), 0u);
  }
  // A single operation's request of a connection to node 7.
  MV_Status Request(std::uint32_t accessType, std::uint32_t* position, TrHandle* remote) {
    // Also used for checks and cancels, with the matching access type. Node 7 and the name reach
    // the daemon as the service text "zctzxz,7".
    return KALRNC_Request(access_, KALRNC_OP_SINGLE, accessType, 7, "hostA", "zctzxz", position, remote);
  }
  // One exchange over a lent connection, the remote engine answering.
  void Echo(TrHandle remote) {
    // Both ends are driven from the test thread in strict turn: request out, read at the far end,
    // answer out, read here. This works without a second thread because the messages are small
    // enough to wait in the socket.
    std::uint32_t word = 0x1234;
    TrHeader req{kEcho, 0, 0};
    ASSERT_EQ(PutTrRequestVarg(remote, &req, TrPutStruct<I_U32>(&word)), 0u);
    TrHandle far = daemon_->Remote();
    ASSERT_NE(far, TR_NULL);
    TrHeader got;
    ASSERT_EQ(GetTrRequest(far, &got), 0u);
    EXPECT_EQ(got.code, kEcho);
    std::uint32_t seen = 0;
    ASSERT_EQ(GetTrDataFVarg(far, TrGetStruct<I_U32>(&seen)), 0u);
    const MV_Status ok = 0;
    TrHeader resp{TRCODE_OKAY, 0, 0};
    ASSERT_EQ(PutTrResponseVarg(far, &resp, TrPutStruct<I_ERRCODE>(&ok), TrPutStruct<I_U32>(&seen)), 0u);
    MV_Status status = 1;
    std::uint32_t back = 0;
    TrHeader answer;
    ASSERT_EQ(GetTrResponseVarg(remote, &answer, TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U32>(&back)), 0u);
    EXPECT_EQ(back, 0x1234u);
  }

  // Declared first, so it is built before the daemon and removed after it.
  kaltest::ScratchInstall install_;
  std::unique_ptr<FakeDaemon> daemon_;
  KalrncHandle* access_ = nullptr;
};

using Codes = std::vector<std::uint32_t>;

TEST_F(RncClient, LentConnectionIsUsableAndGivenBackWithoutAWordToTheRemote) {
  // Starts at a value the call must overwrite, so the 0 checked below proves that the position was
  // set.
  std::uint32_t position = 9;
  TrHandle remote = TR_NULL;
  ASSERT_EQ(Request(KALRNC_REQUEST_NOW, &position, &remote), 0u);
  ASSERT_NE(remote, TR_NULL);
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(access_->nodeId, 7u);
  EXPECT_EQ(access_->rsc->connectionId, 41u);
  EXPECT_EQ(daemon_->ConnectThread(), pl::current_thread_id());
  const auto requests = daemon_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].type, std::uint32_t{SNC_MODE_NOW});
  EXPECT_EQ(requests[0].host, "hostA");
  EXPECT_EQ(requests[0].service, "zctzxz,7");  // no blank, no leading zeros
  EXPECT_EQ(requests[0].version, "A.02.50");
  Echo(remote);

  ASSERT_EQ(KALRNC_Free(access_, KALRNC_OP_SINGLE, nullptr, KALRNC_REQUEST_NOW, 0), 0u);
  EXPECT_EQ(access_->rsc->remote, TR_NULL);
  EXPECT_EQ(access_->rsc->client, nullptr);  // lifetime 2
  const auto frees = daemon_->Frees();
  ASSERT_EQ(frees.size(), 1u);
  EXPECT_EQ(frees[0].broken, std::uint32_t{SNC_FREE_GIVEN_BACK});
  EXPECT_EQ(frees[0].resourceId, 41u);
  // The remote engine's end sees no close request: only the end of its stream.
  TrHeader h;
  EXPECT_NE(GetTrRequest(daemon_->Remote(), &h), TR_END_OF_SESSION);
}

TEST_F(RncClient, QueuedRequestIsCheckedUntilAConnectionIsLent) {
  // The exchange runs in three steps: the request is queued at position 2 with id 17, the first
  // check finds nothing free at position 1, and the second check has no canned answer left, so it
  // gets status 0 and connection 42.
  daemon_->Status(SNC_REQUEST, SNC_QUEUED);
  SncRequestReply queued;
  queued.status = SNC_QUEUED;
  queued.position = 2;
  queued.requestId = 17;
  daemon_->RequestReply(queued);
  SncCheckRequestReply waiting;
  waiting.status = SNC_NO_FREE;
  waiting.position = 1;
  daemon_->CheckReply(waiting);

  std::uint32_t position = 0;
  TrHandle remote = TR_NULL;
  EXPECT_EQ(Request(KALRNC_REQUEST_QUEUE, &position, &remote), CAL_RN_QUEUED);
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(remote, TR_NULL);
  EXPECT_EQ(access_->nodeId, 7u);
  EXPECT_EQ(access_->rsc->requestId, 17u);

  ASSERT_EQ(KALRNC_AccessCheck(access_, KALRNC_OP_SINGLE, KALRNC_SET_NONE, KALRNC_CHECK, 7), 0u);
  EXPECT_EQ(Request(KALRNC_CHECK, &position, &remote), CAL_RN_NO_FREE_CONNECTION);
  EXPECT_EQ(position, 1u);
  // No free connection in answer to a check means "still waiting": the id must survive, or the
  // next check would have no request to ask about.
  EXPECT_EQ(access_->rsc->requestId, 17u);

  ASSERT_EQ(Request(KALRNC_CHECK, &position, &remote), 0u);
  ASSERT_NE(remote, TR_NULL);
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(access_->rsc->requestId, 0u);
  EXPECT_EQ(access_->rsc->connectionId, 42u);
  Echo(remote);
}

// Refusals of the connection handle's state: no exchange with the daemon.
TEST_F(RncClient, StateRefusalsExchangeNothing) {
  // These calls go to the lower layer directly, so the results are its own codes and not the ones
  // mapped for the engine.
  KalrscHandle* rsc = access_->rsc;
  std::uint32_t position = 0;
  TrHandle remote = TR_NULL;
  EXPECT_EQ(KALRSC_CheckRequest(rsc, &position, &remote, KalStructTableGet), KALRSC_NO_REQUEST);
  EXPECT_EQ(KALRSC_CancelRequest(rsc), KALRSC_NO_REQUEST);
  EXPECT_EQ(KALRSC_Free(rsc), KALRSC_NO_CONNECTION);
  // Not even an SNC_CONNECT: the refusals come before a daemon connection is opened.
  EXPECT_TRUE(daemon_->Codes().empty());

  ASSERT_EQ(KALRSC_Request(rsc, SNC_MODE_NOW, "hostA", "zctzxz,7", "A.02.50", &position, &remote,
                           KalStructTableGet),
            0u);
  const std::size_t seen = daemon_->Codes().size();
  EXPECT_EQ(KALRSC_Request(rsc, SNC_MODE_NOW, "hostA", "zctzxz,7", "A.02.50", &position, &remote,
                           KalStructTableGet),
            KALRSC_CONNECTION_HELD);
  EXPECT_EQ(KALRNC_AccessCheck(access_, KALRNC_OP_SINGLE, KALRNC_SET_NONE, KALRNC_REQUEST_NOW, 7),
            CAL_RN_ACCESS_STATE);
  ASSERT_EQ(KALRSC_Free(rsc), 0u);

  daemon_->Status(SNC_REQUEST, SNC_QUEUED);
  ASSERT_EQ(KALRSC_Request(rsc, SNC_MODE_QUEUE_END, "hostA", "zctzxz,7", "A.02.50", &position, &remote,
                           KalStructTableGet),
            SNC_QUEUED);
  // Counted after the request was queued, so an unchanged count below shows that the refused
  // second request sent nothing.
  const std::size_t seen2 = daemon_->Codes().size();
  EXPECT_EQ(KALRSC_Request(rsc, SNC_MODE_NOW, "hostA", "zctzxz,7", "A.02.50", &position, &remote,
                           KalStructTableGet),
            KALRSC_REQUEST_PENDING);
  EXPECT_EQ(daemon_->Codes().size(), seen2) << ::testing::PrintToString(daemon_->Codes());
  EXPECT_GT(seen2, seen);
}

// Lifetime 1 keeps the daemon connection over a free and a cancel; 2 and 0
// disconnect after each.
TEST_F(RncClient, LifetimeDecidesWhetherTheDaemonConnectionStays) {
  struct Case {
    std::uint32_t lifetime;
    Codes codes;
  };
  // Each case runs request, free, queued request and cancel. A persistent connection needs one
  // connect for all four, which makes five codes; the other lifetimes disconnect after the free
  // and after the cancel and connect twice, which makes eight.
  const Case cases[] = {
      {KALRSC_LIFE_PERSISTENT, {SNC_CONNECT, SNC_REQUEST, SNC_FREE, SNC_REQUEST, SNC_CANCELREQUEST}},
      {KALRSC_LIFE_ONDEMAND,
       {SNC_CONNECT, SNC_REQUEST, SNC_FREE, SNC_DISCONNECT, SNC_CONNECT, SNC_REQUEST, SNC_CANCELREQUEST,
        SNC_DISCONNECT}},
      {KALRSC_LIFE_CLOSE,
       {SNC_CONNECT, SNC_REQUEST, SNC_FREE, SNC_DISCONNECT, SNC_CONNECT, SNC_REQUEST, SNC_CANCELREQUEST,
        SNC_DISCONNECT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lifetime);
    (void)KALRNC_AccessReset(access_, nullptr, false);
    // The old daemon must be destroyed in a statement of its own: a plain assignment would build
    // the new one first, while the old one still listens on the same pipe.
    daemon_.reset();  // a new daemon on the same pipe, its records empty
    daemon_ = std::make_unique<FakeDaemon>();
    Lifetime(c.lifetime);
    std::uint32_t position = 0;
    TrHandle remote = TR_NULL;
    ASSERT_EQ(Request(KALRNC_REQUEST_NOW, &position, &remote), 0u);
    ASSERT_EQ(KALRNC_Free(access_, KALRNC_OP_SINGLE, nullptr, KALRNC_REQUEST_NOW, 0), 0u);
    // Canned only now, after the first request has used the default answer; set earlier, it would
    // have queued that one instead.
    daemon_->Status(SNC_REQUEST, SNC_QUEUED);
    ASSERT_EQ(Request(KALRNC_REQUEST_QUEUE, &position, &remote), CAL_RN_QUEUED);
    ASSERT_EQ(Request(KALRNC_CANCEL, &position, &remote), 0u);
    EXPECT_EQ(access_->nodeId, 0u);
    EXPECT_EQ(access_->rsc->client != nullptr, c.lifetime == KALRSC_LIFE_PERSISTENT);
    // The daemon answers a disconnect before the engine returns from it.
    EXPECT_EQ(daemon_->Codes(), c.codes);
  }
}

// A lent connection goes back broken when its handle failed on the
// transport or stopped in the middle of an exchange.
TEST_F(RncClient, BrokenFlagOfTheConnectionGivenBack) {
  struct Case {
    const char* what;
    std::uint16_t recvTimeout;
    int use;  // 0 untouched, 1 a request left without its answer, 2 an answer that never comes
    std::uint32_t broken;
  };
  const Case cases[] = {
      {"untouched", 5, 0, SNC_FREE_GIVEN_BACK},
      {"unfinished exchange", 5, 1, SNC_FREE_BROKEN},
      {"timed out", 1, 2, SNC_FREE_BROKEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before the request, since the timeout travels with the lent connection's parameters. The
    // third case uses 1 so that its wait for an answer stays short.
    daemon_->LentTimeout(c.recvTimeout);
    std::uint32_t position = 0;
    TrHandle remote = TR_NULL;
    ASSERT_EQ(Request(KALRNC_REQUEST_NOW, &position, &remote), 0u);
    if (c.use != 0) {
      TrHeader req{kEcho, 0, 0};
      // Nobody reads at the remote end in this test, so the exchange stays open from here on.
      ASSERT_EQ(PutTrRequest(remote, &req), 0u);
    }
    if (c.use == 2) {
      TrHeader answer;
      EXPECT_NE(GetTrResponse(remote, &answer), 0u);
    }
    // The daemon lives through all the cases and its records add up, so each case looks for
    // exactly one more free.
    const std::size_t before = daemon_->Frees().size();
    ASSERT_EQ(KALRNC_Free(access_, KALRNC_OP_SINGLE, nullptr, KALRNC_REQUEST_NOW, 0), 0u);
    const auto frees = daemon_->Frees();
    ASSERT_EQ(frees.size(), before + 1);
    EXPECT_EQ(frees.back().broken, c.broken);
  }
}

TEST_F(RncClient, DaemonStatusesAreMappedForTheEngine) {
  // The last two rows have no code of their own for the engine and must come back unchanged.
  const std::pair<MV_Status, MV_Status> table[] = {
      {SNC_UNKNOWN_SERVICE, CAL_RN_SERVICE_UNKNOWN},
      {SNC_NO_FREE, CAL_RN_NO_FREE_CONNECTION},
      {SNC_QUEUED, CAL_RN_QUEUED},
      {SNC_UNKNOWN_HOST, CAL_RN_HOST_UNKNOWN},
      {SNC_NOT_RUNNING, KAL_ENG_SNC_NOT_RUNNING},
      {SNC_ENGINE_NOT_CONFIGURED, CAL_RN_SERVICE_NOT_CONFIGURED},
      {SNC_VERSION, CAL_RN_VERSION_REFUSED},
      {SNC_WITHDRAWN, CAL_RN_REQUEST_WITHDRAWN},
      {SNC_NO_CONNECTION, CAL_RN_NO_POOL_CONNECTION},
      {SNC_STATE, SNC_STATE},
      {SNC_FAILED, SNC_FAILED},
  };
  for (const auto& [daemon, engine] : table) EXPECT_EQ(KALRNC_StatusMap(daemon), engine) << daemon;

  // Through a request: mode 0 with none free leaves nothing at the daemon
  // and returns the position.
  SncRequestReply none;
  none.status = SNC_NO_FREE;
  none.position = 4;
  daemon_->Status(SNC_REQUEST, SNC_NO_FREE);
  daemon_->RequestReply(none);
  std::uint32_t position = 0;
  TrHandle remote = TR_NULL;
  EXPECT_EQ(Request(KALRNC_REQUEST_NOW, &position, &remote), CAL_RN_NO_FREE_CONNECTION);
  // The position is handed on even though the request failed.
  EXPECT_EQ(position, 4u);
  EXPECT_EQ(remote, TR_NULL);
  EXPECT_EQ(access_->nodeId, 0u);
  EXPECT_EQ(access_->rsc->requestId, 0u);
  EXPECT_EQ(access_->rsc->client, nullptr);  // lifetime 2 closed it

  // Configure's own mapping, and its service text.
  daemon_->Status(SNC_CONFIGURE, SNC_TOO_FEW_FREE);
  EXPECT_EQ(KALRNC_Configure(access_, 3, 7, "hostA", "zctzxz", 1, 0), CAL_RN_TOO_FEW_FREE);
  daemon_->Status(SNC_CONFIGURE, SNC_BAD_MODE);
  // With no service name the text sent is empty, not ",0".
  EXPECT_EQ(KALRNC_Configure(access_, 9, 0, "", nullptr, 0, 0), CAL_BAD_MODE);
  const auto configured = daemon_->Configured();
  // Both requests are there although both were refused, because the fake daemon records a
  // configure before it answers.
  ASSERT_EQ(configured.size(), 2u);
  EXPECT_EQ(configured[0].service, "zctzxz,7");
  EXPECT_EQ(configured[1].service, "");
}

TEST_F(RncClient, StatisticsListAndItsDestruction) {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  MV_ListHandle list = nullptr;
  ASSERT_EQ(KALRNC_StatsGet(access_, SNC_STATS_LISTS, &first, &second, &list), 0u);
  EXPECT_EQ(first, 3u);
  EXPECT_EQ(second, 1u);
  ASSERT_NE(list, nullptr);
  std::uint32_t id = 0;
  SncStatsListElement e;
  ASSERT_EQ(MV_ListGetFirst(list, &id, &e), 0u);
  EXPECT_STREQ(e.stats.host, "hostA");
  // The reply had no queued pairs, so there is no list at all rather than an empty one.
  EXPECT_EQ(e.queued, nullptr);
  ASSERT_NE(e.granted, nullptr);
  SncPair pair;
  ASSERT_EQ(MV_ListGetFirst(e.granted, &pair, nullptr), 0u);
  EXPECT_EQ(pair.id, 41u);
  EXPECT_EQ(SNC_StatsListDestroy(&list), 0u);
  EXPECT_EQ(list, nullptr);

  daemon_->Status(SNC_STATSGET, SNC_BAD_MODE);
  EXPECT_EQ(KALRNC_StatsGet(access_, 4, &first, &second, &list), CAL_BAD_MODE);
  // A refused call must not leave a list behind that the caller would have to destroy.
  EXPECT_EQ(list, nullptr);
}

TEST_F(RncClient, AccessCheckAndLockedResource) {
  // The check is made for node 7 in every case; handleNode is the node the handle believes it is
  // working with, so 8 stands for a mismatch.
  struct Case {
    const char* what;
    std::uint32_t opClass;
    std::uint32_t accessType;
    bool pending;
    bool held;
    std::uint16_t handleNode;
    MV_Status expected;
  };
  const Case cases[] = {
      {"continue without a connection", KALRNC_OP_CONTINUE, KALRNC_ENUM_NEXT, false, false, 7,
       CAL_RN_ACCESS_STATE},
      {"continue on another node", KALRNC_OP_CONTINUE, KALRNC_ENUM_NEXT, false, true, 8, CAL_RN_ACCESS_STATE},
      {"continue on the held node", KALRNC_OP_CONTINUE, KALRNC_ENUM_NEXT, false, true, 7, 0},
      {"continue with a request type", KALRNC_OP_CONTINUE, KALRNC_REQUEST_NOW, false, true, 7, CAL_BAD_PAGE_TYPE},
      {"request while one is pending", KALRNC_OP_SINGLE, KALRNC_REQUEST_NOW, true, false, 7, CAL_RN_ACCESS_STATE},
      {"request while a connection is held", KALRNC_OP_SELECTION, KALRNC_REQUEST_FRONT, false, true, 7,
       CAL_RN_ACCESS_STATE},
      {"request when idle", KALRNC_OP_SINGLE, KALRNC_REQUEST_QUEUE, false, false, 0, 0},
      {"check without a request", KALRNC_OP_SINGLE, KALRNC_CHECK, false, false, 7, CAL_RN_ACCESS_STATE},
      {"check for another node", KALRNC_OP_SINGLE, KALRNC_CHECK, true, false, 8, CAL_RN_ACCESS_STATE},
      {"cancel the pending request", KALRNC_OP_SELECTION, KALRNC_CANCEL, true, false, 7, 0},
      {"an enumeration type for a single operation", KALRNC_OP_SINGLE, KALRNC_ENUM_FIRST, false, false, 7,
       CAL_BAD_PAGE_TYPE},
      {"another operation class", 9, KALRNC_ENUM_FIRST, true, true, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The state is written straight into the handle, without the daemon. The ids 5 and 6 only have
    // to differ from 0.
    access_->nodeId = c.handleNode;
    access_->rsc->requestId = c.pending ? 5 : 0;
    access_->rsc->connectionId = c.held ? 6 : 0;
    EXPECT_EQ(KALRNC_AccessCheck(access_, c.opClass, KALRNC_SET_NONE, c.accessType, 7), c.expected);
  }
  // The invented ids are cleared, so that the checks below and the teardown start from a handle
  // with nothing pending or held.
  access_->rsc->requestId = 0;
  access_->rsc->connectionId = 0;

  // A held selection on node 7 lends its connection to a single operation there.
  access_->nodeId = 7;
  access_->remoteSetId = 12;
  access_->setClass = KALRNC_SET_ATTENDEES;
  // True needs a single operation, a request type and the held node together; each of the three
  // lines below changes one of them and must give false.
  EXPECT_TRUE(KALRNC_ResourceLocked(access_, KALRNC_OP_SINGLE, KALRNC_REQUEST_NOW, 7));
  EXPECT_FALSE(KALRNC_ResourceLocked(access_, KALRNC_OP_SINGLE, KALRNC_REQUEST_NOW, 8));
  EXPECT_FALSE(KALRNC_ResourceLocked(access_, KALRNC_OP_SELECTION, KALRNC_REQUEST_NOW, 7));
  EXPECT_FALSE(KALRNC_ResourceLocked(access_, KALRNC_OP_SINGLE, KALRNC_CHECK, 7));
  EXPECT_EQ(KALRNC_AccessCheck(access_, KALRNC_OP_SINGLE, KALRNC_SET_NONE, KALRNC_REQUEST_NOW, 7), 0u);
  std::uint32_t position = 1;
  TrHandle remote = TR_NULL;
  EXPECT_EQ(Request(KALRNC_REQUEST_NOW, &position, &remote), 0u);
  // The request succeeded on the strength of the held set alone, without a word to the daemon.
  EXPECT_TRUE(daemon_->Codes().empty());
  // Must be undone before the teardown: the reset would otherwise try to delete set 12 over a
  // connection that was never lent.
  access_->remoteSetId = 0;
  access_->setClass = KALRNC_SET_NONE;
  access_->nodeId = 0;
}

TEST(RncParameters, LifetimeAndSectionChecks) {
  KalrscHandle* rsc = nullptr;
  ASSERT_EQ(KALRSC_AccessCreate(&rsc), 0u);
  ASSERT_EQ(KALRSC_ParameterSet(rsc, 1, "/a.ini", "RNC", "svc", "x.sck", KALRSC_LIFE_PERSISTENT), 0u);
  // The lifetime is checked before anything is stored, so the port, the settings file and the
  // lifetime of the first call must all still be there afterwards.
  EXPECT_EQ(KALRSC_ParameterSet(rsc, 2, "/b.ini", nullptr, nullptr, nullptr, 3), KALRSC_BAD_LIFETIME);
  EXPECT_EQ(rsc->port, 1u);
  EXPECT_EQ(rsc->iniFile, "/a.ini");
  EXPECT_EQ(rsc->lifetime, std::uint32_t{KALRSC_LIFE_PERSISTENT});
  EXPECT_EQ(KALRSC_AccessDestroy(&rsc), 0u);
  EXPECT_EQ(rsc, nullptr);
  // The first destroy set the pointer to null, so the second is refused instead of freeing the
  // handle twice.
  EXPECT_EQ(KALRSC_AccessDestroy(&rsc), KALRSC_NULL_HANDLE);

  SnccliHandle* client = nullptr;
  const std::string section33(33, 's');
  // No daemon runs in this test: both refusals below are about the arguments and come before any
  // attempt to connect.
  EXPECT_EQ(SNCCLI_Connect(&client, SNC_CONNECT, 0, "/x.ini", section33.c_str(), "kalsnc", kPipe, 0, nullptr),
            SNCCLI_SECTION_TOO_LONG);
  EXPECT_EQ(SNCCLI_Connect(&client, SNC_CONNECT, 0, nullptr, nullptr, nullptr, kPipe, 0, nullptr),
            SNCCLI_MISSING_ARGUMENT);
  EXPECT_EQ(client, nullptr);
}

// The settings file: a key that is missing keeps its default, one that is
// given is used.
TEST(RncSettings, MissingKeysKeepTheirDefaults) {
  kaltest::ScratchInstall install;
  std::filesystem::create_directories(install.drive() + "/users/kalvor/misc");
  // The stream is a temporary, closed and flushed at the end of this statement, so the file is
  // complete before the client reads it.
  std::ofstream(install.drive() + "/users/kalvor/misc/rnc.ini") << "[RNC]\ntr_recv_timeout=7\n";
  FakeDaemon daemon;
  SnccliHandle* client = nullptr;
  ASSERT_EQ(SNCCLI_Connect(&client, SNC_CONNECT, 0, "/users/kalvor/misc/rnc.ini", "RNC", "kalsnc", kPipe,
                           KALRSC_DEFAULT_PORT, rsc_StructTableGet),
            0u);
  // so_force_af_inet is missing: the local pipe was used.
  EXPECT_EQ(client->trh->protocol, std::uint32_t{TR_PROTO_UNIX});
  EXPECT_EQ(client->trh->recv_timeout.sec, 7u);
  // The default of the client's side; the 5 that the fake daemon opens its own side with has no
  // effect here.
  EXPECT_EQ(client->trh->send_timeout.sec, 0u);
  EXPECT_EQ(SNCCLI_Disconnect(&client, SNC_DISCONNECT, 0), 0u);
  EXPECT_EQ(client, nullptr);
  EXPECT_EQ(daemon.Codes(), (Codes{SNC_CONNECT, SNC_DISCONNECT}));
}

}  // namespace

namespace {

// Without a daemon: over the pipe the transport's failure comes back at once
// and unchanged; over TCP (so_force_af_inet) the refused connection is the
// daemon's "not running", which the engine sees as KAL_ENG_SNC_NOT_RUNNING.
TEST(RncNoDaemon, PipeFailsAtOnceAndTcpIsNotRunning) {
  kaltest::ScratchInstall install;
  KalrncHandle* access = nullptr;
  ASSERT_EQ(KALRNC_AccessCreate(&access), 0u);
  ASSERT_EQ(KALRSC_ParameterSet(access->rsc, 0, nullptr, nullptr, nullptr, kPipe, KALRSC_LIFE_PERSISTENT), 0u);
  std::uint32_t position = 0;
  TrHandle remote = TR_NULL;
  EXPECT_EQ(KALRNC_Request(access, KALRNC_OP_SINGLE, KALRNC_REQUEST_NOW, 7, "hostA", "zctzxz", &position, &remote),
            TRN_TIMEOUT);
  // A persistent lifetime keeps only a connection that was made; a failed connect leaves no client
  // behind.
  EXPECT_EQ(access->rsc->client, nullptr);

  // A port nothing listens on: one taken from the system and given back.
  TrnAddr any;
  // Port 0 lets the system choose a free port, which is read back from the probe once it is bound.
  TrnAddrInet(&any, 0, 0);
  TrnDesc* probe = nullptr;
  ASSERT_EQ(TrnDescCreate(&probe, DESC_ISOCKET, &any, nullptr), 0u);
  ASSERT_EQ(TrnDescBindAndListen(probe), 0u);
  // Swaps the two bytes of the port from network order. Port 0x1F90 reads as 0x901F on a
  // little-endian machine; the halves 0x90 and 0x1F00 put together give 0x1F90.
  const std::uint16_t port = static_cast<std::uint16_t>((TrnAddrPortNet(probe->address) >> 8) |
                                                        ((TrnAddrPortNet(probe->address) & 0xFF) << 8));
  // The probe must be closed before the request, or the connection would be accepted instead of
  // refused.
  ASSERT_EQ(TrnDescDestroy(&probe), 0u);
  std::filesystem::create_directories(install.drive() + "/users/kalvor/misc");
  std::ofstream(install.drive() + "/users/kalvor/misc/rnc.ini") << "[RNC]\nso_force_af_inet=TRUE\nretry=0\n";
  ASSERT_EQ(KALRSC_ParameterSet(access->rsc, port, "/users/kalvor/misc/rnc.ini", "RNC", "kalsnc-rnctest", kPipe,
                                KALRSC_LIFE_PERSISTENT),
            0u);
  EXPECT_EQ(KALRNC_Request(access, KALRNC_OP_SINGLE, KALRNC_REQUEST_NOW, 7, "hostA", "zctzxz", &position, &remote),
            KAL_ENG_SNC_NOT_RUNNING);
  EXPECT_EQ(KALRNC_AccessDestroy(&access), 0u);
}

}  // namespace

namespace {

// The reset deletes the set held on the remote engine with the client
// library's call over the lent connection, then gives the connection back;
// the ids are cleared whether or not the remote engine deleted the set.
TEST_F(RncClient, ResetDeletesTheRemoteSetOverTheLentConnection) {
  // The second answer is a failure of the delete itself. Cleaning up must go the same way for
  // both, with only the returned status differing.
  for (const MV_Status answer : {MV_Status{0}, CAL_NO_SUCH_SET}) {
    SCOPED_TRACE(answer);
    std::uint32_t position = 0;
    TrHandle remote = TR_NULL;
    ASSERT_EQ(Request(KALRNC_REQUEST_NOW, &position, &remote), 0u);
    // Puts the handle in the state of a selection whose set 12 is held on the remote engine.
    access_->remoteSetId = 12;
    access_->setClass = KALRNC_SET_ATTENDEES;
    access_->enumState = KALRNC_ENUM_REMOTE;
    TrHandle far = daemon_->Remote();
    TrHeader seen{};
    std::uint32_t mode = 9;
    std::uint32_t setId = 0;
    // Unlike Echo this needs a thread of its own, because the reset sends its request and waits
    // for the answer within one call. If a read fails the thread just ends, and the checks on
    // seen, mode and setId fail below.
    std::thread engine([&] {
      if (GetTrRequest(far, &seen) != 0) return;
      if (GetTrDataFVarg(far, TrGetStruct(I_MODE, &mode), TrGetStruct(I_SETID, &setId)) != 0) return;
      TrHeader resp{TRCODE_OKAY, 0, 0};
      (void)PutTrResponseVarg(far, &resp, TrPutStruct<I_ERRCODE>(&answer));
    });
    const std::size_t before = daemon_->Frees().size();
    EXPECT_EQ(KALRNC_AccessReset(access_, nullptr, false), answer);
    // The thread writes seen, mode and setId, so they may be read only after the join.
    engine.join();
    EXPECT_EQ(seen.code, std::uint32_t{REQ_dbSetDeleteById});
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(setId, 12u);
    EXPECT_EQ(access_->remoteSetId, 0u);
    EXPECT_EQ(access_->setClass, KALRNC_SET_NONE);
    EXPECT_EQ(access_->enumState, std::uint32_t{KALRNC_ENUM_IDLE});
    EXPECT_EQ(access_->nodeId, 0u);
    const auto frees = daemon_->Frees();
    ASSERT_EQ(frees.size(), before + 1);
    // An error status is still a complete exchange, so the connection goes back as usable in both
    // cases.
    EXPECT_EQ(frees.back().broken, std::uint32_t{SNC_FREE_GIVEN_BACK});
  }
}

}  // namespace
