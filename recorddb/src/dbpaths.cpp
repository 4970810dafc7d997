/*
 * Turns a database's position in a ";"-separated directory list, together with a directory and a
 * name, into the path of its dictionary or data file. Both name builders take the list element
 * through dir_list_element, which ends it in a separator, and drop the drive of whatever follows,
 * so that the element's drive counts. Rooted names bypass the list. Results go to the caller's
 * string, and no state is kept between calls.
 */
#include "dbpaths.h"

#include <cctype>

namespace rdb {

namespace {

constexpr std::size_t kMaxListLength = 95;
constexpr std::size_t kMaxListElement = 34;
constexpr std::size_t kMaxDictElement = 43;
// Leaves room for the extension: 43 characters and ".dbd" make 47, the same length as
// kMaxFileName.
constexpr std::size_t kMaxDictStem = 43;
// 47 characters and a NUL fill the 48 bytes of FILE_ENTRY::name.
constexpr std::size_t kMaxFileName = 47;

}  // namespace

std::size_t last_separator(std::string_view s) {
  for (std::size_t i = s.size(); i > 0; --i) {
    if (is_sep(s[i - 1])) return i - 1;
  }
  return std::string_view::npos;
}

bool same_text_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view strip_drive(std::string_view s) {
  if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':') return s.substr(2);
  return s;
}

bool is_rooted(std::string_view s) {
  s = strip_drive(s);
  return !s.empty() && is_sep(s[0]);
}

bool ends_dir(std::string_view s) { return !s.empty() && (is_sep(s.back()) || s.back() == ':'); }

void append_sep(std::string& s) {
  if (ends_dir(s)) return;
  // Keep one style of separator in a name.
  const bool slashes = s.find('/') != std::string::npos && s.find('\\') == std::string::npos;
  s.push_back(slashes ? '/' : '\\');
}

[[nodiscard]] DB_STATUS check_dir_list(std::string_view list) {
  if (list.size() > kMaxListLength) return DBE_NAME_TOO_LONG;
  while (true) {
    const std::size_t semi = list.find(';');
    // Without a ";" semi is npos and substr takes the whole rest. Empty elements, as in "a;;b",
    // pass unchecked.
    std::string element(list.substr(0, semi));
    if (!element.empty()) {
      append_sep(element);
      if (element.size() > kMaxListElement) return DBE_NAME_TOO_LONG;
    }
    if (semi == std::string_view::npos) return 0;
    list.remove_prefix(semi + 1);
  }
}

bool dir_list_element(std::string_view list, std::size_t i, std::string& out) {
  if (list.empty()) return false;
  // A single directory serves every i, while a longer list is positional: "a;b" gives "b\" for 1
  // and false for 2.
  if (list.find(';') == std::string_view::npos) {
    out.assign(list);
  } else {
    std::size_t index = 0;
    while (index < i) {
      const std::size_t semi = list.find(';');
      if (semi == std::string_view::npos) return false;
      list.remove_prefix(semi + 1);
      ++index;
    }
    out.assign(list.substr(0, list.find(';')));
  }
  if (out.empty()) return false;
  append_sep(out);
  return true;
}

[[nodiscard]] DB_STATUS dictionary_name(std::string_view dbd_list, std::size_t i, std::string_view dir,
                                        std::string_view name, std::string& out) {
  std::string element;
  if (!is_rooted(dir) && dir_list_element(dbd_list, i, element)) {
    if (element.size() > kMaxDictElement) return DBE_NAME_TOO_LONG;
    out = element;
    out.append(strip_drive(dir));
    // No separator is added between dir and name, so a non-empty dir has to arrive with its own:
    // "c:\db", "x\" and "inv" give "c:\db\x\inv.dbd".
    out.append(name);
    if (out.size() > kMaxDictStem) return DBE_NAME_TOO_LONG;
  } else {
    out.assign(dir);
    out.append(name);
  }
  out.append(".dbd");
  return 0;
}

[[nodiscard]] DB_STATUS data_file_name(std::string_view dbf_list, std::size_t i, std::string_view dir,
                                       std::string_view file, std::string& out) {
  out.assign(file);
  if (is_rooted(file)) return 0;
  if (!dir.empty()) {
    out.assign(dir);
    out.append(strip_drive(file));
    if (out.size() > kMaxFileName) return DBE_NAME_TOO_LONG;
    if (is_rooted(dir)) return 0;
  }
  std::string element;
  if (dir_list_element(dbf_list, i, element)) {
    // Here out may already hold dir and file: "a:sub\x.dat" loses "a:" and becomes
    // "c:\db\sub\x.dat" under "c:\db\".
    const std::string rest(strip_drive(out));
    out = element + rest;
    if (out.size() > kMaxFileName) return DBE_NAME_TOO_LONG;
  }
  return 0;
}

}  // namespace rdb
