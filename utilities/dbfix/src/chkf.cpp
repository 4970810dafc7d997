// The file size and next-slot checker pass.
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

constexpr const char* kSyntax = "%s -h\n%s -v\n%s [-pi[x]] [-vb#] [-d[#]] [-f] [file1 file2...] [-n# file]";
// Indexes into Scan::work. The argument parser stores a -n request there and do_scan reads it
// back.
constexpr std::size_t kFixNumberFlag = 0;
constexpr std::size_t kFixNumber = 1;

std::string syntax_text(const std::string& prog) {
  char buf[512];
  std::snprintf(buf, sizeof buf, kSyntax, prog.c_str(), prog.c_str(), prog.c_str());
  return buf;
}

std::string usage_text() {
  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "File Size and Nextslot checking utility\n\n"
                "  -h        Help.\n"
                "  -v        Version.\n"
                "  -pi[x]    Progress indicator on (x:off).\n"
                "  -vb#      Verbosity (#:%d..%d)\n"
                "  -d[#]     Debug mode (with optional levels %d..%d)\n"
                "  -f        Attempt to fix all files or those specified.\n"
                "  -n# file  Fix number of records for file (number is required).\n"
                "            Only allowed with -f option.\n"
                "  file      File name or number.",
                0, 2, 1, 2);
  return buf;
}

// True for a file with exactly one record type whose kalrec marks it as unique. Such a file is
// expected to hold a single record, and a type without a kalrec does not count.
bool unique_file(const Eb& eb, int f) {
  const FileEnt& fe = eb.file_tab[static_cast<std::size_t>(f)];
  return fe.rec_types.size() == 1 && eb.rec_tab[fe.rec_types[0]].kalrec != nullptr &&
         eb.rec_tab[fe.rec_types[0]].kalrec->unique != 0;
}

const char* plural(long n) { return n == 1 ? "" : "s"; }

// Parses the words for this pass. A -n value is held back until the next file argument has made
// its scan entry: "-n120 5" stores the flag and 120 in the entry for file 5.
Code parse_args_chkf(Eb& eb) {
  Params& p = eb.params;
  bool pending_n = false;
  std::uint32_t pending_value = 0;
  for (int i = 1; i < p.argc; ++i) {
    char* a = p.argv[i];
    if (a == nullptr || a[0] == '\0') continue;
    if (a[0] == '-' && a[1] == 'n') {
      // The fix flag is only read here, so it must be settled before this parser runs.
      if (!p.fix) return report_plain(eb, CMD_BAD_ARGUMENT, "chkf.parse_args_chkf", "%s", a);
      std::uint32_t v = 0;
      if (parse_uint(&v, a + 2, "") == nullptr)
        return report_plain(eb, CMD_BAD_VALUE, "chkf.parse_args_chkf", "%s", a);
      // The number is useless without a file, so -n may not be the last word.
      if (i + 1 >= p.argc) return report_plain(eb, CMD_TOO_FEW, "chkf.parse_args_chkf", "%s", "");
      pending_n = true;
      pending_value = v;
      continue;
    }
    // Ranges are accepted in check mode only.
    if (a[0] == '-' && a[1] == 'r') {
      if (p.fix) return report_plain(eb, CMD_BAD_ARGUMENT, "chkf.parse_args_chkf", "%s", a);
      if (Code st = handle_range_option(eb, &i); st != 0) return st;
      continue;
    }
    if (a[0] == '-') return report_plain(eb, CMD_BAD_ARGUMENT, "chkf.parse_args_chkf", "%s", a);
    if (Code st = handle_file_option(eb, &i); st != 0) return st;
    if (pending_n) {
      // back() is taken as the entry of the file just named, so this has to follow
      // handle_file_option directly.
      p.scan_tab.back().work[kFixNumberFlag] = 1;
      p.scan_tab.back().work[kFixNumber] = pending_value;
      pending_n = false;
    }
  }
  return 0;
}

