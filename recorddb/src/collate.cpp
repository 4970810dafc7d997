// The character map, the country table loader and the collation.
#include "collate.h"

#include <new>
#include <string>
#include <vector>

#include "pl/error.h"
#include "pl/fs.h"

namespace rdb {

namespace {

constexpr DB_STATUS kBadSortString = -47;
constexpr DB_STATUS kOutOfMemory = -904;
constexpr std::size_t kMaxLine = 19;

// A position in a value of at most `n` bytes that ends at its first NUL. It
// never reads past the NUL or the n-th byte: a caller's key value may be a
// short string, and a stored one may fill its field without a NUL.
class Cursor {
 public:
  Cursor(const char* s, int n) : s_(reinterpret_cast<const unsigned char*>(s)), n_(n) {
    ended_ = n_ <= 0 || s_[0] == 0;
  }
  bool ended() const { return ended_; }
  unsigned char cur() const { return ended_ ? 0 : s_[p_]; }
  void next() {
    if (ended_) return;
    ++p_;
    ended_ = p_ >= n_ || s_[p_] == 0;
  }

 private:
  const unsigned char* s_;
  int n_;
  int p_ = 0;
  bool ended_;
};

void apply_line(std::string_view line, CountryMap& map, bool* ignorecase_seen, DB_STATUS& st) {
  if (line == "ignorecase") {
    ctb_ignorecase(map, true);
    if (ignorecase_seen) *ignorecase_seen = true;
    return;
  }
  // Input, output and weight by position; the sort string after the first
  // "," from the fifth character on. Lines without them are skipped.
  if (line.size() < 5 || line[4] < '0' || line[4] > '9') return;
  const std::size_t comma = line.find(',', 5);
  if (comma == std::string_view::npos) return;
  st = ctb_setcharmap(map, static_cast<unsigned char>(line[0]), static_cast<unsigned char>(line[2]),
                      line.substr(comma + 1), static_cast<unsigned char>(line[4] - '0'));
}

}  // namespace

[[nodiscard]] DB_STATUS ctb_create(std::unique_ptr<CountryMap>& map) {
  if (map) return 0;
  map.reset(new (std::nothrow) CountryMap{});
  return map ? 0 : kOutOfMemory;
}

[[nodiscard]] DB_STATUS ctb_setcharmap(CountryMap& map, unsigned char in, unsigned char out, std::string_view sort,
                                       unsigned char weight) {
  if (sort.size() >= 3) return kBadSortString;
  map.at(in, CountryMap::OUTPUT) = out;
  map.at(in, CountryMap::SORT) = sort.size() > 0 ? static_cast<std::uint8_t>(sort[0]) : 0;
  map.at(in, CountryMap::SORT2) = sort.size() > 1 ? static_cast<std::uint8_t>(sort[1]) : 0;
  map.at(in, CountryMap::WEIGHT) = weight;
  return 0;
}

void ctb_ignorecase(CountryMap& map, bool on) {
  for (unsigned char c = 'a'; c <= 'z'; ++c) map.at(c, CountryMap::SORT) = on ? c - 32 : c;
}

int ctb_compare(const CountryMap& map, const char* first, const char* second, int length) {
  auto P = [&](unsigned char c) { return map.at(c, CountryMap::SORT) ? map.at(c, CountryMap::SORT) : c; };
  auto S = [&](unsigned char c) { return map.at(c, CountryMap::SORT2); };
  auto W = [&](unsigned char c) { return map.at(c, CountryMap::WEIGHT); };
  Cursor a(first, length), b(second, length);
  int left = length;
  while (left != 0 && !a.ended() && !b.ended()) {
    const int pa = P(a.cur()), pb = P(b.cur());
    if (pa != pb) return pa - pb;
    const int x = S(a.cur()), y = S(b.cur());
    int d;
    if (x != 0 && y != 0) {
      d = x - y;
    } else {
      // One character sorting as two meets two characters of the other string.
      if (x != 0) {
        b.next();
        if (int r = x - P(b.cur()); r != 0) return r;
      }
      if (y != 0) {
        a.next();
        if (int r = P(a.cur()) - y; r != 0) return r;
      }
      d = W(a.cur()) - W(b.cur());
    }
    if (d != 0) return d;
    a.next();
    b.next();
    --left;
  }
  if (left != 0) {
    if (!a.ended()) return 1;
    if (!b.ended()) return -1;
  }
  return 0;
}

[[nodiscard]] DB_STATUS ctb_load_bytes(std::string_view bytes, std::unique_ptr<CountryMap>& map,
                                       bool* ignorecase_seen) {
  if (DB_STATUS st = ctb_create(map); st != 0) return st;
  std::string line;
  bool full = false;  // the line ended by reaching its length; a LF right after belongs to it
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    const bool at_end = i == bytes.size();
    const char c = at_end ? '\n' : bytes[i];
    if (c == '\r') continue;
    if (c == '\n' && full && line.empty() && !at_end) {
      full = false;
      continue;
    }
    if (c != '\n') {
      line.push_back(c);
      full = false;
      if (line.size() < kMaxLine) continue;
      full = true;
    }
    if (line.empty()) break;  // an empty line, or the end of the file, ends the table
    DB_STATUS st = 0;
    apply_line(line, *map, ignorecase_seen, st);
    if (st != 0) return st;
    line.clear();
  }
  return 0;
}

[[nodiscard]] DB_STATUS ctb_load(std::string_view directory, std::unique_ptr<CountryMap>& map,
                                 bool* ignorecase_seen) {
  const std::string path = std::string(directory) + kCountryTableName;
  pl::File file;
  // Only a missing table means "no table". One that is there but cannot be
  // read must fail the open: keys would otherwise sort apart from the index
  // already on disk.
  if (!file.open(path, pl::kRead, pl::kShareAll, pl::Disposition::kOpenExisting)) {
    const std::uint32_t err = pl::last_error();
    if (err != pl::kErrFileNotFound && err != pl::kErrPathNotFound) return -901;
    pl::set_last_error(pl::kErrSuccess);  // no table is no failure; later records must not quote it
    return 0;
  }
  std::string bytes;
  char chunk[4096];
  std::uint64_t offset = 0;
  for (;;) {
    std::size_t done = 0;
    if (!file.read_at(offset, std::as_writable_bytes(std::span<char>(chunk)), &done)) return -901;
    if (done == 0) break;
    bytes.append(chunk, done);
    offset += done;
  }
  return ctb_load_bytes(bytes, map, ignorecase_seen);
}

}  // namespace rdb
