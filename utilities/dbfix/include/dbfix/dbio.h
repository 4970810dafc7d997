// Raw access to a node database without the database engine: the dictionary
// "kalvor.dbd" read and validated, the description tables built from it,
// page zero of every data file, and record slots read through 16 buffers of
// 64 KB and written back in place. Runs in the node's perm directory (the
// working directory). Every file is reached through the platform's file door;
// data files are opened read-only unless the pass is in fix mode, so a check
// cannot change a byte. Nothing read from disk is trusted: the dictionary's
// counts and offsets are checked before use and every address is bounds-
// checked before a slot is touched.
#pragma once

#include <cstdint>
#include <string>

#include "dbfix/env.h"

namespace dbfix {

// Builds the I/O block once: dictionary, tables, buffers, the presence of
// every database file (copying a missing one from the template node in fix
// mode), page zero of every data file, and the free disk space.
Code init_dbio(Eb& eb);
Code read_dictionary(Eb& eb);
Code build_tables(Eb& eb);
Code read_all_pg0(Eb& eb);
Code open_db(Eb& eb);
Code close_db(Eb& eb);
Code close_io(Eb& eb);

// Reads a record (any slot from 1 to 0xFFFFFF; a slot past the end of the
// file reads as zero bytes).
Code read_record(Eb& eb, Record& rec, std::uint32_t dba);
// Writes a changed record back (fix mode only; 94640 otherwise).
Code write_back(Eb& eb, Record& rec);
Code write_null(Eb& eb, std::uint32_t dba);
Code fix_write_null(Eb& eb, Record& rec);
Code record_is_null(Eb& eb, bool* null, const Record& rec);
// The field's bytes (a numeric field of 1 or 2 bytes zero-extended to 4).
Code get_data(Eb& eb, void* value, std::size_t value_size, const Record& rec, std::int32_t field);
Code get_uid(Eb& eb, std::uint32_t* value, const Record& rec, std::int32_t field);
Code write_back_pg0(Eb& eb, int file);
Code truncate_datafile(Eb& eb, int file, std::uint32_t slots);
Code get_filedata_tab_filesize(Eb& eb, int file);
Code scan_kalvor_files_exist(Eb& eb);
Code compare_dbfile(Eb& eb, bool* usable, bool* found, bool* header_short, const std::string& name, int file);
Code dump_page(Eb& eb, int file, std::uint32_t page);

// True when the record type is valid and stored in the file.
bool type_valid(const Eb& eb, std::uint16_t type, std::uint32_t file);
// Byte offset of a slot in its data file.
std::uint64_t slot_offset(const FileEnt& f, std::uint32_t slot);
// The path the template node's copy of a node file has.
std::string template_path(const std::string& name);

}  // namespace dbfix
