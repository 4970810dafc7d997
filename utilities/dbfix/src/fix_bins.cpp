// Id bins made again from the ids in use.
#include <cstring>
#include <memory>

#include "dbfix/check.h"
#include "dbfix/dbio.h"
#include "dbfix/err.h"
#include "dbfix/fix.h"
#include "dbfix/index.h"
#include "dbfix/lib.h"
#include "dbfix/msg.h"

namespace dbfix {
namespace {

constexpr std::uint32_t kSystemFile = 0;
constexpr int kRecordBase = 10000;
constexpr int kSetBase = 20000;

// Makes slot `slot` of the bin file a bin record holding `id` and appends it
// to the bin set.
Code bin_record(Eb& eb, Record& sys, int set_pos, int file, std::uint16_t type, std::uint32_t slot,
                std::int32_t field, std::uint32_t id, bool set_id) {
  const char* place = "fix.rebuild_bin";
  auto rec = std::make_unique<Record>();
  const std::uint32_t dba = make_dba(static_cast<std::uint32_t>(file), slot);
  if (Code st = write_null(eb, dba); st != 0) return trace(eb, st, place);
  if (Code st = read_record(eb, *rec, dba); st != 0) return trace(eb, st, place);
  change_id(*rec, type);
  change_dba(*rec, dba);
  if (set_id) {
    if (Code st = fix_uid(eb, *rec, field, id); st != 0) return st;
  }
  if (Code st = add_member(eb, sys, set_pos, *rec, false); st != 0) return st;
  if (eb.params.debug >= 2)
    print_msg(&eb, 0, "Writing record %s:%ld", dba_str(dba).c_str(), static_cast<long>(id));
  return trace(eb, write_back(eb, *rec), place);
}

}  // namespace

Code rebuild_bin(Eb& eb, int used_index, int row) {
  if (!eb.params.fix) return 0;
  const char* place = "fix.rebuild_bin";
  if (row < 0 || static_cast<std::size_t>(row) >= eb.bin_tab.size())
    return report_plain(eb, REF_TABLE_INDEX, place, "bin row %d", row);
  const BinRow& bin = eb.bin_tab[static_cast<std::size_t>(row)];
  const std::size_t set = static_cast<std::size_t>(bin.bin_set - kSetBase);
  const std::uint16_t type = static_cast<std::uint16_t>(bin.bin_rec - kRecordBase);
  if (set >= eb.set_tab.size() || type >= eb.rec_tab.size())
    return report_plain(eb, REF_SET_ID, place, "%d", bin.bin_set);
  const int set_pos = eb.set_tab[set].owner_pos;
  const int g = eb.rec_tab[type].file;
  const std::uint32_t s = eb.file_tab[static_cast<std::size_t>(g)].slots_per_page;
  auto sys = std::make_unique<Record>();
  if (Code st = read_record(eb, *sys, make_dba(kSystemFile, 1)); st != 0) return trace(eb, st, place);
  print_msg(&eb, 1, "* Rebuilding %s.", eb.file_tab[static_cast<std::size_t>(g)].name.c_str());
  if (eb.filedata_tab[static_cast<std::size_t>(g)].nextslot >= 1) {
    if (Code st = fix_num_recs(eb, g, s + 1, false); st != 0) return st;
  }
  if (Code st = null_set(eb, *sys, set_pos); st != 0) return st;
  if (Code st = bin_record(eb, *sys, set_pos, g, type, 1, bin.bin_field, 0, false); st != 0) return st;
  std::uint64_t prev = static_cast<std::uint64_t>(bin.first_id) - 1;
  std::uint32_t i = 1;
  bool end = true;
  std::uint8_t key[4] = {};
  Code st = get_first_index(eb, &end, used_index, key, nullptr);
  while (st == 0 && !end) {
    std::uint32_t u = 0;
    std::memcpy(&u, key, sizeof u);
    show_progress(&eb, 1);
    if (eb.params.debug >= 2) print_msg(&eb, 0, "Found used ID:[%ld]", static_cast<long>(u));
    for (std::uint64_t j = prev + 1; j < u; ++j) {
      // A gap wider than the file can hold is no set of free ids to list.
      if (i >= RNO_MASK) return report_file(eb, REF_SLOT, g, place, "%ld", static_cast<long>(i));
      ++i;
      if (i >= eb.filedata_tab[static_cast<std::size_t>(g)].nextslot) {
        if (Code c = fix_num_recs(eb, g, s + i, false); c != 0) return c;
      }
      if (Code c = bin_record(eb, *sys, set_pos, g, type, i, bin.bin_field, static_cast<std::uint32_t>(j), true);
          c != 0)
        return c;
    }
    if (u > prev) prev = u;
    st = get_next_index(eb, &end, used_index, key, nullptr);
  }
  if (st != 0) return trace(eb, st, place);
  auto first = std::make_unique<Record>();
  if (Code c = read_record(eb, *first, make_dba(static_cast<std::uint32_t>(g), 1)); c != 0)
    return trace(eb, c, place);
  if (Code c = fix_uid(eb, *first, bin.bin_field, static_cast<std::uint32_t>(prev + 1)); c != 0) return c;
  if (eb.params.debug >= 2) {
    print_msg(&eb, 0, "Writing record %s:%ld", dba_str(first->dba).c_str(), static_cast<long>(prev + 1));
    print_msg(&eb, 0, "Setting number of records to %ld", static_cast<long>(i));
  }
  if (Code c = write_back(eb, *first); c != 0) return trace(eb, c, place);
  if (Code c = fix_num_recs(eb, g, i, false); c != 0) return c;
  if (Code c = change_dchain(eb, g, 0); c != 0) return c;
  if (!eb.filedata_tab[static_cast<std::size_t>(g)].fixed && !eb.filedata_tab[kSystemFile].fixed) return 0;
  return report_file(eb, FIX_BIN, g, place, "%ld.", static_cast<long>(i));
}

}  // namespace dbfix
