// The record checker pass: every slot of every data file, its header, runs of
// null slots, and the one record of each unique-record file.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dbfix/check.h"
#include "dbfix/dbio.h"
#include "dbfix/dep.h"
#include "dbfix/err.h"
#include "dbfix/fix.h"
#include "dbfix/frame.h"
#include "dbfix/lib.h"
#include "dbfix/msg.h"
#include "dbfix/passes.h"

namespace dbfix {
namespace {

constexpr const char* kUsage = "Usage: chkrec  [-f] [-fc] [-vb#] [-sfgn][-pix] [-v]\n\n";
constexpr const char* kHelp =
    "Description:\n\n"
    "[-f]:        Fix mode.\n"
    "[-fc]:       Fix mode, and check the fixes afterwards.\n"
    "[-pix]:      Turns the progress indicator off.\n"
    "[-sfgn]:     Checks/Fixex the foreign data fields and special data fields\n"
    "[-vb0]:      Minimal output.\n"
    "[-vb1]:      Medium output.\n"
    "[-vb2]:      Maximal output: prints the records that are found to be corrupt (but not null)\n"
    "[-v]:        Version.\n";

// The two files check_unique_file treats apart: when the one record of file 0 is not sound it is
// made anew, while for file 1 the stop code STOP_HOSTNODE is reported and handed up. Other unique
// files go on to the normal scan with their status unchanged.
constexpr int kSystemFile = 0;
constexpr int kHostFile = 1;

struct RecPass {
  bool strict_pg0 = true;
};

// Picks out the options that belong to this pass and passes over the rest without complaint. A
// lone "-" matches neither test, since its second character is the terminator.
void parse_args_chkrec(Eb& eb, RecPass& rp) {
  for (int i = 1; i < eb.params.argc; ++i) {
    const char* a = eb.params.argv[i];
    if (a == nullptr || a[0] != '-') continue;
    if (std::string(a) == "-sfgn") eb.params.foreign_scan = true;
    else if (a[1] == 'z') rp.strict_pg0 = false;
  }
}

// Judges a file by its first record type alone. The empty list has to be tested first, or
// rec_types[0] would be read from nothing.
bool unique_file(const Eb& eb, int f) {
  const FileEnt& fe = eb.file_tab[static_cast<std::size_t>(f)];
  return !fe.rec_types.empty() && eb.rec_tab[fe.rec_types[0]].kalrec != nullptr &&
         eb.rec_tab[fe.rec_types[0]].kalrec->unique != 0;
}

// Both ends are inclusive addresses in the same file. Reports describe the range as a whole, while
// reading and deleting go slot by slot, so addresses 3 to 5 give one error line and three
// delete_rec calls. The first failure ends the loop with the later slots untouched.
Code del_null_rec_range(Eb& eb, std::uint32_t first, std::uint32_t last, int file, bool report) {
  const char* place = "chkrec.DelNullRecRange";
  if (report) {
    if (Code st = report_file(eb, ERR_RECORDS_NULL, file, place, "from %s to %s", dba_str(first).c_str(),
                              dba_str(last).c_str());
        st != 0)
      return st;
    if (eb.params.fix) {
      if (Code st = report_file(eb, FIX_DELETED_LIST, file, place, "from %s to %s", dba_str(first).c_str(),
                                dba_str(last).c_str());
          st != 0)
        return st;
    }
  }
  auto rec = std::make_unique<Record>();
  for (std::uint32_t s = dba_slot(first); s <= dba_slot(last); ++s) {
    if (Code st = read_record(eb, *rec, make_dba(static_cast<std::uint32_t>(file), s)); st != 0)
      return trace(eb, st, place);
    if (Code st = delete_rec(eb, *rec, false); st != 0) return trace(eb, st, place);
  }
  return 0;
}

// Chooses the form of the report by the length of the run: slot 7 alone gives ERR_RECORD_NULL at
// its own address, slots 7 to 9 give one ERR_RECORDS_NULL with both ends.
Code close_null_run(Eb& eb, std::uint32_t first, std::uint32_t last, int file) {
  const char* place = "chkrec.ScanFilesRecords";
  if (first == last) {
    if (Code st = report_rec(eb, ERR_RECORD_NULL, first, place, "%s", ""); st != 0) return st;
    auto rec = std::make_unique<Record>();
    if (Code st = read_record(eb, *rec, first); st != 0) return trace(eb, st, place);
    return delete_rec(eb, *rec, true);
  }
  return del_null_rec_range(eb, first, last, file, true);
}

// The incoming status is returned unless something here fails or file 1 is unsound, so a page zero
// stop found by the caller is not lost. Sound means exactly one slot in use, not deleted, not
// null, and with a header that passes.
Code check_unique_file(Eb& eb, int f, Record& rec, std::uint32_t n, Code status) {
  const char* place = "chkrec.ScanFilesRecords";
  bool sound = false;
  if (n == 1) {
    if (Code st = read_record(eb, rec, make_dba(static_cast<std::uint32_t>(f), 1)); st != 0)
      return trace(eb, st, place);
    if (!id_deleted(rec.id)) {
      int ok = 0;
      if (Code st = check_rec_non_null(eb, &ok, rec, true); st != 0) return st;
      if (ok != 0) {
        if (Code st = check_id_dba(eb, &ok, rec, true); st != 0) return st;
        sound = ok != 0;
      }
    }
  }
  if (sound) return status;
  if (f == kSystemFile) {
    if (Code st = report_file(eb, ERR_UNIQUE_EMPTY, f, place, "%s", ""); st != 0) return st;
    if (Code st = make_unique_record(eb, f); st != 0) return trace(eb, st, place);
  } else if (f == kHostFile) {
    return report_file(eb, STOP_HOSTNODE, f, place, "%s", "");
  }
  return status;
}

Code scan_files_records(Eb& eb, const RecPass& rp, int f, Record& rec) {
  const char* place = "chkrec.ScanFilesRecords";
  const FileEnt& fe = eb.file_tab[static_cast<std::size_t>(f)];
  print_msg(&eb, 1, "File: %s (%u)", fe.name.c_str(), static_cast<unsigned>(f));
  Code status = 0;
  int ok = 0;
  if (Code st = check_pg0(eb, &ok, f, true); st != 0) return trace(eb, st, place);
  if (ok == 0) {
    if (rp.strict_pg0) {
      status = report_file(eb, STOP_NEXTSLOT, f, place, "%s", "");
    } else {
      print_msg(&eb, 1, "\n!!!! Ignoring page zero corruption: checking records in file !!!!\n");
    }
  }
  // nextslot is one past the last slot in use, so 5 means records 1 to 4. Zero is caught apart
  // because the unsigned subtraction would wrap to a huge count.
  const std::uint32_t next = eb.filedata_tab[static_cast<std::size_t>(f)].nextslot;
  const std::uint32_t n = next == 0 ? 0 : next - 1;
  if (unique_file(eb, f)) status = check_unique_file(eb, f, rec, n, status);
  if (n == 0) {
    print_msg(&eb, 1, "File has no records: Skipping File ...\n");
    return 0;
  }
  print_msg(&eb, 1, "%lu record%s in file\n", static_cast<unsigned long>(n), n == 1 ? "" : "s");
  bool pending = false;
  std::uint32_t run_first = 0, run_last = 0;
  // A nonzero status from page zero or from the unique-record test keeps the loop from starting at
  // all, and one set inside ends it after the current slot.
  for (std::uint32_t i = 1; i <= n && i <= RNO_MASK && status == 0; ++i) {
    const std::uint32_t dba = make_dba(static_cast<std::uint32_t>(f), i);
    if (Code st = read_record(eb, rec, dba); st != 0) return trace(eb, st, place);
    show_progress(&eb, 1);
    int non_null = 0;
    if (Code st = check_rec_non_null(eb, &non_null, rec, false); st != 0) return trace(eb, st, place);
    if (non_null != 0) {
      int sound = 0, bad_or_deleted = 0;
      // Two answers come back: whether the header is sound, and whether the record is bad or
      // deleted. The rules in scan_rec_dep run when the first is yes and the second no; an unsound
      // header goes to fix_id_dba first.
      status = check_id_dba(eb, &sound, rec, true, &bad_or_deleted);
      if (status == 0 && sound == 0) {
        if (eb.params.verbosity > 2) std::printf("%s\n", record_str(eb, rec).c_str());
        status = fix_id_dba(eb, rec);
        if (status != 0) status = trace(eb, status, place);
        // A record whose header the fix mended is a live record like any
        // other: its rules are applied now, or the next check would be the
        // first to find what they find.
        if (status == 0 && eb.params.fix && !id_deleted(rec.id)) {
          bool deleted = false;
          status = scan_rec_dep(eb, rec, &deleted);
        }
      } else if (status == 0 && bad_or_deleted == 0) {
        bool deleted = false;
        status = scan_rec_dep(eb, rec, &deleted);
      }
    } else if (pending && dba == run_last + 1) {
      // A null slot next to the run extends it. With null slots 3, 4 and 7, slot 3 opens a run, 4
      // extends it, and 7 closes 3 to 4 before opening its own. A live record between them closes
      // nothing; the run stays pending until a null slot that is not adjacent, or the last slot.
      run_last = dba;
    } else {
      if (pending) status = close_null_run(eb, run_first, run_last, f);
      pending = true;
      run_first = run_last = dba;
    }
    // The last run has no later null slot to close it, so it is closed at slot n, whether or not
    // that slot is itself null.
    if (status == 0 && i == n && pending) {
      pending = false;
      status = close_null_run(eb, run_first, run_last, f);
    }
  }
  if (status == 0) status = scan_unique_rec_found(eb, f);
  return status;
}

}  // namespace

int main_chkrec(int argc, char** argv) {
  std::unique_ptr<Eb> eb;
  InitOptions options;
  Code st = init(&eb, argc, argv, kUsage, kHelp, options);
  RecPass rp;
  if (st == 0) parse_args_chkrec(*eb, rp);
  if (st == 0) st = init_open(*eb);
  if (st == 0) st = init_dep(*eb);
  if (st == 0) st = check_freespace(*eb);
  if (st == 0) {
    const std::vector<int> order = make_file_list(*eb);
    // Signed 64-bit arithmetic lets an empty file with nextslot 0 add nothing instead of wrapping.
    // A file with nextslot 5 adds 2 * 4 = 8 steps.
    std::int64_t total = 0;
    for (int f : order) {
      const std::int64_t next = eb->filedata_tab[static_cast<std::size_t>(f)].nextslot;
      total += 2 * (next > 0 ? next - 1 : 0);
    }
    eb->params.progress_total = total;
    auto rec = std::make_unique<Record>();
    // Files are taken in the order make_file_list gives, sharing one record buffer. The first
    // nonzero status stops the pass before the next file and also skips scan_unreached, which
    // needs every file to have been seen.
    for (std::size_t i = 0; i < order.size() && st == 0; ++i) {
      print_msg(eb.get(), 1, "\n%s\n", dash_line().c_str());
      st = scan_files_records(*eb, rp, order[i], *rec);
      ++eb->count.files;
    }
    // What the rules above deleted or cut off is found only with every file seen.
    if (st == 0) st = scan_unreached(*eb);
  }
  // Reached on failure as well as success, so each step above is guarded by st instead of
  // returning early. Ownership of the Eb passes to end_prog here.
  return end_prog(std::move(eb), st);
}

}  // namespace dbfix
