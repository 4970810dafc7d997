// Records: creation from a data buffer or from staged key values, reading,
// finding and stepping by key, and deletion of a record's keys and slot.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "dberr.h"
#include "keyfcns.h"
#include "numbers.h"
#include "recfcns.h"
#include "recorddb/records.h"
#include "task.h"

namespace rdb {

namespace {

// Both d_fillnew and d_makenew report under this name, so it does not tell which of the two calls
// failed.
constexpr const char* kMakeNew = "MAKENEW";

// Records a result without going through dberr, for ordinary outcomes such as a key not found or
// already taken, and hands it back so that a caller can set and return it in one statement.
[[nodiscard]] DB_STATUS set_status(DB_STATUS st) {
  cur()->status = st;
  return st;
}

// A key value given before a record is created: the field and its value,
// one byte longer than the field so that a string always ends in a NUL.
struct StagedKey {
  // The index into the field table, not the field number the caller passed; d_stagekey stores it
  // after translation.
  std::int32_t field = 0;
  std::vector<std::byte> value;
};

// Searches the task's chain from the front; null means nothing is staged for the field. Both exits
// end the access begun by chain_access. The pointer returned is the entry itself, so d_stagekey
// can overwrite the value through it.
StagedKey* find_staged(std::int32_t field) {
  BLOCK_CHAIN& chain = cur()->staged_keys;
  chain_access(chain);
  for (void* p = chain_first(chain); p != nullptr; p = chain_next(chain)) {
    auto* k = static_cast<StagedKey*>(p);
    if (k->field == field) {
      chain_end_access(chain);
      return k;
    }
  }
  chain_end_access(chain);
  return nullptr;
}

// Packs the file's position within the selected database above a 24-bit slot number. For the file
// at files.first + 2 and slot 5 this gives 0x02000005; rec_delete gets the 5 back with the mask
// 0xFFFFFF.
DB_ADDRESS address_of(std::int32_t file, std::int32_t slot) {
  return (static_cast<DB_ADDRESS>(file - selected_db().files.first) << 24) | static_cast<DB_ADDRESS>(slot);
}

// The caller's value of a key field taken from a data area: a compound key
// built from its components, any other field its bytes.
void caller_value(std::int32_t field, const std::byte* data, std::byte* out) {
  const FIELD_ENTRY& f = field_entry(field);
  if (f.type == 'k') {
    (void)key_build_compound(field, data, out, 0);  // the field is a compound key (checked before)
  } else {
    // Field offsets count from the start of the slot, while the caller's buffer starts at the
    // record's data. With data_offset 16, a field at offset 20 is found at byte 4 of the buffer.
    std::memcpy(out, data + (f.offset - record_entry(f.record).data_offset), static_cast<std::size_t>(f.length));
  }
}

// Looks up every unique key that is stored at creation; 3 when one is taken.
// The current record is kept.
[[nodiscard]] DB_STATUS duplicate_check(std::int32_t record, const std::byte* data, bool staged) {
  TASK_CONTEXT* ctx = cur();
  // A lookup that hits makes the record it found current, so both the address and its stamp are
  // saved here and put back after the loop.
  const DB_ADDRESS keep = ctx->current_record;
  const std::int32_t keep_stamp = ctx->current_timestamp;
  KeyBuffer value{};
  DB_STATUS result = 0;
  const std::int32_t end = record_fields_end(record);
  for (std::int32_t f = record_entry(record).first_field; f < end && result == 0; ++f) {
    const FIELD_ENTRY& fe = field_entry(f);
    if (fe.key_type != 'u') continue;
    if (staged) {
      // The pointer is not tested: d_makenew has already refused the call with DBE_KEY_REQUIRED if
      // a unique key has no staged value.
      result = key_find_index(f, find_staged(f)->value.data());
    } else {
      // d_fillnew inserts no optional keys, so their values cannot clash at creation.
      if (fe.optional_key() != 0) continue;
      caller_value(f, data, value.data());
      result = key_find_index(f, value.data());
    }
    // Turns the sense of the lookup round: a hit becomes DB_DUPLICATE, a miss becomes 0 and lets
    // the loop go on, and a real error passes through and ends it.
    result = result == 0 ? DB_DUPLICATE : (result == DB_NOT_FOUND ? 0 : result);
  }
  ctx->current_record = keep;
  ctx->current_timestamp = keep_stamp;
  return result;
}

// Allocates and initialises the slot of a new record: id, address, stamps,
// the set pointers of time-stamped owned sets. The slot is left pinned.
[[nodiscard]] DB_STATUS new_slot(std::int32_t record, PinnedSlot& slot, DB_ADDRESS* addr) {
  TASK_CONTEXT* ctx = cur();
  const RECORD_ENTRY& rec = record_entry(record);
  std::int32_t number = 0;
  DB_STATUS st = dio_alloc_slot(rec.file, &number);
  if (st != 0) return st;
  *addr = address_of(rec.file, number);
  st = slot.pin(*addr);
  if (st != 0) {
    // Giving the slot back after a failure: that failure is the one returned.
    (void)dio_free_slot(rec.file, number);
    return st;
  }
  std::byte* p = slot.data();
  const FILE_ENTRY& file = ctx->tables.files[static_cast<std::size_t>(rec.file)];
  // The whole slot, so that a reused slot keeps nothing of its former record.
  std::memset(p, 0, static_cast<std::size_t>(file.slot_size));
  // The id is stored relative to the database's first record type, so type 12 in a database whose
  // types start at 10 is written as 2. Writing the plain number also leaves the deleted bit clear.
  put_i16(p + kSlotRid, static_cast<std::int16_t>(record - selected_db().records.first));
  put_i32(p + kSlotAddress, static_cast<std::int32_t>(*addr));
  if (rec.flags & REC_TIMESTAMPED) {
    const std::int32_t stamp = dio_file_timestamp(rec.file);
    put_i32(p + kSlotCreateStamp, stamp);
    put_i32(p + kSlotUpdateStamp, stamp);
  }
  // The stamp is the one part of an empty set pointer that is not zero. Other owned sets need no
  // work, because the cleared slot already reads as count 0 with null first and last addresses.
  if (ctx->tables.timestamped_sets) {
    const DB_ENTRY& db = selected_db();
    for (std::int32_t s = db.sets.first; s < db.sets.first + db.sets.count; ++s) {
      if (set_entry(s).owner != record || !(set_entry(s).flags & SET_TIMESTAMPED)) continue;
      SetPointer sp;
      sp.stamp = dio_file_timestamp(rec.file);
      (void)rec_put_set_ptr(s, p, sp);  // the slot's type was checked when its pointers were read
    }
  }
  return 0;
}

// Takes a new slot back after a failed key insertion.
void drop_new_slot(std::int32_t record, PinnedSlot& slot) {
  TASK_CONTEXT* ctx = cur();
  // Writing and freeing the slot may change the task status, so the status of the failed insertion
  // is kept and restored at the end.
  const DB_STATUS failure = ctx->status;
  const RECORD_ENTRY& rec = record_entry(record);
  if (rec.flags & REC_TIMESTAMPED) {
    const std::int32_t stamp = dio_file_timestamp(rec.file);
    put_i32(slot.data() + kSlotCreateStamp, stamp);
    put_i32(slot.data() + kSlotUpdateStamp, stamp);
  }
  // The low 24 bits are the slot number that address_of packed in. The slot is freed only after
  // write() has succeeded and dropped the pin.
  const DB_ADDRESS addr = slot.address();
  // Giving the slot back after a failure: that failure is the one returned.
  if (slot.write() == 0) (void)dio_free_slot(rec.file, static_cast<std::int32_t>(addr & 0xFFFFFF));
  ctx->status = failure;
}

// The address is set first because the refresh works on whichever record is current at that
// moment.
void made_current(DB_ADDRESS addr) {
  TASK_CONTEXT* ctx = cur();
  ctx->current_record = addr;
  refresh_current_stamp();
}

// Ends the creation of a record: a new slot whose keys failed (`st`) is
// taken back, else it is written and becomes the current record.
[[nodiscard]] DB_STATUS finish_new(std::int32_t record, PinnedSlot& slot, DB_ADDRESS addr, DB_STATUS st) {
  // By now the caller's KeyJournal has gone out of scope and taken back the keys already inserted,
  // so no entry of this record is left pointing at the slot being freed.
  if (st != 0) {
    drop_new_slot(record, slot);
    return set_status(st);
  }
  st = slot.write();
  if (st != 0) return st;
  made_current(addr);
  return set_status(0);
}

// Translates the caller's record number into the index used with record_entry. Both creation calls
// run it first, so later table lookups can rely on the index.
[[nodiscard]] DB_STATUS check_creatable(std::int32_t number, std::int32_t* record) {
  DB_STATUS st = check_record_number(number, record, nullptr);
  if (st != 0) return st;
  // Refused without a report and without touching the status.
  if (record_entry(*record).field_count == -1) return kErrSystemRecord;
  return 0;
}

// Steps a key and makes the record found current.
[[nodiscard]] DB_STATUS key_move(std::int32_t number, int what) {
  std::int32_t record = -1, field = -1;
  DB_STATUS st = check_field_number(number, &record, &field, nullptr, nullptr);
  if (st != 0) return st;
  // key_edge and key_step take no field; they work on the key selected here, so the selection has
  // to come first.
  st = key_select_field(field);
  if (st != 0) return st;
  DB_ADDRESS addr = 0;
  st = what == KEY_EDGE_FIRST ? key_edge(KEY_EDGE_FIRST, &addr) : key_step(what, &addr);
  // Running off the end of the key, like any other failure, leaves the current record as it was.
  if (st != 0) return set_status(st);
  made_current(addr);
  return set_status(0);
}

}  // namespace

// ------------------------------------------------------------------ values

[[nodiscard]] DB_STATUS compound_key_from_value(std::int32_t field, const FIELD_ENTRY* fld, const void* value,
                                                void* stored) {
  const TASK_CONTEXT* ctx = cur();
  const auto* src = static_cast<const std::byte*>(value);
  auto* dst = static_cast<std::byte*>(stored);
  // Bytes between components stay zero, so equal component values give equal stored keys. With a
  // 4-byte component at position 0 and the next at position 6, bytes 4 and 5 are such a gap.
  std::memset(dst, 0, static_cast<std::size_t>(fld->length));
  // For a compound key the field's offset is not a byte position but the index of its first entry
  // in the key table. Its entries are adjacent, and the walk ends at the first one belonging to
  // another key.
  for (auto k = static_cast<std::size_t>(fld->offset); k < ctx->tables.keys.size(); ++k) {
    const KEY_ENTRY& ke = ctx->tables.keys[k];
    if (ke.compound != field) break;
    const FIELD_ENTRY& comp = field_entry(ke.component);
    // A descending component is stored complemented, so that the key file's ascending order yields
    // its larger values first. Source and target use the same positions; only the bytes differ.
    if (ke.order == 'd') {
      key_complement_component(comp, dst + ke.position, src + ke.position);
    } else {
      std::memcpy(dst + ke.position, src + ke.position, static_cast<std::size_t>(comp.length));
    }
  }
  return 0;
}

[[nodiscard]] DB_STATUS key_find_index(std::int32_t field, const void* value) {
  TASK_CONTEXT* ctx = cur();
  const FIELD_ENTRY* fld = &field_entry(field);
  DB_STATUS st = key_select_field(field);
  if (st != 0) return st;
  // No value means a reset of the key's position: nothing is looked up and the current record is
  // left alone.
  if (value == nullptr) {
    DB_ADDRESS none = 0;
    (void)key_edge(KEY_EDGE_RESET, &none);  // a reset of a checked selection cannot fail
    return set_status(0);
  }
  KeyBuffer stored{};
  const auto* v = static_cast<const std::byte*>(value);
  if (fld->type == 'k') {
    // The field is a compound key (checked before).
    (void)compound_key_from_value(field, fld, v, stored.data());
  } else if (fld->type == 'c' && fld->dims[1] == 0) {
    // Copying stops at the NUL and the rest stays zero from the initialisation, so whatever
    // follows the caller's terminator cannot spoil the match. "AB" in a field of length 5 becomes
    // two letters and three zero bytes. A value that fills the field needs no terminator.
    std::int32_t i = 0;
    for (; i < fld->length && v[i] != std::byte{0}; ++i) stored[static_cast<std::size_t>(i)] = v[i];
  } else {
    std::memcpy(stored.data(), v, static_cast<std::size_t>(fld->length));
  }
  DB_ADDRESS addr = 0;
  st = key_locate(stored.data(), &addr);
  // A miss returns before the current record is touched.
  if (st != 0) return set_status(st);
  ctx->current_record = addr;
  refresh_current_stamp();
  return set_status(0);
}

[[nodiscard]] DB_STATUS key_find(std::int32_t number, const void* value) {
  std::int32_t record = -1, field = -1;
  // Callers outside pass field numbers; code that already holds a field index, such as
  // duplicate_check, goes straight to key_find_index.
  const DB_STATUS st = check_field_number(number, &record, &field, nullptr, nullptr);
  if (st != 0) return st;
  return key_find_index(field, value);
}

// ------------------------------------------------------------------ create

}  // namespace rdb

