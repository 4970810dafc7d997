// Record slots: pointers, field values, the optional-key bitmap, address
// checks, and the journal that lets a failed record operation put back the
// key entries it had already changed.
#include "recfcns.h"

#include <cstring>
#include <vector>

#include "dberr.h"
#include "keyfcns.h"

namespace rdb {

namespace {

// Module names handed to dberr along with the line: check_dba reports under kLib, the other checks
// here under kRec.
constexpr const char* kRec = "RECFCNS";
constexpr const char* kLib = "LIBFCNS";

// Cleared only while a group is written member by member, so that a member
// does not take its group's key out and in once per member.
thread_local bool t_group_write = true;

bool timestamped(const RECORD_ENTRY& rec) { return (rec.flags & REC_TIMESTAMPED) != 0; }

std::int32_t optkey_map_offset(const RECORD_ENTRY& rec) {
  return timestamped(rec) ? kOptKeyMapStamped : kOptKeyMapPlain;
}

// Null means that records of this type cannot be members of the set; callers turn that into an
// error of their own.
const MEMBER_ENTRY* member_entry_of(std::int32_t set, std::int32_t record) {
  const SET_ENTRY& s = set_entry(set);
  for (std::int16_t m = 0; m < s.member_count; ++m) {
    const MEMBER_ENTRY& me = cur()->tables.members[static_cast<std::size_t>(s.first_member + m)];
    if (me.record == record) return &me;
  }
  return nullptr;
}

// A single character (`dims[0]` zero) and a two-dimensional array both fail this test and are
// copied without regard to NULs.
bool is_string(const FIELD_ENTRY& f) { return f.type == 'c' && f.dims[0] != 0 && f.dims[1] == 0; }

// strncpy over `length` bytes: up to the NUL, the rest zero.
void copy_string(std::byte* dst, const std::byte* src, std::int32_t length) {
  // With length 6, the bytes "ab", NUL, "xyz" are stored as "ab" and four zeros, so leftovers
  // behind the NUL cannot make equal strings differ. A value filling the whole length is stored
  // without a NUL.
  std::int32_t i = 0;
  for (; i < length && src[i] != std::byte{0}; ++i) dst[i] = src[i];
  for (; i < length; ++i) dst[i] = std::byte{0};
}

// The stored form of a value of a key field that is not compound.
void stored_form(const FIELD_ENTRY& f, const std::byte* value, std::byte* out) {
  // A single character takes this branch too: with length 1 the copy yields the same byte.
  if (f.type == 'c' && f.dims[1] == 0) {
    copy_string(out, value, f.length);
  } else {
    std::memcpy(out, value, static_cast<std::size_t>(f.length));
  }
}

// The members of a group (the following fields with flag 2 that lie inside
// it), calling `fn(index, relative offset)` for the direct ones only: a
// nested group stands for its own members.
template <class Fn>
[[nodiscard]] DB_STATUS for_each_member(std::int32_t group, Fn fn) {
  const TASK_CONTEXT* ctx = cur();
  const FIELD_ENTRY& g = field_entry(group);
  const auto count = static_cast<std::int32_t>(g.element_count());
  // For an array of groups the members describe one element: length 40 with 4 elements gives 10,
  // and members are matched against those first 10 bytes.
  const std::int32_t elem = count > 0 ? g.length / count : g.length;
  std::int32_t nested_end = -1;
  for (auto m = static_cast<std::size_t>(group) + 1; m < ctx->tables.fields.size(); ++m) {
    const FIELD_ENTRY& f = ctx->tables.fields[m];
    if (!(f.flags & FLD_GROUP_MEMBER)) break;
    const std::int32_t rel = f.offset - g.offset;
    // A field outside the element belongs to an enclosing group or follows this one, so the
    // members end here.
    if (rel < 0 || rel + f.length > elem) break;
    // For a group at offset 20 with a nested group at 24 of length 8, `nested_end` is 32: fields
    // at 24 and 28 are skipped, and one at 32 is passed on with relative offset 12.
    if (f.offset < nested_end) continue;
    if (f.type == 'g') nested_end = f.offset + f.length;
    const DB_STATUS st = fn(static_cast<std::int32_t>(m), rel);
    // Positive results such as DB_DUPLICATE stop the walk as well as errors do.
    if (st != 0) return st;
  }
  return 0;
}

}  // namespace

// ------------------------------------------------------------- helpers

const DB_ENTRY& selected_db() { return cur()->dbs[static_cast<std::size_t>(cur()->selected_db)]; }

// `fld` must point into the current task's field table; the address of a copied entry would give a
// meaningless index.
std::int32_t field_index_of(const FIELD_ENTRY* fld) {
  return static_cast<std::int32_t>(fld - cur()->tables.fields.data());
}

// Returns one past the record's last field, found by the record number in the entries. A negative
// field count yields the first field itself, which makes the range empty.
std::int32_t record_fields_end(std::int32_t r) {
  const TASK_CONTEXT* ctx = cur();
  const RECORD_ENTRY& rec = record_entry(r);
  auto f = static_cast<std::size_t>(rec.first_field);
  if (rec.field_count < 0) return static_cast<std::int32_t>(f);
  while (f < ctx->tables.fields.size() && ctx->tables.fields[f].record == r) ++f;
  return static_cast<std::int32_t>(f);
}

[[nodiscard]] DB_STATUS slot_record_type(const std::byte* slot, std::int32_t* record) {
  const DB_ENTRY& db = selected_db();
  // The type stored in a slot counts from the database's first record type: stored type 2 in a
  // database whose records start at 10 is record 12 of the task's tables.
  const std::int32_t index = slot_rid(slot) & kRidType;
  if (index >= db.records.count) return dberr(DBE_SYSTEM, kRec, __LINE__);
  *record = db.records.first + index;
  return 0;
}

// ------------------------------------------------------------- checks

[[nodiscard]] DB_STATUS check_dba(DB_ADDRESS addr) {
  TASK_CONTEXT* ctx = cur();
  const DB_ENTRY& db = selected_db();
  // The top 8 bits name the file within the database and the low 24 the slot: 0x02000005 is slot 5
  // of its third file. Slots count from 1, so the null address 0 is refused.
  const std::int32_t rel = static_cast<std::int32_t>(addr >> 24);
  const std::int32_t slot = static_cast<std::int32_t>(addr & 0xFFFFFF);
  if (rel >= db.files.count || slot < 1) return dberr(DBE_BAD_ADDRESS, kLib, __LINE__);
  const std::int32_t file = db.files.first + rel;
  if (ctx->tables.files[static_cast<std::size_t>(file)].type != 'd') return dberr(DBE_BAD_ADDRESS, kLib, __LINE__);
  // The next slot is the first one not yet in use, which bounds the valid addresses. Zero signals
  // a failure, whose cause is taken from the task's status if it was set.
  const std::int32_t next = dio_next_slot(file);
  if (next == 0) return ctx->status != 0 ? ctx->status : dberr(DBE_SYSTEM, kLib, __LINE__);
  if (slot >= next) return dberr(DBE_BAD_ADDRESS, kLib, __LINE__);
  ctx->status = 0;
  return 0;
}

namespace {

// check_link, handing out the slot it read.
[[nodiscard]] DB_STATUS linked_slot(DB_ADDRESS addr, std::int32_t record, std::byte** out) {
  DB_STATUS st = check_dba(addr);
  if (st != 0) return st;
  std::byte* slot = nullptr;
  st = dio_read_slot(addr, false, &slot);
  if (st != 0) return st;
  // A slot carries its own address, which exposes a link that leads to the wrong place. A deleted
  // target is a system error here, not DB_DELETED, because a stored link should not lead to one.
  if (slot_deleted(slot) || slot_address(slot) != addr) return dberr(DBE_SYSTEM, kRec, __LINE__);
  if (record >= 0) {
    std::int32_t type = -1;
    st = slot_record_type(slot, &type);
    if (st != 0) return st;
    if (type != record) return dberr(DBE_SYSTEM, kRec, __LINE__);
  }
  *out = slot;
  return 0;
}

}  // namespace

[[nodiscard]] DB_STATUS check_link(DB_ADDRESS addr, std::int32_t record) {
  std::byte* slot = nullptr;
  return linked_slot(addr, record, &slot);
}

[[nodiscard]] DB_STATUS check_member_link(DB_ADDRESS addr, std::int32_t set) {
  std::byte* slot = nullptr;
  // A set may have several member types, so the slot is read with -1, which accepts any type, and
  // its type is then looked up among the set's members.
  DB_STATUS st = linked_slot(addr, -1, &slot);
  if (st != 0) return st;
  std::int32_t type = -1;
  st = slot_record_type(slot, &type);
  if (st != 0) return st;
  if (member_entry_of(set, type) == nullptr) return dberr(DBE_SYSTEM, kRec, __LINE__);
  return 0;
}

[[nodiscard]] DB_STATUS check_owner_link(DB_ADDRESS addr, std::int32_t set) {
  return check_link(addr, set_entry(set).owner);
}

// ------------------------------------------------------------ pointers

[[nodiscard]] DB_STATUS rec_get_member_ptr(std::int32_t set, const std::byte* slot, MemberPointer* mp) {
  std::int32_t type = -1;
  DB_STATUS st = slot_record_type(slot, &type);
  if (st != 0) return st;
  const MEMBER_ENTRY* me = member_entry_of(set, type);
  if (me == nullptr) return dberr(kErrNotMemberType, kRec, __LINE__);
  // The pointer block is three 4-byte numbers: owner at 0, previous at 4, next at 8. An owner of 0
  // means the record is not connected to the set.
  const std::byte* p = slot + me->pointer_offset;
  mp->owner = static_cast<DB_ADDRESS>(get_i32(p));
  mp->prev = static_cast<DB_ADDRESS>(get_i32(p + 4));
  mp->next = static_cast<DB_ADDRESS>(get_i32(p + 8));
  return 0;
}

[[nodiscard]] DB_STATUS rec_put_member_ptr(std::int32_t set, std::byte* slot, const MemberPointer& mp) {
  std::int32_t type = -1;
  DB_STATUS st = slot_record_type(slot, &type);
  if (st != 0) return st;
  const MEMBER_ENTRY* me = member_entry_of(set, type);
  if (me == nullptr) return dberr(kErrNotMemberType, kRec, __LINE__);
  // Changes the bytes in the slot and nothing else; the neighbours' pointers and the owner's count
  // are for the caller to keep in step.
  std::byte* p = slot + me->pointer_offset;
  put_i32(p, static_cast<std::int32_t>(mp.owner));
  put_i32(p + 4, static_cast<std::int32_t>(mp.prev));
  put_i32(p + 8, static_cast<std::int32_t>(mp.next));
  return 0;
}

[[nodiscard]] DB_STATUS rec_get_set_ptr(std::int32_t set, const std::byte* slot, SetPointer* sp) {
  const SET_ENTRY& s = set_entry(set);
  std::int32_t type = -1;
  DB_STATUS st = slot_record_type(slot, &type);
  if (st != 0) return st;
  if (type != s.owner) return dberr(kErrNotOwnerType, kRec, __LINE__);
  // The owner's block holds count, first and last in 12 bytes, and a 4-byte stamp behind them for
  // timestamped sets.
  const std::byte* p = slot + s.pointer_offset;
  sp->count = get_i32(p);
  sp->first = static_cast<DB_ADDRESS>(get_i32(p + 4));
  sp->last = static_cast<DB_ADDRESS>(get_i32(p + 8));
  sp->stamp = (s.flags & SET_TIMESTAMPED) ? get_i32(p + 12) : 0;
  return 0;
}

[[nodiscard]] DB_STATUS rec_put_set_ptr(std::int32_t set, std::byte* slot, const SetPointer& sp) {
  const SET_ENTRY& s = set_entry(set);
  std::int32_t type = -1;
  DB_STATUS st = slot_record_type(slot, &type);
  if (st != 0) return st;
  if (type != s.owner) return dberr(kErrNotOwnerType, kRec, __LINE__);
  std::byte* p = slot + s.pointer_offset;
  put_i32(p, sp.count);
  put_i32(p + 4, static_cast<std::int32_t>(sp.first));
  put_i32(p + 8, static_cast<std::int32_t>(sp.last));
  // Without the flag the block ends at 12 bytes, and a stamp written here would overwrite whatever
  // follows it.
  if (s.flags & SET_TIMESTAMPED) put_i32(p + 12, sp.stamp);
  return 0;
}

// --------------------------------------------------------- optional keys

namespace {

// Optional keys are numbered from 1, with the highest bit first: key 1 is mask 0x80 of byte 0, and
// key 10 is mask 0x40 of byte 1. Number 0 marks a key that is not optional and has no bit.
[[nodiscard]] DB_STATUS optkey_place(const FIELD_ENTRY* fld, std::int32_t* byte, std::uint8_t* mask) {
  const int k = fld->optional_key();
  if (k == 0) return dberr(DBE_SYSTEM, kRec, __LINE__);
  *byte = optkey_map_offset(record_entry(fld->record)) + (k - 1) / 8;
  *mask = static_cast<std::uint8_t>(0x80u >> ((k - 1) % 8));
  return 0;
}

}  // namespace

[[nodiscard]] DB_STATUS rec_set_optkey_bit(const FIELD_ENTRY* fld, std::byte* slot) {
  std::int32_t at = 0;
  std::uint8_t mask = 0;
  if (DB_STATUS st = optkey_place(fld, &at, &mask)) return st;
  slot[at] |= static_cast<std::byte>(mask);
  cur()->status = 0;
  return 0;
}

[[nodiscard]] DB_STATUS rec_clear_optkey_bit(const FIELD_ENTRY* fld, std::byte* slot) {
  std::int32_t at = 0;
  std::uint8_t mask = 0;
  if (DB_STATUS st = optkey_place(fld, &at, &mask)) return st;
  slot[at] &= static_cast<std::byte>(~mask);
  return 0;
}

// DB_DUPLICATE is the answer "the bit is set", not a failure, and it is left in the task's status
// too; key_stored asks the same without touching the status.
[[nodiscard]] DB_STATUS rec_test_optkey_bit(const FIELD_ENTRY* fld, const std::byte* slot) {
  std::int32_t at = 0;
  std::uint8_t mask = 0;
  if (DB_STATUS st = optkey_place(fld, &at, &mask)) return st;
  const DB_STATUS result = (static_cast<std::uint8_t>(slot[at]) & mask) ? DB_DUPLICATE : 0;
  cur()->status = result;
  return result;
}

// Tells whether the key tree should hold an entry for this record: a mandatory key does at all
// times, an optional one while its bit is set.
bool key_stored(const FIELD_ENTRY* fld, const std::byte* slot) {
  if (!fld->is_key()) return false;
  if (fld->optional_key() == 0) return true;
  std::int32_t at = 0;
  std::uint8_t mask = 0;
  if (optkey_place(fld, &at, &mask) != 0) return false;
  return (static_cast<std::uint8_t>(slot[at]) & mask) != 0;
}

void key_value_from_slot(std::int32_t field, const std::byte* slot, std::byte* out) {
  // A plain field's offset counts from the start of the slot, while the compound builder is given
  // the start of the record's data. `out` needs room for the key's full length.
  const FIELD_ENTRY& f = field_entry(field);
  if (f.type == 'k') {
    const RECORD_ENTRY& rec = record_entry(f.record);
    // The field is a compound key (checked before).
    (void)key_build_compound(field, slot + rec.data_offset, out, 1);
  } else {
    stored_form(f, slot + f.offset, out);
  }
}

// ------------------------------------------------------------ key journal

KeyJournal*& KeyJournal::active() {
  // One journal per thread is in charge. It is returned by reference so that the constructor and
  // destructor can set it.
  static thread_local KeyJournal* journal = nullptr;
  return journal;
}

std::vector<KeyJournal::Entry>& KeyJournal::entries() {
  // Kept for the life of the thread, so later journals reuse its memory.
  static thread_local std::vector<Entry> storage;
  return storage;
}

// rec_put_field calls itself for the members of a group, which nests journals. The outermost owns
// the entries; an inner one neither clears nor undoes, so its changes stand or fall with the whole
// operation.
KeyJournal::KeyJournal() : outer_(active()) {
  if (outer_ == nullptr) {
    active() = this;
    entries().clear();
  }
}

KeyJournal::~KeyJournal() {
  if (outer_ == nullptr) {
    if (!committed_) undo();
    active() = nullptr;
  }
}

// Call this after the tree has changed, as the two functions below do. Outside any journal it does
// nothing, so a change made there cannot be undone.
void KeyJournal::add(bool inserted, std::int32_t field, const std::byte* value, DB_ADDRESS addr) {
  if (active() == nullptr) return;
  Entry& e = entries().emplace_back();
  e.inserted = inserted;
  e.field = field;
  e.addr = addr;
  std::memcpy(e.value.data(), value, static_cast<std::size_t>(field_entry(field).length));
}

void KeyJournal::undo() {
  TASK_CONTEXT* ctx = cur();
  // The failure that started the undo stays the task's status.
  const DB_STATUS failure = ctx->status;
  std::vector<Entry>& list = entries();
  // Newest first: if A was deleted and B inserted, B is deleted before A goes back, so the tree
  // passes through the same states in reverse. key_insert and key_delete are called directly,
  // which keeps the undo itself out of the journal.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->inserted) {
      // Undoing after a failure: that failure is the one returned.
      (void)key_delete(it->field, it->value.data(), it->addr);
    } else {
      // Undoing after a failure: that failure is the one returned.
      (void)key_insert(it->field, it->value.data(), it->addr);
    }
  }
  list.clear();
  ctx->status = failure;
}

