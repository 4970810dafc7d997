// Moving a record within its file: every pointer to it follows.
#include <memory>
#include <vector>

#include "dbfix/check.h"
#include "dbfix/dbio.h"
#include "dbfix/err.h"
#include "dbfix/fix.h"
#include "dbfix/lib.h"
#include "dbfix/msg.h"

namespace dbfix {
namespace {

// The record type that make_dba_index leaves out.
constexpr std::uint16_t kSystemType = 33;
// The field type code that make_dba_index treats as holding a record address.
constexpr std::uint8_t kDbaType = 4;
// A field id is the type times this plus the field's place in the record, so field 5 of type 2 is
// 2005, and the remainder gives the 5 back.
constexpr int kFieldsPerRecord = 1000;

// An address of a used slot of a data file.
bool sound(const Eb& eb, std::uint32_t dba) {
  const std::uint32_t f = dba_file(dba), s = dba_slot(dba);
  return dba != 0 && f < eb.n_files && eb.file_tab[f].is_data && s != 0 && s < eb.filedata_tab[f].nextslot;
}

// The membership position of a record type in a set, or -1.
int member_pos(const Eb& eb, std::uint16_t type, std::uint16_t set) {
  if (type >= eb.rec_tab.size()) return -1;
  const RecEnt& r = eb.rec_tab[type];
  for (std::size_t m = 0; m < r.members.size(); ++m)
    if (eb.mem_tab[r.members[m]].set == set) return static_cast<int>(m);
  return -1;
}

// Follows the chain of each set the record owns and writes the new address into each member's
// owner pointer. An address that is not sound, a deleted record or one that is no member of the
// set ends that chain early.
Code repoint_members(Eb& eb, const Record& rec, std::uint32_t to, Record& mem) {
  const char* place = "fix.move_record";
  const RecEnt& r = eb.rec_tab[id_type(rec.id)];
  for (std::size_t pos = 0; pos < r.sets.size(); ++pos) {
    const SetPtrs& sp = rec.sets[pos];
    std::uint32_t at = sp.first;
    // A chain never holds more members than the set counts.
    for (std::uint32_t n = 0; at != 0 && n <= sp.count; ++n) {
      if (!sound(eb, at)) break;
      if (Code st = read_record(eb, mem, at); st != 0) return trace(eb, st, place);
      const int m = member_pos(eb, id_type(mem.id), r.sets[pos]);
      if (m < 0 || id_deleted(mem.id)) break;
      if (eb.params.debug >= 3)
        print_msg(&eb, 0, "mem_record%s.owner:%s ", dba_str(mem.dba).c_str(), dba_str(mem.mems[m].owner).c_str());
      if (Code st = change_owner(eb, mem, m, to); st != 0) return st;
      if (Code st = write_back(eb, mem); st != 0) return trace(eb, st, place);
      if (eb.params.debug >= 3) print_msg(&eb, 0, "New owner:%s", dba_str(to).c_str());
      at = mem.mems[m].next;
      // Ends the walk once the counted members are done, even if the last one still has a next
      // pointer. With a count of 3 the members at n = 0, 1 and 2 are handled.
      if (n + 1 == sp.count) at = 0;
    }
    if (sp.count > 0 && !sound(eb, sp.first)) return report_rec(eb, STOP_SET, rec.dba, place, "%s", "");
  }
  return 0;
}

// Handles the sets in which the record is a member: its predecessor's next, its successor's prev
// and the owner's first and last must name the new address. `other` serves for each of them in
// turn, so each is written back before the next is read.
Code repoint_neighbours(Eb& eb, const Record& rec, std::uint32_t to, Record& other) {
  const char* place = "fix.move_record";
  const std::uint32_t from = rec.dba;
  const RecEnt& r = eb.rec_tab[id_type(rec.id)];
  for (std::size_t m = 0; m < r.members.size(); ++m) {
    const MemEnt& me = eb.mem_tab[r.members[m]];
    const MemPtrs mp = rec.mems[m];
    for (const bool prev : {true, false}) {
      const std::uint32_t at = prev ? mp.prev : mp.next;
      if (!sound(eb, at)) continue;
      if (Code st = read_record(eb, other, at); st != 0) return trace(eb, st, place);
      const int om = member_pos(eb, id_type(other.id), me.set);
      if (om < 0) continue;
      if (Code st = prev ? change_next(eb, other, om, to) : change_prev(eb, other, om, to); st != 0) return st;
      if (Code st = write_back(eb, other); st != 0) return trace(eb, st, place);
    }
    if (!sound(eb, mp.owner)) continue;
    if (Code st = read_record(eb, other, mp.owner); st != 0) return trace(eb, st, place);
    const SetEnt& se = eb.set_tab[me.set];
    // Each end is changed just where it names the old address. A sole member is both first and
    // last, so both tests can apply.
    if (other.sets[se.owner_pos].first == from) {
      if (Code st = change_first(eb, other, se.owner_pos, to); st != 0) return st;
    }
    if (other.sets[se.owner_pos].last == from) {
      if (Code st = change_last(eb, other, se.owner_pos, to); st != 0) return st;
    }
    if (Code st = write_back(eb, other); st != 0) return trace(eb, st, place);
  }
  return 0;
}

}  // namespace

// Maps each address found in an address field to the record and field that hold it, so move_record
// can find its holders without scanning the files again. Several fields may hold the same address,
// hence the equal_range lookup there.
Code make_dba_index(Eb& eb, MoveIndex& ix) {
  const char* place = "fix.make_dba_index";
  ix.built = true;
  auto rec = std::make_unique<Record>();
  for (std::uint16_t type = 0; type < eb.rec_tab.size(); ++type) {
    if (type == kSystemType) continue;
    const RecEnt& r = eb.rec_tab[type];
    std::vector<std::int32_t> fields;
    for (std::uint16_t k = 0; k < r.field_count; ++k) {
      const FieldEnt& fe = eb.field_tab[static_cast<std::size_t>(r.first_field) + k];
      if (fe.type_code == kDbaType && fe.length == sizeof(std::uint32_t))
        fields.push_back(type * kFieldsPerRecord + k);
    }
    if (fields.empty()) continue;
    const std::uint32_t next = eb.filedata_tab[r.file].nextslot;
    eb.params.progress_total += next > 0 ? next - 1 : 0;
    for (std::uint32_t s = 1; s < next && s <= RNO_MASK; ++s) {
      if (Code st = read_record(eb, *rec, make_dba(r.file, s)); st != 0) return trace(eb, st, place);
      // Leaves out slots whose own word is not their address, deleted slots and records of other
      // types. A file shared by several types is scanned once for each type with address fields,
      // so this keeps the entries from doubling.
      if (rec->own != rec->dba || id_deleted(rec->id) || id_type(rec->id) != type) continue;
      for (std::int32_t f : fields) {
        show_progress(&eb, 1);
        std::uint32_t v = 0;
        if (Code st = get_uid(eb, &v, *rec, f); st != 0) return trace(eb, st, place);
        if (v == 0) continue;
        ix.fld_dba.emplace(v, std::make_pair(rec->dba, f));
        if (eb.params.debug == 2)
          print_msg(&eb, 0, "Added %s.%s:%s", dba_str(rec->dba).c_str(),
                    eb.field_tab[static_cast<std::size_t>(r.first_field) + f % kFieldsPerRecord].name.c_str(),
                    dba_str(v).c_str());
      }
    }
  }
  return 0;
}

// Redirects set pointers first, then address fields, and writes the record to its new slot last.
// `rec` must hold the record as read from its old slot, since its dba gives the source and its
// pointers lead to the records to change. The old slot is not cleared here.
Code move_record(Eb& eb, MoveIndex& ix, std::uint32_t to_slot, Record& rec) {
  if (!eb.params.fix) return 0;
  const char* place = "fix.move_record";
  const std::uint32_t from = rec.dba, to = make_dba(dba_file(from), to_slot);
  if (eb.params.debug == 2) print_msg(&eb, 0, "Moving %s to %s", dba_str(from).c_str(), dba_str(to).c_str());
  if (eb.params.debug >= 3)
    print_msg(&eb, 0, "src_record:\n%s\ndst_record:%s", record_str(eb, rec).c_str(), dba_str(to).c_str());
  auto other = std::make_unique<Record>();
  if (Code st = repoint_members(eb, rec, to, *other); st != 0) return st;
  if (Code st = repoint_neighbours(eb, rec, to, *other); st != 0) return st;
  if (!ix.built) {
    if (Code st = make_dba_index(eb, ix); st != 0) return st;
  }
  const auto [lo, hi] = ix.fld_dba.equal_range(from);
  for (auto it = lo; it != hi; ++it) {
    std::uint32_t holder = it->second.first;
    // The index keeps holder addresses from the time it was built. If a holder in slot 9 has since
    // moved to slot 3, this lookup leads to slot 3.
    if (const auto m = ix.moved.find(holder); m != ix.moved.end()) holder = m->second;
    // The record being moved may point at itself: its image is the one written.
    Record& target = holder == from ? rec : *other;
    if (holder != from) {
      if (Code st = read_record(eb, target, holder); st != 0) return trace(eb, st, place);
    }
    if (Code st = fix_data(eb, target, it->second.second, &to, false); st != 0) return trace(eb, st, place);
  }
  // The entries follow the record: a later move of what it points at finds it.
  ix.moved[from] = to;
  // Both the own word and the target address must change. `changed` is then set outright, because
  // the whole image has to reach the new slot even if the own word already matched.
  change_dba(rec, to);
  rec.dba = to;
  rec.changed = true;
  return trace(eb, write_back(eb, rec), place);
}

}  // namespace dbfix
