// Text forms of database addresses, record ids, set and member pointers and
// times, the description line of a record, and small schema helpers. The
// text forms return their text by value; they never fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbfix/env.h"

namespace dbfix {

std::string dba_str(std::uint32_t dba);
std::string rid_str(std::uint16_t id);
std::string set_str(const SetPtrs& s);
std::string mem_str(const MemPtrs& m);
std::string ni_str(std::uint32_t node_item);
std::string num_str(std::int32_t v);
std::string hex_str(std::uint32_t v);
std::string elapsed_str(std::int64_t seconds);
// The current local time as the 24-character calendar text, no line end.
std::string time_str();
std::string time_text(std::int64_t unix_seconds);
std::string record_str(Eb& eb, const Record& rec);

// Membership position of a record type in the set at owner position
// `set_pos`, or -1 (see the record checker's walks).
std::int16_t get_mem_num(const Eb& eb, std::uint16_t id, int set_pos);
// The set of a record type's membership, or -1 when out of range.
int mem_set(const Eb& eb, std::uint16_t type, int mem_pos);

// The sets in the order they are scanned: sets whose owners lie deepest in
// the ownership hierarchy first. An ownership cycle in the dictionary ends
// the ordering with a report (94633) instead of looping.
Code make_set_list(Eb& eb, std::vector<std::uint16_t>* order);

// Reads decimal digits; the position after them, or null when there is no
// digit or the next character is neither the end nor one of `terminators`.
const char* parse_uint(std::uint32_t* value, const char* text, const char* terminators);
std::string base_name(const std::string& path);

// Sets the nine counters and checks the address layout constants.
Code init_lib(Eb& eb);

}  // namespace dbfix
