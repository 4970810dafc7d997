// The two Windows profile reads the record database engine's "qlo.ini" uses.
//
// Syntax as those functions read it: "[section]" lines and "key=value" lines;
// section and key names match without regard to case, the first match wins;
// spaces around names and values are dropped; a line starting with ";" is a
// comment. Nothing else is special: no quotes, escapes, continuation lines,
// TRUE/FALSE words or hexadecimal numbers. Every call reads the file (a suite
// path) afresh and blocks on it; a missing file is read as an empty one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pl {

// GetPrivateProfileStringA: copies the value, or `def` when the section or
// key is absent, into `buf` cut to buf.size() - 1 characters and NUL-ended.
// Returns the number of characters copied (0 for an empty buffer).
std::size_t get_private_profile_string(std::string_view section, std::string_view key, std::string_view def,
                                       std::span<char> buf, std::string_view file);

// GetPrivateProfileIntA: the value's leading decimal number (an optional "-"
// then digits, wrapping modulo 2^32; 0 when there are no digits), or `def`
// when the section or key is absent or its value empty.
[[nodiscard]] std::uint32_t get_private_profile_int(std::string_view section, std::string_view key,
                                                    std::int32_t def, std::string_view file);

}  // namespace pl