// Walks from start down to low and stops at the first slot that is not null. *last gets that slot,
// or low - 1 when there is none. The start may lie past the end of the file, as it is clamped
// first.
Code scan_for_last_non_null(Eb& eb, int f, std::uint32_t low, std::uint32_t start, std::uint32_t* last) {
  const FileEnt& fe = eb.file_tab[static_cast<std::size_t>(f)];
  const FileData& fd = eb.filedata_tab[static_cast<std::size_t>(f)];
  // Page zero holds no slots, so 5 pages of 10 slots give a cap of 40. A file of no pages gives 0
  // and the loop does not run.
  const std::uint64_t cap = fd.pages == 0 ? 0 : static_cast<std::uint64_t>(fd.pages - 1) * fe.slots_per_page;
  std::uint64_t c = start;
  if (c > cap) c = cap;
  if (c > RNO_MASK) c = RNO_MASK;
  print_msg(&eb, 1, "* Scanning back from %s to %s:", dba_str(make_dba(f, static_cast<std::uint32_t>(c))).c_str(),
            dba_str(make_dba(f, low)).c_str());
  auto rec = std::make_unique<Record>();
  // The test against 1 matters when low is 0: it ends the loop before the unsigned counter can
  // wrap.
  for (std::uint64_t s = c; s >= low && s >= 1; --s) {
    show_progress(&eb, 1);
    if (Code st = read_record(eb, *rec, make_dba(f, static_cast<std::uint32_t>(s))); st != 0)
      return trace(eb, st, "chkf.scan_for_last_non_null");
    bool null = false;
    if (Code st = record_is_null(eb, &null, *rec); st != 0) return trace(eb, st, "chkf.scan_for_last_non_null");
    if (!null) {
      // Credits the slots that need no visit. A hit in slot 30 with low 1 adds the 29 slots below
      // it, so the progress count still reaches its total.
      if (s > low) show_progress(&eb, static_cast<std::int64_t>(s - low));
      if (eb.params.verbosity > 0)
        print_msg(&eb, 1, "* Last non-null record found in slot: %s.",
                  dba_str(make_dba(f, static_cast<std::uint32_t>(s))).c_str());
      *last = static_cast<std::uint32_t>(s);
      return 0;
    }
  }
  // With low 1 the result is 0, which stands for a file without records.
  print_msg(&eb, 1, "* No non-null records found.");
  *last = low - 1;
  return 0;
}

// Compares a file's page count and nextslot with what its contents call for. Findings are reported
// and clear *sound, while *last gets the record count that the file should have. do_scan feeds
// that count to fix_num_recs or to the suggested command. A non-zero return means the pass must
// stop, not that the file is unsound.
Code scan_num_recs(Eb& eb, int f, bool* sound, std::uint32_t* last) {
  const FileEnt& fe = eb.file_tab[static_cast<std::size_t>(f)];
  FileData& fd = eb.filedata_tab[static_cast<std::size_t>(f)];
  // Signed 64-bit copies, so that the subtractions below can go negative and the products do not
  // overflow.
  const std::int64_t n = fd.nextslot, p = fd.pages, s = fe.slots_per_page;
  // The page that holds slot n itself. With 10 slots a page, a nextslot of 21 lies on page 3,
  // although the last used slot, 20, is on page 2.
  const std::int64_t np = n == 0 ? 0 : (n - 1) / s + 1;
  const char* place = "chkf.scan_num_recs";
  *sound = true;
  if (unique_file(eb, f)) {
    print_msg(&eb, 1, "* Verifying unique record file size\n");
    // For a unique file the expected shape is nextslot 2 and 2 pages: page zero and the page of
    // record 1. No slots are read in this branch.
    if (n > 2 && p > 2) {
      *sound = false;
      if (Code st = report_file(eb, ERR_UNIQUE_HAS_MORE, f, place, "%ld", static_cast<long>(n - 1)); st != 0)
        return st;
    } else if (n < 2 || p < 2) {
      *sound = false;
      if (Code st = report_file(eb, ERR_UNIQUE_EMPTY, f, place, "%s", ""); st != 0) return st;
    } else if (p > 2) {
      // Bytes after the record's page (a copy that went on, a torn append):
      // the record passes refuse such a file, so it is cut back here.
      *sound = false;
      // This finding does not go through report_file, so the error flag and the counter are set by
      // hand.
      fd.has_errors = true;
      ++eb.count.errors;
      print_msg(&eb, 1, "*** File %s holds %ld bytes beyond the page of its record.", fe.name.c_str(),
                static_cast<long>(fd.size - 2u * fe.page_size));
    }
    *last = 1;
    return 0;
  }
  // The start is deliberately generous, since page zero is counted as if it had slots; the callee
  // lowers it to the real last slot. The min keeps the cast to 32 bits in range.
  if (Code st = scan_for_last_non_null(eb, f, 1,
                                       static_cast<std::uint32_t>(std::min<std::int64_t>(s * p, RNO_MASK)), last);
      st != 0)
    return st;
  // Pages needed, page zero included. With 10 slots a page, a last record of 25 gives 34 / 10 + 1
  // = 4, and a last of 0 gives 1.
  const std::int64_t need = (s + *last - 1) / s + 1;
  // Up to two spare pages at the end are tolerated: with 4 needed, 6 pass and 7 are reported.
  if (p - need > 2) {
    *sound = false;
    if (Code st = report_file(eb, ERR_NULL_PAGES_AT_END, f, place, "%ld", static_cast<long>(p)); st != 0)
      return st;
  }
  if (n != static_cast<std::int64_t>(*last) + 1) {
    *sound = false;
    if (Code st = report_file(eb, ERR_NEXTSLOT, f, place, "%ld", static_cast<long>(n)); st != 0) return st;
    // The page is dumped only if the file really reaches that far.
    if (n > 0 && np < p) {
      print_msg(&eb, 1, "* Nextslot page:");
      if (Code st = dump_page(eb, f, static_cast<std::uint32_t>(np)); st != 0) return trace(eb, st, place);
      // Here nextslot is the first slot of its page, as 21 is with 10 slots a page. The page after
      // it is shown too if the file has one.
      if (n % s == 1 && np < p - 1) {
        print_msg(&eb, 1, "* Page following Nextslot page:");
        if (Code st = dump_page(eb, f, static_cast<std::uint32_t>(np + 1)); st != 0) return trace(eb, st, place);
      }
    }
  }
  // need - 1 is the page of the last non-null record. It is left out when it is the same page as
  // the one holding nextslot, or when the file needs nothing but page zero.
  if (need > 1 && (n == 0 || need - 1 != np)) {
    print_msg(&eb, 1, "* Suggested last page");
    if (Code st = dump_page(eb, f, static_cast<std::uint32_t>(need - 1)); st != 0) return trace(eb, st, place);
  }
  return 0;
}

