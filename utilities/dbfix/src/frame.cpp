// The pass frame.
#include "dbfix/frame.h"

#include <cstdio>
#include <cstring>

#include "dbfix/dbio.h"
#include "dbfix/err.h"
#include "dbfix/fix.h"
#include "dbfix/genio.h"
#include "dbfix/index.h"
#include "dbfix/kaltables.h"
#include "dbfix/lib.h"
#include "dbfix/msg.h"
#include "pl/clock.h"

namespace dbfix {
namespace {

constexpr const char* kVersion = "A.01.03";
constexpr std::uint32_t kHostNodeFile = 1;

std::uint32_t data_bytes(const Eb& eb) {
  std::uint64_t total = 0;
  for (std::uint16_t i = 0; i < eb.n_files; ++i) {
    if (eb.file_tab[i].is_data) total += eb.filedata_tab[i].size;
  }
  return static_cast<std::uint32_t>(total);
}

std::int64_t data_records(const Eb& eb) {
  std::int64_t total = 0;
  for (std::uint16_t i = 0; i < eb.n_files; ++i) {
    // nextslot is one past the last slot, so 10 stands for 9 records, deleted ones included. Files
    // with a nextslot of 0 are skipped because the unsigned subtraction would wrap.
    if (eb.file_tab[i].is_data && eb.filedata_tab[i].nextslot > 0) total += eb.filedata_tab[i].nextslot - 1;
  }
  return total;
}

// Goes over the files twice: the first pass counts, since the heading depends on whether one,
// several or all data files are marked, and the second prints the names. `fixed` selects which of
// the two marks is looked at.
void mark_list(Eb& eb, bool fixed) {
  int marked = 0, data = 0;
  for (std::uint16_t i = 0; i < eb.n_files; ++i) {
    if (!eb.file_tab[i].is_data) continue;
    ++data;
    if (fixed ? eb.filedata_tab[i].fixed : eb.filedata_tab[i].has_errors) ++marked;
  }
  if (marked == 0) return;
  const bool all = marked == data;
  if (fixed) {
    print_msg(&eb, 1, "** %s file%s:%s", "Fixed", marked == 1 ? "" : "s", all ? "  All." : "");
  } else {
    print_msg(&eb, 1, "** File%s with errors:  %s", marked == 1 ? "" : "s", all ? "  All." : "");
  }
  // The heading already says "All.", so the names are left out.
  if (all) return;
  for (std::uint16_t i = 0; i < eb.n_files; ++i) {
    if (!eb.file_tab[i].is_data) continue;
    if (fixed ? eb.filedata_tab[i].fixed : eb.filedata_tab[i].has_errors)
      print_msg(&eb, 1, "    #%-3d - %s", i, eb.file_tab[i].name.c_str());
  }
  print_msg(&eb, 1, "%s", "");
}

}  // namespace

Code init(std::unique_ptr<Eb>* peb, int argc, char** argv, const char* syntax, const char* usage,
          const InitOptions& options) {
  if (peb == nullptr) fatal_error(FATAL_NULL_POINTER, "init.init_env", "%s", "peb");
  if (syntax == nullptr) fatal_error(FATAL_NULL_POINTER, "init.init_env", "%s", "syntax_str");
  if (usage == nullptr) fatal_error(FATAL_NULL_POINTER, "init.init_env", "%s", "usage_str");
  auto eb = std::make_unique<Eb>();
  eb->prog_name = argc > 0 && argv[0] != nullptr ? base_name(argv[0]) : "";
  eb->syntax_str = syntax;
  eb->usage_str = usage;
  // The argument array is kept by pointer, and parse_default_args blanks options in place. It must
  // therefore be writable and outlive the Eb.
  eb->params.argc = argc;
  eb->params.argv = argv;
  eb->params.allow_h = options.allow_h;
  eb->params.allow_d = options.allow_d;
  eb->params.allow_f = options.allow_f;
  eb->params.allow_vb = options.allow_vb;
  eb->params.allow_p = options.allow_p;
  eb->params.scan_all = options.scan_all;
  eb->params.read_buffers = options.read_buffers;
  eb->start_time = pl::unix_time();
  eb->start_text = time_text(eb->start_time);
  // The reference stays valid after the move because the object itself does not move. Ownership
  // passes to the caller before the first step that can fail, so the caller holds an Eb for
  // end_prog even when init returns an error.
  Eb& e = *eb;
  *peb = std::move(eb);
  const char* place = "init.init";
  // Each step runs only if those before it gave 0. Error handling comes first because later steps
  // report through it. The QUIT that parse_default_args returns for -h or -v also stops the chain,
  // so no start banner is printed.
  Code st = init_err(e);
  if (st == 0) st = init_lib(e);
  if (st == 0) st = init_index(e);
  if (st == 0) st = init_fix(e);
  if (st == 0) st = parse_default_args(e);
  if (st == 0) st = init_scan_tab(e);
  if (st != 0) return trace(e, st, place);
  // The debug level is known only once the arguments have been parsed, so the messages for the
  // earlier steps are printed together here.
  if (e.params.debug == 2) {
    for (const char* s :
         {"* err.c initialized", "* lib.c initialized", "* index.c initialized", "* fix.c initialized",
          "* Default arguments parsed.", "* scan_tab[] initialized", "* genio initialized."})
      print_msg(&e, 0, "%s", s);
  }
  print_msg(&e, 0, "%s", dash_line('=').c_str());
  print_msg(&e, 0, "Starting %s at %s.\n", e.prog_name.c_str(), e.start_text.c_str());
  return 0;
}

Code init_open(Eb& eb) {
  const char* place = "init.init_open";
  if (!eb.params.db_open) {
    if (Code st = init_dbio(eb); st != 0) return trace(eb, st, place);
    if (eb.params.debug > 1) print_msg(&eb, 0, "libio.c initialized\n");
  }
  // Applies when no file was named on the command line. It has to follow init_dbio, since the file
  // tables decide which files hold data and how far each one reaches.
  if (eb.params.scan_tab.empty() && eb.params.scan_all) {
    for (std::uint16_t i = 0; i < eb.n_files; ++i) {
      if (eb.file_tab[i].is_data) add_scan(eb, i);
    }
  }
  if (Code st = init_kaltables(eb); st != 0) return trace(eb, st, place);
  if (eb.params.debug == 2) print_msg(&eb, 0, "* kaltables.c initialized");
  if (Code st = open_db(eb); st != 0) return trace(eb, st, place);
  // Adding 512 before dividing rounds to the nearest Kbyte: 1535 bytes show as 1 and 1536 as 2.
  print_msg(
      &eb, 0,
      "* Initial size of data files: %ld Kbytes (%ld records).\n\n* Available space for kalvor: %ld Kbytes.\n",
      static_cast<long>((eb.total_bytes + 512) / 1024), static_cast<long>(eb.total_records),
      static_cast<long>(eb.free_kb));
  std::string status = "** DEBUG LEVEL:" + std::to_string(eb.params.debug) +
                       "  Verbosity:" + std::to_string(eb.params.verbosity) + "  ";
  if (eb.params.fix)
    status += std::string("Mode:FIX") + " (Fix Checking:" + (eb.params.fix_checking ? "ON" : "OFF") + ")";
  if (eb.params.foreign_scan) status += "\n\n** Scanning Foreign Item Structures.";
  print_msg(&eb, 0, "%s\n", status.c_str());
  eb.host_node_id = 0;
  // A nextslot above 1 means that slot 1 exists. Without it the id stays 0, and fix_hostnode
  // compares against that value later.
  if (kHostNodeFile < eb.filedata_tab.size() && eb.filedata_tab[kHostNodeFile].nextslot > 1) {
    auto rec = std::make_unique<Record>();
    if (Code st = read_record(eb, *rec, make_dba(kHostNodeFile, 1)); st != 0) return trace(eb, st, place);
    std::uint32_t id = 0;
    // A host node slot that is not a live host node record has no id.
    if (!id_deleted(rec->id) && type_valid(eb, id_type(rec->id), kHostNodeFile) &&
        eb.rec_tab[id_type(rec->id)].field_count > 0) {
      // Type times 1000 is the number of the type's first field, the same one fix_hostnode sets.
      if (Code st = get_uid(eb, &id, *rec, id_type(rec->id) * 1000); st != 0) return trace(eb, st, place);
    }
    eb.host_node_id = id;
  }
  return 0;
}

// Takes over the Eb and destroys it on return, so the caller can't use it afterwards. The result
// is the exit status of the pass, worked out from the counters and file marks before the modules
// are closed.
int end_prog(std::unique_ptr<Eb> peb, Code status) {
  if (!peb) return PASS_CRITICAL_INTERNAL;
  Eb& eb = *peb;
  show_progress(&eb, 0);
  if (eb.params.db_open && status != QUIT && eb.params.verbosity != 0) print_end_report(eb);
  int pass = PASS_OK;
  // The order sets the precedence: internal failures outrank I/O failures, these outrank files
  // left with errors, and "fixed" is reported only when none of them applies.
  if (eb.count.critical_internal > 0) {
    pass = PASS_CRITICAL_INTERNAL;
  } else if (eb.count.critical_io > 0) {
    pass = PASS_CRITICAL_IO;
  } else {
    bool fixed = false;
    for (std::uint16_t i = 0; i < eb.n_files && pass == PASS_OK; ++i) {
      if (!eb.file_tab[i].is_data) continue;
      const FileData& fd = eb.filedata_tab[i];
      // A file with a repair counts as fixed even if errors were also found in it. If file 2 was
      // fixed and file 3 has errors but no fix, the result is PASS_ERRORS, and the loop stops at
      // file 3.
      if (fd.fixed) {
        fixed = true;
      } else if (fd.has_errors && eb.count.errors > 0) {
        pass = PASS_ERRORS;
      }
    }
    // The fix counter is consulted too, so repairs that marked no data file still give PASS_FIXED.
    if (pass == PASS_OK && (fixed || eb.count.fixes > 0)) pass = PASS_FIXED;
  }
  // Failures while closing are traced but do not alter `pass`, and the remaining modules are still
  // closed.
  if (Code st = close_index_module(eb); st != 0) (void)trace(eb, st, "init.end_prog");
  if (eb.io) {
    if (Code st = close_io(eb); st != 0) (void)trace(eb, st, "init.end_prog");
  }
  free_kaltables(eb);
  if (pass != PASS_CRITICAL_IO && pass != PASS_CRITICAL_INTERNAL && status != QUIT) {
    eb.end_time = pl::unix_time();
    print_msg(&eb, 0, "Program %s %s at %s in %s.\n", eb.prog_name.c_str(), status != 0 ? "aborted" : "ended",
              time_text(eb.end_time).c_str(), elapsed_str(eb.end_time - eb.start_time).c_str());
  }
  // Closed after the other modules and the final message, because both the traces and print_msg
  // above may still need it.
  close_err(eb);
  std::fflush(stdout);
  return pass;
}

void print_end_report(Eb& eb) {
  print_msg(&eb, 0, "%s", dash_line().c_str());
  const Counters& c = eb.count;
  // The percentage is multiplied out in 64 bits so that large counts do not overflow, and division
  // by zero is avoided when nothing was scanned. It rounds down: 5 deleted of 30 gives 16%.
  print_msg(
      &eb, 0,
      "** Total files scanned: %d.  Total records scanned: %ld.\n   Total deleted records scanned: %ld (%d%%).\n"
      "   Total database errors reported: %ld.\n   Total warnings reported: %ld.\n",
      static_cast<int>(c.files), static_cast<long>(c.records), static_cast<long>(c.deleted),
      c.records == 0 ? 0 : static_cast<int>(static_cast<std::uint64_t>(c.deleted) * 100 / c.records),
      static_cast<long>(c.errors), static_cast<long>(c.warnings));
  if (eb.params.fix) {
    print_msg(&eb, 0, "** Total fixes: %ld.  Total records deleted by fixes: %ld.", static_cast<long>(c.fixes),
              static_cast<long>(c.deleted_by_fix));
    const std::int64_t now_bytes = data_bytes(eb);
    const std::int64_t now_recs = data_records(eb);
    // The difference is signed and its sign picks the wording. Going from 10240 to 8192 bytes
    // gives -2048, which prints as "Total space saved:" with 2 KBytes; the numbers themselves are
    // printed without a sign.
    const std::int64_t diff = now_bytes - static_cast<std::int64_t>(eb.total_bytes);
    const std::int64_t rdiff = now_recs - static_cast<std::int64_t>(eb.total_records);
    print_msg(
        &eb, 0,
        "** Current total size of data files: %6ld KBytes ( %7ld records).\n   %-33s %6ld KBytes ( %7ld slots).\n",
        static_cast<long>((now_bytes + 512) / 1024), static_cast<long>(now_recs),
        diff < 0 ? "Total space saved:" : "Additional space used:",
        static_cast<long>(((diff < 0 ? -diff : diff) + 512) / 1024),
        static_cast<long>(rdiff < 0 ? -rdiff : rdiff));
  }
  // The two lists are independent, so a file with both marks appears in each.
  mark_list(eb, true);
  mark_list(eb, false);
  if (eb.params.verbosity >= 2) print_all_error_counts(eb);
}

// Handles the options common to the programs and blanks each one it has dealt with by zeroing its
// first character. Options that are not allowed or not recognised stay as they are. A bad value
// sets the result but parsing goes on; only QUIT ends the loop early.
Code parse_default_args(Eb& eb) {
  Code result = 0;
  Params& p = eb.params;
  for (int i = 1; i < p.argc; ++i) {
    char* a = p.argv[i];
    if (a == nullptr || a[0] != '-') continue;
    switch (a[1]) {
      case 'd':
        if (!p.allow_d) break;
        if (a[2] == '\0') {
          p.debug = 1;  // stays for the pass
        } else if (a[2] >= '0' && a[2] <= '9') {
          std::uint32_t v = 0;
          // The number starts after "-d", so -d2 sets level 2 and blanks the argument. An
          // unreadable number is reported and the argument kept.
          if (parse_uint(&v, a + 2, "") == nullptr) {
            result = report_plain(eb, CMD_BAD_VALUE, "init.parse_default_args", "%s", a);
          } else {
            p.debug = static_cast<std::int32_t>(v);
            a[0] = '\0';
          }
        }
        break;
      case 'f':
        if (!p.allow_f) break;
        if (std::strcmp(a, "-f") == 0) {
          p.fix = true;
          a[0] = '\0';
        } else if (std::strcmp(a, "-fc") == 0) {
          // Checking implies fixing, so -fc turns on both. -fcx also turns fixing on, but with
          // checking off.
          p.fix = p.fix_checking = true;
          a[0] = '\0';
        } else if (std::strcmp(a, "-fcx") == 0) {
          p.fix = true;
          p.fix_checking = false;
          a[0] = '\0';
        }
        break;
      case 'h':
        if (p.allow_h && a[2] == '\0') {
          print_msg(&eb, 0, "Syntax for %s:\n\n%s\n\n%s", eb.prog_name.c_str(), eb.syntax_str.c_str(),
                    eb.usage_str.c_str());
          a[0] = '\0';
          result = QUIT;
        }
        break;
      case 'p':
        if (!p.allow_p) break;
        if (std::strcmp(a, "-pi") == 0) {
          p.progress = true;
          a[0] = '\0';
        } else if (std::strcmp(a, "-pix") == 0) {
          p.progress = false;
          a[0] = '\0';
        }
        break;
      case 'v':
        if (a[2] == '\0') {
          print_msg(&eb, 0, "%s", kVersion);
          a[0] = '\0';
          result = QUIT;
        } else if (p.allow_vb && a[2] == 'b') {
          std::uint32_t v = 0;
          // Verbosity runs from 0 to 2. Anything higher is reported as a bad value, just like text
          // that is no number.
          if (parse_uint(&v, a + 3, "") != nullptr && v <= 2) {
            p.verbosity = static_cast<std::uint16_t>(v);
            a[0] = '\0';
          } else {
            result = report_plain(eb, CMD_BAD_VALUE, "init.parse_default_args", "%s", a);
          }
        }
        break;
      default: break;
    }
    if (result == QUIT) break;
  }
  return result;
}

Code init_scan_tab(Eb& eb) {
  eb.params.scan_tab.clear();
  // Room for kMaxScans entries is set aside at once. Both places that add an entry refuse to go
  // beyond that number, so the table does not have to grow later.
  eb.params.scan_tab.reserve(kMaxScans);
  eb.params.cur_scan = 0;
  return 0;
}

Code add_scan(Eb& eb, int file) {
  if (eb.params.scan_tab.size() >= static_cast<std::size_t>(kMaxScans))
    return report_plain(eb, CMD_BAD_VALUE, "init.add_scan", "%d (too many files to scan)", file);
  Scan s;
  s.file = static_cast<std::uint32_t>(file);
  s.range_count = 1;
  s.first[0] = 1;
  const std::uint32_t n = eb.filedata_tab[static_cast<std::size_t>(file)].nextslot;
  // The default range covers the whole file: a nextslot of 10 gives slots 1 to 9. For a nextslot
  // of 0 or 1 the last slot is 0, which is below the first and so makes an empty range.
  s.last[0] = n == 0 ? 0 : n - 1;
  eb.params.scan_tab.push_back(s);
  return 0;
}

Code get_fno_str(Eb& eb, bool* found, int* file, const char* text) {
  *found = false;
  std::uint32_t v = 0;
  // A number is tried before a name, so a data file whose name consists of digits is found by name
  // only if that number is not itself a data file.
  if (parse_uint(&v, text, "") != nullptr && v < eb.file_tab.size() && eb.file_tab[v].is_data) {
    *found = true;
    *file = static_cast<int>(v);
    return 0;
  }
  for (std::uint16_t i = 0; i < eb.n_files; ++i) {
    if (eb.file_tab[i].is_data && eb.file_tab[i].name == text) {
      *found = true;
      *file = i;
      return 0;
    }
  }
  // No match is not an error here: the result is 0 and callers must look at *found. *file is then
  // left unchanged.
  return 0;
}

Code handle_file_option(Eb& eb, int* index) {
  // File names and numbers can be resolved only with the file tables, so the database is set up
  // now if no earlier option has done so.
  if (!eb.params.db_open && !eb.io) {
    if (Code st = init_dbio(eb); st != 0) return trace(eb, st, "init.handle_file_option");
  }
  const char* a = eb.params.argv[*index];
  bool found = false;
  int file = 0;
  get_fno_str(eb, &found, &file, a);
  if (!found)
    return report_plain(eb, CMD_BAD_VALUE, "init.handle_file_option", "%d:%s (file expected)", *index, a);
  // A range option fills the next entry before its file is named.
  std::vector<Scan>& tab = eb.params.scan_tab;
  // A last entry with its range set and the marker 0xFFFFFFFF as file is still waiting for its
  // file, so the name completes that entry. Otherwise the file gets a new entry covering all its
  // slots.
  if (!tab.empty() && tab.back().range_flag && tab.back().file == 0xFFFFFFFFu) {
    tab.back().file = static_cast<std::uint32_t>(file);
    return 0;
  }
  return add_scan(eb, file);
}

// Reads the ranges that follow a two-character option prefix. The text 3-7,12 after the prefix
// gives two ranges, 3 to 7 and 12 to 12. Malformed text returns 0 with *valid false, and the scan
// may then be partly filled, so the caller has to discard it.
Code get_slot_range(Eb& eb, bool* valid, Scan& scan, const char* text) {
  *valid = false;
  if (std::strlen(text) < 2) return 0;
  const char* p = text + 2;
  int n = 0;
  while (*p != '\0') {
    // Tested before each range is stored, so n stays within the arrays of the scan.
    if (n >= kMaxRanges)
      return report_plain(eb, CMD_BAD_VALUE, "init.get_slot_range", "%s (more than %d slot ranges)", text,
                          kMaxRanges);
    std::uint32_t a = 0, b = 0;
    const char* q = parse_uint(&a, p, "-,");
    if (q == nullptr) return 0;
    // A single number is a range of one slot, unless a dash follows and supplies another end.
    b = a;
    if (*q == '-') {
      // A comma is the sole separator accepted here, so a second dash, as in 3-7-9, makes the text
      // invalid.
      q = parse_uint(&b, q + 1, ",");
      if (q == nullptr) return 0;
    }
    scan.first[static_cast<std::size_t>(n)] = a;
    scan.last[static_cast<std::size_t>(n)] = b;
    ++n;
    if (*q == ',') {
      if (q[1] == '\0') return 0;  // a trailing comma
      ++q;
    }
    p = q;
  }
  // A bare prefix with no numbers leaves the range invalid.
  if (n == 0) return 0;
  scan.range_count = static_cast<std::uint16_t>(n);
  scan.range_flag = true;
  *valid = true;
  return 0;
}

// Expects the range in argv[*index] and a file in the argument after it. *index is moved on to the
// file argument, so the caller continues from there.
Code handle_range_option(Eb& eb, int* index) {
  if (!eb.params.db_open && !eb.io) {
    if (Code st = init_dbio(eb); st != 0) return trace(eb, st, "init.handle_range_option");
  }
  if (eb.params.scan_tab.size() >= static_cast<std::size_t>(kMaxScans))
    return report_plain(eb, CMD_BAD_VALUE, "init.handle_range_option", "%s (too many files to scan)",
                        eb.params.argv[*index]);
  Scan s;
  // Marks the entry as having no file yet; handle_file_option looks for this value.
  s.file = 0xFFFFFFFFu;
  bool valid = false;
  if (Code st = get_slot_range(eb, &valid, s, eb.params.argv[*index]); st != 0) return st;
  if (!valid)
    return report_plain(eb, CMD_BAD_VALUE, "init.handle_range_option", "%s (Invalid slot range)",
                        eb.params.argv[*index]);
  ++*index;
  if (*index >= eb.params.argc) return report_plain(eb, CMD_TOO_FEW, "init.handle_range_option", "%s", "");
  // The entry is added only after the range has proved valid and another argument exists. It must
  // be the last in the table when handle_file_option runs, since that function looks at the last
  // entry alone.
  eb.params.scan_tab.push_back(s);
  return handle_file_option(eb, index);
}

}  // namespace dbfix
