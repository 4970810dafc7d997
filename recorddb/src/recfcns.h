// The record layer of the engine: the layout of a record slot (record id,
// address, stamps, optional-key bitmap, set and member pointers, data), field
// values read and written with their keys and sorted sets kept consistent,
// comparison of field values by data type, and the checks of database
// addresses, including those read from disk before they are followed.
//
// Everything works for the current task (cur()) on slots the page cache hands
// out; a slot pointer stays valid while its page is pinned. Errors are
// reported through dberr with the module names RECFCNS (slots) and LIBFCNS
// (checks and comparisons). Calls that reach a page block on file I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dio.h"
#include "fieldcmp.h"
#include "context.h"

namespace rdb {

// Statuses of the record and set layers (texts in the engine's error table).
inline constexpr DB_STATUS kErrOwnsMembers = -12;
inline constexpr DB_STATUS kErrIsMember = -13;
inline constexpr DB_STATUS kErrAlreadyOwned = -14;
inline constexpr DB_STATUS kErrCompoundField = -15;
inline constexpr DB_STATUS kErrNotConnected = -16;
inline constexpr DB_STATUS kErrNotKey = -17;
inline constexpr DB_STATUS kErrNotOwnerType = -18;
inline constexpr DB_STATUS kErrNotMemberType = -19;
inline constexpr DB_STATUS kErrSystemRecord = -22;
inline constexpr DB_STATUS kErrLockedItem = -23;
inline constexpr DB_STATUS kErrStaticLock = -33;
inline constexpr DB_STATUS kErrInCompoundKey = -39;
inline constexpr DB_STATUS kErrNoScan = -46;
inline constexpr DB_STATUS kErrKeyInconsistent = -910;

// Record id bits.
inline constexpr std::uint16_t kRidDeleted = 0x8000;
inline constexpr std::uint16_t kRidFlag = 0x4000;
inline constexpr std::uint16_t kRidType = 0x3FFF;

// Slot layout.
inline constexpr int kSlotRid = 0;
inline constexpr int kSlotAddress = 2;
inline constexpr int kSlotCreateStamp = 6;
inline constexpr int kSlotUpdateStamp = 10;
inline constexpr int kOptKeyMapPlain = 6;
inline constexpr int kOptKeyMapStamped = 14;
inline constexpr int kSetPtrSize = 12;
inline constexpr int kSetPtrStampedSize = 16;
inline constexpr int kMemberPtrSize = 12;

// Set pointer in an owner's slot.
struct SetPointer {
  std::int32_t count = 0;
  DB_ADDRESS first = 0;
  DB_ADDRESS last = 0;
  std::int32_t stamp = 0;  // stored only for a time-stamped set
};

// Member pointer in a member's slot.
struct MemberPointer {
  DB_ADDRESS owner = 0;  // 0: not connected
  DB_ADDRESS prev = 0;
  DB_ADDRESS next = 0;
};

inline std::uint16_t slot_rid(const std::byte* slot) { return static_cast<std::uint16_t>(get_i16(slot)); }
inline bool slot_deleted(const std::byte* slot) { return (slot_rid(slot) & kRidDeleted) != 0; }
inline DB_ADDRESS slot_address(const std::byte* slot) {
  return static_cast<DB_ADDRESS>(get_i32(slot + kSlotAddress));
}

// The selected database and its table entries.
const DB_ENTRY& selected_db();
inline RECORD_ENTRY& record_entry(std::int32_t r) { return cur()->tables.records[static_cast<std::size_t>(r)]; }
inline FIELD_ENTRY& field_entry(std::int32_t f) { return cur()->tables.fields[static_cast<std::size_t>(f)]; }
inline SET_ENTRY& set_entry(std::int32_t s) { return cur()->tables.sets[static_cast<std::size_t>(s)]; }
std::int32_t field_index_of(const FIELD_ENTRY* fld);
// One past the last field of the record type `r`: its own fields and the
// compound keys that follow them.
std::int32_t record_fields_end(std::int32_t r);

// The global record type of a slot (bit 14 ignored): 0, or -901 when the id
// names no record type of the selected database.
[[nodiscard]] DB_STATUS slot_record_type(const std::byte* slot, std::int32_t* record);

// ---- checks and comparisons (LIBFCNS)
// (compare_dba, compare_short and field_compare: fieldcmp.h)
[[nodiscard]] DB_STATUS check_dba(DB_ADDRESS addr);
inline bool is_null_dba(DB_ADDRESS a) { return a == 0; }

// Checks an address read from a slot before it is followed: it must pass
// check_dba and its slot must hold a live record whose own address is
// `addr` and whose type is `record` (any type when `record` is -1). -6 for an
// address outside the files, -901 for a slot that does not match.
[[nodiscard]] DB_STATUS check_link(DB_ADDRESS addr, std::int32_t record);
// As check_link for a member of `set` (any of its member types) or for its
// owner.
[[nodiscard]] DB_STATUS check_member_link(DB_ADDRESS addr, std::int32_t set);
[[nodiscard]] DB_STATUS check_owner_link(DB_ADDRESS addr, std::int32_t set);

// ---- slot operations (RECFCNS)
[[nodiscard]] DB_STATUS rec_get_member_ptr(std::int32_t set, const std::byte* slot, MemberPointer* mp);
[[nodiscard]] DB_STATUS rec_put_member_ptr(std::int32_t set, std::byte* slot, const MemberPointer& mp);
[[nodiscard]] DB_STATUS rec_get_set_ptr(std::int32_t set, const std::byte* slot, SetPointer* sp);
[[nodiscard]] DB_STATUS rec_put_set_ptr(std::int32_t set, std::byte* slot, const SetPointer& sp);
[[nodiscard]] DB_STATUS rec_get_field(const FIELD_ENTRY* fld, const std::byte* slot, void* out);
[[nodiscard]] DB_STATUS rec_check_field(std::int32_t field, const FIELD_ENTRY* fld, const std::byte* slot,
                                        const void* value);
[[nodiscard]] DB_STATUS rec_put_field(std::int32_t field, const FIELD_ENTRY* fld, std::byte* slot,
                                      const void* value, DB_ADDRESS addr);
[[nodiscard]] DB_STATUS rec_check_member(DB_ADDRESS addr, std::int32_t set);
[[nodiscard]] DB_STATUS rec_set_optkey_bit(const FIELD_ENTRY* fld, std::byte* slot);
[[nodiscard]] DB_STATUS rec_clear_optkey_bit(const FIELD_ENTRY* fld, std::byte* slot);
[[nodiscard]] DB_STATUS rec_test_optkey_bit(const FIELD_ENTRY* fld, const std::byte* slot);

// The stored form of a key field's value taken from a slot (a compound key
// built from the slot's data, complemented where its order says so), in a
// buffer of at least kMaxKeySlot bytes.
void key_value_from_slot(std::int32_t field, const std::byte* slot, std::byte* out);
// Whether a key field's value is in its key file for this slot: every key
// that is not optional, and optional keys whose bit is set.
bool key_stored(const FIELD_ENTRY* fld, const std::byte* slot);

// A buffer for one key value in stored or caller's form.
using KeyBuffer = std::array<std::byte, kMaxKeySlot>;

// Key entries changed by one record operation. The outermost journal of the
// thread collects every change made through journal_key_insert and
// journal_key_delete while it lives, and unless committed takes them back in
// reverse order when it goes out of scope, so that a failed operation leaves
// the record's key entries as they were. The failure stays the task status.
// The entries live in storage of the thread that is reused from one
// operation to the next.
class KeyJournal {
 public:
  KeyJournal();
  ~KeyJournal();
  KeyJournal(const KeyJournal&) = delete;
  KeyJournal& operator=(const KeyJournal&) = delete;
  void commit() { committed_ = true; }
  static void add(bool inserted, std::int32_t field, const std::byte* value, DB_ADDRESS addr);

