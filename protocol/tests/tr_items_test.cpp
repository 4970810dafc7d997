// Typed item lists against byte fixtures worked out by hand, the soft and
// hard statuses of reading them, the checks on what items point at, and
// descriptor passing beside a response over a real local pipe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/log.h"
#include "kaltest/scratch.h"
#include "pl/net.h"
#include "protocol/tr_items.h"
#include "protocol/trn.h"
#include "tr_twin.h"

using namespace trtest;

namespace {

constexpr std::uint32_t kLS = 256;  // "{LS}": host 8, packed 6
struct LS {
  std::uint32_t l;
  std::uint16_t s;
};
static_assert(sizeof(LS) == 8);

void Table(const std::uint32_t** ids, const char* const** formats, std::uint32_t* count) {
  static const std::uint32_t kIds[] = {kLS};
  static const char* const kFormats[] = {"{LS}"};
  *ids = kIds;
  *formats = kFormats;
  *count = 1;
}

// A structure item named by a system id accepts only that id's host type,
// and a list takes only items of its own direction.
template <class P>
concept PutsErrcode = requires(P p) {
  TrPutStruct<I_ERRCODE>(p);
};
template <class P>
concept GetsU32 = requires(P p) {
  TrGetStruct<I_U32>(p);
};
template <class I>
concept WritesItem = requires(I i, TrHeader h) {
  PutTrRequestVarg(TrHandle{}, &h, i);
};
static_assert(PutsErrcode<const MV_Status*>);
static_assert(!PutsErrcode<const std::int64_t*>);
static_assert(GetsU32<std::uint32_t*>);
static_assert(!GetsU32<std::uint16_t*>);
static_assert(!GetsU32<const std::uint32_t*>);
static_assert(WritesItem<TrPutItem>);
static_assert(!WritesItem<TrGetItem>);

struct Handle {
  explicit Handle(std::uint32_t mode, Bytes input = {}) : io(std::move(input)) {
    TrParams p;
    p.blocksiz = 32;
    p.min_blocksiz = 24;
    p.def_blocksiz = 32;
    p.max_blocksiz = 64;
    EXPECT_EQ(OpenTrIo(&trh, Table, &io, TR_PROTO_UNIX, &p, mode | TR_NO_HANDSHAKE), 0u);
  }
  ~Handle() {
    // (void): a clean-up status is not what these tests check.
    if (trh != TR_NULL) (void)CloseTrLite(&trh);
  }
  ScriptIo io;
  TrHandle trh = TR_NULL;
};

// The I_ERRCODE 0, "abc" and a null string: 4 + 6 + 2 = 12 bytes.
const Bytes kItemsWire = {0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x61, 0x62, 0x63, 0x00, 0x00, 0x00};

TEST(TrItems, ResponseFixture) {
  Handle s(TR_SLAVE, Header(300, 0, 0));
  TrHeader req;
  ASSERT_EQ(GetTrRequest(s.trh, &req), 0u);
  const MV_Status outcome = 0;
  TrHeader resp{TRCODE_OKAY, 0, 0};
  ASSERT_EQ(PutTrResponseVarg(s.trh, &resp, TrPutStruct<I_ERRCODE>(&outcome), TrPutString("abc"),
                              TrPutString(nullptr)),
            0u);
  EXPECT_EQ(resp.datsiz, 12u);
  EXPECT_EQ(s.io.output, Cat({Header(TRCODE_OKAY, 0, 12), kItemsWire}));

  std::uint32_t size = 99;
  ASSERT_EQ(GetTrSizeOfDataFVarg(s.trh, &size, TrSizeStruct(I_ERRCODE, 1), TrSizeString("abc"),
                                 TrSizeString(nullptr)),
            0u);
  EXPECT_EQ(size, 12u);

  // And read back by a client: the null string is reported, the buffer kept.
  Handle m(TR_MASTER, Cat({Header(TRCODE_OKAY, 0, 12), kItemsWire}));
  const TrHeader mreq{300, 0, 0};
  ASSERT_EQ(PutTrRequest(m.trh, &mreq), 0u);
  MV_Status got = 1;
  char abc[8] = "zzzzzzz";
  char untouched[4] = "xyz";
  TrHeader mresp;
  EXPECT_EQ(GetTrResponseVarg(m.trh, &mresp, TrGetStruct<I_ERRCODE>(&got), TrGetString(abc),
                              TrGetString(untouched)),
            TR_NULL_STRING);
  EXPECT_EQ(got, 0u);
  EXPECT_STREQ(abc, "abc");
  EXPECT_STREQ(untouched, "xyz");
}

TEST(TrItems, ArraysAndBinaryOnTheWire) {
  Handle m(TR_MASTER, Word(TRACK_CONTINUE));
  const LS three[3] = {{1, 2}, {3, 4}, {0x01020304, 0xA0B0}};
  const std::uint8_t bin[3] = {9, 8, 7};
  TrHeader req{300, 5, 0};
  ASSERT_EQ(PutTrRequestVarg(m.trh, &req, TrPutArray(kLS, three, 3), TrPutBinary(bin, 3)), 0u);
  // Three "{LS}" take 18 bytes on the wire (24 in memory); binary 4 + 3.
  EXPECT_EQ(req.datsiz, 25u);
  const Bytes data = {0, 0, 0, 1, 0, 2, 0, 0, 0, 3, 0, 4, 1, 2, 3, 4, 0xA0, 0xB0, 0, 0, 0, 3, 9, 8, 7};
  EXPECT_EQ(m.io.output, Cat({Header(300, 5, 25), data}));

  Handle s(TR_SLAVE, Cat({Header(300, 5, 25), data}));
  TrHeader got;
  ASSERT_EQ(GetTrRequest(s.trh, &got), 0u);
  LS back[3] = {};
  std::uint8_t binBack[8] = {};
  std::uint32_t binLen = 0;
  ASSERT_EQ(GetTrDataFVarg(s.trh, TrGetArray(kLS, back, 3), TrGetBinary(binBack, &binLen, 8)), 0u);
  EXPECT_EQ(back[2].l, 0x01020304u);
  EXPECT_EQ(back[2].s, 0xA0B0u);
  EXPECT_EQ(binLen, 3u);
  EXPECT_EQ(binBack[2], 7u);
}

// Builds the data of one message from items, through a writer twin.
Bytes Encode(std::initializer_list<TrPutItem> items) {
  Handle m(TR_MASTER);
  TrHeader req{300, 0, 0};
  const std::span<const TrPutItem> list(items.begin(), items.size());
  // Enough acknowledgements for the blocks of any message here.
  for (int i = 0; i < 64; ++i) m.io.Append(Word(TRACK_CONTINUE));
  EXPECT_EQ(PutTrRequestVarg(m.trh, &req, list), 0u);
  const std::uint32_t size = req.datsiz;
  // Back to one header and the plain data, blocks joined.
  Bytes out;
  const Bytes& w = m.io.output;
  std::size_t pos = TR_HEADER_SIZE;
  std::uint32_t left = size;
  while (left > 0) {
    const std::uint32_t n = std::min<std::uint32_t>(left, 32);
    out.insert(out.end(), w.begin() + pos, w.begin() + pos + n);
    pos += n + TR_HEADER_SIZE;
    left -= n;
  }
  return out;
}

// A reader positioned on a request that carries data (blocks of 32).
struct Reader {
  explicit Reader(const Bytes& data) : h(TR_SLAVE, Frame(data)) {
    TrHeader req;
    EXPECT_EQ(GetTrRequest(h.trh, &req), 0u);
  }
  static Bytes Frame(const Bytes& data) {
    Bytes out = Header(300, 0, static_cast<std::uint32_t>(data.size()));
    for (std::size_t off = 0; off < data.size(); off += 32) {
      if (off > 0) out = Cat({out, Header(TRCODE_CONTINUE, 0, 0)});
      out.insert(out.end(), data.begin() + off, data.begin() + std::min(data.size(), off + 32));
    }
    return out;
  }
  Handle h;
};

TEST(TrItems, LongStringIsCutAndTheRestStillRead) {
  const std::uint32_t after = 0xCAFEBABE;
  Reader r(Encode({TrPutString("0123456789"), TrPutStruct<I_U32>(&after)}));
  char small[5];
  std::uint32_t tail = 0;
  EXPECT_EQ(GetTrDataFVarg(r.h.trh, TrGetString(small), TrGetStruct<I_U32>(&tail)), TR_STRING_TOO_BIG);
  EXPECT_STREQ(small, "0123");
  EXPECT_EQ(tail, after);
}

TEST(TrItems, ReceivedStringsAreAlwaysTerminated) {
  struct Case {
    const char* what;
    Bytes data;
    MV_Status expect;
    const char* text;
  } cases[] = {
      {"no terminator", {0x00, 0x03, 'a', 'b', 'c'}, TR_BAD_STRING, "ab"},
      {"embedded NUL", {0x00, 0x04, 'a', 0, 'c', 0}, TR_BAD_STRING, "a"},
      {"well formed", {0x00, 0x03, 'a', 'b', 0}, 0, "ab"},
      // A length beyond the message is refused before anything is copied.
      {"length beyond the message", {0x00, 0x30, 'a', 'b', 0}, TR_SHORT, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reader r(c.data);
    char buf[16] = "untouched";
    EXPECT_EQ(GetTrDataFVarg(r.h.trh, TrGetString(buf)), c.expect);
    EXPECT_STREQ(buf, c.text);
  }
}

TEST(TrItems, AllocatedStrings) {
  {
    Reader r(Encode({TrPutString("hello"), TrPutString(nullptr)}));
    char* a = nullptr;
    char* b = nullptr;
    ASSERT_EQ(GetTrDataFVarg(r.h.trh, TrGetAllocString(&a), TrGetAllocString(&b)), 0u);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "hello");
    EXPECT_EQ(b, nullptr);  // a null string leaves the pointer null
    std::free(a);
  }
  struct Case {
    const char* what;
    Bytes data;
    MV_Status expect;
  } cases[] = {
      {"unterminated is refused", {0x00, 0x02, 'a', 'b'}, TR_BAD_STRING},
      {"length beyond the message", {0xFF, 0xFF, 'a', 0}, TR_SHORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reader r(c.data);
    char* s = nullptr;
    EXPECT_EQ(GetTrDataFVarg(r.h.trh, TrGetAllocString(&s)), c.expect);
    EXPECT_EQ(s, nullptr);
  }
  {
    Reader r(Encode({TrPutString("x")}));
    char keep[] = "held";
    char* s = keep;
    EXPECT_EQ(GetTrDataFVarg(r.h.trh, TrGetAllocString(&s)), TR_STRING_NOT_NULL);
    EXPECT_EQ(GetTrDataFVarg(r.h.trh, TrGetAllocString(nullptr)), TR_STRING_PTR_NULL);
  }
}

TEST(TrItems, LongBinaryIsCut) {
  // A cut binary is logged by the list call; a cut string is not.
  kaltest::ScratchInstall install;
  ASSERT_EQ(EnableLogging(nullptr), 0u);
  ASSERT_EQ(SetLog(MASTER_LOG, 1, "\\tr.log"), 0u);
  const Bytes hundred = Fill(100);
  const std::uint16_t after = 0x1234;
  Reader r(Encode({TrPutBinary(hundred.data(), 100), TrPutStruct<I_U16>(&after)}));
  std::uint8_t buf[40];
  std::uint32_t len = 0;
  std::uint16_t tail = 0;
  EXPECT_EQ(GetTrDataFVarg(r.h.trh, TrGetBinary(buf, &len, 40), TrGetStruct<I_U16>(&tail)), TR_BINARY_TOO_BIG);
  EXPECT_EQ(len, 40u);
  EXPECT_EQ(0, std::memcmp(buf, hundred.data(), 40));
  EXPECT_EQ(tail, after);

  Reader cut(Encode({TrPutString("0123456789")}));
  char small[5];
  EXPECT_EQ(GetTrDataFVarg(cut.h.trh, TrGetString(small)), TR_STRING_TOO_BIG);
  (void)DisableLogging();
  const std::string log = kaltest::ReadFile(install.drive() + "/tr.log");
  EXPECT_NE(log.find("Ox1161F -> GetTrDataFVarg: ReadTrDataFVarg"), std::string::npos) << log;
  EXPECT_EQ(log.find("Ox1161B"), std::string::npos) << log;
}

TEST(TrItems, StringTooLongForTheWireSendsNothing) {
  Handle m(TR_MASTER);
  const std::string big(65535, 'x');  // with its NUL one byte above the limit
  TrHeader req{300, 0, 0};
  EXPECT_EQ(PutTrRequestVarg(m.trh, &req, TrPutString(big.c_str())), TR_STRING_TOO_BIG);
  EXPECT_TRUE(m.io.output.empty());
  const std::string fits(65534, 'x');
  std::uint32_t size = 0;
  EXPECT_EQ(GetTrSizeOfDataFVarg(m.trh, &size, TrSizeString(fits.c_str())), 0u);
  EXPECT_EQ(size, 65537u);
}

TEST(TrItems, ItemsMustMatchTheirStructures) {
  Handle m(TR_MASTER);
  TrHeader req{300, 0, 0};
  // An object of the wrong size for a registered structure is refused
  // before anything is sent; so is an unknown id, or kind 4 when writing.
  const std::uint32_t four = 1;
  const LS ls[2] = {};
  const std::uint16_t shorts[2] = {};
  EXPECT_EQ(PutTrRequestVarg(m.trh, &req, TrPutStruct(kLS, &four)), TR_ITEM_MISMATCH);
  EXPECT_EQ(PutTrRequestVarg(m.trh, &req, TrPutArray(kLS, shorts, 2), TrPutArray(kLS, ls, 2)), TR_ITEM_MISMATCH);
  EXPECT_EQ(PutTrRequestVarg(m.trh, &req, TrPutStruct(999, &four)), TR_STRUCT_BAD_ID);
  TrPutItem alloc;
  alloc.kind = TR_ITEM_ALLOC_STRING;
  EXPECT_EQ(PutTrRequestVarg(m.trh, &req, alloc), TR_STRUCT_BAD_ID);
  EXPECT_TRUE(m.io.output.empty());
  EXPECT_EQ(GetTrState(m.trh), 0u);  // still idle: nothing was started

  Reader r(Encode({TrPutStruct(kLS, &ls[0])}));
  std::uint32_t wrong = 0;
  EXPECT_EQ(GetTrDataFVarg(r.h.trh, TrGetStruct(kLS, &wrong)), TR_ITEM_MISMATCH);
}

TEST(TrItems, EndItemStopsTheList) {
  const std::uint32_t v = 5;
  Handle m(TR_MASTER);
  TrHeader req{300, 0, 0};
  ASSERT_EQ(PutTrRequestVarg(m.trh, &req, TrPutStruct<I_U32>(&v), TrPutEnd(), TrPutString("never")), 0u);
  EXPECT_EQ(req.datsiz, 4u);
}

TEST(TrDescriptor, PreconditionsAndFamily) {
  {
    // A TCP connection cannot carry a descriptor.
    ScriptIo io(Cat({Header(TRCODE_OKAY, 0, 4), Word(0)}));
    TrParams p;
    p.blocksiz = 32;
    p.min_blocksiz = 24;
    p.def_blocksiz = 32;
    p.max_blocksiz = 64;
    TrHandle trh = TR_NULL;
    ASSERT_EQ(OpenTrIo(&trh, nullptr, &io, TR_PROTO_INET, &p, TR_MASTER | TR_NO_HANDSHAKE), 0u);
    TrHeader req{300, 0, 0}, resp;
    ASSERT_EQ(PutTrRequest(trh, &req), 0u);
    MV_Status code = 1;
    ASSERT_EQ(GetTrResponseVarg(trh, &resp, TrGetStruct<I_ERRCODE>(&code)), 0u);
    std::int32_t fd = 5;
    std::uint8_t flag = 9;
    EXPECT_EQ(GetTrData_fd(trh, &fd, &flag), TR_NOT_AF_UNIX);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(flag, 0u);
    (void)CloseTrLite(&trh);
  }
  {
    // After a response without data the handles are in the wrong modes.
    Handle s(TR_SLAVE, Header(300, 0, 0));
    TrHeader req;
    ASSERT_EQ(GetTrRequest(s.trh, &req), 0u);
    const TrHeader resp{TRCODE_OKAY, 0, 0};
    ASSERT_EQ(PutTrResponse(s.trh, &resp), 0u);
    EXPECT_EQ(PutTrData_fd(s.trh, 0), TR_IN_READ);
    EXPECT_EQ(s.trh->error, 1u);

    Handle m(TR_MASTER, Header(TRCODE_OKAY, 0, 0));
    ASSERT_EQ(PutTrRequest(m.trh, &req), 0u);
    TrHeader got;
    ASSERT_EQ(GetTrResponse(m.trh, &got), 0u);
    std::int32_t fd = 0;
    std::uint8_t flag = 0;
    EXPECT_EQ(GetTrData_fd(m.trh, &fd, &flag), TR_IN_WRITE);
    EXPECT_EQ(PutTrData_fd(m.trh, 0), TR_NOT_SLAVE);
    EXPECT_EQ(GetTrData_fd(s.trh, &fd, &flag), TR_NOT_MASTER);
  }
}

// A server passes a TCP socket to its client beside a response over a real
// local pipe; the client can use the socket it received.
TEST(TrDescriptor, SocketPassedBesideAResponse) {
  kaltest::ScratchInstall install;
  TrnAddr addr;
  ASSERT_TRUE(TrnAddrPipe(&addr, "trpass.sck"));
  TrnDesc* listener = nullptr;
  ASSERT_EQ(TrnDescCreate(&listener, DESC_PIPE, &addr, nullptr), 0u);
  ASSERT_EQ(TrnDescBindAndListen(listener), 0u);

  // The socket to pass: a TCP listener on loopback, so the client can check
  // what it received by connecting to its port.
  TrnAddr inet;
  std::uint32_t loopback = 0;
  ASSERT_TRUE(pl::parse_ipv4("127.0.0.1", &loopback));
  TrnAddrInet(&inet, loopback, 0);
  TrnDesc* tcp = nullptr;
  ASSERT_EQ(TrnDescCreate(&tcp, DESC_ISOCKET, &inet, nullptr), 0u);
  ASSERT_EQ(TrnDescBindAndListen(tcp), 0u);
  const std::uint16_t port = TrnAddrPortNet(tcp->address);

  TrParams p;
  p.send_timeout = 10;
  p.recv_timeout = 10;
  p.min_blocksiz = 1024;
  p.def_blocksiz = 16384;
  p.max_blocksiz = 32768;

  std::thread server([&] {
    TrnDesc* conn = nullptr;
    ASSERT_EQ(TrnDescAccept(&conn, listener), 0u);
    TrHandle trh = TR_NULL;
    ASSERT_EQ(OpenTr(&trh, nullptr, conn, TR_PROTO_UNIX, &p, TR_SLAVE), 0u);
    TrHeader req;
    ASSERT_EQ(GetTrRequest(trh, &req), 0u);
    const MV_Status ok = 0;
    TrHeader resp{TRCODE_OKAY, 0, 0};
    ASSERT_EQ(PutTrResponseVarg(trh, &resp, TrPutStruct<I_ERRCODE>(&ok)), 0u);
    ASSERT_EQ(PutTrData_fd(trh, tcp->handle), 0u);
    EXPECT_EQ(GetTrRequest(trh, &req), TR_END_OF_SESSION);
    EXPECT_EQ(CloseTr(&trh), 0u);
    (void)TrnDescDestroy(&conn);
  });

  TrnDesc* client = nullptr;
  ASSERT_EQ(TrnDescCreate(&client, DESC_PIPE, nullptr, nullptr), 0u);
  ASSERT_EQ(TrnDescConnect(client, &addr), 0u);
  TrHandle trh = TR_NULL;
  ASSERT_EQ(OpenTr(&trh, nullptr, client, TR_PROTO_UNIX, &p, TR_MASTER), 0u);
  TrHeader req{300, 0, 0}, resp;
  ASSERT_EQ(PutTrRequestVarg(trh, &req), 0u);
  MV_Status code = 1;
  ASSERT_EQ(GetTrResponseVarg(trh, &resp, TrGetStruct<I_ERRCODE>(&code)), 0u);
  std::int32_t fd = -1;
  std::uint8_t flag = 0;
  ASSERT_EQ(GetTrData_fd(trh, &fd, &flag), 0u);
  EXPECT_EQ(flag, 1u);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fd, tcp->handle);
  std::uint32_t addrNet = 0;
  std::uint16_t portNet = 0;
  ASSERT_TRUE(pl::local_inet_name(fd, &addrNet, &portNet));
  EXPECT_EQ(portNet, port);
  (void)pl::close_socket(fd);
  EXPECT_EQ(CloseTr(&trh), 0u);
  server.join();
  (void)TrnDescDestroy(&client);
  (void)TrnDescDestroy(&tcp);
  (void)TrnDescDestroy(&listener);
}

}  // namespace
