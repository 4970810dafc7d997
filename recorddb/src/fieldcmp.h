// Ordering of field values by their data type, as keys and sorted sets
// order them: integers signed or unsigned, floats numerically, database
// addresses by file then slot, groups member by member, compound keys
// component by component, and character fields through the task's collation
// when it has one. Works on the current task's field table; nothing here
// blocks or allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "context.h"

namespace rdb {

// -1, 0 or 1.
int compare_short(std::int16_t a, std::int16_t b);
// Different files: first file number minus the second; same file: -1, 0 or 1
// by slot number.
int compare_dba(DB_ADDRESS a, DB_ADDRESS b);
// Negative, 0 or positive as the first value orders before, with or after the
// second. `field` is an entry of the current task's field table (groups and
// compound keys reach the entries after it). A type letter the engine does
// not know is reported as -901 (module LIBFCNS) and counts as equal.
int field_compare(const FIELD_ENTRY* field, const std::byte* first, const std::byte* second);

}  // namespace rdb
