// Stored form of a dictionary: decoding, encoding and the consistency checks
// that keep the engine inside its tables and buffers.
#include <cstring>
#include <limits>
#include <new>

#include "dict.h"
#include "pl/bytes.h"

namespace rdb {

namespace {

constexpr DB_STATUS kIncompatible = -21;
constexpr DB_STATUS kOutOfMemory = -904;

// Reads little-endian values one after the other without bounds checks. dict_decode therefore
// compares the size of the input with the header, and later with the sum of all tables, before it
// reads either.
class Reader {
 public:
  explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::size_t pos() const { return pos_; }
  std::uint8_t u8() { return static_cast<std::uint8_t>(bytes_[pos_++]); }
  std::int16_t i16() {
    const auto v = static_cast<std::int16_t>(pl::get_le16(bytes_.data() + pos_));
    pos_ += 2;
    return v;
  }
  // Going through i16 loses nothing: the bytes FF FF give -1, and the conversion back to unsigned
  // gives 65535, so flag bit 15 survives.
  std::uint16_t u16() { return static_cast<std::uint16_t>(i16()); }
  void raw(char* out, std::size_t n) {
    std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
  }

 private:
  std::span<const std::byte> bytes_;
  std::size_t pos_ = 0;
};

// The 32-bit parameter accepts signed fields and unsigned flags alike. Only the low 16 bits are
// stored, so -1 becomes FF FF and i16 reads it back as -1.
void put16(std::vector<std::byte>& out, std::int32_t v) {
  out.resize(out.size() + 2);
  pl::put_le16(out.data() + out.size() - 2, static_cast<std::uint16_t>(v));
}
void put8(std::vector<std::byte>& out, char c) { out.push_back(static_cast<std::byte>(c)); }

// Returns false so that a check can record its reason and fail in one statement. The callers that
// return a DB_STATUS ignore the result and choose the code themselves.
bool fail(std::string* detail, const std::string& what) {
  if (detail) *detail = what;
  return false;
}

std::string at(const char* table, std::size_t i) { return std::string(table) + " " + std::to_string(i) + ": "; }

// 0 means the type has no fixed element size. Groups and compound keys would get 0 too, but
// check_fields handles both before it asks, so there 0 means an unknown type.
int element_size(char type) {
  switch (type) {
    case 'c': return 1;
    case 's': return 2;
    case 'i':
    case 'l':
    case 'f':
    case 'd': return 4;
    case 'F': return 8;
    default: return 0;
  }
}

// The signed parameter lets a negative 16-bit index be refused before the conversion to size_t.
// With an empty table no index passes.
bool in_range(long index, std::size_t count) { return index >= 0 && static_cast<std::size_t>(index) < count; }
// A run of `n` entries from `first` inside a table of `count`.
bool run_in(long first, long n, std::size_t count) {
  // The sum is formed in long, where two 16-bit values cannot overflow. With a count of 5, first 3
  // and n 2 pass and n 3 fails; an empty run may start at 5, just past the end.
  return n >= 0 && first >= 0 && first + n <= static_cast<long>(count);
}

// Runs before the other checks, which take a file's type and slot size from here as settled.
bool check_files(const DictImage& d, std::string* detail) {
  if (d.files.size() > static_cast<std::size_t>(kMaxFilesPerDatabase)) return fail(detail, "more than 255 files");
  for (std::size_t i = 0; i < d.files.size(); ++i) {
    const FILE_ENTRY& f = d.files[i];
    const std::string w = at("file", i);
    if (std::memchr(f.name, 0, sizeof f.name) == nullptr || f.name[0] == 0)
      return fail(detail, w + "name empty or not terminated");
    if (f.type != 'd' && f.type != 'k') return fail(detail, w + "type is neither data nor key");
    if (f.page_size < kPageZeroSize || f.page_size > d.page_size)
      return fail(detail, w + "page size outside 12 .. the dictionary's page size");
    if (f.slots_per_page < 1 || f.slot_size < 1) return fail(detail, w + "slots per page or slot size below 1");
    // Widened before multiplying, since the product of two 16-bit values can need 31 bits.
    const long used = static_cast<long>(f.slots_per_page) * f.slot_size;
    if (f.type == 'd') {
      // A freed slot keeps its complemented record id and a 4-byte chain link.
      if (f.slot_size < 6) return fail(detail, w + "data slot shorter than 6 bytes");
      // For a 512-byte page and 100-byte slots, 5 slots use 4 + 500 bytes and fit; a sixth would
      // not.
      if (kDataPageOverhead + used > f.page_size) return fail(detail, w + "slots do not fit the page");
    } else {
      // The lower bound leaves at least one byte of key value beside the 10 bytes of overhead; the
      // upper one keeps a whole slot within the 256-byte buffer.
      if (f.slot_size <= kKeySlotOverhead || f.slot_size > kMaxKeySlot)
        return fail(detail, w + "key slot size outside 11 .. 256");
      if (f.slots_per_page < kMinKeySlotsPerPage) return fail(detail, w + "fewer than 3 key slots per page");
      if (kKeyPageOverhead + used > f.page_size) return fail(detail, w + "key slots do not fit the page");
    }
  }
  return true;
}

bool check_records(const DictImage& d, std::string* detail) {
  for (std::size_t i = 0; i < d.records.size(); ++i) {
    const RECORD_ENTRY& r = d.records[i];
    const std::string w = at("record", i);
    // The index test has to come first, because the second operand already uses r.file as a
    // subscript. The same pattern guards the table lookups in the checks below.
    if (!in_range(r.file, d.files.size()) || d.files[r.file].type != 'd')
      return fail(detail, w + "file is not a data file of the dictionary");
    // Time stamps lengthen the record header by 8 bytes. check_fields uses the same two sizes to
    // place the optional-key bits.
    const int header = (r.flags & REC_TIMESTAMPED) ? 14 : 6;
    if (r.slot_length < header || r.slot_length > d.files[r.file].slot_size)
      return fail(detail, w + "slot length outside the record header .. the file's slot size");
    // An offset equal to the slot length is accepted: such a record type has a header but no data.
    if (r.data_offset < header || r.data_offset > r.slot_length)
      return fail(detail, w + "data offset outside the slot");
    if (r.field_count < -1) return fail(detail, w + "negative field count");
    // The system record, with count -1, skips this test, so its first_field may hold any value.
    if (r.field_count >= 0 && !run_in(r.first_field, r.field_count, d.fields.size()))
      return fail(detail, w + "fields outside the field table");
  }
  return true;
}

// The group whose member run a flag-2 field belongs to, and the nearest
// preceding group (they differ for nested groups); -1 when there is none.
void enclosing_groups(const DictImage& d, std::size_t i, long* run_group, long* nearest) {
  *nearest = -1;
  for (long j = static_cast<long>(i) - 1; j >= 0; --j) {
    if (d.fields[j].type == 'g') {
      *nearest = j;
      break;
    }
  }
  *run_group = -1;
  // Steps back over the flagged fields to the first unflagged one, which must be a group to count.
  // If field 0 is an unflagged group, field 1 a flagged group and field 2 a flagged member, field
  // 2 gets run group 0 and nearest group 1, while field 1 gets 0 for both.
  long j = static_cast<long>(i) - 1;
  while (j >= 0 && (d.fields[j].flags & FLD_GROUP_MEMBER)) --j;
  if (j >= 0 && d.fields[j].type == 'g') *run_group = j;
}

// A member's offset describes its place in the first element of an array group. A group of 24
// bytes at offset 10 with dimension 3 has 8-byte elements, so its members must lie within bytes 10
// to 17.
bool member_inside(const FIELD_ENTRY& m, const FIELD_ENTRY& g) {
  const long element = g.length / g.element_count();
  return m.record == g.record && m.offset >= g.offset && m.offset + m.length <= g.offset + element;
}

// Needs check_files and check_records to have passed, as it measures fields against their slots
// and key files. key_fields is the number of key fields in the whole image, counted by dict_check.
bool check_fields(const DictImage& d, long key_fields, std::string* detail) {
  for (std::size_t i = 0; i < d.fields.size(); ++i) {
    const FIELD_ENTRY& f = d.fields[i];
    const std::string w = at("field", i);
    // A negative field count marks the system record, which may not own fields.
    if (!in_range(f.record, d.records.size()) || d.records[f.record].field_count < 0)
      return fail(detail, w + "record type missing or the system record");
    const RECORD_ENTRY& r = d.records[f.record];
    const unsigned char kt = static_cast<unsigned char>(f.key_type);
    if (!((kt >= 'a' && kt <= 'z') || (kt >= 'A' && kt <= 'Z')))
      return fail(detail, w + "key type is not a letter");
    if (f.length < 1) return fail(detail, w + "length below 1");
    for (std::int16_t dim : f.dims)
      if (dim < 0) return fail(detail, w + "negative dimension");
    // Negative dimensions are refused by now and a 0 ends the list, so each factor of the product
    // is at least 1.
    const long count = f.element_count();
    if (f.type == 'k') {
      if (!f.is_key()) return fail(detail, w + "compound key that is not a key");
      // For a compound key, offset is an index into the key table, not a place in the slot. The
      // entry it names must point back to this field, so two compound keys cannot share a first
      // entry.
      if (!in_range(f.offset, d.keys.size()) || d.keys[f.offset].compound != static_cast<long>(i))
        return fail(detail, w + "compound key without key entries");
    } else {
      if (f.offset < r.data_offset || f.offset + f.length > r.slot_length)
        return fail(detail, w + "field outside its record's data");
      if (f.type == 'g') {
        if (f.length % count != 0) return fail(detail, w + "group length is not a multiple of its elements");
      } else {
        const int size = element_size(f.type);
        if (size == 0) return fail(detail, w + "unknown field type");
        // A field of type 's' with dimensions 3, 4, 0 has 12 elements of 2 bytes and must be 24
        // bytes long.
        if (f.length != count * size) return fail(detail, w + "length does not match type and dimensions");
      }
    }
    if (f.flags & FLD_GROUP_MEMBER) {
      long run_group, nearest;
      enclosing_groups(d, i, &run_group, &nearest);
      // Both groups come before field i, so this loop has already checked their lengths and
      // dimensions. nearest needs no test of its own: once run_group is found, there is a
      // preceding group and nearest is at least run_group.
      if (run_group < 0 || !member_inside(f, d.fields[run_group]) || !member_inside(f, d.fields[nearest]))
        return fail(detail, w + "group member outside its group");
    }
    if (f.is_key()) {
      if (!in_range(f.key_file, d.files.size()) || d.files[f.key_file].type != 'k')
        return fail(detail, w + "key file is not a key file of the dictionary");
      // A key file with 30-byte slots takes key values of up to 20 bytes.
      if (kKeySlotOverhead + f.length > d.files[f.key_file].slot_size)
        return fail(detail, w + "key longer than its key file's slots hold");
      // Key numbers in the image count from 0 within this dictionary, so the number of key fields
      // is the exclusive bound.
      if (!in_range(f.key_number, static_cast<std::size_t>(key_fields)))
        return fail(detail, w + "key number outside the dictionary's keys");
    }
    if (const int k = f.optional_key(); k != 0) {
      const int header = (r.flags & REC_TIMESTAMPED) ? 14 : 6;
      // Key k uses bit k - 1 of a bitmap that follows the record header. Without time stamps,
      // optional key 9 falls in byte 6 + 8 / 8 = 7, so the data must begin at offset 8 or later,
      // or setting the bit would overwrite field data.
      if (!f.is_key() || header + (k - 1) / 8 >= r.data_offset)
        return fail(detail, w + "optional-key bit outside the record header");
    }
  }
  return true;
}

bool check_sets(const DictImage& d, std::string* detail) {
  for (std::size_t i = 0; i < d.sets.size(); ++i) {
    const SET_ENTRY& s = d.sets[i];
    const std::string w = at("set", i);
    if (s.order != 'f' && s.order != 'l' && s.order != 'n' && s.order != 'a' && s.order != 'd')
      return fail(detail, w + "unknown order");
    if (!in_range(s.owner, d.records.size())) return fail(detail, w + "owner record type missing");
    // A set pointer takes 12 bytes in the owner's slot, or 16 with a time stamp. It may not begin
    // inside the first 6 bytes, which belong to the record header.
    const int size = (s.flags & SET_TIMESTAMPED) ? 16 : 12;
    if (s.pointer_offset < 6 || s.pointer_offset + size > d.records[s.owner].slot_length)
      return fail(detail, w + "set pointer outside the owner's slot");
    if (!run_in(s.first_member, s.member_count, d.members.size()))
      return fail(detail, w + "members outside the member table");
    for (long m = s.first_member; m < s.first_member + s.member_count; ++m) {
      const MEMBER_ENTRY& me = d.members[m];
      // The sort runs of members are validated only in the next loop, so run_in is repeated here
      // to keep k inside the table. A bad run is skipped at this point and refused there.
      for (long k = me.first_sort;
           k < me.first_sort + me.sort_count && run_in(me.first_sort, me.sort_count, d.sorts.size()); ++k) {
        const SORT_ENTRY& so = d.sorts[k];
        // Ties the three tables together: the sort entry must name this set, and its field must
        // belong to the member's record type, as the field's offset is only meaningful in that
        // type's slot.
        if (so.set != static_cast<long>(i) || !in_range(so.field, d.fields.size()) ||
            d.fields[so.field].record != me.record)
          return fail(detail, w + "sort field is not a field of the member ordered by this set");
      }
    }
  }
  // Goes through the whole member table, since an entry need not lie in the run of any set and
  // would otherwise go unchecked.
  for (std::size_t i = 0; i < d.members.size(); ++i) {
    const MEMBER_ENTRY& m = d.members[i];
    const std::string w = at("member", i);
    if (!in_range(m.record, d.records.size())) return fail(detail, w + "record type missing");
    if (m.pointer_offset < 6 || m.pointer_offset + 12 > d.records[m.record].slot_length)
      return fail(detail, w + "member pointer outside the member's slot");
    if (!run_in(m.first_sort, m.sort_count, d.sorts.size()))
      return fail(detail, w + "sort fields outside the sort table");
  }
  // Likewise covers sort entries that no member's run reaches.
  for (std::size_t i = 0; i < d.sorts.size(); ++i) {
    const SORT_ENTRY& s = d.sorts[i];
    if (!in_range(s.field, d.fields.size()) || !in_range(s.set, d.sets.size()))
      return fail(detail, at("sort", i) + "field or set missing");
  }
  return true;
}

// Checks the key entries from their own side; check_fields has only made sure that each compound
// key's first entry points back to it.
bool check_keys(const DictImage& d, std::string* detail) {
  for (std::size_t i = 0; i < d.keys.size(); ++i) {
    const KEY_ENTRY& k = d.keys[i];
    const std::string w = at("key", i);
    if (!in_range(k.compound, d.fields.size()) || d.fields[k.compound].type != 'k')
      return fail(detail, w + "compound key missing");
    // Refusing a compound key as component rules out nesting and cycles, and means the component
    // has a real place in the slot.
    if (!in_range(k.component, d.fields.size()) || d.fields[k.component].type == 'k')
      return fail(detail, w + "component missing or itself a compound key");
    const FIELD_ENTRY& c = d.fields[k.compound];
    const FIELD_ENTRY& comp = d.fields[k.component];
    if (comp.record != c.record) return fail(detail, w + "component of another record type");
    // In a compound key of 10 bytes, a 6-byte component may start at 4 at the latest; at 5 it
    // would end at byte 11 and run past the value.
    if (k.position < 0 || k.position + comp.length > c.length)
      return fail(detail, w + "component outside the key value");
    if (k.order != 'a' && k.order != 'd') return fail(detail, w + "order is neither ascending nor descending");
  }
  return true;
}

// One line per name, printable ASCII, ended by LF or CR LF.
bool read_names(std::span<const std::byte> text, std::size_t n, std::vector<std::string>& out, std::size_t& pos,
                const char* what, std::string* detail) {
  // pos is left after the last name read, so successive calls with the same pos continue through
  // one text.
  out.clear();
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string name;
    for (;;) {
      // The last name needs a line end too; text that stops in the middle of a name is refused.
      if (pos >= text.size())
        return fail(detail, std::string(what) + " name " + std::to_string(i) + " not ended by a line end");
      const auto c = static_cast<unsigned char>(text[pos++]);
      if (c == '\n') break;
      // CR counts as a line end only with LF right after it. A lone CR falls through to the
      // printable test and is refused.
      if (c == '\r' && pos < text.size() && static_cast<unsigned char>(text[pos]) == '\n') {
        ++pos;
        break;
      }
      if (c < 0x20 || c > 0x7E)
        return fail(detail,
                    std::string(what) + " name " + std::to_string(i) + " holds a byte outside printable ASCII");
      name.push_back(static_cast<char>(c));
    }
    out.push_back(std::move(name));
  }
  return true;
}

}  // namespace

