// Currency calls: the current record, moving currency between records and
// sets, the sequential record scan, reading and writing fields of the current
// record or of a set's current member, rewriting and deleting records.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dberr.h"
#include "keyfcns.h"
#include "numbers.h"
#include "recfcns.h"
#include "recorddb/records.h"
#include "task.h"

namespace rdb {

namespace {

// Records the outcome in the task as well as returning it, without going through dberr. Results
// that are no fault of the call, such as DB_DELETED or DB_NOT_FOUND, are given this way, and a
// success clears the status of an earlier call.
[[nodiscard]] DB_STATUS set_status(DB_STATUS st) {
  cur()->status = st;
  return st;
}

// Pins the current record's slot for a change and gives its type.
[[nodiscard]] DB_STATUS pin_current(PinnedSlot& slot, std::int32_t* type, const char* module) {
  // The address is checked for 0 first, so a task without a current record gets DBE_NO_CURRENT and
  // no page is touched. The caller owns the slot, so the pin outlasts this function and the caller
  // can go on to change the record.
  const DB_ADDRESS addr = cur()->current_record;
  if (addr == 0) return dberr(DBE_NO_CURRENT, module, __LINE__);
  const DB_STATUS st = pin_live(slot, addr);
  if (st != 0) return st;
  return slot_record_type(slot.data(), type);
}

// Copies the type out of the slot, so no pointer into a page leaves the function. Callers that go
// on to change the record use pin_current instead.
[[nodiscard]] DB_STATUS record_type_of(DB_ADDRESS addr, std::int32_t* type) {
  UnlockedReads unlocked;
  std::byte* slot = nullptr;
  DB_STATUS st = read_live(addr, &slot);
  if (st != 0) return st;
  return slot_record_type(slot, type);
}

// Notes the stamps of the set's current owner as they are now. They are kept only when the tables
// have timestamped records or sets, and are 0 when the set has no owner. Call it after
// current_owners has been changed, since it reads the owner from there.
void remember_owner(std::int32_t set) {
  TASK_CONTEXT* ctx = cur();
  const auto s = static_cast<std::size_t>(set);
  if (ctx->tables.timestamped_records) {
    ctx->owner_stamps[s] = 0;
    // A stamp that cannot be read stays as it was.
    if (ctx->current_owners[s] != 0) (void)record_update_stamp(ctx->current_owners[s], &ctx->owner_stamps[s]);
  }
  if (ctx->tables.timestamped_sets) {
    ctx->set_stamps[s] = 0;
    // A stamp that cannot be read stays as it was.
    if (ctx->current_owners[s] != 0) (void)set_stored_stamp(set, ctx->current_owners[s], &ctx->set_stamps[s]);
  }
  // The results of the stamp reads above are dropped, so a status one of them may have left is
  // cleared too.
  ctx->status = 0;
}

// Makes `owner` (of the owner type, else -18) the set's current owner with no
// current member.
[[nodiscard]] DB_STATUS make_owner(std::int32_t set, DB_ADDRESS owner, const char* module) {
  // The type is checked before either currency is assigned, so a refused record leaves the set's
  // owner and member as they were. The member is cleared because the old one belonged to the
  // previous owner's members.
  TASK_CONTEXT* ctx = cur();
  std::int32_t type = -1;
  const DB_STATUS st = record_type_of(owner, &type);
  if (st != 0) return st;
  if (type != set_entry(set).owner) return dberr(kErrNotOwnerType, module, __LINE__);
  ctx->current_owners[static_cast<std::size_t>(set)] = owner;
  ctx->current_members[static_cast<std::size_t>(set)] = 0;
  remember_owner(set);
  return set_status(0);
}

// Turns a caller's set number into the index that set_entry and the currency vectors take. Use the
// index, not the caller's number, after this.
[[nodiscard]] DB_STATUS check_set(std::int32_t number, std::int32_t* set) {
  return check_set_number(number, set, nullptr);
}

// A field that may be written alone: -15 for a compound key, -39 for a
// component of one.
[[nodiscard]] DB_STATUS writable_field(std::int32_t number, std::int32_t* field, const char* module) {
  // A component may not be written alone because the compound key built from it would no longer
  // match the record. d_recwrite can change components, since it rebuilds the stored keys of the
  // whole record.
  std::int32_t record = -1;
  FIELD_ENTRY* fld = nullptr;
  DB_STATUS st = check_field_number(number, &record, field, nullptr, &fld);
  if (st != 0) return st;
  if (fld->type == 'k') return dberr(kErrCompoundField, module, __LINE__);
  // The key table is searched by the field's table index, which check_field_number has put in
  // *field, not by the number the caller gave.
  for (const KEY_ENTRY& k : cur()->tables.keys) {
    if (k.component == *field) return dberr(kErrInCompoundKey, module, __LINE__);
  }
  return 0;
}

// Changes only the slot's bytes in the cache, so it has to run before slot.write(). Record types
// without REC_TIMESTAMPED are left alone.
void stamp_update(std::int32_t type, std::byte* slot) {
  const RECORD_ENTRY& rec = record_entry(type);
  if (rec.flags & REC_TIMESTAMPED) put_i32(slot + kSlotUpdateStamp, dio_file_timestamp(rec.file));
}

// Stores one field of the record at `addr`, keeping keys unique and sets
// sorted, and stamps it.
[[nodiscard]] DB_STATUS write_field(DB_ADDRESS addr, std::int32_t field, const void* value) {
  // The order matters: pin, check, compare, prepare, change, stamp, write. Until prepare_write has
  // succeeded nothing in the slot is altered, so a duplicate key or an unchanged value returns
  // with the page untouched. The comparison covers the field's whole length, so the caller's
  // buffer must hold fld->length bytes even for a shorter string, and bytes after a string's NUL
  // count as a difference.
  TASK_CONTEXT* ctx = cur();
  PinnedSlot slot;
  DB_STATUS st = pin_live(slot, addr);
  if (st != 0) return st;
  const FIELD_ENTRY* fld = &field_entry(field);
  // A unique key stays unique: the new value is checked first.
  st = rec_check_field(field, fld, slot.data(), value);
  if (st != 0) return st;
  // The same value again changes nothing, not even the stamp.
  if (std::memcmp(slot.data() + fld->offset, value, static_cast<std::size_t>(fld->length)) == 0)
    return set_status(0);
  st = slot.prepare_write();
  if (st != 0) return st;
  st = rec_put_field(field, fld, slot.data(), value, addr);
  if (st != 0) return st;
  stamp_update(fld->record, slot.data());
  st = slot.write();
  if (st != 0) return st;
  // d_csmwrite may write a member that is not the current record; the current record's remembered
  // stamp is refreshed only when that record is the one written.
  if (addr == ctx->current_record) refresh_current_stamp();
  return set_status(0);
}

// Clears every currency that names `addr`.
void forget_record(DB_ADDRESS addr) {
  // The currency vectors are indexed across the open databases, so the loop is limited to the
  // selected one's sets: with first 4 and count 3 it visits 4, 5 and 6. A set that loses its owner
  // loses its member too, while a set that loses only its member keeps its owner.
  TASK_CONTEXT* ctx = cur();
  const DB_ENTRY& db = selected_db();
  for (std::int32_t s = db.sets.first; s < db.sets.first + db.sets.count; ++s) {
    const auto i = static_cast<std::size_t>(s);
    if (ctx->current_owners[i] == addr) {
      ctx->current_owners[i] = 0;
      ctx->current_members[i] = 0;
    }
    if (ctx->current_members[i] == addr) ctx->current_members[i] = 0;
  }
  if (ctx->current_record == addr) {
    ctx->current_record = 0;
    ctx->current_timestamp = 0;
  }
}

// Deletes the current record only when it stands alone: it must own no members and be connected to
// no set. Both checks read the pointers in the record's own slot. Currency is cleared after
// rec_delete has succeeded, so a refused or failed delete leaves the record current.
[[nodiscard]] DB_STATUS delete_current(const char* module) {
  TASK_CONTEXT* ctx = cur();
  const DB_ADDRESS addr = ctx->current_record;
  if (addr == 0) return dberr(DBE_NO_CURRENT, module, __LINE__);
  std::int32_t type = -1;
  {
    // The inner block ends the pin before rec_delete works on the record; only the type is carried
    // out of it.
    PinnedSlot slot;
    DB_STATUS st = pin_live(slot, addr);
    if (st != 0) return st;
    st = slot_record_type(slot.data(), &type);
    if (st != 0) return st;
    // A field count of -1 marks the system record, which is refused here and in d_disdel.
    if (record_entry(type).field_count == -1) return dberr(kErrSystemRecord, module, __LINE__);
    // Owned sets first: an owner of members is refused as such even when it
    // is also connected somewhere.
    const DB_ENTRY& db = selected_db();
    for (std::int32_t s = db.sets.first; s < db.sets.first + db.sets.count; ++s) {
      if (set_entry(s).owner != type) continue;
      SetPointer sp;
      st = rec_get_set_ptr(s, slot.data(), &sp);
      if (st != 0) return st;
      // Either a count or a first member is enough to refuse, so a set whose two values disagree
      // is not taken for empty.
      if (sp.count != 0 || sp.first != 0) return dberr(kErrOwnsMembers, module, __LINE__);
    }
    for (std::int32_t s = db.sets.first; s < db.sets.first + db.sets.count; ++s) {
      const SET_ENTRY& se = set_entry(s);
      for (std::int16_t m = 0; m < se.member_count; ++m) {
        // Only sets that list this type among their members have a member pointer in the slot to
        // read.
        if (ctx->tables.members[static_cast<std::size_t>(se.first_member + m)].record != type) continue;
        MemberPointer mp;
        st = rec_get_member_ptr(s, slot.data(), &mp);
        if (st != 0) return st;
        if (mp.owner != 0) return dberr(kErrIsMember, module, __LINE__);
      }
    }
  }
  const DB_STATUS st = rec_delete(type, addr);
  if (st != 0) return st;
  forget_record(addr);
  return set_status(0);
}

}  // namespace

// ------------------------------------------------------------ current record

}  // namespace rdb

