// The client library's cost over the bare protocol: the same request (the
// session id, 483) to kalengd on a fresh node over loopback TCP, once
// through a base access of the library and once with the protocol's own
// calls on a session of their own. Repetitions are interleaved; the ratio
// of the median round trips is printed at the end (library / bare: 1.0 is
// as fast). --help lists the flags; --quick is a short run.
//
// Run: cmake -S . -B build-bench -G Ninja -DKAL_BUILD_BENCH=ON && ninja -C build-bench kal_bench_client
//      && build-bench/bench/kal_bench_client
#include <cstdio>
#include <string>
#include <vector>

#include "bench_env.h"
#include "bench_report.h"
#include "client/baseaccess.h"
#include "client/signon.h"
#include "engine_install.h"

namespace {

constexpr const char* kIni = "/users/kalvor/misc/client.ini";
BaseAccess* g_ba = nullptr;
TrHandle g_bare = TR_NULL;

void BM_Library(benchmark::State& state) {
  for (auto _ : state) {
    std::uint32_t id = 0;
    if (SessionIdGet(g_ba, 0, &id) != 0) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(id);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Bare(benchmark::State& state) {
  for (auto _ : state) {
    const std::uint32_t mode = 0;
    std::uint32_t id = 0;
    MV_Status engine = 0;
    TrHeader req{483, 0, 0}, resp{};
    if (PutTrRequestVarg(g_bare, &req, TrPutStruct(I_MODE, &mode)) != 0 ||
        GetTrResponseVarg(g_bare, &resp, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct<I_U32>(&id)) != 0 ||
        engine != 0) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(id);
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr const char* kUsage =
    "kal_bench_client: the session id request to kalengd over loopback TCP, through the client library\n"
    "and with the bare protocol calls.\n"
    "\n"
    "  --quick   a short run: one short repetition of each case\n"
    "  --help    this text\n";

}  // namespace

int main(int argc, char** argv) {
  if (kalbench::AnswerHelp(argc, argv, kUsage)) return 0;
  const bool quick = kalbench::TakeFlag(&argc, argv, "--quick");
  kalbench::EngineInstall engine;
  if (!engine.Start()) return 1;
  if (!kalbench::AwaitServer(engine.port())) {
    std::fprintf(stderr, "client_bench: no engine on port %u\n", engine.port());
    return 1;
  }
  kaltest::WriteFile(engine.root() + "/drive" + kIni,
                     "[CLT]\nservice = kaleng\nhost = 127.0.0.1\nso_force_af_inet = TRUE\ntr_timeout = 30\n"
                     "errlog = FALSE\n");
  std::uint16_t node = 0;
  if (SchedBaseOpen(&g_ba, KAL_KEEP_LOGGING | A_01_02, &node, kIni, "CLT") != 0 ||
      (g_bare = kalbench::OpenSession(engine.port())) == TR_NULL) {
    std::fprintf(stderr, "client_bench: no session\n");
    return 1;
  }

  std::vector<char*> args = kalbench::with_default_flags(argc, argv, quick);
  int n = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&n, args.data());
  benchmark::RegisterBenchmark("BM_Library", BM_Library)->UseRealTime();
  benchmark::RegisterBenchmark("BM_Bare", BM_Bare)->UseRealTime();
  std::printf("client bench: load average %s at the start\n", kalbench::LoadAverage().c_str());
  kalbench::RatioReporter reporter(1e9);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nlibrary / bare protocol, median round trip; load average %s at the end:\n",
              kalbench::LoadAverage().c_str());
  kalbench::SummaryHeader("library", "bare");
  kalbench::SummaryRow("session id request", reporter.median("Library"), reporter.median("Bare"), 1e3, "us");
  std::printf("(ratio: the library's time over the bare calls'; above 1 the library is slower)\n");
  benchmark::Shutdown();
  kalbench::CloseSession(&g_bare);
  (void)SchedBaseClose(&g_ba);
  std::fflush(stdout);
  return 0;
}
