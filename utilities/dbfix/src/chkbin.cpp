// The id bin checker pass: every id in use and every id in its bin go into
// one index, which must hold each id from the bin's first id up to the
// counter exactly once, with the counter the highest of them.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "dbfix/check.h"
#include "dbfix/dbio.h"
#include "dbfix/err.h"
#include "dbfix/fix.h"
#include "dbfix/frame.h"
#include "dbfix/index.h"
#include "dbfix/lib.h"
#include "dbfix/msg.h"
#include "dbfix/passes.h"
#include "schema/kalvor.h"

namespace dbfix {
namespace {

// Record and set numbers in a BinRow count up from these two bases. Subtracting the base gives the
// index into rec_tab or set_tab: 10003 is rec_tab[3] and 20005 is set_tab[5].
constexpr int kRecordBase = 10000;
constexpr int kSetBase = 20000;
constexpr std::uint32_t kSystemFile = 0;
// An id field packs two values into 32 bits: the id in the low 24 and a count in the high 8. The
// word 0x03000102 is id 258 with count 3. Ids must be masked before they are compared, or the same
// id with another count would look different.
constexpr std::uint32_t kIdMask = 0xFFFFFF;
constexpr int kCountShift = 24;
constexpr std::uint16_t kIdKeyLen = 4;
constexpr std::uint16_t kIdDataLen = 12;

// What an index entry holds beside its id.
struct IdData {
  // Address of the record that brought the id in, either the record using it or the bin member.
  // The compare steps match it against the bin's first member.
  std::uint32_t dba = 0;
  std::uint32_t count = 0;
  // 1 when the id came from a record that uses it, 0 when it came from the bin's chain.
  std::uint32_t in_use = 0;
};
// The index calls take IdData by its address and are told its length as kIdDataLen, so a new field
// or padding must change that constant too.
static_assert(sizeof(IdData) == kIdDataLen);

// Fills the program name into each of the three lines; snprintf cuts the text at 511 characters if
// the name is very long.
std::string syntax_text(const std::string& prog) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%s -h\n%s -v\n%s [-pix] [-vb#] [-d#] [-f] [-sfgn]", prog.c_str(), prog.c_str(),
                prog.c_str());
  return buf;
}

// The four numbers after the text fill the verbosity and debug ranges in the order they appear, so
// they must change together with the placeholders.
std::string usage_text() {
  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "ID Bin checking utility\n\n"
                "  -h        Help.\n"
                "  -v        Version.\n"
                "  -pix      Progress indicator off.\n"
                "  -vb#      Verbosity (#:%d..%d)\n"
                "  -d[#]     Debug: Turn on debug mode (with optional levels %d..%d.\n"
                "  -f        Attempt to fix all bins.\n"
                "  -fc       Same as -f, but with rechecking.\n"
                "  -fx       Same as -f, but without rechecking.\n"
                "  -sfgn     Scan Foreign Item Bin.",
                0, 2, 1, 2);
  return buf;
}

// Accepts -sfgn and rejects whatever else is still in argv. The other options in the usage text
// must therefore have been nulled or emptied before this runs, which is why main_chkbin calls init
// first.
Code parse_args_chkbin(Eb& eb) {
  for (int i = 1; i < eb.params.argc; ++i) {
    const char* a = eb.params.argv[i];
    if (a == nullptr || a[0] == '\0') continue;
    if (std::strcmp(a, "-sfgn") == 0) {
      eb.params.foreign_scan = true;
      continue;
    }
    return report_plain(eb, CMD_BAD_ARGUMENT, "chkbin.parse_args_chkbin", "%s", a);
  }
  return 0;
}

const char* plural(long n) { return n == 1 ? "" : "s"; }

// The schema parts of one bin row, checked against the dictionary.
struct BinShape {
  // The types are indexes into rec_tab, the files are file numbers, and set_pos is the position of
  // the chain's links in the owner's record.
  std::uint16_t id_type = 0, bin_type = 0;
  int id_file = 0, bin_file = 0, set_pos = 0;
};

