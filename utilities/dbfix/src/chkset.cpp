// The set checker pass: every owner's count, ends and chain, walked from the
// first member and, where that walk breaks, from the last; members that no
// chain reaches; owners that must have members and have none.
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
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

constexpr const char* kUsage = "Usage: chkset [-d#] [-f] [-fc] [-pix] [-vb# (# = 0,1 or 2)] [-v]\n";
constexpr const char* kHelp =
    "[-d#]:   debug mode on\n"
    "[-f]:    fix mode\n"
    "[-fc]:   fix mode, and check fixes afterwards\n"
    "[-pix]:  turn progress indicator off\n"
    "[-vb0]:  minimal output\n"
    "[-vb1]:  medium output\n"
    "[-vb2]:  maximal output: outpus corrupted sets; prints\n"
    "         a count of each error type\n"
    "[-v]:    version\n";
constexpr std::uint32_t kSystemFile = 0;
constexpr std::uint16_t kHostNodeType = 16;
constexpr int kHashLine = 52;

// State of the whole pass. The switches are set once from the arguments; the two address sets
// belong to the set being checked, and scan_sets empties them before each one.
struct SetPass {
  bool report = true;
  bool strict_pg0 = true;
  // The owners without members and the members some chain reached, by
  // address (sorted: orphans are looked for file by file, slot by slot).
  std::set<std::uint32_t> memberless, reached;
};

// The walk of one owner's set.
struct Chain {
  // True once a walk meets the member that the owner names as its opposite end. After a forward
  // walk this means the chain is whole and no backward walk is needed.
  bool end_reached = false;
  // The last good member met in each direction. If 1-2-3-4-5 is broken between 2 and 3, the
  // forward walk leaves 2 here and the backward walk leaves 3, and those are the two records to be
  // joined.
  std::uint32_t last_from_first = 0, last_from_last = 0;
  // Shared by both walks and not reset between them, so for a broken chain it is the sum of the
  // two parts.
  std::uint32_t count = 0;
  // Marks that something was found wrong with the set; scan_owner then prints it when the
  // verbosity is above 1.
  bool changed = false;
};

// Stricter than a plain option scan: an argument that matches no branch ends the pass with
// CMD_BAD_ARGUMENT. The order of tests matters, since "-nep" has to be recognised before the
// general "-n" branch rejects it.
Code parse_args_chkset(Eb& eb, SetPass& sp) {
  for (int i = 1; i < eb.params.argc; ++i) {
    const char* a = eb.params.argv[i];
    if (a == nullptr || a[0] == '\0') continue;
    bool bad = false;
    if (a[0] == '-' && a[1] == 'n' && a[2] == 'e' && a[3] == 'p') {
      sp.report = false;
    } else if (a[0] == '-' && a[1] == 'n') {
      bad = true;
    } else if (a[0] != '\0' && a[1] == 'z') {
      sp.strict_pg0 = false;
    } else if (a[0] == '-') {
      bad = true;
    } else if (std::strcmp(a, "kalvor") != 0) {
      std::printf("%s", kHelp);
      return report_plain(eb, CMD_BAD_ARGUMENT, "chkset.ParseArgsChkSet", "%s", "");
    }
    if (bad) {
      std::printf("%s %s", kUsage, kHelp);
      return report_plain(eb, CMD_BAD_ARGUMENT, "chkset.ParseArgsChkSet", "%s", "");
    }
  }
  return 0;
}

bool is_unique(const Eb& eb, std::uint16_t type) {
  return eb.rec_tab[type].kalrec != nullptr && eb.rec_tab[type].kalrec->unique != 0;
}

// A header that fails here stops the pass instead of being mended, because the chain checks that
// follow rely on the record's id and address. STOP_HEADERS is returned even when the report itself
// succeeds.
Code scan_record(Eb& eb, const SetPass& sp, const Record& rec) {
  int ok = 0;
  if (Code st = check_id_dba(eb, &ok, rec, sp.report); st != 0) return st;
  if (ok != 0) return 0;
  if (Code st = report_rec(eb, STOP_HEADERS, rec.dba, "chkset.ScanRecord", "%s", ""); st != 0) return st;
  return STOP_HEADERS;
}

