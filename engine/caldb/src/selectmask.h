// The include/exclude mask rule that every selection predicate applies.
//
// A predicate first works out which of its family's bits name the record (the
// "names" word), then asks this rule: the record passes the include mask when
// the mask is 0 or shares a bit with the names, and passes the exclude mask
// when the mask is 0 or shares none; it is selected when it passes both.
#pragma once

#include <cstdint>

[[nodiscard]] constexpr bool MaskSelect(std::uint32_t names, std::uint32_t include, std::uint32_t exclude) {
  return (include == 0 || (include & names) != 0) && (exclude == 0 || (exclude & names) == 0);
}

// A bit of a names word, set when cond holds.
[[nodiscard]] constexpr std::uint32_t MaskBitIf(bool cond, std::uint32_t bit) { return cond ? bit : 0u; }
