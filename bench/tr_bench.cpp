// The transaction protocol against plain transfers of the same bytes on the
// same transport, in the same run:
//   RoundTrip     a one-item request (I_U32) and its answer (I_ERRCODE, I_U32)
//   PlainPingPong the same 16 bytes out and 20 back, read and written whole
//   Stream1MiB    a 1 MiB request in default-size blocks, an empty answer
//   PlainStream   1 MiB written whole, 4 bytes back
// each over loopback TCP and over the local pipe. Every case runs 5 times
// (--benchmark_repetitions=N to change), the runs of all cases shuffled
// together, and the ratios protocol / plain of the median time per exchange
// are printed at the end, every case with its row. --help lists the flags;
// --quick is a short run. Nothing here is durable.
// Run: cmake -S . -B build-bench -G Ninja -DKAL_BUILD_BENCH=ON &&
//      ninja -C build-bench kal_bench_tr && build-bench/bench/kal_bench_tr
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_env.h"
#include "bench_report.h"
#include "pl/net.h"
#include "protocol/tr_items.h"
#include "protocol/trn.h"

namespace {

constexpr std::uint32_t kOneMiB = 1u << 20;
// Taking the 4-byte items off leaves 12 bytes for the header: 12 + 4 = 16 out, 12 + 4 + 4 = 20
// back. RoundTrip reports its throughput with these constants too, so they have to follow if its
// items change.
constexpr std::uint32_t kPingBytes = 16;  // header + I_U32
constexpr std::uint32_t kPongBytes = 20;  // header + I_ERRCODE + I_U32

// Both ends of a session open with these values. The timeouts of 30 match those ReadAll and
// WriteAll pass, so the protocol and plain cases wait under the same limits.
TrParams Params() {
  TrParams p;
  p.send_timeout = 30;
  p.recv_timeout = 30;
  p.min_blocksiz = 1024;
  p.def_blocksiz = 16384;
  p.max_blocksiz = 32768;
  return p;
}

enum class Kind { kTcp, kPipe };
// kTr serves both RoundTrip and Stream1MiB, as ServeTr tells them apart by request code; the plain
// loops know no codes and need one value each.
enum class Serve { kTr, kPlainPing, kPlainStream };

// TrnDescRead takes the room left in n and hands back the bytes it got, which may be fewer. If 20
// bytes arrive as 12 and 8, the second pass asks for the remaining 8. False means a read failed,
// and buf may then be partly filled.
bool ReadAll(TrnDesc* d, void* buf, std::uint32_t len) {
  auto* p = static_cast<std::uint8_t*>(buf);
  while (len > 0) {
    std::uint32_t n = len;
    if (TrnDescRead(d, p, &n, 30, 0) != 0) return false;
    p += n;
    len -= n;
  }
  return true;
}

// Unlike ReadAll this does not loop: a write that takes fewer than len bytes counts as a failure.
bool WriteAll(TrnDesc* d, const void* buf, std::uint32_t len) {
  std::uint32_t n = len;
  return TrnDescWrite(d, buf, &n, 30, 0) == 0 && n == len;
}

// The slave end of a session, run on Link's server thread. It answers requests until GetTrRequest
// fails, which is how the client's closing ends the loop.
void ServeTr(TrnDesc* conn, std::uint32_t protocol) {
  const TrParams p = Params();
  TrHandle trh = TR_NULL;
  if (OpenTr(&trh, nullptr, conn, protocol, &p, TR_SLAVE) != 0) return;
  std::vector<std::uint8_t> sink(65536);
  for (;;) {
    TrHeader req;
    if (GetTrRequest(trh, &req) != 0) break;
    // Code 300 is RoundTrip's request and gets n + 1 back; any other code, such as Stream1MiB's
    // 301, is taken as bulk data and gets an empty answer.
    if (req.code == 300) {
      std::uint32_t n = 0;
      if (GetTrDataFVarg(trh, TrGetStruct<I_U32>(&n)) != 0) break;
      const MV_Status ok = 0;
      const std::uint32_t next = n + 1;
      TrHeader resp{TRCODE_OKAY, 0, 0};
      if (PutTrResponseVarg(trh, &resp, TrPutStruct<I_ERRCODE>(&ok), TrPutStruct<I_U32>(&next)) != 0) break;
    } else {
      // The data is read to its end before the answer goes out, so the client's time covers the
      // whole transfer. With a 64 KiB sink, 1 MiB takes at least 16 passes; TR_SHORT does not end
      // the loop, only datleft reaching 0 does.
      while (trh->datleft > 0) {
        std::uint32_t len = static_cast<std::uint32_t>(sink.size());
        MV_Status st = GetTrData(trh, sink.data(), &len);
        if (st != 0 && st != TR_SHORT) return;
      }
      const TrHeader resp{TRCODE_OKAY, 0, 0};
      if (PutTrResponse(trh, &resp) != 0) break;
    }
  }
  (void)CloseTr(&trh);  // the session is over; nothing to report to
}

void ServePlainPing(TrnDesc* conn) {
  std::uint8_t in[kPingBytes];
  std::uint8_t out[kPongBytes] = {};
  while (ReadAll(conn, in, kPingBytes)) {
    if (!WriteAll(conn, out, kPongBytes)) break;
  }
}

// The 4 bytes go back only once the full 1 MiB is in, the counterpart of ServeTr draining a
// request before it answers.
void ServePlainStream(TrnDesc* conn) {
  std::vector<std::uint8_t> in(kOneMiB);
  const std::uint8_t out[4] = {};
  while (ReadAll(conn, in.data(), kOneMiB)) {
    if (!WriteAll(conn, out, 4)) break;
  }
}

// One connection with a server thread at the other end.
class Link {
 public:
  Link(Kind kind, Serve serve) {
    protocol_ = kind == Kind::kTcp ? TR_PROTO_INET : TR_PROTO_UNIX;
    TrnAddr addr;
    if (kind == Kind::kTcp) {
      std::uint32_t loopback = 0;
      if (!pl::parse_ipv4("127.0.0.1", &loopback)) std::abort();
      // Port 0 lets the system pick a free port, so the client connects to listener_->address, not
      // to this addr.
      TrnAddrInet(&addr, loopback, 0);
      if (TrnDescCreate(&listener_, DESC_ISOCKET, &addr, nullptr) != 0) std::abort();
    } else {
      // The process id keeps benches running side by side apart. Within one process the name is
      // the same for every pipe link, so two must not be alive together.
      const std::string name = "trbench-" + std::to_string(::getpid()) + ".sck";
      TrnAddrPipe(&addr, name.c_str());
      if (TrnDescCreate(&listener_, DESC_PIPE, &addr, nullptr) != 0) std::abort();
    }
    if (TrnDescBindAndListen(listener_) != 0) std::abort();
    // Started only after the listener is listening and protocol_ is set, since the thread uses
    // both. It accepts a single connection and serves it to the end.
    server_ = std::thread([this, serve] {
      TrnDesc* conn = nullptr;
      if (TrnDescAccept(&conn, listener_) != 0) return;
      if (serve == Serve::kTr) ServeTr(conn, protocol_);
      if (serve == Serve::kPlainPing) ServePlainPing(conn);
      if (serve == Serve::kPlainStream) ServePlainStream(conn);
      (void)TrnDescDestroy(&conn);  // the run is over; nothing to report to
    });
    if (TrnDescCreate(&client_, kind == Kind::kTcp ? DESC_ISOCKET : DESC_PIPE, nullptr, nullptr) != 0 ||
        TrnDescConnect(client_, &listener_->address) != 0)
      std::abort();
  }
  ~Link() {
    (void)TrnDescDestroy(&client_);  // the server's reads end; a failure leaves nothing to undo
    // Joined after the client is gone, as the thread may be blocked in a read until then, and
    // before the listener goes, which the thread accepts on.
    server_.join();
    (void)TrnDescDestroy(&listener_);
  }
  TrnDesc* client() const { return client_; }
  std::uint32_t protocol() const { return protocol_; }