using namespace rdb;

DB_STATUS d_fillnew(std::int32_t number, const void* data, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    std::int32_t record = -1;
    DB_STATUS st = check_creatable(number, &record);
    if (st != 0) return st;
    if (data == nullptr) return dberr(DBE_BAD_POINTER, kMakeNew, __LINE__);
    const auto* buf = static_cast<const std::byte*>(data);
    // Unique keys are tested before a slot is allocated, so a duplicate leaves the files with
    // nothing to undo.
    st = duplicate_check(record, buf, false);
    if (st != 0) return set_status(st);

    const RECORD_ENTRY& rec = record_entry(record);
    PinnedSlot slot;
    DB_ADDRESS addr = 0;
    st = new_slot(record, slot, &addr);
    if (st != 0) return st;
    // The caller's buffer must hold the record's whole data part: with a slot length of 64 and
    // data starting at 16, 48 bytes are read. This copy has to precede the key loop, which builds
    // its values from the slot.
    std::memcpy(slot.data() + rec.data_offset, buf, static_cast<std::size_t>(rec.slot_length - rec.data_offset));
    {
      // The inner block matters: the journal must be destroyed, and so undo uncommitted
      // insertions, before finish_new gives the slot back.
      KeyJournal journal;
      KeyBuffer value{};
      const std::int32_t end = record_fields_end(record);
      for (std::int32_t f = rec.first_field; f < end; ++f) {
        const FIELD_ENTRY& fe = field_entry(f);
        // Optional keys get no entry at creation. Their bits in the cleared slot are zero, so
        // key_stored reports them as absent and rec_delete will not look for them.
        if (!fe.is_key() || fe.optional_key() != 0) continue;
        key_value_from_slot(f, slot.data(), value.data());
        st = journal_key_insert(f, value.data(), addr);
        if (st != 0) break;
      }
      if (st == 0) journal.commit();
    }
    return finish_new(record, slot, addr, st);
  });
}

