// Every change the utility makes to a node database. Change primitives set
// one value in a record image (marking it changed) or one page-zero word or
// a file's size (written at once); the repairs compose them, write the
// images and report each fix; outside fix mode every repair returns 0 and
// touches nothing. Nothing is undone when a later step fails: the next check
// finds what is left.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "dbfix/env.h"

namespace dbfix {

Code init_fix(Eb& eb);

void change_id(Record& rec, std::uint16_t id);
void change_dba(Record& rec, std::uint32_t word);
Code change_count(Eb& eb, Record& owner, int set_pos, std::uint32_t v);
Code change_first(Eb& eb, Record& owner, int set_pos, std::uint32_t v);
Code change_last(Eb& eb, Record& owner, int set_pos, std::uint32_t v);
Code change_owner(Eb& eb, Record& mem, int mem_pos, std::uint32_t v);
Code change_prev(Eb& eb, Record& mem, int mem_pos, std::uint32_t v);
Code change_next(Eb& eb, Record& mem, int mem_pos, std::uint32_t v);
Code change_nextslot(Eb& eb, int file, std::uint32_t nextslot);
Code change_dchain(Eb& eb, int file, std::uint32_t head);
Code change_filesize(Eb& eb, int file, std::uint32_t slots);

Code fix_num_recs(Eb& eb, int file, std::uint32_t n, bool report);
Code fix_nextslot(Eb& eb, int file, std::uint32_t nextslot);
Code fix_filesize(Eb& eb, int file, std::uint32_t slots, bool report);
Code fix_locked(Eb& eb, Record& rec, bool write);
Code fix_id_dba(Eb& eb, Record& rec);
Code delete_rec(Eb& eb, Record& rec, bool report);
Code rebuild_dchain(Eb& eb, int file);
Code set_ownerless(Eb& eb, Record& mem, int mem_pos);
Code null_set(Eb& eb, Record& owner, int set_pos);
Code fix_count(Eb& eb, Record& owner, int set_pos, std::uint32_t count);

// Records.
Code fix_uid(Eb& eb, Record& rec, std::int32_t field, std::uint32_t value);
Code fix_data(Eb& eb, Record& rec, std::int32_t field, const void* value, bool report);
Code make_new_rec(Eb& eb, Record& rec, int file, bool report);
Code make_unique_record(Eb& eb, int file);
Code fix_hostnode(Eb& eb, std::uint32_t node_id, const char* version);
std::string str_to_ascii(const std::string& source);

// Sets.
Code add_member(Eb& eb, Record& owner, int set_pos, Record& mem, bool report);
Code remove_member(Eb& eb, Record& mem, int mem_pos, Record* owner, int set_pos);
Code fix_first(Eb& eb, Record& owner, int set_pos, Record* mem, bool write);
Code fix_last(Eb& eb, Record& owner, int set_pos, Record* mem, bool write);
Code fix_rejoin_set(Eb& eb, Record& owner, int set_pos, Record* a, Record* b, std::uint32_t count);
// Deletes the owner and, through every set whose members need their owner,
// its dependent members; the report lists them all (the list grows as
// needed). A record met twice (an ownership loop on disk) ends the walk.
Code delete_owner(Eb& eb, Record& owner);

// Bins: the bin of `bin_tab` row `row` made again from the ids in use (an
// index of 4-byte ids, ascending, at or above the bin's first id).
Code rebuild_bin(Eb& eb, int used_index, int row);
// The foreign item bin made again from the foreign ids in use (an index of
// 4-byte keys, node id in the low 16 bits, item id in the high 16 bits,
// format "I2I2", so that they sort by node and then item).
Code rebuild_foreign_bin(Eb& eb, int used_index);
// The foreign-item bin's owner: the first live group whose id is 1.
Code find_foreign_owner(Eb& eb, bool* found, Record& owner);

// Moves within a file (compaction). The index of database-address fields
// is built at the first move of a run and kept for the rest of it: it maps
// an address to every field that points there (holder's address as built,
// field number); `moved` maps the old address of every record moved so far
// to its new one.
struct MoveIndex {
  bool built = false;
  std::multimap<std::uint32_t, std::pair<std::uint32_t, std::int32_t>> fld_dba;
  std::map<std::uint32_t, std::uint32_t> moved;
};
Code make_dba_index(Eb& eb, MoveIndex& ix);
// Moves the record `rec` (read at its address) to slot `to` of its file:
// its members, neighbours and owners and every field that points at it are
// repointed, then it is written there. The old slot is left as it was.
Code move_record(Eb& eb, MoveIndex& ix, std::uint32_t to, Record& rec);

}  // namespace dbfix
