// The unpackers over a real protocol session on a local pipe: the test holds
// the engine's end (the protocol's SncSendRequest and SncReadReply), a
// thread of its own serves one request at a time with the daemon's
// unpackers, and the pool's connections are socket pairs whose far ends the
// test keeps, so that a passed socket can be checked by sending through it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "base/log.h"
#include "kaltest/scratch.h"
#include "pl/ipc.h"
#include "pl/net.h"
#include "protocol/snc_status.h"
#include "protocol/snc_wire.h"
#include "protocol/tr.h"
#include "protocol/tr_items.h"
#include "protocol/trn.h"
#include "snc_unpack.h"
#include "snc_workers.h"
#include "sncd_status.h"

namespace {

constexpr std::uint32_t kNow = 1'000'000;  // 0x000F4240
constexpr const char* kHost = "10.0.0.1";
constexpr const char* kService = "kaleng,12";
constexpr std::uint32_t kThread = 7;

TrParams SessionParams() {
  TrParams p;
  p.send_timeout = 10;
  p.recv_timeout = 10;
  p.min_blocksiz = 1024;
  p.def_blocksiz = 16384;
  p.max_blocksiz = 32768;
  return p;
}

class SncUnpack : public ::testing::Test {
 protected:
  void SetUp() override {
    SncNowSet(kNow);
    SncIdCountersSet(0, 0);
    ctx_.max_socket = SNC_DESCRIPTOR_LIMIT;
    SncHost h;
    h.dotted = kHost;
    h.hostName = "peer1";
    ctx_.hostlist.push_back(h);
    host_ = &ctx_.hostlist.back();
    pool_ = &AddPool(*host_, kService);

    ASSERT_EQ(EnableLogging(nullptr), 0u);
    ASSERT_EQ(SetLog(MASTER_LOG, 1, "\\snc.log"), 0u);
    TrnAddr addr;
    ASSERT_TRUE(TrnAddrPipe(&addr, "sncunpack.sck"));
    ASSERT_EQ(TrnDescCreate(&listener_, DESC_PIPE, &addr, nullptr), 0u);
    ASSERT_EQ(TrnDescBindAndListen(listener_), 0u);
    ASSERT_NO_FATAL_FAILURE(OpenSession());
  }

  void TearDown() override {
    CloseSession();
    (void)TrnDescDestroy(&listener_);
    for (SncHost& h : ctx_.hostlist) {
      for (SncService& s : h.servicelist) {
        for (const SncConnectionEntry& e : s.connectionlist) (void)pl::close_socket(e.sfd);
      }
    }
    for (const auto& [sfd, far] : far_) (void)pl::close_socket(far);
    SncNowSet(0);
    (void)DisableLogging();
  }

  // The engine's session to the daemon: the test's end and the daemon's.
  void OpenSession() {
    auto accepted = std::async(std::launch::async, [this] {
      MV_Status st = TrnDescAccept(&serverDesc_, listener_);
      const TrParams p = SessionParams();
      if (st == 0) st = OpenTr(&server_, SncStructTableGet, serverDesc_, TR_PROTO_UNIX, &p, TR_SLAVE);
      return st;
    });
    ASSERT_EQ(TrnDescCreate(&clientDesc_, DESC_PIPE, nullptr, nullptr), 0u);
    ASSERT_EQ(TrnDescConnect(clientDesc_, &listener_->address), 0u);
    const TrParams p = SessionParams();
    ASSERT_EQ(OpenTr(&client_, SncStructTableGet, clientDesc_, TR_PROTO_UNIX, &p, TR_MASTER), 0u);
    ASSERT_EQ(accepted.get(), 0u);
    element_ = TrSysConnection{};
    element_.desc = serverDesc_;
    element_.trh = server_;
    element_.app = &session_;
  }

  // quietly: without the close request, for a session that is out of step
  // (its abort would wait for the daemon's end, which no longer reads).
  void CloseSession(bool quietly = false) {
    if (client_ != TR_NULL) (void)(quietly ? CloseTrLite(&client_) : CloseTr(&client_));
    if (server_ != TR_NULL) (void)CloseTrLite(&server_);
    (void)TrnDescDestroy(&clientDesc_);
    (void)TrnDescDestroy(&serverDesc_);
  }

  std::string Log() const { return kaltest::ReadFile(install_.drive() + "/snc.log"); }

  static SncService& AddPool(SncHost& host, const char* id) {
    SncService s;
    s.serviceId = id;
    s.version = "A.02.58";
    s.maxWaitBeforeRetry = 64 * 60;
    s.lastReset = kNow;
    s.params = SessionParams();
    s.params.blocksiz = 8192;
    host.servicelist.push_back(s);
    return host.servicelist.back();
  }

