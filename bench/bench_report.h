// The console report of a bench that also keeps the time per item of every
// run, so that main can print the ratios of medians after the usual table.
// Runs are filed as "<function name without BM_>[/<args>][/threads:N]"; only runs that
// set an items-per-second rate are kept.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kalbench {

// The command line with 5 repetitions of every case and their runs shuffled
// together (so that a change of the machine's load hits every case alike)
// put in front, where the caller's own flags override them. The strings are
// static; the vector ends with a null like argv.
inline std::vector<char*> with_default_flags(int argc, char** argv) {
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args{argv[0], repetitions, interleave};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  return args;
}

// with_default_flags, and for a short run (--quick) one repetition with a
// short minimum time at the end, where they override the defaults. Cases
// registered with a minimum time or repetitions of their own keep them.
inline std::vector<char*> with_default_flags(int argc, char** argv, bool quick) {
  static char one[] = "--benchmark_repetitions=1";
  static char short_time[] = "--benchmark_min_time=0.01";
  std::vector<char*> args = with_default_flags(argc, argv);
  if (quick) {
    args.insert(args.end() - 1, one);
    args.insert(args.end() - 1, short_time);
  }
  return args;
}

// One row of a closing summary: the bench's median time per item, its
// peer's and their ratio, in the unit the times are given in (divided by
// scale for printing). A case without a run (filtered out or failed) keeps
// its row, so that none goes missing unseen.
inline void SummaryRow(const std::string& what, double ours, double peer, double scale, const char* unit) {
  char a[32] = "no run", b[32] = "no run", ratio[16] = "-";
  if (ours > 0) std::snprintf(a, sizeof a, "%.2f %s", ours / scale, unit);
  if (peer > 0) std::snprintf(b, sizeof b, "%.2f %s", peer / scale, unit);
  if (ours > 0 && peer > 0) std::snprintf(ratio, sizeof ratio, "%.2f", ours / peer);
  std::printf("  %-30s %14s %14s %7s\n", what.c_str(), a, b, ratio);
}

inline void SummaryHeader(const char* ours, const char* peer) {
  std::printf("  %-30s %14s %14s %7s\n", "case", ours, peer, "ratio");
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The unit of the times kept, as its count per second: 1e9 keeps
  // nanoseconds, 1e6 microseconds.
  explicit RatioReporter(double units_per_second) : units_per_second_(units_per_second) {}

  // The median time per item of the runs filed under name; 0 where there were none.
  double median(const std::string& name) const {
    auto it = per_item_.find(name);
    if (it == per_item_.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      auto items = r.counters.find("items_per_second");
      if (items == r.counters.end() || items->second.value <= 0) continue;
      per_item_[name_of(r)].push_back(units_per_second_ / items->second.value);
    }
  }

 private:
  // "BM_IndexAdd" with args "100000" becomes "IndexAdd/100000", run on two
  // threads "IndexAdd/100000/threads:2"; a name set with ->Name() carries no
  // prefix and stays as it is.
  static std::string name_of(const Run& r) {
    std::string name = r.run_name.function_name;
    if (name.rfind("BM_", 0) == 0) name.erase(0, 3);
    if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
    if (!r.run_name.threads.empty()) name += "/" + r.run_name.threads;
    return name;
  }

  double units_per_second_;
  std::map<std::string, std::vector<double>> per_item_;
};

}  // namespace kalbench