// Turns the row's schema numbers into table indexes and looks up their files. scan_bin relies on
// it for its later unchecked indexing by file, so it has to succeed first.
Code bin_shape(Eb& eb, const BinRow& bin, BinShape* s) {
  const std::int32_t id_type = bin.id_rec - kRecordBase, bin_type = bin.bin_rec - kRecordBase;
  const std::int32_t set = bin.bin_set - kSetBase;
  // The signs are tested before the casts, because a negative number cast to size_t would become a
  // huge one. With id_rec 9999 the index is -1 and the row is refused.
  if (id_type < 0 || bin_type < 0 || set < 0 || static_cast<std::size_t>(id_type) >= eb.rec_tab.size() ||
      static_cast<std::size_t>(bin_type) >= eb.rec_tab.size() ||
      static_cast<std::size_t>(set) >= eb.set_tab.size())
    return report_plain(eb, REF_SET_ID, "chkbin.scan_bin", "%d", bin.bin_set);
  s->id_type = static_cast<std::uint16_t>(id_type);
  s->bin_type = static_cast<std::uint16_t>(bin_type);
  s->id_file = eb.rec_tab[s->id_type].file;
  s->bin_file = eb.rec_tab[s->bin_type].file;
  s->set_pos = eb.set_tab[static_cast<std::size_t>(set)].owner_pos;
  return 0;
}

// Loads the record in slot 1 of the system file, which owns the bins' chains, and returns
// STOP_HEADERS through the report if its type does not check out.
Code read_system(Eb& eb, Record& sys, const char* place) {
  if (Code st = read_record(eb, sys, make_dba(kSystemFile, 1)); st != 0) return trace(eb, st, place);
  int ok = 0;
  if (Code st = check_type_val(eb, &ok, sys, true); st != 0) return st;
  if (ok == 0) return report_plain(eb, STOP_HEADERS, place, "%s", "");
  return 0;
}

// Adds one id; a duplicate is reported at `dba`.
Code add_id(Eb& eb, int ix, const BinRow& bin, std::uint32_t id, const IdData& d, const char* what) {
  const char* place = "chkbin.add_id";
  bool added = false;
  // The index refuses a key it already holds and says so through `added`, while the return code is
  // kept for real index failures.
  if (Code st = add_index_unique(eb, &added, ix, &id, &d); st != 0) return trace(eb, st, place);
  if (added) {
    if (eb.params.debug >= 2) print_msg(&eb, 0, "%s.%s:%4d - Added.", dba_str(d.dba).c_str(), what, id);
    return 0;
  }
  if (eb.params.debug >= 2) print_msg(&eb, 0, "%s.%s:%4d - Add failed.", dba_str(d.dba).c_str(), what, id);
  // The entry already stored is fetched so that the report can name both holders of the id. The
  // caller receives the report's code and carries on if that is 0, so one duplicate need not end
  // the pass.
  IdData other;
  bool found = false;
  if (Code st = find_key(eb, &found, ix, &id, &other); st != 0) return trace(eb, st, place);
  if (bin.count_mark != 0)
    return report_rec(eb, ERR_DUPLICATE_ID, d.dba, place, "Id:%d  %s.Count:%d  %s.Count:%d", static_cast<int>(id),
                      dba_str(other.dba).c_str(), static_cast<int>(other.count), dba_str(d.dba).c_str(),
                      static_cast<int>(d.count));
  return report_rec(eb, ERR_DUPLICATE_ID, d.dba, place, "Id:%d  %s  %s", static_cast<int>(id),
                    dba_str(other.dba).c_str(), dba_str(d.dba).c_str());
}