[[nodiscard]] DB_STATUS journal_key_insert(std::int32_t field, const std::byte* value, DB_ADDRESS addr) {
  const DB_STATUS st = key_insert(field, value, addr);
  if (st == 0) KeyJournal::add(true, field, value, addr);
  return st;
}

[[nodiscard]] DB_STATUS journal_key_delete(std::int32_t field, const std::byte* value, DB_ADDRESS addr) {
  const DB_STATUS st = key_delete(field, value, addr);
  // The caller deletes a key that the slot says is stored, so a missing entry means that tree and
  // record disagree. That becomes an error instead of an ordinary "not found".
  if (st == DB_NOT_FOUND) return dberr(kErrKeyInconsistent, kRec, __LINE__);
  if (st == 0) KeyJournal::add(false, field, value, addr);
  return st;
}

// --------------------------------------------------------------- fields

[[nodiscard]] DB_STATUS rec_get_field(const FIELD_ENTRY* fld, const std::byte* slot, void* out) {
  TASK_CONTEXT* ctx = cur();
  // A deleted slot is reported by status alone, without dberr, since a caller may meet one in
  // normal use.
  if (slot_deleted(slot)) {
    ctx->status = DB_DELETED;
    return DB_DELETED;
  }
  std::int32_t type = -1;
  DB_STATUS st = slot_record_type(slot, &type);
  if (st != 0) return st;
  if (type != fld->record) return dberr(DBE_BAD_FIELD, kRec, __LINE__);
  auto* dst = static_cast<std::byte*>(out);
  if (fld->type == 'k') {
    // The field is a compound key (checked before).
    (void)key_build_compound(field_index_of(fld), slot + record_entry(type).data_offset, dst, 0);
  } else {
    std::memcpy(dst, slot + fld->offset, static_cast<std::size_t>(fld->length));
  }
  ctx->status = 0;
  return 0;
}

