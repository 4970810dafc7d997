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
#include "schema/kalvor.h"

namespace dbfix {
namespace {

// The file whose slot 1 holds the record that owns the bin sets in rebuild_bin.
constexpr std::uint32_t kSystemFile = 0;
// Record ids start here, so subtracting it gives the index into rec_tab.
constexpr int kRecordBase = 10000;
// Set ids start here: set id 20003 is entry 3 of set_tab.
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

// Walks the used ids and makes one bin for each gap id in slots 2 and up, while slot 1 gets the id
// after the highest used one. With first_id 1 and used ids 1, 2 and 5, slots 2 and 3 hold 3 and 4,
// slot 1 holds 6 and the file ends with 3 records. The walk relies on the index giving its keys in
// ascending order.
Code rebuild_bin(Eb& eb, int used_index, int row) {
  if (!eb.params.fix) return 0;
  const char* place = "fix.rebuild_bin";
  if (row < 0 || static_cast<std::size_t>(row) >= eb.bin_tab.size())
    return report_plain(eb, REF_TABLE_INDEX, place, "bin row %d", row);
  const BinRow& bin = eb.bin_tab[static_cast<std::size_t>(row)];
  // A set id below the base gives a negative number, which wraps to a huge index and is caught by
  // the bounds test.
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
    // Resizes the file to one page of slots plus one, so there is room before the first gap id is
    // met. With 10 slots a page that is 11 slots and nextslot 12.
    if (Code st = fix_num_recs(eb, g, s + 1, false); st != 0) return st;
  }
  // The old members must leave the set before their slots are rewritten and appended again.
  if (Code st = null_set(eb, *sys, set_pos); st != 0) return st;
  if (Code st = bin_record(eb, *sys, set_pos, g, type, 1, bin.bin_field, 0, false); st != 0) return st;
  // The last id dealt with, starting just below the first one allowed. Its 64 bits keep prev + 1
  // from wrapping in the gap loop when a used id is 0xFFFFFFFF.
  std::uint64_t prev = static_cast<std::uint64_t>(bin.first_id) - 1;
  std::uint32_t i = 1;
  // Starts as true, so the loop is entered just when the index call reports an entry.
  bool end = true;
  std::uint8_t key[4] = {};
  Code st = get_first_index(eb, &end, used_index, key, nullptr);
  while (st == 0 && !end) {
    std::uint32_t u = 0;
    // The key is copied as four bytes in the machine's own order, which avoids reading an integer
    // from a byte array.
    std::memcpy(&u, key, sizeof u);
    show_progress(&eb, 1);
    if (eb.params.debug >= 2) print_msg(&eb, 0, "Found used ID:[%ld]", static_cast<long>(u));
    for (std::uint64_t j = prev + 1; j < u; ++j) {
      // A gap wider than the file can hold is no set of free ids to list.
      if (i >= RNO_MASK) return report_file(eb, REF_SLOT, g, place, "%ld", static_cast<long>(i));
      ++i;
      // Grows the file a page of slots ahead of need rather than for each bin. With 10 slots a
      // page, reaching slot 12 asks for 22 slots; the surplus is cut after the walk.
      if (i >= eb.filedata_tab[static_cast<std::size_t>(g)].nextslot) {
        if (Code c = fix_num_recs(eb, g, s + i, false); c != 0) return c;
      }
      if (Code c = bin_record(eb, *sys, set_pos, g, type, i, bin.bin_field, static_cast<std::uint32_t>(j), true);
          c != 0)
        return c;
    }
    // A repeated id leaves prev in place, so no gap is listed twice.
    if (u > prev) prev = u;
    st = get_next_index(eb, &end, used_index, key, nullptr);
  }
  if (st != 0) return trace(eb, st, place);
  auto first = std::make_unique<Record>();
  // Read again rather than kept from the start, because slot 1 has been a set member while the
  // later bins were appended and its stored links may have changed.
  if (Code c = read_record(eb, *first, make_dba(static_cast<std::uint32_t>(g), 1)); c != 0)
    return trace(eb, c, place);
  if (Code c = fix_uid(eb, *first, bin.bin_field, static_cast<std::uint32_t>(prev + 1)); c != 0) return c;
  if (eb.params.debug >= 2) {
    print_msg(&eb, 0, "Writing record %s:%ld", dba_str(first->dba).c_str(), static_cast<long>(prev + 1));
    print_msg(&eb, 0, "Setting number of records to %ld", static_cast<long>(i));
  }
  if (Code c = write_back(eb, *first); c != 0) return trace(eb, c, place);
  // Cuts the file back to the slots filled, 1 to i. As each of them now holds a live bin, the
  // chain of deleted slots is emptied next.
  if (Code c = fix_num_recs(eb, g, i, false); c != 0) return c;
  if (Code c = change_dchain(eb, g, 0); c != 0) return c;
  if (!eb.filedata_tab[static_cast<std::size_t>(g)].fixed && !eb.filedata_tab[kSystemFile].fixed) return 0;
  return report_file(eb, FIX_BIN, g, place, "%ld.", static_cast<long>(i));
}

namespace {

constexpr std::uint32_t kGroupFile = kalvor::GROUPREC_FILE;
constexpr int kMemberFile = kalvor::MEMBERREC_FILE;
// Both node limits are inclusive, so the range spans 16 nodes.
constexpr std::uint32_t kFirstForeignNode = 60000;
constexpr std::uint32_t kLastForeignNode = 60015;
// Each node has items 256 to 65535; Pair::advance wraps from the upper limit to this one.
constexpr std::uint32_t kFirstItem = 256;
constexpr std::uint32_t kLastItem = 65535;

// A node and item pair ordered by node first, the order in which rebuild_foreign_bin compares
// expected and used pairs. advance carries from item to node: {60000, 65535} is followed by
// {60001, 256}. It sets no upper limit on the node, so the caller has to check that.
struct Pair {
  std::uint32_t node, item;
  bool operator<(const Pair& o) const { return node != o.node ? node < o.node : item < o.item; }
  bool operator==(const Pair& o) const { return node == o.node && item == o.item; }
  void advance() {
    if (item < kLastItem) {
      ++item;
    } else {
      item = kFirstItem;
      ++node;
    }
  }
};

// Fills in the pair and ties the record to group 1 on the host node, the same group id that
// find_foreign_owner looks for. The callers write the record afterwards.
Code set_member(Eb& eb, Record& rec, const Pair& e) {
  const std::uint32_t one = 1;
  if (Code st = fix_uid(eb, rec, kalvor::MEMBERREC_memberItem, e.item); st != 0) return st;
  if (Code st = fix_uid(eb, rec, kalvor::MEMBERREC_memberNode, e.node); st != 0) return st;
  if (Code st = fix_uid(eb, rec, kalvor::MEMBERREC_groupId, one); st != 0) return st;
  return fix_uid(eb, rec, kalvor::MEMBERREC_groupNode, eb.host_node_id);
}

}  // namespace

// Scans the group file for the first live record of a valid type whose group id is 1. On success
// `owner` holds that record; otherwise it holds whatever was read last, so `found` must be tested
// before it is used.
Code find_foreign_owner(Eb& eb, bool* found, Record& owner) {
  *found = false;
  for (std::uint32_t s = 1; s < eb.filedata_tab[kGroupFile].nextslot && !*found; ++s) {
    if (Code st = read_record(eb, owner, make_dba(kGroupFile, s)); st != 0) return st;
    if (id_deleted(owner.id) || !type_valid(eb, id_type(owner.id), kGroupFile)) continue;
    std::uint32_t id = 0;
    if (Code st = get_uid(eb, &id, owner, kalvor::GROUPREC_groupId); st != 0) return st;
    *found = id == 1;
  }
  return 0;
}

// Works in three steps: delete the old foreign members and relink the deleted slots, empty the
// owner's set, then add a bin for each unused pair up to the highest used one. The first bin added
// is kept for the next free pair after those. The merge relies on the index giving pairs in node,
// then item order.
Code rebuild_foreign_bin(Eb& eb, int used_index) {
  if (!eb.params.fix) return 0;
  const char* place = "fix.rebuild_foreign_bin";
  auto owner = std::make_unique<Record>();
  bool found = false;
  if (Code st = find_foreign_owner(eb, &found, *owner); st != 0) return trace(eb, st, place);
  if (!found) return report_file(eb, ERR_FOREIGN_OWNER, kGroupFile, place, "%s", "");
  if (eb.params.debug >= 2) print_msg(&eb, 0, "Found bin owner:%s.\n", dba_str(owner->dba).c_str());
  const int set_pos = eb.set_tab[kalvor::GROUPMEMBERSET - kSetBase].owner_pos;
  // Every foreign member goes; the deleted slots make the new chain.
  const std::uint32_t n = eb.filedata_tab[kMemberFile].nextslot;
  // The test for zero keeps the unsigned subtraction from wrapping when the file has no slots.
  eb.params.progress_total += n > 0 ? n - 1 : 0;
  // Cleared before the scan, so the chain is empty if no deleted slot turns up.
  if (Code st = change_dchain(eb, kMemberFile, 0); st != 0) return st;
  auto rec = std::make_unique<Record>();
  std::uint32_t prev = 0;
  for (std::uint32_t s = 1; s < n; ++s) {
    show_progress(&eb, 1);
    if (Code st = read_record(eb, *rec, make_dba(kMemberFile, s)); st != 0) return trace(eb, st, place);
    // Live members outside the node range are kept and skipped. Those inside it are deleted, which
    // changes rec's id, so they fall through to the linking below together with slots that were
    // deleted before.
    if (!id_deleted(rec->id) && type_valid(eb, id_type(rec->id), kMemberFile)) {
      std::uint32_t node = 0;
      if (Code st = get_uid(eb, &node, *rec, kalvor::MEMBERREC_memberNode); st != 0) return trace(eb, st, place);
      if (node < kFirstForeignNode || node > kLastForeignNode) continue;
      if (Code st = delete_rec(eb, *rec, false); st != 0) return st;
    }
    if (!id_deleted(rec->id)) continue;
    if (prev == 0) {
      if (Code st = change_dchain(eb, kMemberFile, s); st != 0) return st;
    } else {
      // The previous slot is read again because `rec` has since been used for other slots. Slot 0
      // is not visited, so prev == 0 can mean that no deleted slot has been found yet.
      auto p = std::make_unique<Record>();
      if (Code st = read_record(eb, *p, make_dba(kMemberFile, prev)); st != 0) return trace(eb, st, place);
      change_dba(*p, s);
      if (Code st = write_back(eb, *p); st != 0) return trace(eb, st, place);
    }
    // Each deleted slot is written as the end of the chain and gets its link when the next one is
    // found. For slots 4 and 9, slot 4 is first written with 0 and later with 9.
    change_dba(*rec, 0);
    if (Code st = write_back(eb, *rec); st != 0) return trace(eb, st, place);
    prev = s;
  }
  if (Code st = null_set(eb, *owner, set_pos); st != 0) return st;
  auto first = std::make_unique<Record>();
  // This bin takes its place in the set now, but its pair is known when the walk is over and is
  // filled in at the end.
  if (Code st = make_new_rec(eb, *first, kMemberFile, false); st != 0) return st;
  if (Code st = add_member(eb, *owner, set_pos, *first, false); st != 0) return st;
  Pair e{kFirstForeignNode, kFirstItem};
  bool end = true;
  std::uint8_t key[4] = {};
  Code st = get_first_index(eb, &end, used_index, key, nullptr);
  while (st == 0 && !end) {
    std::uint32_t k = 0;
    std::memcpy(&k, key, sizeof k);
    // The low half of the key is the node and the high half the item: 0x0100EA60 gives {60000,
    // 256}.
    const Pair u{k & 0xFFFF, k >> 16};
    if (eb.params.debug >= 2)
      print_msg(&eb, 0, " Found used id: {%ld,%ld}   exp_id:{%ld,%ld}.", static_cast<long>(u.node),
                static_cast<long>(u.item), static_cast<long>(e.node), static_cast<long>(e.item));
    // Lists the unused pairs below u. With used pairs {60000, 256} and {60000, 259} it adds items
    // 257 and 258, and the first bin ends up with 260. The node limit stops the listing when a
    // used pair lies above the range.
    while (e < u && e.node <= kLastForeignNode) {
      auto mem = std::make_unique<Record>();
      if (Code c = make_new_rec(eb, *mem, kMemberFile, false); c != 0) return c;
      if (Code c = add_member(eb, *owner, set_pos, *mem, false); c != 0) return c;
      if (Code c = set_member(eb, *mem, e); c != 0) return c;
      if (Code c = write_back(eb, *mem); c != 0) return trace(eb, c, place);
      if (eb.params.debug >= 2)
        print_msg(&eb, 0, "Added BIN %s.MBR:{%ld,%ld}", dba_str(mem->dba).c_str(), static_cast<long>(e.node),
                  static_cast<long>(e.item));
      e.advance();
    }
    // A pair met twice, or below the range, holds no id of its own.
    if (e == u) e.advance();
    st = get_next_index(eb, &end, used_index, key, nullptr);
  }
  if (st != 0) return trace(eb, st, place);
  // Read again so that links stored in it while later bins were appended are not overwritten with
  // old ones.
  if (Code c = read_record(eb, *first, first->dba); c != 0) return trace(eb, c, place);
  if (Code c = set_member(eb, *first, e); c != 0) return c;
  if (Code c = write_back(eb, *first); c != 0) return trace(eb, c, place);
  if (eb.params.debug >= 2)
    print_msg(&eb, 0, "* Updated BIN %s.MBR:{%ld,%ld}\n", dba_str(first->dba).c_str(), static_cast<long>(e.node),
              static_cast<long>(e.item));
  if (!eb.filedata_tab[kMemberFile].fixed && !eb.filedata_tab[kSystemFile].fixed) return 0;
  return report_file(eb, FIX_BIN, kMemberFile, place, "%ld.",
                     static_cast<long>(owner->sets[static_cast<std::size_t>(set_pos)].count));
}

}  // namespace dbfix