// Whether the unique file holds exactly one live record; `why` says why not.
Code one_live(Eb& eb, int file, bool* sound, const char** why) {
  *sound = false;
  *why = "Number of records is not One";
  // nextslot 2 means that slot 1 is the one slot in use. With any other value the record is not
  // read, and the reason set above stands.
  if (eb.filedata_tab[static_cast<std::size_t>(file)].nextslot != 2) return 0;
  auto rec = std::make_unique<Record>();
  if (Code st = read_record(eb, *rec, make_dba(static_cast<std::uint32_t>(file), 1)); st != 0)
    return trace(eb, st, "chkset.TestUniqueRecord");
  *why = "Record Deleted";
  *sound = !id_deleted(rec->id);
  return 0;
}

// Looks at the owner's file first, then at the file of each unique member type. Any nonzero result
// makes scan_sets skip both the owner scan and the orphan search for this set.
Code test_unique_record(Eb& eb, const SetEnt& set, int owner_file) {
  const char* place = "chkset.TestUniqueRecord";
  Code status = 0;
  bool sound = true;
  const char* why = "";
  if (is_unique(eb, set.owner)) {
    if (Code st = one_live(eb, owner_file, &sound, &why); st != 0) return st;
    if (!sound) {
      if (Code st = report_file(eb, ERR_UNIQUE_EMPTY, owner_file, place, "%s", why); st != 0) return st;
      if (owner_file != static_cast<int>(kSystemFile)) return ERR_UNIQUE_EMPTY;
      if (Code st = report_file(eb, STOP_HEADERS, owner_file, place, "%s", why); st != 0) return st;
      return STOP_HEADERS;
    }
  }
  // All member types are examined even after one fails, so each empty file is reported.
  // STOP_HOSTNODE wins over ERR_UNIQUE_EMPTY whichever comes first: the latter is stored only
  // while status is still 0.
  for (std::uint16_t k = 0; k < set.mem_count; ++k) {
    const MemEnt& me = eb.mem_tab[static_cast<std::size_t>(set.first_mem + k)];
    if (!is_unique(eb, me.rec_type)) continue;
    const int mf = eb.rec_tab[me.rec_type].file;
    if (Code st = one_live(eb, mf, &sound, &why); st != 0) return st;
    if (sound) continue;
    if (Code st = report_file(eb, ERR_UNIQUE_EMPTY, owner_file, place, "%s", why); st != 0) return st;
    if (mf == 1) {
      if (Code st = report_file(eb, STOP_HOSTNODE, owner_file, place, "%s", why); st != 0) return st;
      status = STOP_HOSTNODE;
    } else if (status == 0) {
      status = ERR_UNIQUE_EMPTY;
    }
  }
  return status;
}

