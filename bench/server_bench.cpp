// The server frame against a plain thread-per-connection echo server, both
// speaking the transaction protocol over loopback TCP in this process:
// connections per second to the first answer, and round trips per second
// with 1, 8, 64 and 512 sessions at once. The plain server accepts and
// starts a thread with the connection; the frame forks a session thread and
// hands the connection over its exchange pipe. Repetitions are interleaved
// and the ratio of medians of every case, the connect too, is printed at the
// end (frame / plain time per item: 1.0 is as fast, above is slower).
// --help lists the flags; --quick is a short run. Nothing here is durable.
//
// Run: cmake -S . -B build-bench -G Ninja -DKAL_BUILD_BENCH=ON && ninja -C build-bench kal_bench_server
//      && build-bench/bench/kal_bench_server
#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_client.h"
#include "bench_env.h"
#include "bench_report.h"
#include "kaltest/ports.h"
#include "pl/paths.h"
#include "pl/thread.h"
#include "server/trsys.h"

namespace {

constexpr const char* kFrameService = "kalbenchframe";
constexpr std::uint32_t kEchoBytes = 64;

// The same request handling for both servers: request 300 is echoed.
MV_Status Serve(TrHandle trh) {
  std::uint8_t data[kEchoBytes];
  for (;;) {
    TrHeader req;
    MV_Status st = GetTrRequest(trh, &req);
    if (st != 0) return st == TR_END_OF_SESSION ? 0 : st;
    std::uint32_t len = req.datsiz;
    if (req.code != 300 || len > sizeof data) return AbortTr(trh);
    if (len > 0 && (st = GetTrData(trh, data, &len)) != 0) return st;
    const TrHeader resp{TRCODE_OKAY, 0, len};
    if ((st = PutTrResponse(trh, &resp)) != 0 || (len > 0 && (st = PutTrData(trh, data, len)) != 0)) return st;
  }
}

MV_Status FrameSession(TrHandle trh, const char*, std::uint32_t, std::uint32_t, void*) { return Serve(trh); }

void RunFrame() {
  pl::Thread::start([] {
    TrSysDaemonParams params;
    params.serviceName = kFrameService;
    params.daemonName = "kalbenchd";
    params.params = kalbench::Params();
    params.sockOpts.maxbuf = 32767;
    params.sockOpts.minbuf = 512;
    params.sockOpts.so_linger = 1;
    params.sockOpts.so_reuseaddr = 1;
    params.sockOpts.listen_tcp = 1;
    params.sockOpts.listen_pipe = 1;
    params.socketFile = "kalbench.sck";
    TrSysProcs procs;
    procs.engine = FrameSession;
    std::int32_t exitStatus = 0;
    const MV_Status st = TrSysDaemon(&params, &procs, &exitStatus, TRSYS_CONCURRENT, nullptr, nullptr);
    std::fprintf(stderr, "server_bench: the frame did not start (%u)\n", st);
    std::_Exit(1);
    return 1;
  });
}

void RunPlain(std::uint16_t port) {
  TrnAddr addr;
  TrnAddrInet(&addr, htonl(INADDR_LOOPBACK), htons(port));
  TrnDesc* listener = nullptr;
  if (TrnDescCreate(&listener, DESC_ISOCKET, &addr, nullptr) != 0 || TrnDescBindAndListen(listener) != 0) {
    std::fprintf(stderr, "server_bench: no plain listener\n");
    std::_Exit(1);
  }
  std::thread([listener] {
    for (;;) {
      TrnDesc* conn = nullptr;
      if (TrnDescAccept(&conn, listener) != 0) continue;
      std::thread([conn]() mutable {
        const TrParams p = kalbench::Params();
        TrHandle trh = TR_NULL;
        if (OpenTr(&trh, nullptr, conn, TR_PROTO_INET, &p, TR_SLAVE) == 0) {
          Serve(trh);
          (void)CloseTr(&trh);
        }
        (void)TrnDescDestroy(&conn);
      }).detach();
    }
  }).detach();
}

std::uint16_t g_framePort = 0;
std::uint16_t g_plainPort = 0;

bool Echo(TrHandle trh) {
  std::uint8_t out[kEchoBytes], in[kEchoBytes];
  std::memset(out, 'e', sizeof out);
  const TrHeader req{300, 0, kEchoBytes};
  TrHeader resp;
  std::uint32_t len = kEchoBytes;
  return PutTrRequest(trh, &req) == 0 && PutTrData(trh, out, kEchoBytes) == 0 && GetTrResponse(trh, &resp) == 0 &&
         GetTrData(trh, in, &len) == 0 && len == kEchoBytes;
}

void Connect(benchmark::State& state, const std::uint16_t* port) {
  for (auto _ : state) {
    TrHandle trh = kalbench::Open(*port, nullptr);
    if (trh == TR_NULL || !Echo(trh)) {
      state.SkipWithError("connection failed");
      break;
    }
    kalbench::Close(&trh);
  }
  state.SetItemsProcessed(state.iterations());
}

// Each benchmark thread is one session.
void RoundTrips(benchmark::State& state, const std::uint16_t* port) {
  TrHandle trh = kalbench::Open(*port, nullptr);
  if (trh == TR_NULL) {
    state.SkipWithError("no session");
    for (auto _ : state) {
    }
    return;
  }
  for (auto _ : state) {
    if (!Echo(trh)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  kalbench::Close(&trh);
  state.SetItemsProcessed(state.iterations());
}

void BM_FrameConnect(benchmark::State& s) { Connect(s, &g_framePort); }
void BM_PlainConnect(benchmark::State& s) { Connect(s, &g_plainPort); }
void BM_FrameRoundTrip(benchmark::State& s) { RoundTrips(s, &g_framePort); }
void BM_PlainRoundTrip(benchmark::State& s) { RoundTrips(s, &g_plainPort); }

constexpr int kSessions[] = {1, 8, 64, 512};

// Every case beside its peer; quick: one short repetition each.
void Register(bool quick) {
  const int repetitions = quick ? 1 : 5;
  const double min_time = quick ? 0.05 : 0.5;
  benchmark::RegisterBenchmark("BM_FrameConnect", BM_FrameConnect)
      ->UseRealTime()
      ->MinTime(min_time)
      ->Repetitions(repetitions);
  benchmark::RegisterBenchmark("BM_PlainConnect", BM_PlainConnect)
      ->UseRealTime()
      ->MinTime(min_time)
      ->Repetitions(repetitions);
  // The argument repeats the thread count (one session per thread), so each
  // count is filed under its own name.
  for (const int n : kSessions) {
    benchmark::RegisterBenchmark("BM_FrameRoundTrip", BM_FrameRoundTrip)
        ->Arg(n)
        ->Threads(n)
        ->UseRealTime()
        ->MinTime(min_time)
        ->Repetitions(repetitions);
    benchmark::RegisterBenchmark("BM_PlainRoundTrip", BM_PlainRoundTrip)
        ->Arg(n)
        ->Threads(n)
        ->UseRealTime()
        ->MinTime(min_time)
        ->Repetitions(repetitions);
  }
}

constexpr const char* kUsage =
    "kal_bench_server: the server frame against a plain thread-per-connection echo server over loopback\n"
    "TCP: connections to the first answer, and round trips with 1, 8, 64 and 512 sessions.\n"
    "\n"
    "  --quick   a short run: one short repetition of each case\n"
    "  --help    this text\n";

}  // namespace

int main(int argc, char** argv) {
  if (kalbench::AnswerHelp(argc, argv, kUsage)) return 0;
  const bool quick = kalbench::TakeFlag(&argc, argv, "--quick");
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "kal-server-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const std::filesystem::path dir = tmpl;
  std::filesystem::create_directories(dir / "etc");
  g_framePort = kaltest::FreePort();
  g_plainPort = kaltest::FreePort();
  if (g_framePort == 0 || g_plainPort == 0) return 1;
  std::ofstream(dir / "etc" / "services") << kFrameService << "\t" << g_framePort << "/tcp\n";
  pl::set_drive_root(dir.string());

  RunPlain(g_plainPort);
  RunFrame();
  // The frame is ready once a client gets through.
  {
    TrHandle trh = TR_NULL;
    for (int i = 0; i < 500 && (trh = kalbench::Open(g_framePort, nullptr)) == TR_NULL; ++i) ::usleep(10000);
    if (trh == TR_NULL) return 1;
    kalbench::Close(&trh);
  }

  // Repetitions of the cases take turns, so a busy moment of the machine
  // falls on both servers alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  Register(quick);
  std::printf("server bench: load average %s at the start\n", kalbench::LoadAverage().c_str());
  kalbench::RatioReporter reporter(1e9);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf(
      "\nframe / plain thread-per-connection server, median time per item; load average %s at the end:\n"
      "  %-28s %12s %12s %7s\n",
      kalbench::LoadAverage().c_str(), "case", "frame", "plain", "ratio");
  // Every case has its row, a failed or filtered one too.
  auto row = [](const std::string& what, double f, double p) {
    char fs[32] = "no run", ps[32] = "no run", ratio[16] = "-";
    if (f > 0) std::snprintf(fs, sizeof fs, "%.2f us", f / 1e3);
    if (p > 0) std::snprintf(ps, sizeof ps, "%.2f us", p / 1e3);
    if (f > 0 && p > 0) std::snprintf(ratio, sizeof ratio, "%.2f", f / p);
    std::printf("  %-28s %12s %12s %7s\n", what.c_str(), fs, ps, ratio);
  };
  row("connect to first answer", reporter.median("FrameConnect"), reporter.median("PlainConnect"));
  for (const int sessions : kSessions) {
    // Runs on n threads are filed as ".../n/threads:n".
    const std::string suffix = std::to_string(sessions) + "/threads:" + std::to_string(sessions);
    row("round trip, " + std::to_string(sessions) + " sessions", reporter.median("FrameRoundTrip/" + suffix),
        reporter.median("PlainRoundTrip/" + suffix));
  }
  std::printf("(ratio: the frame's time over the plain server's; above 1 the frame is slower)\n");
  std::filesystem::remove_all(dir);
  benchmark::Shutdown();
  std::fflush(stdout);
  std::_Exit(0);  // the servers' threads run for ever
}
