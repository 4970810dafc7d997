// Checks of the numbers by which callers name record types (10000 + index),
// sets (20000 + index) and fields (record index x 1000 + field index) of the
// selected database, turning them into indexes of the task's tables. Each
// check reports an invalid number through dberr; nothing here blocks.
#pragma once

#include <cstdint>

#include "context.h"

namespace rdb {

[[nodiscard]] DB_STATUS check_record_number(std::int32_t number, std::int32_t* index, RECORD_ENTRY** entry);
[[nodiscard]] DB_STATUS check_set_number(std::int32_t number, std::int32_t* index, SET_ENTRY** entry);
[[nodiscard]] DB_STATUS check_field_number(std::int32_t number, std::int32_t* record, std::int32_t* field,
                                           RECORD_ENTRY** record_entry, FIELD_ENTRY** field_entry);

}  // namespace rdb
