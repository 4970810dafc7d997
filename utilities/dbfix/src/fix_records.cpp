// Repairs of single records: data fields, new and unique records, the host
// node record.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dbfix/check.h"
#include "dbfix/dbio.h"
#include "dbfix/err.h"
#include "dbfix/fix.h"
#include "dbfix/lib.h"

namespace dbfix {
namespace {

constexpr std::uint32_t kSystemFile = 0;
constexpr std::uint32_t kHostNodeFile = 1;
// A field number is the record type times 1000 plus the field's index in that type, so 3002 is
// index 2 of type 3. fix_hostnode builds its numbers the same way.
constexpr int kFieldsPerRecord = 1000;

// The field's table entry, or null when the number names no field of the
// record's type.
const FieldEnt* field_of(const Eb& eb, const Record& rec, std::int32_t field) {
  const std::uint16_t type = id_type(rec.id);
  // The type is checked against the table before it is used as an index, and the thousands part of
  // the number has to agree with it: 2005 is refused for a record of type 3.
  if (type >= eb.rec_tab.size() || field / kFieldsPerRecord != type) return nullptr;
  const RecEnt& r = eb.rec_tab[type];
  const std::int32_t index = field % kFieldsPerRecord;
  // Division and remainder truncate toward zero, so -5 passes the type test for type 0 and leaves
  // index -5. The test for a negative index catches that case.
  if (index < 0 || index >= r.field_count) return nullptr;
  const FieldEnt& f = eb.field_tab[r.first_field + static_cast<std::size_t>(index)];
  // The field has to lie wholly between the start of the record's data and the end of the slot.
  // change_data relies on this when it subtracts data_offset and copies f.length bytes without a
  // check of its own.
  if (f.offset < r.data_offset || f.offset + f.length > r.slot_len) return nullptr;
  return &f;
}

// Sets the field's bytes in the image; true when they changed.
bool change_data(Eb& eb, Record& rec, const FieldEnt& f, const void* bytes) {
  // Field offsets count from the start of the slot, while rec.data begins at data_offset. With
  // data_offset 20, a field at offset 28 starts at byte 8 of the image.
  std::uint8_t* at = rec.data.data() + (f.offset - eb.rec_tab[id_type(rec.id)].data_offset);
  // Equal bytes return early and leave rec.changed as it was, so the result tells callers whether
  // there is anything to report. `bytes` must supply at least f.length bytes.
  if (std::memcmp(at, bytes, f.length) == 0) return false;
  std::memcpy(at, bytes, f.length);
  rec.changed = true;
  return true;
}

// Yields 0 for a file that lists no record types. `file` is used as an index unchecked, so callers
// validate it or pass a known file number.
std::uint16_t first_type(const Eb& eb, int file) {
  const std::vector<std::uint16_t>& t = eb.file_tab[static_cast<std::size_t>(file)].rec_types;
  return t.empty() ? 0 : t[0];
}

}  // namespace

// Edits the image only. It neither looks at params.fix nor writes the record back, so both are up
// to the caller.
Code fix_uid(Eb& eb, Record& rec, std::int32_t field, std::uint32_t value) {
  const FieldEnt* f = field_of(eb, rec, field);
  // Ids are fields of 1, 2 or 4 bytes; anything else is no id field.
  if (f == nullptr || (f->length != 1 && f->length != 2 && f->length != 4))
    return report_plain(eb, REF_FIELD, "fix.fix_uid", "%d", field);
  std::uint32_t now = 0;
  if (Code st = get_uid(eb, &now, rec, field); st != 0) return trace(eb, st, "fix.fix_uid");
  if (now == value) return 0;
  std::uint8_t bytes[4];
  // Bytes are laid out low byte first whatever the host's order: 0x01020304 becomes 04 03 02 01. A
  // 2-byte field then takes just 04 03, the low half of the value.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  change_data(eb, rec, *f, bytes);
  return 0;
}

// `value` is read in two ways. For type code 0 it points to f->length raw bytes; for other codes
// it points to a 32-bit integer, even when the field itself is 1 or 2 bytes long.
Code fix_data(Eb& eb, Record& rec, std::int32_t field, const void* value, bool report) {
  if (!eb.params.fix) return 0;
  const FieldEnt* f = field_of(eb, rec, field);
  if (f == nullptr || value == nullptr) return report_plain(eb, REF_FIELD, "fix.fix_data", "%d", field);
  const bool was = rec.changed;
  bool changed = false;
  if (f->type_code == 0) {
    changed = change_data(eb, rec, *f, value);
  } else if (f->length == 1 || f->length == 2 || f->length == 4) {
    // Four bytes are copied out regardless of the field's length, so a caller with a smaller
    // variable must widen it first. Using memcpy also spares `value` any alignment requirement.
    std::uint32_t v = 0;
    std::memcpy(&v, value, sizeof v);
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
    changed = change_data(eb, rec, *f, bytes);
  }
  rec.changed = was || changed;
  if (changed && report) {
    Code st = 0;
    if (f->type_code == 0) {
      // Text that fills the field has no terminating zero, so the length is bounded by the field
      // as well as by the first zero byte.
      const std::string text(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), f->length));
      st = report_rec(eb, FIX_DATA, rec.dba, "fix.fix_data", "%s set to %s.", f->name.c_str(), text.c_str());
    } else {
      std::uint32_t v = 0;
      std::memcpy(&v, value, sizeof v);
      if (f->type_code == 4) {
        st = report_rec(eb, FIX_DATA, rec.dba, "fix.fix_data", "%s set to %s.", f->name.c_str(),
                        dba_str(v).c_str());
      } else {
        st = report_rec(eb, FIX_DATA, rec.dba, "fix.fix_data", "%s set to %ld.", f->name.c_str(),
                        static_cast<long>(v));
      }
    }
    if (st != 0) return st;
  }
  // The record is written back even if this field was already right, so earlier edits held in the
  // image go out too. A failed report above returns before this point.
  return trace(eb, write_back(eb, rec), "fix.fix_data");
}