// One walk along the owner's chain, forwards from the first member or
// backwards from the last.
Code scan_link(Eb& eb, SetPass& sp, Record& owner, int set_pos, Chain& c, bool forward) {
  const char* place = forward ? "chkset.ScanLinkFromFirst" : "chkset.ScanLinkFromLast";
  // A reference into the Chain, so the same loop fills last_from_first or last_from_last according
  // to the direction. It is cleared at the start, and stays 0 if the walk meets no good member.
  std::uint32_t& last_sound = forward ? c.last_from_first : c.last_from_last;
  c.end_reached = false;
  last_sound = 0;
  auto mem = std::make_unique<Record>();
  int pos = -1, ok = 0;
  if (Code st = forward ? check_dlink_first(eb, &ok, owner, set_pos, *mem, &pos, sp.report)
                        : check_dlink_last(eb, &ok, owner, set_pos, *mem, &pos, sp.report);
      st != 0)
    return st;
  if (ok != 0) {
    const MemPtrs& m = mem->mems[static_cast<std::size_t>(pos)];
    // The first member must have no previous one and the last no next one. If that outward link is
    // set, the end is repaired and the member is read again, so that the loop works with the
    // stored links and not with the copy from before the repair.
    if ((forward ? m.prev : m.next) != 0) {
      c.changed = true;
      if (Code st = forward ? fix_first(eb, owner, set_pos, mem.get(), true)
                            : fix_last(eb, owner, set_pos, mem.get(), true);
          st != 0)
        return st;
      if (Code st = read_record(eb, *mem, mem->dba); st != 0) return trace(eb, st, place);
    }
  }
  // Taken before the walk changes anything. The target stays the end that the owner named at the
  // start, even though the owner is read again after each removal.
  const SetPtrs ends = owner.sets[static_cast<std::size_t>(set_pos)];
  const std::uint32_t other_end = forward ? ends.last : ends.first;
  std::set<std::uint32_t> met;
  while (ok != 0 && !c.end_reached) {
    if (Code st = scan_record(eb, sp, *mem); st != 0) return st;
    // A chain that comes round to a member again ends here: the rest of it
    // is treated as broken at that member.
    if (!met.insert(mem->dba).second) {
      if (Code st = report_rec(eb, IO_NDX_DUPLICATE, mem->dba, place, "%s", "Good Member"); st != 0) return st;
      break;
    }
    bool remove = false;
    // The end is recognised before the member itself is judged, so a deleted or bad member in that
    // place still counts as having reached the end.
    if (mem->dba == other_end) {
      c.end_reached = true;
      if ((forward ? mem->mems[static_cast<std::size_t>(pos)].next
                   : mem->mems[static_cast<std::size_t>(pos)].prev) != 0) {
        c.changed = true;
        if (forward) {
          if (Code st = report_rec(eb, ERR_LAST_NEXT_NOT_NULL, mem->dba, place, "owner: [%u:%u]",
                                   dba_file(owner.dba), dba_slot(owner.dba));
              st != 0)
            return st;
        } else {
          if (Code st = report_rec(eb, ERR_FIRST_PREV_NOT_NULL, mem->dba, place, "owner: [%u:%u]",
                                   dba_file(owner.dba), dba_slot(owner.dba));
              st != 0)
            return st;
        }
        if (Code st = read_record(eb, *mem, mem->dba); st != 0) return trace(eb, st, place);
        if (Code st = forward ? fix_last(eb, owner, set_pos, mem.get(), true)
                              : fix_first(eb, owner, set_pos, mem.get(), true);
            st != 0)
          return st;
      }
    }
    // A deleted member is taken out of the chain and left out of the count. It is put in reached
    // so that the orphan search does not take it up again.
    if (id_deleted(mem->id)) {
      if (sp.report) {
        if (Code st = report_rec(eb, ERR_MEM_DELETED, mem->dba, place, "owner: [%u:%u]", dba_file(owner.dba),
                                 dba_slot(owner.dba));
            st != 0)
          return st;
      }
      remove = true;
      sp.reached.insert(mem->dba);
    } else {
      int good = 0;
      if (Code st = check_memeber(eb, &good, *mem, pos, owner, sp.report); st != 0) return st;
      // The calendar rules look at a member once, whichever walk meets it first.
      bool dep_remove = false;
      if (good != 0 && sp.reached.count(mem->dba) == 0) {
        if (Code st = scan_mem_dep(eb, *mem, &dep_remove); st != 0) return st;
      }
      // A member that fails here, or that the calendar rules reject, is removed without being put
      // in reached. The orphan search therefore meets it later and can settle what becomes of it.
      if (good == 0) {
        std::printf(forward ? "check_member: member BAD\n" : "check_member: Member BAD\n");
        remove = true;
      } else if (dep_remove) {
        remove = true;
      } else if (!sp.reached.insert(mem->dba).second && forward) {
        // The forward walk stops at a member that is already in reached, for instance one on the
        // chain of an earlier owner. It is neither counted nor taken as the last sound member, so
        // the chain counts as broken just before it unless it was also the owner's far end.
        if (Code st = report_rec(eb, IO_NDX_DUPLICATE, mem->dba, place, "%s", "Good Member"); st != 0) return st;
        break;
      } else {
        ++c.count;
        last_sound = mem->dba;
      }
    }
    show_progress(&eb, 1);
    // Stepping on overwrites mem and pos with the neighbour, yet a removal still needs the current
    // member. The step comes before the removal because the link to the neighbour has to be
    // followed while it is still in place.
    auto saved = std::make_unique<Record>(*mem);
    const int saved_pos = pos;
    if (c.end_reached) ok = 0;
    else if (Code st = forward ? check_dlink_next(eb, &ok, *mem, &pos, set_pos, sp.report)
                               : check_dlink_prev(eb, &ok, *mem, &pos, set_pos, sp.report);
             st != 0)
      return st;
    if (remove) {
      c.changed = true;
      if (Code st = remove_member(eb, *saved, saved_pos, &owner, set_pos); st != 0) return st;
      // Removing a member can alter the owner's ends and the neighbour's links, so both copies are
      // refreshed. Going on with the old ones would test links that no longer hold.
      if (Code st = read_record(eb, owner, owner.dba); st != 0) return trace(eb, st, place);
      if (ok != 0) {
        if (Code st = read_record(eb, *mem, mem->dba); st != 0) return trace(eb, st, place);
      }
    }
  }
  return 0;
}

