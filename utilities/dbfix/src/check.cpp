// Structural checks.
#include "dbfix/check.h"

#include <cstdio>

#include "dbfix/dbio.h"
#include "dbfix/err.h"
#include "dbfix/genio.h"
#include "dbfix/lib.h"
#include "dbfix/msg.h"

namespace dbfix {
namespace {

// The record type of a record whose id word may be out of range.
bool typed(const Eb& eb, const Record& rec) { return type_valid(eb, id_type(rec.id), dba_file(rec.dba)); }

// A pointer passes when its file part equals `file` and its slot lies from 1 to nextslot - 1. With
// a nextslot of 10, slot 9 passes while slots 0 and 10 fail. Only the address is judged: the slot
// isn't read, so a deleted record there still passes.
bool slot_in_use(const Eb& eb, std::uint32_t ptr, std::uint32_t file) {
  const std::uint32_t s = dba_slot(ptr);
  // The size test must stay ahead of the filedata_tab access, since && stops before an index that
  // is out of range.
  return dba_file(ptr) == file && file < eb.filedata_tab.size() && s != 0 && s < eb.filedata_tab[file].nextslot;
}

// The set number of an owner's set position, or -1.
int owner_set(const Eb& eb, std::uint16_t owner_type, int set_pos) {
  // The negative test comes before the cast below, which would turn -1 into a huge unsigned
  // position.
  if (owner_type >= eb.rec_tab.size() || set_pos < 0) return -1;
  const RecEnt& r = eb.rec_tab[owner_type];
  return static_cast<std::size_t>(set_pos) < r.sets.size() ? r.sets[static_cast<std::size_t>(set_pos)] : -1;
}

}  // namespace

// Returns 0 only for a data file's number; a key file's number is refused like one outside the
// table. Callers run this before they index file_tab or filedata_tab.
Code assert_fno_range(Eb& eb, int file, const char* place) {
  if (file >= 0 && static_cast<std::size_t>(file) < eb.file_tab.size() &&
      eb.file_tab[static_cast<std::size_t>(file)].is_data)
    return 0;
  return report_plain(eb, REF_FILE, place, "%d", file);
}

// `set_pos` is the position among the owner type's own sets, not a set number. The type is taken
// from the id word with the lock and the deletion complement removed, so a deleted record is
// measured by its former type.
Code assert_set_num_range(Eb& eb, std::uint16_t id, int set_pos, const char* place) {
  const std::uint16_t type = id_type(id);
  if (type < eb.rec_tab.size() && set_pos >= 0 && static_cast<std::size_t>(set_pos) < eb.rec_tab[type].sets.size())
    return 0;
  // A type outside rec_tab has no file to name, so the report falls back to file 0.
  const int file = type < eb.rec_tab.size() ? eb.rec_tab[type].file : 0;
  return report_file(eb, REF_SET_ENTRY, file, place, "%d", set_pos);
}

// The counterpart of assert_set_num_range for memberships: `mem_pos` counts within the record
// type's member entries and isn't an index into mem_tab.
Code assert_mem_num_range(Eb& eb, std::uint16_t id, int mem_pos, const char* place) {
  const std::uint16_t type = id_type(id);
  if (type < eb.rec_tab.size() && mem_pos >= 0 &&
      static_cast<std::size_t>(mem_pos) < eb.rec_tab[type].members.size())
    return 0;
  const int file = type < eb.rec_tab.size() ? eb.rec_tab[type].file : 0;
  return report_file(eb, REF_MEM_ENTRY, file, place, "Rid:%s  Mem#:%d", rid_str(id).c_str(), mem_pos);
}

// `*ok` is written only when the null test itself succeeded; on a non-zero status from it the
// caller's value is left alone.
Code check_rec_non_null(Eb& eb, int* ok, const Record& rec, bool report) {
  bool null = false;
  if (Code st = record_is_null(eb, &null, rec); st != 0) return trace(eb, st, "check.check_rec_non_null");
  *ok = null ? 0 : 1;
  if (null && report) return report_rec(eb, ERR_RECORD_NULL, rec.dba, "check.check_rec_non_null", "%s", "");
  return 0;
}

// `*ok` becomes 0 for a live record with its lock bit set, or for a type that isn't valid for the
// file the record lies in. A deleted record passes if its former type is valid, so callers that
// need a live record must test id_deleted themselves.
Code check_type_val(Eb& eb, int* ok, const Record& rec, bool report) {
  *ok = 1;
  Code st = 0;
  if (id_locked(rec.id)) {
    *ok = 0;
    if (report)
      st = report_rec(eb, ERR_RECORD_LOCKED, rec.dba, "check.check_type_val", "%s", rid_str(rec.id).c_str());
  }
  // A non-zero status from the lock report skips the remaining tests and is handed up as it is.
  if (st == 0 && !typed(eb, rec)) *ok = 0;
  if (st == 0 && *ok == 0 && report)
    st = report_rec(eb, ERR_RECORD_TYPE, rec.dba, "check.check_type_val", "%s", rid_str(rec.id).c_str());
  return st;
}

// Checks the record's own-address word. `bad_or_deleted` may be null; otherwise it is set to 1 for
// a bad type or a deleted slot, which lets the caller tell these from a live record whose address
// alone is wrong.
Code check_id_dba(Eb& eb, int* ok, const Record& rec, bool report, int* bad_or_deleted) {
  int tok = 0;
  // Called without reporting, so a bad type shows up here only as an unsound address word.
  if (Code st = check_type_val(eb, &tok, rec, false); st != 0) return st;
  const bool del = id_deleted(rec.id);
  if (bad_or_deleted != nullptr) *bad_or_deleted = (tok == 0 || del) ? 1 : 0;
  bool sound = false;
  if (tok != 0) {
    // A live record must hold its own address: file 2, slot 5 needs 0x02000005. A deleted slot
    // holds a delete-chain link, whose file part is 0 and which must not lead back to the same
    // slot: 0x00000009 passes there, 0x00000005 doesn't. A link of 0 passes too for that slot.
    sound = del ? dba_file(rec.own) == 0 && dba_slot(rec.own) != dba_slot(rec.dba) : rec.own == rec.dba;
  }
  *ok = sound ? 1 : 0;
  if (!sound && report)
    return report_rec(eb, ERR_DBA, rec.dba, "check.check_id_dba", "%s", dba_str(rec.own).c_str());
  return 0;
}

// Judges a data file's page count and nextslot from the values held in filedata_tab, without
// reading the disk. Several findings may be reported in one call, as long as each report answers
// 0.
Code check_pg0(Eb& eb, int* ok, int file, bool report) {
  if (Code st = assert_fno_range(eb, file, "check.check_pg0"); st != 0) return st;
  const FileEnt& fe = eb.file_tab[static_cast<std::size_t>(file)];
  const FileData& fd = eb.filedata_tab[static_cast<std::size_t>(file)];
  const char* place = "check.check_pg0";
  *ok = 1;
  Code st = 0;
  if (fd.pages == 0) {
    *ok = 0;
    if (report) st = report_file(eb, ERR_NULL_PAGES_AT_END, file, place, "%ld", static_cast<long>(fd.pages));
  }
  const std::int64_t s = fe.slots_per_page;
  // Slots that the pages after page zero can hold, less nextslot. Signed 64-bit arithmetic keeps
  // the result meaningful when there are no pages or nextslot exceeds the room.
  const std::int64_t room = s * (static_cast<std::int64_t>(fd.pages) - 1) - fd.nextslot;
  // Up to two pages of spare slots are accepted. With 10 slots per page and 5 pages, the room is
  // 40 - nextslot: a nextslot of 20 leaves 20 and passes, 15 leaves 25 and fails.
  if (st == 0 && (fd.nextslot == 0 || room > 2 * s)) {
    *ok = 0;
    if (report) st = report_file(eb, ERR_NEXTSLOT, file, place, "%ld", static_cast<long>(fd.nextslot));
  }
  // Only the first record type stored in the file decides whether it is a unique-record file; the
  // null test covers a type not linked to a schema row.
  const bool unique = !fe.rec_types.empty() && eb.rec_tab[fe.rec_types[0]].kalrec != nullptr &&
                      eb.rec_tab[fe.rec_types[0]].kalrec->unique != 0;
  // A file with exactly one record has page zero plus at least one data page, and its record in
  // slot 1, so nextslot must be 2.
  if (st == 0 && unique && !(fd.pages >= 2 && fd.nextslot == 2)) {
    *ok = 0;
    if (report) {
      // Two pages with nextslot 5 count as too many records; nextslot 1, or a file of page zero
      // alone, counts as empty.
      if (fd.pages >= 2 && fd.nextslot > 2) {
        st = report_file(eb, ERR_UNIQUE_HAS_MORE, file, place, "%ld", static_cast<long>(fd.nextslot));
      } else {
        st = report_file(eb, ERR_UNIQUE_EMPTY, file, place, "%ld", static_cast<long>(fd.nextslot));
      }
    }
  }
  return st;
}

// Tests only whether the three owner words agree with each other, without walking the chain. Count
// 0 needs both pointers null, count 1 needs the same non-null pointer twice, and a higher count
// needs two different non-null pointers. A count of 3 with first equal to last therefore fails.
Code check_count(Eb& eb, int* ok, const Record& owner, int set_pos, bool report) {
  if (Code st = assert_set_num_range(eb, owner.id, set_pos, "check.check_count"); st != 0) return st;
  const SetPtrs& p = owner.sets[static_cast<std::size_t>(set_pos)];
  const bool sound = (p.count == 0 && p.first == 0 && p.last == 0) ||
                     (p.count == 1 && p.first != 0 && p.first == p.last) ||
                     (p.count > 1 && p.first != 0 && p.last != 0 && p.first != p.last);
  *ok = sound ? 1 : 0;
  if (!sound && report)
    return report_rec(eb, ERR_SET_COUNT, owner.dba, "check.check_count", "%ld", static_cast<long>(p.count));
  return 0;
}

// A set can have several member types, so the pointer passes if it fits the file of at least one
// of them. Null fails here; callers for which null is allowed must handle it first.
bool check_set_ptr(const Eb& eb, std::uint16_t owner_type, int set_pos, std::uint32_t ptr) {
  const int set = owner_set(eb, owner_type, set_pos);
  if (set < 0 || ptr == 0) return false;
  const SetEnt& s = eb.set_tab[static_cast<std::size_t>(set)];
  // A set's member entries lie side by side in mem_tab, starting at first_mem.
  for (std::uint16_t k = 0; k < s.mem_count; ++k) {
    const std::uint32_t file = eb.rec_tab[eb.mem_tab[s.first_mem + k].rec_type].file;
    if (slot_in_use(eb, ptr, file)) return true;
  }
  return false;
}

Code check_first_dba(Eb& eb, int* ok, const Record& owner, int set_pos, bool report) {
  if (Code st = assert_set_num_range(eb, owner.id, set_pos, "check.check_first_dba"); st != 0) return st;
  const std::uint32_t first = owner.sets[static_cast<std::size_t>(set_pos)].first;
  // A null pointer leaves `*ok` untouched, so the caller must set it beforehand. Whether null is
  // right depends on the count, which check_count judges.
  if (first == 0) return 0;
  *ok = check_set_ptr(eb, id_type(owner.id), set_pos, first) ? 1 : 0;
  if (*ok == 0 && report)
    return report_rec(eb, ERR_SET_FIRST, owner.dba, "check.check_first_dba", "%s", dba_str(first).c_str());
  return 0;
}

Code check_last_dba(Eb& eb, int* ok, const Record& owner, int set_pos, bool report) {
  if (Code st = assert_set_num_range(eb, owner.id, set_pos, "check.check_last_dba"); st != 0) return st;
  const std::uint32_t last = owner.sets[static_cast<std::size_t>(set_pos)].last;
  // As in check_first_dba, null returns without writing `*ok`.
  if (last == 0) return 0;
  *ok = check_set_ptr(eb, id_type(owner.id), set_pos, last) ? 1 : 0;
  if (*ok == 0 && report)
    return report_rec(eb, ERR_SET_LAST, owner.dba, "check.check_last_dba", "%s", dba_str(last).c_str());
  return 0;
}

// Runs the pointer checks over every set of a live owner and stops at the first unsound one, so
// `*ok` and the report concern that set only.
Code check_owner_set(Eb& eb, int* ok, const Record& owner, bool report) {
  *ok = 1;
  // This has to be tested separately, because id_type undoes the complement and a deleted record
  // would pass the type check below.
  if (id_deleted(owner.id)) {
    *ok = 0;
    return report ? report_rec(eb, ERR_OWNER_DELETED, owner.dba, "check.check_owner_set", "%s", "") : 0;
  }
  // The type must be proved valid before it is used as an index into rec_tab on the next step.
  if (Code st = check_type_val(eb, ok, owner, report); st != 0 || *ok == 0) return st;
  const std::size_t n = eb.rec_tab[id_type(owner.id)].sets.size();
  for (std::size_t i = 0; i < n && *ok != 0; ++i) {
    const int pos = static_cast<int>(i);
    if (Code st = check_count(eb, ok, owner, pos, report); st != 0 || *ok == 0) return st;
    if (Code st = check_first_dba(eb, ok, owner, pos, report); st != 0 || *ok == 0) return st;
    if (Code st = check_last_dba(eb, ok, owner, pos, report); st != 0 || *ok == 0) return st;
  }
  return 0;
}

// The owner pointer must lead to a used slot in the file of the set's owner type. Null fails, so a
// member without an owner gets `*ok` 0.
Code check_owner_dba(Eb& eb, int* ok, const Record& mem, int mem_pos, bool report) {
  if (Code st = assert_mem_num_range(eb, mem.id, mem_pos, "check.check_owner_dba"); st != 0) return st;
  const MemEnt& m = eb.mem_tab[eb.rec_tab[id_type(mem.id)].members[static_cast<std::size_t>(mem_pos)]];
  const std::uint32_t owner = mem.mems[static_cast<std::size_t>(mem_pos)].owner;
  *ok = slot_in_use(eb, owner, eb.rec_tab[m.owner].file) ? 1 : 0;
  if (*ok == 0 && report)
    return report_rec(eb, ERR_MEM_OWNER, mem.dba, "check.check_owner_dba", "%s", dba_str(owner).c_str());
  return 0;
}

// A neighbour must be another record in the same file as `rec_dba`, in a used slot, and that file
// must hold one of the set's member types.
bool check_mem_ptr(const Eb& eb, std::uint32_t rec_dba, std::uint32_t ptr, int set) {
  if (ptr == rec_dba || dba_file(ptr) != dba_file(rec_dba) || !slot_in_use(eb, ptr, dba_file(rec_dba)))
    return false;
  if (set < 0 || static_cast<std::size_t>(set) >= eb.set_tab.size()) return false;
  const SetEnt& s = eb.set_tab[static_cast<std::size_t>(set)];
  for (std::uint16_t k = 0; k < s.mem_count; ++k) {
    if (eb.rec_tab[eb.mem_tab[s.first_mem + k].rec_type].file == dba_file(ptr)) return true;
  }
  return false;
}

Code check_prev_dba(Eb& eb, int* ok, const Record& mem, int mem_pos, bool report) {
  if (Code st = assert_mem_num_range(eb, mem.id, mem_pos, "check.check_prev_dba"); st != 0) return st;
  // Null is sound here, as the first member has no predecessor. The || binds tighter than the
  // conditional operator, so the whole test chooses between 1 and 0.
  const std::uint32_t prev = mem.mems[static_cast<std::size_t>(mem_pos)].prev;
  *ok = prev == 0 || check_mem_ptr(eb, mem.dba, prev, mem_set(eb, id_type(mem.id), mem_pos)) ? 1 : 0;
  if (*ok == 0 && report)
    return report_rec(eb, ERR_MEM_PREV, mem.dba, "check.check_prev_dba", "%s", dba_str(prev).c_str());
  return 0;
}

Code check_next_dba(Eb& eb, int* ok, const Record& mem, int mem_pos, bool report) {
  if (Code st = assert_mem_num_range(eb, mem.id, mem_pos, "check.check_next_dba"); st != 0) return st;
  // Null is sound here too: it marks the last member of the chain.
  const std::uint32_t next = mem.mems[static_cast<std::size_t>(mem_pos)].next;
  *ok = next == 0 || check_mem_ptr(eb, mem.dba, next, mem_set(eb, id_type(mem.id), mem_pos)) ? 1 : 0;
  if (*ok == 0 && report)
    return report_rec(eb, ERR_MEM_NEXT, mem.dba, "check.check_next_dba", "%s", dba_str(next).c_str());
  return 0;
}

// Checks that a live, validly typed member names `owner` as its owner in the given membership. The
// neighbour pointers aren't looked at.
Code check_memeber(Eb& eb, int* ok, const Record& mem, int mem_pos, const Record& owner, bool report) {
  *ok = 1;
  if (id_deleted(mem.id)) {
    *ok = 0;
    return report ? report_rec(eb, ERR_MEM_DELETED, mem.dba, "check.check_memeber", "%s", "") : 0;
  }
  int r = 1;
  if (Code st = check_type_val(eb, &r, mem, report); st != 0) return st;
  if (r == 0) {
    *ok = 0;
    return 0;
  }
  if (Code st = check_owner_dba(eb, &r, mem, mem_pos, report); st != 0) return st;
  // The walk through the checks goes on after a bad owner pointer, so the comparison with the
  // expected owner can still be reported.
  if (r == 0) *ok = 0;
  const std::uint32_t o = mem.mems[static_cast<std::size_t>(mem_pos)].owner;
  if (o != owner.dba) {
    *ok = 0;
    if (report)
      return report_rec(eb, ERR_MEM_OWNER_MISMATCH, mem.dba, "check.check_memeber", "%s", dba_str(o).c_str());
  }
  return 0;
}

namespace {

// Reads the member at one end of an owner's chain and checks that it points back to the owner. On
// `*ok` 1, `mem` and `mem_pos` hold that member and its membership, ready for dlink_step. `mem` is
// overwritten as soon as the read is made, even if a later test fails.
Code dlink_end(Eb& eb, int* ok, const Record& owner, int set_pos, Record& mem, int* mem_pos, bool report,
               bool first) {
  *ok = 0;
  const char* place = first ? "check.check_dlink_first" : "check.check_dlink_last";
  if (Code st = assert_set_num_range(eb, owner.id, set_pos, place); st != 0) return st;
  const SetPtrs& p = owner.sets[static_cast<std::size_t>(set_pos)];
  const std::uint32_t end = first ? p.first : p.last;
  // An empty set returns status 0 with `*ok` 0, so a caller tells it from a broken chain by the
  // owner's null pointer.
  if (end == 0) return 0;
  int r = 1;
  if (Code st = first ? check_first_dba(eb, &r, owner, set_pos, report)
                      : check_last_dba(eb, &r, owner, set_pos, report);
      st != 0)
    return st;
  if (r == 0) {
    if (report)
      return report_rec(eb, first ? ERR_CHAIN_OWNER_FIRST : ERR_CHAIN_OWNER_LAST, owner.dba, place, "%s",
                        dba_str(end).c_str());
    return 0;
  }
  if (Code st = read_record(eb, mem, end); st != 0) return trace(eb, st, place);
  *mem_pos = get_mem_num(eb, mem.id, set_pos);
  // The record found may be of a type that isn't a member of this set; `mem_pos` is then set to -1
  // and must not be used as an index.
  if (*mem_pos < 0 || assert_mem_num_range(eb, mem.id, *mem_pos, place) != 0) {
    *mem_pos = -1;
    if (report) return report_rec(eb, ERR_MEM_TYPE, mem.dba, place, "%s", rid_str(mem.id).c_str());
    return 0;
  }
  const MemPtrs& m = mem.mems[static_cast<std::size_t>(*mem_pos)];
  if (m.owner == owner.dba) {
    *ok = 1;
    const std::uint32_t outer = first ? m.prev : m.next;
    if (outer != 0)
      return report_rec(eb, first ? ERR_FIRST_PREV_NOT_NULL : ERR_LAST_NEXT_NOT_NULL, mem.dba, place, "%s",
                        dba_str(outer).c_str());
    return 0;
  }
  if (report)
    return report_rec(eb, first ? ERR_CHAIN_FIRST_OWNER : ERR_CHAIN_LAST_OWNER, owner.dba, place,
                      "%s Member:%s.OWNER=%s.", first ? "First" : "Last", dba_str(mem.dba).c_str(),
                      dba_str(m.owner).c_str());
  return 0;
}

// Moves one member along the chain and accepts the step only if the neighbour points back: going
// forward from A to B needs A.next = B and B.prev = A. On any other outcome `mem` and `mem_pos`
// keep the current member.
Code dlink_step(Eb& eb, int* ok, Record& mem, int* mem_pos, int set_pos, bool report, bool forward) {
  *ok = 0;
  const char* place = forward ? "check.check_dlink_next" : "check.check_dlink_prev";
  if (Code st = assert_mem_num_range(eb, mem.id, *mem_pos, place); st != 0) return st;
  const MemPtrs& cur = mem.mems[static_cast<std::size_t>(*mem_pos)];
  const std::uint32_t to = forward ? cur.next : cur.prev;
  // The end of the chain gives status 0 and `*ok` 0, as a broken link does; since `mem` is
  // unchanged, the caller can tell them apart by whether its pointer is null.
  if (to == 0) return 0;
  int r = 1;
  // The pointer check runs silently, so that a bad link is reported once, under the chain's own
  // code.
  if (Code st = forward ? check_next_dba(eb, &r, mem, *mem_pos, false)
                        : check_prev_dba(eb, &r, mem, *mem_pos, false);
      st != 0)
    return st;
  if (r == 0) {
    if (report)
      return report_rec(eb, forward ? ERR_CHAIN_CUR_NEXT : ERR_CHAIN_CUR_PREV, mem.dba, place,
                        forward ? "Mem%s.next:%s" : "Mem%s.prev:%s", dba_str(mem.dba).c_str(),
                        dba_str(to).c_str());
    return 0;
  }
  // A Record takes over 30 KB, so the neighbour is kept on the heap. Reading it apart from `mem`
  // also preserves the current member until the link is proved.
  auto other = std::make_unique<Record>();
  if (Code st = read_record(eb, *other, to); st != 0) return trace(eb, st, place);
  int pos = *mem_pos;
  // A neighbour of the same type has the same membership position; another member type may list
  // this set elsewhere, so its position is looked up.
  if (id_type(other->id) != id_type(mem.id)) pos = get_mem_num(eb, other->id, set_pos);
  if (pos < 0 || assert_mem_num_range(eb, other->id, pos, place) != 0) {
    if (report) return report_rec(eb, ERR_MEM_TYPE, other->dba, place, "%s", rid_str(other->id).c_str());
    return 0;
  }
  const MemPtrs& o = other->mems[static_cast<std::size_t>(pos)];
  const std::uint32_t back = forward ? o.prev : o.next;
  if (back == mem.dba) {
    *ok = 1;
    *mem_pos = pos;
    // This also overwrites what `cur` refers to, so nothing after it may use `cur` as the old
    // member.
    mem = *other;
    return 0;
  }
  if (report)
    return report_rec(eb, forward ? ERR_CHAIN_NEXT_PREV : ERR_CHAIN_PREV_NEXT, other->dba, place,
                      forward ? "Next->prev:%s" : "%s", dba_str(back).c_str());
  return 0;
}

}  // namespace

// Starts a forward walk: the member and position it delivers are the input of check_dlink_next.
Code check_dlink_first(Eb& eb, int* ok, const Record& owner, int set_pos, Record& mem, int* mem_pos, bool report) {
  return dlink_end(eb, ok, owner, set_pos, mem, mem_pos, report, true);
}
// Starts a backward walk, to be continued with check_dlink_prev.
Code check_dlink_last(Eb& eb, int* ok, const Record& owner, int set_pos, Record& mem, int* mem_pos, bool report) {
  return dlink_end(eb, ok, owner, set_pos, mem, mem_pos, report, false);
}
// `set_pos` is the owner's set position, needed when the next member is of another type; `mem_pos`
// is both read and updated.
Code check_dlink_next(Eb& eb, int* ok, Record& mem, int* mem_pos, int set_pos, bool report) {
  return dlink_step(eb, ok, mem, mem_pos, set_pos, report, true);
}
Code check_dlink_prev(Eb& eb, int* ok, Record& mem, int* mem_pos, int set_pos, bool report) {
  return dlink_step(eb, ok, mem, mem_pos, set_pos, report, false);
}

// Estimates the need as half the size of the data files in kilobytes and warns when less is free.
// For example, 1000 pages of 4096 bytes make 4000 K, so 2000 K are asked for.
Code check_freespace(Eb& eb) {
  std::uint64_t need = 0;
  for (std::uint16_t i = 0; i < eb.n_files; ++i) {
    if (!eb.file_tab[i].is_data) continue;
    // Widening to 64 bits before the multiplication keeps the byte size of a large file from
    // overflowing; the shift then turns bytes into kilobytes, rounded down for each file.
    need += (static_cast<std::uint64_t>(eb.filedata_tab[i].pages) * eb.file_tab[i].page_size) >> 10;
  }
  need /= 2;
  // This has to succeed before eb.free_kb is compared below.
  if (Code st = get_freespace(eb); st != 0) return st;
  if (eb.free_kb < need)
    return report_plain(eb, WARN_FREE_SPACE, "check.check_freespace",
                        "Current free space: %ld K.  Aprox. %ld K is needed to rebuild the key files.",
                        static_cast<long>(eb.free_kb), static_cast<long>(need));
  return 0;
}

}  // namespace dbfix