 private:
  std::uint32_t protocol_;
  TrnDesc* listener_ = nullptr;
  TrnDesc* client_ = nullptr;
  std::thread server_;
};

// Connecting and opening the session happen before the timed loop, so only exchanges are measured.
void RoundTrip(benchmark::State& state, Kind kind) {
  Link link(kind, Serve::kTr);
  const TrParams p = Params();
  TrHandle trh = TR_NULL;
  if (OpenTr(&trh, nullptr, link.client(), link.protocol(), &p, TR_MASTER) != 0) std::abort();
  std::uint32_t n = 0;
  for (auto _ : state) {
    TrHeader req{300, 0, 0};
    MV_Status code = 1;
    std::uint32_t next = 0;
    if (PutTrRequestVarg(trh, &req, TrPutStruct<I_U32>(&n)) != 0) std::abort();
    TrHeader resp;
    if (GetTrResponseVarg(trh, &resp, TrGetStruct<I_ERRCODE>(&code), TrGetStruct<I_U32>(&next)) != 0) {
      std::abort();
    }
    // Each answer feeds the next request: n goes 0, 1, 2 and so on.
    n = next;
  }
  state.SetBytesProcessed(state.iterations() * (kPingBytes + kPongBytes));
  state.SetItemsProcessed(state.iterations());
  (void)CloseTr(&trh);
}

void PlainPingPong(benchmark::State& state, Kind kind) {
  Link link(kind, Serve::kPlainPing);
  std::uint8_t out[kPingBytes] = {};
  std::uint8_t in[kPongBytes];
  for (auto _ : state) {
    if (!WriteAll(link.client(), out, kPingBytes) || !ReadAll(link.client(), in, kPongBytes)) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * (kPingBytes + kPongBytes));
  state.SetItemsProcessed(state.iterations());
}

void Stream1MiB(benchmark::State& state, Kind kind) {
  Link link(kind, Serve::kTr);
  const TrParams p = Params();
  TrHandle trh = TR_NULL;
  if (OpenTr(&trh, nullptr, link.client(), link.protocol(), &p, TR_MASTER) != 0) std::abort();
  std::vector<std::uint8_t> data(kOneMiB, 0x5A);
  for (auto _ : state) {
    // The header announces the data length, and the puts below must add up to it: 16 of 65536
    // bytes make 1048576.
    const TrHeader req{301, 0, kOneMiB};
    if (PutTrRequest(trh, &req) != 0) std::abort();
    for (std::uint32_t off = 0; off < kOneMiB; off += 65536) {
      if (PutTrData(trh, data.data() + off, 65536) != 0) std::abort();
    }
    TrHeader resp;
    if (GetTrResponse(trh, &resp) != 0) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * kOneMiB);
  state.SetItemsProcessed(state.iterations());
  // Read before CloseTr, while the handle is still valid.
  state.counters["blocksiz"] = trh->blocksiz;
  (void)CloseTr(&trh);
}

void PlainStream(benchmark::State& state, Kind kind) {
  Link link(kind, Serve::kPlainStream);
  std::vector<std::uint8_t> data(kOneMiB, 0x5A);
  std::uint8_t in[4];
  for (auto _ : state) {
    if (!WriteAll(link.client(), data.data(), kOneMiB) || !ReadAll(link.client(), in, 4)) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * kOneMiB);
  state.SetItemsProcessed(state.iterations());
}

// Real time is used because the server's share of an exchange runs on another thread, which the
// benchmark thread's CPU time would miss. The summary in main looks the cases up by these names,
// so both must change together.
BENCHMARK_CAPTURE(RoundTrip, tcp, Kind::kTcp)->UseRealTime();
BENCHMARK_CAPTURE(PlainPingPong, tcp, Kind::kTcp)->UseRealTime();
BENCHMARK_CAPTURE(RoundTrip, pipe, Kind::kPipe)->UseRealTime();
BENCHMARK_CAPTURE(PlainPingPong, pipe, Kind::kPipe)->UseRealTime();
BENCHMARK_CAPTURE(Stream1MiB, tcp, Kind::kTcp)->UseRealTime();
BENCHMARK_CAPTURE(PlainStream, tcp, Kind::kTcp)->UseRealTime();
BENCHMARK_CAPTURE(Stream1MiB, pipe, Kind::kPipe)->UseRealTime();
BENCHMARK_CAPTURE(PlainStream, pipe, Kind::kPipe)->UseRealTime();

}  // namespace

