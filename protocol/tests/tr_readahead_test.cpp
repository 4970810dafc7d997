// Reading a header together with the block after it: one receive where the
// peer must wait for this side afterwards, exact reads where it may go on
// sending, bytes a peer sent too early kept in order, structures across block
// ends, and whole conversations over real TCP and local pipe connections,
// with a descriptor passed after a response of several blocks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "kaltest/scratch.h"
#include "pl/ipc.h"
#include "pl/net.h"
#include "protocol/tr_items.h"
#include "protocol/trn.h"
#include "tr_twin.h"

using namespace trtest;

namespace {

TrParams Blocks32() {
  TrParams p;
  p.send_timeout = 5;
  p.recv_timeout = 5;
  p.blocksiz = 32;
  p.min_blocksiz = 24;
  p.def_blocksiz = 32;
  p.max_blocksiz = 64;
  return p;
}

constexpr std::uint32_t kFive = 256;  // "{[5]L}": 20 bytes both ways
struct Five {
  std::uint32_t v[5];
};
void Table(const std::uint32_t** ids, const char* const** formats, std::uint32_t* count) {
  static const std::uint32_t kIds[] = {kFive};
  static const char* const kFormats[] = {"{[5]L}"};
  *ids = kIds;
  *formats = kFormats;
  *count = 1;
}

Bytes Words(std::uint32_t from, std::uint32_t to) {
  Bytes b;
  for (std::uint32_t v = from; v <= to; ++v) Be32(b, v);
  return b;
}

// A handle on 32-byte blocks without handshake over a script.
struct Small {
  Small(std::uint32_t mode, Bytes input, std::uint32_t chunk = 0xFFFFFFFFu) : io(std::move(input), chunk) {
    const TrParams p = Blocks32();
    EXPECT_EQ(OpenTrIo(&trh, Table, &io, TR_PROTO_INET, &p, mode | TR_NO_HANDSHAKE), 0u);
  }
  ~Small() {
    // (void): a clean-up status is not what these tests check.
    if (trh != TR_NULL) (void)CloseTrLite(&trh);
  }
  ScriptIo io;
  TrHandle trh = TR_NULL;
};

Bytes ReadAll(TrHandle trh, std::uint32_t n) {
  if (n == 0) return {};
  Bytes got(n);
  std::uint32_t len = n;
  EXPECT_EQ(GetTrData(trh, got.data(), &len), 0u);
  got.resize(len);
  return got;
}

TEST(TrReadAhead, HeaderAndItsBlockTakeOneReceive) {
  {
    // A request of one block.
    Small s(TR_SLAVE, Cat({Header(300, 0, 20), Fill(20)}));
    TrHeader req;
    ASSERT_EQ(GetTrRequest(s.trh, &req), 0u);
    EXPECT_EQ(s.io.receives, 1u);
    EXPECT_EQ(ReadAll(s.trh, 20), Fill(20));
  }
  {
    // A response of two blocks: one receive per block.
    const Bytes data = Fill(40, 3);
    Small m(TR_MASTER, Cat({Header(TRCODE_OKAY, 0, 40), Bytes(data.begin(), data.begin() + 32), Header(3, 0, 0),
                            Bytes(data.begin() + 32, data.end())}));
    const TrHeader req{300, 0, 0};
    ASSERT_EQ(PutTrRequest(m.trh, &req), 0u);
    TrHeader resp;
    ASSERT_EQ(GetTrResponse(m.trh, &resp), 0u);
    EXPECT_EQ(ReadAll(m.trh, 40), data);
    EXPECT_EQ(m.io.receives, 2u);
    EXPECT_EQ(m.io.output, Cat({Header(300, 0, 0), Word(TRACK_CONTINUE)}));
  }
}

// A client that gives up on a request may send its next message straight
// after the abort header. The server must leave that message in the stream,
// where a select on the connection sees it.
TEST(TrReadAhead, ServerLeavesWhatFollowsAnAbortInTheStream) {
  const Bytes next = Cat({Header(301, 0, 4), Word(77)});
  const Bytes wire = Cat({Header(300, 0, 40), Fill(32), Header(TRCODE_ABORT, 0, 0), next});
  Small s(TR_SLAVE, wire);
  TrHeader req;
  ASSERT_EQ(GetTrRequest(s.trh, &req), 0u);
  Bytes buf(40);
  std::uint32_t len = 40;
  EXPECT_EQ(GetTrData(s.trh, buf.data(), &len), TR_ABORTED);
  EXPECT_EQ(s.io.pos, wire.size() - next.size());
  ASSERT_EQ(GetTrRequest(s.trh, &req), 0u);
  EXPECT_EQ(req.code, 301u);
  std::uint32_t v = 0;
  ASSERT_EQ(GetTrDataF(s.trh, I_U32, &v), 0u);
  EXPECT_EQ(v, 77u);
}

// Bytes a peer sends before it should have waited may arrive with a header;
// they are kept and read in order, whatever the receives bring at a time.
TEST(TrReadAhead, BytesSentTooEarlyAreReadInOrder) {
  const Bytes wire =
      Cat({Header(300, 1, 0), Header(301, 2, 10), Fill(10, 1), Header(302, 3, 70), Fill(32, 2), Header(3, 0, 0),
           Fill(32, 34), Header(3, 0, 0), Fill(6, 66), Header(TRCODE_CLOSE, 0, 0)});
  const std::uint32_t chunks[] = {1, 5, 13, 45, 0xFFFFFFFFu};
  for (std::uint32_t chunk : chunks) {
    SCOPED_TRACE(chunk);
    Small s(TR_SLAVE, wire, chunk);
    const TrHeader ok{TRCODE_OKAY, 0, 0};
    TrHeader req;
    ASSERT_EQ(GetTrRequest(s.trh, &req), 0u);
    EXPECT_EQ(req.modifier, 1u);
    ASSERT_EQ(PutTrResponse(s.trh, &ok), 0u);
    ASSERT_EQ(GetTrRequest(s.trh, &req), 0u);
    EXPECT_EQ(req.modifier, 2u);
    EXPECT_EQ(ReadAll(s.trh, 10), Fill(10, 1));
    ASSERT_EQ(PutTrResponse(s.trh, &ok), 0u);
    ASSERT_EQ(GetTrRequest(s.trh, &req), 0u);
    EXPECT_EQ(req.modifier, 3u);
    EXPECT_EQ(ReadAll(s.trh, 70), Cat({Fill(32, 2), Fill(32, 34), Fill(6, 66)}));
    ASSERT_EQ(PutTrResponse(s.trh, &ok), 0u);
    EXPECT_EQ(GetTrRequest(s.trh, &req), TR_END_OF_SESSION);
    EXPECT_TRUE(s.io.Drained());
  }
}

// A structure cut by a block end, read by a client whose next block arrives
// together with its header: the start of that block must not overwrite the
// part of the structure that is still to be read.
TEST(TrReadAhead, StructureAcrossABlockEndArrivingWithTheNextHeader) {
  const Bytes wire = Cat({Header(TRCODE_OKAY, 0, 60), Words(1, 8), Header(3, 0, 0), Words(9, 15)});
  const std::uint32_t chunks[] = {5, 13, 0xFFFFFFFFu};
  for (std::uint32_t chunk : chunks) {
    SCOPED_TRACE(chunk);
    Small m(TR_MASTER, wire, chunk);
    const TrHeader req{300, 0, 0};
    ASSERT_EQ(PutTrRequest(m.trh, &req), 0u);
    TrHeader resp;
    ASSERT_EQ(GetTrResponse(m.trh, &resp), 0u);
    for (std::uint32_t first = 1; first <= 11; first += 5) {
      Five got{};
      ASSERT_EQ(GetTrDataF(m.trh, kFive, &got), 0u);
      for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(got.v[i], first + i);
    }
    EXPECT_EQ(GetTrState(m.trh), 0u);
  }
}

// A byte stream that offers plain reads only is read exactly: nothing of the
// next message is taken with a header.
class ReadOnlyIo final : public TrIo {
 public:
  explicit ReadOnlyIo(ScriptIo* script) : script_(script) {}
  MV_Status Read(void* buffer, std::uint32_t* len, std::uint32_t sec, std::uint32_t usec) override {
    return script_->Read(buffer, len, sec, usec);
  }
  MV_Status Write(const void* buffer, std::uint32_t* len, std::uint32_t sec, std::uint32_t usec) override {
    return script_->Write(buffer, len, sec, usec);
  }
  MV_Status SendFd(std::int32_t, std::uint32_t, std::uint32_t) override { return SOCK_FD_SEND_FAIL; }
  MV_Status RecvFd(std::int32_t*, std::uint32_t, std::uint32_t) override { return SOCK_FD_RECV_FAIL; }