// Reads each slot of the id file in turn and adds the ids in use to the index. It runs before the
// bin is walked, so an id both used and free is reported at the bin member.
Code index_id(Eb& eb, int ix, const BinRow& bin, const BinShape& s) {
  const char* place = "chkbin.index_id";
  auto rec = std::make_unique<Record>();
  if (Code st = read_system(eb, *rec, place); st != 0) return st;
  // Without a schema row the id field stays -1. The slots are then still read and their headers
  // checked, but no id is added.
  const KalRecRow* kr = eb.rec_tab[s.id_type].kalrec;
  const std::int32_t id_field = kr != nullptr ? kr->id_field : -1;
  const std::int32_t node_field = kr != nullptr ? kr->second_field : -1;
  const std::uint32_t next = eb.filedata_tab[static_cast<std::size_t>(s.id_file)].nextslot;
  // Slots count from 1 and nextslot is one past the last, so a nextslot of 101 means 100 reads.
  // RNO_MASK bounds the slot number that an address can hold.
  for (std::uint32_t slot = 1; slot < next && slot <= RNO_MASK; ++slot) {
    show_progress(&eb, 1);
    const std::uint32_t dba = make_dba(static_cast<std::uint32_t>(s.id_file), slot);
    if (Code st = read_record(eb, *rec, dba); st != 0) return trace(eb, st, place);
    int ok = 0;
    if (Code st = check_id_dba(eb, &ok, *rec, false); st != 0) return trace(eb, st, place);
    if (ok == 0) return report_rec(eb, STOP_HEADERS, dba, place, "%s", "");
    // A file can hold several record types, so records of another type are passed over along with
    // deleted ones.
    if (id_deleted(rec->id) || id_type(rec->id) != s.id_type || id_field < 0) continue;
    if (node_field >= 0) {
      std::uint32_t node = 0;
      if (Code st = get_uid(eb, &node, *rec, node_field); st != 0) return trace(eb, st, place);
      // Records belonging to another node take their ids from elsewhere, so they do not count
      // against this bin.
      if ((node & kIdMask) != eb.host_node_id) continue;
    }
    std::uint32_t word = 0;
    if (Code st = get_uid(eb, &word, *rec, id_field); st != 0) return trace(eb, st, place);
    const std::uint32_t id = word & kIdMask;
    // Ids below the bin's first id lie outside the range it covers, and adding them would make
    // compare_id_bin report a mismatch at its first key.
    if (id < bin.first_id) continue;
    if (Code st = add_id(eb, ix, bin, id, IdData{dba, word >> kCountShift, 1}, "ID"); st != 0) return st;
  }
  std::uint32_t n = 0;
  if (Code st = get_num_index(eb, ix, &n); st != 0) return trace(eb, st, place);
  print_msg(&eb, 1, "* %ld Used ID%s found.", static_cast<long>(n), plural(n));
  ++eb.count.files;
  return 0;
}

// Adds the bin's ids; `first` receives its first member's address (0: none).
Code index_bin(Eb& eb, int ix, const BinRow& bin, const BinShape& s, std::uint32_t* first) {
  const char* place = "chkbin.index_bin";
  *first = 0;
  auto sys = std::make_unique<Record>();
  auto mem = std::make_unique<Record>();
  if (Code st = read_system(eb, *sys, place); st != 0) return st;
  int ok = 0, pos = -1;
  if (Code st = check_dlink_first(eb, &ok, *sys, s.set_pos, *mem, &pos, false); st != 0)
    return trace(eb, st, place);
  // An empty chain has no counter to compare with. The code is returned with `first` still 0, and
  // scan_bin treats it as the end of this bin's check.
  if (ok == 0 || id_deleted(mem->id)) return report_plain(eb, ERR_BIN_NO_FIRST, place, "%s", "");
  *first = mem->dba;
  long added = 0;
  const std::uint32_t limit = eb.filedata_tab[static_cast<std::size_t>(s.bin_file)].nextslot;
  // A chain that loops meets a member a second time, which the index
  // reports as a duplicate; the walk is bounded by the file's slots too.
  for (std::uint32_t steps = 0; ok != 0 && !id_deleted(mem->id) && steps < limit; ++steps) {
    show_progress(&eb, 1);
    std::uint32_t word = 0;
    if (Code st = get_uid(eb, &word, *mem, bin.bin_field); st != 0) return trace(eb, st, place);
    // Whether the id is there already, asked of the index by key: counting
    // its keys before and after each add walked every leaf, which made a bin
    // of 10^4 freed ids take half a minute.
    const std::uint32_t id = word & kIdMask;
    bool known = false;
    // This lookup has to come before add_id, since afterwards the id is present in either case.
    if (Code st = find_key(eb, &known, ix, &id, nullptr); st != 0) return trace(eb, st, place);
    if (Code st = add_id(eb, ix, bin, id, IdData{mem->dba, word >> kCountShift, 0}, "BINID"); st != 0) return st;
    // An id already there, from a record or an earlier member, ends the walk once add_id has
    // reported it. Members further down the chain are then not added.
    if (known) break;
    ++added;
    if (Code st = check_dlink_next(eb, &ok, *mem, &pos, s.set_pos, false); st != 0) return trace(eb, st, place);
  }
  std::uint32_t n = 0;
  if (Code st = get_num_index(eb, ix, &n); st != 0) return trace(eb, st, place);
  print_msg(&eb, 1, "* %ld Unused ID%s found (Total IDs:%ld).", added, plural(added), static_cast<long>(n));
  return 0;
}

