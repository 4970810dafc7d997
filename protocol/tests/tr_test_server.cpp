// A small protocol server for the wire tests: it listens on loopback TCP
// (any free port) and on a local pipe, prints where ("TCP <port>" and
// "PIPE <endpoint in hex>"), and serves every connection as SLAVE until its
// standard input closes.
//
// Requests (all typed items):
//   300 echo: I_U32 n, string s, binary b, I_U16 count, count x "{LS}" ->
//       I_ERRCODE 0, I_U32 n + 1, s in capitals, b reversed, I_U16 count,
//       each "{LS}" with both fields plus one
//   301 nothing: no data -> an empty response
//   302 refuse: no data -> the server gives up (abort response)
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "pl/bytes.h"
#include "pl/ipc.h"
#include "pl/net.h"
#include "protocol/tr_items.h"
#include "protocol/trn.h"

namespace {

constexpr std::uint32_t kLS = 256;
struct LS {
  std::uint32_t l;
  std::uint16_t s;
};

void Table(const std::uint32_t** ids, const char* const** formats, std::uint32_t* count) {
  static const std::uint32_t kIds[] = {kLS};
  static const char* const kFormats[] = {"{LS}"};
  *ids = kIds;
  *formats = kFormats;
  *count = 1;
}

TrParams ServerParams() {
  TrParams p;
  p.send_timeout = 10;
  p.recv_timeout = 10;
  p.min_blocksiz = 1024;
  p.def_blocksiz = 16384;
  p.max_blocksiz = 32768;
  return p;
}

MV_Status Echo(TrHandle trh) {
  std::uint32_t n = 0;
  char* s = nullptr;
  std::vector<std::uint8_t> bin(65536);
  std::uint32_t binLen = 0;
  std::uint16_t count = 0;
  MV_Status st = GetTrDataFVarg(trh, TrGetStruct<I_U32>(&n), TrGetAllocString(&s),
                                TrGetBinary(bin.data(), &binLen, static_cast<std::uint32_t>(bin.size())),
                                TrGetStruct<I_U16>(&count));
  std::vector<LS> items(count);
  if (st == 0) st = GetTrDataFVarg(trh, TrGetArray(kLS, items.data(), count));
  if (st != 0) {
    std::free(s);
    return AbortTr(trh);
  }
  std::string upper = s != nullptr ? s : "";
  std::free(s);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::uint8_t> reversed(bin.begin(), bin.begin() + binLen);
  std::reverse(reversed.begin(), reversed.end());
  for (LS& i : items) {
    ++i.l;
    ++i.s;
  }
  const MV_Status ok = 0;
  const std::uint32_t next = n + 1;
  TrHeader resp{TRCODE_OKAY, 0, 0};
  return PutTrResponseVarg(trh, &resp, TrPutStruct<I_ERRCODE>(&ok), TrPutStruct<I_U32>(&next),
                           TrPutString(upper.c_str()),
                           TrPutBinary(reversed.data(), static_cast<std::uint32_t>(reversed.size())),
                           TrPutStruct<I_U16>(&count), TrPutArray(kLS, items.data(), count));
}

void Serve(TrnDesc* conn, std::uint32_t protocol) {
  const TrParams p = ServerParams();
  TrHandle trh = TR_NULL;
  if (OpenTr(&trh, Table, conn, protocol, &p, TR_SLAVE) != 0) return;
  for (;;) {
    TrHeader req;
    MV_Status st = GetTrRequest(trh, &req);
    if (st != 0) break;
    if (req.code == 300) {
      st = Echo(trh);
    } else if (req.code == 301) {
      const TrHeader resp{TRCODE_OKAY, 0, 0};
      st = PutTrResponse(trh, &resp);
    } else {
      st = AbortTr(trh);
    }
    if (st != 0 && st != TR_ABORTED) break;
  }
  // (void): a clean-up status is not what these tests check.
  (void)CloseTr(&trh);
}

void AcceptLoop(TrnDesc* listener, std::uint32_t protocol) {
  for (;;) {
    TrnDesc* conn = nullptr;
    if (TrnDescAccept(&conn, listener) != 0) continue;
    std::thread([conn, protocol]() mutable {
      Serve(conn, protocol);
      (void)TrnDescDestroy(&conn);
    }).detach();
  }
}

}  // namespace

int main() {
  std::uint32_t loopback = 0;
  if (!pl::parse_ipv4("127.0.0.1", &loopback)) return 1;
  TrnAddr inet;
  TrnAddrInet(&inet, loopback, 0);
  TrnDesc* tcp = nullptr;
  if (TrnDescCreate(&tcp, DESC_ISOCKET, &inet, nullptr) != 0 || TrnDescBindAndListen(tcp) != 0) {
    std::fprintf(stderr, "tr_test_server: no TCP listener\n");
    return 1;
  }
  const std::string pipeName = "trtest-" + std::to_string(::getpid()) + ".sck";
  TrnAddr local;
  TrnAddrPipe(&local, pipeName.c_str());
  TrnDesc* pipe = nullptr;
  if (TrnDescCreate(&pipe, DESC_PIPE, &local, nullptr) != 0 || TrnDescBindAndListen(pipe) != 0) {
    std::fprintf(stderr, "tr_test_server: no pipe listener\n");
    return 1;
  }
  std::string endpointHex;
  for (unsigned char c : pl::pipe_endpoint(pipeName)) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    endpointHex += two;
  }
  // The address keeps the port in network order.
  std::printf("TCP %u\nPIPE %s\n", unsigned{pl::get_be16(tcp->address.bytes + 2)}, endpointHex.c_str());
  std::fflush(stdout);
  std::thread(AcceptLoop, tcp, std::uint32_t{TR_PROTO_INET}).detach();
  std::thread(AcceptLoop, pipe, std::uint32_t{TR_PROTO_UNIX}).detach();
  // Serve until the test closes our input.
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::_Exit(0);
}
