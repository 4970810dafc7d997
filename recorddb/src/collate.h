// The character map of a task and the collation of character fields.
//
// Without a map, character fields compare byte by byte. The map gives each
// byte a sort character, an optional second sort character (one character
// sorting as two) and a subsort weight; it is filled from the country table
// "orvia.ctb", by d_setcharmap, or by the ignorecase option. The map belongs
// to the task (created on first use, freed when its databases close). Only
// ctb_load blocks, on reading the table file.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "dict.h"

namespace rdb {

inline constexpr char kCountryTableName[] = "orvia.ctb";
inline constexpr std::uint32_t kOptIgnoreCase = 0x8;

// 256 entries of four bytes, indexed by the unsigned character, and one spare
// byte. All zero when created.
struct CountryMap {
  enum { OUTPUT = 0, SORT = 1, SORT2 = 2, WEIGHT = 3 };
  std::uint8_t bytes[1025] = {};

  std::uint8_t& at(unsigned char c, int which) { return bytes[c * 4u + which]; }
  std::uint8_t at(unsigned char c, int which) const { return bytes[c * 4u + which]; }
};

// Creates the map when it does not exist yet: 0 or -904.
[[nodiscard]] DB_STATUS ctb_create(std::unique_ptr<CountryMap>& map);

// Sets the entry of `in`: output character, the one or two characters of the
// sort string (0 where it is shorter) and the weight. A sort string of three
// characters or more is refused with -47 and changes nothing.
[[nodiscard]] DB_STATUS ctb_setcharmap(CountryMap& map, unsigned char in, unsigned char out, std::string_view sort,
                                       unsigned char weight);

// ignorecase on: the letters a to z sort as A to Z; off: as themselves.
void ctb_ignorecase(CountryMap& map, bool on);

// Compares at most `length` characters of two NUL-terminated strings through
// the map: negative, 0 or positive.
int ctb_compare(const CountryMap& map, const char* first, const char* second, int length);

// Loads "orvia.ctb" from `directory` (empty: the current directory; otherwise
// ending in "\", "/" or ":"). A missing or unreadable file leaves the map as it
// is and returns 0. Otherwise the map is created when needed and every entry
// line applied; an "ignorecase" line sets the letters and `*ignorecase_seen`
// (the caller turns option 0x8 on). Short or malformed lines are skipped.
// Returns 0, -904, or -47 from an entry (which ends the loading).
[[nodiscard]] DB_STATUS ctb_load(std::string_view directory, std::unique_ptr<CountryMap>& map,
                                 bool* ignorecase_seen);

// Loads from bytes already read (the file reader and the tests share it).
[[nodiscard]] DB_STATUS ctb_load_bytes(std::string_view bytes, std::unique_ptr<CountryMap>& map,
                                       bool* ignorecase_seen);

}  // namespace rdb