DB_STATUS d_stagekey(std::int32_t number, const void* value, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    std::int32_t record = -1, field = -1;
    FIELD_ENTRY* fld = nullptr;
    DB_STATUS st = check_field_number(number, &record, &field, nullptr, &fld);
    if (st != 0) return st;
    if (!fld->is_key()) return dberr(kErrNotKey, "STAGEKEY", __LINE__);
    if (value == nullptr) return dberr(DBE_BAD_POINTER, "STAGEKEY", __LINE__);
    // Staging a field again overwrites its earlier value in place, so the chain holds at most one
    // entry per field.
    StagedKey* k = find_staged(field);
    if (k == nullptr) {
      // An allocation that fails here ends the call at its frame with -904;
      // the half-made entry is freed and nothing is staged.
      auto fresh = std::make_unique<StagedKey>();
      // The extra last byte is zeroed here and never written below, which keeps even a full-length
      // string terminated.
      fresh->value.assign(static_cast<std::size_t>(fld->length) + 1, std::byte{0});
      fresh->field = field;
      // The entry belongs to the unique_ptr until the chain has accepted it, so a failed append
      // frees it. After release() it is staged_keys_free that deletes it.
      if (chain_append(cur()->staged_keys, fresh.get()) != 0) return dberr(DBE_NO_MEMORY, "STAGEKEY", __LINE__);
      k = fresh.release();
    }
    const auto* v = static_cast<const std::byte*>(value);
    std::byte* dst = k->value.data();
    if (fld->type == 'c' && fld->dims[0] != 0 && fld->dims[1] == 0) {
      std::int32_t i = 0;
      for (; i < fld->length && v[i] != std::byte{0}; ++i) dst[i] = v[i];
      // The tail is cleared because the entry may hold an older, longer value: staging "LEE" over
      // "SMITH" would otherwise leave "LEETH".
      for (; i < fld->length; ++i) dst[i] = std::byte{0};
    } else if (fld->type == 'c' && fld->dims[0] == 0) {
      dst[0] = v[0];
    } else {
      // Other types are copied at full field length without looking for an end, so the caller's
      // value must be at least that long.
      std::memcpy(dst, v, static_cast<std::size_t>(fld->length));
    }
    return set_status(0);
  });
}