[[nodiscard]] DB_STATUS rec_check_field(std::int32_t field, const FIELD_ENTRY* fld, const std::byte* slot,
                                        const void* value) {
  // A trial run for rec_put_field: it compares and searches but changes neither slot nor key
  // trees, so a duplicate can be refused before anything is written.
  TASK_CONTEXT* ctx = cur();
  std::int32_t type = -1;
  DB_STATUS st = slot_record_type(slot, &type);
  if (st != 0) return st;
  if (type != fld->record) return dberr(DBE_BAD_FIELD, kRec, __LINE__);
  const auto* nv = static_cast<const std::byte*>(value);
  bool same;
  if (fld->type == 'k') {
    KeyBuffer old_value{};
    // The field is a compound key (checked before).
    (void)key_build_compound(field, slot + record_entry(type).data_offset, old_value.data(), 0);
    same = field_compare(fld, old_value.data(), nv) == 0;
  } else if (fld->is_key()) {
    // Keys are compared by the key order, so two values with different bytes may count as the
    // same, for instance strings that differ behind the NUL. Other fields are compared byte for
    // byte.
    same = field_compare(fld, slot + fld->offset, nv) == 0;
  } else {
    same = std::memcmp(slot + fld->offset, nv, static_cast<std::size_t>(fld->length)) == 0;
  }
  if (same) {
    ctx->status = 0;
    return 0;
  }
  // An optional key that is not stored has no entry to collide with, so the search is skipped.
  if (fld->key_type == 'u' && key_stored(fld, slot)) {
    // The search may move the current record, which a mere check must not do, so it is put back
    // whatever the result.
    const DB_ADDRESS keep = ctx->current_record;
    const std::int32_t keep_stamp = ctx->current_timestamp;
    st = key_find_index(field, nv);
    ctx->current_record = keep;
    ctx->current_timestamp = keep_stamp;
    // An unchanged value has already returned above, so an entry found here stands for another
    // record.
    if (st == 0) {
      ctx->status = DB_DUPLICATE;
      return DB_DUPLICATE;
    }
    if (st != DB_NOT_FOUND) return st;
  }
  if (fld->type == 'g') {
    // Members may be unique keys in their own right; each is checked against its part of the new
    // value, at the same relative offset.
    st = for_each_member(field, [&](std::int32_t m, std::int32_t rel) {
      return rec_check_field(m, &field_entry(m), slot, nv + rel);
    });
    if (st != 0) return st;
  }
  ctx->status = 0;
  return 0;
}