using namespace rdb;

// Hands out the remembered address without reading the record, so it does not notice that the
// record has been deleted since. The caller's variable is written only on success.
DB_STATUS d_crget(DB_ADDRESS* addr, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    if (addr == nullptr) return dberr(DBE_BAD_POINTER, "CRGET", __LINE__);
    const DB_ADDRESS current = cur()->current_record;
    if (current == 0) return dberr(DBE_NO_CURRENT, "CRGET", __LINE__);
    *addr = current;
    return set_status(0);
  });
}

// The type found is an index across the open databases, while the caller's number is relative to
// the selected one and starts at 10000. With records.first 12, a record of type 14 gives 10002.
DB_STATUS d_crtype(std::int32_t* record, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    if (record == nullptr) return dberr(DBE_BAD_POINTER, "CRTYPE", __LINE__);
    const DB_ADDRESS current = cur()->current_record;
    if (current == 0) return dberr(DBE_NO_CURRENT, "CRTYPE", __LINE__);
    std::int32_t type = -1;
    const DB_STATUS st = record_type_of(current, &type);
    if (st != 0) return st;
    *record = 10000 + type - selected_db().records.first;
    return set_status(0);
  });
}

// A null pointer or a zero address clears the current record and succeeds. A deleted record also
// clears it but returns DB_DELETED, so the caller can tell the two apart. Other failures leave the
// old current record in place.
DB_STATUS d_crset(const DB_ADDRESS* addr, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    if (addr == nullptr || *addr == 0) {
      ctx->current_record = 0;
      ctx->current_timestamp = 0;
      return set_status(0);
    }
    UnlockedReads unlocked;
    std::byte* slot = nullptr;
    const DB_STATUS st = read_live(*addr, &slot);
    if (st == DB_DELETED) {
      ctx->current_record = 0;
      ctx->current_timestamp = 0;
      return set_status(DB_DELETED);
    }
    if (st != 0) return st;
    ctx->current_record = *addr;
    refresh_current_stamp();
    return set_status(0);
  });
}

