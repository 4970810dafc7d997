// A remote node's engine reached through the node connection daemon, on two
// installations of this machine (scripts/demo-two-nodes): one echo on node 2
// from a session of node 1's engine, which borrows a pooled connection from
// its daemon, sends the request over it and gives it back; against what a
// session pays without the daemon for the same echo: a TCP connect to node
// 2's engine, the handshake, the node open, the sign-on, the request and the
// close. And the daemon's cost per lend with 8 sessions borrowing at once,
// against one. Runs are interleaved and repeated; the ratios of medians are
// printed last. --help lists the flags; --quick is a short run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bench_env.h"
#include "bench_report.h"
#include "client/baseaccess.h"
#include "client/remote.h"
#include "client/signon.h"
#include "client/snc.h"
#include "client/status.h"
#include "kaltest/two_nodes.h"
#include "nodeadm/admclient.h"
#include "pl/paths.h"

namespace {

using kaltest::TwoNodes;

constexpr std::uint32_t kBorrowNow = 4;       // access type: a free connection now
constexpr std::uint32_t kSetConnections = 4;  // daemon configuration: the pool's size
constexpr std::uint32_t kPropagationOperator = 2;
constexpr const char* kPoolHost = "127.0.0.1";
constexpr const char* kEngineService = "kaleng";  // the engine adds the node
constexpr const char* kPoolService = "kaleng,2";
// The section of node 1's kalvor.ini that reaches node 2's engine over TCP:
// the daemon opens its pool with it, and the direct case too.
constexpr const char* kPeerSection = "127.0.0.1,kaleng,2";
constexpr const char* kIni = "/users/kalvor/misc/kalvor.ini";
constexpr const char kPayload[] = "one echo of the bench";
constexpr int kMostSessions = 8;

TwoNodes* g_nodes = nullptr;

bool EchoOk(BaseAccess* ba, std::uint32_t access, std::uint16_t node) {
  char back[sizeof kPayload] = {};
  std::uint32_t length = sizeof kPayload, word = 0;
  MV_Status st = CAL_RN_NO_FREE_CONNECTION;
  // Eight borrowers on eight connections: one that gave its connection back
  // a moment ago may find the daemon not yet through with the give-back.
  for (int tries = 0; tries < 1000 && st == CAL_RN_NO_FREE_CONNECTION; ++tries) {
    length = sizeof kPayload;
    st = RNC_ServerEcho(ba, access, 0, node, kPayload, back, &length, &word);
  }
  return st == 0 && length == sizeof kPayload && std::memcmp(back, kPayload, length) == 0;
}

BaseAccess* OpenNode1() {
  BaseAccess* ba = nullptr;
  if (ansi_NodeOpen("127.0.0.1", "1", g_nodes->Password(TwoNodes::kA, "sysop").c_str(), &ba) != 0) {
    (void)ansi_NodeClose(&ba);
    return nullptr;
  }
  return ba;
}

// Each session (thread) borrows, echoes on node 2 and gives back.
void BM_Borrowed(benchmark::State& state) {
  BaseAccess* ba = OpenNode1();
  if (ba == nullptr) {
    state.SkipWithError("no session on node 1");
    return;
  }
  bool ok = true;
  for (auto _ : state) ok = EchoOk(ba, kBorrowNow, 2) && ok;
  (void)ansi_NodeClose(&ba);
  if (!ok) state.SkipWithError("a borrowed echo failed");
  state.SetItemsProcessed(state.iterations());
}

// The same echo without the daemon: a session of its own to node 2's
// engine for every echo, signed on as node 2's propagation operator.
void BM_Direct(benchmark::State& state) {
  const std::string password = g_nodes->Password(TwoNodes::kB, "zwsop");
  bool ok = true;
  for (auto _ : state) {
    BaseAccess* ba = nullptr;
    std::uint16_t node = 2;
    const KalXItemId op{kPropagationOperator, 2};
    ok = SchedBaseOpenExt(&ba, A_01_02, &node, kIni, kPeerSection, kPoolHost) == 0 &&
         SchedBaseOpenForItem(ba, &op, password.c_str(), KAL_SIGNON_SCRAMBLED) == 0 && EchoOk(ba, 0, 0) && ok;
    ok = SchedBaseClose(&ba) == 0 && ok;
  }
  if (!ok) state.SkipWithError("a direct echo failed");
  state.SetItemsProcessed(state.iterations());
}

// Node 1's pool to node 2 set to `connections`, all of them open.
bool PoolOf(std::uint32_t connections) {
  BaseAccess* ba = OpenNode1();
  if (ba == nullptr) return false;
  bool open = SNC_Configure(ba, kSetConnections, 2, kPoolHost, kEngineService, connections, 0) == 0;
  for (int i = 0; open && i < 300; ++i) {
    std::uint32_t connects = 0, disconnects = 0;
    MV_ListHandle list = nullptr;
    std::uint32_t now = 0;
    if (SNC_StatsGet(ba, 0, &connects, &disconnects, &list) == 0) {
      char host[KAL_SNC_HOST_SIZE];
      KalSncStatsElement e{};
      for (MV_Status g = MV_ListGetFirst(list, host, &e); g == 0; g = MV_ListGetNext(list, host, &e))
        if (std::strcmp(e.stats.service, kPoolService) == 0) now = e.stats.counters[3];
    }
    (void)SncStatsListDestroy(&list);
    if (now == connections) break;
    if (i == 299) open = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  (void)ansi_NodeClose(&ba);
  return open;
}

constexpr const char* kUsage =
    "kal_bench_snc: one echo on a remote node (node 2) from a session of node 1's engine, borrowing\n"
    "a pooled connection from the node connection daemon, against a session of its own to node 2's\n"
    "engine for the echo (TCP connect, handshake, node open, sign-on, echo, close); and a borrow\n"
    "with 8 sessions borrowing at once against one. Both nodes run on two scratch installations of\n"
    "this machine under $TMPDIR (scripts/demo-two-nodes), with their engines, lock managers and\n"
    "daemons.\n"
    "\n"
    "  --quick   a short run: one short round of the cases\n"
    "  --help    this text\n";

}  // namespace

int main(int argc, char** argv) {
  if (kalbench::AnswerHelp(argc, argv, kUsage)) return 0;
  const bool quick = kalbench::TakeFlag(&argc, argv, "--quick");
  const int repeats = quick ? 1 : 5;
  const double min_time = quick ? 0.05 : 0.5;
  benchmark::Initialize(&argc, argv);
  std::printf("snc bench: load average %s at the start; %s\n", kalbench::LoadAverage().c_str(),
              kalbench::StorageNote(kalbench::ScratchBase()).c_str());
  auto nodes = std::make_unique<TwoNodes>(KAL_SOURCE_DIR, KAL_BUILD_DIR);
  if (!nodes->up()) {
    std::fprintf(stderr, "snc bench: the two nodes did not come up:\n%s", nodes->output().c_str());
    return 1;
  }
  g_nodes = nodes.get();
  const TwoNodes::Node& a = nodes->node(TwoNodes::kA);
  ::setenv("KALVOR_REGISTRY", a.registry.c_str(), 1);
  pl::set_drive_root(a.drive);
  if (!PoolOf(kMostSessions)) {
    std::fprintf(stderr, "snc bench: node 1's pool did not open %d connections\n", kMostSessions);
    return 1;
  }
  for (int rep = 0; rep < repeats; ++rep) {
    for (const int sessions : {1, kMostSessions}) {
      benchmark::RegisterBenchmark("Borrowed", BM_Borrowed)
          ->Threads(sessions)
          ->Unit(benchmark::kMicrosecond)
          ->MinTime(min_time)
          ->UseRealTime();
    }
    benchmark::RegisterBenchmark("Direct", BM_Direct)
        ->Threads(1)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(min_time)
        ->UseRealTime();
  }
  kalbench::RatioReporter reporter(1e6);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nmedian time per echo on node 2; load average %s at the end:\n", kalbench::LoadAverage().c_str());
  kalbench::SummaryHeader("borrowed", "direct");
  kalbench::SummaryRow("1 session", reporter.median("Borrowed/threads:1"), reporter.median("Direct/threads:1"), 1,
                       "us");
  std::printf("(ratio: a borrowed connection's time over a session of its own; below 1 borrowing is faster)\n\n");
  kalbench::SummaryHeader("8 sessions", "1 session");
  kalbench::SummaryRow("borrow per echo", reporter.median("Borrowed/threads:8"),
                       reporter.median("Borrowed/threads:1"), 1, "us");
  std::printf("(ratio: the time per echo with 8 sessions borrowing at once over one session's)\n");
  benchmark::Shutdown();
  g_nodes = nullptr;
  return 0;
}