DB_STATUS d_makenew(std::int32_t number, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    std::int32_t record = -1;
    DB_STATUS st = check_creatable(number, &record);
    if (st != 0) return st;
    const RECORD_ENTRY& rec = record_entry(record);
    // Staged values are copied to the slot at their field's offset, and a compound key has no such
    // place, its offset being an index into the key table.
    if (rec.flags & REC_COMPOUND_KEYS) return dberr(kErrInCompoundKey, kMakeNew, __LINE__);
    const std::int32_t end = record_fields_end(record);
    for (std::int32_t f = rec.first_field; f < end; ++f) {
      const FIELD_ENTRY& fe = field_entry(f);
      // A unique key is required even when optional, because duplicate_check looks up the staged
      // value of every unique key without testing that it exists.
      const bool needed = fe.key_type == 'u' || (fe.is_key() && fe.optional_key() == 0);
      if (needed && find_staged(f) == nullptr) return dberr(DBE_KEY_REQUIRED, kMakeNew, __LINE__);
    }
    st = duplicate_check(record, nullptr, true);
    if (st != 0) return set_status(st);

    PinnedSlot slot;
    DB_ADDRESS addr = 0;
    st = new_slot(record, slot, &addr);
    if (st != 0) return st;
    {
      KeyJournal journal;
      for (std::int32_t f = rec.first_field; f < end && st == 0; ++f) {
        const FIELD_ENTRY& fe = field_entry(f);
        if (!fe.is_key() || fe.optional_key() != 0) continue;
        const StagedKey* k = find_staged(f);
        st = journal_key_insert(f, k->value.data(), addr);
        if (st != 0) break;
        // Here the offset is used as it stands, since the target is the slot itself and not a data
        // buffer. Fields that are not keys keep the zeros new_slot wrote.
        std::byte* dst = slot.data() + fe.offset;
        if (fe.type == 'c' && fe.dims[0] == 0) {
          dst[0] = k->value[0];
        } else {
          std::memcpy(dst, k->value.data(), static_cast<std::size_t>(fe.length));
        }
      }
      if (st == 0) journal.commit();
    }
    return finish_new(record, slot, addr, st);
  });
}

