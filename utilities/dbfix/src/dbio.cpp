// Raw node database access.
#include "dbfix/dbio.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "dbfix/err.h"
#include "dbfix/genio.h"
#include "dbfix/lib.h"
#include "dbfix/msg.h"
#include "pl/bytes.h"
#include "pl/error.h"
#include "pl/fs.h"

namespace dbfix {

// The I/O state of one pass: the raw dictionary, the read buffers and the
// open data files.
struct IoEnv {
  // Read from bytes 6 and 7 of the dictionary header. The address arithmetic uses each file's own
  // page size from its table entry, not this value.
  std::uint16_t page_size = 0;
  // The order of the seven counts is also the order of the tables in the file and the index into
  // raw and kEntrySize.
  std::array<std::uint16_t, 7> counts{};  // files, records, fields, sets, members, sorts, keys
  // Undecoded table bytes, one vector per table. build_tables decodes the first five from here.
  std::array<std::vector<std::uint8_t>, 7> raw;
  // A run of consecutive pages from one file. bytes starts after the 4-byte header of first_page,
  // so offsets into it are 4 less than offsets from the start of that page.
  struct Buffer {
    // False means the contents must not be matched, whatever file and first_page say. A refill and
    // a truncation both rely on this.
    bool in_use = false;
    std::vector<std::uint8_t> bytes;
    std::uint32_t file = 0;
    std::uint32_t first_page = 0;
  };
  std::array<Buffer, kReadBuffers> buffers;
  // Indexed by file number. How many whole pages of that file fit in one buffer, at least 1.
  std::vector<std::uint32_t> pages_per_buf;
  // The four current_ fields name one slot inside one buffer. read_record_block sets them
  // together, and current_slot and write_record_block work on whatever they name.
  bool have_current = false;
  std::uint32_t current_dba = 0;
  int current_buf = 0;
  std::size_t current_off = 0;
  // Indexed by file number, so the entries of key files exist but stay closed.
  std::vector<pl::File> files;
  // Set by open_db when the handles were opened for writing. write_record_block wants this as well
  // as the fix parameter.
  bool writable = false;
  // hits counts requests answered from a buffer, reads the requests that filled one. A repeated
  // request for the current DBA counts as neither.
  std::uint64_t hits = 0, reads = 0;
};

namespace {

constexpr std::uint8_t kDbdVersion[6] = {'V', '3', '.', '0', '0', 0x1A};
// Six version bytes, two for the page size and seven 16-bit counts: 6 + 2 + 14 = 22.
constexpr std::size_t kDbdHeader = 22;
// Bytes per entry of each table, in the order of IoEnv::counts. The decoding offsets in
// build_tables have to stay below these sizes.
constexpr std::array<std::size_t, 7> kEntrySize = {60, 12, 20, 12, 8, 4, 8};
constexpr const char* kTemplatePerm = "/users/kalvor/db/nodes/Zezeri/perm/";
constexpr const char* kCountryTable = "orvia.ctb";
// Three missing files are still replaced from the templates; a fourth stops the pass.
constexpr int kMaxMissing = 3;
// Bytes at the start of a page that come before its first slot.
constexpr std::uint32_t kPageHeader = 4;
constexpr std::uint32_t kPointerWords = 12;  // three 32-bit pointers

// Buffers are refilled in turn, not by last use. The value outlives an IoEnv, so a new one may
// start filling at any index, which is fine because its buffers all start out not in use.
int g_rotation = 0;  // the next buffer to refill, for the whole process

// Numbers in the files are little-endian. Building them byte by byte gives the same result on any
// host and needs no alignment: bytes 34 12 (hex) give 0x1234.
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A dictionary entry that cannot be trusted ends the pass as an I/O error,
// before any table is used.
Code bad_dictionary(Eb& eb, const std::string& what) {
  return report_plain(eb, IO_OPEN_DB, "dbio.read_tessaly_db_info", "%s (%s)", eb.dbd_name.c_str(), what.c_str());
}

// A file name taken from the dictionary names a file of the perm directory
// and nothing else: the key files named there are deleted by name.
bool plain_file_name(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find_first_of("/\\:") == std::string::npos;
}

// Opens only a file that exists and never creates one. Sharing is needed because write_back_pg0
// opens a second handle on a file that open_db may already hold.
Code open_data(Eb& eb, pl::File& f, const std::string& name, bool write, const char* place) {
  if (f.open(name, write ? pl::kReadWrite : pl::kRead, pl::kShareAll, pl::Disposition::kOpenExisting)) return 0;
  return report_plain(eb, IO_OPEN_FILE, place, "%s.  errno==%s.", name.c_str(), sys_error_text().c_str());
}

}  // namespace

// Defined here because eb.io owns an IoEnv, and the owning pointer can destroy it only where the
// type is complete.
Eb::Eb() = default;
Eb::~Eb() = default;

// A type number can exist in the dictionary and still be wrong for the file it was found in, so
// both are checked. The range test must come first, as it guards the index.
bool type_valid(const Eb& eb, std::uint16_t type, std::uint32_t file) {
  return type < eb.rec_tab.size() && eb.rec_tab[type].file == file;
}

// Byte position of a slot in its file. Slots count from 1 and page 0 holds no slots. With 10 slots
// per page, 100-byte slots and 1024-byte pages, slot 12 gives s = 11, page 2, second slot: 2048 +
// 4 + 100 = 2152. Slot 0 would wrap around; check_dba_arg turns it away for the record calls.
std::uint64_t slot_offset(const FileEnt& f, std::uint32_t slot) {
  const std::uint64_t s = slot - 1;
  return (s / f.slots_per_page + 1) * f.page_size + kPageHeader + (s % f.slots_per_page) * f.slot_size;
}

std::string template_path(const std::string& name) { return kTemplatePerm + name; }

// Reads the whole dictionary into memory, checks its version, cuts out the seven raw tables and
// hands out the names. It also sizes rec_tab, field_tab and set_tab, which build_tables then fills
// in without resizing, so the names survive.
Code read_dictionary(Eb& eb) {
  IoEnv& io = *eb.io;
  const char* place = "dbio.read_tessaly_db_info";
  if (!check_file_exists(eb.dbd_name.c_str()))
    return report_plain(eb, IO_NO_DBD, place, "%s", eb.dbd_name.c_str());
  pl::File f;
  std::uint64_t size = 0;
  if (!f.open(eb.dbd_name, pl::kRead, pl::kShareAll, pl::Disposition::kOpenExisting) || !f.size(&size))
    return report_plain(eb, IO_OPEN_FILE, place, "%s.  errno==%s.", eb.dbd_name.c_str(), sys_error_text().c_str());
  // The limit is checked before the size is used to allocate memory.
  if (size > 16u * 1024 * 1024) return bad_dictionary(eb, "larger than any dictionary");
  std::vector<std::uint8_t> all(static_cast<std::size_t>(size));
  std::size_t done = 0;
  if (!f.read_at(0, std::as_writable_bytes(std::span(all)), &done) || done != all.size())
    return report_plain(eb, IO_READ, place, "errno %d:%s.", sys_error(), sys_error_text().c_str());
  // The length test comes first so that the compare cannot run past a very short file.
  if (all.size() < sizeof kDbdVersion || std::memcmp(all.data(), kDbdVersion, sizeof kDbdVersion) != 0) {
    // At most five bytes are shown, which leaves out the control character that ends the version
    // mark.
    std::string got(reinterpret_cast<const char*>(all.data()), std::min<std::size_t>(all.size(), 5));
    return report_plain(eb, STOP_VERSION, place, "%s", got.c_str());
  }
  if (all.size() < kDbdHeader) return bad_dictionary(eb, "header cut short");
  io.page_size = u16(&all[6]);
  std::size_t pos = kDbdHeader;
  for (int t = 0; t < 7; ++t) {
    io.counts[t] = u16(&all[8 + 2 * t]);
    const std::size_t bytes = io.counts[t] * kEntrySize[t];
    // pos never passes the end of the data, so the subtraction cannot wrap. An exact fit is
    // accepted and leaves no names.
    if (all.size() - pos < bytes) return bad_dictionary(eb, "tables longer than the file");
    io.raw[t].assign(all.begin() + static_cast<std::ptrdiff_t>(pos),
                     all.begin() + static_cast<std::ptrdiff_t>(pos + bytes));
    pos += bytes;
  }
  // The names: record types, fields, sets, one per line.
  std::vector<std::string> names;
  std::string cur;
  for (std::size_t i = pos; i < all.size(); ++i) {
    const std::uint8_t c = all[i];
    if (c == '\r' || c == '\n') {
      // Empty lines give no name, so a CR LF pair counts as one line end. A blank line in the list
      // therefore does not shift the names after it.
      if (!cur.empty()) names.push_back(cur);
      cur.clear();
    } else if (c < 32 || c == 127) {
      // Any other control character, tab included, ends the whole process here rather than
      // returning a code. Bytes above 127 are accepted as part of a name.
      std::fputs("Bad char!!\n", stdout);
      std::fflush(stdout);
      std::exit(1);
    } else {
      cur += static_cast<char>(c);
    }
  }
  // The last name need not be followed by a line end.
  if (!cur.empty()) names.push_back(cur);
  const std::size_t nrec = io.counts[1], nfld = io.counts[2], nset = io.counts[3];
  eb.rec_tab.assign(nrec, RecEnt{});
  eb.field_tab.assign(nfld, FieldEnt{});
  eb.set_tab.assign(nset, SetEnt{});
  // Names are matched by position alone. With 2 record types and 5 fields, name 0 and 1 go to
  // records, 2 to 6 to fields and 7 onward to sets. Surplus names are ignored, and entries without
  // one keep an empty name.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i < nrec) eb.rec_tab[i].name = names[i];
    else if (i < nrec + nfld) eb.field_tab[i - nrec].name = names[i];
    else if (i < nrec + nfld + nset) eb.set_tab[i - nrec - nfld].name = names[i];
  }
  return 0;
}

