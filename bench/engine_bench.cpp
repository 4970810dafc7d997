// The engine's request handling against the frame's echo server on the same
// transport (loopback TCP): requests per second of the version request (326)
// to kalengd, running on a fresh node of a scratch installation, and of the
// echo request to a frame server in this process, with 1, 8, 64 and 512
// sessions at once. Repetitions are interleaved and the ratio of medians is
// printed at the end (engine / echo time per request: 1.0 is as fast, above
// is slower), every case with its row. --help lists the flags; --quick is a
// short run.
//
// Run: cmake -S . -B build-bench -G Ninja -DKAL_BUILD_BENCH=ON && ninja -C build-bench kal_bench_engine
//      && build-bench/bench/kal_bench_engine
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_env.h"
#include "bench_report.h"
#include "engine_install.h"
#include "kaltest/ports.h"
#include "pl/thread.h"
#include "protocol/kal_structs.h"
#include "protocol/tr_items.h"
#include "server/trsys.h"

namespace {

constexpr const char* kEchoService = "kalbenchecho";

// The echo server of the frame: the request's data back.
MV_Status EchoSession(TrHandle trh, const char*, std::uint32_t, std::uint32_t, void*) {
  std::uint8_t data[64];
  for (;;) {
    TrHeader req;
    MV_Status st = GetTrRequest(trh, &req);
    if (st != 0) return st == TR_END_OF_SESSION ? 0 : st;
    std::uint32_t len = req.datsiz;
    if (len > sizeof data) return AbortTr(trh);
    if (len > 0 && (st = GetTrData(trh, data, &len)) != 0) return st;
    const TrHeader resp{TRCODE_OKAY, 0, len};
    if ((st = PutTrResponse(trh, &resp)) != 0 || (len > 0 && (st = PutTrData(trh, data, len)) != 0)) return st;
  }
}

void RunEchoFrame() {
  pl::Thread::start([] {
    TrSysDaemonParams params;
    params.serviceName = kEchoService;
    params.daemonName = "kalbenchd";
    params.params = kalbench::Params();
    params.sockOpts.maxbuf = 32767;
    params.sockOpts.minbuf = 512;
    params.sockOpts.so_reuseaddr = 1;
    params.sockOpts.listen_tcp = 1;
    params.socketFile = "kalbenchecho.sck";
    TrSysProcs procs;
    procs.engine = EchoSession;
    std::int32_t exitStatus = 0;
    const MV_Status st = TrSysDaemon(&params, &procs, &exitStatus, TRSYS_CONCURRENT, nullptr, nullptr);
    std::fprintf(stderr, "engine_bench: the echo frame did not start (%u)\n", st);
    std::_Exit(1);
    return 1;
  });
}

std::uint16_t g_enginePort = 0;
std::uint16_t g_echoPort = 0;

// One version request: 8 bytes out, the status and "A.02.58" back.
bool Version(TrHandle trh) {
  const KalU32 mode{0};
  const std::uint32_t selector = 10;
  MV_Status status = 1;
  char text[16] = {};
  TrHeader req{326, 0, 0};
  TrHeader resp;
  return PutTrRequestVarg(trh, &req, TrPutStruct(I_MODE, &mode), TrPutStruct<I_U32>(&selector)) == 0 &&
         GetTrResponseVarg(trh, &resp, TrGetStruct<I_ERRCODE>(&status), TrGetString(text)) == 0 && status == 0;
}

// The same bytes each way through the echo server.
bool Echo(TrHandle trh) {
  std::uint8_t out[8] = {}, in[16] = {};
  const TrHeader req{300, 0, sizeof out};
  TrHeader resp;
  std::uint32_t len = sizeof out;
  return PutTrRequest(trh, &req) == 0 && PutTrData(trh, out, sizeof out) == 0 && GetTrResponse(trh, &resp) == 0 &&
         GetTrData(trh, in, &len) == 0;
}

void Requests(benchmark::State& state, std::uint16_t port, bool (*call)(TrHandle)) {
  TrHandle trh = kalbench::OpenSession(port);
  if (trh == TR_NULL) {
    state.SkipWithError("no session");
    for (auto _ : state) {
    }
    return;
  }
  for (auto _ : state) {
    if (!call(trh)) {
      state.SkipWithError("request failed");
      break;
    }
  }
  kalbench::CloseSession(&trh);
  state.SetItemsProcessed(state.iterations());
}

void BM_EngineVersion(benchmark::State& s) { Requests(s, g_enginePort, Version); }
void BM_FrameEcho(benchmark::State& s) { Requests(s, g_echoPort, Echo); }

constexpr int kSessions[] = {1, 8, 64, 512};

// Every case beside its peer; quick: one short repetition each. The
// argument repeats the thread count (one session per thread), so each count
// is filed under its own name.
void Register(bool quick) {
  const int repetitions = quick ? 1 : 5;
  const double min_time = quick ? 0.05 : 0.5;
  for (const int n : kSessions) {
    for (const char* name : {"BM_EngineVersion", "BM_FrameEcho"}) {
      benchmark::RegisterBenchmark(name, name[3] == 'E' ? BM_EngineVersion : BM_FrameEcho)
          ->Arg(n)
          ->Threads(n)
          ->UseRealTime()
          ->MinTime(min_time)
          ->Repetitions(repetitions);
    }
  }
}

constexpr const char* kUsage =
    "kal_bench_engine: kalengd's version request against the frame's echo server over loopback TCP, with\n"
    "1, 8, 64 and 512 sessions.\n"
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
  // A scratch installation with node 1, the engine's ini and both services.
  kalbench::EngineInstall engine;
  g_echoPort = kaltest::FreePort();
  if (!engine.Start({{kEchoService, g_echoPort}})) return 1;
  g_enginePort = engine.port();
  RunEchoFrame();
  for (std::uint16_t port : {g_enginePort, g_echoPort}) {
    if (!kalbench::AwaitServer(port)) {
      std::fprintf(stderr, "engine_bench: no server on port %u\n", port);
      return 1;
    }
  }

  std::vector<char*> args = kalbench::with_default_flags(argc, argv);
  int n = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&n, args.data());
  Register(quick);
  std::printf("engine bench: load average %s at the start\n", kalbench::LoadAverage().c_str());
  kalbench::RatioReporter reporter(1e9);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nengine version request / frame echo, median time per request; load average %s at the end:\n",
              kalbench::LoadAverage().c_str());
  kalbench::SummaryHeader("engine", "frame echo");
  for (const int sessions : kSessions) {
    // Runs are filed by their argument and their thread count, both the
    // number of sessions.
    const std::string suffix = std::to_string(sessions) + "/threads:" + std::to_string(sessions);
    kalbench::SummaryRow(std::to_string(sessions) + " sessions", reporter.median("EngineVersion/" + suffix),
                         reporter.median("FrameEcho/" + suffix), 1e3, "us");
  }
  std::printf("(ratio: the engine's time over the echo's; above 1 the engine is slower)\n");
  benchmark::Shutdown();
  std::fflush(stdout);
  return 0;
}