// Prints and changes nothing; the link checks are called with reporting off. The met set ends a
// walk on a chain that runs in a circle. The backward listing follows when the forward one did not
// finish at the owner's last member, so a broken set may show some members twice.
void print_set(Eb& eb, const Record& owner, int set_pos) {
  std::printf("Set Owner: %s (setno = %u)\n", record_str(eb, owner).c_str(), static_cast<unsigned>(set_pos));
  auto mem = std::make_unique<Record>();
  int pos = -1, ok = 0;
  if (check_dlink_first(eb, &ok, owner, set_pos, *mem, &pos, false) != 0) return;
  std::set<std::uint32_t> met;
  std::uint32_t reached = 0;
  while (ok != 0 && met.insert(mem->dba).second) {
    std::printf("Member: %s (setno = %u)\n", record_str(eb, *mem).c_str(), static_cast<unsigned>(set_pos));
    reached = mem->dba;
    if (check_dlink_next(eb, &ok, *mem, &pos, set_pos, false) != 0) return;
  }
  if (reached == owner.sets[static_cast<std::size_t>(set_pos)].last) return;
  met.clear();
  if (check_dlink_last(eb, &ok, owner, set_pos, *mem, &pos, false) != 0) return;
  while (ok != 0 && met.insert(mem->dba).second) {
    std::printf("Member: %s (setno = %u)\n", record_str(eb, *mem).c_str(), static_cast<unsigned>(set_pos));
    if (check_dlink_prev(eb, &ok, *mem, &pos, set_pos, false) != 0) return;
  }
}