  int AddConnection(SncService& pool) {
    int fds[2] = {-1, -1};
    EXPECT_TRUE(pl::pipe_pair(fds));
    pool.connectionlist.push_back(SncConnectionEntry{fds[0], TR_NULL});
    pool.freesfdlist.push_back(fds[0]);
    ++pool.numConnect;
    pool.connected = 1;
    far_[fds[0]] = fds[1];
    return fds[0];
  }

  // Serves one request on the daemon's end, as the iterative pass does.
  MV_Status ServeOne() {
    TrHeader header;
    if (MV_Status st = GetTrRequest(server_, &header)) return st;
    const SncUnpacker unpack = SncUnpackerFor(header.code);
    return unpack == nullptr ? TR_BAD_CODE : unpack(&ctx_, &element_);
  }

  // Sends req and reads the reply with read on a thread of the engine's end,
  // while this thread serves it: the daemon's work stays on one thread, as
  // in the daemon, whose id counters belong to its thread. Returns the
  // unpacker's result.
  template <class Req, class Read>
  MV_Status Exchange(const Req& req, Read read) {
    auto engine = std::async(std::launch::async, [&] {
      MV_Status st = SncSendRequest(client_, req);
      return st != 0 ? st : read();
    });
    const MV_Status result = ServeOne();
    EXPECT_EQ(engine.get(), 0u);
    return result;
  }

  MV_Status Connect() {
    SncStatusReply reply;
    EXPECT_EQ(Exchange(SncConnectReq{0, kThread}, [&] { return SncReadReply(client_, &reply); }), 0u);
    return reply.status;
  }

  MV_Status Request(const SncRequestReq& req, SncRequestReply* reply, std::int32_t* fd) {
    return Exchange(req, [&] { return SncReadReply(client_, reply, fd); });
  }

  // Whether a byte sent into the passed socket arrives at the pool's far end.
  bool Reaches(std::int32_t passed, int poolSfd) {
    const char mark = 'k';
    if (pl::send_some(passed, &mark, 1) != 1) return false;
    char got = 0;
    return pl::recv_some(far_.at(poolSfd), &got, 1) == 1 && got == mark;
  }