// Decodes the raw tables into Eb in dependency order: files, fields, records, members, sets. Each
// index and offset is checked before a later step or a record read uses it, so the read and write
// code below can index without testing again.
Code build_tables(Eb& eb) {
  if (Code st = read_dictionary(eb); st != 0) return st;
  IoEnv& io = *eb.io;
  eb.n_files = io.counts[0];
  eb.n_recs = io.counts[1];
  eb.n_fields = io.counts[2];
  eb.n_sets = io.counts[3];
  eb.n_mems = io.counts[4];
  eb.n_data_files = 0;
  eb.total_bytes = 0;
  // A file number has to fit in the file part of a DBA, which limits the count to FNO_MASK + 1.
  if (eb.n_files == 0 || eb.n_files > FNO_MASK + 1) return bad_dictionary(eb, "number of files");
  eb.file_tab.assign(eb.n_files, FileEnt{});
  eb.filedata_tab.assign(eb.n_files, FileData{});
  for (std::uint16_t i = 0; i < eb.n_files; ++i) {
    const std::uint8_t* e = &io.raw[0][i * kEntrySize[0]];
    FileEnt& f = eb.file_tab[i];
    // The name field is 48 bytes and need not end in a zero byte if it is full.
    f.name.assign(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), 48));
    f.is_data = e[51] == 'd';
    f.slots_per_page = u16(e + 52);
    f.slot_size = u16(e + 54);
    f.page_size = u16(e + 56);
    if (!plain_file_name(f.name)) return bad_dictionary(eb, "file " + std::to_string(i) + " has no plain name");
    if (e[51] != 'd' && e[51] != 'k') return bad_dictionary(eb, "file " + std::to_string(i) + " type");
    // Key files skip the layout check, so their page and slot sizes stay unverified and must not
    // be used as divisors.
    if (!f.is_data) continue;
    // A slot needs at least 6 bytes for its id and its own DBA, and all slots plus the page header
    // must fit in the page. With 1024-byte pages and 100-byte slots, 10 slots take 1004 bytes and
    // pass, while 11 take 1104 and fail.
    if (f.page_size <= kPageHeader || f.slot_size < 6 || f.slots_per_page == 0 ||
        kPageHeader + static_cast<std::uint32_t>(f.slots_per_page) * f.slot_size > f.page_size)
      return bad_dictionary(eb, "file " + std::to_string(i) + " page layout");
    ++eb.n_data_files;
  }
  // Key files keep the value 1; dividing by their unchecked page size could be a division by zero.
  io.pages_per_buf.assign(eb.n_files, 1);
  for (std::uint16_t i = 0; i < eb.n_files; ++i) {
    if (eb.file_tab[i].is_data)
      io.pages_per_buf[i] = std::max<std::uint32_t>(1, kBufferSize / eb.file_tab[i].page_size);
  }
  // Fields.
  for (std::uint16_t i = 0; i < eb.n_fields; ++i) {
    const std::uint8_t* e = &io.raw[2][i * kEntrySize[2]];
    FieldEnt& fd = eb.field_tab[i];
    fd.key_kind = e[0] == 'd' ? 1 : e[0] == 'u' ? 2 : 0;
    static constexpr const char* kTypes = "csildfDgk";
    // strchr also finds the terminating zero, so a zero byte has to be excluded first. The type
    // code is the position in the string: 'c' is 0, 's' is 1, 'k' is 8.
    const char* t = e[1] != 0 ? std::strchr(kTypes, e[1]) : nullptr;
    if (t == nullptr) {
      // An unknown type is only reported. The field goes on with code 0, the same as 'c', so
      // get_data copies it as plain bytes.
      print_msg(&eb, 0, "Error in field type");
      fd.type_code = 0;
    } else {
      // 'd' is a database address in this suite's dictionaries.
      fd.type_code = static_cast<std::uint8_t>(t - kTypes);
    }
    fd.length = u16(e + 2);
    fd.dims = {u16(e + 4), u16(e + 6), u16(e + 8)};
    fd.key_file = u16(e + 10);
    // Counted from the start of the slot, not from the start of the record's data. get_data takes
    // off data_offset.
    fd.offset = u16(e + 14);
    fd.rec_type = u16(e + 16);
    if (fd.rec_type >= eb.n_recs) return bad_dictionary(eb, "field " + std::to_string(i) + " record type");
  }
  // Records.
  for (std::uint16_t i = 0; i < eb.n_recs; ++i) {
    const std::uint8_t* e = &io.raw[1][i * kEntrySize[1]];
    RecEnt& r = eb.rec_tab[i];
    r.file = u16(e);
    r.slot_len = u16(e + 2);
    r.data_offset = u16(e + 4);
    r.first_field = u16(e + 6);
    // The count is read as a signed number, and a negative one means no fields: 0xFFFF is -1 and
    // becomes 0.
    const std::int16_t fc = static_cast<std::int16_t>(u16(e + 8));
    r.field_count = fc < 0 ? 0 : static_cast<std::uint16_t>(fc);
    if (r.file >= eb.n_files || !eb.file_tab[r.file].is_data)
      return bad_dictionary(eb, "record type " + std::to_string(i) + " file");
    // The 6 bytes of id and DBA come first, the set and member pointers next, then the data from
    // data_offset up to slot_len. A slot_len below slot_size leaves unused bytes at the end.
    if (r.slot_len > eb.file_tab[r.file].slot_size || r.data_offset > r.slot_len || r.data_offset < 6)
      return bad_dictionary(eb, "record type " + std::to_string(i) + " slot layout");
    r.data_len = static_cast<std::uint16_t>(r.slot_len - r.data_offset);
    // read_record copies data_len bytes into the data area of a Record, so the length has to be
    // limited here.
    if (r.data_len > MAX_DATA_SIZE) fatal_error(FATAL_MAX_DATA_SIZE, "dbio.build_tables", "%u", r.data_len);
    if (static_cast<std::uint32_t>(r.first_field) + r.field_count > eb.n_fields)
      return bad_dictionary(eb, "record type " + std::to_string(i) + " fields");
    // The list has one entry when a file holds a single record type; read_record uses that to read
    // slots whose id is damaged.
    eb.file_tab[r.file].rec_types.push_back(i);
  }
  // Sets and their member entries.
  eb.mem_tab.assign(eb.n_mems, MemEnt{});
  for (std::uint16_t i = 0; i < eb.n_mems; ++i) {
    const std::uint8_t* e = &io.raw[4][i * kEntrySize[4]];
    MemEnt& m = eb.mem_tab[i];
    m.rec_type = u16(e);
    m.offset = u16(e + 2);
    m.first_sort = u16(e + 4);
    m.sort_count = u16(e + 6);
    // The three pointers must lie wholly between the 6-byte head and the data. For a data_offset
    // of 30, the offset may run from 6 to 18.
    if (m.rec_type >= eb.n_recs || m.offset + kPointerWords > eb.rec_tab[m.rec_type].data_offset || m.offset < 6)
      return bad_dictionary(eb, "member entry " + std::to_string(i));
  }
  for (std::uint16_t i = 0; i < eb.n_sets; ++i) {
    const std::uint8_t* e = &io.raw[3][i * kEntrySize[3]];
    SetEnt& s = eb.set_tab[i];
    static constexpr const char* kOrders = "nflad";
    const char* o = e[0] != 0 ? std::strchr(kOrders, e[0]) : nullptr;
    // The order code is the position in "nflad". An unknown letter gives 0, the same as 'n',
    // without a message.
    s.order = o == nullptr ? 0 : static_cast<std::uint8_t>(o - kOrders);
    s.owner = u16(e + 2);
    s.offset = u16(e + 4);
    s.first_mem = u16(e + 6);
    s.mem_count = u16(e + 8);
    s.flags = u16(e + 10);
    // Sets are decoded after members and records because the owner's data_offset and the range of
    // member entries are checked against those tables.
    if (s.owner >= eb.n_recs || s.offset + kPointerWords > eb.rec_tab[s.owner].data_offset || s.offset < 6 ||
        static_cast<std::uint32_t>(s.first_mem) + s.mem_count > eb.n_mems)
      return bad_dictionary(eb, "set " + std::to_string(i));
    RecEnt& owner = eb.rec_tab[s.owner];
    // read_record and write_back index Record::sets by position in this list, so its length must
    // stay within the fixed limit.
    if (owner.sets.size() >= static_cast<std::size_t>(kMaxSetsPerRecord))
      return bad_dictionary(eb, "record type " + std::to_string(s.owner) + " owns too many sets");
    // The position of this set among the sets its owner type owns, which is also the index of its
    // pointers in Record::sets. It must be taken before the push.
    s.owner_pos = static_cast<std::uint16_t>(owner.sets.size());
    owner.sets.push_back(i);
    // Copies the owner details into the member entries, so that code holding a member entry need
    // not look up its set.
    for (std::uint16_t k = 0; k < s.mem_count; ++k) {
      MemEnt& m = eb.mem_tab[s.first_mem + k];
      m.owner = s.owner;
      m.set = i;
      m.owner_pos = s.owner_pos;
      m.set_name = s.name;
    }
  }
  for (std::uint16_t i = 0; i < eb.n_mems; ++i) {
    RecEnt& r = eb.rec_tab[eb.mem_tab[i].rec_type];
    if (r.members.size() >= static_cast<std::size_t>(kMaxMembersPerRecord))
      return bad_dictionary(eb, "record type " + std::to_string(eb.mem_tab[i].rec_type) + " has too many sets");
    // The index of these pointers in Record::mems. One record type can be a member of several
    // sets, and its entries are numbered in table order.
    eb.mem_tab[i].mem_pos = static_cast<std::uint16_t>(r.members.size());
    r.members.push_back(i);
  }
  for (std::uint16_t i = 0; i < eb.n_files; ++i) {
    if (!eb.file_tab[i].is_data) continue;
    if (Code st = get_filedata_tab_filesize(eb, i); st != 0) return st;
    eb.total_bytes += eb.filedata_tab[i].size;
  }
  return 0;
}