namespace {

// Writes the bytes of a field that is not a single group.
void write_bytes(const FIELD_ENTRY& f, std::byte* slot, const std::byte* value) {
  std::byte* dst = slot + f.offset;
  if (is_string(f)) {
    copy_string(dst, value, f.length);
  } else if (f.type == 'c' && f.dims[0] == 0) {
    dst[0] = value[0];
  } else {
    std::memcpy(dst, value, static_cast<std::size_t>(f.length));
  }
}

// The groups enclosing a field, innermost first.
std::vector<std::int32_t> enclosing_groups(std::int32_t field) {
  std::vector<std::int32_t> groups;
  const FIELD_ENTRY& f = field_entry(field);
  const std::int32_t first = record_entry(f.record).first_field;
  bool member = (f.flags & FLD_GROUP_MEMBER) != 0;
  // Groups precede their members in the table, so the walk goes backwards. It ends at the first
  // enclosing group that is not itself a member, or at the record's first field.
  for (std::int32_t j = field - 1; member && j >= first; --j) {
    const FIELD_ENTRY& g = field_entry(j);
    if (g.type == 'g' && g.offset <= f.offset && f.offset + f.length <= g.offset + g.length) {
      groups.push_back(j);
      member = (g.flags & FLD_GROUP_MEMBER) != 0;
    }
  }
  return groups;
}

}  // namespace