// ------------------------------------------------------------- set currency

DB_STATUS d_csmget(std::int32_t set, DB_ADDRESS* addr, TASK_HANDLE* task, std::int32_t dbn) {
  // Like d_crget, this reads only the currency and not the record; a set without a current member
  // gives DBE_NO_MEMBER.
  return api_call(task, dbn, [&]() -> DB_STATUS {
    std::int32_t s = -1;
    if (DB_STATUS st = check_set(set, &s)) return st;
    if (addr == nullptr) return dberr(DBE_BAD_POINTER, "CSMGET", __LINE__);
    const DB_ADDRESS member = cur()->current_members[static_cast<std::size_t>(s)];
    if (member == 0) return dberr(DBE_NO_MEMBER, "CSMGET", __LINE__);
    *addr = member;
    return set_status(0);
  });
}

// A null pointer or a zero address clears the member and keeps the set's owner. Otherwise the
// address is checked first, and rec_check_member decides whether the record can be the set's
// member; its result is the call's result.
DB_STATUS d_csmset(std::int32_t set, const DB_ADDRESS* addr, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    std::int32_t s = -1;
    if (DB_STATUS st = check_set(set, &s)) return st;
    if (addr == nullptr || *addr == 0) {
      cur()->current_members[static_cast<std::size_t>(s)] = 0;
      return set_status(0);
    }
    DB_STATUS st = check_dba(*addr);
    if (st != 0) return st;
    UnlockedReads unlocked;
    return rec_check_member(*addr, s);
  });
}