 private:
  ScriptIo* script_;
};

TEST(TrReadAhead, PlainReadsAreExact) {
  const Bytes first = Cat({Header(300, 0, 8), Fill(8)});
  ScriptIo script(Cat({first, Header(TRCODE_CLOSE, 0, 0)}));
  ReadOnlyIo io(&script);
  const TrParams p = Blocks32();
  TrHandle trh = TR_NULL;
  ASSERT_EQ(OpenTrIo(&trh, nullptr, &io, TR_PROTO_INET, &p, TR_SLAVE | TR_NO_HANDSHAKE), 0u);
  TrHeader req;
  ASSERT_EQ(GetTrRequest(trh, &req), 0u);
  EXPECT_EQ(script.pos, first.size());
  EXPECT_EQ(ReadAll(trh, 8), Fill(8));
  const TrHeader ok{TRCODE_OKAY, 0, 0};
  ASSERT_EQ(PutTrResponse(trh, &ok), 0u);
  EXPECT_EQ(GetTrRequest(trh, &req), TR_END_OF_SESSION);
  (void)CloseTrLite(&trh);
}

// --- Over real connections ----------------------------------------------------

enum class Kind { kTcp, kPipe };

struct Conn {
  TrnDesc* listener = nullptr;
  TrnDesc* server = nullptr;
  TrnDesc* client = nullptr;
  ~Conn() {
    (void)TrnDescDestroy(&client);
    (void)TrnDescDestroy(&server);
    (void)TrnDescDestroy(&listener);
  }
};

void Connect(Kind kind, Conn* c) {
  TrnAddr addr;
  if (kind == Kind::kTcp) {
    std::uint32_t loopback = 0;
    ASSERT_TRUE(pl::parse_ipv4("127.0.0.1", &loopback));
    TrnAddrInet(&addr, loopback, 0);
  } else {
    ASSERT_TRUE(TrnAddrPipe(&addr, "readahead.sck"));
  }
  const std::uint8_t k = kind == Kind::kTcp ? DESC_ISOCKET : DESC_PIPE;
  ASSERT_EQ(TrnDescCreate(&c->listener, k, &addr, nullptr), 0u);
  ASSERT_EQ(TrnDescBindAndListen(c->listener), 0u);
  MV_Status accepted = 1;
  std::thread t([&] { accepted = TrnDescAccept(&c->server, c->listener); });
  ASSERT_EQ(TrnDescCreate(&c->client, k, nullptr, nullptr), 0u);
  MV_Status connected = TrnDescConnect(c->client, &c->listener->address);
  t.join();
  ASSERT_EQ(connected, 0u);
  ASSERT_EQ(accepted, 0u);
}

TrParams SmallBlocks() {
  TrParams p;
  p.send_timeout = 10;
  p.recv_timeout = 10;
  p.min_blocksiz = 1024;
  p.def_blocksiz = 1024;
  p.max_blocksiz = 1024;
  return p;
}

// The server echoes each request, of sizes around the block size; on a
// pipe it also passes a descriptor after every echo with data, which the
// client receives before its next request.
void Conversation(Kind kind) {
  kaltest::ScratchInstall install;
  Conn c;
  ASSERT_NO_FATAL_FAILURE(Connect(kind, &c));
  const std::uint32_t protocol = kind == Kind::kTcp ? TR_PROTO_INET : TR_PROTO_UNIX;
  const bool passFds = kind == Kind::kPipe;
  const std::uint32_t sizes[] = {0, 1, 1012, 1024, 1025, 3000, 5 * 1024, 7};
  int spare[2] = {-1, -1};
  if (passFds) {
    ASSERT_TRUE(pl::pipe_pair(spare));
  }

  std::thread server([&] {
    const TrParams p = SmallBlocks();
    TrHandle trh = TR_NULL;
    ASSERT_EQ(OpenTr(&trh, nullptr, c.server, protocol, &p, TR_SLAVE), 0u);
    for (;;) {
      TrHeader req;
      MV_Status st = GetTrRequest(trh, &req);
      if (st == TR_END_OF_SESSION) break;
      ASSERT_EQ(st, 0u);
      Bytes data = ReadAll(trh, req.datsiz);
      const TrHeader resp{TRCODE_OKAY, req.modifier, req.datsiz};
      ASSERT_EQ(PutTrResponse(trh, &resp), 0u);
      if (!data.empty()) {
        ASSERT_EQ(PutTrData(trh, data.data(), static_cast<std::uint32_t>(data.size())), 0u);
      }
      if (passFds && !data.empty()) {
        ASSERT_EQ(PutTrData_fd(trh, spare[1]), 0u);
      }
    }
    EXPECT_EQ(CloseTr(&trh), 0u);
  });

  const TrParams p = SmallBlocks();
  TrHandle trh = TR_NULL;
  ASSERT_EQ(OpenTr(&trh, nullptr, c.client, protocol, &p, TR_MASTER), 0u);
  std::uint32_t round = 0;
  for (std::uint32_t n : sizes) {
    SCOPED_TRACE(n);
    const Bytes data = Fill(n, static_cast<std::uint8_t>(++round));
    const TrHeader req{300, round, n};
    ASSERT_EQ(PutTrRequest(trh, &req), 0u);
    if (n > 0) {
      ASSERT_EQ(PutTrData(trh, data.data(), n), 0u);
    }
    TrHeader resp;
    ASSERT_EQ(GetTrResponse(trh, &resp), 0u);
    EXPECT_EQ(resp.modifier, round);
    EXPECT_EQ(ReadAll(trh, resp.datsiz), data);
    if (passFds && n > 0) {
      // The passed end is the far side of the spare pair: a byte written
      // into it arrives at the near side.
      std::int32_t fd = -1;
      std::uint8_t flag = 0;
      ASSERT_EQ(GetTrData_fd(trh, &fd, &flag), 0u);
      ASSERT_GE(fd, 0);
      const char mark = static_cast<char>('a' + round);
      ASSERT_EQ(pl::send_some(fd, &mark, 1), 1);
      (void)pl::close_socket(fd);
      char got = 0;
      for (int i = 0; i < 1000 && pl::recv_some(spare[0], &got, 1) != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_EQ(got, mark);
    }
  }
  EXPECT_EQ(CloseTr(&trh), 0u);
  server.join();
  if (passFds) {
    (void)pl::close_socket(spare[0]);
    (void)pl::close_socket(spare[1]);
  }
}

TEST(TrReadAhead, ConversationOverTcp) { Conversation(Kind::kTcp); }
TEST(TrReadAhead, ConversationWithDescriptorsOverALocalPipe) { Conversation(Kind::kPipe); }

}  // namespace