// Checks one owner in a fixed order: its two end pointers, the walk or walks, the repair of a
// broken chain, the memberless test, and last the count. The count has to come last because it is
// compared with what the walks found and with the owner as the repairs left it.
Code scan_owner(Eb& eb, SetPass& sp, Record& owner, int set_pos, const SetEnt& set) {
  const char* place = "chkset.ScanOwner";
  Chain c;
  int first_ok = 0, last_ok = 0;
  if (Code st = check_first_dba(eb, &first_ok, owner, set_pos, sp.report); st != 0) return st;
  if (Code st = check_last_dba(eb, &last_ok, owner, set_pos, sp.report); st != 0) return st;
  const SetPtrs p = owner.sets[static_cast<std::size_t>(set_pos)];
  // A null end gives nothing to walk from, whatever the check said about it. With both ends null
  // neither walk runs, and the owner goes on to the memberless test.
  if (p.first == 0) first_ok = 0;
  if (p.last == 0) last_ok = 0;
  bool forward_end = false;
  if (first_ok != 0) {
    if (Code st = scan_link(eb, sp, owner, set_pos, c, true); st != 0) return st;
    forward_end = c.end_reached;
  }
  std::uint32_t from_first = c.last_from_first;
  // A whole chain costs one walk. The second runs when the first could not start or stopped short
  // of the last member, and it adds its members to the same count.
  if (!forward_end && last_ok != 0) {
    c.changed = true;
    if (Code st = scan_link(eb, sp, owner, set_pos, c, false); st != 0) return st;
  }
  // Reports an end pointer of the owner that is unusable although the walk from the other end
  // found good members. The old pointer value is printed from the copy taken before the walks.
  if (from_first != 0 && last_ok == 0) {
    if (Code st = report_rec(eb, ERR_CHAIN_OWNER_LAST, owner.dba, place, "%s", dba_str(p.last).c_str()); st != 0)
      return st;
    c.changed = true;
  } else if (c.last_from_last != 0 && first_ok == 0) {
    if (Code st = report_rec(eb, ERR_CHAIN_OWNER_FIRST, owner.dba, place, "%s", dba_str(p.first).c_str()); st != 0)
      return st;
    c.changed = true;
  }
  // Uses the end pointers as they were before the walks. An end that was set but led to no good
  // member is cleared by passing a null member, and after that the surviving parts are joined.
  if (eb.params.fix && !forward_end) {
    if (p.first != 0 && (first_ok == 0 || from_first == 0)) {
      if (Code st = fix_first(eb, owner, set_pos, nullptr, true); st != 0) return st;
    }
    if (p.last != 0 && (last_ok == 0 || c.last_from_last == 0)) {
      if (Code st = fix_last(eb, owner, set_pos, nullptr, true); st != 0) return st;
    }
    // Both parts are handed over with the total count. For 1-2-3-4-5 broken between 2 and 3, a is
    // 2, b is 3 and the count is 5. If one walk found nothing, its place is null and the other
    // part is all that is left of the set.
    if (from_first != 0 || c.last_from_last != 0) {
      auto a = std::make_unique<Record>();
      auto b = std::make_unique<Record>();
      if (from_first != 0) {
        if (Code st = read_record(eb, *a, from_first); st != 0) return trace(eb, st, place);
      }
      if (c.last_from_last != 0) {
        if (Code st = read_record(eb, *b, c.last_from_last); st != 0) return trace(eb, st, place);
      }
      print_msg(&eb, 2, "\nRejoining chains (link broken)");
      if (from_first != 0 && c.last_from_last != 0)
        print_msg(&eb, 2, " End of first chain: %s, End of last chain: %s", dba_str(from_first).c_str(),
                  dba_str(c.last_from_last).c_str());
      else if (from_first != 0)
        print_msg(&eb, 2, " End of first chain: %s, No last chain", dba_str(from_first).c_str());
      else print_msg(&eb, 2, " No first chain, End of last chain: %s", dba_str(c.last_from_last).c_str());
      // fix_first and fix_last may just have changed the owner, so it is read afresh before the
      // join and again after it. The tests below then see the ends and count now stored.
      if (Code st = read_record(eb, owner, owner.dba); st != 0) return trace(eb, st, place);
      if (Code st = fix_rejoin_set(eb, owner, set_pos, from_first != 0 ? a.get() : nullptr,
                                   c.last_from_last != 0 ? b.get() : nullptr, c.count);
          st != 0)
        return st;
      if (Code st = read_record(eb, owner, owner.dba); st != 0) return trace(eb, st, place);
    }
  }
  // The current ends are used here and not the earlier copy, so a set whose last member was
  // removed during the walk is also seen as empty.
  const SetPtrs now = owner.sets[static_cast<std::size_t>(set_pos)];
  if (now.first == 0 && now.last == 0) {
    const bool must = set.kalset != nullptr && set.kalset->must_have_members != 0;
    // In fix mode nothing is reported yet, since the orphan search may still give this owner a
    // member; recover_orphans reports and deletes those left empty. Owners in file 0 and owners in
    // slot 1 are exempt from this report.
    if (must && dba_file(owner.dba) != kSystemFile && dba_slot(owner.dba) != 1 && !eb.params.fix) {
      if (Code st = report_rec(eb, ERR_OWNER_MEMBERLESS, owner.dba, place, "%s", ""); st != 0) return st;
      c.changed = true;
    }
    if (!sp.memberless.insert(owner.dba).second)
      return report_plain(eb, IO_NDX_DUPLICATE, place, "%s", "Memberless Owner Index");
  }
  // Compares the stored count with the members found: 7 stored and 5 walked gives an error and a
  // call to fix_count. An owner without members is covered too, as its count should be 0.
  if (c.count != owner.sets[static_cast<std::size_t>(set_pos)].count) {
    c.changed = true;
    if (Code st = report_rec(eb, ERR_SET_COUNT, owner.dba, place, "Count is %u; Should be %u ",
                             owner.sets[static_cast<std::size_t>(set_pos)].count, c.count);
        st != 0)
      return st;
    if (Code st = fix_count(eb, owner, set_pos, c.count); st != 0) return st;
    // The write depends on the record's own changed mark as well as on fix mode, so a check
    // without fixing does not write the count back.
    if (owner.changed && eb.params.fix) {
      if (Code st = write_back(eb, owner); st != 0) return trace(eb, st, place);
    }
  }
  if (eb.params.verbosity > 1 && c.changed) print_set(eb, owner, set_pos);
  return 0;
}