[[nodiscard]] DB_STATUS resort_member(std::int32_t set, DB_ADDRESS addr, std::byte* slot) {
  TASK_CONTEXT* ctx = cur();
  MemberPointer mp;
  DB_STATUS st = rec_get_member_ptr(set, slot, &mp);
  if (st != 0) return st;
  // A record that is not connected has no place in the set to correct.
  if (mp.owner == 0) return 0;
  st = check_owner_link(mp.owner, set);
  if (st != 0) return st;
  const SetCurrency saved = save_set_currency(set);
  const DB_ADDRESS keep_record = ctx->current_record;
  const std::int32_t keep_stamp = ctx->current_timestamp;
  // set_discon and set_connect work on the current owner and member, so both are pointed at this
  // record for the move and restored below, on failure too.
  ctx->current_owners[static_cast<std::size_t>(set)] = mp.owner;
  ctx->current_members[static_cast<std::size_t>(set)] = addr;
  st = set_discon(set);
  // A positive status from set_discon is not a failure and lets the reconnect go on; a negative
  // one skips it and is returned after the restore.
  if (st >= 0) {
    st = set_connect(set);
  }
  restore_set_currency(set, saved);
  ctx->current_record = keep_record;
  ctx->current_timestamp = keep_stamp;
  if (st != 0) return st;
  ctx->status = 0;
  return 0;
}

