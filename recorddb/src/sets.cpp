// Sets: connecting and disconnecting members, stepping through them, and
// the stamps remembered with the currency.
//
// Every pointer read from a slot is checked before it is followed (address
// range, a live slot holding that address, a member or owner type of the
// set), and neighbours must point back: a damaged chain gives -6 or -901,
// never a read outside the files or an endless walk. The slots an operation
// changes are all read and checked before the first byte of them changes.
#include <cstring>

#include "dberr.h"
#include "numbers.h"
#include "recfcns.h"
#include "recorddb/records.h"
#include "task.h"

namespace rdb {

namespace {

bool set_timestamped(std::int32_t set) { return (set_entry(set).flags & SET_TIMESTAMPED) != 0; }

// A set pointer lives in the owner's slot, so a set's stamp is taken from the file of the owner
// type, not that of the member.
std::int32_t owner_file(std::int32_t set) { return record_entry(set_entry(set).owner).file; }

// Records an outcome in the task context and returns it unchanged. Expected results such as
// DB_END_OF_SET go this way, while errors go through dberr.
[[nodiscard]] DB_STATUS set_status(DB_STATUS st) {
  cur()->status = st;
  return st;
}

// Pins a set's owner and reads its set pointer; an owner of another type
// means the currency is inconsistent.
[[nodiscard]] DB_STATUS pin_owner(std::int32_t set, DB_ADDRESS owner, PinnedSlot& slot, SetPointer* sp,
                                  const char* module) {
  DB_STATUS st = pin_live(slot, owner);
  if (st != 0) return st;
  std::int32_t type = -1;
  st = slot_record_type(slot.data(), &type);
  if (st != 0) return st;
  // The out-parameter sp is filled only after this type check, because the set pointer is looked
  // up by the set's owner type.
  if (type != set_entry(set).owner) return dberr(DBE_SYSTEM, module, __LINE__);
  return rec_get_set_ptr(set, slot.data(), sp);
}

// Pins a member that a chain names and reads its member pointer; it must
// belong to `owner`.
[[nodiscard]] DB_STATUS pin_linked(std::int32_t set, DB_ADDRESS addr, DB_ADDRESS owner, PinnedSlot& slot,
                                   MemberPointer* mp, const char* module) {
  // The address comes out of another slot or a set pointer, so it is checked before the slot is
  // pinned.
  DB_STATUS st = check_member_link(addr, set);
  if (st != 0) return st;
  st = slot.pin(addr);
  if (st != 0) return st;
  st = rec_get_member_ptr(set, slot.data(), mp);
  if (st != 0) return st;
  // A chain of this owner led here, so a different owner means damage. That is unlike a member
  // taken from the currency, which may have been moved since and gives DB_OTHER_OWNER.
  if (mp->owner != owner) return dberr(DBE_SYSTEM, module, __LINE__);
  return 0;
}

// Refreshes the stamp remembered for a set's current member. With address 0 the old stamp stays.
// The read may change the task's status, so callers set their own status afterwards.
void remember_member(std::int32_t set, DB_ADDRESS member) {
  TASK_CONTEXT* ctx = cur();
  if (ctx->tables.timestamped_records && member != 0) {
    // A stamp that cannot be read stays as it was.
    (void)record_update_stamp(member, &ctx->member_stamps[static_cast<std::size_t>(set)]);
  }
}

}  // namespace

// ------------------------------------------------------------------ stamps

[[nodiscard]] DB_STATUS record_update_stamp(DB_ADDRESS addr, std::int32_t* stamp) {
  // The result is stored only after both checks have passed, so a caller's earlier value survives
  // a failure; remember_member relies on this. A record type without timestamps gives 0.
  UnlockedReads unlocked;
  std::byte* slot = nullptr;
  DB_STATUS st = read_live(addr, &slot);
  if (st != 0) return st;
  std::int32_t type = -1;
  st = slot_record_type(slot, &type);
  if (st != 0) return st;
  *stamp = (record_entry(type).flags & REC_TIMESTAMPED) ? get_i32(slot + kSlotUpdateStamp) : 0;
  return set_status(0);
}

// Reads the stamp kept in the owner's set pointer, or gives 0 for a set without timestamps. If the
// owner cannot be read, *stamp is left alone; if only its set pointer cannot be read, *stamp is
// already 0.
[[nodiscard]] DB_STATUS set_stored_stamp(std::int32_t set, DB_ADDRESS owner, std::int32_t* stamp) {
  UnlockedReads unlocked;
  std::byte* slot = nullptr;
  DB_STATUS st = read_live(owner, &slot);
  if (st != 0) return st;
  *stamp = 0;
  if (set_timestamped(set)) {
    SetPointer sp;
    st = rec_get_set_ptr(set, slot, &sp);
    if (st != 0) return st;
    *stamp = sp.stamp;
  }
  return set_status(0);
}

// Brings current_timestamp in line with current_record, so it must run after current_record has
// been changed. No current record, or one whose stamp cannot be read, gives 0.
void refresh_current_stamp() {
  TASK_CONTEXT* ctx = cur();
  if (!ctx->tables.timestamped_records) return;
  std::int32_t stamp = 0;
  if (ctx->current_record != 0 && record_update_stamp(ctx->current_record, &stamp) != 0) stamp = 0;
  ctx->current_timestamp = stamp;
  // A failed read above may have left its error in the status. It is dropped here, since the
  // missing stamp was already replaced by 0.
  ctx->status = 0;
}

// ------------------------------------------------------------------- order

int sort_fields_compare(std::int32_t set, const std::byte* first, const std::byte* second) {
  // The two slots may hold different member types of the set, so each is matched to its own member
  // entry, and the sort fields are then paired by position. The sign of the result is that of the
  // first pair that differs.
  const TASK_CONTEXT* ctx = cur();
  const SET_ENTRY& s = set_entry(set);
  const MEMBER_ENTRY* a = nullptr;
  const MEMBER_ENTRY* b = nullptr;
  std::int32_t ta = -1, tb = -1;
  // There is no way to report an error from here: a slot whose type cannot be read, or is no
  // member of the set, compares as equal.
  if (slot_record_type(first, &ta) != 0 || slot_record_type(second, &tb) != 0) return 0;
  for (std::int16_t m = 0; m < s.member_count; ++m) {
    const MEMBER_ENTRY& me = ctx->tables.members[static_cast<std::size_t>(s.first_member + m)];
    if (me.record == ta) a = &me;
    if (me.record == tb) b = &me;
  }
  if (a == nullptr || b == nullptr) return 0;
  // Only the positions both types have are compared. With 3 sort fields against 2, the third is
  // ignored, and records alike in the first two count as equal.
  const std::int16_t n = a->sort_count < b->sort_count ? a->sort_count : b->sort_count;
  for (std::int16_t i = 0; i < n; ++i) {
    const FIELD_ENTRY& fa = field_entry(ctx->tables.sorts[static_cast<std::size_t>(a->first_sort + i)].field);
    const FIELD_ENTRY& fb = field_entry(ctx->tables.sorts[static_cast<std::size_t>(b->first_sort + i)].field);
    // Each value is found at its own type's offset, but both are compared by the first type's
    // field entry, so paired sort fields have to be of the same kind.
    const int c = field_compare(&fa, first + fa.offset, second + fb.offset);
    if (c != 0) return c;
  }
  return 0;
}

// ----------------------------------------------------------------- connect

[[nodiscard]] DB_STATUS set_connect(std::int32_t set) {
  // Links the current record into the chain of the set's current owner. The new pointers are
  // worked out in local copies (nm, sp, before_mp, after_mp) and put into the slots only after all
  // checks have passed.
  constexpr const char* kModule = "CONNECT";
  TASK_CONTEXT* ctx = cur();
  const SET_ENTRY& s = set_entry(set);
  const auto si = static_cast<std::size_t>(set);
  const DB_ADDRESS rec_addr = ctx->current_record;
  if (rec_addr == 0) return dberr(DBE_NO_CURRENT, kModule, __LINE__);
  const DB_ADDRESS owner = ctx->current_owners[si];
  if (owner == 0) return dberr(DBE_NO_OWNER, kModule, __LINE__);

  PinnedSlot rec, own;
  DB_STATUS st = pin_live(rec, rec_addr);
  if (st != 0) return st;
  st = pin_live(own, owner);
  if (st != 0) return st;
  MemberPointer nm;
  st = rec_get_member_ptr(set, rec.data(), &nm);
  if (st != 0) return st;
  // A nonzero owner is what marks a record as connected. Linking it again would overwrite its
  // pointers while its old neighbours still named it.
  if (nm.owner != 0) return dberr(kErrAlreadyOwned, kModule, __LINE__);
  std::int32_t owner_type = -1;
  st = slot_record_type(own.data(), &owner_type);
  if (st != 0) return st;
  if (owner_type != s.owner) return dberr(DBE_SYSTEM, kModule, __LINE__);
  SetPointer sp;
  st = rec_get_set_ptr(set, own.data(), &sp);
  if (st != 0) return st;
  // Both neighbours start as 0, which is already right for the only member of a set; the branches
  // below fill in those that exist.
  nm = MemberPointer{owner, 0, 0};
  // An empty set says so in all three words.
  if ((sp.first == 0) != (sp.last == 0) || (sp.first == 0) != (sp.count == 0) || sp.count < 0) {
    // For example, first and last set with a count of 0 is refused, and so is a first member
    // without a last one.
    return dberr(DBE_SYSTEM, kModule, __LINE__);
  }

  // The member the new one goes after (before) and the one it goes before
  // (after), when there are such.
  PinnedSlot before, after;
  MemberPointer before_mp, after_mp;
  if (sp.first == 0) {
    // With no other member the order does not matter, and neither neighbour gets pinned.
    sp.first = sp.last = rec_addr;
  } else {
    // The set's order is reduced to two cases: 'a', 'd' and 'l' choose a member to follow and
    // become 'n', and 'n' without such a member becomes 'f'.
    char order = static_cast<char>(s.order);
    DB_ADDRESS cm = ctx->current_members[si];
    if (order == 'a' || order == 'd') {
      // Ahead of the first member the new one does not order after, so that
      // it lands before the members equal to it.
      DB_ADDRESS m = sp.first, prev = 0;
      bool placed = false;
      for (std::int32_t steps = 0; m != 0; ++steps) {
        // Bounds the walk by the stored count: with a count of 3, reaching a fourth member is an
        // error, so a chain that loops cannot hold the call.
        if (steps >= sp.count) return dberr(DBE_SYSTEM, kModule, __LINE__);
        st = check_member_link(m, set);
        if (st != 0) return st;
        std::byte* ms = nullptr;
        // The slot is read without a pin, so ms is used only within this pass; just the addresses
        // m and prev are carried to the next one.
        st = dio_read_slot(m, false, &ms);
        if (st != 0) return st;
        MemberPointer mp;
        st = rec_get_member_ptr(set, ms, &mp);
        if (st != 0) return st;
        if (mp.owner != owner || mp.prev != prev) return dberr(DBE_SYSTEM, kModule, __LINE__);
        const int c = sort_fields_compare(set, rec.data(), ms);
        // Take keys 10, 20, 20, 30 in order 'a' and a new 20. Against 10 the result is positive
        // and the walk goes on; against the first 20 it is 0 and the walk stops with prev at 10,
        // so the new record goes between those two.
        if (order == 'a' ? c <= 0 : c >= 0) {
          placed = true;
          break;
        }
        prev = m;
        m = mp.next;
      }
      // Having passed every member without finding a place, the walk must have ended on the member
      // the set pointer calls last.
      if (!placed && prev != sp.last) return dberr(DBE_SYSTEM, kModule, __LINE__);
      // This is 0 when the new record belongs ahead of the first member, which turns 'n' into 'f'
      // below.
      cm = prev;
      ctx->current_members[si] = cm;
      order = 'n';
    } else if (order == 'l') {
      cm = sp.last;
      ctx->current_members[si] = cm;
      order = 'n';
    }
    if (order == 'n' && cm == 0) order = 'f';
    if (order == 'n') {
      st = check_member_link(cm, set);
      if (st != 0) return st;
      st = before.pin(cm);
      if (st != 0) return st;
      st = rec_get_member_ptr(set, before.data(), &before_mp);
      if (st != 0) return st;
      // The current member may have been disconnected or moved to another owner since it became
      // current. The currency is cleared and no slot is changed.
      if (before_mp.owner != owner) {
        ctx->current_members[si] = 0;
        return set_status(DB_OTHER_OWNER);
      }
      // Following a member that names itself would pin one slot as both before and after, and the
      // second copy written would undo the first.
      if (before_mp.next == cm) return dberr(DBE_SYSTEM, kModule, __LINE__);
      // Putting B after A in A, C gives B the neighbours A and C, sets A's next to B and, further
      // down, C's prev to B.
      nm.prev = cm;
      nm.next = before_mp.next;
      before_mp.next = rec_addr;
      // No next member means cm ends the chain; the set pointer has to agree before its last is
      // moved to the new record.
      if (nm.next == 0) {
        if (sp.last != cm) return dberr(DBE_SYSTEM, kModule, __LINE__);
        sp.last = rec_addr;
      } else {
        st = pin_linked(set, nm.next, owner, after, &after_mp, kModule);
        if (st != 0) return st;
        if (after_mp.prev != cm) return dberr(DBE_SYSTEM, kModule, __LINE__);
        after_mp.prev = rec_addr;
      }
    } else if (order == 'f') {
      st = pin_linked(set, sp.first, owner, after, &after_mp, kModule);
      if (st != 0) return st;
      // The first member must have nothing ahead of it. The set's last stays as it is, since the
      // set already had a member.
      if (after_mp.prev != 0) return dberr(DBE_SYSTEM, kModule, __LINE__);
      nm.next = sp.first;
      after_mp.prev = rec_addr;
      sp.first = rec_addr;
    } else {
      return dberr(DBE_SYSTEM, kModule, __LINE__);
    }
  }

  // Every slot is prepared before any is changed, so a refusal here returns with the whole chain
  // as it was. Neighbours that do not exist were never pinned and are skipped.
  for (PinnedSlot* p : {&before, &after, &own, &rec}) {
    if (!p->pinned()) continue;
    st = p->prepare_write();
    if (st != 0) return st;
  }
  ++sp.count;
  if (set_timestamped(set)) sp.stamp = dio_file_timestamp(owner_file(set));
  if (before.pinned()) {
    // The slot's type was checked when its pointers were read.
    (void)rec_put_member_ptr(set, before.data(), before_mp);
    before.write();
  }
  if (after.pinned()) {
    // The slot's type was checked when its pointers were read.
    (void)rec_put_member_ptr(set, after.data(), after_mp);
    after.write();
  }
  (void)rec_put_set_ptr(set, own.data(), sp);  // the slot's type was checked when its pointers were read
  own.write();
  (void)rec_put_member_ptr(set, rec.data(), nm);  // the slot's type was checked when its pointers were read
  st = rec.write();
  if (st != 0) return st;

  // The new record becomes the current member, so with order 'n' records connected in turn as A,
  // B, C end up in that order, while 'f' leaves them as C, B, A.
  ctx->current_members[si] = rec_addr;
  remember_member(set, rec_addr);
  if (set_timestamped(set) && !ctx->set_stamps.empty()) ctx->set_stamps[si] = sp.stamp;
  return set_status(0);
}

// -------------------------------------------------------------- disconnect

[[nodiscard]] DB_STATUS set_discon(std::int32_t set) {
  // Takes the current member out of the current owner's chain, closing the gap between its
  // neighbours. As in set_connect, the changes are made in local copies and put into the slots
  // only after all checks.
  constexpr const char* kModule = "DISCON";
  TASK_CONTEXT* ctx = cur();
  const auto si = static_cast<std::size_t>(set);
  const DB_ADDRESS owner = ctx->current_owners[si];
  if (owner == 0) return dberr(DBE_NO_OWNER, kModule, __LINE__);
  const DB_ADDRESS mem = ctx->current_members[si];
  if (mem == 0) return dberr(DBE_NO_MEMBER, kModule, __LINE__);

  PinnedSlot ms, os, prev_slot, next_slot;
  DB_STATUS st = pin_live(ms, mem);
  if (st != 0) return st;
  MemberPointer mp;
  st = rec_get_member_ptr(set, ms.data(), &mp);
  if (st != 0) return st;
  // An owner of 0 means the record is in no chain of this set. The currency is kept in this case.
  if (mp.owner == 0) return set_status(kErrNotConnected);
  if (mp.owner != owner) {
    ctx->current_members[si] = 0;
    return set_status(DB_OTHER_OWNER);
  }
  SetPointer sp;
  st = pin_owner(set, owner, os, &sp, kModule);
  if (st != 0) return st;
  // Both neighbours being 0 is fine and means the only member. The same nonzero address on both
  // sides would pin one slot twice, with two copies overwriting each other, and a count of 0 would
  // go negative.
  if (sp.count <= 0 || mp.next == mem || mp.prev == mem || (mp.prev != 0 && mp.prev == mp.next)) {
    return dberr(DBE_SYSTEM, kModule, __LINE__);
  }
  MemberPointer next_mp, prev_mp;
  // Removing B from A, B, C gives C the prev A and, below, A the next C. Where a neighbour is
  // missing, the set pointer's last or first moves instead; for an only member both become 0, the
  // empty state set_connect expects.
  if (mp.next != 0) {
    st = pin_linked(set, mp.next, owner, next_slot, &next_mp, kModule);
    if (st != 0) return st;
    if (next_mp.prev != mem) return dberr(DBE_SYSTEM, kModule, __LINE__);
    next_mp.prev = mp.prev;
  } else {
    if (sp.last != mem) return dberr(DBE_SYSTEM, kModule, __LINE__);
    sp.last = mp.prev;
  }
  if (mp.prev != 0) {
    st = pin_linked(set, mp.prev, owner, prev_slot, &prev_mp, kModule);
    if (st != 0) return st;
    if (prev_mp.next != mem) return dberr(DBE_SYSTEM, kModule, __LINE__);
    prev_mp.next = mp.next;
  } else {
    if (sp.first != mem) return dberr(DBE_SYSTEM, kModule, __LINE__);
    sp.first = mp.next;
  }

  // All slots are prepared before the first is changed, so that a failure here cannot leave the
  // chain half relinked.
  for (PinnedSlot* p : {&next_slot, &prev_slot, &os, &ms}) {
    if (!p->pinned()) continue;
    st = p->prepare_write();
    if (st != 0) return st;
  }
  if (set_timestamped(set)) sp.stamp = dio_file_timestamp(owner_file(set));
  --sp.count;
  if (next_slot.pinned()) {
    // The slot's type was checked when its pointers were read.
    (void)rec_put_member_ptr(set, next_slot.data(), next_mp);
    next_slot.write();
  }
  if (prev_slot.pinned()) {
    // The slot's type was checked when its pointers were read.
    (void)rec_put_member_ptr(set, prev_slot.data(), prev_mp);
    prev_slot.write();
  }
  (void)rec_put_set_ptr(set, os.data(), sp);  // the slot's type was checked when its pointers were read
  os.write();
  // Taken from the copy read at the start, because the slot's own pointer is cleared next. With
  // its owner cleared, the record can be connected again.
  const DB_ADDRESS next = mp.next;
  // The slot's type was checked when its pointers were read.
  (void)rec_put_member_ptr(set, ms.data(), MemberPointer{});
  st = ms.write();
  if (st != 0) return st;

  // The removed record becomes the current record, ready to be connected elsewhere, and its
  // successor becomes the current member, so repeated calls remove the members that follow one by
  // one.
  ctx->current_record = mem;
  ctx->current_members[si] = next;
  refresh_current_stamp();
  remember_member(set, next);
  if (set_timestamped(set) && !ctx->set_stamps.empty()) ctx->set_stamps[si] = sp.stamp;
  // DB_END_OF_SET here still means the member was removed; it only says that none follows and that
  // the set has no current member now.
  return set_status(next != 0 ? 0 : DB_END_OF_SET);
}

// -------------------------------------------------------------- navigation

[[nodiscard]] DB_STATUS set_findfm(std::int32_t set) {
  // Makes the first member of the current owner both the current member and the current record.
  // The owner is pinned only while its set pointer is copied into sp.
  constexpr const char* kModule = "FINDFM";
  TASK_CONTEXT* ctx = cur();
  const auto si = static_cast<std::size_t>(set);
  const DB_ADDRESS owner = ctx->current_owners[si];
  if (owner == 0) return dberr(DBE_NO_OWNER, kModule, __LINE__);
  SetPointer sp;
  {
    PinnedSlot os;
    const DB_STATUS st = pin_owner(set, owner, os, &sp, kModule);
    if (st != 0) return st;
  }
  if (sp.first == 0) {
    // An empty set clears the current member but leaves the current record as it was.
    ctx->current_members[si] = 0;
    return set_status(DB_END_OF_SET);
  }
  DB_STATUS st = check_member_link(sp.first, set);
  if (st != 0) return st;
  ctx->current_members[si] = sp.first;
  ctx->current_record = sp.first;
  if (ctx->tables.timestamped_records) {
    // Reads the stamp of the record just made current, so it has to follow the change of
    // current_record; the same value is then remembered for the member.
    refresh_current_stamp();
    ctx->member_stamps[si] = ctx->current_timestamp;
  }
  if (ctx->tables.timestamped_sets) ctx->set_stamps[si] = sp.stamp;
  return set_status(0);
}

namespace {

// Steps from the current member to the next, making it the current member and current record. The
// currency moves only after the next member has been found to belong to the same owner and to
// point back.
[[nodiscard]] DB_STATUS findnm(std::int32_t set) {
  constexpr const char* kModule = "FINDNM";
  TASK_CONTEXT* ctx = cur();
  const auto si = static_cast<std::size_t>(set);
  const DB_ADDRESS owner = ctx->current_owners[si];
  if (owner == 0) return dberr(DBE_NO_OWNER, kModule, __LINE__);
  const DB_ADDRESS cm = ctx->current_members[si];
  // Without a current member the walk starts at the first. Since the end of the set clears the
  // current member, a call made after DB_END_OF_SET starts over.
  if (cm == 0) return set_findfm(set);
  std::byte* slot = nullptr;
  DB_STATUS st = read_live(cm, &slot);
  if (st == DB_DELETED) {
    // A deleted member no longer names the owner.
    ctx->current_members[si] = 0;
    return set_status(DB_OTHER_OWNER);
  }
  if (st != 0) return st;
  MemberPointer mp;
  st = rec_get_member_ptr(set, slot, &mp);
  if (st != 0) return st;
  if (mp.owner != owner) {
    ctx->current_members[si] = 0;
    return set_status(DB_OTHER_OWNER);
  }
  if (mp.next == 0) {
    // Only the current member is cleared; the current record stays on the last member reached.
    ctx->current_members[si] = 0;
    return set_status(DB_END_OF_SET);
  }
  // A member naming itself as next would be returned again on every call, and the walk would never
  // end.
  if (mp.next == cm) return dberr(DBE_SYSTEM, kModule, __LINE__);
  PinnedSlot next;
  MemberPointer next_mp;
  st = pin_linked(set, mp.next, owner, next, &next_mp, kModule);
  if (st != 0) return st;
  if (next_mp.prev != cm) return dberr(DBE_SYSTEM, kModule, __LINE__);
  ctx->current_members[si] = mp.next;
  ctx->current_record = mp.next;
  if (ctx->tables.timestamped_records) {
    refresh_current_stamp();
    ctx->member_stamps[si] = ctx->current_timestamp;
  }
  return set_status(0);
}

}  // namespace

// ---------------------------------------------------------------- the calls

#define SET_CALL_PROLOGUE(number) \
  std::int32_t s = -1;            \
  if (DB_STATUS st_ = check_set_number((number), &s, nullptr)) return st_

}  // namespace rdb

