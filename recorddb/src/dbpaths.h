// Names of a task's files: directory lists, drive prefixes and the full names
// of dictionaries and data and key files, with the length limits the stored
// formats set. Both "\" and "/" separate directories. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "recorddb/db.h"

namespace rdb {

inline bool is_sep(char c) { return c == '\\' || c == '/'; }
std::size_t last_separator(std::string_view s);
bool same_text_nocase(std::string_view a, std::string_view b);
// The name without a leading drive letter and colon.
std::string_view strip_drive(std::string_view s);
// Begins with a separator after an optional drive.
bool is_rooted(std::string_view s);
// Ends in a separator or ":" (names a directory).
bool ends_dir(std::string_view s);
// Appends a separator unless the name already ends in one or in ":".
void append_sep(std::string& s);

// Checks a ";"-separated directory list: -35 for 96 characters or more or an
// element over 34 characters once its separator is appended; else 0.
[[nodiscard]] DB_STATUS check_dir_list(std::string_view list);

// The list's element for database i (with its separator appended): the i-th
// element, or the only element when the list has no ";". False when the list
// is empty or too short.
bool dir_list_element(std::string_view list, std::size_t i, std::string& out);

// Full name of database i's dictionary from its directory and name: 0 or -35.
[[nodiscard]] DB_STATUS dictionary_name(std::string_view dbd_list, std::size_t i, std::string_view dir,
                                        std::string_view name, std::string& out);

// Full name of a data or key file of database i (the file entry's name):
// 0 or -35. Names that end up longer than 47 characters are refused.
[[nodiscard]] DB_STATUS data_file_name(std::string_view dbf_list, std::size_t i, std::string_view dir,
                                       std::string_view file, std::string& out);

}  // namespace rdb