// The current record becomes the set's owner, and the set is left without a current member, even
// if the same record was its owner before.
DB_STATUS d_setor(std::int32_t set, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    std::int32_t s = -1;
    if (DB_STATUS st = check_set(set, &s)) return st;
    const DB_ADDRESS current = cur()->current_record;
    if (current == 0) return dberr(DBE_NO_CURRENT, "SETOR", __LINE__);
    return make_owner(s, current, "SETOR");
  });
}

// Goes the other way from d_setor: the set's owner becomes the current record. The set's own
// currency does not change, and the stamp is refreshed because the current record may now be
// another one.
DB_STATUS d_setro(std::int32_t set, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    std::int32_t s = -1;
    if (DB_STATUS st = check_set(set, &s)) return st;
    TASK_CONTEXT* ctx = cur();
    const DB_ADDRESS owner = ctx->current_owners[static_cast<std::size_t>(s)];
    if (owner == 0) return dberr(DBE_NO_OWNER, "SETRO", __LINE__);
    ctx->current_record = owner;
    refresh_current_stamp();
    return set_status(0);
  });
}

// Does for the set's current member what d_setro does for its owner.
DB_STATUS d_setrm(std::int32_t set, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    std::int32_t s = -1;
    if (DB_STATUS st = check_set(set, &s)) return st;
    TASK_CONTEXT* ctx = cur();
    const DB_ADDRESS member = ctx->current_members[static_cast<std::size_t>(s)];
    if (member == 0) return dberr(DBE_NO_MEMBER, "SETRM", __LINE__);
    ctx->current_record = member;
    refresh_current_stamp();
    return set_status(0);
  });
}

// The counterpart of d_csmset, with the current record in place of a given address. The address is
// checked again because it may have been remembered for some time.
DB_STATUS d_setmr(std::int32_t set, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    std::int32_t s = -1;
    if (DB_STATUS st = check_set(set, &s)) return st;
    const DB_ADDRESS current = cur()->current_record;
    if (current == 0) return dberr(DBE_NO_CURRENT, "SETMR", __LINE__);
    UnlockedReads unlocked;
    DB_STATUS st = check_dba(current);
    if (st != 0) return st;
    return rec_check_member(current, s);
  });
}

// Steps one level down a hierarchy: the current member of `other` becomes the owner of `set`. If
// an order is the current member of a customer's orders, this makes it the owner of its order
// lines. Both numbers are checked before any currency is read.
DB_STATUS d_setom(std::int32_t set, std::int32_t other, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    std::int32_t s = -1, o = -1;
    if (DB_STATUS st = check_set(set, &s)) return st;
    if (DB_STATUS st = check_set(other, &o)) return st;
    const DB_ADDRESS member = cur()->current_members[static_cast<std::size_t>(o)];
    if (member == 0) return dberr(DBE_NO_MEMBER, "SETOM", __LINE__);
    return make_owner(s, member, "SETOM");
  });
}

// The owner of `other` is taken as a member of `set`, which leads from a lower set up to the one
// above it. The currency of `other` is only read here.
DB_STATUS d_setmo(std::int32_t set, std::int32_t other, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    std::int32_t s = -1, o = -1;
    if (DB_STATUS st = check_set(set, &s)) return st;
    if (DB_STATUS st = check_set(other, &o)) return st;
    const DB_ADDRESS owner = cur()->current_owners[static_cast<std::size_t>(o)];
    if (owner == 0) return dberr(DBE_NO_OWNER, "SETMO", __LINE__);
    UnlockedReads unlocked;
    DB_STATUS st = check_dba(owner);
    if (st != 0) return st;
    return rec_check_member(owner, s);
  });
}

// -------------------------------------------------------------- record scan