// Refreshes size and pages from the disk. scan_kalvor_files_exist calls it again after replacing a
// file.
Code get_filedata_tab_filesize(Eb& eb, int file) {
  FileData& fd = eb.filedata_tab[static_cast<std::size_t>(file)];
  std::uint64_t size = 0;
  if (Code st = get_filesize(eb, &size, eb.file_tab[static_cast<std::size_t>(file)].name.c_str()); st != 0)
    return st;
  fd.size = size;
  const std::uint32_t p = eb.file_tab[static_cast<std::size_t>(file)].page_size;
  // Rounds up, so a part page counts, and page 0 is included: 2049 bytes with 1024-byte pages give
  // 3. An empty file is handled apart because size - 1 would wrap.
  fd.pages = size == 0 ? 0 : static_cast<std::uint32_t>((size - 1) / p + 1);
  return 0;
}

// Loads the three page zero words of each data file. A failure does not stop the loop: the other
// files are still read, and the code of the last failure is returned.
Code read_all_pg0(Eb& eb) {
  Code result = 0;
  for (std::uint16_t i = 0; i < eb.n_files; ++i) {
    if (!eb.file_tab[i].is_data) continue;
    pl::File f;
    if (Code st = open_data(eb, f, eb.file_tab[i].name, false, "dbio.read_all_pg0"); st != 0) {
      result = st;
      continue;
    }
    // Starts as zeros, so words that a short read does not reach come out as 0.
    std::uint8_t words[12] = {};
    std::size_t done = 0;
    if (!f.read_at(0, std::as_writable_bytes(std::span(words)), &done)) {
      result =
          report_plain(eb, IO_READ, "dbio.read_all_pg0", "errno %d:%s.", sys_error(), sys_error_text().c_str());
      continue;
    }
    FileData& fd = eb.filedata_tab[i];
    fd.dchain = u32(words);
    fd.nextslot = u32(words + 4);
    fd.third = u32(words + 8);
  }
  return result;
}