// Decides what becomes of a live member that no chain reached. It is put back if its owner is
// sound and accepts it, or if it is a unique record that has an owner to go to. Otherwise it is
// passed to delete_owner when the set demands an owner, or else its leftover owner and links are
// dealt with.
Code recover_orphaned_member(Eb& eb, SetPass& sp, Record& mem, int set_pos) {
  const char* place = "chkset.RecoverOrphanedMember";
  const int m = get_mem_num(eb, mem.id, set_pos);
  // A negative position means that this record type has no place in the set. A file can hold
  // several types, so such records are simply passed over.
  if (m < 0) return 0;
  const int set = mem_set(eb, id_type(mem.id), m);
  const SetEnt* se = set >= 0 ? &eb.set_tab[static_cast<std::size_t>(set)] : nullptr;
  const bool needs_owner = se != nullptr && se->kalset != nullptr && se->kalset->members_need_owner != 0;
  // A copy of the links as first read, so the decisions further down do not depend on what the
  // calls in between do to the record.
  const MemPtrs mp = mem.mems[static_cast<std::size_t>(m)];
  auto owner = std::make_unique<Record>();
  bool add_back = false;
  if (mp.owner != 0) {
    int ok = 0;
    if (Code st = check_owner_dba(eb, &ok, mem, m, true); st != 0) return st;
    if (ok != 0) {
      if (Code st = read_record(eb, *owner, mp.owner); st != 0) return trace(eb, st, "read owner");
      if (Code st = scan_record(eb, sp, *owner); st != 0) return st;
      if (id_deleted(owner->id)) {
        if (sp.report) {
          if (Code st = report_rec(eb, ERR_OWNER_DELETED, mem.dba, place, "owner: [%u:%u]", dba_file(mp.owner),
                                   dba_slot(mp.owner));
              st != 0)
            return st;
        }
      } else {
        int good = 0;
        if (Code st = check_memeber(eb, &good, mem, m, *owner, sp.report); st != 0) return st;
        bool dep_remove = false;
        if (good != 0) {
          if (Code st = scan_mem_dep(eb, mem, &dep_remove); st != 0) return st;
        }
        // A good link is not enough: a member that the calendar rules want removed is not put back
        // on the chain.
        add_back = good != 0 && !dep_remove;
      }
    }
  }
  if (!add_back && is_unique(eb, id_type(mem.id))) {
    std::printf("Adding unique to set\n");
    // A record of type 16 is given to record 1 of file 0, whatever owner it names. Other unique
    // records need a stored owner whose file number is in range, and without one they are left as
    // they are.
    if (id_type(mem.id) == kHostNodeType) {
      if (Code st = read_record(eb, *owner, make_dba(kSystemFile, 1)); st != 0)
        return trace(eb, st, "Reading SystemRecord");
      if (Code st = report_rec(eb, ERR_MEM_OWNERLESS, mem.dba, place, "%s", "Unique Record: Hostnode record");
          st != 0)
        return st;
    } else if (mp.owner == 0 || dba_file(mp.owner) >= eb.n_files) {
      return 0;
    }
    add_back = true;
  }
  if (add_back) {
    if (Code st = report_rec(eb, ERR_MEM_NO_SET, mem.dba, place, "owner: [%u:%u]", dba_file(owner->dba),
                             dba_slot(owner->dba));
        st != 0)
      return st;
    // The owner's place for the set comes from the set table; set_pos was used above to find the
    // member's place. It serves as a fallback when no set entry was found.
    const int owner_pos = se != nullptr ? se->owner_pos : set_pos;
    if (Code st = add_member(eb, *owner, owner_pos, mem, true); st != 0) return st;
    // This owner has a member again. If it stayed in the list, the deletion loop in
    // recover_orphans would remove it along with the truly empty ones.
    if (eb.params.fix) sp.memberless.erase(owner->dba);
    return 0;
  }
  if (eb.params.verbosity > 1) std::printf("Orphaned Member: %s\n", record_str(eb, mem).c_str());
  // Where the set requires an owner, the member cannot stay without one, so it goes to
  // delete_owner and its links are not treated separately.
  if (needs_owner) {
    if (sp.report) {
      if (Code st = report_rec(eb, ERR_MEM_OWNERLESS, mem.dba, place, "%s", ""); st != 0) return st;
    }
    return delete_owner(eb, mem);
  }
  // The owner pointer leads nowhere useful and is dropped first. Links to neighbours may remain,
  // and then the member is unhooked as well, with no owner passed along.
  if (mp.owner != 0) {
    if (Code st = report_rec(eb, ERR_MEM_OWNERLESS, mem.dba, place, "%s", "Null Owner"); st != 0) return st;
    if (Code st = set_ownerless(eb, mem, m); st != 0) return st;
    if (mp.prev != 0 || mp.next != 0) return remove_member(eb, mem, m, nullptr, set_pos);
    return 0;
  }
  // No owner and no neighbours is a proper state for a member of a set that does not require an
  // owner, so nothing is reported.
  if (mp.prev == 0 && mp.next == 0) return 0;
  if (sp.report) return report_rec(eb, ERR_MEM_OWNERLESS_LINKED, mem.dba, place, "%s", "");
  return remove_member(eb, mem, m, nullptr, set_pos);
}

