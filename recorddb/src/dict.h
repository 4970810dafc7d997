// Schema tables of a task, and the reader of dictionary files (".dbd").
//
// A dictionary describes one database: its files, record types, fields, sets,
// set members, sort fields and compound-key components, as fixed-size entries
// followed by the names of the record types, fields and sets. dict_read()
// appends one database's entries to a task's SchemaTables and turns every
// index an entry holds into an index of those tables; the record, set, key and
// file layers work only from the tables. Everything the layers rely on
// (indexes, slot and key geometry) is checked before anything is appended, so
// a damaged dictionary is refused and never makes the engine read outside its
// tables or buffers. The tables and images belong to the caller; the reader
// blocks only on reading the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rdb {

// The engine's status (0 success, positive conditions, negative errors) and
// record address (file number relative to the database in the top 8 bits,
// slot number from 1 in the low 24 bits; 0 is no record).
using DB_STATUS = std::int32_t;
using DB_ADDRESS = std::uint32_t;

// Sizes of the stored form.
inline constexpr std::size_t kDictHeaderSize = 22;
inline constexpr std::size_t kFileEntrySize = 60;
inline constexpr std::size_t kRecordEntrySize = 12;
inline constexpr std::size_t kFieldEntrySize = 20;
inline constexpr std::size_t kSetEntrySize = 12;
inline constexpr std::size_t kMemberEntrySize = 8;
inline constexpr std::size_t kSortEntrySize = 4;
inline constexpr std::size_t kKeyEntrySize = 8;
inline constexpr std::size_t kFileNameSize = 48;
// "V3.00" and a control-Z: the only dictionary version there is.
inline constexpr char kDictVersion[6] = {'V', '3', '.', '0', '0', 0x1A};

// Geometry the engine's buffers set: a key slot (child, prefix, value, address)
// is copied whole into a 256-byte buffer, so a key value has at most 246 bytes.
inline constexpr int kMaxKeySlot = 256;
inline constexpr int kKeySlotOverhead = 10;  // child 4 + prefix 2 + address 4
inline constexpr int kMaxKeyLength = kMaxKeySlot - kKeySlotOverhead;
inline constexpr int kKeyPageOverhead = 10;  // write time 4 + count 2 + trailing child 4
inline constexpr int kDataPageOverhead = 4;  // write time
inline constexpr int kPageZeroSize = 12;
inline constexpr int kMinKeySlotsPerPage = 3;     // a split must leave both halves non-empty
inline constexpr int kMaxFilesPerDatabase = 255;  // file number of a DB_ADDRESS is 8 bits
inline constexpr int kMaxOptionalKey = 63;

// File entry flag bits.
enum : std::uint16_t {
  FILE_NEEDS_SYNC = 0x1,      // run-time
  FILE_STATIC = 0x2,          // stored: read and updated without locks
  FILE_STAMP_ADVANCED = 0x4,  // run-time
  FILE_LOG = 0x8,             // run-time: the transaction log's entry
};
// Record entry flag bits.
enum : std::uint16_t { REC_TIMESTAMPED = 0x1, REC_COMPOUND_KEYS = 0x10 };
// Field entry flag bits; bits 10 to 15 hold the optional-key number.
enum : std::uint16_t { FLD_SORT = 0x1, FLD_GROUP_MEMBER = 0x2, FLD_UNSIGNED = 0x4 };
inline constexpr int kOptKeyShift = 10;
// Set entry flag bits.
enum : std::uint16_t { SET_TIMESTAMPED = 0x1 };

struct FILE_ENTRY {
  char name[kFileNameSize];  // NUL-terminated, relative or absolute
  std::int16_t handle;       // run-time slot, -1 while the file is not open
  char status;               // 'c' closed, 'o' open
  char type;                 // 'd' data, 'k' key ('o' for the transaction log)
  std::int16_t slots_per_page;
  std::int16_t slot_size;
  std::int16_t page_size;
  std::uint16_t flags;
};

struct RECORD_ENTRY {
  std::int16_t file;         // data file holding the record type's slots
  std::int16_t slot_length;  // bytes of a slot used by this record type
  std::int16_t data_offset;  // where the field data begins in the slot
  std::int16_t first_field;
  std::int16_t field_count;  // -1: the system record
  std::uint16_t flags;
};

struct FIELD_ENTRY {
  char key_type;            // 'n' not a key, 'u' unique, other letters: duplicates allowed
  char type;                // c s i l f F d g k
  std::int16_t length;      // bytes of the whole field
  std::int16_t dims[3];     // array dimensions, a 0 ends the list
  std::int16_t key_file;    // key fields: the key file indexing it
  std::int16_t key_number;  // key fields: number among the key fields (global once loaded)
  std::int16_t offset;      // offset in the slot; compound key: its first key entry
  std::int16_t record;      // owning record type
  std::uint16_t flags;

  bool is_key() const { return key_type != 'n'; }
  int optional_key() const { return flags >> kOptKeyShift; }
  // Values the field holds: the product of its dimensions up to the first 0
  // (1 for a single value).
  long element_count() const {
    long n = 1;
    for (std::int16_t d : dims) {
      if (d == 0) break;
      n *= d;
    }
    return n;
  }
};

