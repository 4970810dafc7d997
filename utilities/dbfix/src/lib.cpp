// Text forms and schema helpers.
#include "dbfix/lib.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "dbfix/check.h"
#include "dbfix/dbio.h"
#include "dbfix/err.h"
#include "pl/clock.h"

namespace dbfix {

std::string dba_str(std::uint32_t dba) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "[%u:%u]", dba_file(dba), dba_slot(dba));
  return buf;
}

// The deleted mark comes before the lock mark, so a deleted and locked record of type 3 reads
// (Del/Lck/3).
std::string rid_str(std::uint16_t id) {
  const bool del = id_deleted(id);
  // A deleted word is stored complemented, so its lock bit reads inverted.
  const bool lck = del ? (id & LOCK_MASK) == 0 : (id & LOCK_MASK) != 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "(%s%s%d)", del ? "Del/" : "", lck ? "Lck/" : "", id_type(id));
  return buf;
}

std::string set_str(const SetPtrs& s) {
  return "(C:" + std::to_string(s.count) + ",F:" + dba_str(s.first) + ",L:" + dba_str(s.last) + ")";
}

std::string mem_str(const MemPtrs& m) {
  return "(O:" + dba_str(m.owner) + ",P:" + dba_str(m.prev) + ",N:" + dba_str(m.next) + ")";
}

// Shows the two 16-bit halves of the value, high half first: 131077 is 2 * 65536 + 5 and gives
// {NI:2,5}.
std::string ni_str(std::uint32_t v) {
  return "{NI:" + std::to_string(v / 65536) + "," + std::to_string(v % 65536) + "}";
}

std::string num_str(std::int32_t v) { return std::to_string(v); }

std::string hex_str(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

// The largest nonzero unit picks the form, and the plural follows that unit alone: 3725 gives
// "01:02:05 hour", 125 gives "02:05 mins" and 0 gives "0 secs". The sign is split off first, so
// the divisions work on a positive number.
std::string elapsed_str(std::int64_t seconds) {
  const char* sign = seconds < 0 ? "-" : "";
  const std::int64_t s = seconds < 0 ? -seconds : seconds;
  char buf[64];
  const long h = static_cast<long>(s / 3600), m = static_cast<long>(s / 60 % 60), sec = static_cast<long>(s % 60);
  if (h > 0) {
    std::snprintf(buf, sizeof buf, "%s%02ld:%02ld:%02ld hour%s", sign, h, m, sec, h == 1 ? "" : "s");
  } else if (m > 0) {
    std::snprintf(buf, sizeof buf, "%s%02ld:%02ld min%s", sign, m, sec, m == 1 ? "" : "s");
  } else {
    std::snprintf(buf, sizeof buf, "%s%ld sec%s", sign, sec, sec == 1 ? "" : "s");
  }
  return buf;
}

// Uses the local time zone and gives an empty string when the conversion or the formatting fails.
std::string time_text(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return "";
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm) == 0) return "";
  return buf;
}

std::string time_str() { return time_text(pl::unix_time()); }

std::string record_str(Eb& eb, const Record& rec) {
  std::string out = "Record " + dba_str(rec.dba) + ":";
  bool null = false;
  // Only a check that succeeds and finds a null record ends the text here. If the check itself
  // fails, the record is printed like any other.
  if (record_is_null(eb, &null, rec) == 0 && null) return out + " Null.";
  out += " id:" + rid_str(rec.id) + " dba:" + dba_str(rec.own);
  const std::uint16_t type = id_type(rec.id);
  // The type comes from the record's own data, so it must be tested before it indexes rec_tab
  // below.
  if (!type_valid(eb, type, dba_file(rec.dba))) return out + "(Id is bad;  cannot print sets)";
  if (id_deleted(rec.id)) return out;
  const RecEnt& r = eb.rec_tab[type];
  for (std::size_t i = 0; i < r.sets.size(); ++i) out += " S#" + std::to_string(i) + ":" + set_str(rec.sets[i]);
  for (std::size_t i = 0; i < r.members.size(); ++i) out += " M#" + std::to_string(i) + ":" + mem_str(rec.mems[i]);
  return out;
}

