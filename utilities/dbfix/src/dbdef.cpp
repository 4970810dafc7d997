// The defragmentation pass: which data files are worth compacting. The
// compaction itself is not part of this version: a file that qualifies is
// said to be left as it is, so a fix run goes on to its key rebuild.
#include <cstdio>
#include <memory>
#include <string>

#include "dbfix/check.h"
#include "dbfix/err.h"
#include "dbfix/frame.h"
#include "dbfix/lib.h"
#include "dbfix/msg.h"
#include "dbfix/passes.h"

namespace dbfix {
namespace {

constexpr std::uint64_t kWorthBytes = 102400;
constexpr int kWorthK = 100;

std::string syntax_text(const std::string& p) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%s -h\n%s -v\n%s [-pix] [-v#] [-d[#]] [-f] [-ofs] [file1 file2...]", p.c_str(),
                p.c_str(), p.c_str());
  return buf;
}

std::string usage_text() {
  char buf[1024];
  std::snprintf(
      buf, sizeof buf,
      "File Size and Nextslot checking utility\n\n  -h        Help:  output this table.\n\n  -v        "
      "Version.\n\n  -pix      Turn off Progress Indicator\n\n  -vb#      Verbosity (#:%d..%d)\n\n  "
      "-d[#]     Debug: Turn on debug mode (with optional levels %d..%d).\n\n  -f        Attempt to fix "
      "all files or those specified.\n\n  -ofs      Override file size check (fix mode only)\n\n  file   "
      "   File name or number\n\n",
      0, 2, 1, 2);
  return buf;
}

Code parse_args_dbdef(Eb& eb, bool* override_size) {
  for (int i = 1; i < eb.params.argc; ++i) {
    char* a = eb.params.argv[i];
    if (a == nullptr || a[0] == '\0') continue;
    if (eb.params.fix && std::string(a) == "-ofs") {
      *override_size = true;
      continue;
    }
    if (Code st = handle_file_option(eb, &i); st != 0) return st;
  }
  return 0;
}

Code scan_defrag(Eb& eb, int f, bool override_size) {
  const FileEnt& fe = eb.file_tab[static_cast<std::size_t>(f)];
  const FileData& fd = eb.filedata_tab[static_cast<std::size_t>(f)];
  const long used = fd.nextslot > 0 ? static_cast<long>(fd.nextslot) - 1 : 0;
  const long room = fd.pages > 0 ? static_cast<long>(fd.pages - 1) * fe.slots_per_page : 0;
  print_msg(&eb, 1, "%s\nScanning File #%d - %s (%ld/%ld slots, %ld page%s, %ld Kbytes)\n", dash_line().c_str(), f,
            fe.name.c_str(), used, room, static_cast<long>(fd.pages), fd.pages == 1 ? "" : "s",
            static_cast<long>((fd.size + 512) / 1024));
  if (!override_size && fd.size < kWorthBytes) {
    print_msg(&eb, 1, "* File contains less than %dK in total;  defragmentation %s.", kWorthK,
              eb.params.fix ? "will not be performed" : "is not recommended");
    if (eb.params.fix && used > 0) show_progress(&eb, used);
  } else if (eb.params.fix) {
    print_msg(&eb, 1, "* Defragmentation is not available in this version: the file is left as it is.");
    if (used > 0) show_progress(&eb, used);
  }
  ++eb.count.files;
  return 0;
}

}  // namespace

int main_dbdef(int argc, char** argv) {
  std::unique_ptr<Eb> eb;
  const std::string prog = argc > 0 && argv[0] != nullptr ? base_name(argv[0]) : "dbdef";
  const std::string syntax = syntax_text(prog), usage = usage_text();
  Code st = init(&eb, argc, argv, syntax.c_str(), usage.c_str(), InitOptions{});
  bool override_size = false;
  if (st == 0) st = parse_args_dbdef(*eb, &override_size);
  if (st == 0) st = init_open(*eb);
  if (st == 0) {
    Params& p = eb->params;
    std::int64_t total = 0;
    for (const Scan& s : p.scan_tab) {
      const std::int64_t n = eb->filedata_tab[s.file].nextslot;
      total += n > 0 ? n - 1 : 0;
    }
    p.progress_total = total;
    print_msg(eb.get(), 0, "** SCANNING FILES FOR FRAGMENTATION (%d scan%s)\n",
              static_cast<int>(p.scan_tab.size()), p.scan_tab.size() == 1 ? "" : "s");
    for (std::size_t i = 0; i < p.scan_tab.size() && st == 0; ++i) {
      p.cur_scan = static_cast<std::uint16_t>(i);
      st = check_freespace(*eb);
      if (st == 0) st = scan_defrag(*eb, static_cast<int>(p.scan_tab[i].file), override_size);
    }
  }
  return end_prog(std::move(eb), st);
}

}  // namespace dbfix