struct SET_ENTRY {
  std::int16_t order;           // 'f', 'l', 'n', 'a' or 'd'
  std::int16_t owner;           // owner record type
  std::int16_t pointer_offset;  // set pointer in the owner's slot
  std::int16_t first_member;
  std::int16_t member_count;
  std::uint16_t flags;
};

struct MEMBER_ENTRY {
  std::int16_t record;          // member record type
  std::int16_t pointer_offset;  // member pointer in the member's slot
  std::int16_t first_sort;
  std::int16_t sort_count;
};

struct SORT_ENTRY {
  std::int16_t field;
  std::int16_t set;
};

struct KEY_ENTRY {
  std::int16_t compound;   // the compound key field ('k')
  std::int16_t component;  // the field copied into the key
  std::int16_t position;   // offset of the component within the key value
  std::int16_t order;      // 'a' or 'd'
};

// Count of one kind of entry of a database and the global index of its first.
struct TableRange {
  std::int16_t count = 0;
  std::int16_t first = 0;
};

// One open database, in opening order.
struct DB_ENTRY {
  TableRange files, records, fields, sets, members, sorts, keys;
  std::int16_t key_base = 0;     // key number of the database's first key field
  DB_ADDRESS system_record = 0;  // 0 when the database has none
  DB_ADDRESS saved_current = 0;  // current record while another database is selected
  std::int32_t saved_timestamp = 0;
  std::int16_t page_size = 0;  // from the dictionary header
  char directory[36] = {};     // directory given with the name at open, or empty
  char name[9] = {};           // database name, at most 8 characters
};

// The seven tables of a task: the entries of all open databases one after the
// other, with global indexes. While any database is loaded, `files` holds one
// spare entry after the databases' files (the transaction log's entry); it is
// empty otherwise.
struct SchemaTables {
  std::vector<FILE_ENTRY> files;
  std::vector<RECORD_ENTRY> records;
  std::vector<FIELD_ENTRY> fields;
  std::vector<SET_ENTRY> sets;
  std::vector<MEMBER_ENTRY> members;
  std::vector<SORT_ENTRY> sorts;
  std::vector<KEY_ENTRY> keys;
  bool timestamped_records = false;  // some record type of the open databases carries stamps
  bool timestamped_sets = false;     // some set does

  std::int16_t file_count() const { return files.empty() ? 0 : static_cast<std::int16_t>(files.size() - 1); }
};

// Table counts, to remember before an open and to roll back to after a failed one.
struct SchemaCounts {
  std::int16_t files = 0, records = 0, fields = 0, sets = 0, members = 0, sorts = 0, keys = 0;
};

SchemaCounts schema_counts(const SchemaTables& tables);

// Drops every entry beyond `counts` (the databases opened last) and recomputes
// the time-stamp marks from what remains. With all counts 0 the tables are
// emptied, spare file entry included.
void schema_truncate(SchemaTables& tables, const SchemaCounts& counts);

// One dictionary as stored, indexes local to it.
struct DictImage {
  std::int16_t page_size = 0;
  std::vector<FILE_ENTRY> files;
  std::vector<RECORD_ENTRY> records;
  std::vector<FIELD_ENTRY> fields;
  std::vector<SET_ENTRY> sets;
  std::vector<MEMBER_ENTRY> members;
  std::vector<SORT_ENTRY> sorts;
  std::vector<KEY_ENTRY> keys;
  // Filled only when names are asked for.
  std::vector<std::string> record_names, field_names, set_names;
};

// Decodes and checks a whole dictionary file's bytes. With `names` the text
// part is read too and must hold one line of printable ASCII per record type,
// field and set; without, it is not looked at (the engine does not use it).
// Returns 0, -21 for a version mismatch or a dictionary that is short or not
// consistent, -904 when memory runs out. `detail`, when given, receives what
// was wrong.
[[nodiscard]] DB_STATUS dict_decode(std::span<const std::byte> bytes, bool names, DictImage& out,
                                    std::string* detail = nullptr);

// The checks dict_decode makes, on an image built in memory (the schema
// builder runs them on what it is about to write).
[[nodiscard]] DB_STATUS dict_check(const DictImage& image, std::string* detail = nullptr);

// Encodes an image in the stored form (names ended by LF).
std::vector<std::byte> dict_encode(const DictImage& image);

// Loads the dictionary file `path` (a suite path) of the database `db` and
// appends its entries to `tables` with global indexes. Fills the database's
// table ranges, page size, key base and system record (saved current record =
// system record); `next_key` is the key number of the database's first key
// field on entry and one past its last on return. The file entries keep the
// dictionary's names (the caller makes them full names), with handle -1,
// status 'c' and only the static flag kept. On any failure neither `tables`
// nor `db` nor `next_key` changes.
// Returns 0, -4 when the file cannot be opened or read, -21 (see dict_decode),
// -904 when memory runs out or a table would outgrow its 16-bit count. The
// caller reports a failure through dberr; `detail` says what was wrong.
[[nodiscard]] DB_STATUS dict_read(std::string_view path, SchemaTables& tables, DB_ENTRY& db,
                                  std::int32_t& next_key, std::string* detail = nullptr);

// Appends an already decoded image as dict_read does (used by dict_read and by
// tests that build images in memory).
[[nodiscard]] DB_STATUS dict_append(const DictImage& image, SchemaTables& tables, DB_ENTRY& db,
                                    std::int32_t& next_key, std::string* detail = nullptr);

}  // namespace rdb