// Compares a node file with its template and reports through three flags. A missing file is not an
// error: the result is 0 with found false. A nonzero result means the comparison itself could not
// be made or the permissions are wrong.
Code compare_dbfile(Eb& eb, bool* usable, bool* found, bool* header_short, const std::string& name, int file) {
  *usable = false;
  *found = false;
  *header_short = false;
  pl::DirEntry mine{}, tmpl{};
  if (!pl::stat_path(name, mine)) {
    // Only "not found" means missing. Any other failure, such as a refused access, must not lead
    // to the file being replaced.
    const std::uint32_t e = pl::last_error();
    if (e != pl::kErrFileNotFound && e != pl::kErrPathNotFound)
      return report_plain(eb, IO_STAT, "dbio.compare_dbfile", "%s.  errno %d:%s.", name.c_str(), sys_error(),
                          sys_error_text().c_str());
    print_msg(&eb, 0, "* File [%s] is missing", name.c_str());
    return 0;
  }
  *found = true;
  unsigned mode = 0;
  if (!pl::file_mode(name, &mode))
    return report_plain(eb, IO_STAT, "dbio.compare_dbfile", "%s.  errno %d:%s.", name.c_str(), sys_error(),
                        sys_error_text().c_str());
  // The owner must have both read and write permission, even when the pass is not a fix.
  if ((mode & 0600u) != 0600u)
    return report_plain(eb, STOP_PERMISSIONS, "dbio.compare_dbfile", "%s", name.c_str());
  if (!pl::stat_path(template_path(name), tmpl))
    return report_plain(eb, IO_STAT, "dbio.compare_dbfile", "%s.  errno %d:%s.", template_path(name).c_str(),
                        sys_error(), sys_error_text().c_str());
  // The template is taken as the smallest complete file, so a file of equal or greater size passes
  // without a look at its contents.
  if (mine.size >= tmpl.size) {
    *usable = true;
    return 0;
  }
  print_msg(&eb, 0, "* File [%s] has an incomplete header.", name.c_str());
  // Only a file that does not even hold its page zero is beyond repair in
  // place; a longer one keeps its records, which the file size pass saves.
  const std::uint64_t header = file >= 0 ? eb.file_tab[static_cast<std::size_t>(file)].page_size : tmpl.size;
  *header_short = mine.size < header;
  *usable = !*header_short;
  return 0;
}