namespace rdb {

void staged_keys_free() {
  BLOCK_CHAIN& chain = cur()->staged_keys;
  chain_access(chain);
  // The chain knows its entries only as untyped pointers, so they are deleted here with their real
  // type, which also frees their value buffers. chain_free must follow at once, since the chain
  // still holds the dead pointers.
  for (void* p = chain_first(chain); p != nullptr; p = chain_next(chain)) delete static_cast<StagedKey*>(p);
  chain_free(chain);
}

// -------------------------------------------------------------------- read

}  // namespace rdb

DB_STATUS d_recread(void* data, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    if (ctx->current_record == 0) return dberr(DBE_NO_CURRENT, "RECREAD", __LINE__);
    if (data == nullptr) return dberr(DBE_BAD_POINTER, "RECREAD", __LINE__);
    // Lasts until the lambda returns, so the former open state comes back on the error paths as
    // well.
    UnlockedReads unlocked;
    std::byte* slot = nullptr;
    DB_STATUS st = read_live(ctx->current_record, &slot);
    if (st != 0) return st;
    std::int32_t type = -1;
    // The current record may be of any type, so the type is taken from the slot. It decides how
    // many bytes are copied, and the caller's buffer must be large enough for it.
    st = slot_record_type(slot, &type);
    if (st != 0) return st;
    const RECORD_ENTRY& rec = record_entry(type);
    std::memcpy(data, slot + rec.data_offset, static_cast<std::size_t>(rec.slot_length - rec.data_offset));
    refresh_current_stamp();
    return set_status(0);
  });
}

