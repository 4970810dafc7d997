// The structural checks: the one place that decides whether page zero of a
// data file, a slot's header, an owner's set pointers, a member's pointers
// and the double links of a set chain are sound. Each sets a result flag
// (1 sound, 0 not) and, with `report`, reports what it found; its status is
// 0 or the status of a failed step (a read), traced under its own name.
// Every position and address is checked before it is used, in every build.
#pragma once

#include <cstdint>

#include "dbfix/env.h"

namespace dbfix {

Code check_rec_non_null(Eb& eb, int* ok, const Record& rec, bool report);
Code check_type_val(Eb& eb, int* ok, const Record& rec, bool report);
// `bad_or_deleted` (optional) is set when the type check failed or the
// record is deleted.
Code check_id_dba(Eb& eb, int* ok, const Record& rec, bool report, int* bad_or_deleted = nullptr);
Code check_pg0(Eb& eb, int* ok, int file, bool report);

Code check_count(Eb& eb, int* ok, const Record& owner, int set_pos, bool report);
bool check_set_ptr(const Eb& eb, std::uint16_t owner_type, int set_pos, std::uint32_t ptr);
Code check_first_dba(Eb& eb, int* ok, const Record& owner, int set_pos, bool report);
Code check_last_dba(Eb& eb, int* ok, const Record& owner, int set_pos, bool report);
Code check_owner_set(Eb& eb, int* ok, const Record& owner, bool report);

Code check_owner_dba(Eb& eb, int* ok, const Record& mem, int mem_pos, bool report);
bool check_mem_ptr(const Eb& eb, std::uint32_t rec_dba, std::uint32_t ptr, int set);
Code check_prev_dba(Eb& eb, int* ok, const Record& mem, int mem_pos, bool report);
Code check_next_dba(Eb& eb, int* ok, const Record& mem, int mem_pos, bool report);
Code check_memeber(Eb& eb, int* ok, const Record& mem, int mem_pos, const Record& owner, bool report);

// Set-chain walkers: read the neighbouring record into `mem` and keep
// `mem_pos` its membership position for the owner's set at `set_pos`.
Code check_dlink_first(Eb& eb, int* ok, const Record& owner, int set_pos, Record& mem, int* mem_pos, bool report);
Code check_dlink_last(Eb& eb, int* ok, const Record& owner, int set_pos, Record& mem, int* mem_pos, bool report);
Code check_dlink_next(Eb& eb, int* ok, Record& mem, int* mem_pos, int set_pos, bool report);
Code check_dlink_prev(Eb& eb, int* ok, Record& mem, int* mem_pos, int set_pos, bool report);

Code check_freespace(Eb& eb);

// Positions within a record type's tables (reference errors, every build).
Code assert_set_num_range(Eb& eb, std::uint16_t id, int set_pos, const char* place);
Code assert_mem_num_range(Eb& eb, std::uint16_t id, int mem_pos, const char* place);
Code assert_fno_range(Eb& eb, int file, const char* place);

}  // namespace dbfix