using namespace rdb;

// The prologue turns the caller's set number into the table index s. Its return leaves the lambda,
// so a bad number becomes the result handed to api_call; the other calls below work the same way.
DB_STATUS d_connect(std::int32_t set, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    SET_CALL_PROLOGUE(set);
    return set_connect(s);
  });
}

DB_STATUS d_discon(std::int32_t set, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    SET_CALL_PROLOGUE(set);
    return set_discon(s);
  });
}

DB_STATUS d_findfm(std::int32_t set, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    SET_CALL_PROLOGUE(set);
    return set_findfm(s);
  });
}

DB_STATUS d_findnm(std::int32_t set, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    SET_CALL_PROLOGUE(set);
    return findnm(s);
  });
}

// Gives the count stored in the owner's set pointer without walking the chain; *count is written
// only on success.
DB_STATUS d_members(std::int32_t set, std::int32_t* count, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    SET_CALL_PROLOGUE(set);
    TASK_CONTEXT* ctx = cur();
    if (count == nullptr) return dberr(DBE_BAD_POINTER, "MEMBERS", __LINE__);
    const DB_ADDRESS owner = ctx->current_owners[static_cast<std::size_t>(s)];
    if (owner == 0) return dberr(DBE_NO_OWNER, "MEMBERS", __LINE__);
    PinnedSlot os;
    SetPointer sp;
    const DB_STATUS st = pin_owner(s, owner, os, &sp, "MEMBERS");
    if (st != 0) return st;
    *count = sp.count;
    return set_status(0);
  });
}

