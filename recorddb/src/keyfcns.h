// The key layer of the record database engine: every key field's values are
// kept, with the address of the record holding them, as entries of a B-tree
// on the pages of its key file (page 1 is always the root). Keys sharing a key
// file are kept apart by a 16-bit prefix, the key's number within its
// database. The layer stores and removes entries for the record layer, finds
// them for d_keyfind, and moves one key position per key field for the key
// navigation calls.
//
// Everything works on the current task (cur()) and reports errors through
// dberr with the module name KEYFCNS; status 2 (not found, end of the key) is
// never reported. Key pages are reached only through the page cache (dio.h)
// of the current key file, which key_select_field sets; calls that miss the
// cache block on the file. Addresses read from key pages are checked before
// they are followed: a damaged key file gives -910, never a read outside a
// page or an endless walk. Values passed in are the key's stored form
// (compound keys with their descending components complemented); the
// caller keeps ownership of every buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "context.h"

namespace rdb {

// ------------------------------------------------------------ key selection

// The key the last key operation of this thread worked on. It belongs to the
// thread, not to a task: `task` says which task made it, and d_keyread of any
// other task finds no current key.
struct KeySelection {
  TASK_CONTEXT* task = nullptr;  // null: nothing selected
  std::int32_t field = -1;       // index in the task's field table
  std::int32_t key_number = -1;  // the field's key number (index of its position)
  std::int16_t prefix = 0;       // key number minus its database's key base
  std::int16_t length = 0;       // L, the field length
  std::int16_t key_file = -1;
  std::int16_t slot_size = 0;       // S
  std::int16_t slots_per_page = 0;  // M
  std::int16_t half = 0;            // M / 2
  bool unique = false;
};

// The calling thread's selection (for the record layer and tests).
const KeySelection& key_selection();

// Directions of key_step and modes of key_edge.
enum : int { KEY_NEXT = 1, KEY_PREV = 2 };
enum : int { KEY_EDGE_RESET = 0, KEY_EDGE_FIRST = 3, KEY_EDGE_LAST = 4 };

// How often this thread's key changes reshaped a tree; tests read them to
// see that every kind of reshaping happened.
struct KeyTreeCounters {
  std::uint64_t splits = 0;       // a page other than the root split
  std::uint64_t root_splits = 0;  // the tree grew by a level
  std::uint64_t rotations = 0;
  std::uint64_t merges = 0;
  std::uint64_t collapses = 0;  // the tree shrank by a level
};
KeyTreeCounters& key_tree_counters();

// ---------------------------------------------------------------- lifecycle

// At database open, after the new databases' dictionaries are loaded (which
// counted their key fields into the task's key count): sets up the positions
// of the new key numbers. 0 or -904 (the task is then as before).
[[nodiscard]] DB_STATUS key_open();
// When the task's databases are closed: frees every position.
void key_close();
// After a failed open: drops the positions of key numbers from `key_count`
// on (the key count itself is put back by the caller).
void key_truncate(std::int32_t key_count);

// --------------------------------------------------------------- operations

// Makes the field the key selection and its key file the current key file:
// 0, or -17 when the field is not a key.
[[nodiscard]] DB_STATUS key_select_field(std::int32_t field);

// Every position of the key file in state 1 or 2 becomes stale; `key_file`
// equal to the task's file count means every key file (lock release).
// Always 0.
[[nodiscard]] DB_STATUS key_invalidate_positions(std::int32_t key_file);

// Searches the selected key for (value, *address); with *address 0 the
// address is ignored and the address found is given back. 0 found (position
// on the entry), 2 not found (position between entries, or exhausted when the
// key file is empty), or a page-cache / -910 error.
[[nodiscard]] DB_STATUS key_locate(const std::byte* value, DB_ADDRESS* address);

// Moves the selected key's position (KEY_NEXT / KEY_PREV): 0 with the
// entry's address, 2 when the key has no further entry that way.
[[nodiscard]] DB_STATUS key_step(int direction, DB_ADDRESS* address);

// KEY_EDGE_RESET: no position (0). KEY_EDGE_FIRST / KEY_EDGE_LAST: the key's
// first or last entry, 0 with its address, or 2 when the key has no entry.
[[nodiscard]] DB_STATUS key_edge(int mode, DB_ADDRESS* address);

// Stores the entry (value in stored form, address) of the field: 0, -901 when
// the identical entry is already stored (nothing changes), -910, or a
// page-cache error. Unique keys are not enforced here; callers check first.
[[nodiscard]] DB_STATUS key_insert(std::int32_t field, const std::byte* value, DB_ADDRESS address);

// Removes the identical entry: 0, 2 (not reported) when it is not stored, or
// a page-cache / -910 error.
[[nodiscard]] DB_STATUS key_delete(std::int32_t field, const std::byte* value, DB_ADDRESS address);

// ------------------------------------------------------------------- values

// Builds a compound key's value from a record's data area (the slot from the
// record type's data offset on): `complement` 1 gives the stored form, 0 the
// caller's form. `out` receives the compound field's length in bytes.
[[nodiscard]] DB_STATUS key_build_compound(std::int32_t field, const std::byte* data, std::byte* out,
                                           int complement);

// Copies `count` bytes inverted.
void key_complement(std::byte* dst, const std::byte* src, std::size_t count);
// Copies inverted bytes up to the source's NUL, which is written as 0, or
// until `count` bytes are used.
void key_complement_string(std::byte* dst, const std::byte* src, std::size_t count);
// Complements one descending component (the component field's bytes): floats
// and doubles are negated, strings inverted up to their NUL and ended by a
// zero last byte, anything else inverted byte by byte. Applying it to a
// stored component gives the caller's form back.
void key_complement_component(const FIELD_ENTRY& component, std::byte* dst, const std::byte* src);

// Copies the value at the current key position into `buffer` (the field
// length) in the caller's form: 0, 4 when the current key has no position.
[[nodiscard]] DB_STATUS key_read_current(void* buffer);
// Positions every stored key of the current record's type at the current
// record: 0, -7 without a current record, -6 for a deleted one.
[[nodiscard]] DB_STATUS key_position_at_current();

}  // namespace rdb