namespace rdb {

namespace {

// The next record of the scan's type after `after` in its data file: 0 with
// it current, or 2 at the end.
[[nodiscard]] DB_STATUS scan_from(std::int32_t record, DB_ADDRESS after) {
  // There is one scan position per open database, so scans in different databases do not disturb
  // each other. The position is stored when a record is found or the end is reached; a read error
  // leaves it as it was, and d_recnext then tries again from the same place.
  TASK_CONTEXT* ctx = cur();
  TASK_CONTEXT::ScanSlot& scan = ctx->scan_slots[static_cast<std::size_t>(ctx->selected_db)];
  const RECORD_ENTRY& rec = record_entry(record);
  const DB_ENTRY& db = selected_db();
  const std::int32_t next = dio_next_slot(rec.file);
  // A next free slot of 0 means that page zero is not loaded, so the status already recorded is
  // returned, or DBE_SYSTEM if there is none.
  if (next == 0) return ctx->status != 0 ? ctx->status : dberr(DBE_SYSTEM, "RECSCAN", __LINE__);
  // An address holds the file's place within its database in the top bits and the slot in the low
  // 24. Slot 5 of the database's third file is 2 << 24 | 5, or 0x02000005.
  const auto rel = static_cast<DB_ADDRESS>(rec.file - db.files.first) << 24;
  const auto index = static_cast<std::uint16_t>(record - db.records.first);
  // The scan begins one slot behind `after`: 0x02000005 continues at slot 6, and the 0 that starts
  // a scan gives slot 1. `next` is the first slot not yet in use, so it is not read.
  for (auto slot = static_cast<std::int32_t>(after & 0xFFFFFF) + 1; slot < next; ++slot) {
    const DB_ADDRESS addr = rel | static_cast<DB_ADDRESS>(slot);
    std::byte* p = nullptr;
    const DB_STATUS st = dio_read_slot(addr, false, &p);
    if (st != 0) return st;
    // A data file may hold several record types, so slots of other types are passed over. The id
    // in the slot is compared under kRidType, as it can carry other bits, and with the type's
    // number within its database.
    if (slot_deleted(p) || (slot_rid(p) & kRidType) != index) continue;
    scan.record = static_cast<std::int16_t>(record);
    scan.address = addr;
    ctx->current_record = addr;
    refresh_current_stamp();
    return set_status(0);
  }
  // The next call starts again at the type's first record.
  scan.record = static_cast<std::int16_t>(record);
  // The current record is not touched at the end of the scan; it stays the last one found.
  scan.address = 0;
  return set_status(DB_NOT_FOUND);
}

}  // namespace

}  // namespace rdb

// Starts the scan at address 0 whatever position an earlier scan had, and so also changes the type
// that d_recnext continues with.
DB_STATUS d_recfrst(std::int32_t number, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    std::int32_t record = -1;
    if (DB_STATUS st = check_record_number(number, &record, nullptr)) return st;
    return scan_from(record, 0);
  });
}

DB_STATUS d_recnext(TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    // A copy is taken because scan_from writes to the same scan slot. A record of -1 means that no
    // scan has been started in this database.
    const TASK_CONTEXT::ScanSlot scan = ctx->scan_slots[static_cast<std::size_t>(ctx->selected_db)];
    if (scan.record < 0) return dberr(kErrNoScan, "RECNEXT", __LINE__);
    return scan_from(scan.record, scan.address);
  });
}

// Places the scan on the current record without reading it, so the next d_recnext returns the
// first record of the given type behind it.
DB_STATUS d_recset(std::int32_t number, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    std::int32_t record = -1;
    if (DB_STATUS st = check_record_number(number, &record, nullptr)) return st;
    const DB_ADDRESS current = ctx->current_record;
    if (current == 0) return dberr(DBE_NO_CURRENT, "RECSET", __LINE__);
    const DB_ENTRY& db = selected_db();
    // Only the file is compared, not the record's type. With files.first 5 and the type in file 6,
    // the address must have 1 in its top bits, as in 0x01000007. The scan needs no more, since it
    // picks the type out slot by slot.
    if (static_cast<std::int32_t>(current >> 24) != record_entry(record).file - db.files.first) {
      return dberr(DBE_BAD_RECORD, "RECSET", __LINE__);
    }
    TASK_CONTEXT::ScanSlot& scan = ctx->scan_slots[static_cast<std::size_t>(ctx->selected_db)];
    scan.record = static_cast<std::int16_t>(record);
    scan.address = current;
    return set_status(0);
  });
}

// ------------------------------------------------------------------- fields

