// The initialisation-file syntax: how lines, headers, entries, values,
// numbers and lists are read. Readers and writers both go through here, so a
// writer can check that what it writes reads back as meant.
#include "profile_syntax.h"

#include <array>
#include <cstddef>
#include <limits>

#include "base/profile.h"
#include "pl/fs.h"

namespace profile {

namespace {

// The text ends at the first of these bytes; LineReader and everything built on it look no
// further.
constexpr char kControlZ = '\x1a';

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Gives text.size() when only blanks are left, so callers test the offset before they read a
// character there.
std::size_t SkipBlanks(std::string_view text, std::size_t i) {
  while (i < text.size() && IsBlank(text[i])) ++i;
  return i;
}

std::string_view TrimRight(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

std::string_view CutComment(std::string_view text) {
  std::size_t at = CommentStart(text);
  return at == std::string_view::npos ? text : text.substr(0, at);
}

}  // namespace

// Collects the file in chunks until a read succeeds with zero bytes. When a later read fails, raw
// still holds the chunks before it, so use it only on a zero status.
[[nodiscard]] MV_Status LoadFile(const char* file, std::string& raw) {
  raw.clear();
  pl::File f;
  if (!f.open(file, pl::kRead, pl::kShareAll, pl::Disposition::kOpenExisting)) return PROFILE_OPEN_FAILED;
  std::array<std::byte, 8192> chunk;
  for (;;) {
    std::size_t done = 0;
    if (!f.read(chunk, &done)) return PROFILE_OPEN_FAILED;
    if (done == 0) break;
    raw.append(reinterpret_cast<const char*>(chunk.data()), done);
  }
  return 0;
}

LineReader::LineReader(std::string_view raw) : raw_(raw), end_(raw.find(kControlZ)) {
  if (end_ == std::string_view::npos) end_ = raw.size();
}

// A piece ends after its line end or at kLineMax characters, whichever comes first. A line of 300
// characters comes back as 214 and then 86 plus "\n"; one of exactly 214 is followed by a piece
// holding only "\n". raw_begin and raw_end count file bytes, so they can span one more than
// text.size() when a CR LF was folded.
bool LineReader::next(Line& line) {
  if (pos_ >= end_) return false;
  line.text.clear();
  line.raw_begin = pos_;
  while (pos_ < end_ && line.text.size() < kLineMax) {
    char c = raw_[pos_];
    // A CR without an LF behind it stays in the text as an ordinary character. The look-ahead
    // stops at end_, so an LF beyond the end of the text is not consulted.
    if (c == '\n' || (c == '\r' && pos_ + 1 < end_ && raw_[pos_ + 1] == '\n')) {
      pos_ += c == '\n' ? 1 : 2;
      line.text.push_back('\n');
      break;
    }
    line.text.push_back(c);
    ++pos_;
  }
  line.raw_end = pos_;
  return true;
}

void PhysicalLineEnd(std::string_view raw, std::size_t text_end, std::size_t from, std::size_t* eol_begin,
                     std::size_t* eol_end) {
  // Cutting only the tail keeps the offsets found here valid in the whole of raw. The later lf >
  // from test keeps eol_begin from falling before from, which matters to a writer that subtracts
  // the two to get the old field's width.
  std::size_t lf = raw.substr(0, text_end).find('\n', from);
  if (lf == std::string_view::npos) {
    *eol_begin = *eol_end = text_end;
    return;
  }
  *eol_end = lf + 1;
  *eol_begin = (lf > from && raw[lf - 1] == '\r') ? lf - 1 : lf;
}

// For the section "a", "[ a ]" matches, while "[ab]" fails because "b" stands where the "]" must
// be. Case counts, and whatever follows the "]" is ignored.
bool HeaderNames(std::string_view line, std::string_view section) {
  if (!IsHeader(line)) return false;
  std::size_t i = SkipBlanks(line, 1);
  if (line.substr(i, section.size()) != section) return false;
  i = SkipBlanks(line, i + section.size());
  return i < line.size() && line[i] == ']';
}

// On success the reader stands on the line below the header, which is where FindKey has to start.
bool FindSection(LineReader& reader, std::string_view section, std::size_t* header_begin) {
  Line line;
  while (reader.next(line)) {
    if (HeaderNames(line.text, section)) {
      if (header_begin != nullptr) *header_begin = line.raw_begin;
      return true;
    }
  }
  return false;
}

// With the key "rate", "rate = 5" passes the key at 4, finds "=" at 5 and gives 6. "rates = 5"
// gives npos, since after the key only blanks may come before the "=".
std::size_t MatchKey(std::string_view line, std::string_view key) {
  std::size_t i = SkipBlanks(line, 0);
  if (line.substr(i, key.size()) != key) return std::string_view::npos;
  i = SkipBlanks(line, i + key.size());
  return i < line.size() && line[i] == '=' ? i + 1 : std::string_view::npos;
}

bool FindKey(LineReader& reader, std::string_view key, Line& line, std::size_t* after_equals) {
  while (reader.next(line)) {
    // The header that ends the search has already been consumed, so this reader cannot be used
    // afterwards to find that next section.
    if (IsHeader(line.text)) return false;
    std::size_t at = MatchKey(line.text, key);
    if (at != std::string_view::npos) {
      *after_equals = at;
      return true;
    }
  }
  return false;
}

// A "#" inside quotes or right after a backslash is text. In a "#" # b the first one is quoted, so
// the result is 6.
std::size_t CommentStart(std::string_view text) {
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool escaped = i > 0 && text[i - 1] == '\\';
    if (text[i] == '"' && !escaped) quoted = !quoted;
    else if (text[i] == '#' && !quoted && !escaped) return i;
  }
  return std::string_view::npos;
}

// *pos moves only on success; on failure out keeps what was read so far.
bool ReadQuoted(std::string_view text, std::size_t* pos, std::string& out) {
  out.clear();
  for (std::size_t i = *pos + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\\') {
      if (++i == text.size()) break;
      c = text[i] == 'n' ? '\n' : text[i] == 't' ? '\t' : text[i];
    }
    out.push_back(c);
  }
  return false;
}