// Every live slot of `file` from `from` to `to` that no chain reached.
Code orphans_in(Eb& eb, SetPass& sp, int file, std::uint32_t from, std::uint32_t to, int set_pos, Record& rec) {
  for (std::uint32_t s = from; s <= to && s <= RNO_MASK; ++s) {
    const std::uint32_t dba = make_dba(static_cast<std::uint32_t>(file), s);
    // Tested before the read, so members already found on a chain cost no file access. In a
    // healthy set this passes over nearly all of them.
    if (sp.reached.count(dba) != 0) continue;
    if (Code st = read_record(eb, rec, dba); st != 0) return trace(eb, st, "chkset.RecoverOrphans");
    bool null = false;
    if (Code st = record_is_null(eb, &null, rec); st != 0) return st;
    if (null) continue;
    if (Code st = scan_record(eb, sp, rec); st != 0) return st;
    if (id_deleted(rec.id)) continue;
    if (Code st = recover_orphaned_member(eb, sp, rec, set_pos); st != 0) return st;
  }
  return 0;
}

// Must run after every owner of the set has been scanned, because reached and memberless are
// complete only then. Members are looked at before the empty owners are deleted, so that an owner
// can be refilled first.
Code recover_orphans(Eb& eb, SetPass& sp, int set_pos, const SetEnt& set) {
  const char* place = "chkset.RecoverOrphans";
  print_msg(&eb, 1, "* Checking for ownerless members...");
  auto rec = std::make_unique<Record>();
  // A set of file numbers, because several member types may share a file. Scanning such a file
  // twice would offer the same orphans for recovery twice.
  std::set<int> files;
  for (std::uint16_t k = 0; k < set.mem_count; ++k)
    files.insert(eb.rec_tab[eb.mem_tab[static_cast<std::size_t>(set.first_mem + k)].rec_type].file);
  for (int f : files) {
    const std::uint32_t next = eb.filedata_tab[static_cast<std::size_t>(f)].nextslot;
    // Below 2 there is no record in the file. Leaving here also keeps next - 1 from wrapping when
    // nextslot is 0.
    if (next < 2) continue;
    if (Code st = orphans_in(eb, sp, f, 1, next - 1, set_pos, *rec); st != 0) return st;
  }
  print_msg(&eb, 2, "Done.");
  if (eb.params.fix && set.kalset != nullptr && set.kalset->must_have_members != 0) {
    print_msg(&eb, 1, "* Deleting all memberless owners...");
    for (std::uint32_t dba : sp.memberless) {
      if (Code st = read_record(eb, *rec, dba); st != 0) return trace(eb, st, place);
      // Entries may have been deleted since they were noted, so each is read again and checked.
      // Unique records are kept even when they own nothing.
      if (id_deleted(rec->id) || is_unique(eb, id_type(rec->id))) continue;
      if (eb.params.verbosity > 1) std::printf("Member: %s\n", record_str(eb, *rec).c_str());
      if (Code st = report_rec(eb, ERR_OWNER_NO_MEMBERS, dba, place, "%s", ""); st != 0) return st;
      if (Code st = delete_rec(eb, *rec, true); st != 0) return st;
    }
    print_msg(&eb, 2, "Done.");
    if (sp.memberless.empty()) print_msg(&eb, 2, "No memberless owners.");
  }
  return 0;
}