DB_STATUS d_crread(std::int32_t number, void* value, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    std::int32_t record = -1, field = -1;
    FIELD_ENTRY* fld = nullptr;
    DB_STATUS st = check_field_number(number, &record, &field, nullptr, &fld);
    if (st != 0) return st;
    if (ctx->current_record == 0) return dberr(DBE_NO_CURRENT, "CRREAD", __LINE__);
    if (value == nullptr) return dberr(DBE_BAD_POINTER, "CRREAD", __LINE__);
    UnlockedReads unlocked;
    std::byte* slot = nullptr;
    // A record deleted since it became current fails here, before the caller's buffer is written.
    st = read_live(ctx->current_record, &slot);
    if (st != 0) return st;
    return rec_get_field(fld, slot, value);
  });
}

DB_STATUS d_crwrite(std::int32_t number, const void* value, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    std::int32_t field = -1;
    // The field is checked before currency and value, so an unwritable field is reported first
    // even when there is no current record.
    if (DB_STATUS st = writable_field(number, &field, "CRWRITE")) return st;
    const DB_ADDRESS current = cur()->current_record;
    if (current == 0) return dberr(DBE_NO_CURRENT, "CRWRITE", __LINE__);
    if (value == nullptr) return dberr(DBE_BAD_POINTER, "CRWRITE", __LINE__);
    return write_field(current, field, value);
  });
}

DB_STATUS d_csmwrite(std::int32_t set, std::int32_t number, const void* value, TASK_HANDLE* task,
                     std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    // Writes through the set's current member and leaves the current record as it is. The field is
    // not tied to the member's type by a check in this function.
    std::int32_t s = -1, field = -1;
    if (DB_STATUS st = check_set(set, &s)) return st;
    if (DB_STATUS st = writable_field(number, &field, "CSMWRITE")) return st;
    const DB_ADDRESS member = cur()->current_members[static_cast<std::size_t>(s)];
    if (member == 0) return dberr(DBE_NO_MEMBER, "CSMWRITE", __LINE__);
    if (value == nullptr) return dberr(DBE_BAD_POINTER, "CSMWRITE", __LINE__);
    return write_field(member, field, value);
  });
}

