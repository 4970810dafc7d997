// Comparison of texts without regard to letter case, and the search-value
// matching that the name selections build on.
//
// Texts are taken as string views that end at their first NUL byte or at the
// end of the view, whichever comes first, so a fixed-size field that lost its
// terminator is compared within its own bytes and never beyond. Letters are
// mapped through the C library's lower-case mapping of the current locale.
// Pure functions: no state, no locks, callable from any thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

// The text held in a fixed-size character field: up to its first NUL byte,
// never past the field's end.
template <std::size_t N>
[[nodiscard]] std::string_view FieldText(const char (&field)[N]) {
  return {field, ::strnlen(field, N)};
}

// 0 when equal, else -1 or 1 by the order of the first lower-cased characters
// that differ (the end of a text counts as a character below every other).
[[nodiscard]] int StrCaseCompare(std::string_view a, std::string_view b);
// As StrCaseCompare over at most n characters; the walk stops early, with 0,
// at the end of the first text.
[[nodiscard]] int StrCaseCompareN(std::string_view a, std::string_view b, std::size_t n);

// The part of a search record that the key walk follows: compared without
// regard to case, whole when exact, else over the length of the search value.
[[nodiscard]] bool SearchKeyedPartMatch(std::string_view search, std::string_view value, bool exact);
// Any other part of a search record: with an asterisk in the search value only
// the characters before the last asterisk are compared, as a prefix; without
// one the whole texts are compared. Both without regard to case.
[[nodiscard]] bool SearchOtherPartMatch(std::string_view search, std::string_view value);
