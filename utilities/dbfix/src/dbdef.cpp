// The defragmentation pass: which data files are worth compacting, and the
// compaction of those in fix mode: the deleted slots are filled from the end
// of the file and the file is cut after its last live record. A fix run
// works on a stage (dbfix/stage.h), so that a run killed half-way leaves
// the node as it was or as it is meant to be, never a mix.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "dbfix/check.h"
#include "dbfix/dbio.h"
#include "dbfix/err.h"
#include "dbfix/fix.h"
#include "dbfix/frame.h"
#include "dbfix/lib.h"
#include "dbfix/msg.h"
#include "dbfix/passes.h"
#include "dbfix/stage.h"
#include "pl/fs.h"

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

// Estimates whether the file holds 100 KB of deleted slots from a sample of
// its first slots.
Code check_del(Eb& eb, bool* worth, int f) {
  const FileEnt& fe = eb.file_tab[static_cast<std::size_t>(f)];
  const FileData& fd = eb.filedata_tab[static_cast<std::size_t>(f)];
  *worth = false;
  if (fd.size < kWorthBytes || fe.page_size == 0) return 0;
  const std::uint32_t n = fd.nextslot > 0 ? fd.nextslot - 1 : 0;
  const std::uint32_t d = static_cast<std::uint32_t>(kWorthBytes / fe.page_size) * fe.slots_per_page;
  const std::uint32_t sample = std::min(2 * d, n);
  if (sample == 0) return 0;
  auto rec = std::make_unique<Record>();
  std::uint32_t deleted = 0;
  for (std::uint32_t s = 1; s <= sample; ++s) {
    if (Code st = read_record(eb, *rec, make_dba(static_cast<std::uint32_t>(f), s)); st != 0)
      return trace(eb, st, "dbdef.check_del");
    if (id_deleted(rec->id)) ++deleted;
  }
  *worth = static_cast<std::uint64_t>(n) * deleted / sample >= d;
  return 0;
}

bool slot_free(const Record& rec, bool null) { return null || id_deleted(rec.id); }

Code read_slot(Eb& eb, Record& rec, bool* null, int f, std::uint32_t slot) {
  if (Code st = read_record(eb, rec, make_dba(static_cast<std::uint32_t>(f), slot)); st != 0) return st;
  return record_is_null(eb, null, rec);
}

Code defrag(Eb& eb, MoveIndex& ix, int f) {
  if (!eb.params.fix) return 0;
  const char* place = "dbdef.defrag";
  print_msg(&eb, 1, "* Performing defragmentation.");
  FileData& fd = eb.filedata_tab[static_cast<std::size_t>(f)];
  // The record engine chains freed slots last-freed first, while the walk
  // below fills the holes front to back: laid in slot order first (on the
  // stage, like every change of this pass), a node the engine deleted from
  // is compacted instead of stopping at its first descending link.
  eb.params.progress_total += fd.nextslot > 0 ? fd.nextslot - 1 : 0;
  if (Code st = rebuild_dchain(eb, f); st != 0) return trace(eb, st, place);
  std::uint32_t last = fd.nextslot, hole = 0, g = fd.dchain, passed = 0;
  long moved = 0;
  auto hole_rec = std::make_unique<Record>();
  auto last_rec = std::make_unique<Record>();
  bool null = false;
  while (g >= 1 && g < last) {
    if (g > passed) show_progress(&eb, g - passed);
    passed = g;
    hole = g;
    if (Code st = read_slot(eb, *hole_rec, &null, f, hole); st != 0) return trace(eb, st, place);
    int ok = 0;
    if (!null) {
      if (Code st = check_id_dba(eb, &ok, *hole_rec, true); st != 0) return trace(eb, st, place);
    }
    if (null || ok == 0) return report_rec(eb, STOP_HEADERS, hole_rec->dba, place, "%s", "");
    if (!id_deleted(hole_rec->id))
      return report_rec(eb, STOP_DCHAIN, hole_rec->dba, place, "%s", rid_str(hole_rec->id).c_str());
    const std::uint32_t next = dba_slot(hole_rec->own);
    // The chain must ascend, or holes would be filled twice.
    if (next > 0 && next < hole)
      return report_rec(eb, STOP_DCHAIN, hole_rec->dba, place, "%ld", static_cast<long>(next));
    do {
      --last;
      if (Code st = read_slot(eb, *last_rec, &null, f, last); st != 0) return trace(eb, st, place);
      show_progress(&eb, 1);
    } while (slot_free(*last_rec, null) && hole < last);
    if (hole == 0 || hole >= last) break;
    if (Code st = move_record(eb, ix, hole, *last_rec); st != 0) return trace(eb, st, place);
    ++moved;
    g = next;
  }
  if (moved == 0) return 0;
  std::uint32_t k = last - 1;
  while (k >= hole && k >= 1) {
    if (Code st = read_slot(eb, *last_rec, &null, f, k); st != 0) return trace(eb, st, place);
    show_progress(&eb, 1);
    if (!slot_free(*last_rec, null)) break;
    --k;
  }
  if (Code st = change_dchain(eb, f, 0); st != 0) return trace(eb, st, place);
  if (hole < last) show_progress(&eb, last - hole);
  if (k >= fd.nextslot - 1) return 0;
  const std::uint32_t pages = fd.pages;
  if (Code st = fix_num_recs(eb, f, k, false); st != 0) return trace(eb, st, place);
  if (!fd.fixed) return 0;
  const long saved = static_cast<long>(pages) - static_cast<long>(fd.pages);
  const FileEnt& fe = eb.file_tab[static_cast<std::size_t>(f)];
  return report_file(eb, FIX_DEFRAGMENTED, f, place,
                     "New number of records:%ld (Space saved:%d Pages == %ld Kbytes)", static_cast<long>(k),
                     static_cast<int>(saved), (fe.page_size * saved + 512) / 1024);
}