// Finds data files, the dictionary and the country table that are missing or too short, and in a
// fix replaces them from the templates. All files are examined before the first copy, so a node
// with too many missing files is left untouched.
Code scan_kalvor_files_exist(Eb& eb) {
  std::vector<std::pair<std::string, int>> copy;
  int missing = 0;
  Code st = 0;
  for (std::uint16_t i = 0; i < eb.n_files && st == 0 && missing <= kMaxMissing; ++i) {
    if (!eb.file_tab[i].is_data) continue;
    bool usable = false, found = false, header_short = false;
    st = compare_dbfile(eb, &usable, &found, &header_short, eb.file_tab[i].name, i);
    if (st != 0) break;
    // A file of 2048 bytes with 1024-byte pages and a 4096-byte template is short but keeps its
    // page zero, so it is not replaced. One of 512 bytes is.
    if (!found || header_short) {
      copy.emplace_back(eb.file_tab[i].name, i);
      st =
          report_file(eb, WARN_FILE_MISSING, i, "dbio.scan_kalvor_files_exist", "%s", eb.file_tab[i].name.c_str());
    }
    // Files that exist with a short header are copied but do not count towards the limit.
    if (!found) ++missing;
  }
  // These two have no file number, hence -1. Their size is measured against the whole template, so
  // any shortfall makes them unusable.
  for (const std::string& name : {eb.dbd_name, std::string(kCountryTable)}) {
    if (st != 0) break;
    bool usable = false, found = false, header_short = false;
    st = compare_dbfile(eb, &usable, &found, &header_short, name, -1);
    if (st == 0 && !usable) copy.emplace_back(name, -1);
    if (st == 0 && !found) ++missing;
  }
  if (st != 0) return st;
  if (missing > kMaxMissing) return report_plain(eb, STOP_MISSING_FILES, "dbio.scan_kalvor_files_exist", ".");
  if (copy.empty()) return 0;
  // Copying changes the node: only a fix may do it.
  if (!eb.params.fix) return 0;
  for (const auto& [name, file] : copy) {
    const std::string from = template_path(name);
    print_msg(&eb, 0, "* Copying %s.\n", from.c_str());
    if (Code c = copy_file(eb, name.c_str(), from.c_str()); c != 0) return c;
    // The old size no longer holds after the copy. The fixed mark makes close_db delete the key
    // files, which do not match the replaced data.
    if (file >= 0) {
      if (Code c = get_filedata_tab_filesize(eb, file); c != 0) return c;
      eb.filedata_tab[static_cast<std::size_t>(file)].fixed = true;
    }
  }
  // The copied files have new page zero words, so the values in memory must be read again.
  return read_all_pg0(eb);
}

// Prepares a pass: tables, buffers, file check, page zero words, then the free space check. The
// order matters, since each step uses what the one before it filled in. While eb.io is set a call
// does nothing; close_io clears it.
Code init_dbio(Eb& eb) {
  if (eb.io) return 0;
  eb.io = std::make_unique<IoEnv>();
  if (Code st = build_tables(eb); st != 0) return st;
  IoEnv& io = *eb.io;
  for (auto& b : io.buffers) b.bytes.assign(kBufferSize, 0);
  // One closed handle per file number; open_db opens those of the data files.
  io.files.resize(eb.n_files);
  if (eb.params.debug > 0)
    print_msg(&eb, 0, "* Allocating %d %dK buffers: %ldK.", kReadBuffers, static_cast<int>(kBufferSize / 1024),
              static_cast<long>(kReadBuffers * kBufferSize / 1024));
  if (Code st = scan_kalvor_files_exist(eb); st != 0) return st;
  if (Code st = read_all_pg0(eb); st != 0) return st;
  for (std::uint16_t i = 0; i < eb.n_files; ++i) {
    // Slots count from 1 and nextslot is one past the last used, so 101 stands for 100 slots. A
    // value of 0 is skipped because subtracting 1 would wrap.
    if (eb.file_tab[i].is_data && eb.filedata_tab[i].nextslot > 0)
      eb.total_records += eb.filedata_tab[i].nextslot - 1;
  }
  return get_freespace(eb);
}

// Opens the data files for record access, read-only unless this is a fix. init_dbio must have run,
// and a second call without close_db is an error.
Code open_db(Eb& eb) {
  if (!eb.io) return report_plain(eb, IO_NOT_OPEN, "dbio.open_db", "%s", eb.db_name.c_str());
  if (eb.params.db_open) return report_plain(eb, IO_OPEN_DB, "dbio.open_db", "%s", eb.db_name.c_str());
  IoEnv& io = *eb.io;
  for (std::uint16_t i = 0; i < eb.n_files; ++i) {
    if (!eb.file_tab[i].is_data) continue;
    if (Code st = open_data(eb, io.files[i], eb.file_tab[i].name, eb.params.fix, "dbio.open_db"); st != 0) {
      // A failure leaves nothing half open: handles opened earlier in the loop are closed again
      // and db_open stays false.
      for (auto& f : io.files) f.close();
      return st;
    }
  }
  io.writable = eb.params.fix;
  eb.params.db_open = true;
  print_msg(&eb, 0, "** Database %s opened for read%s.", eb.db_name.c_str(), eb.params.fix ? " and write" : "");
  return 0;
}

// Closes the data files and, if a fix changed any of them, deletes the key files, whose contents
// no longer match the records.
Code close_db(Eb& eb) {
  if (!eb.params.db_open) return report_plain(eb, IO_CLOSE_DB, "dbio.close_db", "%s", eb.db_name.c_str());
  for (auto& f : eb.io->files) f.close();
  // Cleared before the deletions, so a failed deletion does not leave the database marked as open.
  eb.params.db_open = false;
  bool changed = false;
  for (std::uint16_t i = 0; i < eb.n_files; ++i)
    changed = changed || (eb.file_tab[i].is_data && eb.filedata_tab[i].fixed);
  if (!changed || !eb.params.fix) return 0;
  print_msg(&eb, 0, "%s", dash_line().c_str());
  print_msg(&eb, 0, "* Data files have been changed.  Deleting all key files.");
  for (const FileEnt& f : eb.file_tab) {
    // Files are chosen by the ending of the name. The length test keeps the compare in range and
    // wants at least one character before ".key".
    if (f.name.size() > 4 && f.name.compare(f.name.size() - 4, 4, ".key") == 0) {
      if (Code st = delete_file(eb, f.name.c_str()); st != 0) return st;
    }
  }
  return 0;
}

// Ends a pass, with or without an open database. The state is released even if close_db fails, and
// its code is returned afterwards.
Code close_io(Eb& eb) {
  Code st = 0;
  if (eb.io && eb.params.db_open) {
    st = close_db(eb);
    print_msg(&eb, 0, "** Database [%s] %s.", eb.db_name.c_str(), "closed");
    if (eb.params.debug > 0 && eb.io->reads > 0)
      print_msg(&eb, 0, "* Buffer hit ratio: %f\n",
                static_cast<double>(eb.io->hits) / static_cast<double>(eb.io->reads));
  }
  // The tables in Eb stay, but buffers and handles are gone, so record calls report that the
  // database is not open until init_dbio runs again.
  eb.io.reset();
  return st;
}

