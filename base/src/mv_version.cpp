// Splitting of version texts such as "A.02.50 comment".
#include <cstdint>
#include <cstring>

#include "base/mv_date.h"

namespace {

// Scanning stops one character past this limit, which is enough to tell a text of exactly 137
// characters, still accepted, from a longer one.
constexpr std::size_t kMaxTextLength = 137;
constexpr std::size_t kCommentSize = 128;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Clears the outputs it was given, then checks and stores field by field, so a failure leaves the
// fields before it set: "B.02.x0" returns MV_VERSION_BAD_MINOR with letter index 1 and major 2.
// "b.02.50 test" yields 1, 2, 50 and "test".
[[nodiscard]] MV_Status MV_VersionSplit(std::uint32_t /*reserved*/, const char* text, std::uint32_t* letterIndex,
                                        std::uint32_t* major, std::uint32_t* minor, char* comment) {
  if (letterIndex != nullptr) *letterIndex = 0;
  if (major != nullptr) *major = 0;
  if (minor != nullptr) *minor = 0;
  if (comment != nullptr) std::memset(comment, 0, kCommentSize);

  // Positions are read only below the text's length, so a short text fails
  // on its missing characters instead of reading beyond its terminator.
  const std::size_t length = text == nullptr ? 0 : ::strnlen(text, kMaxTextLength + 1);
  auto at = [&](std::size_t i) -> char { return i < length ? text[i] : '\0'; };

  // The dots are checked before the length, so an overlong text without them reports
  // MV_VERSION_BAD_DOTS.
  if (at(1) != '.' || at(4) != '.') return MV_VERSION_BAD_DOTS;
  if (length > kMaxTextLength) return MV_VERSION_TOO_LONG;

  char letter = at(0);
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return MV_VERSION_BAD_LETTER;
  if (letterIndex != nullptr) *letterIndex = static_cast<std::uint32_t>(letter - 'A');

  if (!IsDigit(at(2)) || !IsDigit(at(3))) return MV_VERSION_BAD_MAJOR;
  if (major != nullptr) *major = static_cast<std::uint32_t>((at(2) - '0') * 10 + (at(3) - '0'));

  if (!IsDigit(at(5)) || !IsDigit(at(6))) return MV_VERSION_BAD_MINOR;
  if (minor != nullptr) *minor = static_cast<std::uint32_t>((at(5) - '0') * 10 + (at(6) - '0'));

  // At most 127 characters are copied, up to a line end; the memset above has already supplied the
  // terminator.
  if (comment != nullptr) {
    std::size_t i = 7;
    while (at(i) == ' ' || at(i) == '\t') ++i;
    std::size_t n = 0;
    while (i < length && text[i] != '\n' && text[i] != '\r' && n < kCommentSize - 1) comment[n++] = text[i++];
  }
  return 0;
}
