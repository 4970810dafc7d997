// Repair primitives.
#include "dbfix/fix.h"

#include <memory>

#include "dbfix/check.h"
#include "dbfix/dbio.h"
#include "dbfix/err.h"
#include "dbfix/lib.h"
#include "dbfix/msg.h"

namespace dbfix {
namespace {

// Shared body of the six change_* pointer setters: `set` picks the owner side (count, first, last)
// or the member side (owner, prev, next), and `which` picks the word, 0, 1 or anything else. The
// position is range-checked before it indexes the table. The record is touched in memory alone,
// and `changed` is raised just when the value differs, so the caller still has to call write_back.
Code set_word(Eb& eb, Record& rec, int pos, std::uint32_t v, bool set, int which, const char* place) {
  if (set) {
    if (Code st = assert_set_num_range(eb, rec.id, pos, place); st != 0) return st;
    SetPtrs& p = rec.sets[static_cast<std::size_t>(pos)];
    std::uint32_t& w = which == 0 ? p.count : which == 1 ? p.first : p.last;
    if (w != v) {
      w = v;
      rec.changed = true;
    }
  } else {
    if (Code st = assert_mem_num_range(eb, rec.id, pos, place); st != 0) return st;
    MemPtrs& p = rec.mems[static_cast<std::size_t>(pos)];
    std::uint32_t& w = which == 0 ? p.owner : which == 1 ? p.prev : p.next;
    if (w != v) {
      w = v;
      rec.changed = true;
    }
  }
  return 0;
}

// The id word of a deleted slot of the type (lock bit clear).
std::uint16_t deleted_id(std::uint16_t type) { return static_cast<std::uint16_t>(~(type & TYPE_MASK)); }

}  // namespace

Code init_fix(Eb&) { return 0; }

// Alters the image in memory and leaves the writing to the caller; an equal id leaves `changed` as
// it was.
void change_id(Record& rec, std::uint16_t id) {
  if (rec.id == id) return;
  rec.id = id;
  rec.changed = true;
}

// The own word has two uses: in a live record it is the record's address, in a deleted slot it is
// the slot number of the next one in the chain, with 0 at the end. Callers pass the form that fits
// the id.
void change_dba(Record& rec, std::uint32_t word) {
  if (rec.own == word) return;
  rec.own = word;
  rec.changed = true;
}

Code change_count(Eb& eb, Record& o, int pos, std::uint32_t v) {
  return set_word(eb, o, pos, v, true, 0, "fix.change_count");
}
Code change_first(Eb& eb, Record& o, int pos, std::uint32_t v) {
  return set_word(eb, o, pos, v, true, 1, "fix.change_first");
}
Code change_last(Eb& eb, Record& o, int pos, std::uint32_t v) {
  return set_word(eb, o, pos, v, true, 2, "fix.change_last");
}
Code change_owner(Eb& eb, Record& m, int pos, std::uint32_t v) {
  return set_word(eb, m, pos, v, false, 0, "fix.change_owner");
}
Code change_prev(Eb& eb, Record& m, int pos, std::uint32_t v) {
  return set_word(eb, m, pos, v, false, 1, "fix.change_prev");
}
Code change_next(Eb& eb, Record& m, int pos, std::uint32_t v) {
  return set_word(eb, m, pos, v, false, 2, "fix.change_next");
}

// Unlike the record setters, this one stores its change at once through write_back_pg0. An equal
// value returns early and causes no write.
Code change_nextslot(Eb& eb, int file, std::uint32_t nextslot) {
  if (Code st = assert_fno_range(eb, file, "fix.change_nextslot"); st != 0) return st;
  FileData& fd = eb.filedata_tab[static_cast<std::size_t>(file)];
  if (fd.nextslot == nextslot) return 0;
  fd.nextslot = nextslot;
  return trace(eb, write_back_pg0(eb, file), "fix.change_nextslot");
}

// Sets the first slot of the file's chain of deleted slots, 0 for an empty chain, and stores it
// through write_back_pg0 right away. The value is a bare slot number with no file part.
Code change_dchain(Eb& eb, int file, std::uint32_t head) {
  if (Code st = assert_fno_range(eb, file, "fix.change_dchain"); st != 0) return st;
  FileData& fd = eb.filedata_tab[static_cast<std::size_t>(file)];
  if (fd.dchain == head) return 0;
  // A head is a slot of the same file; anything else would send the engine's
  // next allocation anywhere.
  if (head > RNO_MASK) return report_file(eb, REF_SLOT, file, "fix.change_dchain", "%ld", static_cast<long>(head));
  fd.dchain = head;
  return trace(eb, write_back_pg0(eb, file), "fix.change_dchain");
}

// Fits the file to n slots. It may shorten the file through truncate_datafile; when the file has
// to grow, it just records the new page count and byte size. nextslot stays as it is, so
// fix_num_recs sets that separately.
Code change_filesize(Eb& eb, int file, std::uint32_t n) {
  if (Code st = assert_fno_range(eb, file, "fix.change_filesize"); st != 0) return st;
  const FileEnt& fe = eb.file_tab[static_cast<std::size_t>(file)];
  FileData& fd = eb.filedata_tab[static_cast<std::size_t>(file)];
  const std::uint32_t s = fe.slots_per_page;
  // Rounds the slots up to whole pages and adds one for page 0. With 10 slots a page, 25 slots
  // give (25 + 9) / 10 + 1 = 4 pages, 20 give 3 and 0 gives 1. slots_per_page must not be zero.
  const std::uint32_t p = (n + s - 1) / s + 1;
  // A last page that is partly used is cut at slot n first, and the test below then drops whole
  // pages. With 10 slots a page, n = 25 and 6 pages, truncate_datafile is called with 25 and then
  // with 30.
  if (fd.pages >= p && n % s != 0) {
    if (eb.params.debug == 2) print_msg(&eb, 0, "* Truncating to %ld slots\n", static_cast<long>(n));
    if (Code st = truncate_datafile(eb, file, n); st != 0) return trace(eb, st, "fix.change_filesize");
  }
  if (p < fd.pages) {
    if (eb.params.debug == 2)
      print_msg(&eb, 0, "Truncating to %ld pages (%ld slots).", static_cast<long>(p),
                static_cast<long>(s * (p - 1)));
    if (Code st = truncate_datafile(eb, file, s * (p - 1)); st != 0) return trace(eb, st, "fix.change_filesize");
    // Dropping whole pages marks the file as fixed and clears its error flag. Cutting within the
    // last page does not reach this step.
    fd.fixed = true;
    fd.has_errors = false;
  }
  fd.pages = p;
  fd.size = static_cast<std::uint64_t>(fe.page_size) * p;
  return 0;
}

// Makes slots 1 to n the file's whole range: the size is set first, then nextslot, which is one
// past the last slot and so n + 1. If nextslot is already right the function returns without a
// report, even when the size was changed.
Code fix_num_recs(Eb& eb, int file, std::uint32_t n, bool report) {
  if (!eb.params.fix) return 0;
  if (Code st = change_filesize(eb, file, n); st != 0) return st;
  FileData& fd = eb.filedata_tab[static_cast<std::size_t>(file)];
  if (fd.nextslot == n + 1) return 0;
  if (Code st = change_nextslot(eb, file, n + 1); st != 0) return st;
  if (!report) return 0;
  return report_file(eb, FIX_NUM_RECS, file, "fix.fix_num_recs", "%ld.  Filesize: %ld pages.  Nextslot: %ld",
                     static_cast<long>(fd.nextslot - 1), static_cast<long>(fd.pages),
                     static_cast<long>(fd.nextslot));
}

// Moves nextslot without touching the file size. `file` has to be a valid index on entry, because
// the table is read here ahead of the range check in change_nextslot.
Code fix_nextslot(Eb& eb, int file, std::uint32_t nextslot) {
  if (!eb.params.fix) return 0;
  if (eb.filedata_tab[static_cast<std::size_t>(file)].nextslot == nextslot) return 0;
  if (Code st = change_nextslot(eb, file, nextslot); st != 0) return st;
  return report_file(eb, FIX_NEXTSLOT, file, "fix.fix_nextslot", "%ld", static_cast<long>(nextslot));
}

// Sets the size without touching nextslot. With `report` on, the message is issued even if the
// size was already right. Kbytes are rounded to the nearest: 1535 bytes show as 1, 1536 as 2.
Code fix_filesize(Eb& eb, int file, std::uint32_t slots, bool report) {
  if (!eb.params.fix) return 0;
  if (Code st = change_filesize(eb, file, slots); st != 0) return st;
  if (!report) return 0;
  const FileData& fd = eb.filedata_tab[static_cast<std::size_t>(file)];
  return report_file(eb, FIX_FILESIZE, file, "fix.fix_filesize", "New number of slots:%ld  %ld pages = %ld Kbytes",
                     static_cast<long>(slots), static_cast<long>(fd.pages),
                     static_cast<long>((fd.size + 512) / 1024));
}

namespace {

// Builds the id again from its type alone, which drops the lock bit while a deleted id stays
// deleted and a live one stays live.
std::uint16_t unlocked(std::uint16_t id) {
  return id_deleted(id) ? deleted_id(id_type(id)) : static_cast<std::uint16_t>(id & TYPE_MASK);
}

}  // namespace

// With `write` false the new id stays in memory with `changed` set, for a caller that has more to
// alter before it writes. An id without the lock bit returns at once.
Code fix_locked(Eb& eb, Record& rec, bool write) {
  if (!eb.params.fix || !id_locked(rec.id)) return 0;
  change_id(rec, unlocked(rec.id));
  if (write) {
    if (Code st = write_back(eb, rec); st != 0) return trace(eb, st, "fix.fix_locked");
  }
  return report_rec(eb, FIX_LOCK_BIT, rec.dba, "fix.fix_locked", "%ld", static_cast<long>(rec.id));
}

// Repairs the id first and the own word second, since what the own word should hold depends on
// whether the id is live or deleted. The record is written once at the end, except when delete_rec
// takes over and does its own write.
Code fix_id_dba(Eb& eb, Record& rec) {
  if (!eb.params.fix) return 0;
  const std::uint32_t was = rec.own;
  const char* place = "fix.fix_id_dba";
  if (id_locked(rec.id)) {
    change_id(rec, unlocked(rec.id));
    if (Code st = report_rec(eb, FIX_TYPE, rec.dba, place, "%s", rid_str(rec.id).c_str()); st != 0) return st;
  }
  int ok = 0;
  if (Code st = check_type_val(eb, &ok, rec, false); st != 0) return trace(eb, st, place);
  // No valid type means the own word has no meaning to restore, so the slot is deleted and the
  // work ends here.
  if (ok == 0) return delete_rec(eb, rec, true);
  if (!id_deleted(rec.id)) {
    change_dba(rec, rec.dba);
    if (Code st = report_rec(eb, FIX_DBA, rec.dba, place, "%s", dba_str(rec.own).c_str()); st != 0) return st;
  } else {
    const std::uint32_t f = dba_file(rec.dba);
    // A usable chain link has no file part, does not point at its own slot and lies below
    // nextslot. For slot 7 with nextslot 20, link 12 is kept, while 7 and 25 are replaced by 0. A
    // link of 0 passes too, as the end of the chain.
    const bool link_ok = dba_file(was) == 0 && dba_slot(was) != dba_slot(rec.dba) &&
                         dba_slot(was) < eb.filedata_tab[f].nextslot;
    if (!link_ok) {
      change_dba(rec, 0);
      if (Code st = report_rec(eb, FIX_DBA, rec.dba, place, "%s", dba_str(rec.own).c_str()); st != 0) return st;
    }
  }
  return trace(eb, write_back(eb, rec), place);
}

// Turns the slot into a deleted one that keeps its type where that type is valid. The slot is not
// linked into the chain: its link becomes 0, and the callers that maintain a chain connect it
// afterwards.
Code delete_rec(Eb& eb, Record& rec, bool report) {
  if (!eb.params.fix) return 0;
  const char* place = "fix.delete_rec";
  int non_null = 0, typed = 0;
  if (Code st = check_rec_non_null(eb, &non_null, rec, false); st != 0) return trace(eb, st, place);
  // A null slot skips the type check, so `typed` stays 0 and the slot takes the file's first type
  // below.
  if (non_null != 0) {
    if (Code st = check_type_val(eb, &typed, rec, false); st != 0) return trace(eb, st, place);
  }
  const std::uint32_t f = dba_file(rec.dba);
  if (non_null != 0 && typed != 0) {
    change_id(rec, deleted_id(id_type(rec.id)));
  } else {
    // A slot that names no type of its file is deleted as the file's type:
    // the engine reuses it through the chain like any other.
    const std::vector<std::uint16_t>& types = eb.file_tab[f].rec_types;
    const std::uint16_t type = types.empty() ? 0 : types[0];
    change_id(rec, deleted_id(type));
  }
  change_dba(rec, 0);
  if (Code st = write_back(eb, rec); st != 0) return trace(eb, st, place);
  // Counted after the write has succeeded, and also when `report` is false.
  ++eb.count.deleted_by_fix;
  if (!report) return 0;
  return report_rec(eb, FIX_DELETED, rec.dba, place, "%s", "");
}

// Links the deleted slots in ascending order. For deleted slots 3, 7 and 9 the head becomes 3,
// then 3 links to 7, 7 to 9 and 9 to 0; with no deleted slot the head becomes 0.
Code rebuild_dchain(Eb& eb, int file) {
  if (!eb.params.fix) return 0;
  const char* place = "fix.rebuild_dchain";
  if (Code st = assert_fno_range(eb, file, place); st != 0) return st;
  print_msg(&eb, 1, "* Rebuilding dchain.");
  const std::uint32_t n = eb.filedata_tab[static_cast<std::size_t>(file)].nextslot;
  // Two buffers take turns: one keeps the last deleted slot while the other reads ahead. A slot's
  // link is known once the next deleted slot turns up, so its write waits until then.
  auto a = std::make_unique<Record>();
  auto b = std::make_unique<Record>();
  Record* prev = nullptr;
  Record* cur = a.get();
  long count = 0;
  for (std::uint32_t slot = 1; slot < n && slot <= RNO_MASK; ++slot) {
    show_progress(&eb, 1);
    if (Code st = read_record(eb, *cur, make_dba(static_cast<std::uint32_t>(file), slot)); st != 0)
      return trace(eb, st, place);
    if (!id_deleted(cur->id)) continue;
    // A deleted slot whose id names no type of the file cannot be written as
    // a chain link; it becomes a deleted slot of the file's type first.
    if (!type_valid(eb, id_type(cur->id), static_cast<std::uint32_t>(file))) {
      if (Code st = delete_rec(eb, *cur, true); st != 0) return st;
    }
    ++count;
    if (prev == nullptr) {
      if (Code st = change_dchain(eb, file, slot); st != 0) return st;
    } else {
      change_dba(*prev, slot);
      if (Code st = write_back(eb, *prev); st != 0) return trace(eb, st, place);
    }
    prev = cur;
    // The slot just found must survive the next read, so reading moves to the other buffer. Live
    // slots do not get here and their buffer is simply read over.
    cur = cur == a.get() ? b.get() : a.get();
  }
  if (prev == nullptr) {
    if (Code st = change_dchain(eb, file, 0); st != 0) return st;
  } else {
    // The last slot found has no successor and must end the chain.
    change_dba(*prev, 0);
    if (Code st = write_back(eb, *prev); st != 0) return trace(eb, st, place);
  }
  if (!eb.filedata_tab[static_cast<std::size_t>(file)].fixed) return 0;
  return report_file(eb, FIX_DCHAIN, file, place, "%ld", count);
}

// Clears the owner pointer at one membership position; prev and next stay as they are.
Code set_ownerless(Eb& eb, Record& mem, int mem_pos) {
  if (!eb.params.fix) return 0;
  // The flag is saved and cleared so that it shows whether this one change took effect. Without
  // that, an earlier unsaved change would cause a false report. The two are joined again below so
  // that the earlier change is still written.
  const bool was = mem.changed;
  mem.changed = false;
  if (Code st = change_owner(eb, mem, mem_pos, 0); st != 0) return trace(eb, st, "fix.set_ownerless");
  const bool changed = mem.changed;
  mem.changed = was || changed;
  if (changed) {
    if (Code st = report_rec(eb, FIX_OWNERLESS, mem.dba, "fix.set_ownerless", "%s", ""); st != 0) return st;
  }
  return trace(eb, write_back(eb, mem), "fix.set_ownerless");
}

// Empties the set on the owner's side: count, first and last become 0. The member records keep
// their pointers, so the caller has to deal with them.
Code null_set(Eb& eb, Record& owner, int set_pos) {
  if (!eb.params.fix) return 0;
  for (auto f : {change_count, change_first, change_last}) {
    if (Code st = f(eb, owner, set_pos, 0); st != 0) return trace(eb, st, "fix.null_set");
  }
  return trace(eb, write_back(eb, owner), "fix.null_set");
}

// Uses the same save, clear and join of `changed` as set_ownerless, so a report appears just when
// the count itself differed. write_back is called in either case.
Code fix_count(Eb& eb, Record& owner, int set_pos, std::uint32_t count) {
  if (!eb.params.fix) return 0;
  const bool was = owner.changed;
  owner.changed = false;
  if (Code st = change_count(eb, owner, set_pos, count); st != 0) return trace(eb, st, "fix.fix_count");
  const bool changed = owner.changed;
  owner.changed = was || changed;
  if (changed) {
    if (Code st = report_rec(eb, FIX_COUNT, owner.dba, "fix.fix_count", "Set#%d.Count=%ld.", set_pos,
                             static_cast<long>(count));
        st != 0)
      return st;
  }
  return trace(eb, write_back(eb, owner), "fix.fix_count");
}

}  // namespace dbfix
