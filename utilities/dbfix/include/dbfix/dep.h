// The calendar's own rules over a node database, beyond records and sets:
// an event belongs to an item that exists, a stream's blocks form one clean
// chain, every item has its security records, the operator items exist once,
// an instance carries the ids of its event. The record pass applies the
// record rules to every live record and the unique-record rules to every
// file; the set pass applies the set rules to every member it meets.
// Lookups go through temporary indexes built lazily, once per pass, over one
// field of one record type; the pass's index slots hold them and end_prog
// closes them. A rule reports what it finds; the deletions, re-linkings and
// creations happen only in fix mode. Nothing here blocks beyond file I/O.
#pragma once

#include <cstdint>
#include <vector>

#include "dbfix/env.h"

namespace dbfix {

// Record types and fields the rules name (a field is its record type times
// 1000 plus its index within the record).
inline constexpr std::uint16_t kStreamType = 5;
inline constexpr std::int32_t kItemXidField = 2000;
inline constexpr std::int32_t kStreamIdField = 5000;
inline constexpr std::int32_t kRemoteNodeIdField = 11000;
inline constexpr int kItemFile = 4;
inline constexpr int kSecurityFile = 21;

// Sets the host-node values of the unique-record descriptors and makes the
// empty index table of the rules.
Code init_dep(Eb& eb);

// The data files in the order the record pass scans them: the files the
// others depend on first, then every other one by number.
std::vector<int> make_file_list(const Eb& eb);

// The record rules for one live record; `deleted` tells that it was marked
// for deletion (and, in fix mode, deleted).
Code scan_rec_dep(Eb& eb, Record& rec, bool* deleted);
// The set rules for one member, for every set its type belongs to; `remove`
// tells that it must leave its set.
Code scan_mem_dep(Eb& eb, Record& mem, bool* remove);
// Once every record's rules ran: the streams no event or task names (but
// the stream operator's) and the blocks no kept stream's chain reaches are
// reported, and in fix mode deleted.
Code scan_unreached(Eb& eb);
// Reports (and in fix mode creates) the unique records of the file not met.
Code scan_unique_rec_found(Eb& eb, int file);
// Database-address fields that name no used slot are reported and cleared.
Code scan_dba_fields(Eb& eb, Record& rec);

// Field lookups and comparisons (reports with 94531 when asked to).
Code search_key_val(Eb& eb, bool* found, Record& buf, std::int32_t field, std::uint32_t value, bool xid,
                    bool report);
Code search_key_fld(Eb& eb, bool* found, Record& buf, std::int32_t field, const Record& src,
                    std::int32_t src_field, bool report);
Code search_key_xid(Eb& eb, bool* found, Record& buf, std::int32_t field, const Record& src,
                    std::int32_t name_field, std::int32_t id_field, std::int32_t node_field, bool report);
Code check_dup_xid(Eb& eb, bool* unique, Record& rec, std::int32_t field);
Code comp_fld_num(Eb& eb, bool* equal, const Record& rec, std::int32_t field, std::uint32_t expected, bool report);
Code comp_flds(Eb& eb, bool* equal, const Record& mem, std::int32_t mem_field, const Record& owner,
               std::int32_t owner_field, bool report);
Code comp_xid_flds(Eb& eb, bool* equal, const Record& mem, std::int32_t mem_field, const Record& owner,
                   std::int32_t owner_field, bool report);

}  // namespace dbfix