  kaltest::ScratchInstall install_;
  SncContext ctx_;
  SncHost* host_ = nullptr;
  SncService* pool_ = nullptr;
  std::map<int, int> far_;
  TrnDesc* listener_ = nullptr;
  TrnDesc* serverDesc_ = nullptr;
  TrnDesc* clientDesc_ = nullptr;
  TrHandle server_ = TR_NULL;
  TrHandle client_ = TR_NULL;
  SncClient session_;
  TrSysConnection element_{};
};

TEST_F(SncUnpack, RequestPassesTheLentSocket) {
  const int sfd = AddConnection(*pool_);
  ASSERT_EQ(Connect(), 0u);
  EXPECT_EQ(session_.threadId, kThread);

  SncRequestReq req;
  req.type = SNC_MODE_NOW;
  req.host = kHost;
  req.service = kService;  // and no version: none is checked
  SncRequestReply reply;
  std::int32_t fd = -1;
  ASSERT_EQ(Request(req, &reply, &fd), 0u);
  ASSERT_EQ(reply.status, 0u);
  EXPECT_EQ(reply.position, 0u);
  EXPECT_EQ(reply.requestId, 0u);
  EXPECT_EQ(reply.resourceId, 1u);
  EXPECT_EQ(reply.params.blocksiz, 8192u);
  EXPECT_EQ(reply.params.def_blocksiz, 16384u);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(Reaches(fd, sfd));
  (void)pl::close_socket(fd);
  EXPECT_EQ(session_.granted, 1u);

  SncStatusReply freed;
  ASSERT_EQ(Exchange(SncFreeReq{SNC_FREE_GIVEN_BACK, reply.resourceId},
                     [&] { return SncReadReply(client_, &freed); }),
            0u);
  EXPECT_EQ(freed.status, 0u);
  EXPECT_EQ(pool_->freesfdlist, std::list<int>{sfd});
}

// Every refusal answers all items, zeros where nothing applies, and passes
// no socket; a text too long is refused whole, never cut.
TEST_F(SncUnpack, RefusedRequestsAnswerEveryItem) {
  AddConnection(*pool_);
  ASSERT_EQ(Connect(), 0u);
  // Nothing is free: a queued request has a place but no connection.
  SncClient other;
  MV_Status answer = 1;
  SncLend lent;
  ASSERT_EQ(KALSNC_Connect(ctx_, other, 0, 9, &answer), 0u);
  ASSERT_EQ(KALSNC_Request(ctx_, other, SNC_MODE_NOW, kHost, kService, "", &lent, &answer), 0u);
  ASSERT_EQ(answer, 0u);

  struct Case {
    const char* name;
    std::uint32_t type;
    std::string host, service, version;
    MV_Status status;
    std::uint32_t position, requestId;
  } cases[] = {
      {"host of 70 characters", SNC_MODE_QUEUE_END, std::string(70, 'h'), kService, "", SNC_BAD_TEXT, 0, 0},
      {"host of 65 characters", SNC_MODE_QUEUE_END, std::string(65, 'h'), kService, "", SNC_BAD_TEXT, 0, 0},
      {"service of 65 characters", SNC_MODE_QUEUE_END, kHost, std::string(65, 's'), "", SNC_BAD_TEXT, 0, 0},
      {"version of 138 characters", SNC_MODE_QUEUE_END, kHost, kService, "A.02.50 " + std::string(130, 'v'),
       SNC_BAD_TEXT, 0, 0},
      {"type 3", 3, kHost, kService, "", SNC_BAD_MODE, 0, 0},
      {"version too new", SNC_MODE_QUEUE_END, kHost, kService, "A.02.59", SNC_VERSION, 0, 0},
      {"all lent", SNC_MODE_NOW, kHost, kService, "", SNC_NO_FREE, 0, 0},
      {"queued", SNC_MODE_QUEUE_END, kHost, kService, "", SNC_QUEUED, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SncRequestReq req;
    req.type = c.type;
    req.host = c.host;
    req.service = c.service;
    req.version = c.version;
    SncRequestReply reply;
    reply.resourceId = reply.addressKind = 99;
    std::int32_t fd = 5;
    ASSERT_EQ(Request(req, &reply, &fd), 0u);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.position, c.position);
    EXPECT_EQ(reply.requestId, c.requestId);
    EXPECT_EQ(reply.resourceId, 0u);
    EXPECT_EQ(reply.addressKind, 0u);
    const TrParams& p = reply.params;
    EXPECT_EQ(p.send_timeout | p.recv_timeout | p.blocksiz | p.min_blocksiz | p.max_blocksiz | p.def_blocksiz |
                  p.static_cache | p.dynamic_cache,
              0u);
    EXPECT_EQ(fd, -1);
    // Never a cut copy of a text in the client's record.
    EXPECT_LE(session_.hostName.size(), SNC_HOST_MAX);
    EXPECT_LE(session_.serviceId.size(), SNC_SERVICE_MAX);
  }
  // Only the last one queued.
  EXPECT_EQ(pool_->waiting.size(), 1u);
  EXPECT_EQ(pool_->requestCount, 2u);
}

// A waiting request's connection, once the queue reserved it, is passed
// with the answer to the check.
TEST_F(SncUnpack, CheckRequestPassesTheReservedSocket) {
  const int sfd = AddConnection(*pool_);
  ASSERT_EQ(Connect(), 0u);
  SncClient other;
  MV_Status answer = 1;
  SncLend lent;
  ASSERT_EQ(KALSNC_Connect(ctx_, other, 0, 9, &answer), 0u);
  ASSERT_EQ(KALSNC_Request(ctx_, other, SNC_MODE_NOW, kHost, kService, "", &lent, &answer), 0u);

  SncRequestReq req;
  req.type = SNC_MODE_QUEUE_END;
  req.host = kHost;
  req.service = kService;
  SncRequestReply queued;
  std::int32_t fd = -1;
  ASSERT_EQ(Request(req, &queued, &fd), 0u);
  ASSERT_EQ(queued.status, SNC_QUEUED);

  SncCheckRequestReply check;
  ASSERT_EQ(Exchange(SncCheckRequestReq{0, queued.requestId}, [&] { return SncReadReply(client_, &check, &fd); }),
            0u);
  EXPECT_EQ(check.status, SNC_NO_FREE);
  EXPECT_EQ(check.position, 1u);
  EXPECT_EQ(fd, -1);

  ASSERT_EQ(KALSNC_Free(ctx_, other, SNC_FREE_GIVEN_BACK, lent.resourceId, &answer), 0u);
  pool_->waiting.front().sfd = pool_->freesfdlist.front();  // the queue's service
  pool_->freesfdlist.pop_front();
  ASSERT_EQ(Exchange(SncCheckRequestReq{0, queued.requestId}, [&] { return SncReadReply(client_, &check, &fd); }),
            0u);
  ASSERT_EQ(check.status, 0u);
  EXPECT_EQ(check.position, 0u);
  EXPECT_EQ(check.resourceId, 2u);
  EXPECT_EQ(check.params.blocksiz, 8192u);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(Reaches(fd, sfd));
  (void)pl::close_socket(fd);
}

TEST_F(SncUnpack, ConfigureTexts) {
  SncHost h;
  h.dotted = "10.0.0.2";
  h.hostName = "peer2";
  ctx_.hostlist.push_back(h);
  SncService& second = AddPool(ctx_.hostlist.back(), kService);
  ASSERT_EQ(Connect(), 0u);
  struct Case {
    const char* host;
    const char* service;
    MV_Status status;
    std::uint32_t first, second;  // the two pools' counts to open after it
  } cases[] = {
      {kHost, "", SNC_BAD_TEXT, 0, 0},  // a host needs a service
      {"", kService, 0, 1, 1},          // that service on every host
      {"10.0.0.2", kService, 0, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + "/" + c.service);
    SncConfigureReq req;
    req.operation = SNC_CONFIG_ADD;
    req.host = c.host;
    req.service = c.service;
    req.count = 1;
    SncStatusReply reply;
    ASSERT_EQ(Exchange(req, [&] { return SncReadReply(client_, &reply); }), 0u);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(pool_->numToConnect, c.first);
    EXPECT_EQ(second.numToConnect, c.second);
  }
}

TEST_F(SncUnpack, StatsGetWithUnknownFlags) {
  AddConnection(*pool_);
  ASSERT_EQ(Connect(), 0u);
  SncStatsReply reply;
  ASSERT_EQ(Exchange(SncStatsGetReq{4}, [&] { return SncReadReply(client_, &reply); }), 0u);
  EXPECT_EQ(reply.status, SNC_BAD_MODE);
  EXPECT_EQ(reply.connectTotal, 0u);
  EXPECT_EQ(reply.disconnectTotal, 0u);
  EXPECT_TRUE(reply.entries.empty());
}

// The statistics reply's bytes, worked out by hand: status, the two totals,
// the record count, then the record, its two list counts and the lists.
TEST_F(SncUnpack, StatsGetReplyBytes) {
  AddConnection(*pool_);
  ASSERT_EQ(Connect(), 0u);
  SncRequestReq req;
  req.type = SNC_MODE_NOW;
  req.host = kHost;
  req.service = kService;
  SncRequestReply lent;
  std::int32_t fd = -1;
  ASSERT_EQ(Request(req, &lent, &fd), 0u);  // thread 7 holds resource 1
  ASSERT_EQ(lent.status, 0u);
  (void)pl::close_socket(fd);
  SncClient other;
  MV_Status answer = 1;
  SncLend queued;
  ASSERT_EQ(KALSNC_Connect(ctx_, other, 0, 9, &answer), 0u);
  ASSERT_EQ(KALSNC_Request(ctx_, other, SNC_MODE_QUEUE_END, kHost, kService, "", &queued, &answer), 0u);
  ASSERT_EQ(answer, SNC_QUEUED);  // thread 9 waits with request 1

  const std::string expected =
      "00000000"  // status
      "00000002"  // connect total
      "00000000"  // disconnect total
      "00000001"  // one record
      // I_SNCSTATS
      "00000000"  // failure episodes
      "00000001"  // waiting
      "00000001"  // lent
      "00000001"  // open
      "00000001"  // target
      "00000002"  // requests
      "00000000"  // checks
      "00000000"  // cancels
      "00000000"  // frees
      "00000000"  // since the last failure
      "00000000"  // retry wait left
      "00000000"  // connect under way
      "00000f00"  // max wait before retry: 64 minutes
      "7065657231" +
      std::string(60 * 2, '0') +                         // "peer1", 65 bytes
      "6b616c656e672c3132" + std::string(56 * 2, '0') +  // "kaleng,12", 65 bytes
      "000f4240"                                         // last reset
      "00000001"                                         // waiting ids
      "00000001"                                         // lent ids
      "0000000900000001"                                 // I_SNCQUEUED: thread 9, request 1
      "0000000700000001";                                // I_SNCGRANTED: thread 7, resource 1

  std::vector<std::uint8_t> bytes;
  auto engine = std::async(std::launch::async, [&] {
    MV_Status st = SncSendRequest(client_, SncStatsGetReq{SNC_STATS_LISTS});
    TrHeader header{};
    if (st == 0) st = GetTrResponse(client_, &header);
    bytes.resize(header.datsiz);
    std::uint32_t len = header.datsiz;
    if (st == 0) st = GetTrData(client_, bytes.data(), &len);
    return st;
  });
  ASSERT_EQ(ServeOne(), 0u);
  ASSERT_EQ(engine.get(), 0u);
  std::string hex;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  EXPECT_EQ(hex, expected);
}

// Free mode 1 is answered 0 and tells the pass to release the connection.
TEST_F(SncUnpack, FreeBrokenReachesThePass) {
  ASSERT_EQ(Connect(), 0u);
  SncStatusReply reply;
  EXPECT_EQ(Exchange(SncFreeReq{SNC_FREE_BROKEN, 3}, [&] { return SncReadReply(client_, &reply); }),
            SNCD_BROKEN_CONNECTION);
  EXPECT_EQ(reply.status, 0u);
}

// A daemon failure is still answered, with SNC_FAILED, and goes to the pass.
TEST_F(SncUnpack, DaemonFailureIsAnswered) {
  const int sfd = AddConnection(*pool_);
  ASSERT_EQ(Connect(), 0u);
  SncRequestReq req;
  req.type = SNC_MODE_NOW;
  req.host = kHost;
  req.service = kService;
  SncRequestReply lent;
  std::int32_t fd = -1;
  ASSERT_EQ(Request(req, &lent, &fd), 0u);
  (void)pl::close_socket(fd);
  // The pool lost track of the connection it must close when it comes back.
  pool_->numToDisconnect = 1;
  pool_->connectionlist.clear();
  SncStatusReply reply;
  EXPECT_NE(Exchange(SncFreeReq{SNC_FREE_GIVEN_BACK, lent.resourceId},
                     [&] { return SncReadReply(client_, &reply); }),
            0u);
  EXPECT_EQ(reply.status, SNC_FAILED);
  EXPECT_NE(Log().find("SNCSER_Free: AppRequest"), std::string::npos);
  (void)pl::close_socket(sfd);
}

// A request whose items do not arrive whole is not answered; the failed read
// is logged with its step.
TEST_F(SncUnpack, ShortRequestsAreLoggedByTheirStep) {
  ASSERT_EQ(Connect(), 0u);
  const std::uint32_t word = 0;
  struct Case {
    std::uint32_t code;
    std::vector<TrPutItem> items;
    const char* line;
  } cases[] = {
      {SNC_CONNECT, {TrPutStruct<I_U32>(&word)}, "SNCSER_Connect: GetTrDataFVarg"},
      {SNC_REQUEST, {TrPutStruct<I_U32>(&word)}, "SNCSER_Request: GetTrDataFVarg(1)"},
      {SNC_REQUEST,
       {TrPutStruct<I_U32>(&word), TrPutString(kHost), TrPutString(kService)},
       "SNCSER_Request: GetTrDataFVarg(3)"},
      {SNC_CONFIGURE,
       {TrPutStruct<I_U32>(&word), TrPutString(kHost), TrPutString(kService)},
       "SNCSER_Configure: GetTrDataFVarg(2)"},
      {SNC_STATSGET, {}, "SNCSER_StatsGet: GetTrDataFVarg"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.line);
    c.items.push_back(TrPutEnd());
    TrHeader header{c.code, 0, 0};
    ASSERT_EQ(PutTrRequestVarg(client_, &header, std::span<const TrPutItem>(c.items)), 0u);
    EXPECT_NE(ServeOne(), 0u);
    EXPECT_NE(Log().find(c.line), std::string::npos);
    // The session is out of step now: the next case takes a new one.
    CloseSession(true);
    ASSERT_NO_FATAL_FAILURE(OpenSession());
  }
  EXPECT_EQ(pool_->requestCount, 0u);
}

TEST(SncUnpackers, MissingSessionGetsNoAnswer) {
  SncContext ctx;
  SncClient client;
  TrSysConnection noHandle{};
  noHandle.app = &client;
  TrSysConnection noClient{};
  for (std::uint32_t code = SNC_CODE_FIRST; code <= SNC_CODE_LAST; ++code) {
    SCOPED_TRACE(code);
    const SncUnpacker unpack = SncUnpackerFor(code);
    ASSERT_NE(unpack, nullptr);
    EXPECT_EQ(unpack(&ctx, nullptr), SNC_NO_CLIENT);
    EXPECT_EQ(unpack(&ctx, &noClient), SNC_NO_CLIENT);
    EXPECT_EQ(unpack(&ctx, &noHandle), SNC_NO_TRHANDLE);
  }
  EXPECT_EQ(SncUnpackerFor(SNC_CODE_FIRST - 1), nullptr);
  EXPECT_EQ(SncUnpackerFor(SNC_CODE_LAST + 1), nullptr);
}

}  // namespace