 private:
  struct Entry {
    bool inserted = false;
    std::int32_t field = 0;
    DB_ADDRESS addr = 0;
    std::array<std::byte, kMaxKeySlot> value;
  };
  static KeyJournal*& active();
  static std::vector<Entry>& entries();
  void undo();
  KeyJournal* outer_;
  bool committed_ = false;
};

// key_insert and key_delete, recorded in the active journal. A value that
// must be stored but is not gives -910.
[[nodiscard]] DB_STATUS journal_key_insert(std::int32_t field, const std::byte* value, DB_ADDRESS addr);
[[nodiscard]] DB_STATUS journal_key_delete(std::int32_t field, const std::byte* value, DB_ADDRESS addr);

// Moves a connected member of a sorted set to the place its sort fields now
// give it; currency is left as it was.
[[nodiscard]] DB_STATUS resort_member(std::int32_t set, DB_ADDRESS addr, std::byte* slot);

// A slot pinned in the page cache for the time of one operation; released
// on destruction unless written back with write().
class PinnedSlot {
 public:
  PinnedSlot() = default;
  ~PinnedSlot() { release(); }
  PinnedSlot(const PinnedSlot&) = delete;
  PinnedSlot& operator=(const PinnedSlot&) = delete;

  DB_STATUS pin(DB_ADDRESS addr);
  // Marks the slot's page changed without dropping the pin: the check that
  // the page may be changed, made before any byte of it is.
  DB_STATUS prepare_write();
  // Marks the slot's page changed and drops the pin.
  DB_STATUS write();
  void release();
  std::byte* data() const { return data_; }
  DB_ADDRESS address() const { return addr_; }
  bool pinned() const { return pinned_; }

