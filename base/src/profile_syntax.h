// The initialisation-file syntax shared by the profile readers and writers:
// the text-mode line reader, section and key lookup, the three value forms,
// numbers, booleans and brace lists. Not part of the library's interface.
//
// Everything works on the file's raw bytes held in memory, so that a writer
// sees the same lines a reader sees and still knows where each line lies on
// disk (a CR LF is one line end in text, two bytes in the file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace profile {

// Lines are read in pieces of at most this many characters (a 215-byte
// buffer with its terminator); each piece counts as a line of its own.
inline constexpr std::size_t kLineMax = 214;
// Longest element of a brace list.
inline constexpr std::size_t kElementMax = 150;

// Reads the whole file (a suite path) as raw bytes. 86529 when it cannot be
// opened or read.
[[nodiscard]] MV_Status LoadFile(const char* file, std::string& raw);

// One line as the reader sees it.
struct Line {
  std::string text;           // text-mode characters, "\n" last when the line ended
  std::size_t raw_begin = 0;  // offset of its first byte in the file
  std::size_t raw_end = 0;    // offset just after it (after its line end)
};

// Reads the raw bytes in text mode: a CR LF is seen as one LF, and a
// control-Z ends the text.
class LineReader {
 public:
  explicit LineReader(std::string_view raw);
  // False at the end of the text.
  bool next(Line& line);
  // Offset of the end of the text (a control-Z or the end of the bytes).
  std::size_t text_end() const { return end_; }

 private:
  std::string_view raw_;
  std::size_t end_;
  std::size_t pos_ = 0;
};

// Where the physical line containing `from` ends: `eol_begin` is the offset
// of its line end (CR LF or LF), `eol_end` the offset after it; both equal
// `text_end` when the line runs to the end of the text unterminated.
void PhysicalLineEnd(std::string_view raw, std::size_t text_end, std::size_t from, std::size_t* eol_begin,
                     std::size_t* eol_end);

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsHeader(std::string_view line) { return !line.empty() && line[0] == '['; }

// True when the line is the header of `section`.
bool HeaderNames(std::string_view line, std::string_view section);
// Reads lines up to and including the first header of `section`;
// `header_begin` receives the header's offset in the file.
bool FindSection(LineReader& reader, std::string_view section, std::size_t* header_begin = nullptr);
// Offset just after the "=" when the line is an entry for `key`, else npos.
std::size_t MatchKey(std::string_view line, std::string_view key);
// Reads lines up to the first entry for `key` in the current section; false
// at the next header or the end of the text.
bool FindKey(LineReader& reader, std::string_view key, Line& line, std::size_t* after_equals);

// Offset of the "#" that starts a comment, or npos.
std::size_t CommentStart(std::string_view text);

// Reads a value from the text after the "=" (quoted, braced or plain); a
// braced value takes further lines from `more`. 86537 for bad quoting, 86539
// for a brace left open at the end of the text.
[[nodiscard]] MV_Status ReadValue(std::string_view after_equals, LineReader& more, std::string& value);

// Reads a quoted text starting at the opening quote text[*pos]; on success
// *pos is just after the closing quote. False when there is none.
bool ReadQuoted(std::string_view text, std::size_t* pos, std::string& out);

// Splits a brace list into its elements (each cut to kElementMax).
[[nodiscard]] MV_Status ParseList(std::string_view value, std::vector<std::string>& elements);

// A number as written: its sign, its value modulo 2 to the 32nd, and whether
// its magnitude fits 16 bits with or without a minus.
struct Number {
  bool negative = false;
  std::uint32_t low = 0;        // magnitude modulo 2^32
  std::uint64_t magnitude = 0;  // saturates instead of wrapping
};
// 86532 for a "-" when !is_signed, 86533 when the text is not a number.
[[nodiscard]] MV_Status ParseNumber(std::string_view text, bool is_signed, Number* number);
[[nodiscard]] MV_Status ToU16(const Number& n, std::uint16_t* out);
[[nodiscard]] MV_Status ToS16(const Number& n, std::int16_t* out);
std::uint32_t ToU32(const Number& n);
std::int32_t ToS32(const Number& n);

// 0 or 1 for "TRUE", "true", "FALSE", "false"; 86535 for anything else.
[[nodiscard]] MV_Status ParseBool(std::string_view text, int* out);

}  // namespace profile