// Reads the set's stamp afresh from the current owner's slot, not the one remembered in
// set_stamps, which may be older.
DB_STATUS d_utscs(std::int32_t set, std::int32_t* stamp, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    SET_CALL_PROLOGUE(set);
    if (stamp == nullptr) return dberr(DBE_BAD_POINTER, "UTSCS", __LINE__);
    const DB_ADDRESS owner = cur()->current_owners[static_cast<std::size_t>(s)];
    if (owner == 0) return dberr(DBE_NO_OWNER, "UTSCS", __LINE__);
    return set_stored_stamp(s, owner, stamp);
  });
}

// Reads the update stamp of the current member's record from its slot, not the copy remembered in
// member_stamps.
DB_STATUS d_utscm(std::int32_t set, std::int32_t* stamp, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    SET_CALL_PROLOGUE(set);
    if (stamp == nullptr) return dberr(DBE_BAD_POINTER, "UTSCM", __LINE__);
    const DB_ADDRESS member = cur()->current_members[static_cast<std::size_t>(s)];
    if (member == 0) return dberr(DBE_NO_MEMBER, "UTSCM", __LINE__);
    return record_update_stamp(member, stamp);
  });
}

// Gives the owner's update stamp as a record, whereas d_utscs gives the stamp of the set kept in
// that same owner.
DB_STATUS d_utsco(std::int32_t set, std::int32_t* stamp, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    SET_CALL_PROLOGUE(set);
    if (stamp == nullptr) return dberr(DBE_BAD_POINTER, "UTSCO", __LINE__);
    const DB_ADDRESS owner = cur()->current_owners[static_cast<std::size_t>(s)];
    if (owner == 0) return dberr(DBE_NO_OWNER, "UTSCO", __LINE__);
    return record_update_stamp(owner, stamp);
  });
}