[[nodiscard]] DB_STATUS rec_put_field(std::int32_t field, const FIELD_ENTRY* fld, std::byte* slot,
                                      const void* value, DB_ADDRESS addr) {
  TASK_CONTEXT* ctx = cur();
  ctx->status = 0;
  const auto* nv = static_cast<const std::byte*>(value);
  if (fld->type == 'k') return dberr(kErrCompoundField, kRec, __LINE__);
  // An unchanged value returns before any lock check, key change or re-sorting.
  if (std::memcmp(slot + fld->offset, nv, static_cast<std::size_t>(fld->length)) == 0) return 0;

  // Sorted sets of a shared database are walked under the owner's lock.
  if ((fld->flags & FLD_SORT) && ctx->open_state == kOpenShared) {
    for (const SORT_ENTRY& se : ctx->tables.sorts) {
      if (se.field != field) continue;
      MemberPointer mp;
      DB_STATUS st = rec_get_member_ptr(se.set, slot, &mp);
      if (st != 0) return st;
      if (mp.owner == 0) continue;
      const auto file = static_cast<std::size_t>(record_entry(set_entry(se.set).owner).file);
      // Either a held or an exclusive lock on the owner's file will do, and a static file needs
      // none. A file without a lock word counts as unlocked.
      const bool locked = file < ctx->lock_words.size() &&
                          (ctx->lock_words[file].held != 0 || ctx->lock_words[file].exclusive != 0);
      if (!locked && !(ctx->tables.files[file].flags & FILE_STATIC)) return dberr(DBE_UNLOCKED, kRec, __LINE__);
    }
  }

  // Every return from here on that does not pass the commit makes the outermost journal undo its
  // key changes.
  KeyJournal journal;
  const std::vector<std::byte> before(slot + fld->offset, slot + fld->offset + fld->length);
  // Puts the field's bytes back; the key trees follow when the outermost journal is destroyed.
  // Both are needed for slot and trees to agree again.
  auto fail = [&](DB_STATUS st) {
    std::memcpy(slot + fld->offset, before.data(), before.size());
    return st;
  };

  if (fld->is_key() && key_stored(fld, slot)) {
    KeyBuffer old_key{}, new_key{};
    // Both values are brought to stored form, since the old entry must be found exactly as it was
    // inserted. Slot bytes are still the old ones at this point.
    stored_form(*fld, slot + fld->offset, old_key.data());
    stored_form(*fld, nv, new_key.data());
    DB_STATUS st = journal_key_delete(field, old_key.data(), addr);
    if (st != 0) return fail(st);
    st = journal_key_insert(field, new_key.data(), addr);
    if (st != 0) return fail(st);
  }

  // A group that is a key takes its value out before a member changes and
  // back in afterwards.
  std::vector<std::int32_t> group_keys;
  if ((fld->flags & FLD_GROUP_MEMBER) && t_group_write) {
    for (std::int32_t g : enclosing_groups(field)) {
      const FIELD_ENTRY& gf = field_entry(g);
      // An optional group key that is not stored is left out of `group_keys` too, so it is not
      // inserted afterwards.
      if (!gf.is_key() || !key_stored(&gf, slot)) continue;
      KeyBuffer old_key{};
      stored_form(gf, slot + gf.offset, old_key.data());
      const DB_STATUS st = journal_key_delete(g, old_key.data(), addr);
      if (st != 0) return fail(st);
      group_keys.push_back(g);
    }
  }

  // A single group goes member by member so that keys and sorted sets of its members are kept up;
  // an array of groups is copied as one run of bytes.
  if (fld->type == 'g' && fld->element_count() == 1) {
    t_group_write = false;
    const DB_STATUS st = for_each_member(field, [&](std::int32_t m, std::int32_t rel) {
      return rec_put_field(m, &field_entry(m), slot, nv + rel, addr);
    });
    t_group_write = true;
    if (st != 0) return fail(st);
  } else {
    write_bytes(*fld, slot, nv);
  }

  // Re-sorting has to follow the write, because the record's new place in the set depends on the
  // new value.
  if (fld->flags & FLD_SORT) {
    for (const SORT_ENTRY& se : ctx->tables.sorts) {
      if (se.field != field) continue;
      const DB_STATUS st = resort_member(se.set, addr, slot);
      if (st != 0) return fail(st);
    }
  }

  for (std::int32_t g : group_keys) {
    const FIELD_ENTRY& gf = field_entry(g);
    KeyBuffer new_key{};
    // Built from the slot after the write, so the group's key contains the changed member together
    // with its unchanged neighbours.
    stored_form(gf, slot + gf.offset, new_key.data());
    const DB_STATUS st = journal_key_insert(g, new_key.data(), addr);
    if (st != 0) return fail(st);
  }
  journal.commit();
  ctx->status = 0;
  return 0;
}

