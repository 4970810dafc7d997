// The delete-chain checker pass.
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

namespace dbfix {
namespace {

// The program name is used three times, one for each syntax line, and snprintf cuts the result to
// the buffer if the name is very long.
std::string syntax_text(const std::string& prog) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%s -h\n%s -v\n%s [-pix] [-v#] [-d[#]] [-f] [file1 file2...]", prog.c_str(),
                prog.c_str(), prog.c_str());
  return buf;
}

std::string usage_text() {
  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "Delete Chain checking utility.\n\n"
                "  -h        Help.\n"
                "  -v        Version.\n"
                "  -pix      Progress indicator off.\n"
                "  -vb#      Verbosity (#:%d..%d)\n"
                "  -d[#]     Debug mode (with optional levels %d..%d)\n"
                "  -f        Attempt to fix all files or those specified.\n"
                "  -fc[x]    Same as -f but with rechecking. (x:off)\n"
                "  file      File name or number",
                0, 2, 1, 2);
  return buf;
}

// Hands the non-empty arguments to handle_file_option. The index goes by pointer so that an option
// can consume the words after it.
Code parse_args_chkdch(Eb& eb) {
  for (int i = 1; i < eb.params.argc; ++i) {
    const char* a = eb.params.argv[i];
    if (a == nullptr || a[0] == '\0') continue;
    if (Code st = handle_file_option(eb, &i); st != 0) return st;
  }
  return 0;
}

// Checks one file's delete chain by counting twice: first the slots whose id is marked deleted,
// then the slots reached by following the links from the head. The two counts must agree. The file
// comes from params.cur_scan, so the caller must set that first; rec is just a reusable buffer.
Code scan_dchain(Eb& eb, Record& rec) {
  const Scan& scan = eb.params.scan_tab[eb.params.cur_scan];
  const int f = static_cast<int>(scan.file);
  const FileEnt& fe = eb.file_tab[scan.file];
  const char* place = "chkdch.scan_dchain";
  const std::uint32_t n0 = eb.filedata_tab[scan.file].nextslot;
  const FileData& fd0 = eb.filedata_tab[scan.file];
  // nextslot is one past the last used slot, so 5 means 4 records. The zero test keeps the
  // unsigned subtraction from wrapping.
  const long used = n0 == 0 ? 0 : static_cast<long>(n0 - 1);
  print_msg(&eb, 1, "%s", dash_line().c_str());
  // The size is rounded to the nearest Kbyte, so 512 to 1535 bytes print as 1 and take the
  // singular.
  print_msg(&eb, 1, "Scanning File #%d - %s (%ld record%s, %ld page%s, %ld Kbyte%s)\n", f, fe.name.c_str(), used,
            n0 == 2 ? "" : "s", static_cast<long>(fd0.pages), fd0.pages == 1 ? "" : "s",
            static_cast<long>((fd0.size + 512) >> 10), fd0.size >= 512 && fd0.size < 1536 ? "" : "s");
  int ok = 0;
  if (Code st = check_pg0(eb, &ok, f, true); st != 0) return trace(eb, st, place);
  if (ok == 0) return report_file(eb, STOP_NEXTSLOT, f, place, "%s", "");
  if (eb.params.fix) {
    if (Code st = rebuild_dchain(eb, f); st != 0) return trace(eb, st, place);
  }
  // After a rebuild the chain is walked again only when rechecking was asked for.
  if (!eb.params.fix || eb.params.fix_checking) {
    // Taken again here instead of reusing n0, since the steps above work on the same file data.
    const std::uint32_t n = eb.filedata_tab[scan.file].nextslot;
    long deleted = 0;
    // Slot 0 is never a record, and RNO_MASK bounds the slot numbers that a dba is built from
    // here.
    for (std::uint32_t s = 1; s < n && s <= RNO_MASK; ++s) {
      show_progress(&eb, 1);
      if (Code st = read_record(eb, rec, make_dba(f, s)); st != 0) return trace(eb, st, place);
      if (!id_deleted(rec.id)) continue;
      if (Code st = check_id_dba(eb, &ok, rec, true); st != 0) return trace(eb, st, place);
      if (ok == 0) {
        if (Code st = delete_rec(eb, rec, true); st != 0) return trace(eb, st, place);
      }
      ++deleted;
      // The chain walk will visit this slot a second time, so the progress target grows with it.
      ++eb.params.progress_total;
    }
    print_msg(&eb, 1, "* Number of deleted records: %ld.", deleted);
    long steps = 0;
    std::uint32_t cur = eb.filedata_tab[scan.file].dchain;
    std::uint32_t prev = 0, prev_link = 0;
    bool stopped_on_live = false;
    // A chain that loops is walked one step past the deleted slots at most.
    while (cur != 0 && cur < n && steps <= deleted) {
      show_progress(&eb, 1);
      if (Code st = read_record(eb, rec, make_dba(f, cur)); st != 0) return trace(eb, st, place);
      // A live record on the chain ends the walk. With no previous slot the bad pointer is the
      // head itself, so the file is reported; otherwise the record that holds the link is.
      if (!id_deleted(rec.id)) {
        stopped_on_live = true;
        Code st = prev == 0 ? report_file(eb, ERR_DCHAIN_POINTER, f, place, "%ld", static_cast<long>(cur))
                            : report_rec(eb, ERR_DCHAIN_POINTER, make_dba(f, prev), place, "%s",
                                         dba_str(prev_link).c_str());
        if (st != 0) return st;
        break;
      }
      ++steps;
      prev = cur;
      // In a deleted record, own holds the dba of the next one on the chain. The full value is
      // kept for the message, and its slot part drives the walk.
      prev_link = rec.own;
      cur = dba_slot(rec.own);
    }
    // The loop ends without reading a slot at or past nextslot, so that kind of bad link is
    // reported here.
    if (!stopped_on_live && cur != 0 && cur >= n) {
      if (Code st = report_rec(eb, ERR_DCHAIN_POINTER, make_dba(f, prev), place, "%ld", static_cast<long>(cur));
          st != 0)
        return st;
    }
    print_msg(&eb, 1, "* Number of deleted records on the dchain: %ld.", steps);
    // Too few steps mean that deleted slots are not linked in. Too many mean a loop: with 3
    // deleted slots a looping chain stops at 4 steps.
    if (steps != deleted) {
      if (Code st = report_file(eb, ERR_DCHAIN_COUNT, f, place, "%s", ""); st != 0) return st;
    }
  }
  ++eb.count.files;
  return 0;
}

}  // namespace

