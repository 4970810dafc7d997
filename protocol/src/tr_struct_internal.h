// Helpers shared by the packer's sources.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trs {

inline constexpr std::uint32_t kMaxDepth = 20;   // nested groups
inline constexpr std::uint32_t kMaxGroups = 50;  // groups in one format

bool IsBlank(char c);
// 1, 2 or 4 for "B", "S", "L"; 0 for anything else.
std::uint32_t FieldSize(char c);
// Parses "[n]" at s + *pos (blanks allowed inside the brackets); false unless
// n is a decimal number from 1 to 2^32 - 1. Advances *pos past "]".
bool ParseCount(const char* s, std::size_t* pos, std::uint32_t* count);

}  // namespace trs