// Fixes or checks one file. In fix mode a -n request is applied first, then the file is measured
// and corrected if it is still unsound. The check after that runs in check mode, or after an
// actual fix when rechecking is on. Suggested options are appended to global, which the caller
// prints once at the end.
Code do_scan(Eb& eb, const Scan& scan, std::string& global) {
  const int f = static_cast<int>(scan.file);
  const FileEnt& fe = eb.file_tab[scan.file];
  FileData& fd = eb.filedata_tab[scan.file];
  const char* place = "chkf.do_scan";
  const long slots = fd.pages == 0 ? 0 : static_cast<long>(fd.pages - 1) * fe.slots_per_page;
  const long kb = static_cast<long>((fd.size + 512) >> 10);
  print_msg(&eb, 1, "%s", dash_line().c_str());
  print_msg(&eb, 1, "Scanning File #%d - %s (Nextslot:%ld, %ld slot%s, %ld page%s, %ld Kbyte%s)\n", f,
            fe.name.c_str(), static_cast<long>(fd.nextslot), slots, plural(slots), static_cast<long>(fd.pages),
            plural(static_cast<long>(fd.pages)), kb, plural(kb));
  bool fixed = false;
  if (eb.params.fix) {
    if (scan.work[kFixNumberFlag] != 0) {
      // A unique file can hold one record, so any other requested count is refused before the file
      // is touched.
      if (unique_file(eb, f) && scan.work[kFixNumber] != 1)
        return report_file(eb, CMD_BAD_VALUE, f, place, "%ld", static_cast<long>(scan.work[kFixNumber]));
      if (Code st = fix_num_recs(eb, f, scan.work[kFixNumber], true); st != 0) return trace(eb, st, place);
      fixed = true;
    }
    bool sound = true;
    std::uint32_t last = 0;
    if (Code st = scan_num_recs(eb, f, &sound, &last); st != 0) return st;
    if (!sound) {
      // fd is a reference, so this sees the sizes left by the -n fix above.
      if (unique_file(eb, f) && fd.nextslot > 2 && fd.pages != 2) {
        if (Code st = report_file(eb, ERR_UNIQUE_HAS_MORE, f, place, "%ld", static_cast<long>(fd.nextslot - 1));
            st != 0)
          return st;
        auto rec = std::make_unique<Record>();
        // The surplus records in slots 2 and up share the first data page with record 1. That page
        // stays when the count is set to 1, so they are nulled one by one first.
        for (std::uint32_t s = 2; s <= fe.slots_per_page; ++s) {
          if (Code st = read_record(eb, *rec, make_dba(f, s)); st != 0) return trace(eb, st, place);
          if (Code st = fix_write_null(eb, *rec); st != 0) return trace(eb, st, place);
        }
      }
      if (Code st = fix_num_recs(eb, f, last, true); st != 0) return trace(eb, st, place);
      fixed = true;
    }
  }
  // A file that was already sound in fix mode is not scanned a second time.
  if (!eb.params.fix || (fixed && eb.params.fix_checking)) {
    bool sound = true;
    std::uint32_t last = 0;
    if (Code st = scan_num_recs(eb, f, &sound, &last); st != 0) return st;
    if (!sound) {
      const std::int64_t s = fe.slots_per_page;
      const std::int64_t pages = (s + last - 1) / s + 1;
      const std::int64_t next = static_cast<std::int64_t>(last) + 1;
      // A command is suggested only if it would change the page count or nextslot. With 10 slots a
      // page and a last record of 25, the targets are 4 pages and nextslot 26.
      if (pages != fd.pages || next != fd.nextslot) {
        char text[64];
        std::snprintf(text, sizeof text, " -n%ld %d", static_cast<long>(last), f);
        print_msg(&eb, 1, "* Suggested fix procedure:\n\n  %s -f%s", eb.prog_name.c_str(), text);
        // The first suggestion starts the command and later ones just add their options, so one
        // command covers several files, as in "-f -n25 3 -n7 5".
        if (global.empty()) global = "  " + eb.prog_name + " -f";
        global += text;
      }
    }
  }
  return 0;
}

}  // namespace

