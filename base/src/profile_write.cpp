// Profile updates: replacing a value, adding a key, adding a section.
//
// The layout is that of an in-place update (a shorter value padded to the old
// width, a longer one followed by five spaces, a new key line right under the
// header, a new section appended), but the whole new content is built in
// memory, read back through the reader to make sure the value comes out as
// given, and then written to a temporary file that replaces the old one: a
// failure leaves the old file whole, and nothing is written that would read
// back differently.
#include <string>
#include <string_view>

#include "base/profile.h"
#include "pl/fs.h"
#include "profile_syntax.h"

namespace {

constexpr std::size_t kSectionNameMax = 212;  // "[", the name and "]" fill a line
constexpr std::size_t kLongerValuePadding = 5;

// Characters no line can hold: a line end would split it, a control-Z would
// end the file for every reader.
bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n\x1a") != std::string_view::npos; }

// The quoted form of a value; it reads back as the value itself.
std::string Quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  out += '"';
  return out;
}

bool ReadsBack(std::string_view content, const char* section, const char* key, std::string_view expected) {
  profile::LineReader reader(content);
  if (!profile::FindSection(reader, section)) return false;
  profile::Line line;
  std::size_t after = 0;
  if (!profile::FindKey(reader, key, line, &after)) return false;
  std::string value;
  return profile::ReadValue(std::string_view(line.text).substr(after), reader, value) == 0 && value == expected;
}

// The replacement keeps the old file's permissions: a private file stays private.
[[nodiscard]] MV_Status Store(const char* file, const std::string& content) {
  unsigned mode = pl::kModeData;
  (void)pl::file_mode(file, &mode);  // a new file keeps the default mode
  if (!pl::replace_file(file, content, mode)) return PROFILE_WRITE_FAILED;
  return 0;
}

[[nodiscard]] MV_Status SetValue(const char* file, const char* section, const char* key, const char* value,
                                 bool add_missing_key) {
  if (file == nullptr || *file == '\0') return PROFILE_NO_FILENAME;
  if (section == nullptr) return PROFILE_NO_SECTIONNAME;
  if (key == nullptr || value == nullptr || HasLineBreak(key) || HasLineBreak(value)) return PROFILE_SYNTAX;
  std::string raw;
  MV_Status status = profile::LoadFile(file, raw);
  if (status != 0) return status;

  profile::LineReader reader(raw);
  std::size_t header = 0;
  if (!profile::FindSection(reader, section, &header)) {
    return add_missing_key ? PROFILE_NO_SECTION : PROFILE_NO_KEY;
  }
  const std::size_t text_end = reader.text_end();
  profile::Line line;
  std::size_t after = 0;
  const bool present = profile::FindKey(reader, key, line, &after);
  if (!present && !add_missing_key) return PROFILE_NO_KEY;

  // The value goes in plain when it reads back as itself, else quoted.
  const std::string candidates[] = {value, Quoted(value)};
  std::size_t eol_begin = 0;
  std::size_t eol_end = 0;
  if (present) {
    std::size_t at = line.raw_begin + after;
    while (at < text_end && raw[at] == ' ') ++at;
    // The old field runs to the physical line end, so that the rest of a line
    // longer than one read is replaced too rather than left as a stray line.
    profile::PhysicalLineEnd(raw, text_end, at, &eol_begin, &eol_end);
    const std::size_t old_width = eol_begin - at;
    std::string_view eol = std::string_view(raw).substr(eol_begin, eol_end - eol_begin);
    if (eol.empty()) eol = "\n";
    for (const std::string& written : candidates) {
      std::size_t pad = written.size() <= old_width ? old_width - written.size() : kLongerValuePadding;
      std::string content = raw.substr(0, at);
      content += written;
      content.append(pad, ' ');
      content += eol;
      content.append(raw, eol_end);
      if (ReadsBack(content, section, key, value)) return Store(file, content);
    }
    return PROFILE_SYNTAX;
  }

  profile::PhysicalLineEnd(raw, text_end, header, &eol_begin, &eol_end);
  for (const std::string& written : candidates) {
    std::string content = raw.substr(0, eol_end);
    if (eol_begin == eol_end) content += '\n';  // the header was the unterminated last line
    content += key;
    content += " = ";
    content += written;
    content += '\n';
    content.append(raw, eol_end);
    if (ReadsBack(content, section, key, value)) return Store(file, content);
  }
  return PROFILE_SYNTAX;
}

}  // namespace

[[nodiscard]] MV_Status MV_UpdateProfileStr(const char* file, const char* section, const char* key,
                                            const char* value) {
  return SetValue(file, section, key, value, false);
}

[[nodiscard]] MV_Status MV_WriteProfileStr(const char* file, const char* section, const char* key,
                                           const char* value) {
  return SetValue(file, section, key, value, true);
}

[[nodiscard]] MV_Status MV_AddProfileSection(const char* file, const char* section) {
  if (file == nullptr || *file == '\0') return PROFILE_NO_FILENAME;
  if (section == nullptr || *section == '\0') return PROFILE_NO_SECTIONNAME;
  std::string_view name = section;
  if (name.size() > kSectionNameMax || name.find_first_of("[]") != std::string_view::npos || HasLineBreak(name)) {
    return PROFILE_SYNTAX;
  }
  std::string raw;
  MV_Status status = profile::LoadFile(file, raw);
  if (status != 0) return status;
  profile::LineReader reader(raw);
  if (profile::FindSection(reader, name)) return PROFILE_SECTION_EXISTS;

  // Appended at the end of the text, before a control-Z that ends it.
  const std::size_t end = reader.text_end();
  std::string content = raw.substr(0, end);
  content += "\n[";
  content += name;
  content += "]\n";
  content.append(raw, end);
  profile::LineReader check(content);
  if (!profile::FindSection(check, name)) return PROFILE_SYNTAX;  // a name no lookup would find
  return Store(file, content);
}