constexpr const char* kUsage =
    "kal_bench_tr: the transaction protocol against plain transfers of the same bytes, over loopback TCP\n"
    "and the local pipe: one-item round trips and 1 MiB requests.\n"
    "\n"
    "  --quick   a short run: one short repetition of each case\n"
    "  --help    this text\n";

int main(int argc, char** argv) {
  if (kalbench::AnswerHelp(argc, argv, kUsage)) return 0;
  // The bench's own flags are taken out before benchmark::Initialize parses the rest.
  const bool quick = kalbench::TakeFlag(&argc, argv, "--quick");
  std::vector<char*> args = kalbench::with_default_flags(argc, argv, quick);
  // The count leaves out the last element, where an argv array holds its closing null pointer.
  int n = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&n, args.data());
  std::printf("tr bench: load average %s at the start\n", kalbench::LoadAverage().c_str());
  kalbench::RatioReporter reporter(1e6);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nprotocol / plain transfer, median time per exchange; load average %s at the end:\n",
              kalbench::LoadAverage().c_str());
  kalbench::SummaryHeader("protocol", "plain");
  // Row label, protocol case, plain case; the ratio is the second over the third.
  const char* rows[][3] = {
      {"round trip, tcp", "RoundTrip/tcp", "PlainPingPong/tcp"},
      {"round trip, pipe", "RoundTrip/pipe", "PlainPingPong/pipe"},
      {"1 MiB, tcp", "Stream1MiB/tcp", "PlainStream/tcp"},
      {"1 MiB, pipe", "Stream1MiB/pipe", "PlainStream/pipe"},
  };
  for (const auto& r : rows) kalbench::SummaryRow(r[0], reporter.median(r[1]), reporter.median(r[2]), 1, "us");
  std::printf("(ratio: the protocol's time over the plain transfer's; above 1 the protocol is slower)\n");
  benchmark::Shutdown();
  return 0;
}
