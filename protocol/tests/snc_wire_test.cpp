// The node connection protocol's messages against byte fixtures worked out
// by hand: what the engine's side writes, what the daemon's side reads of it
// (bad and empty texts included), and the statistics reply both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/snc_wire.h"
#include "protocol/tr_items.h"
#include "tr_twin.h"

using namespace trtest;

namespace {

// One end over a scripted stream; blocks large enough that every message of
// these tests is one block.
struct End {
  explicit End(std::uint32_t mode, Bytes input = {}) : io(std::move(input)) {
    TrParams p;
    p.blocksiz = 1024;
    p.min_blocksiz = 1024;
    p.def_blocksiz = 1024;
    p.max_blocksiz = 1024;
    EXPECT_EQ(OpenTrIo(&trh, SncStructTableGet, &io, TR_PROTO_UNIX, &p, mode | TR_NO_HANDSHAKE), 0u);
  }
  ~End() {
    if (trh != TR_NULL) (void)CloseTrLite(&trh);  // a clean-up status is not what these tests check
  }
  ScriptIo io;
  TrHandle trh = TR_NULL;
};

// A protocol string: 16-bit length counting the NUL, the bytes, the NUL.
Bytes Str(const std::string& s) {
  Bytes b = {static_cast<std::uint8_t>((s.size() + 1) >> 8), static_cast<std::uint8_t>(s.size() + 1)};
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
  return b;
}
const Bytes kNull = {0, 0};

Bytes Text(const std::string& s, std::size_t n) {
  Bytes b(s.begin(), s.end());
  b.resize(n, 0);
  return b;
}

TEST(SncWire, RequestAsTheEngineWritesIt) {
  End m(TR_MASTER);
  SncRequestReq req;
  req.type = SNC_MODE_QUEUE_END;
  req.host = "hostA";
  req.service = "zctzxz,7";
  req.version = "A.02.50";
  ASSERT_EQ(SncSendRequest(m.trh, req), 0u);
  // 4 + (2 + 6) + (2 + 9) + (2 + 8) = 33 bytes.
  EXPECT_EQ(m.io.output,
            Cat({Header(SNC_REQUEST, 0, 33), Word(1), Str("hostA"), Str("zctzxz,7"), Str("A.02.50")}));

  End s(TR_SLAVE, m.io.output);
  TrHeader h;
  ASSERT_EQ(GetTrRequest(s.trh, &h), 0u);
  EXPECT_EQ(h.code, std::uint32_t{SNC_REQUEST});
  SncRequestReq got;
  MV_Status answer = 1;
  const char* step = nullptr;
  ASSERT_EQ(SncReadRequest(s.trh, &got, &answer, &step), 0u);
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ(got.type, 1u);
  EXPECT_EQ(got.host, "hostA");
  EXPECT_EQ(got.service, "zctzxz,7");
  EXPECT_EQ(got.version, "A.02.50");
}

TEST(SncWire, EveryRequestCarriesItsCodeAndWords) {
  auto sent = [](auto req, std::uint32_t code, Bytes items) {
    End m(TR_MASTER);
    ASSERT_EQ(SncSendRequest(m.trh, req), 0u);
    EXPECT_EQ(m.io.output, Cat({Header(code, 0, static_cast<std::uint32_t>(items.size())), items})) << code;
  };
  sent(SncConnectReq{0, 4711}, SNC_CONNECT, Cat({Word(0), Word(4711)}));
  sent(SncDisconnectReq{0}, SNC_DISCONNECT, Word(0));
  sent(SncCheckRequestReq{0, 9}, SNC_CHECKREQUEST, Cat({Word(0), Word(9)}));
  sent(SncCancelRequestReq{0, 9}, SNC_CANCELREQUEST, Cat({Word(0), Word(9)}));
  sent(SncFreeReq{SNC_FREE_BROKEN, 3}, SNC_FREE, Cat({Word(1), Word(3)}));
  // An empty host is the null string.
  sent(SncConfigureReq{0x80000002u, "", "kaleng,2", 4, 10}, SNC_CONFIGURE,
       Cat({Word(0x80000002u), kNull, Str("kaleng,2"), Word(4), Word(10)}));
  sent(SncStatsGetReq{SNC_STATS_LISTS}, SNC_STATSGET, Word(2));
}

// The daemon's reading of bad texts: the answer becomes SNC_BAD_TEXT, and
// every item is still read, so the request leaves nothing behind.
TEST(SncWire, BadTextsAreAnsweredAfterEveryItemIsRead) {
  const std::string h64(64, 'h');
  const std::string h65(65, 'h');
  const Bytes malformed = {0, 3, 'a', 'b', 'c'};  // its last byte is no NUL
  struct Case {
    const char* what;
    Bytes host;
    Bytes service;
    MV_Status answer;
    std::string gotHost;
    std::string gotService;
  };
  const Case cases[] = {
      {"64 characters fit", Str(h64), Str("s,1"), 0, h64, "s,1"},
      {"65 characters are too long", Str(h65), Str("s,1"), SNC_BAD_TEXT, h65, "s,1"},
      {"70 characters are too long", Str(std::string(70, 'x')), Str("s,1"), SNC_BAD_TEXT, std::string(65, 'x'),
       "s,1"},
      {"an empty host is no text", kNull, Str("s,1"), 0, "", "s,1"},
      {"an empty host before a long service", kNull, Str(std::string(65, 's')), SNC_BAD_TEXT, "",
       std::string(65, 's')},
      {"a malformed service", Str("h"), malformed, SNC_BAD_TEXT, "h", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes items = Cat({Word(1), c.host, c.service, Str("A.02.50")});
    End s(TR_SLAVE, Cat({Header(SNC_REQUEST, 0, static_cast<std::uint32_t>(items.size())), items}));
    TrHeader h;
    ASSERT_EQ(GetTrRequest(s.trh, &h), 0u);
    SncRequestReq got;
    MV_Status answer = 99;
    ASSERT_EQ(SncReadRequest(s.trh, &got, &answer, nullptr), 0u);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(got.type, 1u);
    EXPECT_EQ(got.version, "A.02.50");  // read after the bad text
    EXPECT_EQ(s.trh->datleft, 0u);
    EXPECT_EQ(got.host, c.gotHost);
    EXPECT_EQ(got.service, c.gotService);
  }

  // Configure: a bad service still lets count and wait be read.
  const Bytes items = Cat({Word(3), Str("h"), Str(std::string(80, 's')), Word(5), Word(7)});
  End s(TR_SLAVE, Cat({Header(SNC_CONFIGURE, 0, static_cast<std::uint32_t>(items.size())), items}));
  TrHeader h;
  ASSERT_EQ(GetTrRequest(s.trh, &h), 0u);
  SncConfigureReq got;
  MV_Status answer = 0;
  ASSERT_EQ(SncReadRequest(s.trh, &got, &answer, nullptr), 0u);
  EXPECT_EQ(answer, SNC_BAD_TEXT);
  EXPECT_EQ(got.operation, 3u);
  EXPECT_EQ(got.host, "h");
  EXPECT_EQ(got.count, 5u);
  EXPECT_EQ(got.maxWait, 7u);
}

TEST(SncWire, ATruncatedRequestNamesTheReadThatFailed) {
  // Type and host arrive, the service's length promises more than is left.
  const Bytes items = Cat({Word(0), Str("h"), Bytes{0, 40, 'x'}});
  End s(TR_SLAVE, Cat({Header(SNC_REQUEST, 0, static_cast<std::uint32_t>(items.size())), items}));
  TrHeader h;
  ASSERT_EQ(GetTrRequest(s.trh, &h), 0u);
  SncRequestReq got;
  MV_Status answer = 0;
  const char* step = nullptr;
  EXPECT_NE(SncReadRequest(s.trh, &got, &answer, &step), 0u);
  EXPECT_STREQ(step, "GetTrDataFVarg(2)");
}

SncStatsReply OnePool() {
  SncStatsReply r;
  r.connectTotal = 5;
  r.disconnectTotal = 2;
  SncStatsEntry& e = r.entries.emplace_back();
  std::uint32_t* words[] = {&e.record.numConnectFail, &e.record.numWaiting,  &e.record.numLent,
                            &e.record.numConnect,     &e.record.numTarget,   &e.record.requestCount,
                            &e.record.checkCount,     &e.record.cancelCount, &e.record.freeCount,
                            &e.record.sinceFailure,   &e.record.retryLeft,   &e.record.connectLeft,
                            &e.record.maxWait};
  for (std::uint32_t i = 0; i < 13; ++i) *words[i] = i + 1;
  std::strcpy(e.record.host, "h1");
  std::strcpy(e.record.service, "s,2");
  e.record.lastReset = 0x01020304;
  e.queued.push_back({77, 8});
  return r;
}

TEST(SncWire, StatisticsReplyFixture) {
  // status, two totals, one record, its record, one waiting id, no lent id,
  // the waiting pair: 4 + 8 + 4 + 186 + 8 + 8 = 218 bytes.
  Bytes record;
  for (std::uint32_t i = 1; i <= 13; ++i) Be32(record, i);
  record = Cat({record, Text("h1", 65), Text("s,2", 65), Word(0x01020304)});
  ASSERT_EQ(record.size(), std::size_t{SNC_STATS_PACKED_SIZE});
  const Bytes items = Cat({Word(0), Word(5), Word(2), Word(1), record, Word(1), Word(0), Word(77), Word(8)});
  ASSERT_EQ(items.size(), 218u);
  const Bytes wire = Cat({Header(TRCODE_OKAY, 0, 218), items});

  End s(TR_SLAVE, Cat({Header(SNC_STATSGET, 0, 4), Word(SNC_STATS_LISTS)}));
  TrHeader h;
  ASSERT_EQ(GetTrRequest(s.trh, &h), 0u);
  SncStatsGetReq req;
  MV_Status answer = 1;
  ASSERT_EQ(SncReadRequest(s.trh, &req, &answer, nullptr), 0u);
  EXPECT_EQ(req.flags, std::uint32_t{SNC_STATS_LISTS});
  const SncStatsReply reply = OnePool();
  ASSERT_EQ(SncWriteReply(s.trh, reply, nullptr), 0u);
  EXPECT_EQ(s.io.output, wire);

  End m(TR_MASTER, wire);
  ASSERT_EQ(SncSendRequest(m.trh, req), 0u);
  SncStatsReply got;
  ASSERT_EQ(SncReadReply(m.trh, &got), 0u);
  EXPECT_EQ(got.connectTotal, 5u);
  EXPECT_EQ(got.disconnectTotal, 2u);
  ASSERT_EQ(got.entries.size(), 1u);
  EXPECT_EQ(got.entries[0].record.maxWait, 13u);
  EXPECT_STREQ(got.entries[0].record.service, "s,2");
  EXPECT_EQ(got.entries[0].record.lastReset, 0x01020304u);
  ASSERT_EQ(got.entries[0].queued.size(), 1u);
  EXPECT_EQ(got.entries[0].queued[0].threadId, 77u);
  EXPECT_TRUE(got.entries[0].granted.empty());
}

TEST(SncWire, ACountBeyondTheReplyIsAShortRead) {
  // One record announced, none sent.
  const Bytes wire = Cat({Header(TRCODE_OKAY, 0, 16), Word(0), Word(0), Word(0), Word(1)});
  End m(TR_MASTER, wire);
  ASSERT_EQ(SncSendRequest(m.trh, SncStatsGetReq{}), 0u);
  SncStatsReply got;
  EXPECT_NE(SncReadReply(m.trh, &got), 0u);
}

TEST(SncWire, RefusedRequestReplyHasEveryItemAndNoSocket) {
  End s(TR_SLAVE, Header(SNC_REQUEST, 0, 0));
  TrHeader h;
  ASSERT_EQ(GetTrRequest(s.trh, &h), 0u);
  SncRequestReply reply;
  reply.status = SNC_QUEUED;
  reply.position = 2;
  reply.requestId = 6;
  // Refused: no socket goes out, so an invalid one is never touched.
  ASSERT_EQ(SncWriteReply(s.trh, reply, -1, nullptr), 0u);
  // status, position, request id, resource id, kind, then the 135 record
  // (2 + 2 + 4 * 4 + 1 + 1 = 22 bytes, all zero).
  EXPECT_EQ(s.io.output,
            Cat({Header(TRCODE_OKAY, 0, 42), Word(SNC_QUEUED), Word(2), Word(6), Word(0), Word(0), Bytes(22, 0)}));

  End m(TR_MASTER, s.io.output);
  ASSERT_EQ(SncSendRequest(m.trh, SncRequestReq{}), 0u);
  SncRequestReply got;
  std::int32_t fd = 5;
  ASSERT_EQ(SncReadReply(m.trh, &got, &fd), 0u);
  EXPECT_EQ(got.status, SNC_QUEUED);
  EXPECT_EQ(got.requestId, 6u);
  EXPECT_EQ(fd, -1);
}

}  // namespace
