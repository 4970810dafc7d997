// Loading a database's dictionary into the task's schema tables.
#include <algorithm>
#include <limits>
#include <new>

#include "dict.h"
#include "pl/bytes.h"
#include "pl/fs.h"

namespace rdb {

namespace {

// Returned for a failed open and for a failed read alike; only the detail text tells the two
// apart.
constexpr DB_STATUS kCannotOpen = -4;
// Besides a failed allocation, this also reports tables that would outgrow their 16-bit counts.
constexpr DB_STATUS kOutOfMemory = -904;
// Held as a long so that the sums compared with it are formed in a wider type and do not wrap at
// 16 bits.
constexpr long kMaxCount = std::numeric_limits<std::int16_t>::max();

// The engine reads only the header and the tables; the names are not read.
[[nodiscard]] DB_STATUS read_tables(std::string_view path, std::vector<std::byte>& bytes, std::string* detail) {
  pl::File file;
  if (!file.open(path, pl::kRead, pl::kShareAll, pl::Disposition::kOpenExisting)) {
    if (detail) *detail = "cannot open the dictionary";
    return kCannotOpen;
  }
  std::byte header[kDictHeaderSize];
  std::size_t done = 0;
  if (!file.read_at(0, header, &done)) {
    if (detail) *detail = "cannot read the dictionary";
    return kCannotOpen;
  }
  // A file shorter than the header has no usable counts: only the bytes it has are read again and
  // handed to the decoder.
  std::size_t need = done;
  if (done == kDictHeaderSize) {
    static constexpr std::size_t kSizes[7] = {kFileEntrySize,   kRecordEntrySize, kFieldEntrySize, kSetEntrySize,
                                              kMemberEntrySize, kSortEntrySize,   kKeyEntrySize};
    for (int i = 0; i < 7; ++i) {
      // The seven counts are 16-bit little-endian values from byte 8 on, in the order of kSizes:
      // the record count, i = 1, lies at byte 10.
      const auto count = static_cast<std::int16_t>(pl::get_le16(header + 8 + 2 * i));
      // A negative count is refused by the decoder; read nothing for it.
      if (count > 0) need += static_cast<std::size_t>(count) * kSizes[i];
    }
  }
  try {
    bytes.assign(need, std::byte{0});
  } catch (const std::bad_alloc&) {
    if (detail) *detail = "out of memory";
    return kOutOfMemory;
  }
  // Reads from the start again, so that header and tables lie in one block; done now counts this
  // second read.
  if (!file.read_at(0, bytes, &done)) {
    if (detail) *detail = "cannot read the dictionary";
    return kCannotOpen;
  }
  bytes.resize(done);  // a short file is found short by the decoder
  return 0;
}

// Computed anew over whole tables, because truncation may have removed the last timestamped entry.
// dio_file_timestamp gives 0 without touching page zero when both marks are off.
void recompute_marks(SchemaTables& t) {
  t.timestamped_records = std::any_of(t.records.begin(), t.records.end(),
                                      [](const RECORD_ENTRY& r) { return (r.flags & REC_TIMESTAMPED) != 0; });
  t.timestamped_sets = std::any_of(t.sets.begin(), t.sets.end(),
                                   [](const SET_ENTRY& s) { return (s.flags & SET_TIMESTAMPED) != 0; });
}

template <typename T>
void append_all(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// The file table ends in a spare entry, so its count comes from file_count() and not from the
// vector's size. The narrowing casts hold as long as the tables grow through dict_append, which
// refuses larger ones.
SchemaCounts schema_counts(const SchemaTables& t) {
  SchemaCounts c;
  c.files = t.file_count();
  c.records = static_cast<std::int16_t>(t.records.size());
  c.fields = static_cast<std::int16_t>(t.fields.size());
  c.sets = static_cast<std::int16_t>(t.sets.size());
  c.members = static_cast<std::int16_t>(t.members.size());
  c.sorts = static_cast<std::int16_t>(t.sorts.size());
  c.keys = static_cast<std::int16_t>(t.keys.size());
  return c;
}

// Takes back what dict_append added, given counts taken before it. Entries are appended at the
// end, so those that remain keep their numbers. A database entry and the next key number are not
// restored here.
void schema_truncate(SchemaTables& t, const SchemaCounts& c) {
  // A negative count, or one not below the present size, leaves the table as it is.
  auto cut = [](auto& v, std::int16_t n) {
    if (n >= 0 && static_cast<std::size_t>(n) < v.size()) v.resize(n);
  };
  const bool empty = c.files == 0 && c.records == 0 && c.fields == 0 && c.sets == 0 && c.members == 0 &&
                     c.sorts == 0 && c.keys == 0;
  // With nothing left the spare entry goes too; the next dict_append makes a new one.
  if (empty) {
    t = SchemaTables{};
    return;
  }
  if (c.files < t.file_count()) {
    // The spare entry moves down behind the remaining files.
    const FILE_ENTRY spare = t.files.back();
    // This cuts off the spare as well, hence the copy. Going from 5 files to 3 leaves files 0 to 2
    // and the spare at index 3.
    t.files.resize(c.files);
    t.files.push_back(spare);
  }
  cut(t.records, c.records);
  cut(t.fields, c.fields);
  cut(t.sets, c.sets);
  cut(t.members, c.members);
  cut(t.sorts, c.sorts);
  cut(t.keys, c.keys);
  recompute_marks(t);
}

// Turns the dictionary's own numbering into the task's by adding each table's current count to the
// references. Checks, shifted copies and reservations come first; an error return leaves the table
// entries, db and next_key as they were.
[[nodiscard]] DB_STATUS dict_append(const DictImage& d, SchemaTables& t, DB_ENTRY& db, std::int32_t& next_key,
                                    std::string* detail) {
  const SchemaCounts before = schema_counts(t);
  long key_fields = 0;
  for (const FIELD_ENTRY& f : d.fields) key_fields += f.is_key() ? 1 : 0;
  // Every table keeps a 16-bit count, the file table one spare entry more.
  if (before.files + static_cast<long>(d.files.size()) + 1 > kMaxCount ||
      before.records + static_cast<long>(d.records.size()) > kMaxCount ||
      before.fields + static_cast<long>(d.fields.size()) > kMaxCount ||
      before.sets + static_cast<long>(d.sets.size()) > kMaxCount ||
      before.members + static_cast<long>(d.members.size()) > kMaxCount ||
      before.sorts + static_cast<long>(d.sorts.size()) > kMaxCount ||
      before.keys + static_cast<long>(d.keys.size()) > kMaxCount || next_key < 0 ||
      next_key + key_fields > kMaxCount) {
    if (detail) *detail = "tables of the open databases would outgrow their counts";
    return kOutOfMemory;
  }

  DB_ENTRY e = db;
  // Count first, then the first index. With 3 files present, a dictionary of 2 gets {2, 3}, and
  // its file 1 becomes file 4 of the task.
  e.files = {static_cast<std::int16_t>(d.files.size()), before.files};
  e.records = {static_cast<std::int16_t>(d.records.size()), before.records};
  e.fields = {static_cast<std::int16_t>(d.fields.size()), before.fields};
  e.sets = {static_cast<std::int16_t>(d.sets.size()), before.sets};
  e.members = {static_cast<std::int16_t>(d.members.size()), before.members};
  e.sorts = {static_cast<std::int16_t>(d.sorts.size()), before.sorts};
  e.keys = {static_cast<std::int16_t>(d.keys.size()), before.keys};
  e.key_base = static_cast<std::int16_t>(next_key);
  e.page_size = d.page_size;
  e.system_record = 0;
  for (const RECORD_ENTRY& r : d.records) {
    // A field count of -1 marks the system record; the first one found is taken. Its address is
    // slot 1 of its file, with the file number still relative to the database, as place_of
    // expects: file 2 gives 0x02000001.
    if (r.field_count == -1) {
      e.system_record = (static_cast<DB_ADDRESS>(r.file) << 24) | 1u;
      break;
    }
  }
  e.saved_current = e.system_record;
  e.saved_timestamp = 0;

  SchemaTables n;
  try {
    n.files = d.files;
    for (FILE_ENTRY& f : n.files) {
      // Files start closed and are opened on demand by dio_open_file. Of the stored flags only
      // FILE_STATIC survives, so no run-time mark such as FILE_NEEDS_SYNC comes in from the
      // dictionary.
      f.handle = -1;
      f.status = 'c';
      f.flags &= FILE_STATIC;
    }
    n.records = d.records;
    for (RECORD_ENTRY& r : n.records) {
      r.file += e.files.first;
      r.first_field += e.fields.first;
    }
    n.fields = d.fields;
    for (FIELD_ENTRY& f : n.fields) {
      f.record += e.records.first;
      if (f.is_key()) {
        f.key_number += e.key_base;
        f.key_file += e.files.first;
        // For type 'k' the offset is an index into the key table and moves with it; other key
        // fields keep theirs.
        if (f.type == 'k') f.offset += e.keys.first;
      }
    }
    n.sets = d.sets;
    for (SET_ENTRY& s : n.sets) {
      s.owner += e.records.first;
      s.first_member += e.members.first;
    }
    n.members = d.members;
    for (MEMBER_ENTRY& m : n.members) {
      m.record += e.records.first;
      m.first_sort += e.sorts.first;
    }
    n.sorts = d.sorts;
    for (SORT_ENTRY& s : n.sorts) {
      s.field += e.fields.first;
      s.set += e.sets.first;
    }
    n.keys = d.keys;
    for (KEY_ENTRY& k : n.keys) {
      // Both are field numbers, so both move by the field base, not the key base.
      k.compound += e.fields.first;
      k.component += e.fields.first;
    }
    // Reserve everything first so that appending cannot fail half-way.
    t.files.reserve(before.files + n.files.size() + 1);
    t.records.reserve(t.records.size() + n.records.size());
    t.fields.reserve(t.fields.size() + n.fields.size());
    t.sets.reserve(t.sets.size() + n.sets.size());
    t.members.reserve(t.members.size() + n.members.size());
    t.sorts.reserve(t.sorts.size() + n.sorts.size());
    t.keys.reserve(t.keys.size() + n.keys.size());
  } catch (const std::bad_alloc&) {
    if (detail) *detail = "out of memory";
    return kOutOfMemory;
  }

  FILE_ENTRY spare{};
  spare.handle = -1;
  spare.status = 'c';
  // The spare must leave the end before the new files go in, or they would land one past
  // e.files.first. With 3 files, the new ones start at index 3 and the spare follows them.
  if (!t.files.empty()) {
    spare = t.files.back();
    t.files.pop_back();
  }
  append_all(t.files, n.files);
  t.files.push_back(spare);
  append_all(t.records, n.records);
  append_all(t.fields, n.fields);
  append_all(t.sets, n.sets);
  append_all(t.members, n.members);
  append_all(t.sorts, n.sorts);
  append_all(t.keys, n.keys);
  recompute_marks(t);
  // Published only now, when the entries these ranges point to are in place.
  db = e;
  next_key += static_cast<std::int32_t>(key_fields);
  return 0;
}

// The task's tables are touched only in the last step, so an unreadable or refused dictionary
// leaves them unchanged.
[[nodiscard]] DB_STATUS dict_read(std::string_view path, SchemaTables& tables, DB_ENTRY& db,
                                  std::int32_t& next_key, std::string* detail) {
  std::vector<std::byte> bytes;
  if (DB_STATUS st = read_tables(path, bytes, detail); st != 0) return st;
  DictImage image;
  if (DB_STATUS st = dict_decode(bytes, false, image, detail); st != 0) return st;
  return dict_append(image, tables, db, next_key, detail);
}

}  // namespace rdb