DB_STATUS d_recwrite(const void* data, TASK_HANDLE* task, std::int32_t dbn) {
  constexpr const char* kModule = "RECWRITE";
  return api_call(task, dbn, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    const DB_ADDRESS addr = ctx->current_record;
    // A null buffer is reported here only when there is a current record; without one, pin_current
    // below reports DBE_NO_CURRENT instead.
    if (data == nullptr && addr != 0) return dberr(DBE_BAD_POINTER, kModule, __LINE__);
    PinnedSlot slot;
    std::int32_t type = -1;
    DB_STATUS st = pin_current(slot, &type, kModule);
    if (st != 0) return st;
    const RECORD_ENTRY& rec = record_entry(type);
    // The caller's buffer must hold the whole data part: a slot of 96 bytes with its data at
    // offset 12 takes 84. The bytes ahead of data_offset are kept as stored.
    const auto data_len = static_cast<std::size_t>(rec.slot_length - rec.data_offset);
    const auto* nd = static_cast<const std::byte*>(data);

    // The slot as it will be, to build the new key values from.
    std::vector<std::byte> image(slot.data(), slot.data() + rec.slot_length);
    // The image keeps the stored front part and takes the new data behind it. The slot itself
    // still holds the old record, which the key comparison below needs.
    std::memcpy(image.data() + rec.data_offset, nd, data_len);
    const std::int32_t end = record_fields_end(type);

    // Every unique key is checked before anything changes.
    KeyBuffer value{};
    for (std::int32_t f = rec.first_field; f < end; ++f) {
      const FIELD_ENTRY& fe = field_entry(f);
      // Only unique keys can be refused as duplicates, so other fields are not checked.
      // rec_check_field is given the old slot along with the new value.
      if (fe.key_type != 'u') continue;
      if (fe.type == 'k') {
        (void)key_build_compound(f, nd, value.data(), 0);  // the field is a compound key (checked before)
      } else {
        std::memcpy(value.data(), image.data() + fe.offset, static_cast<std::size_t>(fe.length));
      }
      st = rec_check_field(f, &fe, slot.data(), value.data());
      if (st != 0) return st;
    }
    st = slot.prepare_write();
    if (st != 0) return st;

    // Kept for two uses: fail puts these bytes back, and the sort fields are compared with them
    // after the slot has been overwritten.
    const std::vector<std::byte> before(slot.data(), slot.data() + rec.slot_length);
    KeyJournal journal;
    // Restores the slot's bytes only. The key changes are the journal's part, as it is left
    // uncommitted on this path.
    auto fail = [&](DB_STATUS failure) {
      std::memcpy(slot.data(), before.data(), before.size());
      return failure;
    };
    KeyBuffer old_value{};
    for (std::int32_t f = rec.first_field; f < end; ++f) {
      const FIELD_ENTRY& fe = field_entry(f);
      // For each stored key the old value comes from the slot and the new one from the image.
      // Equal values are skipped, so the index is touched only for keys that change, and the old
      // entry goes before the new one is added.
      if (!key_stored(&fe, slot.data())) continue;
      key_value_from_slot(f, slot.data(), old_value.data());
      key_value_from_slot(f, image.data(), value.data());
      const auto len = static_cast<std::size_t>(fe.length);
      if (std::memcmp(old_value.data(), value.data(), len) == 0) continue;
      st = journal_key_delete(f, old_value.data(), addr);
      if (st != 0) return fail(st);
      st = journal_key_insert(f, value.data(), addr);
      if (st != 0) return fail(st);
    }
    // The new data goes in after the key loop, because that loop reads the old key values from the
    // slot.
    std::memcpy(slot.data() + rec.data_offset, nd, data_len);

    // Members whose sort fields changed move to their new place, once per set.
    std::vector<std::int32_t> resort;
    for (const SORT_ENTRY& se : ctx->tables.sorts) {
      // The sort table covers the sets of every open database; the field range picks out the
      // entries that concern this record type.
      if (se.field < rec.first_field || se.field >= end) continue;
      const FIELD_ENTRY& fe = field_entry(se.field);
      const auto off = static_cast<std::size_t>(fe.offset);
      if (std::memcmp(before.data() + off, slot.data() + off, static_cast<std::size_t>(fe.length)) == 0) continue;
      // A set sorted by two fields has two entries here. If both fields changed, the set is still
      // listed once, so the member is moved once.
      if (std::find(resort.begin(), resort.end(), se.set) == resort.end()) resort.push_back(se.set);
    }
    for (std::int32_t set : resort) {
      // The slot already holds the new sort values, which decide the member's new place.
      st = resort_member(set, addr, slot.data());
      if (st != 0) return fail(st);
    }
    stamp_update(type, slot.data());
    // The journal is committed only when the last step that can end in fail has passed.
    journal.commit();
    st = slot.write();
    if (st != 0) return st;
    refresh_current_stamp();
    return set_status(0);
  });
}

// ------------------------------------------------------------------- rekey

DB_STATUS d_rekey(TASK_HANDLE* task, std::int32_t dbn) {
  constexpr const char* kModule = "REKEY";
  return api_call(task, dbn, [&]() -> DB_STATUS {
    // Adds the current record's keys to the index from the values stored in its slot. Keys are
    // only inserted, and none are removed first. A failed insert, for instance of a duplicate,
    // returns before the commit.
    const DB_ADDRESS addr = cur()->current_record;
    PinnedSlot slot;
    std::int32_t type = -1;
    DB_STATUS st = pin_current(slot, &type, kModule);
    if (st != 0) return st;
    const RECORD_ENTRY& rec = record_entry(type);
    // All of the record's keys or none of them.
    KeyJournal journal;
    KeyBuffer value{};
    for (std::int32_t f = rec.first_field; f < record_fields_end(type); ++f) {
      const FIELD_ENTRY& fe = field_entry(f);
      if (!key_stored(&fe, slot.data())) continue;
      key_value_from_slot(f, slot.data(), value.data());
      st = journal_key_insert(f, value.data(), addr);
      if (st != 0) return set_status(st);
    }
    journal.commit();
    return set_status(0);
  });
}

// ------------------------------------------------------------------- delete

DB_STATUS d_delete(TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS { return delete_current("DELETE"); });
}