[[nodiscard]] DB_STATUS rec_check_member(DB_ADDRESS addr, std::int32_t set) {
  TASK_CONTEXT* ctx = cur();
  std::byte* slot = nullptr;
  DB_STATUS st = dio_read_slot(addr, false, &slot);
  if (st != 0) return st;
  if (slot_deleted(slot)) {
    ctx->status = DB_DELETED;
    return DB_DELETED;
  }
  MemberPointer mp;
  st = rec_get_member_ptr(set, slot, &mp);
  if (st != 0) return st;
  // Without an owner there is no set position to make current.
  if (mp.owner == 0) return dberr(kErrNotConnected, kRec, __LINE__);
  st = check_owner_link(mp.owner, set);
  if (st != 0) return st;
  const auto s = static_cast<std::size_t>(set);
  // The currency moves after both the record and its owner link have been checked, so an error
  // before this leaves the old position.
  ctx->current_owners[s] = mp.owner;
  ctx->current_members[s] = addr;
  if (ctx->tables.timestamped_records) {
    (void)record_update_stamp(mp.owner, &ctx->owner_stamps[s]);  // a stamp that cannot be read stays as it was
    (void)record_update_stamp(addr, &ctx->member_stamps[s]);     // a stamp that cannot be read stays as it was
  }
  // A stamp that cannot be read stays as it was.
  if (ctx->tables.timestamped_sets) (void)set_stored_stamp(set, mp.owner, &ctx->set_stamps[s]);
  ctx->status = 0;
  return 0;
}