Code scan_defrag(Eb& eb, MoveIndex& ix, int f, bool override_size) {
  const FileEnt& fe = eb.file_tab[static_cast<std::size_t>(f)];
  const FileData& fd = eb.filedata_tab[static_cast<std::size_t>(f)];
  const long used = fd.nextslot > 0 ? static_cast<long>(fd.nextslot) - 1 : 0;
  const long room = fd.pages > 0 ? static_cast<long>(fd.pages - 1) * fe.slots_per_page : 0;
  print_msg(&eb, 1, "%s\nScanning File #%d - %s (%ld/%ld slots, %ld page%s, %ld Kbytes)\n", dash_line().c_str(), f,
            fe.name.c_str(), used, room, static_cast<long>(fd.pages), fd.pages == 1 ? "" : "s",
            static_cast<long>((fd.size + 512) / 1024));
  bool worth = true;
  if (!override_size && fd.size < kWorthBytes) {
    print_msg(&eb, 1, "* File contains less than %dK in total;  defragmentation %s.", kWorthK,
              eb.params.fix ? "will not be performed" : "is not recommended");
    if (eb.params.fix && used > 0) show_progress(&eb, used);
    worth = false;
  } else if (eb.params.fix_checking) {
    if (Code st = check_del(eb, &worth, f); st != 0) return st;
    print_msg(&eb, 1, "File probably contains %s %dK of unused slots;  defragmentation %s.",
              worth ? "at least" : "less than", kWorthK,
              worth ? (eb.params.fix ? "will be performed" : "is recommended")
                    : (eb.params.fix ? "will not be performed" : "is not recommended"));
  }
  if (worth) {
    if (Code st = defrag(eb, ix, f); st != 0) return st;
  }
  ++eb.count.files;
  return 0;
}

int run_dbdef(int argc, char** argv) {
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
    MoveIndex ix;
    for (std::size_t i = 0; i < p.scan_tab.size() && st == 0; ++i) {
      p.cur_scan = static_cast<std::uint16_t>(i);
      st = check_freespace(*eb);
      if (st == 0) st = scan_defrag(*eb, ix, static_cast<int>(p.scan_tab[i].file), override_size);
    }
  }
  return end_prog(std::move(eb), st);
}

bool fix_mode(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr &&
        (std::string(argv[i]) == "-f" || std::string(argv[i]) == "-fc" || std::string(argv[i]) == "-fcx"))
      return true;
  }
  return false;
}

}  // namespace

int main_dbdef(int argc, char** argv) {
  if (!stage_recover()) {
    std::printf("dbdef: an earlier defragmentation could not be completed or removed: see %s\n", kStageDir);
    return PASS_CRITICAL_IO;
  }
  if (!fix_mode(argc, argv)) return run_dbdef(argc, argv);
  if (!stage_prepare()) {
    std::printf("dbdef: unable to copy the node's files into %s\n", kStageDir);
    return PASS_CRITICAL_IO;
  }
  if (!pl::change_dir(kStageDir)) {
    (void)stage_discard();
    std::printf("dbdef: unable to change to %s\n", kStageDir);
    return PASS_CRITICAL_IO;
  }
  const int status = run_dbdef(argc, argv);
  const bool back = pl::change_dir("..");
  if (!back) {
    std::printf("dbdef: unable to change back from %s\n", kStageDir);
    return PASS_CRITICAL_IO;
  }
  // Only a whole, sound result replaces the node's files.
  if (status != PASS_FIXED) return stage_discard() ? status : PASS_CRITICAL_IO;
  if (!stage_commit()) {
    std::printf("dbdef: unable to put the defragmented files in place\n");
    // Before its mark the stage goes; after it the renames are finished.
    (void)stage_recover();
    return PASS_CRITICAL_IO;
  }
  return status;
}

}  // namespace dbfix