// Takes the slot at the head of the file's chain of deleted records if that head proves usable,
// and otherwise extends the file by one slot. On success `rec` holds the new record; with fixing
// off it is left untouched.
Code make_new_rec(Eb& eb, Record& rec, int file, bool report) {
  if (!eb.params.fix) return 0;
  const char* place = "fix.make_new_rec";
  if (Code st = assert_fno_range(eb, file, place); st != 0) return st;
  FileData& fd = eb.filedata_tab[static_cast<std::size_t>(file)];
  const std::uint32_t h = fd.dchain, x = fd.nextslot;
  std::uint32_t slot = 0;
  // Slots count from 1 and x is the first one past the end, so with x = 10 a head of 1 to 9 is
  // accepted. A head of 0 means an empty chain.
  if (h >= 1 && h < x) {
    if (Code st = read_record(eb, rec, make_dba(static_cast<std::uint32_t>(file), h)); st != 0)
      return trace(eb, st, place);
    // A head that turns out to be a live record is not reused; slot stays 0 and the file is
    // extended instead. For a deleted record, rec.own is the link to the next deleted slot, and it
    // must be taken now because rec is read afresh below.
    if (id_deleted(rec.id)) {
      // The head moves on only to a link that is a slot of the file.
      const std::uint32_t next = dba_slot(rec.own) < x ? dba_slot(rec.own) : 0;
      if (Code st = change_dchain(eb, file, next); st != 0) return st;
      slot = h;
    }
  }
  if (slot == 0) {
    if (x == 0 || x > RNO_MASK) return report_file(eb, REF_SLOT, file, place, "%ld", static_cast<long>(x));
    // With x as the next slot, slots 1 to x - 1 exist, so taking slot x makes x the new record
    // count: a nextslot of 10 gives slot 10 and a count of 10.
    if (Code st = fix_num_recs(eb, file, x, false); st != 0) return st;
    slot = x;
  }
  const std::uint32_t dba = make_dba(static_cast<std::uint32_t>(file), slot);
  // The slot is overwritten first and then read, so id and address are set on that fresh image and
  // not on what a deleted record left behind.
  if (Code st = write_null(eb, dba); st != 0) return trace(eb, st, place);
  if (Code st = read_record(eb, rec, dba); st != 0) return trace(eb, st, place);
  change_id(rec, first_type(eb, file));
  change_dba(rec, dba);
  if (Code st = write_back(eb, rec); st != 0) return trace(eb, st, place);
  return report ? report_rec(eb, FIX_NEW_RECORD, dba, place, "%s", "") : 0;
}