// ------------------------------------------------------------ pinned slots

DB_STATUS PinnedSlot::pin(DB_ADDRESS addr) {
  // One object holds one pin at a time: the old one is given up first, and if the new pin fails
  // the object is left unpinned.
  release();
  const DB_STATUS st = dio_pin_slot(addr, &data_, &page_);
  if (st != 0) return st;
  addr_ = addr;
  pinned_ = true;
  return 0;
}

DB_STATUS PinnedSlot::prepare_write() {
  if (!pinned_) return dberr(DBE_SYSTEM, kRec, __LINE__);
  // Passing false keeps the pin, so the slot's data stays usable for the change that follows.
  return dio_write_pinned(addr_, page_, false);
}

DB_STATUS PinnedSlot::write() {
  if (!pinned_) return dberr(DBE_SYSTEM, kRec, __LINE__);
  const DB_STATUS st = dio_write_pinned(addr_, page_, true);
  // A successful write gives up the pin along with it. After a failure the slot still counts as
  // pinned and has to be released.
  if (st == 0) pinned_ = false;
  return st;
}

void PinnedSlot::release() {
  if (!pinned_) return;
  pinned_ = false;
  // The page is pinned, so this finds it without I/O; an error status of
  // the operation in progress is kept.
  TASK_CONTEXT* ctx = cur();
  const DB_STATUS keep = ctx->status;
  (void)dio_release_pinned(addr_, page_);  // the slot is pinned: releasing cannot fail
  ctx->status = keep;
}

// ------------------------------------------------------------- currency

[[nodiscard]] DB_STATUS read_live(DB_ADDRESS addr, std::byte** slot) {
  TASK_CONTEXT* ctx = cur();
  // Bounds are checked before the page is read. A mismatching address is a bad address here, not a
  // system error as in linked_slot, because it need not come from a stored link.
  DB_STATUS st = check_dba(addr);
  if (st != 0) return st;
  st = dio_read_slot(addr, false, slot);
  if (st != 0) return st;
  if (slot_deleted(*slot)) {
    ctx->status = DB_DELETED;
    return DB_DELETED;
  }
  if (slot_address(*slot) != addr) return dberr(DBE_BAD_ADDRESS, kRec, __LINE__);
  return 0;
}

[[nodiscard]] DB_STATUS pin_live(PinnedSlot& slot, DB_ADDRESS addr) {
  // read_live's checks on the pinned slot: one page lookup for both.
  TASK_CONTEXT* ctx = cur();
  DB_STATUS st = check_dba(addr);
  if (st == 0) st = slot.pin(addr);
  if (st != 0) return st;
  if (slot_deleted(slot.data())) {
    // Both refusals release the slot first, so the caller holds a pin only when this returns 0.
    slot.release();
    ctx->status = DB_DELETED;
    return DB_DELETED;
  }
  if (slot_address(slot.data()) != addr) {
    slot.release();
    return dberr(DBE_BAD_ADDRESS, kRec, __LINE__);
  }
  return 0;
}

SetCurrency save_set_currency(std::int32_t set) {
  const TASK_CONTEXT* ctx = cur();
  const auto s = static_cast<std::size_t>(set);
  SetCurrency c;
  c.owner = ctx->current_owners[s];
  c.member = ctx->current_members[s];
  // The stamp arrays may be empty, for they are not needed by tables without timestamps; the saved
  // stamp then keeps its default.
  if (!ctx->owner_stamps.empty()) c.owner_stamp = ctx->owner_stamps[s];
  if (!ctx->member_stamps.empty()) c.member_stamp = ctx->member_stamps[s];
  if (!ctx->set_stamps.empty()) c.set_stamp = ctx->set_stamps[s];
  return c;
}

// Expects the values that save_set_currency took for the same set. The current record is not part
// of them, which is why resort_member saves that separately.
void restore_set_currency(std::int32_t set, const SetCurrency& c) {
  TASK_CONTEXT* ctx = cur();
  const auto s = static_cast<std::size_t>(set);
  ctx->current_owners[s] = c.owner;
  ctx->current_members[s] = c.member;
  if (!ctx->owner_stamps.empty()) ctx->owner_stamps[s] = c.owner_stamp;
  if (!ctx->member_stamps.empty()) ctx->member_stamps[s] = c.member_stamp;
  if (!ctx->set_stamps.empty()) ctx->set_stamps[s] = c.set_stamp;
}

}  // namespace rdb