// Looks at the set in position set_pos of each owner type and finds the member position that the
// given record type has there. The scan runs through all owners, so if several match, the last one
// in rec_tab order decides. Without a match the answer is -1.
std::int16_t get_mem_num(const Eb& eb, std::uint16_t id, int set_pos) {
  std::int16_t answer = -1;
  const std::uint16_t type = id_type(id);
  if (set_pos < 0) return -1;
  for (const RecEnt& owner : eb.rec_tab) {
    if (owner.sets.size() <= static_cast<std::size_t>(set_pos)) continue;
    const SetEnt& set = eb.set_tab[owner.sets[static_cast<std::size_t>(set_pos)]];
    for (std::uint16_t k = 0; k < set.mem_count; ++k) {
      const MemEnt& m = eb.mem_tab[set.first_mem + k];
      if (m.rec_type == type) {
        answer = static_cast<std::int16_t>(m.mem_pos);
        break;
      }
      if (answer != -1) break;
    }
  }
  return answer;
}

// Translates a member position within a record type into the index of its set, with -1 for a type
// or position out of range.
int mem_set(const Eb& eb, std::uint16_t type, int mem_pos) {
  if (type >= eb.rec_tab.size() || mem_pos < 0) return -1;
  const RecEnt& r = eb.rec_tab[type];
  if (static_cast<std::size_t>(mem_pos) >= r.members.size()) return -1;
  return eb.mem_tab[r.members[static_cast<std::size_t>(mem_pos)]].set;
}

// Orders the sets by filling the list from the back, so a set stands before the sets in which its
// owner's type is a member. If set 0 links A to B and set 1 links B to C, set 0 is taken first and
// lands last, giving 1, 0.
Code make_set_list(Eb& eb, std::vector<std::uint16_t>* order) {
  const std::size_t n = eb.set_tab.size();
  order->assign(n, 0);
  std::vector<bool> taken(n, false);
  std::size_t pos = n;
  while (pos > 0) {
    const std::size_t before = pos;
    for (std::size_t s = 0; s < n; ++s) {
      if (taken[s]) continue;
      // Taken once every set in which its owner's type is a member is taken.
      bool ready = true;
      for (std::uint16_t m : eb.rec_tab[eb.set_tab[s].owner].members) ready = ready && taken[eb.mem_tab[m].set];
      if (!ready) continue;
      taken[s] = true;
      (*order)[--pos] = static_cast<std::uint16_t>(s);
    }
    // A pass that takes no set would repeat forever, as nothing can become ready any more. The
    // sets left then depend on each other, or a type is a member of a set it owns, and pos is
    // their number.
    if (pos == before)
      return report_plain(eb, REF_TABLE_INDEX, "lib.make_set_list", "(ownership cycle among %d sets)",
                          static_cast<int>(pos));
  }
  return 0;
}

// Wants a digit at once, so blanks and signs are refused. The digits must be followed by the end
// of the text or by one of the terminators; the result points at that character, so the caller can
// read on. On failure it is null and the value is left untouched.
const char* parse_uint(std::uint32_t* value, const char* text, const char* terminators) {
  if (text == nullptr || *text < '0' || *text > '9') return nullptr;
  std::uint64_t v = 0;
  const char* p = text;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    // A number past 32 bits is no value of any option.
    if (v > 0xFFFFFFFFu) return nullptr;
    ++p;
  }
  if (*p != '\0' && (terminators == nullptr || std::strchr(terminators, *p) == nullptr)) return nullptr;
  *value = static_cast<std::uint32_t>(v);
  return p;
}

// A path without a slash comes back whole, and one that ends in a slash gives an empty name.
std::string base_name(const std::string& path) {
  const std::size_t at = path.rfind('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

Code init_lib(Eb& eb) {
  // Pins the packing of a database address, 8 bits of file number above 24 bits of slot, and the
  // lock bit of an id word. A changed constant stops the build here.
  static_assert(RNO_MASK == 0xFFFFFF && FNO_MASK == 0xFF && FILE_SHIFT == 24 && LOCK_MASK == 0x4000);
  eb.count = Counters{};
  return 0;
}

}  // namespace dbfix