// Walks the index in key order and checks that the ids follow one another without gaps, then that
// the highest belongs to the chain's first member. It needs the index filled by both index_id and
// index_bin.
Code compare_id_bin(Eb& eb, int ix, const BinRow& bin, const BinShape& s, std::uint32_t first) {
  const char* place = "chkbin.compare_id_bin";
  auto mem = std::make_unique<Record>();
  if (Code st = read_record(eb, *mem, first); st != 0) return trace(eb, st, place);
  std::uint32_t counter = 0;
  if (Code st = get_uid(eb, &counter, *mem, bin.bin_field); st != 0) return trace(eb, st, place);
  print_msg(&eb, 1, "* Checking used and unused local IDs for gaps and overlaps.");
  std::uint32_t key = 0;
  IdData d;
  bool end = true;
  if (Code st = get_first_index(eb, &end, ix, &key, &d); st != 0) return trace(eb, st, place);
  if (end) return report_file(eb, IO_NDX_EMPTY, s.id_file, place, "%s", "");
  std::uint64_t expected = bin.first_id;
  std::uint32_t last_key = 0;
  IdData last;
  while (!end) {
    show_progress(&eb, 1);
    if (eb.params.debug >= 2)
      print_msg(&eb, 0, "%s.%sID:%ld", dba_str(d.dba).c_str(), d.in_use != 0 ? "" : "BIN", static_cast<long>(key));
    // A bin id below first_id also lands here, because index_bin adds chain members without
    // testing that limit.
    if (key != expected) {
      if (Code st = report_file(eb, ERR_BIN_UNUSED_MISSING, s.id_file, place, "%s.ID = %ld;  Exp. ID = %ld",
                                dba_str(d.dba).c_str(), static_cast<long>(key), static_cast<long>(expected));
          st != 0)
        return st;
      // Picking up again from the key found gives one report per gap instead of one for each later
      // id. With first_id 1 and keys 1, 2, 5, 6, key 5 is reported against 3, and 6 then matches.
      expected = key;
    }
    ++expected;
    last_key = key;
    last = d;
    if (Code st = get_next_index(eb, &end, ix, &key, &d); st != 0) return trace(eb, st, place);
  }
  // The holder's address is compared, not the id. If the counter is 7 and a record already uses 7,
  // the index kept the record's address, so the equal case is caught as well as a counter that is
  // too low.
  if (last.dba != first)
    return report_rec(eb, ERR_BIN_NEXT_FREE, first, place, "%s.Nextfree BINID:%ld <= %s.BINID:%d",
                      dba_str(first).c_str(), static_cast<long>(counter & kIdMask), dba_str(last.dba).c_str(),
                      static_cast<int>(last_key));
  return 0;
}