 private:
  DB_ADDRESS addr_ = 0;
  std::byte* data_ = nullptr;
  PinnedPage page_;
  bool pinned_ = false;
};

// Reads the slot of a record named by currency: -6 when the address fails
// check_dba or the slot holds another address, 6 (set as the status, not
// reported) when the record is deleted.
[[nodiscard]] DB_STATUS read_live(DB_ADDRESS addr, std::byte** slot);
[[nodiscard]] DB_STATUS pin_live(PinnedSlot& slot, DB_ADDRESS addr);

// While it lives, slots are read as in an exclusively opened database: the
// reads of the current record that need no lock.
class UnlockedReads {
 public:
  UnlockedReads() : saved_(cur()->open_state) {
    if (saved_ == 1) cur()->open_state = 2;
  }
  ~UnlockedReads() { cur()->open_state = saved_; }
  UnlockedReads(const UnlockedReads&) = delete;
  UnlockedReads& operator=(const UnlockedReads&) = delete;

 private:
  std::int32_t saved_;
};

// Saved currency of one set, for operations that move it and put it back.
struct SetCurrency {
  DB_ADDRESS owner = 0, member = 0;
  std::int32_t owner_stamp = 0, member_stamp = 0, set_stamp = 0;
};
SetCurrency save_set_currency(std::int32_t set);
void restore_set_currency(std::int32_t set, const SetCurrency& saved);

// ---- set operations under the current frame (sets.cpp)
[[nodiscard]] DB_STATUS set_connect(std::int32_t set);
[[nodiscard]] DB_STATUS set_discon(std::int32_t set);
[[nodiscard]] DB_STATUS set_findfm(std::int32_t set);
int sort_fields_compare(std::int32_t set, const std::byte* first, const std::byte* second);
// Stored stamps of a record (update stamp, 0 when not time-stamped) and of a
// set (0 when not time-stamped); 6 for a deleted slot.
[[nodiscard]] DB_STATUS record_update_stamp(DB_ADDRESS addr, std::int32_t* stamp);
[[nodiscard]] DB_STATUS set_stored_stamp(std::int32_t set, DB_ADDRESS owner, std::int32_t* stamp);
// Refreshes the current record time stamp.
void refresh_current_stamp();

// ---- records (record.cpp)
[[nodiscard]] DB_STATUS rec_delete(std::int32_t record, DB_ADDRESS addr);
void staged_keys_free();
[[nodiscard]] DB_STATUS compound_key_from_value(std::int32_t field, const FIELD_ENTRY* fld, const void* value,
                                                void* stored);
// d_keyfind under the current frame, by field number or by field index; the
// value in the caller's form, or none to reset the key's position.
[[nodiscard]] DB_STATUS key_find(std::int32_t field_number, const void* value);
[[nodiscard]] DB_STATUS key_find_index(std::int32_t field, const void* value);

}  // namespace rdb
