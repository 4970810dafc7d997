// The schema compiler: turns a schema description (files, record types,
// fields, keys, compound keys and sets, in the language of
// recorddb/tools/README.md) into the bytes of a dictionary file (".dbd") that
// d_open reads.
//
// The compiler lays out record and key slots itself and refuses anything the
// engine could not hold (keys longer than a key slot, slots that do not fit a
// page, unknown names and the like); what it returns passes the same checks
// d_open makes. It needs no task, does no I/O and never blocks; the caller
// writes the bytes where the database's dictionary belongs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Compiles `text`; `source` names it in messages. Returns true and sets
// `dictionary` to the file's bytes, or false with `error` set to
// "source:line: message" and `dictionary` untouched.
[[nodiscard]] bool db_compile_schema(std::string_view text, std::string_view source,
                                     std::vector<std::byte>& dictionary, std::string& error);
