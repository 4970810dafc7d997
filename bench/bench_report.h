// The console report of a bench that also keeps the time per item of every
// run, so that main can print the ratios of medians after the usual table.
// Runs are filed as "<function name without BM_>[/<args>][/threads:N]"; only runs that
// set an items-per-second rate are kept.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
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