// Takes the sets one at a time in the order of make_set_list. For each it checks page zero of the
// owner file, tests the unique records, scans every owner and then looks for orphans. The first
// nonzero status ends the loop after the summary of that set is printed.
Code scan_sets(Eb& eb, SetPass& sp) {
  std::vector<std::uint16_t> order;
  if (Code st = make_set_list(eb, &order); st != 0) return st;
  std::int64_t total = 0;
  // Counts owner slots once per set, so a file that owns three sets is counted three times, just
  // as the loop below goes through it three times.
  for (const SetEnt& s : eb.set_tab) {
    const std::int64_t n = eb.filedata_tab[eb.rec_tab[s.owner].file].nextslot;
    total += n > 0 ? n - 1 : 0;
  }
  eb.params.progress_total = total;
  Code status = 0;
  auto rec = std::make_unique<Record>();
  for (std::size_t i = 0; i < order.size() && status == 0; ++i) {
    const std::uint16_t si = order[i];
    const SetEnt& set = eb.set_tab[si];
    const int of = eb.rec_tab[set.owner].file;
    const int set_pos = set.owner_pos;
    int ok = 0;
    if (Code st = check_pg0(eb, &ok, of, true); st != 0) return st;
    if (ok == 0) {
      if (sp.strict_pg0) return trace(eb, STOP_NEXTSLOT, "chkset.ScanSets");
      print_msg(&eb, 1, "\n!!!! Ignoring page zero corruption:checking records in file !!!!\n\n");
    }
    // Both lists hold for one set only. A member reached in the previous set may still be an
    // orphan in this one, and an owner may be empty in one set and full in another.
    sp.memberless.clear();
    sp.reached.clear();
    const std::uint32_t next = eb.filedata_tab[static_cast<std::size_t>(of)].nextslot;
    const unsigned long used = next > 0 ? next - 1 : 0;
    int last_mem_file = of;
    if (set.mem_count > 0)
      last_mem_file =
          eb.rec_tab[eb.mem_tab[static_cast<std::size_t>(set.first_mem + set.mem_count - 1)].rec_type].file;
    const std::uint32_t mnext = eb.filedata_tab[static_cast<std::size_t>(last_mem_file)].nextslot;
    const unsigned long mused = mnext > 0 ? mnext - 1 : 0;
    print_msg(&eb, 1, "\n%s\n", dash_line().c_str());
    print_msg(&eb, 1, "Set: %s (%u), File: %s (%u), %lu record%s in owner file.", set.name.c_str(),
              static_cast<unsigned>(si), eb.file_tab[static_cast<std::size_t>(of)].name.c_str(),
              static_cast<unsigned>(of), used, used == 1 ? "" : "s");
    print_msg(&eb, 1, "%lu member%s in %u member file%s.\n", mused, mused == 1 ? "" : "s",
              static_cast<unsigned>(set.mem_count), set.mem_count == 1 ? "" : "s");
    print_msg(&eb, 1, "* Scanning sets ...");
    // A nonzero result keeps the owner loop from starting and skips the orphan search, while the
    // summary lines are still printed.
    status = test_unique_record(eb, set, of);
    for (std::uint32_t s = 1; s < next && s <= RNO_MASK && status == 0; ++s) {
      show_progress(&eb, 1);
      if (Code st = read_record(eb, *rec, make_dba(static_cast<std::uint32_t>(of), s)); st != 0)
        return trace(eb, st, "chkset.ScanSets");
      bool null = false;
      if (Code st = record_is_null(eb, &null, *rec); st != 0) return st;
      if (null) continue;
      status = scan_record(eb, sp, *rec);
      // An owner file may hold other record types too. Their headers are checked like the rest,
      // but only live records of the owner type have a chain to walk for this set.
      if (status == 0 && !id_deleted(rec->id) && id_type(rec->id) == set.owner)
        status = scan_owner(eb, sp, *rec, set_pos, set);
    }
    print_msg(&eb, 2, "* Finished scanning sets\n");
    if (status == 0) status = recover_orphans(eb, sp, set_pos, set);
    const FileData& ofd = eb.filedata_tab[static_cast<std::size_t>(of)];
    // The summary names the file of the first member type; a set without member types falls back
    // to the owner file, which keeps the lookup valid.
    const int mf = set.mem_count > 0 ? eb.rec_tab[eb.mem_tab[set.first_mem].rec_type].file : of;
    const FileData& mfd = eb.filedata_tab[static_cast<std::size_t>(mf)];
    const std::string hashes(kHashLine, '#');
    std::printf("%s\n", hashes.c_str());
    std::printf("Owner: %u; fixed_flag: %u; has_errors: %u\n", static_cast<unsigned>(of),
                static_cast<unsigned>(ofd.fixed), static_cast<unsigned>(ofd.has_errors));
    std::printf("Member: %u fixed_flag: %u, has_members: %u\n", static_cast<unsigned>(mf),
                static_cast<unsigned>(mfd.fixed), static_cast<unsigned>(mfd.has_errors));
    std::printf("%s\n", hashes.c_str());
    ++eb.count.files;
  }
  return status;
}

}  // namespace

int main_chkset(int argc, char** argv) {
  std::unique_ptr<Eb> eb;
  InitOptions options;
  // Has to be set before init, which receives the options.
  options.scan_all = false;
  Code st = init(&eb, argc, argv, kUsage, kHelp, options);
  SetPass sp;
  // Arguments are judged before init_open, so a bad one ends the pass before that step. Each later
  // step runs only while st is 0, and end_prog is called in every case and takes over the Eb.
  if (st == 0) st = parse_args_chkset(*eb, sp);
  if (st == 0) st = init_open(*eb);
  if (st == 0) st = init_dep(*eb);
  if (st == 0) st = check_freespace(*eb);
  if (st == 0) st = scan_sets(*eb, sp);
  return end_prog(std::move(eb), st);
}

}  // namespace dbfix