// Each stage runs only while st is 0, and end_prog gets the state and the code in either case.
int main_chkdch(int argc, char** argv) {
  std::unique_ptr<Eb> eb;
  const std::string prog = argc > 0 && argv[0] != nullptr ? base_name(argv[0]) : "chkdch";
  const std::string syntax = syntax_text(prog), usage = usage_text();
  Code st = init(&eb, argc, argv, syntax.c_str(), usage.c_str(), InitOptions{});
  if (st == 0) st = parse_args_chkdch(*eb);
  if (st == 0) st = init_open(*eb);
  if (st == 0) {
    Params& p = eb->params;
    std::int64_t total = 0;
    for (const Scan& s : p.scan_tab) {
      const std::int64_t n = eb->filedata_tab[s.file].nextslot;
      // Rechecking counts the slots twice: a nextslot of 101 adds 100 to the total, or 200 with
      // fix_checking.
      total += (p.fix_checking ? 2 : 1) * (n > 0 ? n - 1 : 0);
    }
    p.progress_total = total;
    print_msg(eb.get(), 0, "** SCANNING DELETE CHAINS (%d scan%s)", static_cast<int>(p.scan_tab.size()),
              p.scan_tab.size() == 1 ? "" : "s");
    auto rec = std::make_unique<Record>();
    for (std::size_t i = 0; i < p.scan_tab.size() && st == 0; ++i) {
      // scan_dchain finds its file through cur_scan, so this must be set before the call.
      p.cur_scan = static_cast<std::uint16_t>(i);
      st = check_freespace(*eb);
      if (st == 0) st = scan_dchain(*eb, *rec);
    }
  }
  return end_prog(std::move(eb), st);
}

}  // namespace dbfix
