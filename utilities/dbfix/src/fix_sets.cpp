// Repairs of set chains: members added and removed, the ends of a set, a set
// joined again, and an owner deleted with its dependent members.
#include <memory>
#include <set>
#include <string>

#include "dbfix/check.h"
#include "dbfix/dbio.h"
#include "dbfix/err.h"
#include "dbfix/fix.h"
#include "dbfix/lib.h"

namespace dbfix {
namespace {

// The member position of a record in the owner's set at `set_pos`, checked.
Code member_pos(Eb& eb, const Record& mem, int set_pos, int* pos, const char* place) {
  *pos = get_mem_num(eb, mem.id, set_pos);
  // *pos is stored before it is checked, so callers may use it as an index only after a result of
  // 0.
  return assert_mem_num_range(eb, mem.id, *pos, place);
}

// Shared body of fix_first and fix_last; `first` picks the end. It sets the owner's end pointer
// and, given a member, that member's owner and its outward link, so both sides agree. A null `mem`
// clears the end pointer. `write` governs the owner alone: the member is written back in either
// case, and with `write` false the caller still has to write the owner.
Code set_end(Eb& eb, Record& owner, int set_pos, Record* mem, bool write, bool first) {
  if (!eb.params.fix) return 0;
  const char* place = first ? "fix.fix_first" : "fix.fix_last";
  if (Code st = assert_set_num_range(eb, owner.id, set_pos, place); st != 0) return st;
  const bool was = owner.changed;
  // The flag is cleared so that it shows whether this call alters the owner, and the earlier state
  // is merged back afterwards. Without that, an edit made before the call would be reported as a
  // repair of the set's end. The member's flag is handled the same way.
  owner.changed = false;
  if (mem != nullptr) {
    int m = -1;
    if (Code st = member_pos(eb, *mem, set_pos, &m, place); st != 0) return st;
    const bool mem_was = mem->changed;
    mem->changed = false;
    if (Code st = (first ? change_first : change_last)(eb, owner, set_pos, mem->dba); st != 0) return st;
    if (Code st = change_owner(eb, *mem, m, owner.dba); st != 0) return st;
    // The first member has nothing before it and the last nothing after it, so the link pointing
    // out of the chain becomes 0.
    if (Code st = (first ? change_prev : change_next)(eb, *mem, m, 0); st != 0) return st;
    const bool mem_changed = mem->changed;
    mem->changed = mem_was || mem_changed;
    if (mem_changed) {
      if (Code st = report_rec(eb, first ? FIX_FIRST_PREV : FIX_LAST_NEXT, mem->dba, place, "%s", ""); st != 0)
        return st;
    }
    if (Code st = write_back(eb, *mem); st != 0) return trace(eb, st, place);
  } else {
    if (Code st = (first ? change_first : change_last)(eb, owner, set_pos, 0); st != 0) return st;
  }
  const bool changed = owner.changed;
  owner.changed = was || changed;
  if (changed) {
    const SetPtrs& p = owner.sets[static_cast<std::size_t>(set_pos)];
    if (Code st = report_rec(eb, first ? FIX_OWNER_FIRST : FIX_OWNER_LAST, owner.dba, place, "%s",
                             dba_str(first ? p.first : p.last).c_str());
        st != 0)
      return st;
  }
  if (write) return trace(eb, write_back(eb, owner), place);
  return 0;
}

// Depth-first deletion: the dependents of a record go before the record itself. `seen` is shared
// by the whole recursion and stops ownership loops, while `list` gathers the addresses of deleted
// dependents for the report in delete_owner.
Code delete_walk(Eb& eb, Record& owner, std::string* list, std::set<std::uint32_t>& seen, bool top) {
  const char* place = "fix.delete_owner";
  // A record already deleted, or of a type that does not belong in its file, ends this branch
  // without an error. The type test also has to come before rec_tab is indexed below.
  if (id_deleted(owner.id) || !type_valid(eb, id_type(owner.id), dba_file(owner.dba))) return 0;
  // An owner met again is an ownership loop on disk: the walk ends there.
  if (!seen.insert(owner.dba).second)
    return report_rec(eb, ERR_MEM_OWNER, owner.dba, place, "%s", "(ownership loop)");
  const RecEnt& r = eb.rec_tab[id_type(owner.id)];
  for (std::size_t i = 0; i < r.sets.size(); ++i) {
    const SetEnt& set = eb.set_tab[r.sets[i]];
    // Deletion spreads only through sets whose members can't exist without an owner. Empty sets
    // and sets with no description are passed over as well.
    if (owner.sets[i].count == 0 || set.kalset == nullptr || set.kalset->members_need_owner == 0) continue;
    auto mem = std::make_unique<Record>();
    int pos = -1, ok = 0;
    if (Code st = check_dlink_first(eb, &ok, owner, static_cast<int>(i), *mem, &pos, false); st != 0)
      return trace(eb, st, place);
    // Each member is read before its predecessor's deletion changes nothing
    // of it; a chain longer than the file's slots is a loop.
    std::uint64_t steps = 0;
    // Bounds the walk by the size of the member file: with nextslot 10 there are 9 slots, and the
    // loop runs at most 11 times. The 64-bit constant keeps the addition from wrapping.
    const std::uint64_t limit = eb.filedata_tab[dba_file(mem->dba)].nextslot + 1ull;
    while (ok != 0 && steps++ < limit) {
      // check_dlink_next moves the record and position it is given on to the next member, so it
      // gets copies and mem stays the record to delete. This has to precede the deletion, which
      // may alter mem's links.
      auto next = std::make_unique<Record>(*mem);
      int next_pos = pos, next_ok = 0;
      if (Code st = check_dlink_next(eb, &next_ok, *next, &next_pos, static_cast<int>(i), false); st != 0)
        return trace(eb, st, place);
      if (Code st = delete_walk(eb, *mem, list, seen, false); st != 0) return st;
      // A member that links to itself would be visited again, so the walk stops there as it does
      // at the end of the chain.
      if (next_ok == 0 || next->dba == mem->dba) break;
      mem = std::move(next);
      pos = next_pos;
    }
  }
  // Appended after the dependents, so the list follows the order of deletion. If A owns B and B
  // owns C, deleting A gives C and then B; A is the top record and is named by the report itself.
  if (!top) *list += dba_str(owner.dba) + " ";
  return delete_rec(eb, owner, false);
}

}  // namespace

Code fix_first(Eb& eb, Record& owner, int set_pos, Record* mem, bool write) {
  return set_end(eb, owner, set_pos, mem, write, true);
}
Code fix_last(Eb& eb, Record& owner, int set_pos, Record* mem, bool write) {
  return set_end(eb, owner, set_pos, mem, write, false);
}

// Appends `mem` at the end of the owner's set. Its old links in this set are overwritten without
// being followed, so a member still hanging in another chain has to be taken out with
// remove_member first.
Code add_member(Eb& eb, Record& owner, int s, Record& mem, bool report) {
  if (!eb.params.fix) return 0;
  const char* place = "fix.add_member";
  if (Code st = assert_set_num_range(eb, owner.id, s, place); st != 0) return st;
  int m = -1;
  if (Code st = member_pos(eb, mem, s, &m, place); st != 0) return st;
  // A reference into the owner, not a copy: p.last and p.count have to be read before change_last
  // and change_count replace them.
  SetPtrs& p = owner.sets[static_cast<std::size_t>(s)];
  // The last pointer, not the count, decides whether the set is empty. With members 4 and 7,
  // adding 9 gives 9 a prev of 7, 7 a next of 9, and the owner a last of 9 and a count of 3.
  if (p.last != 0) {
    auto last = std::make_unique<Record>();
    int lpos = -1, ok = 0;
    if (Code st = check_dlink_last(eb, &ok, owner, s, *last, &lpos, false); st != 0) return trace(eb, st, place);
    // If the present last member can't be confirmed there is nothing sound to append to, so the
    // call ends before any record has been edited.
    if (ok == 0) return report_rec(eb, REF_SET_POINTER, owner.dba, place, "LAST:%s", dba_str(p.last).c_str());
    if (Code st = change_prev(eb, mem, m, last->dba); st != 0) return st;
    if (Code st = change_next(eb, *last, lpos, mem.dba); st != 0) return st;
    if (Code st = write_back(eb, *last); st != 0) return trace(eb, st, place);
  } else {
    // In an empty set the new member becomes the first as well as the last.
    if (Code st = change_first(eb, owner, s, mem.dba); st != 0) return st;
    if (Code st = change_prev(eb, mem, m, 0); st != 0) return st;
  }
  if (Code st = change_count(eb, owner, s, p.count + 1); st != 0) return st;
  if (Code st = change_last(eb, owner, s, mem.dba); st != 0) return st;
  if (Code st = change_owner(eb, mem, m, owner.dba); st != 0) return st;
  if (Code st = change_next(eb, mem, m, 0); st != 0) return st;
  if (Code st = write_back(eb, owner); st != 0) return trace(eb, st, place);
  if (Code st = write_back(eb, mem); st != 0) return trace(eb, st, place);
  return report ? report_rec(eb, FIX_ADDED_MEMBER, mem.dba, place, "Owner%s.Set#%d", dba_str(owner.dba).c_str(), s)
                : 0;
}

// Unlinks `mem` and joins its neighbours to each other. `owner` may be null; then the neighbours
// are still joined, but the member keeps its owner field and no end pointers move. The set's count
// is left to the caller.
Code remove_member(Eb& eb, Record& mem, int m, Record* owner, int s) {
  if (!eb.params.fix) return 0;
  const char* place = "fix.remove_member";
  if (Code st = assert_mem_num_range(eb, mem.id, m, place); st != 0) return st;
  // Both neighbours start as copies of `mem` because the link checks replace the record they are
  // given. The positions start at m and are updated too, since a neighbour may hold this set at
  // another member position.
  auto prev = std::make_unique<Record>(mem);
  auto next = std::make_unique<Record>(mem);
  int ppos = m, npos = m, has_prev = 0, has_next = 0;
  if (Code st = check_dlink_prev(eb, &has_prev, *prev, &ppos, s, false); st != 0) return trace(eb, st, place);
  if (Code st = check_dlink_next(eb, &has_next, *next, &npos, s, false); st != 0) return trace(eb, st, place);
  // A neighbour whose flag is 0 counts as absent. Removing 7 from 4, 7, 9 gives 4 a next of 9 and
  // 9 a prev of 4; removing 9 instead gives 7 a next of 0 and makes 7 the owner's last.
  if (has_prev != 0) {
    if (Code st = change_next(eb, *prev, ppos, has_next != 0 ? next->dba : 0); st != 0) return st;
  }
  if (has_next != 0) {
    if (Code st = change_prev(eb, *next, npos, has_prev != 0 ? prev->dba : 0); st != 0) return st;
  }
  if (Code st = change_prev(eb, mem, m, 0); st != 0) return st;
  if (Code st = change_next(eb, mem, m, 0); st != 0) return st;
  if (owner != nullptr) {
    if (Code st = assert_set_num_range(eb, owner->id, s, place); st != 0) return st;
    // A member that names some other owner keeps that claim; the field is cleared only when it
    // points to the owner passed in.
    if (mem.mems[static_cast<std::size_t>(m)].owner == owner->dba) {
      if (Code st = change_owner(eb, mem, m, 0); st != 0) return st;
    }
    const SetPtrs& p = owner->sets[static_cast<std::size_t>(s)];
    // The ends move only if they point at the removed member. When it was the sole member both
    // tests hold and both ends become 0.
    if (p.first == mem.dba) {
      if (Code st = change_first(eb, *owner, s, has_next != 0 ? next->dba : 0); st != 0) return st;
    }
    if (p.last == mem.dba) {
      if (Code st = change_last(eb, *owner, s, has_prev != 0 ? prev->dba : 0); st != 0) return st;
    }
    if (Code st = write_back(eb, *owner); st != 0) return trace(eb, st, place);
  }
  // Write backs begin only after the links have been edited and the set number checked, so a
  // failure in those steps returns before this function has written back any record.
  if (Code st = write_back(eb, mem); st != 0) return trace(eb, st, place);
  if (has_prev != 0) {
    if (Code st = write_back(eb, *prev); st != 0) return trace(eb, st, place);
  }
  if (has_next != 0) {
    if (Code st = write_back(eb, *next); st != 0) return trace(eb, st, place);
  }
  return report_rec(eb, FIX_REMOVED_MEMBER, mem.dba, place, "%s",
                    owner != nullptr ? dba_str(owner->dba).c_str() : "None.");
}

// Closes a gap in a chain. `a` is the last good member before the gap and `b` the first good one
// after it; `count` is the number of members the set has once joined. If 9 is lost from 4, 7, 9,
// 12, then a is 7, b is 12 and count is 3.
Code fix_rejoin_set(Eb& eb, Record& owner, int s, Record* a, Record* b, std::uint32_t count) {
  if (!eb.params.fix) return 0;
  const char* place = "fix.fix_rejoin_set";
  int am = -1, bm = -1;
  if (a != nullptr) {
    if (Code st = member_pos(eb, *a, s, &am, place); st != 0) return st;
  }
  if (b != nullptr) {
    if (Code st = member_pos(eb, *b, s, &bm, place); st != 0) return st;
  }
  if (Code st = fix_count(eb, owner, s, count); st != 0) return st;
  // With nothing good before the gap, b becomes the head of the set and its prev link is cleared.
  if (a == nullptr) {
    if (Code st = change_first(eb, owner, s, b != nullptr ? b->dba : 0); st != 0) return st;
    if (b != nullptr) {
      if (Code st = change_prev(eb, *b, bm, 0); st != 0) return st;
    }
  } else if (b == nullptr) {
    // With nothing good after the gap, a becomes the tail and its next link is cleared.
    if (Code st = change_last(eb, owner, s, a->dba); st != 0) return st;
    if (Code st = change_next(eb, *a, am, 0); st != 0) return st;
  } else {
    if (Code st = change_next(eb, *a, am, b->dba); st != 0) return st;
    if (Code st = change_prev(eb, *b, bm, a->dba); st != 0) return st;
  }
  if (Code st = write_back(eb, owner); st != 0) return trace(eb, st, place);
  if (a != nullptr) {
    if (Code st = write_back(eb, *a); st != 0) return trace(eb, st, place);
  }
  if (b != nullptr) {
    if (Code st = write_back(eb, *b); st != 0) return trace(eb, st, place);
  }
  return report_rec(eb, FIX_REJOINED, owner.dba, place, "%s", "");
}

Code delete_owner(Eb& eb, Record& owner) {
  if (!eb.params.fix) return 0;
  std::string list;
  std::set<std::uint32_t> seen;
  // The address is saved because the report is made after the walk has deleted the record.
  const std::uint32_t dba = owner.dba;
  if (Code st = delete_walk(eb, owner, &list, seen, true); st != 0) return st;
  // The walk puts a blank after each address, so the final one is dropped here.
  if (!list.empty() && list.back() == ' ') list.pop_back();
  return report_rec(eb, FIX_DELETED_OWNER, dba, "fix.delete_owner", "%s", list.empty() ? "None." : list.c_str());
}

}  // namespace dbfix
