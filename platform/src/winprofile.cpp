/*
 * Reads single values out of ini-style text files and hands them back as text in the caller's
 * buffer or as a number. Both public calls go through lookup(), which reads the file again each
 * time, so nothing is cached between calls. A file that cannot be read, a missing section and a
 * missing key all look the same to the caller: the default is used.
 */
#include "pl/winprofile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>

#include "pl/fs.h"

namespace pl {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string> lookup(std::string_view section, std::string_view key, std::string_view file) {
  std::string text;
  if (!read_text_file(file, text)) return std::nullopt;
  std::string_view rest = text;
  bool in_section = false;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      // A header without a closing bracket ends the current section and opens none, so the keys
      // after it are skipped until the next matching header.
      in_section = close != std::string_view::npos && same(trim(line.substr(1, close - 1)), trim(section));
      continue;
    }
    if (!in_section) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // The first match wins. When a section appears twice, the second is still searched if the
    // first lacks the key.
    if (same(trim(line.substr(0, eq)), trim(key))) return std::string(trim(line.substr(eq + 1)));
  }
  return std::nullopt;
}

}  // namespace

std::size_t get_private_profile_string(std::string_view section, std::string_view key, std::string_view def,
                                       std::span<char> buf, std::string_view file) {
  if (buf.empty()) return 0;
  const std::optional<std::string> value = lookup(section, key, file);
  const std::string_view v = value ? std::string_view(*value) : def;
  // One byte is kept for the terminator: "hello" into a 4-byte buffer stores "hel" and returns 3.
  const std::size_t n = std::min(v.size(), buf.size() - 1);
  std::memcpy(buf.data(), v.data(), n);
  buf[n] = '\0';
  return n;
}

std::uint32_t get_private_profile_int(std::string_view section, std::string_view key, std::int32_t def,
                                      std::string_view file) {
  const std::optional<std::string> value = lookup(section, key, file);
  if (!value || value->empty()) return static_cast<std::uint32_t>(def);
  std::size_t i = 0;
  const bool negative = (*value)[0] == '-';
  if (negative) ++i;
  std::uint32_t n = 0;
  // Stops at the first non-digit: "12ab" gives 12, and "ab" gives 0, not the default. A negative
  // value wraps, so "-2" returns 4294967294.
  for (; i < value->size() && std::isdigit(static_cast<unsigned char>((*value)[i])); ++i)
    n = n * 10u + static_cast<std::uint32_t>((*value)[i] - '0');
  return negative ? 0u - n : n;
}

}  // namespace pl
