// Every change the utility makes to a node database. Change primitives set
// one value in a record image (marking it changed) or one page-zero word or
// a file's size (written at once); the repairs compose them, write the
// images and report each fix; outside fix mode every repair returns 0 and
// touches nothing. Nothing is undone when a later step fails: the next check
// finds what is left.
#pragma once

#include <cstdint>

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

}  // namespace dbfix