// Runs one bin through a private index: used ids first, then the optional rebuild, then the bin's
// own ids and the comparison.
Code scan_bin(Eb& eb, int row) {
  const char* place = "chkbin.scan_bin";
  const BinRow& bin = eb.bin_tab[static_cast<std::size_t>(row)];
  BinShape s;
  if (Code st = bin_shape(eb, bin, &s); st != 0) return st;
  print_msg(&eb, 1, "%s", dash_line().c_str());
  print_msg(&eb, 1, "*** Scanning bin file #%d (%s) for file #%d (%s)", s.bin_file,
            eb.file_tab[static_cast<std::size_t>(s.bin_file)].name.c_str(), s.id_file,
            eb.file_tab[static_cast<std::size_t>(s.id_file)].name.c_str());
  int ix = -1;
  if (Code st =
          new_index(eb, &ix, eb.file_tab[static_cast<std::size_t>(s.id_file)].name, kIdKeyLen, kIdDataLen, "I4");
      st != 0)
    return trace(eb, st, place);
  Code st = index_id(eb, ix, bin, s);
  // The rebuild works from the index of used ids. It must not leave the bin's ids in there,
  // because index_bin adds them next and would report each as a duplicate.
  if (st == 0 && eb.params.fix) st = rebuild_bin(eb, ix, row);
  // After a fix the bin is walked again if rechecking is on; without a fix it is always walked.
  if (st == 0 && (!eb.params.fix || eb.params.fix_checking)) {
    std::uint32_t first = 0;
    st = index_bin(eb, ix, bin, s, &first);
    // A bin without its counter ends this bin's check, not the pass.
    if (st == ERR_BIN_NO_FIRST) st = 0;
    else if (st == 0 && first != 0) st = compare_id_bin(eb, ix, bin, s, first);
  }
  // The index is closed on failure too, and a close error is passed on if nothing failed earlier,
  // so the first cause is kept.
  if (Code c = close_index(eb, ix); c != 0 && st == 0) st = trace(eb, c, place);
  return st;
}

// ------------------------------------------------------------ foreign item bin

constexpr int kItemFile = kalvor::ITEMREC_FILE;
constexpr int kGroupFile = kalvor::GROUPREC_FILE;
constexpr int kMemberFile = kalvor::MEMBERREC_FILE;
// Sixteen nodes with 65280 items each. Every value fits in 16 bits, which lets a pair share one
// 4-byte key.
constexpr std::uint32_t kFirstForeignNode = 60000, kLastForeignNode = 60015;
constexpr std::uint32_t kFirstForeignItem = 256, kLastForeignItem = 65535;

bool foreign_pair(std::uint32_t node, std::uint32_t item) {
  return node >= kFirstForeignNode && node <= kLastForeignNode && item >= kFirstForeignItem &&
         item <= kLastForeignItem;
}
// The key: node id in the low half, item id in the high half ("I2I2").
std::uint32_t foreign_key(std::uint32_t node, std::uint32_t item) { return (node & 0xFFFF) | (item << 16); }

// Works like add_id with a pair as the key: the first holder stays in the index and the report
// names both.
Code add_foreign(Eb& eb, int ix, std::uint32_t node, std::uint32_t item, const IdData& d, const char* what) {
  const char* place = "chkbin.add_foreign";
  const std::uint32_t key = foreign_key(node, item);
  bool added = false;
  if (Code st = add_index_unique(eb, &added, ix, &key, &d); st != 0) return trace(eb, st, place);
  if (added) return 0;
  if (eb.params.debug >= 2)
    print_msg(&eb, 0, "%s.%s:{%d,%ld} - Add failed.", dba_str(d.dba).c_str(), what, static_cast<int>(item),
              static_cast<long>(node));
  IdData other;
  bool found = false;
  if (Code st = find_key(eb, &found, ix, &key, &other); st != 0) return trace(eb, st, place);
  return report_rec(eb, ERR_DUPLICATE_ID, d.dba, place,
                    d.in_use != 0 ? "Id:{%d,%ld} %s / %s" : "Id:{%d,%ld}  %s / %s", static_cast<int>(item),
                    static_cast<long>(node), dba_str(other.dba).c_str(), dba_str(d.dba).c_str());
}