Code make_unique_record(Eb& eb, int file) {
  if (!eb.params.fix) return 0;
  const char* place = "fix.make_unique_record";
  // A file of this kind holds one record, in slot 1, so the count is forced to 1 before the slot
  // is read.
  if (Code st = fix_num_recs(eb, file, 1, false); st != 0) return st;
  auto rec = std::make_unique<Record>();
  const std::uint32_t dba = make_dba(static_cast<std::uint32_t>(file), 1);
  if (Code st = read_record(eb, *rec, dba); st != 0) return trace(eb, st, place);
  change_id(*rec, first_type(eb, file));
  change_dba(*rec, dba);
  // If neither change_id nor change_dba marked the record, it is taken as already in place: its
  // sets are kept and nothing is written or reported. That makes repeated calls harmless to a good
  // record.
  if (!rec->changed) return 0;
  const std::size_t sets = eb.rec_tab[first_type(eb, file)].sets.size();
  for (std::size_t i = 0; i < sets; ++i) {
    // Set pointers found in a record whose id or address was wrong can't be relied on, so each set
    // of the new type is emptied.
    if (Code st = null_set(eb, *rec, static_cast<int>(i)); st != 0) return st;
  }
  if (Code st = write_back(eb, *rec); st != 0) return trace(eb, st, place);
  return report_rec(eb, FIX_UNIQUE, dba, place, "%s", "");
}

Code fix_hostnode(Eb& eb, std::uint32_t node_id, const char* version) {
  if (!eb.params.fix) return 0;
  const char* place = "fix.fix_hostnode";
  // This comes first because the field numbers below are derived from the host record's type,
  // which has to be the file's proper type by then.
  if (Code st = make_unique_record(eb, kHostNodeFile); st != 0) return st;
  auto host = std::make_unique<Record>();
  auto sys = std::make_unique<Record>();
  const std::uint32_t dba = make_dba(kHostNodeFile, 1);
  if (Code st = read_record(eb, *host, dba); st != 0) return trace(eb, st, place);
  // Both records are read before the id or version is edited, so a failed read here leaves those
  // two fields as they were.
  if (Code st = read_record(eb, *sys, make_dba(kSystemFile, 1)); st != 0) return trace(eb, st, place);
  change_dba(*host, dba);
  const std::int32_t id_field = id_type(host->id) * kFieldsPerRecord;
  // The comparison is with the id held in eb, which init_open loads from the same field, and not
  // with the image. It is updated below so that a second call with the same id reports nothing.
  if (node_id != eb.host_node_id) {
    if (Code st = fix_data(eb, *host, id_field, &node_id, false); st != 0) return st;
    eb.host_node_id = node_id;
    if (Code st = report_rec(eb, FIX_HOSTNODE_ID, dba, place, "%ld", static_cast<long>(node_id)); st != 0)
      return st;
  }
  const FieldEnt* vf = field_of(eb, *host, id_field + 1);
  if (vf == nullptr) return report_plain(eb, REF_FIELD, place, "%d", id_field + 1);
  // The version is padded with zeros to the full field length, so the comparison also catches
  // leftovers behind a shorter text. A longer version is cut to the field and then has no
  // terminating zero.
  std::string wanted(vf->length, '\0');
  std::memcpy(wanted.data(), version, std::min<std::size_t>(std::strlen(version), vf->length));
  if (change_data(eb, *host, *vf, wanted.data())) {
    if (Code st = report_rec(eb, FIX_HOSTNODE_VERSION, dba, place, "%s", version); st != 0) return st;
  }
  if (Code st = write_back(eb, *host); st != 0) return trace(eb, st, place);
  // No field of the system record is edited here, so the changed flag has to be set by hand before
  // the write back.
  sys->changed = true;
  return trace(eb, write_back(eb, *sys), place);
}

std::string str_to_ascii(const std::string& source) {
  std::string out = "\"";
  for (const char ch : source) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 32 && c <= 126) {
      out += ch;
    } else {
      char buf[8];
      // The number is decimal and signed, not octal: a tab gives \009 and byte 200 gives \-56. The
      // longest form, \-128, takes six bytes with its terminator and fits buf.
      std::snprintf(buf, sizeof buf, "\\%03d", static_cast<int>(static_cast<signed char>(ch)));
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace dbfix