namespace {

// Makes the slot of the DBA current; the caller has checked the DBA.
Code read_record_block(Eb& eb, std::uint32_t dba) {
  IoEnv& io = *eb.io;
  // Repeated calls for one record, such as read_record followed by record_is_null, stop here.
  if (io.have_current && io.current_dba == dba) return 0;
  const std::uint32_t f = dba_file(dba), s = dba_slot(dba);
  const FileEnt& fe = eb.file_tab[f];
  const std::uint32_t page = (s - 1) / fe.slots_per_page + 1;
  const std::uint32_t ppb = io.pages_per_buf[f];
  // Rounds down to a multiple of the pages per buffer, so a page always falls in the same group.
  // With 4 pages per buffer, pages 4 to 7 share first = 4, and page 2 belongs to the group
  // starting at page 0.
  const std::uint32_t first = page - page % ppb;
  int hit = -1;
  for (int b = 0; b < kReadBuffers; ++b) {
    if (io.buffers[b].in_use && io.buffers[b].file == f && io.buffers[b].first_page == first) hit = b;
  }
  if (hit >= 0) {
    ++io.hits;
  } else {
    if (!io.files[f].is_open())
      return report_plain(eb, IO_NOT_OPEN, "dbio.read_record_block", "%s", fe.name.c_str());
    hit = g_rotation;
    g_rotation = (g_rotation + 1) % kReadBuffers;
    IoEnv::Buffer& b = io.buffers[hit];
    std::size_t done = 0;
    // The old contents are about to be overwritten, so the search above must not match this buffer
    // unless the read succeeds.
    b.in_use = false;
    // Skipping the first page's header makes the slots of that page start at byte 0 of the buffer.
    if (!io.files[f].read_at(static_cast<std::uint64_t>(first) * fe.page_size + kPageHeader,
                             std::as_writable_bytes(std::span(b.bytes)), &done)) {
      return report_plain(eb, IO_READ, "dbio.read_record_block", "Page #%ld.  errno %d:%s.",
                          static_cast<long>(page), sys_error(), sys_error_text().c_str());
    }
    // Near the end of a file the read may deliver less than a buffer. Zeros replace what the
    // previous pages left there, so slots beyond the end look null.
    std::fill(b.bytes.begin() + static_cast<std::ptrdiff_t>(done), b.bytes.end(), 0);
    b.in_use = true;
    b.file = f;
    b.first_page = first;
    ++io.reads;
  }
  io.have_current = true;
  io.current_dba = dba;
  io.current_buf = hit;
  // With the example at slot_offset and 4 pages per buffer, slot 12 is on page 2 of the group at
  // page 0: 100 + 2048 = 2148. Adding the 4 bytes skipped by the read gives the same 2152.
  io.current_off = static_cast<std::size_t>((s - 1) % fe.slots_per_page) * fe.slot_size +
                   static_cast<std::size_t>(page - first) * fe.page_size;
  return 0;
}

// Points into a read buffer. The pointer holds only until the next read_record_block, which may
// refill that buffer.
std::uint8_t* current_slot(Eb& eb) { return eb.io->buffers[eb.io->current_buf].bytes.data() + eb.io->current_off; }

// Writes the current slot from the buffer to the file, all slot_size bytes of it. Callers change
// the slot in place first, so buffer and file carry the same bytes after a successful write.
Code write_record_block(Eb& eb) {
  IoEnv& io = *eb.io;
  const std::uint32_t f = dba_file(io.current_dba);
  const FileEnt& fe = eb.file_tab[f];
  if (!eb.params.fix || !io.writable)
    return report_plain(eb, REF_WRITE_NOT_FIX, "dbio.write_record_block", "%s", "");
  if (!io.files[f].write_at(slot_offset(fe, dba_slot(io.current_dba)),
                            std::as_bytes(std::span(current_slot(eb), fe.slot_size))))
    return report_plain(eb, IO_WRITE, "dbio.write_record_block", "errno %d:%s.", sys_error(),
                        sys_error_text().c_str());
  return 0;
}

// Guards the indexing in read_record_block: the file must exist in the table and hold data, and
// the slot must be at least 1. The slot is not compared with the length of the file.
Code check_dba_arg(Eb& eb, std::uint32_t dba, const char* place) {
  if (!eb.io) return report_plain(eb, IO_NOT_OPEN, place, "%s", eb.db_name.c_str());
  const std::uint32_t f = dba_file(dba);
  if (f >= eb.file_tab.size() || !eb.file_tab[f].is_data) return report_plain(eb, REF_FILE, place, "%u", f);
  if (dba_slot(dba) < 1) return report_file(eb, REF_SLOT, static_cast<int>(f), place, "%u", dba_slot(dba));
  return 0;
}

}  // namespace

// Reads one slot and splits it into head, set pointers, member pointers and data. A bad type in
// the id is not an error: the caller gets the raw id and has to test it.
Code read_record(Eb& eb, Record& rec, std::uint32_t dba) {
  if (Code st = check_dba_arg(eb, dba, "dbio.read_record"); st != 0) return st;
  if (Code st = read_record_block(eb, dba); st != 0) return st;
  const std::uint8_t* slot = current_slot(eb);
  rec.changed = false;
  rec.dba = dba;
  rec.id = u16(slot);
  rec.own = u32(slot + 2);
  std::uint16_t type = id_type(rec.id);
  const std::uint32_t f = dba_file(dba);
  const bool valid = type_valid(eb, type, f);
  // If the file can hold only one type, the slot is decoded as that type despite the bad id.
  // rec.id itself keeps the value found.
  if (!valid && eb.file_tab[f].rec_types.size() == 1) type = eb.file_tab[f].rec_types[0];
  // When the type cannot be settled, only dba, id, own and changed are set. The pointers and data
  // in rec keep what an earlier read left there.
  if (valid || eb.file_tab[f].rec_types.size() == 1) {
    if (id_deleted(rec.id)) ++eb.count.deleted;
    const RecEnt& r = eb.rec_tab[type];
    for (std::size_t i = 0; i < r.sets.size(); ++i) {
      const std::uint8_t* p = slot + eb.set_tab[r.sets[i]].offset;
      rec.sets[i] = {u32(p), u32(p + 4), u32(p + 8)};
    }
    for (std::size_t i = 0; i < r.members.size(); ++i) {
      const std::uint8_t* p = slot + eb.mem_tab[r.members[i]].offset;
      rec.mems[i] = {u32(p), u32(p + 4), u32(p + 8)};
    }
    std::memcpy(rec.data.data(), slot + r.data_offset, r.data_len);
    // Counts decoded reads, not distinct records: reading the same slot twice adds 2.
    ++eb.count.records;
  }
  return 0;
}

