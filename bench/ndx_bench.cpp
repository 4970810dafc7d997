// Key-file index against std::map: adding and finding 10^5 and 10^6 keys of
// 4 bytes with 4 bytes of data, in write-back mode with a block cache that
// holds the whole tree. Prints the ratio (index time / map time) per case.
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

// Several repetitions, interleaved with the other cases' runs by the order
// below: the ratio uses the medians, which a busy machine disturbs least.
constexpr int kRepetitions = 5;
BENCHMARK(BM_IndexAdd)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK(BM_MapAdd)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK(BM_IndexFind)->Arg(100000)->Arg(1000000)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_MapFind)->Arg(100000)->Arg(1000000)->UseRealTime()->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kal-ndx-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  g_dir = tmpl;

  benchmark::Initialize(&argc, argv);
  kalbench::RatioReporter reporter(1e9);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nindex / std::map, median time per key:\n");
  for (const char* op : {"Add", "Find"}) {
    for (const char* n : {"100000", "1000000"}) {
      const double a = reporter.median(std::string("Index") + op + "/" + n);
      const double b = reporter.median(std::string("Map") + op + "/" + n);
      if (a <= 0 || b <= 0) continue;
      std::printf("  %-4s %7s keys: %8.1f ns vs %7.1f ns  ratio %.2f\n", op, n, a, b, a / b);
    }
  }
  std::filesystem::remove_all(g_dir);
  benchmark::Shutdown();
  return 0;
}