DB_STATUS d_utscr(std::int32_t* stamp, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    if (ctx->current_record == 0) return dberr(DBE_NO_CURRENT, "UTSCR", __LINE__);
    if (stamp == nullptr) return dberr(DBE_BAD_POINTER, "UTSCR", __LINE__);
    // The stamp comes from the stored record, not from the current_timestamp kept in the task.
    return record_update_stamp(ctx->current_record, stamp);
  });
}

// --------------------------------------------------------------------- keys

DB_STATUS d_keyfind(std::int32_t field, const void* value, TASK_HANDLE* task, std::int32_t dbn) {
  // A null value is not an error here, unlike in d_stagekey: it resets the key's position and
  // returns 0.
  return api_call(task, dbn, [&]() -> DB_STATUS { return key_find(field, value); });
}

DB_STATUS d_keyfrst(std::int32_t field, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS { return key_move(field, KEY_EDGE_FIRST); });
}

DB_STATUS d_keynext(std::int32_t field, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS { return key_move(field, KEY_NEXT); });
}

DB_STATUS d_keyprev(std::int32_t field, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS { return key_move(field, KEY_PREV); });
}

// ------------------------------------------------------------------ delete

namespace rdb {

[[nodiscard]] DB_STATUS rec_delete(std::int32_t record, DB_ADDRESS addr) {
  TASK_CONTEXT* ctx = cur();
  const RECORD_ENTRY& rec = record_entry(record);
  // Declared before the journal and so destroyed after it: on an early return the keys are put
  // back while the page is still pinned, and then the pin is dropped. Set and member pointers in
  // the slot are not looked at; links to other records are the caller's matter.
  PinnedSlot slot;
  DB_STATUS st = slot.pin(addr);
  if (st != 0) return st;
  {
    KeyJournal journal;
    KeyBuffer value{};
    const std::int32_t end = record_fields_end(record);
    for (std::int32_t f = rec.first_field; f < end; ++f) {
      const FIELD_ENTRY& fe = field_entry(f);
      // An optional key whose bit is clear has no entry in its key file, and trying to delete it
      // would fail with -910.
      if (!key_stored(&fe, slot.data())) continue;
      key_value_from_slot(f, slot.data(), value.data());
      st = journal_key_delete(f, value.data(), addr);
      if (st != 0) return st;
    }
    // The last step that can still be undone. If the page may not be changed, the uncommitted
    // journal restores the deleted keys and the record stays whole; after the commit they are gone
    // for good.
    st = slot.prepare_write();
    if (st != 0) return st;
    journal.commit();
  }
  if (rec.flags & REC_TIMESTAMPED) {
    const std::int32_t stamp = dio_file_timestamp(rec.file);
    put_i32(slot.data() + kSlotCreateStamp, stamp);
    put_i32(slot.data() + kSlotUpdateStamp, stamp);
  }
  st = slot.write();
  if (st != 0) return st;
  // The slot is freed after its page has been written and unpinned. The current record is not
  // changed here, even if it is the one deleted.
  st = dio_free_slot(rec.file, static_cast<std::int32_t>(addr & 0xFFFFFF));
  if (st != 0) return st;
  ctx->status = 0;
  return 0;
}

}  // namespace rdb
