// Ordering of field values by their data type, as keys and sorted sets
// order them: integers signed or unsigned, floats numerically, database
// addresses by file then slot, groups member by member, compound keys
// component by component, and character fields through the task's collation
// when it has one. Works on the current task's field table; nothing here
// blocks or allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "context.h"

namespace rdb {

// -1, 0 or 1.
inline int compare_short(std::int16_t a, std::int16_t b) { return a < b ? -1 : (b < a ? 1 : 0); }
// Different files: first file number minus the second; same file: -1, 0 or 1
// by slot number.
inline int compare_dba(DB_ADDRESS a, DB_ADDRESS b) {
  const int fa = static_cast<int>(a >> 24), fb = static_cast<int>(b >> 24);
  if (fa != fb) return fa - fb;
  const DB_ADDRESS sa = a & 0xFFFFFFu, sb = b & 0xFFFFFFu;
  return sa < sb ? -1 : (sb < sa ? 1 : 0);
}
// Negative, 0 or positive as the first value orders before, with or after the
// second. `field` is an entry of the current task's field table (groups and
// compound keys reach the entries after it). A type letter the engine does
// not know is reported as -901 (module LIBFCNS) and counts as equal.
int field_compare(const FIELD_ENTRY* field, const std::byte* first, const std::byte* second);

// A field's order as a flat list of its plain parts (numbers, addresses,
// character fields), worked out once for the many comparisons of a B-tree
// descent instead of walking the field table for each. Groups, and compound
// keys with a group among their components, have no flat order.
struct FlatOrder {
  struct Step {
    std::int16_t at = 0;  // offset of the part in the value
    char kind = 0;        // 'l' one signed 32-bit number, 's' one signed 16-bit, 0 any other
    FIELD_ENTRY field{};  // the part's own field entry
  };
  static constexpr int kMaxSteps = 16;
  int steps = -1;  // -1: none, compare with field_compare
  std::array<Step, kMaxSteps> step;
};
// Fills `out` for an entry of the current task's field table.
void flat_order_of(const FIELD_ENTRY* field, FlatOrder* out);
// As field_compare of the field `order` was made for.
int flat_compare(const FlatOrder& order, const std::byte* first, const std::byte* second);

}  // namespace rdb