// The order of the checks matters: each relies on what the ones before it have established, and
// the first failure stops the chain, so detail describes the first inconsistency found.
[[nodiscard]] DB_STATUS dict_check(const DictImage& d, std::string* detail) {
  if (d.page_size < kPageZeroSize) {
    fail(detail, "page size below 12");
    return kIncompatible;
  }
  long key_fields = 0;
  for (const FIELD_ENTRY& f : d.fields) key_fields += f.is_key() ? 1 : 0;
  if (!check_files(d, detail) || !check_records(d, detail) || !check_fields(d, key_fields, detail) ||
      !check_sets(d, detail) || !check_keys(d, detail))
    return kIncompatible;
  return 0;
}

// Works on a local image and moves it to out as the last step, so out keeps its former content on
// every failure.
[[nodiscard]] DB_STATUS dict_decode(std::span<const std::byte> bytes, bool names, DictImage& out,
                                    std::string* detail) {
  if (bytes.size() < kDictHeaderSize) {
    fail(detail, "shorter than the header");
    return kIncompatible;
  }
  if (std::memcmp(bytes.data(), kDictVersion, sizeof kDictVersion) != 0) {
    fail(detail, "not a V3.00 dictionary");
    return kIncompatible;
  }
  // Skips the 6 version bytes; the page size and seven counts then use up the remaining 16 bytes
  // of the header.
  Reader in(bytes.subspan(6));
  DictImage d;
  d.page_size = in.i16();
  std::int16_t counts[7];
  for (auto& c : counts) c = in.i16();
  // Must stay in the order of the counts, which is also the order of the tables: files, records,
  // fields, sets, members, sorts, keys.
  static constexpr std::size_t kSizes[7] = {kFileEntrySize,   kRecordEntrySize, kFieldEntrySize, kSetEntrySize,
                                            kMemberEntrySize, kSortEntrySize,   kKeyEntrySize};
  // Summing before any table is allocated ties the memory used to the size of the input. Two
  // files, one record type and three fields need 22 + 120 + 12 + 60 = 214 bytes.
  std::size_t need = kDictHeaderSize;
  for (int i = 0; i < 7; ++i) {
    if (counts[i] < 0) {
      fail(detail, "negative count in the header");
      return kIncompatible;
    }
    need += static_cast<std::size_t>(counts[i]) * kSizes[i];
  }
  if (bytes.size() < need) {
    fail(detail, "shorter than its tables");
    return kIncompatible;
  }
  // Table resizing, the checks' message strings and the name lists can all run out of memory, so
  // all of them sit inside the try.
  try {
    in = Reader(bytes.subspan(kDictHeaderSize, need - kDictHeaderSize));
    d.files.resize(counts[0]);
    for (FILE_ENTRY& f : d.files) {
      // The name is copied as raw bytes and must not be used as a C string until check_files has
      // found its NUL.
      in.raw(f.name, sizeof f.name);
      f.handle = in.i16();
      f.status = static_cast<char>(in.u8());
      f.type = static_cast<char>(in.u8());
      f.slots_per_page = in.i16();
      f.slot_size = in.i16();
      f.page_size = in.i16();
      f.flags = in.u16();
    }
    d.records.resize(counts[1]);
    for (RECORD_ENTRY& r : d.records) {
      r.file = in.i16();
      r.slot_length = in.i16();
      r.data_offset = in.i16();
      r.first_field = in.i16();
      r.field_count = in.i16();
      r.flags = in.u16();
    }
    d.fields.resize(counts[2]);
    // The reads must follow the stored layout exactly: 2 letters, the length, 3 dimensions and 5
    // more 16-bit values make the 20 bytes of kFieldEntrySize. A changed order would also shift
    // every later entry.
    for (FIELD_ENTRY& f : d.fields) {
      f.key_type = static_cast<char>(in.u8());
      f.type = static_cast<char>(in.u8());
      f.length = in.i16();
      for (auto& dim : f.dims) dim = in.i16();
      f.key_file = in.i16();
      f.key_number = in.i16();
      f.offset = in.i16();
      f.record = in.i16();
      f.flags = in.u16();
    }
    d.sets.resize(counts[3]);
    for (SET_ENTRY& s : d.sets) {
      s.order = in.i16();
      s.owner = in.i16();
      s.pointer_offset = in.i16();
      s.first_member = in.i16();
      s.member_count = in.i16();
      s.flags = in.u16();
    }
    d.members.resize(counts[4]);
    for (MEMBER_ENTRY& m : d.members) {
      m.record = in.i16();
      m.pointer_offset = in.i16();
      m.first_sort = in.i16();
      m.sort_count = in.i16();
    }
    d.sorts.resize(counts[5]);
    for (SORT_ENTRY& s : d.sorts) {
      s.field = in.i16();
      s.set = in.i16();
    }
    d.keys.resize(counts[6]);
    for (KEY_ENTRY& k : d.keys) {
      k.compound = in.i16();
      k.component = in.i16();
      k.position = in.i16();
      k.order = in.i16();
    }
    // Comes before the names, so an inconsistent dictionary is refused whether or not names were
    // asked for.
    if (DB_STATUS st = dict_check(d, detail); st != 0) return st;
    if (names) {
      // The text begins right after the last table; the three calls share pos and so fix the order
      // of record, field and set names.
      std::span<const std::byte> text = bytes.subspan(need);
      std::size_t pos = 0;
      if (!read_names(text, d.records.size(), d.record_names, pos, "record", detail) ||
          !read_names(text, d.fields.size(), d.field_names, pos, "field", detail) ||
          !read_names(text, d.sets.size(), d.set_names, pos, "set", detail))
        return kIncompatible;
      // Further lines after the last name are tolerated as long as they are printable; a tab or a
      // control-Z is refused.
      for (; pos < text.size(); ++pos) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if ((c < 0x20 || c > 0x7E) && c != '\r' && c != '\n') {
          fail(detail, "byte outside printable ASCII after the names");
          return kIncompatible;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    fail(detail, "out of memory");
    return kOutOfMemory;
  }
  out = std::move(d);
  return 0;
}

// Writes the image without checking it, so dict_check belongs before it. Each table must also stay
// within 32767 entries, because counts are cut to 16 bits and dict_decode refuses one that reads
// as negative.
std::vector<std::byte> dict_encode(const DictImage& d) {
  std::vector<std::byte> out;
  for (char c : kDictVersion) put8(out, c);
  put16(out, d.page_size);
  for (std::size_t n : {d.files.size(), d.records.size(), d.fields.size(), d.sets.size(), d.members.size(),
                        d.sorts.size(), d.keys.size()})
    put16(out, static_cast<std::int32_t>(n));
  for (const FILE_ENTRY& f : d.files) {
    // All 48 bytes are written, including those after the NUL, to keep the entry at its fixed
    // size.
    for (char c : f.name) put8(out, c);
    put16(out, f.handle);
    put8(out, f.status);
    put8(out, f.type);
    put16(out, f.slots_per_page);
    put16(out, f.slot_size);
    put16(out, f.page_size);
    put16(out, f.flags);
  }
  for (const RECORD_ENTRY& r : d.records)
    for (std::int32_t v : {int(r.file), int(r.slot_length), int(r.data_offset), int(r.first_field),
                           int(r.field_count), int(r.flags)})
      put16(out, v);
  // The order here mirrors the reads in dict_decode; the two have to change together.
  for (const FIELD_ENTRY& f : d.fields) {
    put8(out, f.key_type);
    put8(out, f.type);
    for (std::int32_t v : {int(f.length), int(f.dims[0]), int(f.dims[1]), int(f.dims[2]), int(f.key_file),
                           int(f.key_number), int(f.offset), int(f.record), int(f.flags)})
      put16(out, v);
  }
  for (const SET_ENTRY& s : d.sets)
    for (std::int32_t v : {int(s.order), int(s.owner), int(s.pointer_offset), int(s.first_member),
                           int(s.member_count), int(s.flags)})
      put16(out, v);
  for (const MEMBER_ENTRY& m : d.members)
    for (std::int32_t v : {int(m.record), int(m.pointer_offset), int(m.first_sort), int(m.sort_count)})
      put16(out, v);
  for (const SORT_ENTRY& s : d.sorts) {
    put16(out, s.field);
    put16(out, s.set);
  }
  for (const KEY_ENTRY& k : d.keys)
    for (std::int32_t v : {int(k.compound), int(k.component), int(k.position), int(k.order)}) put16(out, v);
  // Same order as the read_names calls. An image decoded without names has empty lists, and the
  // output then ends with the key table.
  for (const auto* list : {&d.record_names, &d.field_names, &d.set_names})
    for (const std::string& name : *list) {
      for (char c : name) put8(out, c);
      put8(out, '\n');
    }
  return out;
}

}  // namespace rdb