// The first character after the blanks picks the form. Only the braced form draws on more, which
// must therefore stand just after the line that holds the "=".
[[nodiscard]] MV_Status ReadValue(std::string_view after_equals, LineReader& more, std::string& value) {
  value.clear();
  std::string_view text = after_equals.substr(SkipBlanks(after_equals, 0));
  if (!text.empty() && text[0] == '"') {
    std::size_t pos = 0;
    if (!ReadQuoted(text, &pos, value)) return PROFILE_QUOTE;
    return 0;
  }
  if (!text.empty() && text[0] == '{') {
    // The value goes on over the next lines until a piece ends with "}".
    // Checking the piece rather than the collected text keeps this right
    // when a caller later cuts the value.
    std::string_view first = TrimRight(CutComment(text), " \t\n");
    value.assign(first);
    // first is never empty here: it starts with "{", which neither the comment cut nor the
    // trimming removes, so back() is valid.
    bool closed = first.back() == '}';
    Line line;
    while (!closed) {
      if (!more.next(line)) return PROFILE_SYNTAX;
      std::string_view piece = TrimRight(line.text, "\n");
      piece = TrimRight(CutComment(piece.substr(SkipBlanks(piece, 0))), " \t");
      // Blank and comment-only lines add nothing, not even the joining space, and back() below
      // needs a character. "{1," followed by "  2 } # end" is collected as "{1, 2 }".
      if (piece.empty()) continue;
      value.push_back(' ');
      value.append(piece);
      closed = piece.back() == '}';
    }
    return 0;
  }
  std::string_view plain = TrimRight(CutComment(text), " \t\n");
  // A plain value may not hold a quote, though one inside the comment is already cut away. An
  // empty value is accepted as empty text.
  if (plain.find('"') != std::string_view::npos) return PROFILE_QUOTE;
  value.assign(plain);
  return 0;
}

// Each comma starts another element, so "{}" gives one empty element and "{a,}" gives "a" and an
// empty one. Text after the closing brace is not looked at.
[[nodiscard]] MV_Status ParseList(std::string_view value, std::vector<std::string>& elements) {
  elements.clear();
  if (value.empty() || value[0] != '{') return PROFILE_SYNTAX;
  std::size_t i = 1;
  for (;;) {
    i = SkipBlanks(value, i);
    std::string element;
    if (i < value.size() && value[i] == '"') {
      // ReadQuoted moves i past the closing quote, so commas and braces inside the quotes belong
      // to the element.
      if (!ReadQuoted(value, &i, element)) return PROFILE_QUOTE;
      i = SkipBlanks(value, i);
      if (i == value.size() || (value[i] != ',' && value[i] != '}')) return PROFILE_SYNTAX;
    } else {
      std::size_t end = value.find_first_of(",}", i);
      if (end == std::string_view::npos) return PROFILE_SYNTAX;
      element.assign(TrimRight(value.substr(i, end - i), " \t\n"));
      i = end;
    }
    if (element.size() > kElementMax) element.resize(kElementMax);
    elements.push_back(std::move(element));
    // Both branches leave i on a "," or "}", so this read is in range and the step below skips
    // just the comma.
    if (value[i] == '}') return 0;
    ++i;
  }
}

