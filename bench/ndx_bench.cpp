// Key-file index against std::map: adding and finding 10^5 and 10^6 keys of
// 4 bytes with 4 bytes of data, in write-back mode with a block cache that
// holds the whole tree. The runs of all cases are shuffled together; prints
// the ratio (index time / map time) of the medians per case. --help lists
// the flags; --quick is a short run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/zvx_ndx.h"
#include "bench_env.h"
#include "bench_report.h"
#include "pl/bytes.h"

namespace {

constexpr std::uint16_t kBlockBuffers = 16384;  // 32 MiB: room for 10^6 entries

std::string g_dir;

// The keys 0..n-1 in a fixed random order.
const std::vector<std::uint32_t>& keys(std::size_t n) {
  static std::map<std::size_t, std::vector<std::uint32_t>> cache;
  auto& v = cache[n];
  if (v.empty()) {
    v.resize(n);
    std::iota(v.begin(), v.end(), 0u);
    std::shuffle(v.begin(), v.end(), std::mt19937(12345));
  }
  return v;
}

struct Index {
  ZVX_NdxFile* h = nullptr;
  explicit Index(const std::vector<std::uint32_t>& ks) {
    const std::string path = g_dir + "/bench.ndx";
    std::uint16_t n = 0;
    if (ZVX_NdxFileCreate(path) != 0 || ZVX_NdxFileOpen(&h, NDX_WRITE_BACK, path, 8, kBlockBuffers) != 0 ||
        ZVX_NdxCreate(h, 0, 4, NDX_CMP_BYTES, 1, 4, NDX_CMP_BYTES, 1, &n) != 0) {
      std::fprintf(stderr, "cannot set up the index file in %s\n", g_dir.c_str());
      std::exit(1);
    }
    for (std::uint32_t k : ks) add(k);
  }
  ~Index() { (void)ZVX_NdxFileClose(&h, 0); }  // a destructor has no caller to tell
  void add(std::uint32_t k) {
    unsigned char key[4], data[4];
    // Big-endian, so that the index's byte order is the numbers' order.
    pl::put_be32(key, k);
    pl::put_be32(data, ~k);
    if (ZVX_NdxAdd(h, key, data) != 0) std::abort();
  }
};

void BM_IndexAdd(benchmark::State& state) {
  const auto& ks = keys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto ix = std::make_unique<Index>(std::vector<std::uint32_t>{});
    state.ResumeTiming();
    for (std::uint32_t k : ks) ix->add(k);
    state.PauseTiming();
    ix.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ks.size()));
}

void BM_MapAdd(benchmark::State& state) {
  const auto& ks = keys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::map<std::uint32_t, std::uint32_t> m;
    for (std::uint32_t k : ks) m.emplace(k, ~k);
    benchmark::DoNotOptimize(m);
    state.PauseTiming();
    m.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ks.size()));
}

void BM_IndexFind(benchmark::State& state) {
  const auto& ks = keys(static_cast<std::size_t>(state.range(0)));
  Index ix(ks);
  unsigned char key[4], data[4];
  std::uint32_t found = 0, end = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    pl::put_be32(key, ks[i]);
    if (++i == ks.size()) i = 0;
    if (ZVX_NdxGet(ix.h, key, data, 4, &found, &end) != 0 || !found) std::abort();
    benchmark::DoNotOptimize(data);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_MapFind(benchmark::State& state) {
  const auto& ks = keys(static_cast<std::size_t>(state.range(0)));
  std::map<std::uint32_t, std::uint32_t> m;
  for (std::uint32_t k : ks) m.emplace(k, ~k);
  std::size_t i = 0;
  for (auto _ : state) {
    auto it = m.find(ks[i]);
    if (++i == ks.size()) i = 0;
    if (it == m.end()) std::abort();
    benchmark::DoNotOptimize(it->second);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Several repetitions (one in a quick run), shuffled with the other cases'
// runs: the ratio uses the medians, which a busy machine disturbs least.
void Register(bool quick) {
  const int repetitions = quick ? 1 : 5;
  for (const char* name : {"BM_IndexAdd", "BM_MapAdd"}) {
    benchmark::RegisterBenchmark(name, name[3] == 'I' ? BM_IndexAdd : BM_MapAdd)
        ->Arg(100000)
        ->Arg(1000000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(repetitions);
  }
  for (const char* name : {"BM_IndexFind", "BM_MapFind"}) {
    benchmark::RegisterBenchmark(name, name[3] == 'I' ? BM_IndexFind : BM_MapFind)
        ->Arg(100000)
        ->Arg(1000000)
        ->UseRealTime()
        ->Repetitions(repetitions);
  }
}

}  // namespace

constexpr const char* kUsage =
    "kal_bench_ndx: the key-file index against std::map, adding and finding 10^5 and 10^6 keys.\n"
    "\n"
    "  --quick   a short run: one short repetition of each case\n"
    "  --help    this text\n";

int main(int argc, char** argv) {
  if (kalbench::AnswerHelp(argc, argv, kUsage)) return 0;
  const bool quick = kalbench::TakeFlag(&argc, argv, "--quick");
  std::string tmpl = (std::filesystem::temp_directory_path() / "kal-ndx-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  g_dir = tmpl;

  std::vector<char*> args = kalbench::with_default_flags(argc, argv, quick);
  int n = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&n, args.data());
  Register(quick);
  std::printf("ndx bench: files under %s; load average %s at the start\n", g_dir.c_str(),
              kalbench::LoadAverage().c_str());
  kalbench::RatioReporter reporter(1e9);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nindex / std::map, median time per key; load average %s at the end:\n",
              kalbench::LoadAverage().c_str());
  kalbench::SummaryHeader("index", "std::map");
  for (const char* op : {"Add", "Find"}) {
    for (const char* keys : {"100000", "1000000"}) {
      kalbench::SummaryRow(std::string(op) + ", " + keys + " keys",
                           reporter.median(std::string("Index") + op + "/" + keys),
                           reporter.median(std::string("Map") + op + "/" + keys), 1, "ns");
    }
  }
  std::printf("(ratio: the index's time over the map's; above 1 the index is slower)\n");
  std::filesystem::remove_all(g_dir);
  benchmark::Shutdown();
  return 0;
}