Code index_foreign_id(Eb& eb, int ix) {
  const char* place = "chkbin.index_foreign_id";
  auto rec = std::make_unique<Record>();
  const std::uint32_t next = eb.filedata_tab[kItemFile].nextslot;
  for (std::uint32_t slot = 1; slot < next && slot <= RNO_MASK; ++slot) {
    show_progress(&eb, 1);
    const std::uint32_t dba = make_dba(kItemFile, slot);
    if (Code st = read_record(eb, *rec, dba); st != 0) return trace(eb, st, place);
    int ok = 0;
    if (Code st = check_id_dba(eb, &ok, *rec, false); st != 0) return trace(eb, st, place);
    if (ok == 0) return report_rec(eb, STOP_HEADERS, dba, place, "%s", "");
    if (id_deleted(rec->id)) continue;
    std::uint32_t node = 0, word = 0;
    if (Code st = get_uid(eb, &node, *rec, kalvor::ITEMREC_nodeId); st != 0) return trace(eb, st, place);
    if (Code st = get_uid(eb, &word, *rec, kalvor::ITEMREC_itemId); st != 0) return trace(eb, st, place);
    node &= kIdMask;
    // Most importantly this keeps both parts within 16 bits before they are packed into a key;
    // pairs outside the foreign ranges are not this bin's concern.
    if (!foreign_pair(node, word & kIdMask)) continue;
    if (Code st = add_foreign(eb, ix, node, word & kIdMask, IdData{dba, word >> kCountShift, 1}, "ID"); st != 0)
      return st;
  }
  std::uint32_t n = 0;
  if (Code st = get_num_index(eb, ix, &n); st != 0) return trace(eb, st, place);
  print_msg(&eb, 1, "* %ld Used ID%s found.", static_cast<long>(n), plural(n));
  return 0;
}

// Adds the bin's pairs; `first` receives its first member (0: none).
Code index_foreign_bin(Eb& eb, int ix, std::uint32_t* first) {
  const char* place = "chkbin.index_foreign_bin";
  *first = 0;
  auto owner = std::make_unique<Record>();
  bool found = false;
  if (Code st = find_foreign_owner(eb, &found, *owner); st != 0) return trace(eb, st, place);
  // scan_foreign_bin turns this code into 0, so a missing owner is reported but does not stop the
  // run.
  if (!found) return report_file(eb, ERR_FOREIGN_OWNER, kGroupFile, place, "%s", "");
  if (eb.params.debug >= 2) print_msg(&eb, 0, "Found BIN Owner:%s\n", dba_str(owner->dba).c_str());
  const int set_pos = eb.set_tab[kalvor::GROUPMEMBERSET - kSetBase].owner_pos;
  auto mem = std::make_unique<Record>();
  int ok = 0, pos = -1;
  if (Code st = check_dlink_first(eb, &ok, *owner, set_pos, *mem, &pos, false); st != 0)
    return trace(eb, st, place);
  if (ok == 0 || id_deleted(mem->id)) return report_plain(eb, ERR_BIN_NO_FIRST, place, "%s", "");
  *first = mem->dba;
  long added = 0;
  const std::uint32_t limit = eb.filedata_tab[kMemberFile].nextslot;
  for (std::uint32_t steps = 0; ok != 0 && !id_deleted(mem->id) && steps < limit; ++steps) {
    show_progress(&eb, 1);
    std::uint32_t item = 0, node = 0;
    if (Code st = get_uid(eb, &item, *mem, kalvor::MEMBERREC_memberItem); st != 0) return trace(eb, st, place);
    if (Code st = get_uid(eb, &node, *mem, kalvor::MEMBERREC_memberNode); st != 0) return trace(eb, st, place);
    item &= kIdMask;
    node &= kIdMask;
    // Such a member is reported and left out of the index. A loop made up of these members alone
    // would meet no duplicate, so there the bound on steps ends the walk.
    if (node < kFirstForeignNode || node > kLastForeignNode) {
      if (Code st = report_rec(eb, ERR_FOREIGN_NODE, mem->dba, place, "Node ID:%d", static_cast<int>(node));
          st != 0)
        return st;
    } else {
      std::uint32_t before = 0, after = 0;
      // add_foreign returns the report's code, not whether the pair went in, so an unchanged
      // number of keys is the sign of a duplicate.
      if (Code st = get_num_index(eb, ix, &before); st != 0) return trace(eb, st, place);
      if (Code st = add_foreign(eb, ix, node, item, IdData{mem->dba, 0, 0}, "BINID"); st != 0) return st;
      if (Code st = get_num_index(eb, ix, &after); st != 0) return trace(eb, st, place);
      // A chain that comes round again meets a pair it has added.
      if (after == before) break;
      ++added;
    }
    if (Code st = check_dlink_next(eb, &ok, *mem, &pos, set_pos, false); st != 0) return trace(eb, st, place);
  }
  std::uint32_t n = 0;
  if (Code st = get_num_index(eb, ix, &n); st != 0) return trace(eb, st, place);
  print_msg(&eb, 1, "* %ld Unused ID%s found (Total IDs:%ld).", added, plural(added), static_cast<long>(n));
  return 0;
}

