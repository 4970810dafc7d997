// The environment block of one pass run: everything a pass knows about the
// node database it works on (the tables built from the dictionary, page zero
// of every data file, the schema tables), its options, its scan table, its
// counters and the report catalogue's state. One block per pass run, owned by
// the pass entry (init makes it, end_prog destroys it); every module takes it
// as its first argument. Nothing here blocks.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "dbfix/codes.h"

namespace dbfix {

// Address layout of a database address (DBA) and of the record id word.
inline constexpr std::uint32_t RNO_MASK = 0xFFFFFF;
inline constexpr std::uint32_t FNO_MASK = 0xFF;
inline constexpr int FILE_SHIFT = 24;
inline constexpr std::uint16_t LOCK_MASK = 0x4000;
inline constexpr std::uint16_t TYPE_MASK = 0xBFFF;  // the id word without its lock bit
inline constexpr std::uint32_t MAX_DATA_SIZE = 30008;
inline constexpr int kMaxSetsPerRecord = 256;
inline constexpr int kMaxMembersPerRecord = 256;
inline constexpr int kMaxScans = 255;
inline constexpr int kMaxRanges = 20;
inline constexpr int kReadBuffers = 16;
inline constexpr std::uint32_t kBufferSize = 65536;
inline constexpr int kLineWidth = 79;

inline std::uint32_t dba_file(std::uint32_t dba) { return (dba >> FILE_SHIFT) & FNO_MASK; }
inline std::uint32_t dba_slot(std::uint32_t dba) { return dba & RNO_MASK; }
inline std::uint32_t make_dba(std::uint32_t file, std::uint32_t slot) {
  return ((file & FNO_MASK) << FILE_SHIFT) | (slot & RNO_MASK);
}
// A deleted slot stores the complement of its live id word.
inline bool id_deleted(std::uint16_t id) { return (id & 0x8000) != 0; }
inline std::uint16_t id_type(std::uint16_t id) {
  return static_cast<std::uint16_t>((id_deleted(id) ? static_cast<std::uint16_t>(~id) : id) & TYPE_MASK);
}
// Only a live record carries the lock. The record engine clears bit 14 when
// it deletes a slot, so its deleted slots would all read as locked by the
// complement rule, and every node it ever deleted from would fail a check.
inline bool id_locked(std::uint16_t id) { return !id_deleted(id) && (id & LOCK_MASK) != 0; }

struct FileEnt {
  bool is_data = false;
  std::string name;
  std::uint16_t page_size = 0;
  std::uint16_t slots_per_page = 0;
  std::uint16_t slot_size = 0;
  std::vector<std::uint16_t> rec_types;  // record types stored here, in type order
};

struct FileData {
  std::uint64_t size = 0;
  std::uint32_t pages = 0;
  std::uint32_t dchain = 0;    // head of the delete chain (page zero word 0)
  std::uint32_t nextslot = 0;  // page zero word 1
  std::uint32_t third = 0;     // page zero word 2, written back unchanged
  std::array<std::uint32_t, 2> work{};
  bool has_errors = false;
  bool fixed = false;
};

struct FieldEnt {
  std::uint16_t rec_type = 0;
  std::uint16_t offset = 0;  // in the slot
  std::uint16_t length = 0;
  std::array<std::uint16_t, 3> dims{};
  std::uint8_t type_code = 0;  // 0 character, 1 's', 2 'i', 3 'l', 4 'd', 5 'f', 6 'D', 7 'g', 8 'k'
  std::uint8_t key_kind = 0;   // 0 none, 1 duplicates, 2 unique
  std::uint16_t key_file = 0;
  std::string name;
};

struct KalRecRow;
struct KalSetRow;
struct BinRow;

struct RecEnt {
  std::uint16_t file = 0;
  std::uint16_t slot_len = 0;
  std::uint16_t data_offset = 0;
  std::uint16_t data_len = 0;
  std::vector<std::uint16_t> sets;     // owned sets, in set order
  std::vector<std::uint16_t> members;  // member entries, in member order
  std::uint16_t field_count = 0;
  std::uint16_t first_field = 0;
  const KalRecRow* kalrec = nullptr;
  std::string name;
};

struct SetEnt {
  std::uint8_t order = 0;
  std::uint16_t owner = 0;
  std::uint16_t offset = 0;  // of the set pointers in the owner's slot
  std::uint16_t owner_pos = 0;
  std::uint16_t mem_count = 0;
  std::uint16_t first_mem = 0;
  std::uint16_t flags = 0;
  const KalSetRow* kalset = nullptr;
  std::string name;
};

struct MemEnt {
  std::uint16_t rec_type = 0;
  std::uint16_t offset = 0;  // of the member pointers in the member's slot
  std::uint16_t owner = 0;
  std::uint16_t set = 0;
  std::uint16_t mem_pos = 0;    // position in the member type's memberships
  std::uint16_t owner_pos = 0;  // the set's position among the owner's sets
  std::uint16_t first_sort = 0;
  std::uint16_t sort_count = 0;
  std::string set_name;
};

struct SetPtrs {
  std::uint32_t count = 0, first = 0, last = 0;
};
struct MemPtrs {
  std::uint32_t owner = 0, prev = 0, next = 0;
};

// One record slot as the passes see it.
struct Record {
  std::uint32_t dba = 0;
  std::uint16_t id = 0;
  std::uint32_t own = 0;  // own DBA, or the delete-chain link of a deleted slot
  std::array<SetPtrs, kMaxSetsPerRecord> sets{};
  std::array<MemPtrs, kMaxMembersPerRecord> mems{};
  std::array<std::uint8_t, MAX_DATA_SIZE> data{};
  bool changed = false;
};

struct Scan {
  std::uint32_t file = 0;
  std::array<std::uint32_t, 8> work{};  // chkf: [0] fix-number flag, [1] the number
  bool range_flag = false;
  std::uint16_t range_count = 0;
  std::array<std::uint32_t, kMaxRanges> first{};
  std::array<std::uint32_t, kMaxRanges> last{};
};

struct Params {
  int argc = 0;
  char** argv = nullptr;
  std::int32_t debug = 0;
  bool fix = false;
  bool fix_checking = false;
  bool progress = true;
  bool db_open = false;
  bool foreign_scan = false;
  bool scan_all = false;
  bool allow_h = true, allow_d = true, allow_f = true, allow_vb = true, allow_p = true;
  std::uint16_t verbosity = 1;
  std::uint16_t read_buffers = kReadBuffers;
  std::vector<Scan> scan_tab;  // capacity kMaxScans
  std::uint16_t cur_scan = 0;
  std::int64_t progress_pos = 0;
  std::int64_t progress_total = 0;
};

struct IoEnv;
struct KalRecRow {
  std::int32_t code;
  int unique;
  std::int32_t id_field, second_field, third_field;
  const BinRow* bin = nullptr;
};
struct KalSetRow {
  std::int32_t code;
  int must_have_members;
  int members_need_owner;
};
struct BinRow {
  std::int32_t id_rec, bin_rec, bin_set, bin_field;
  int count_mark;
  std::uint32_t first_id;
};
enum DurKind : int { DUR_Ident = 0, DUR_Verify = 1 };
struct DurEntry {
  std::int32_t field;
  std::uint32_t value;
  const char* text;  // a character field's value, else null
  int kind;
  int value_kind;  // 2 the value, 3 the host node id
  int foreign;
};
struct DurDesc {
  std::uint16_t rec_type = 0;
  int foreign = 0;
  std::uint16_t ident_count = 0;
  std::uint16_t verify_count = 0;
  int first_ident = -1;
  int first_verify = -1;
  int found = 0;
};

inline constexpr int kIndexSlots = 16;
// One temporary index of a pass (a key-file index under "../tmp").
struct IndexSlot {
  void* handle = nullptr;  // the key-file index's handle while open
  std::uint16_t index_no = 0;
  std::string path;
  bool in_use = false;
  std::uint16_t key_len = 0;
  std::uint16_t data_len = 0;
  std::string format;
};

struct Counters {
  std::uint32_t records = 0, fixes = 0, deleted_by_fix = 0, deleted = 0, files = 0, errors = 0, warnings = 0,
                critical_io = 0, critical_internal = 0;
};

// The calendar rules' lookups of one pass (dbfix/dep.h); freed with the block.
struct DepEnv;
struct DepEnvDeleter {
  void operator()(DepEnv* d) const;
};

struct Eb {
  Eb();
  ~Eb();
  Eb(const Eb&) = delete;
  Eb& operator=(const Eb&) = delete;

