// The transaction protocol against byte fixtures worked out by hand: the
// handshake, headers, blocks and acknowledgements, structures across block
// ends, aborts and close; and a two-thread conversation through a pair.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

#include "base/log.h"
#include "kaltest/scratch.h"
#include "protocol/tr.h"
#include "tr_twin.h"

using namespace trtest;

namespace {

TrParams Params(std::uint32_t requested, std::uint32_t min, std::uint32_t def, std::uint32_t max) {
  TrParams p;
  p.send_timeout = 5;
  p.recv_timeout = 5;
  p.blocksiz = requested;
  p.min_blocksiz = min;
  p.def_blocksiz = def;
  p.max_blocksiz = max;
  return p;
}

// Two application structures: five 32-bit words (20 bytes both ways) and
// four (16 bytes).
constexpr std::uint32_t kFive = 256;
constexpr std::uint32_t kFour = 257;
struct Five {
  std::uint32_t v[5];
};
struct Four {
  std::uint32_t v[4];
};
void Table(const std::uint32_t** ids, const char* const** formats, std::uint32_t* count) {
  static const std::uint32_t kIds[] = {kFive, kFour};
  static const char* const kFormats[] = {"{[5]L}", "{[4]L}"};
  *ids = kIds;
  *formats = kFormats;
  *count = 2;
}

Bytes Words(std::uint32_t from, std::uint32_t to) {
  Bytes b;
  for (std::uint32_t v = from; v <= to; ++v) Be32(b, v);
  return b;
}

// A handle on blocks of 32 bytes without a handshake, so fixtures show
// nothing but messages.
struct Small {
  explicit Small(std::uint32_t mode, Bytes input = {}, std::uint32_t chunk = 0xFFFFFFFFu)
      : io(std::move(input), chunk) {
    const TrParams p = Params(32, 24, 32, 64);
    EXPECT_EQ(OpenTrIo(&trh, Table, &io, TR_PROTO_INET, &p, mode | TR_NO_HANDSHAKE), 0u);
  }
  ~Small() {
    // (void): a clean-up status is not what these tests check.
    if (trh != TR_NULL) (void)CloseTrLite(&trh);
  }
  ScriptIo io;
  TrHandle trh = TR_NULL;
};

TEST(TrHandshake, AgreesOnTheSmallerProposal) {
  struct Case {
    std::uint32_t clientProposal, serverOwn, agreed;
  } cases[] = {{8192, 16384, 8192}, {32768, 16384, 16384}, {16384, 16384, 16384}};
  for (const Case& c : cases) {
    // Server side: reads the proposal, answers the agreed size.
    ScriptIo sio(Word(c.clientProposal));
    TrParams sp = Params(c.serverOwn, 1024, 16384, 32768);
    TrHandle server = TR_NULL;
    ASSERT_EQ(OpenTrIo(&server, nullptr, &sio, TR_PROTO_INET, &sp, TR_SLAVE), 0u);
    EXPECT_EQ(sio.output, Word(c.agreed));
    EXPECT_EQ(server->blocksiz, c.agreed);
    (void)CloseTrLite(&server);

    // Client side: proposes, takes the answer.
    ScriptIo cio(Word(c.agreed));
    TrParams cp = Params(c.clientProposal, 1024, 16384, 32768);
    TrHandle client = TR_NULL;
    ASSERT_EQ(OpenTrIo(&client, nullptr, &cio, TR_PROTO_INET, &cp, TR_MASTER), 0u);
    EXPECT_EQ(cio.output, Word(c.clientProposal));
    EXPECT_EQ(client->blocksiz, c.agreed);
    (void)CloseTrLite(&client);
  }
}

TEST(TrHandshake, DefaultSizeIsProposedWhenNoneIsRequested) {
  ScriptIo io(Word(16384));
  TrParams p = Params(0, 1024, 16384, 32768);
  TrHandle trh = TR_NULL;
  ASSERT_EQ(OpenTrIo(&trh, nullptr, &io, TR_PROTO_INET, &p, TR_MASTER), 0u);
  EXPECT_EQ(io.output, Word(16384));
  (void)CloseTrLite(&trh);
}

TEST(TrHandshake, PeerValuesOutsideTheLimitsAreRefused) {
  kaltest::ScratchInstall install;
  ASSERT_EQ(EnableLogging(nullptr), 0u);
  ASSERT_EQ(SetLog(MASTER_LOG, 1, "\\tr.log"), 0u);
  struct Case {
    const char* what;
    std::uint32_t mode;
    std::uint32_t requested;
    std::uint32_t peerWord;
    Bytes expectOut;
  } cases[] = {
      // A server refuses a proposal below its minimum and answers 0.
      {"server, proposal below minimum", TR_SLAVE, 16384, 512, Word(0)},
      {"server, proposal below structure size", TR_SLAVE, 16384, 16, Word(0)},
      {"server, proposal 0", TR_SLAVE, 16384, 0, Word(0)},
      // A client refuses an answer above its proposal (it would size the
      // buffer from the peer's word) or below its minimum.
      {"client, answer above proposal", TR_MASTER, 8192, 0xFFFFFFFFu, Word(8192)},
      {"client, answer above proposal (small)", TR_MASTER, 8192, 8193, Word(8192)},
      {"client, answer below minimum", TR_MASTER, 8192, 1023, Word(8192)},
      {"client, answer 0", TR_MASTER, 8192, 0, Word(8192)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptIo io(Word(c.peerWord));
    TrParams p = Params(c.requested, 1024, 16384, 32768);
    TrHandle trh = TR_NULL;
    EXPECT_EQ(OpenTrIo(&trh, Table, &io, TR_PROTO_INET, &p, c.mode), TR_BAD_BLOCKSIZE);
    EXPECT_EQ(trh, TR_NULL);
    EXPECT_EQ(io.output, c.expectOut);
  }
  (void)DisableLogging();
  const std::string log = kaltest::ReadFile(install.drive() + "/tr.log");
  EXPECT_NE(log.find("Ox11605 -> DoTrHandShake: bad block size (SLAVE)"), std::string::npos) << log;
  EXPECT_NE(log.find("Ox11605 -> DoTrHandShake: bad block size (MASTER)"), std::string::npos) << log;
  EXPECT_NE(log.find("Ox11605 -> OpenTr: DoTrHandShake"), std::string::npos) << log;
}

TEST(TrOpen, ParametersAreChecked) {
  struct Case {
    TrParams params;
    std::uint32_t mode;
    MV_Status expect;
  } cases[] = {
      {Params(512, 1024, 16384, 32768), TR_MASTER, TR_BAD_BLOCKSIZE},
      {Params(65536, 1024, 16384, 32768), TR_MASTER, TR_BAD_BLOCKSIZE},
      {Params(0, 20000, 16384, 32768), TR_MASTER, TR_BAD_SYSTEM_BLOCKSIZE},
      {Params(0, 1024, 16384, 8192), TR_MASTER, TR_BAD_SYSTEM_BLOCKSIZE},
      // The minimum must hold the largest structure (24 bytes here).
      {Params(0, 16, 16384, 32768), TR_MASTER, TR_BAD_SYSTEM_BLOCKSIZE},
      {Params(0, 1024, 16384, 32768), 2, TR_BAD_MODE},
      // Without a handshake the size is required and must hold a structure.
      {Params(0, 1024, 16384, 32768), TR_MASTER | TR_NO_HANDSHAKE, TR_BAD_BLOCKSIZE},
      {Params(16, 16, 16, 16), TR_MASTER | TR_NO_HANDSHAKE, TR_BAD_SYSTEM_BLOCKSIZE},
  };
  for (const Case& c : cases) {
    ScriptIo io;
    TrHandle trh = TR_NULL;
    EXPECT_EQ(OpenTrIo(&trh, nullptr, &io, TR_PROTO_INET, &c.params, c.mode), c.expect);
    EXPECT_EQ(trh, TR_NULL);
    EXPECT_TRUE(io.output.empty());
  }
  ScriptIo io(Word(16384));
  TrParams p = Params(0, 1024, 16384, 32768);
  TrHandle trh = reinterpret_cast<TrHandle>(&io);
  EXPECT_EQ(OpenTrIo(&trh, nullptr, &io, TR_PROTO_INET, &p, TR_MASTER), TR_NOT_NULL);
}

TEST(TrMessage, RequestWithoutDataIsOneHeader) {
  Small m(TR_MASTER, Header(TRCODE_OKAY, 0, 0));
  const TrHeader req{300, 7, 0};
  ASSERT_EQ(PutTrRequest(m.trh, &req), 0u);
  EXPECT_EQ(m.io.output, Cat({Word(300), Word(7), Word(0)}));
  EXPECT_EQ(GetTrState(m.trh), TR_IN_WRITE);
  TrHeader resp;
  ASSERT_EQ(GetTrResponse(m.trh, &resp), 0u);
  EXPECT_EQ(resp.code, TRCODE_OKAY);
  EXPECT_EQ(GetTrState(m.trh), 0u);  // idle again
  EXPECT_TRUE(m.io.Drained());       // no acknowledgement was waited for
}

TEST(TrMessage, ExactlyOneBlockGoesOutWithoutAcknowledgement) {
  Small m(TR_MASTER);
  const TrHeader req{300, 0, 32};
  ASSERT_EQ(PutTrRequest(m.trh, &req), 0u);
  EXPECT_TRUE(m.io.output.empty());  // the header waits for its block
  const Bytes data = Fill(32, 1);
  ASSERT_EQ(PutTrData(m.trh, data.data(), 32), 0u);
  EXPECT_EQ(m.io.output, Cat({Header(300, 0, 32), data}));
}

TEST(TrMessage, OneByteMoreIsAcknowledgedAndContinued) {
  const Bytes data = Fill(33, 1);
  const Bytes wire = Cat({Header(300, 0, 33), Bytes(data.begin(), data.begin() + 32), Header(3, 0, 0),
                          Bytes(data.begin() + 32, data.end())});
  {
    // Writer: reads one acknowledgement (3) between the blocks.
    Small m(TR_MASTER, Word(TRACK_CONTINUE));
    const TrHeader req{300, 0, 33};
    ASSERT_EQ(PutTrRequest(m.trh, &req), 0u);
    ASSERT_EQ(PutTrData(m.trh, data.data(), 33), 0u);
    EXPECT_EQ(m.io.output, wire);
    EXPECT_TRUE(m.io.Drained());
  }
  {
    // Reader, in reads of 5 bytes: acknowledges the first block at once.
    Small s(TR_SLAVE, wire, 5);
    TrHeader req;
    ASSERT_EQ(GetTrRequest(s.trh, &req), 0u);
    EXPECT_EQ(req.code, 300u);
    EXPECT_EQ(req.datsiz, 33u);
    EXPECT_EQ(s.io.output, Word(TRACK_CONTINUE));
    Bytes got(33);
    std::uint32_t len = 33;
    ASSERT_EQ(GetTrData(s.trh, got.data(), &len), 0u);
    EXPECT_EQ(len, 33u);
    EXPECT_EQ(got, data);
    EXPECT_EQ(s.io.output, Word(TRACK_CONTINUE));  // the last block is not acknowledged
  }
}

TEST(TrMessage, StructureStraddlesTwoBlocksBothWays) {
  // Three 20-byte structures in 32-byte blocks: the second has 12 bytes in
  // the first block and 8 in the second.
  const Bytes wire = Cat({Header(300, 0, 60), Words(1, 8), Header(3, 0, 0), Words(9, 15)});
  const Five put[3] = {{{1, 2, 3, 4, 5}}, {{6, 7, 8, 9, 10}}, {{11, 12, 13, 14, 15}}};
  {
    Small m(TR_MASTER, Word(TRACK_CONTINUE));
    const TrHeader req{300, 0, 60};
    ASSERT_EQ(PutTrRequest(m.trh, &req), 0u);
    for (const Five& f : put) ASSERT_EQ(PutTrDataF(m.trh, kFive, &f), 0u);
    EXPECT_EQ(m.io.output, wire);
  }
  {
    Small s(TR_SLAVE, wire);
    TrHeader req;
    ASSERT_EQ(GetTrRequest(s.trh, &req), 0u);
    for (const Five& f : put) {
      Five got{};
      ASSERT_EQ(GetTrDataF(s.trh, kFive, &got), 0u);
      EXPECT_EQ(0, std::memcmp(got.v, f.v, sizeof f.v));
    }
    EXPECT_EQ(s.io.output, Word(TRACK_CONTINUE));
  }
}

TEST(TrMessage, StructureEndingAtTheBlockEndReadsOnOnlyWhenDataRemains) {
  {
    // 32 bytes: one block, nothing more is read or acknowledged.
    Small s(TR_SLAVE, Cat({Header(300, 0, 32), Words(1, 8)}));
    TrHeader req;
    ASSERT_EQ(GetTrRequest(s.trh, &req), 0u);
    Four a, b;
    ASSERT_EQ(GetTrDataF(s.trh, kFour, &a), 0u);
    ASSERT_EQ(GetTrDataF(s.trh, kFour, &b), 0u);
    EXPECT_EQ(b.v[3], 8u);
    EXPECT_TRUE(s.io.output.empty());
    EXPECT_EQ(GetTrDataF(s.trh, kFour, &b), TR_SHORT);
  }
  {
    // 36 bytes: the block is used up by the second structure and the next
    // one is fetched at once.
    Small s(TR_SLAVE, Cat({Header(300, 0, 36), Words(1, 8), Header(3, 0, 0), Words(9, 9)}));
    TrHeader req;
    ASSERT_EQ(GetTrRequest(s.trh, &req), 0u);
    Four a, b;
    ASSERT_EQ(GetTrDataF(s.trh, kFour, &a), 0u);
    EXPECT_FALSE(s.io.Drained());
    ASSERT_EQ(GetTrDataF(s.trh, kFour, &b), 0u);
    EXPECT_TRUE(s.io.Drained());
    std::uint32_t last = 0;
    ASSERT_EQ(GetTrDataF(s.trh, I_U32, &last), 0u);
    EXPECT_EQ(last, 9u);
    EXPECT_EQ(s.io.output, Word(TRACK_CONTINUE));
  }
}

TEST(TrMessage, ShortReadDeliversWhatIsLeft) {
  Small s(TR_SLAVE, Cat({Header(300, 0, 10), Fill(10)}));
  TrHeader req;
  ASSERT_EQ(GetTrRequest(s.trh, &req), 0u);
  std::uint8_t buf[20];
  std::uint32_t len = 20;
  EXPECT_EQ(GetTrData(s.trh, buf, &len), TR_SHORT);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(s.trh->error, 0u);
}

TEST(TrMessage, CallsOutOfOrderAreRefused) {
  Small s(TR_SLAVE, Cat({Header(300, 0, 10), Fill(10)}));
  TrHeader req;
  ASSERT_EQ(GetTrRequest(s.trh, &req), 0u);
  const TrHeader resp{TRCODE_OKAY, 0, 4};
  EXPECT_EQ(PutTrResponse(s.trh, &resp), TR_DATA_LEFT);
  EXPECT_EQ(PutTrRequest(s.trh, &resp), TR_NOT_MASTER);
  EXPECT_EQ(PutTrData(s.trh, "x", 1), TR_IN_READ);
  ASSERT_EQ(FlushTrData(s.trh, 0), 0u);
  const TrHeader bad{7, 0, 0};
  EXPECT_EQ(PutTrResponse(s.trh, &bad), TR_BAD_RESPONSE);
  ASSERT_EQ(PutTrResponse(s.trh, &resp), 0u);
  EXPECT_EQ(PutTrData(s.trh, "12345", 5), TR_OVERPUT);

  Small m(TR_MASTER);
  EXPECT_EQ(GetTrResponse(m.trh, &req), TR_NO_TRANSACTION);
  const TrHeader low{127, 0, 0};
  EXPECT_EQ(PutTrRequest(m.trh, &low), TR_BAD_CODE);
  EXPECT_EQ(GetTrRequest(m.trh, &req), TR_NOT_SLAVE);
  EXPECT_EQ(GetTrData(TR_NULL, nullptr, nullptr), TR_NULL_HANDLE);
}

TEST(TrClose, MasterSendsCloseAfterACompleteResponse) {
  Small m(TR_MASTER, Cat({Header(TRCODE_OKAY, 0, 4), Word(42)}));
  const TrHeader req{300, 0, 0};
  ASSERT_EQ(PutTrRequest(m.trh, &req), 0u);
  TrHeader resp;
  ASSERT_EQ(GetTrResponse(m.trh, &resp), 0u);
  std::uint32_t v = 0;
  ASSERT_EQ(GetTrDataF(m.trh, I_U32, &v), 0u);
  m.io.output.clear();
  EXPECT_EQ(CloseTr(&m.trh), 0u);
  EXPECT_EQ(m.trh, TR_NULL);
  EXPECT_EQ(m.io.output, Header(TRCODE_CLOSE, 0, 0));
}

TEST(TrClose, MasterReadsAnUnreadResponseFirstAndAbortsIt) {
  Small m(TR_MASTER, Cat({Header(TRCODE_OKAY, 0, 40), Fill(32)}));
  const TrHeader req{300, 0, 0};
  ASSERT_EQ(PutTrRequest(m.trh, &req), 0u);
  m.io.output.clear();
  EXPECT_EQ(CloseTr(&m.trh), TR_ABORTED);
  // The continued response is acknowledged with abort, then the close request.
  EXPECT_EQ(m.io.output, Cat({Word(TRACK_ABORT), Header(TRCODE_CLOSE, 0, 0)}));
  EXPECT_TRUE(m.io.Drained());
}

TEST(TrClose, AfterThePeersCloseNothingIsSent) {
  Small s(TR_SLAVE, Header(TRCODE_CLOSE, 0, 0));
  TrHeader req;
  EXPECT_EQ(GetTrRequest(s.trh, &req), TR_END_OF_SESSION);
  EXPECT_EQ(CloseTr(&s.trh), 0u);
  EXPECT_TRUE(s.io.output.empty());
}

TEST(TrAbort, Sequences) {
  {
    // Writer abandons a request after its first block: an abort header
    // stands in place of the next block.
    Small m(TR_MASTER, Word(TRACK_CONTINUE));
    const TrHeader req{300, 0, 64};
    ASSERT_EQ(PutTrRequest(m.trh, &req), 0u);
    const Bytes data = Fill(33);
    ASSERT_EQ(PutTrData(m.trh, data.data(), 33), 0u);
    EXPECT_EQ(AbortTr(m.trh), TR_ABORTED);
    EXPECT_EQ(m.io.output, Cat({Header(300, 0, 64), Fill(32), Header(TRCODE_ABORT, 0, 0)}));
    EXPECT_EQ(GetTrState(m.trh), 0u);
  }
  {
    // A request none of whose bytes has left is dropped silently.
    Small m(TR_MASTER);
    const TrHeader req{300, 0, 64};
    ASSERT_EQ(PutTrRequest(m.trh, &req), 0u);
    ASSERT_EQ(PutTrData(m.trh, "abc", 3), 0u);
    EXPECT_EQ(AbortTr(m.trh), TR_ABORTED);
    EXPECT_TRUE(m.io.output.empty());
  }
  {
    // A server that gives up on a response none of whose bytes has left
    // still answers with the abort code, so its client is not left waiting.
    Small s(TR_SLAVE, Header(300, 0, 0));
    TrHeader req;
    ASSERT_EQ(GetTrRequest(s.trh, &req), 0u);
    const TrHeader resp{TRCODE_OKAY, 0, 64};
    ASSERT_EQ(PutTrResponse(s.trh, &resp), 0u);
    ASSERT_EQ(PutTrData(s.trh, "abc", 3), 0u);
    EXPECT_EQ(AbortTr(s.trh), TR_ABORTED);
    EXPECT_EQ(s.io.output, Header(TRCODE_ABORT, 0, 0));
  }
  {
    // A server that aborts after reading a whole request answers code 1 ...
    Small s(TR_SLAVE, Cat({Header(300, 0, 4), Word(5)}));
    TrHeader req;
    ASSERT_EQ(GetTrRequest(s.trh, &req), 0u);
    EXPECT_EQ(AbortTr(s.trh), TR_ABORTED);
    EXPECT_EQ(s.io.output, Header(TRCODE_ABORT, 0, 0));
    // ... which its client's GetTrResponse reports as an abort.
    Small m(TR_MASTER, Header(TRCODE_ABORT, 0, 0));
    const TrHeader mreq{300, 0, 0};
    ASSERT_EQ(PutTrRequest(m.trh, &mreq), 0u);
    TrHeader resp;
    EXPECT_EQ(GetTrResponse(m.trh, &resp), TR_ABORTED);
    EXPECT_EQ(GetTrState(m.trh), 0u);
    EXPECT_EQ(m.trh->error, 0u);
  }
  {
    // A reader aborting in the middle reads the next block and acknowledges
    // it with 1; the writer stops, so no response follows.
    Small s(TR_SLAVE, Cat({Header(300, 0, 96), Fill(32), Header(3, 0, 0), Fill(32)}));
    TrHeader req;
    ASSERT_EQ(GetTrRequest(s.trh, &req), 0u);
    EXPECT_EQ(AbortTr(s.trh), TR_ABORTED);
    EXPECT_EQ(s.io.output, Cat({Word(TRACK_CONTINUE), Word(TRACK_ABORT)}));
  }
  {
    // A writer whose block is acknowledged with 1 learns the peer aborted.
    Small m(TR_MASTER, Word(TRACK_ABORT));
    const TrHeader req{300, 0, 64};
    ASSERT_EQ(PutTrRequest(m.trh, &req), 0u);
    const Bytes data = Fill(40);
    EXPECT_EQ(PutTrData(m.trh, data.data(), 40), TR_ABORTED);
    EXPECT_EQ(m.trh->trcode, 0u);
    EXPECT_EQ(m.trh->error, 0u);
  }
  {
    // A reader meeting an abort header in place of a block.
    Small s(TR_SLAVE, Cat({Header(300, 0, 40), Fill(32), Header(TRCODE_ABORT, 0, 0)}));
    TrHeader req;
    ASSERT_EQ(GetTrRequest(s.trh, &req), 0u);
    std::uint8_t buf[40];
    std::uint32_t len = 40;
    EXPECT_EQ(GetTrData(s.trh, buf, &len), TR_ABORTED);
    EXPECT_EQ(len, 32u);
  }
  {
    // Acknowledgement codes other than 1, 3 and 4 are refused.
    Small m(TR_MASTER, Word(2));
    const TrHeader req{300, 0, 64};
    ASSERT_EQ(PutTrRequest(m.trh, &req), 0u);
    const Bytes data = Fill(40);
    EXPECT_EQ(PutTrData(m.trh, data.data(), 40), TR_BAD_ACK);
    EXPECT_EQ(m.trh->error, 1u);
  }
  {
    Small s(TR_SLAVE);
    EXPECT_EQ(AbortTr(s.trh), TR_ABORT_NO_TRANSACTION);
    Small m(TR_MASTER);
    EXPECT_EQ(AbortTr(m.trh), TR_ABORTED);
  }
}

TEST(TrMessage, ErrorResponseLeavesOnlyClose) {
  Small m(TR_MASTER, Header(TRCODE_ERROR, 0, 0));
  const TrHeader req{300, 0, 0};
  ASSERT_EQ(PutTrRequest(m.trh, &req), 0u);
  TrHeader resp;
  EXPECT_EQ(GetTrResponse(m.trh, &resp), TR_ERROR_RESPONSE);
  EXPECT_EQ(m.trh->error, 1u);
  m.io.output.clear();
  EXPECT_EQ(CloseTr(&m.trh), 0u);
  EXPECT_TRUE(m.io.output.empty());
}

TEST(TrMessage, TransportFailureIsRecordedAndSticky) {
  Small s(TR_SLAVE, Cat({Header(300, 0, 64), Fill(10)}));  // the peer vanishes mid-block
  TrHeader req;
  EXPECT_EQ(GetTrRequest(s.trh, &req), SOCK_EOF);
  EXPECT_EQ(GetTrSockErr(s.trh), SOCK_EOF);
  EXPECT_EQ(s.trh->error, 1u);
}

// A MASTER and a SLAVE in two threads exchange messages of random sizes,
// mixing raw bytes and structures, with real handshake and default blocks.
TEST(TrConversation, RandomMessagesRoundTrip) {
  auto [clientIo, serverIo] = MakePair();
  std::mt19937 rng(7);
  std::vector<Bytes> messages;
  for (int i = 0; i < 30; ++i) {
    std::uniform_int_distribution<std::uint32_t> n(0, 70000);
    Bytes m = Fill(n(rng) / 20 * 20, static_cast<std::uint8_t>(i));
    messages.push_back(std::move(m));
  }
  // clang 14 (clang-tidy) cannot capture a structured binding; a plain
  // pointer can be.
  auto* serverEnd = serverIo.get();
  std::thread server([&] {
    TrParams p = Params(0, 1024, 4096, 32768);
    TrHandle trh = TR_NULL;
    ASSERT_EQ(OpenTrIo(&trh, Table, serverEnd, TR_PROTO_INET, &p, TR_SLAVE), 0u);
    for (;;) {
      TrHeader req;
      MV_Status st = GetTrRequest(trh, &req);
      if (st == TR_END_OF_SESSION) break;
      ASSERT_EQ(st, 0u);
      // Echo: structures read one by one, written back the same way.
      const TrHeader resp{TRCODE_OKAY, 0, req.datsiz};
      std::vector<Five> got(req.datsiz / 20);
      for (Five& f : got) ASSERT_EQ(GetTrDataF(trh, kFive, &f), 0u);
      ASSERT_EQ(PutTrResponse(trh, &resp), 0u);
      for (const Five& f : got) ASSERT_EQ(PutTrDataF(trh, kFive, &f), 0u);
    }
    EXPECT_EQ(CloseTr(&trh), 0u);
  });
  TrParams p = Params(1000 + 1024, 1024, 16384, 32768);
  TrHandle trh = TR_NULL;
  ASSERT_EQ(OpenTrIo(&trh, Table, clientIo.get(), TR_PROTO_INET, &p, TR_MASTER), 0u);
  EXPECT_EQ(trh->blocksiz, 2024u);
  for (const Bytes& m : messages) {
    const TrHeader req{300, 0, static_cast<std::uint32_t>(m.size())};
    ASSERT_EQ(PutTrRequest(trh, &req), 0u);
    // Raw bytes in odd pieces.
    for (std::size_t off = 0; off < m.size();) {
      const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(777, m.size() - off));
      ASSERT_EQ(PutTrData(trh, m.data() + off, n), 0u);
      off += n;
    }
    TrHeader resp;
    ASSERT_EQ(GetTrResponse(trh, &resp), 0u);
    Bytes back(resp.datsiz);
    std::uint32_t len = resp.datsiz;
    if (len > 0) {
      ASSERT_EQ(GetTrData(trh, back.data(), &len), 0u);
    }
    ASSERT_EQ(back, m);
  }
  EXPECT_EQ(CloseTr(&trh), 0u);
  server.join();
}

}  // namespace