// Does for pairs what compare_id_bin does for single ids. The first member's pair is read for the
// final message; the test itself uses its address.
Code compare_foreign_id_bin(Eb& eb, int ix, std::uint32_t first) {
  const char* place = "chkbin.compare_foreign_id_bin";
  auto mem = std::make_unique<Record>();
  if (Code st = read_record(eb, *mem, first); st != 0) return trace(eb, st, place);
  std::uint32_t first_item = 0, first_node = 0;
  if (Code st = get_uid(eb, &first_item, *mem, kalvor::MEMBERREC_memberItem); st != 0) return trace(eb, st, place);
  if (Code st = get_uid(eb, &first_node, *mem, kalvor::MEMBERREC_memberNode); st != 0) return trace(eb, st, place);
  std::uint32_t key = 0;
  IdData d;
  bool end = true;
  if (Code st = get_first_index(eb, &end, ix, &key, &d); st != 0) return trace(eb, st, place);
  if (end) return report_file(eb, IO_NDX_EMPTY, kMemberFile, place, "%s", "");
  std::uint32_t exp_node = kFirstForeignNode, exp_item = kFirstForeignItem, last_key = 0;
  IdData last;
  while (!end) {
    show_progress(&eb, 1);
    const std::uint32_t node = key & 0xFFFF, item = key >> 16;
    if (node != exp_node || item != exp_item) {
      if (Code st = report_file(eb, ERR_BIN_UNUSED_MISSING, kMemberFile, place,
                                "%s.ID = {%d,%ld};  Exp. ID = {%d,%ld}", dba_str(d.dba).c_str(),
                                static_cast<int>(item), static_cast<long>(node), static_cast<int>(exp_item),
                                static_cast<long>(exp_node));
          st != 0)
        return st;
      // Resuming at the pair found keeps a long gap to a single report.
      exp_node = node;
      exp_item = item;
    }
    // Items run out before nodes do: after item 65535 of node 60000 the next pair expected is item
    // 256 of node 60001.
    if (++exp_item > kLastForeignItem) {
      exp_item = kFirstForeignItem;
      ++exp_node;
    }
    last_key = key;
    last = d;
    if (Code st = get_next_index(eb, &end, ix, &key, &d); st != 0) return trace(eb, st, place);
  }
  if (last.dba != first)
    return report_rec(eb, ERR_BIN_NEXT_FREE, first, place, "%s.Nextfree BINID:{%d,%ld} <= %s.BINID:{%d,%ld}",
                      dba_str(first).c_str(), static_cast<int>(first_item), static_cast<long>(first_node),
                      dba_str(last.dba).c_str(), static_cast<int>(last_key >> 16),
                      static_cast<long>(last_key & 0xFFFF));
  return 0;
}