// Tells whether the slot is zero throughout. The id and own DBA in rec settle most cases without a
// read; otherwise the raw slot is tested, because its bytes past slot_len have no place in a
// Record.
Code record_is_null(Eb& eb, bool* null, const Record& rec) {
  *null = false;
  if (rec.id != 0 || rec.own != 0) return 0;
  if (Code st = check_dba_arg(eb, rec.dba, "dbio.record_is_null"); st != 0) return st;
  if (Code st = read_record_block(eb, rec.dba); st != 0) return st;
  const std::uint8_t* slot = current_slot(eb);
  const std::size_t n = eb.file_tab[dba_file(rec.dba)].slot_size;
  *null = std::all_of(slot, slot + n, [](std::uint8_t b) { return b == 0; });
  return 0;
}

// Writes a changed record to its slot after checking that its type and own DBA fit. An unchanged
// record costs no I/O, so callers can call this freely and must set rec.changed for anything to
// happen.
Code write_back(Eb& eb, Record& rec) {
  if (Code st = check_dba_arg(eb, rec.dba, "dbio.write_back"); st != 0) return st;
  if (!eb.params.fix) return report_plain(eb, REF_WRITE_NOT_FIX, "", "%s", "");
  if (!rec.changed) return 0;
  // The slot must be current before it is patched, so that bytes which no field of Record covers
  // keep their contents.
  if (Code st = read_record_block(eb, rec.dba); st != 0) return st;
  const std::uint32_t f = dba_file(rec.dba);
  const std::uint16_t type = id_type(rec.id);
  // There is no fallback for a single-type file as in read_record: the id has to be repaired
  // before the record can be written.
  if (!type_valid(eb, type, f))
    return report_rec(eb, WW_TYPE, rec.dba, "dbio.write_back", "%s", rid_str(rec.id).c_str());
  // A live record carries its own DBA. A deleted one carries the link to the next deleted slot
  // instead, with a file part of 0, and may not point to itself.
  const bool own_ok = id_deleted(rec.id) ? dba_file(rec.own) == 0 && dba_slot(rec.own) != dba_slot(rec.dba)
                                         : rec.own == rec.dba;
  // A deleted record at the end of its chain links to 0.
  if (!own_ok && !(id_deleted(rec.id) && rec.own == 0))
    return report_rec(eb, WW_DBA, rec.dba, "dbio.write_back", "%s", dba_str(rec.own).c_str());
  std::uint8_t* slot = current_slot(eb);
  put16(slot, rec.id);
  put32(slot + 2, rec.own);
  const RecEnt& r = eb.rec_tab[type];
  for (std::size_t i = 0; i < r.sets.size(); ++i) {
    std::uint8_t* p = slot + eb.set_tab[r.sets[i]].offset;
    put32(p, rec.sets[i].count);
    put32(p + 4, rec.sets[i].first);
    put32(p + 8, rec.sets[i].last);
  }
  for (std::size_t i = 0; i < r.members.size(); ++i) {
    std::uint8_t* p = slot + eb.mem_tab[r.members[i]].offset;
    put32(p, rec.mems[i].owner);
    put32(p + 4, rec.mems[i].prev);
    put32(p + 8, rec.mems[i].next);
  }
  std::memcpy(slot + r.data_offset, rec.data.data(), r.data_len);
  if (Code st = write_record_block(eb); st != 0) return st;
  rec.changed = false;
  FileData& fd = eb.filedata_tab[f];
  fd.fixed = true;
  fd.has_errors = false;
  const std::uint32_t page = (dba_slot(rec.dba) - 1) / eb.file_tab[f].slots_per_page + 1;
  // Page 0 counts as a page, hence the 1 added. With 10 slots per page, slot 25 is on page 3 and
  // the file has at least 4 pages.
  if (fd.pages < page + 1) fd.pages = page + 1;
  // A write can extend the file. In the slot_offset example, slot 25 starts at 3072 + 4 + 400 =
  // 3476, so the size becomes at least 3576.
  const std::uint64_t end = slot_offset(eb.file_tab[f], dba_slot(rec.dba)) + eb.file_tab[f].slot_size;
  if (fd.size < end) fd.size = end;
  return 0;
}

// Clears a whole slot, including the bytes past slot_len, so that record_is_null finds it null
// afterwards.
Code write_null(Eb& eb, std::uint32_t dba) {
  if (Code st = check_dba_arg(eb, dba, "dbio.write_null"); st != 0) return st;
  if (!eb.params.fix) return report_plain(eb, REF_WRITE_NOT_FIX, "dbio.write_null", "%s", "");
  if (Code st = read_record_block(eb, dba); st != 0) return st;
  std::memset(current_slot(eb), 0, eb.file_tab[dba_file(dba)].slot_size);
  if (Code st = write_record_block(eb); st != 0) return trace(eb, st, "dbio.write_null");
  eb.filedata_tab[dba_file(dba)].fixed = true;
  return 0;
}

// Without a fix this does nothing and returns 0, so checking code can call it unconditionally.
// After the write the slot is read again to bring rec in line with the disk.
Code fix_write_null(Eb& eb, Record& rec) {
  if (!eb.params.fix) return 0;
  if (Code st = write_null(eb, rec.dba); st != 0) return st;
  return read_record(eb, rec, rec.dba);
}

// Copies one field out of a record already read; the slot itself is not touched. The record must
// be live and its type valid for its file.
Code get_data(Eb& eb, void* value, std::size_t value_size, const Record& rec, std::int32_t field) {
  const std::uint16_t type = id_type(rec.id);
  if (!type_valid(eb, type, dba_file(rec.dba)) || id_deleted(rec.id))
    return report_rec(eb, REF_DELETED, rec.dba, "dbio.get_data", "%s", "");
  const RecEnt& r = eb.rec_tab[type];
  // A field number is the record type times 1000 plus the index within that type: 3007 is field 7
  // of type 3. A negative number leaves a negative index or type and is refused.
  const std::int32_t index = field % 1000;
  if (field / 1000 != type || index < 0 || index >= r.field_count)
    return report_plain(eb, REF_FIELD, "dbio.get_data", "%d", field);
  const FieldEnt& fd = eb.field_tab[r.first_field + static_cast<std::size_t>(index)];
  if (fd.offset < r.data_offset || fd.offset + fd.length > r.slot_len)
    return report_plain(eb, REF_FIELD, "dbio.get_data", "%d", field);
  // rec.data starts at data_offset of the slot. A field at offset 38 with a data_offset of 30 is
  // found at byte 8.
  const std::uint8_t* src = rec.data.data() + (fd.offset - r.data_offset);
  // Short fields other than type 0 are widened to 32 bits without sign, so a byte of 0xFF arrives
  // as 255. The caller must provide at least 4 bytes even for a 1-byte field.
  if (fd.type_code != 0 && fd.length <= 2) {
    std::uint32_t v = fd.length == 1 ? src[0] : u16(src);
    if (value_size < sizeof v) return report_plain(eb, REF_FIELD, "dbio.get_data", "%d", field);
    std::memcpy(value, &v, sizeof v);
    return 0;
  }
  // Everything else is copied byte for byte. No terminating zero is added to text.
  if (value_size < fd.length) return report_plain(eb, REF_FIELD, "dbio.get_data", "%d", field);
  std::memcpy(value, src, fd.length);
  return 0;
}