[[nodiscard]] MV_Status ParseNumber(std::string_view text, bool is_signed, Number* number) {
  *number = Number{};
  std::size_t i = SkipBlanks(text, 0);
  if (i < text.size() && text[i] == '-') {
    if (!is_signed) return PROFILE_NEGATIVE;
    number->negative = true;
    ++i;
  }
  // Blanks may follow a plus but not a minus: "+ 5" reads as 5, while "- 5" leaves an empty token
  // and is refused.
  if (i < text.size() && text[i] == '+') i = SkipBlanks(text, i + 1);
  std::size_t start = i;
  while (i < text.size() && !IsBlank(text[i])) ++i;
  std::string_view token = text.substr(start, i - start);
  if (token.empty()) return PROFILE_NOT_NUMBER;

  // Decimal only when the number and everything after it are digits.
  bool decimal = true;
  // The scan covers the whole rest of the text, not just the token: "10 20" gives decimal 10, but
  // "10 ab" turns the base to 16 and gives 16.
  for (char c : text.substr(start)) {
    if (!IsBlank(c) && !IsDigit(c)) decimal = false;
  }
  std::string_view digits = token;
  unsigned base = 10;
  if (!decimal) {
    base = 16;
    std::size_t x = token.find_first_of("xX");
    if (x != std::string_view::npos) {
      // Only zeros, or nothing, may stand before the x: "0x1F" leaves "1F" and gives 31, while
      // "1x2" is refused.
      if (token.substr(0, x).find_first_not_of('0') != std::string_view::npos) return PROFILE_NOT_NUMBER;
      digits = token.substr(x + 1);
    }
    if (digits.empty()) return PROFILE_NOT_NUMBER;
    for (char c : digits) {
      if (HexDigit(c) < 0) return PROFILE_NOT_NUMBER;
    }
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : digits) {
    auto d = static_cast<unsigned>(HexDigit(c));
    number->low = number->low * base + d;
    // The test comes before the multiplication so that nothing wraps, and once at kMax the
    // magnitude stays there. 4294967297 leaves low at 1 and magnitude whole, so the 16-bit range
    // checks still refuse it.
    number->magnitude = number->magnitude > (kMax - d) / base ? kMax : number->magnitude * base + d;
  }
  return 0;
}

// Any minus is out of range, even on a zero.
[[nodiscard]] MV_Status ToU16(const Number& n, std::uint16_t* out) {
  if (n.negative || n.magnitude > 65535) return PROFILE_RANGE;
  *out = static_cast<std::uint16_t>(n.magnitude);
  return 0;
}

[[nodiscard]] MV_Status ToS16(const Number& n, std::int16_t* out) {
  if (n.magnitude > (n.negative ? 32768u : 32767u)) return PROFILE_RANGE;
  // The 32-bit step lets 32768 be held and negated before it is narrowed to -32768.
  auto m = static_cast<std::int32_t>(n.magnitude);
  *out = static_cast<std::int16_t>(n.negative ? -m : m);
  return 0;
}

// Wraps instead of reporting a range error: "-1" gives 4294967295, which ToS32 turns back into -1.
std::uint32_t ToU32(const Number& n) { return n.negative ? 0u - n.low : n.low; }

std::int32_t ToS32(const Number& n) { return static_cast<std::int32_t>(ToU32(n)); }

// The match is exact, so "True" or a trailing blank is refused, and *out is then left as it was.
[[nodiscard]] MV_Status ParseBool(std::string_view text, int* out) {
  if (text == "TRUE" || text == "true") {
    *out = 1;
  } else if (text == "FALSE" || text == "false") {
    *out = 0;
  } else {
    return PROFILE_NOT_BOOLEAN;
  }
  return 0;
}

}  // namespace profile
