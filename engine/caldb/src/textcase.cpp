/*
 * Compares texts character by character in lower case and builds the two search matchers on that,
 * each choosing between the whole-text walk and the length-limited one.
 */
#include "textcase.h"

#include <cctype>

namespace {

// The end of a text reads as NUL, below every character.
int Mapped(std::string_view text, std::size_t i) {
  return i < text.size() ? std::tolower(static_cast<unsigned char>(text[i])) : 0;
}

}  // namespace

int StrCaseCompare(std::string_view a, std::string_view b) {
  for (std::size_t i = 0;; ++i) {
    const int ca = Mapped(a, i);
    const int cb = Mapped(b, i);
    if (ca != cb) {
      return ca < cb ? -1 : 1;
    }
    if (ca == 0) {
      return 0;
    }
  }
}

int StrCaseCompareN(std::string_view a, std::string_view b, std::size_t n) {
  for (std::size_t i = 0; i < n && i < a.size(); ++i) {
    const int ca = Mapped(a, i);
    const int cb = Mapped(b, i);
    if (ca != cb) {
      return ca < cb ? -1 : 1;
    }
  }
  return 0;
}

bool SearchKeyedPartMatch(std::string_view search, std::string_view value, bool exact) {
  return exact ? StrCaseCompare(search, value) == 0 : StrCaseCompareN(search, value, search.size()) == 0;
}

bool SearchOtherPartMatch(std::string_view search, std::string_view value) {
  // The last asterisk is the cut: "ab*c*d" compares the four characters "ab*c", the first asterisk
  // taken literally. A lone "*" compares nothing and so matches every value.
  const std::size_t star = search.rfind('*');
  if (star != std::string_view::npos) {
    return StrCaseCompareN(search, value, star) == 0;
  }
  return StrCaseCompare(search, value) == 0;
}