Code get_uid(Eb& eb, std::uint32_t* value, const Record& rec, std::int32_t field) {
  *value = 0;
  // A field narrower than an id fills only its own bytes: the rest read 0.
  std::uint8_t buf[MAX_DATA_SIZE];
  std::memset(buf, 0, sizeof *value);
  if (Code st = get_data(eb, buf, sizeof buf, rec, field); st != 0) return st;
  std::memcpy(value, buf, sizeof *value);
  return 0;
}

// Stores the three page zero words from filedata_tab through a handle of its own, so it does not
// depend on open_db. The rest of page zero stays as it is, and the read buffers need no reset
// because no slot lies on page 0.
Code write_back_pg0(Eb& eb, int file) {
  if (!eb.params.fix) return report_plain(eb, REF_WRITE_NOT_FIX, "dbio.write_back_pg0", "%s", "");
  const std::size_t f = static_cast<std::size_t>(file);
  pl::File h;
  if (Code st = open_data(eb, h, eb.file_tab[f].name, true, "dbio.write_back_pg0"); st != 0) return st;
  std::uint8_t words[12];
  put32(words, eb.filedata_tab[f].dchain);
  put32(words + 4, eb.filedata_tab[f].nextslot);
  put32(words + 8, eb.filedata_tab[f].third);
  if (!h.write_at(0, std::as_bytes(std::span(words))))
    return report_plain(eb, IO_WRITE, "dbio.write_back_pg0", "errno %d:%s.", sys_error(),
                        sys_error_text().c_str());
  eb.filedata_tab[f].fixed = true;
  return 0;
}

// Cuts a data file right after the given number of slots. The entry in filedata_tab is not updated
// here.
Code truncate_datafile(Eb& eb, int file, std::uint32_t slots) {
  if (!eb.params.fix) return report_plain(eb, REF_WRITE_NOT_FIX, "dbio.truncate_datafile", "%s", "");
  const FileEnt& fe = eb.file_tab[static_cast<std::size_t>(file)];
  // A last page that holds no slot is not begun: no header of its own.
  const std::uint64_t part = slots % fe.slots_per_page;
  // With 10 slots per page, 100-byte slots and 1024-byte pages, 25 slots give 3072 + 500 + 4 =
  // 3576, the end of slot 25. For 20 slots the size is 3072, the end of page 2, and for 0 slots
  // only page zero remains.
  const std::uint64_t size = (static_cast<std::uint64_t>(slots) / fe.slots_per_page + 1) * fe.page_size +
                             (part == 0 ? 0 : part * fe.slot_size + kPageHeader);
  if (Code st = truncate_file(eb, fe.name.c_str(), size); st != 0) return st;
  // Buffers holding the cut pages would otherwise still show them.
  for (auto& b : eb.io->buffers) {
    if (b.file == static_cast<std::uint32_t>(file)) b.in_use = false;
  }
  // Without this, read_record_block would still accept the current DBA and return the old bytes
  // without looking at the buffers.
  eb.io->have_current = false;
  return 0;
}

// Prints the slots of one page, with runs of null slots joined into one line. It reads through
// read_record, so the record counters go up as well.
Code dump_page(Eb& eb, int file, std::uint32_t page) {
  if (eb.params.verbosity < 1) return 0;
  const FileEnt& fe = eb.file_tab[static_cast<std::size_t>(file)];
  print_msg(&eb, 1, "* Dump of File #%d Page #%ld (%d records):", file, static_cast<long>(page),
            static_cast<int>(fe.slots_per_page));
  auto rec = std::make_unique<Record>();
  // Slot numbers start at 1, so a null_from of 0 means that no run is open.
  std::uint32_t null_from = 0, null_to = 0;
  auto flush_nulls = [&] {
    if (null_from == 0) return;
    if (null_from == null_to) {
      print_msg(&eb, 1, "Record %s: Null.", dba_str(make_dba(file, null_from)).c_str());
    } else {
      print_msg(&eb, 1, "Record %s to %s: Null.", dba_str(make_dba(file, null_from)).c_str(),
                dba_str(make_dba(file, null_to)).c_str());
    }
    null_from = 0;
  };
  for (std::uint32_t i = 0; i < fe.slots_per_page; ++i) {
    // With 10 slots per page, page 3 covers slots 21 to 30. The 64-bit product keeps a large page
    // number from wrapping before the test against RNO_MASK.
    const std::uint64_t slot = static_cast<std::uint64_t>(page - 1) * fe.slots_per_page + i + 1;
    // Page 0 holds no slots and would make page - 1 wrap, so the loop ends before the number is
    // used.
    if (page == 0 || slot > RNO_MASK) break;
    const std::uint32_t dba = make_dba(file, static_cast<std::uint32_t>(slot));
    if (Code st = read_record(eb, *rec, dba); st != 0) return st;
    bool null = false;
    if (Code st = record_is_null(eb, &null, *rec); st != 0) return st;
    if (null) {
      if (null_from == 0) null_from = static_cast<std::uint32_t>(slot);
      null_to = static_cast<std::uint32_t>(slot);
      continue;
    }
    // A pending run is printed before the record that ends it, which keeps the output in slot
    // order.
    flush_nulls();
    print_msg(&eb, 1, "%s", record_str(eb, *rec).c_str());
  }
  // Prints a run that reaches the end of the page.
  flush_nulls();
  print_msg(&eb, 1, "%s", "");
  return 0;
}

}  // namespace dbfix
