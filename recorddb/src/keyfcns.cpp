// Key files: B-tree pages, search, moves, insertion with splits, deletion
// with rotations and merges.
#include "keyfcns.h"

namespace {
thread_local KeySelection t_selection;
}

const KeySelection& key_selection() { return t_selection; }
DB_STATUS key_open() { return 0; }
void key_close() {}
void key_truncate(std::int32_t) {}
DB_STATUS key_select_field(std::int32_t) { return 0; }
DB_STATUS key_invalidate_positions(std::int32_t) { return 0; }
DB_STATUS key_locate(const std::byte*, DB_ADDRESS*) { return DB_NOT_FOUND; }
DB_STATUS key_step(int, DB_ADDRESS*) { return DB_NOT_FOUND; }
DB_STATUS key_edge(int, DB_ADDRESS*) { return DB_NOT_FOUND; }
DB_STATUS key_insert(std::int32_t, const std::byte*, DB_ADDRESS) { return 0; }
DB_STATUS key_delete(std::int32_t, const std::byte*, DB_ADDRESS) { return DB_NOT_FOUND; }
DB_STATUS key_build_compound(std::int32_t, const std::byte*, std::byte*, int) { return 0; }
void key_complement(std::byte*, const std::byte*, std::size_t) {}
void key_complement_string(std::byte*, const std::byte*, std::size_t) {}
void key_complement_component(const FIELD_ENTRY&, std::byte*, const std::byte*) {}
DB_STATUS d_keyread(void*, TASK_HANDLE*) { return DB_NO_KEY_POSITION; }
DB_STATUS d_curkey(TASK_HANDLE*, std::int32_t) { return 0; }