// Sets up, opens the files, and runs do_scan on the scan entries in order until one returns a
// non-zero code.
int main_chkf(int argc, char** argv) {
  std::unique_ptr<Eb> eb;
  const std::string prog = argc > 0 && argv[0] != nullptr ? base_name(argv[0]) : "chkf";
  const std::string syntax = syntax_text(prog), usage = usage_text();
  Code st = init(&eb, argc, argv, syntax.c_str(), usage.c_str(), InitOptions{});
  if (st == 0) st = parse_args_chkf(*eb);
  if (st == 0) st = init_open(*eb);
  std::string global;
  if (st == 0) {
    Params& p = eb->params;
    std::int64_t total = 0;
    for (const Scan& s : p.scan_tab) {
      // Range bounds are inclusive, so 11 to 20 counts as 10 slots. Without a range the total
      // covers the slots of the pages after page zero, which is what the backward scan can visit.
      if (s.range_flag) {
        for (std::uint16_t r = 0; r < s.range_count; ++r)
          total += static_cast<std::int64_t>(s.last[r]) - s.first[r] + 1;
      } else {
        const FileData& fd = eb->filedata_tab[s.file];
        total += fd.pages == 0 ? 0 : static_cast<std::int64_t>(fd.pages - 1) * eb->file_tab[s.file].slots_per_page;
      }
    }
    p.progress_total = total;
    print_msg(eb.get(), 0, "** SCANNING FILE SIZES AND NEXTSLOTS (%d scan%s)", static_cast<int>(p.scan_tab.size()),
              p.scan_tab.size() == 1 ? "" : "s");
    for (std::size_t i = 0; i < p.scan_tab.size() && st == 0; ++i) {
      p.cur_scan = static_cast<std::uint16_t>(i);
      st = check_freespace(*eb);
      if (st == 0) st = do_scan(*eb, p.scan_tab[i], global);
      if (st == 0) ++eb->count.files;
    }
    // Stays empty when no file needed a change, and then nothing is printed.
    if (st == 0 && !global.empty()) {
      print_msg(eb.get(), 1, "%s", dash_line().c_str());
      print_msg(eb.get(), 1, "* Suggested global fix procedure:\n\n%s", global.c_str());
    }
  }
  return end_prog(std::move(eb), st);
}

}  // namespace dbfix
