// What every bench says about the machine it ran on and how it is asked for
// help: the directory its files live in and the file system under it (a
// durable case on a memory file system measures nothing, as its syncs cost
// nothing), the load average at the start and the end, and --help / --quick.
#pragma once

#include <sys/statfs.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace kalbench {

// The file system under path, in words; "tmpfs" names a memory one.
inline std::string FileSystemOf(const std::string& path) {
  struct statfs s {};
  if (::statfs(path.c_str(), &s) != 0) return "unknown file system";
  switch (static_cast<unsigned long>(s.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlayfs";
    default: {
      char buf[48];
      std::snprintf(buf, sizeof buf, "file system type 0x%lx", static_cast<unsigned long>(s.f_type));
      return buf;
    }
  }
}

// The directory the bench's scratch files go to ($TMPDIR, else /tmp).
inline std::string ScratchBase() { return std::filesystem::temp_directory_path().string(); }

// "files under /tmp (ext4, a disk)" or the warning that the durable figures
// mean nothing there.
inline std::string StorageNote(const std::string& path) {
  const std::string fs = FileSystemOf(path);
  if (fs == "tmpfs")
    return "files under " + path + " (tmpfs: in memory, syncs cost nothing; not a durable figure)";
  return "files under " + path + " (" + fs + ", a disk)";
}

// The load averages over 1, 5 and 15 minutes: "1.23 0.98 0.87".
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

inline bool HasFlag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

// Removes every argument equal to flag; true when there was one.
inline bool TakeFlag(int* argc, char** argv, const char* flag) {
  bool found = false;
  int out = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) found = true;
    else argv[out++] = argv[i];
  }
  *argc = out;
  argv[out] = nullptr;
  return found;
}

// The flags of Google Benchmark, which its benches take after their own.
inline void PrintBenchmarkFlags() {
  std::printf(
      "\nGoogle Benchmark's flags are taken too, e.g. --benchmark_filter=REGEX, --benchmark_repetitions=N,\n"
      "--benchmark_format=json, --benchmark_out=FILE.\n");
}

// Prints usage and the library's flags when --help is asked for; true then.
inline bool AnswerHelp(int argc, char** argv, const char* usage) {
  if (!HasFlag(argc, argv, "--help")) return false;
  std::fputs(usage, stdout);
  PrintBenchmarkFlags();
  return true;
}

}  // namespace kalbench