// Follows the same order as scan_bin: used pairs, optional rebuild, bin pairs, comparison, close.
// Here too the rebuild must leave the bin's pairs out of the index.
Code scan_foreign_bin(Eb& eb) {
  const char* place = "chkbin.scan_foreign_bin";
  print_msg(&eb, 1, "%s", dash_line().c_str());
  print_msg(&eb, 1, "*** Scanning foreign bin file #%d (%s) for file #%d (%s)", kMemberFile,
            eb.file_tab[kMemberFile].name.c_str(), kItemFile, eb.file_tab[kItemFile].name.c_str());
  int ix = -1;
  if (Code st = new_index(eb, &ix, eb.file_tab[kItemFile].name, kIdKeyLen, kIdDataLen, "I2I2"); st != 0)
    return trace(eb, st, place);
  Code st = index_foreign_id(eb, ix);
  if (st == 0 && eb.params.fix) st = rebuild_foreign_bin(eb, ix);
  if (st == 0 && (!eb.params.fix || eb.params.fix_checking)) {
    std::uint32_t first = 0;
    st = index_foreign_bin(eb, ix, &first);
    if (st == ERR_BIN_NO_FIRST || st == ERR_FOREIGN_OWNER) st = 0;
    else if (st == 0 && first != 0) st = compare_foreign_id_bin(eb, ix, first);
  }
  if (Code c = close_index(eb, ix); c != 0 && st == 0) st = trace(eb, c, place);
  ++eb.count.files;
  return st;
}

}  // namespace

// Sets up, adds up the work for the progress display, then scans the bins one by one until a step
// returns a code other than 0. The foreign bin comes last and needs -sfgn.
int main_chkbin(int argc, char** argv) {
  std::unique_ptr<Eb> eb;
  const std::string prog = argc > 0 && argv[0] != nullptr ? base_name(argv[0]) : "chkbin";
  const std::string syntax = syntax_text(prog), usage = usage_text();
  InitOptions options;
  options.scan_all = false;
  Code st = init(&eb, argc, argv, syntax.c_str(), usage.c_str(), options);
  if (st == 0) st = parse_args_chkbin(*eb);
  if (st == 0) st = init_open(*eb);
  if (st == 0) {
    std::int64_t total = 0;
    for (const BinRow& bin : eb->bin_tab) {
      BinShape s;
      // A row that fails here is left out of the total; scan_bin meets it again and returns the
      // code.
      if (bin_shape(*eb, bin, &s) != 0) continue;
      // Each file has nextslot - 1 slots to visit, hence the 2 taken off: 101 and 11 give 110. The
      // cast makes the sum 64-bit, so large files do not wrap it.
      total += static_cast<std::int64_t>(eb->filedata_tab[static_cast<std::size_t>(s.id_file)].nextslot) +
               eb->filedata_tab[static_cast<std::size_t>(s.bin_file)].nextslot - 2;
    }
    if (eb->params.foreign_scan)
      total += static_cast<std::int64_t>(eb->filedata_tab[kItemFile].nextslot) +
               eb->filedata_tab[kMemberFile].nextslot - 2;
    eb->params.progress_total = total;
    const int scans = static_cast<int>(eb->bin_tab.size()) + (eb->params.foreign_scan ? 1 : 0);
    print_msg(eb.get(), 0, "** SCANNING ALL BIN FILES (%d scan%s)", scans, plural(scans));
    for (std::size_t i = 0; i < eb->bin_tab.size() && st == 0; ++i) {
      // Checked before each scan, since every scan builds a new index.
      st = check_freespace(*eb);
      if (st == 0) st = scan_bin(*eb, static_cast<int>(i));
    }
    if (st == 0 && eb->params.foreign_scan) {
      st = check_freespace(*eb);
      if (st == 0) st = scan_foreign_bin(*eb);
    }
  }
  // end_prog takes ownership of the Eb, so nothing may use `eb` after this. It turns the last code
  // into the exit status and is reached after failures as well.
  const int status = end_prog(std::move(eb), st);
  std::printf("exit_val:%d\n", status);
  return status;
}

}  // namespace dbfix