// Disconnects the record from its sets and then deletes it. Members of the sets it owns are
// disconnected first, then the record leaves the sets it belongs to, since delete_current refuses
// a record that still has either link. The steps work through set currency, which is saved before
// and put back after.
DB_STATUS d_disdel(TASK_HANDLE* task, std::int32_t dbn) {
  constexpr const char* kModule = "DISDEL";
  return api_call(task, dbn, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    const DB_ADDRESS addr = ctx->current_record;
    if (addr == 0) return dberr(DBE_NO_CURRENT, kModule, __LINE__);
    std::int32_t type = -1;
    DB_STATUS st = record_type_of(addr, &type);
    if (st != 0) return st;
    // The system record is refused before any set is taken apart, not just by delete_current at
    // the end.
    if (record_entry(type).field_count == -1) return dberr(kErrSystemRecord, kModule, __LINE__);

    const DB_ENTRY& db = selected_db();
    std::vector<SetCurrency> saved;
    for (std::int32_t s = db.sets.first; s < db.sets.first + db.sets.count; ++s)
      saved.push_back(save_set_currency(s));
    // Runs on success and on failure alike. It restores currency only; links already removed stay
    // removed. The current record must be the one at `addr` again, because delete_current takes
    // its address from there.
    auto put_back = [&] {
      for (std::int32_t s = db.sets.first; s < db.sets.first + db.sets.count; ++s) {
        restore_set_currency(s, saved[static_cast<std::size_t>(s - db.sets.first)]);
      }
      ctx->current_record = addr;
    };

    // Members of the sets it owns stay, disconnected.
    for (std::int32_t s = db.sets.first; s < db.sets.first + db.sets.count && st == 0; ++s) {
      if (set_entry(s).owner != type) continue;
      const auto i = static_cast<std::size_t>(s);
      // The set functions below work from the set's current owner, so this record is put there
      // first.
      ctx->current_owners[i] = addr;
      std::int32_t left = 0;
      {
        std::byte* slot = nullptr;
        st = read_live(addr, &slot);
        SetPointer sp;
        if (st == 0) st = rec_get_set_ptr(s, slot, &sp);
        // The stored member count limits the loop below, so that a damaged chain cannot keep it
        // running.
        left = sp.count;
      }
      while (st == 0) {
        // The first member is looked up afresh on each round, since the one before it has just
        // been disconnected.
        st = set_findfm(s);
        if (st == DB_END_OF_SET) {
          st = 0;
          break;
        }
        // With a count of 2, the first two members found take `left` to 1 and then 0. A third
        // finds 0 and ends in DBE_SYSTEM; normally the third lookup reports the end of the set
        // instead.
        if (st == 0 && left-- <= 0) st = dberr(DBE_SYSTEM, kModule, __LINE__);
        if (st == 0) st = set_discon(s);
        // The end of the set reported after a disconnect is no failure; the next lookup settles
        // whether members remain.
        if (st == DB_END_OF_SET) st = 0;
      }
    }
    // Then it leaves the sets it is a member of.
    for (std::int32_t s = db.sets.first; s < db.sets.first + db.sets.count && st == 0; ++s) {
      const SET_ENTRY& se = set_entry(s);
      bool member_type = false;
      for (std::int16_t m = 0; m < se.member_count; ++m) {
        if (ctx->tables.members[static_cast<std::size_t>(se.first_member + m)].record == type) member_type = true;
      }
      if (!member_type) continue;
      std::byte* slot = nullptr;
      st = read_live(addr, &slot);
      if (st != 0) break;
      MemberPointer mp;
      st = rec_get_member_ptr(s, slot, &mp);
      // A failed read also takes this continue, and the loop's condition then ends the loop. An
      // owner of 0 means that the record is not connected in this set.
      if (st != 0 || mp.owner == 0) continue;
      // The owner address comes from the record's slot, so it is checked before it becomes the
      // currency that set_discon works from.
      st = check_owner_link(mp.owner, s);
      if (st != 0) break;
      ctx->current_owners[static_cast<std::size_t>(s)] = mp.owner;
      ctx->current_members[static_cast<std::size_t>(s)] = addr;
      st = set_discon(s);
      if (st == DB_END_OF_SET) st = 0;
    }
    put_back();
    if (st != 0) return set_status(st);
    // The checks for members and owners are made again here on the stored pointers, so the delete
    // goes ahead only if the disconnecting left no link. forget_record then clears the restored
    // currencies that name the record.
    return delete_current(kModule);
  });
}

DB_STATUS d_keyread(void* buffer, TASK_HANDLE* task) {
  // Takes no database number and passes kNoDatabase, as the key currency it reads belongs to the
  // task.
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS { return key_read_current(buffer); });
}

DB_STATUS d_curkey(TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS { return key_position_at_current(); });
}