  // Database shape.
  std::uint16_t n_files = 0, n_data_files = 0, n_recs = 0, n_sets = 0, n_mems = 0, n_fields = 0;
  std::uint32_t total_records = 0;
  std::uint64_t total_bytes = 0;
  std::uint32_t free_kb = 0;
  std::vector<FileEnt> file_tab;
  std::vector<RecEnt> rec_tab;
  std::vector<SetEnt> set_tab;
  std::vector<MemEnt> mem_tab;
  std::vector<FieldEnt> field_tab;
  std::unique_ptr<IoEnv> io;

  // Schema tables.
  std::vector<BinRow> bin_tab;
  std::vector<KalRecRow> kalrec_tab;
  std::vector<KalSetRow> kalset_tab;
  std::vector<DurDesc> dur_tab;
  std::vector<DurEntry> dur_src;

  std::string prog_name;
  std::string db_name = "kalvor";
  std::string dbd_name = "kalvor.dbd";
  std::string syntax_str;
  std::string usage_str;

  // Report catalogue.
  bool err_ready = false;
  std::vector<std::uint32_t> err_counts;
  std::array<bool, kCategoryCount + 1> keep_code{};
  std::array<bool, kCategoryCount + 1> abort_code{};

  Params params;
  std::vector<FileData> filedata_tab;
  std::uint32_t host_node_id = 0;
  Counters count;
  std::int64_t start_time = 0, end_time = 0;
  std::string start_text;
  std::array<IndexSlot, kIndexSlots> index{};
  std::unique_ptr<DepEnv, DepEnvDeleter> dep;
};

}  // namespace dbfix
