// The calendar dependency rules and the indexes they look things up in.
#include "dbfix/dep.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>

#include "dbfix/check.h"
#include "dbfix/dbio.h"
#include "dbfix/err.h"
#include "dbfix/fix.h"
#include "dbfix/index.h"
#include "dbfix/lib.h"
#include "dbfix/msg.h"
#include "protocol/trcodes.h"

namespace dbfix {

// Working state of the dependency rules, reached through dep(). Each number in it is an index
// slot, with -1 for an index not made yet, so a rule can build an index when it first looks
// something up. The two block indexes are filled by scan_dep_block_rec and read by
// scan_dep_stream_rec, so what the stream rule decides depends on the blocks having been scanned
// first.
struct DepEnv {
  std::vector<int> field_index;  // per dictionary field: its value index, or -1
  std::vector<int> xid_index;    // per dictionary field: its id index, or -1
  int first_ptr = -1;            // block -> its next block
  int next_ptr = -1;             // next block -> the block holding the pointer
  int security = -1;             // grantor, grantee, type -> security record
  // Buffers of the rules, made once: a record is too big to make per lookup.
  std::unique_ptr<Record> found = std::make_unique<Record>();
  // Shared by the steps that need a second record beside the one being checked: the stream behind
  // a pointer, a record being created, or a block of a chain. Its content lasts only until the
  // next such step, so keep nothing in it across a call to another rule.
  std::unique_ptr<Record> other = std::make_unique<Record>();
  // Belongs to each_live, which hands it to its callback. A walk started inside another walk's
  // callback would overwrite the record the outer one is still working on.
  std::unique_ptr<Record> scan = std::make_unique<Record>();
  // Owner record of scan_mem_dep, apart from the other buffers because the member is compared with
  // it field by field.
  std::unique_ptr<Record> owner = std::make_unique<Record>();
};

// DepEnv is a complete type only in this source, so the delete has to stand here for the
// destructors of its vectors and record buffers to run.
void DepEnvDeleter::operator()(DepEnv* d) const { delete d; }

namespace {

// A field number is its record type times 1000 plus its position in that record: 17004 is field 4
// of type 17. field_ent takes the number apart again, and the block rule builds one from the type
// of the block at hand.
constexpr int kFieldsPerRecord = 1000;
constexpr std::uint16_t kSystemType = 33;
constexpr std::uint8_t kDbaType = 4;
constexpr std::uint8_t kCharType = 0;
// Size of an id and node packed into one word. It is also the limit in check_dup_xid: a field
// longer than this holds id and node in separate words.
constexpr std::uint32_t kXidLen = 4;
constexpr std::uint32_t kDataLen = 4;

// Record types of the rules.
constexpr std::uint16_t kEventType = 0;
constexpr std::uint16_t kTaskType = 1;
constexpr std::uint16_t kItemType = 2;
constexpr std::uint16_t kAttendeeType = 4;
constexpr std::uint16_t kGroupType = 6;
constexpr std::uint16_t kClassType = 8;
constexpr std::uint16_t kRequestType = 12;
constexpr std::uint16_t kSecurityType = 17;
constexpr std::uint16_t kFirstBlockType = 18;
constexpr std::uint16_t kLastBlockType = 22;

// Block files in the order the record pass scans them.
constexpr int kBlockFiles[] = {14, 13, 12, 11, 10};
// make_file_list puts these files ahead of the others. The order matters because the stream rule
// treats a block missing from the block indexes as deleted, so the block files have to be scanned
// before any stream.
constexpr int kFirstFiles[] = {1, 27, 4, 14, 13, 12, 11, 10, 7, 21};

// Operator items of a node.
constexpr std::uint32_t kSysopItem = 1;
constexpr std::uint32_t kZwsopItem = 2;
constexpr std::uint32_t kStreamOpItem = 3;
// Both ends belong to the range, which gives 16 node numbers. An item on one of them needs no
// remote node record.
constexpr std::uint32_t kForeignFirst = 60000;
constexpr std::uint32_t kForeignLast = 60015;

// Fields.
constexpr std::int32_t kItemNode = 2002;
constexpr std::int32_t kStreamOwnerKey = 5001, kStreamOwnerItem = 5002, kStreamOwnerNode = 5003;
constexpr std::int32_t kStreamLength = 5008, kStreamLastLen = 5009, kStreamNumBlock = 5010;
constexpr std::int32_t kStreamFirst = 5013, kStreamLast = 5014;
// A request's kind, and the fields that hold the stream of the two kinds
// that carry one (a mail's body, the item list of a foreign copy's end).
constexpr std::int32_t kRequestTrCode = 12002, kRequestData1 = 12012, kRequestData3 = 12014;
constexpr std::uint32_t kForeignerDeleted = TRCODE_ZWSFOREIGNERDELETED,
                        kMailMessagePost = TRCODE_ZWSMAILMESSAGEPOST;
constexpr std::int32_t kSecGrantorItem = 17000, kSecGrantorNode = 17001, kSecGranteeItem = 17002,
                       kSecGranteeNode = 17003, kSecType = 17004, kSecRights0 = 17005;
constexpr std::int32_t kSecRightsLast = 17008;
constexpr std::int32_t kInstAttendeeCount = 3011;

// Security records every item must grant: type 1 lets everybody read.
constexpr std::uint32_t kSecurityTypes = 6;
constexpr std::uint32_t kReadRights = 193;
constexpr std::uint32_t kSysopType = 7, kSysopRights = 9;
constexpr std::uint32_t kDesignateType = 2, kDesignateRights = 1;

// Sets of the member rules.
constexpr int kEventInstanceSet = 0;
constexpr int kInstanceAttendeeSet = 1;
constexpr int kGroupMemberSet = 2;

// One field number of the member record and one of its owner whose values must be equal. A set's
// rule is a list of such pairs, and a single unequal pair condemns the member.
struct FieldPair {
  std::int32_t mem, owner;
};
constexpr FieldPair kEventInstance[] = {{3001, 1}, {3002, 2}};
// Read as: field 4003 of the member must equal field 3004 of its owner, then 4000 must equal 3001,
// then 4001 must equal 3002.
constexpr FieldPair kInstanceAttendee[] = {{4003, 3004}, {4000, 3001}, {4001, 3002}};
constexpr FieldPair kGroupMember[] = {{7004, 6003}, {7005, 6004}};

// Packs node and id into the word the item lookups use: the node in the upper 16 bits, the low 16
// bits of the id below. Id 3 on node 1 gives 65539. Id bits above 16 are lost, which is why
// check_dup_xid builds a longer key for wide ids.
std::uint32_t xid(std::uint32_t id, std::uint32_t node) { return (node << 16) | (id & 0xFFFF); }

bool is_foreign(std::uint32_t node) { return node >= kForeignFirst && node <= kForeignLast; }

// Returns the state, making it if need be. When the dictionary has grown or shrunk since the last
// call, the remembered field slots are set back to -1, since positions in the old tables no longer
// fit the new one.
DepEnv& dep(Eb& eb) {
  if (!eb.dep) eb.dep.reset(new DepEnv);
  if (eb.dep->field_index.size() != eb.field_tab.size()) {
    eb.dep->field_index.assign(eb.field_tab.size(), -1);
    eb.dep->xid_index.assign(eb.field_tab.size(), -1);
  }
  return *eb.dep;
}

// The dictionary entry of a field number, or null.
const FieldEnt* field_ent(const Eb& eb, std::int32_t field, std::size_t* pos = nullptr) {
  // Field 2002 splits into type 2 and index 2, and the entry is then found at that type's
  // first_field plus 2. Each step is checked against its table, so an unknown number ends in null,
  // with pos left as it was.
  const std::int32_t type = field / kFieldsPerRecord, index = field % kFieldsPerRecord;
  if (field < 0 || type >= static_cast<std::int32_t>(eb.rec_tab.size())) return nullptr;
  const RecEnt& r = eb.rec_tab[static_cast<std::size_t>(type)];
  if (index >= r.field_count) return nullptr;
  const std::size_t i = static_cast<std::size_t>(r.first_field) + static_cast<std::size_t>(index);
  if (i >= eb.field_tab.size()) return nullptr;
  if (pos != nullptr) *pos = i;
  return &eb.field_tab[i];
}

// For messages only: an unknown field prints as "?" so that a report never needs a null check.
const char* fname(const Eb& eb, std::int32_t field) {
  const FieldEnt* f = field_ent(eb, field);
  return f == nullptr ? "?" : f->name.c_str();
}

bool is_text(const Eb& eb, std::int32_t field) {
  const FieldEnt* f = field_ent(eb, field);
  return f != nullptr && f->type_code == kCharType;
}

// Reads a text field up to its first zero byte, or to the field's full length when the text fills
// it and no zero ends it. The out string changes only once the data has been read.
Code get_text(Eb& eb, std::string* out, const Record& rec, std::int32_t field) {
  std::uint8_t buf[MAX_DATA_SIZE];
  if (Code st = get_data(eb, buf, sizeof buf, rec, field); st != 0) return st;
  const FieldEnt* f = field_ent(eb, field);
  const std::size_t len = f == nullptr ? 0 : f->length;
  out->assign(reinterpret_cast<const char*>(buf), strnlen(reinterpret_cast<const char*>(buf), len));
  return 0;
}

// Type 0 has id word 0: a live record is told by its own address.
bool live_of_type(const Record& rec, std::uint16_t type) {
  return rec.own == rec.dba && !id_deleted(rec.id) && id_type(rec.id) == type;
}

// Gives -1 for a type the dictionary does not have. used_slots turns that into zero slots, so a
// walk over such a type simply visits nothing.
int file_of_type(const Eb& eb, std::uint16_t type) {
  return type < eb.rec_tab.size() ? eb.rec_tab[type].file : -1;
}

// nextslot is one past the last slot in use and slots count from 1, so a nextslot of 5 means four
// slots to visit. Zero is caught before the subtraction, which would wrap round to a huge count.
std::uint32_t used_slots(const Eb& eb, int file) {
  if (file < 0 || file >= eb.n_files) return 0;
  const std::uint32_t next = eb.filedata_tab[static_cast<std::size_t>(file)].nextslot;
  return next == 0 ? 0 : next - 1;
}

bool is_block_file(int file) {
  for (int f : kBlockFiles)
    if (f == file) return true;
  return false;
}

// A temporary index of the rules, made on first use; its name is the
// field's (with its number, as field names repeat across record types).
Code make_index(Eb& eb, int* slot, const std::string& name, std::uint16_t key_len, const char* format) {
  // A slot of 0 or more means the index exists and is left with its entries. This is what lets the
  // rules ask for an index on every call.
  if (*slot >= 0) return 0;
  return new_index(eb, slot, name, key_len, kDataLen, format);
}

// Walks every live record of a type, one progress step per slot.
template <typename Fn>
Code each_live(Eb& eb, std::uint16_t type, const char* place, Fn&& fn) {
  const int file = file_of_type(eb, type);
  // The slot count is taken once, so records appended during the walk are not visited.
  const std::uint32_t n = used_slots(eb, file);
  eb.params.progress_total += n;
  Record& rec = *dep(eb).scan;
  // Slot 0 is no record. The second bound keeps the number inside the slot part of an address,
  // where a larger one would spill into the file part.
  for (std::uint32_t s = 1; s <= n && s <= RNO_MASK; ++s) {
    if (Code st = read_record(eb, rec, make_dba(static_cast<std::uint32_t>(file), s)); st != 0)
      return trace(eb, st, place);
    show_progress(&eb, 1);
    // The callback sees neither deleted records nor slots that hold another type, though both have
    // counted as progress.
    if (!live_of_type(rec, type)) continue;
    if (Code st = fn(rec); st != 0) return st;
  }
  return 0;
}

// Enters one record in a value index. The first record with a value keeps it; a later one is
// reported with the address of the first and then deleted. As the walk goes up through the slots,
// the lowest slot wins. The as_xid flag changes only how the value is printed.
Code add_fld_index(Eb& eb, bool* added, int slot, Record& rec, std::int32_t field, bool as_xid) {
  const char* place = "dep.add_fld_index";
  std::uint32_t v = 0;
  if (Code st = get_uid(eb, &v, rec, field); st != 0) return trace(eb, st, place);
  const std::uint32_t dba = rec.dba;
  if (Code st = add_index_unique(eb, added, slot, &v, &dba); st != 0) return trace(eb, st, place);
  if (*added) return 0;
  std::uint32_t other = 0;
  bool found = false;
  if (Code st = find_key(eb, &found, slot, &v, &other); st != 0) return trace(eb, st, place);
  const char* n = fname(eb, field);
  Code st = as_xid ? report_rec(eb, ERR_DUPLICATE_ID, rec.dba, place, "%s = %s.%s = %s", n, dba_str(other).c_str(),
                                n, ni_str(v).c_str())
                   : report_rec(eb, ERR_DUPLICATE_ID, rec.dba, place, "%s = %s.%s = %ld", n,
                                dba_str(other).c_str(), n, static_cast<long>(v));
  // A code other than 0 from the report ends the run of the rule before anything is deleted.
  if (st != 0) return st;
  return delete_rec(eb, rec, true);
}

// The value index of a field, built over its record file on first use.
Code field_index(Eb& eb, int* slot, std::int32_t field) {
  const char* place = "dep.search_key_val";
  std::size_t pos = 0;
  const FieldEnt* f = field_ent(eb, field, &pos);
  if (f == nullptr) return report_plain(eb, REF_FIELD, place, "%d", field);
  DepEnv& d = dep(eb);
  // Already built: the file is walked once per field, and later lookups cost one key search.
  if (d.field_index[pos] >= 0) {
    *slot = d.field_index[pos];
    return 0;
  }
  const std::uint16_t type = static_cast<std::uint16_t>(field / kFieldsPerRecord);
  if (eb.params.debug == 2)
    print_msg(&eb, 0, "* Creating index for record %d (%s) by field: %s", type, eb.rec_tab[type].name.c_str(),
              f->name.c_str());
  int ix = -1;
  if (Code st = make_index(eb, &ix, f->name + std::to_string(field), kXidLen, "I4"); st != 0)
    return trace(eb, st, place);
  d.field_index[pos] = ix;
  *slot = ix;
  // The walk enters every live record of the type, and in doing so weeds out records that share a
  // value. A first lookup can therefore report and delete records of a type other than the one
  // being scanned.
  return each_live(eb, type, place, [&](Record& rec) {
    bool added = false;
    return add_fld_index(eb, &added, ix, rec, field, true);
  });
}

// The common end of the three search functions: gets the field's index, finds the value and reads
// the record into buf. On a miss buf is not touched, so it still holds whatever was there before;
// callers must go by found, not by buf.
Code lookup(Eb& eb, bool* found, Record& buf, std::int32_t field, std::uint32_t value) {
  int slot = -1;
  if (Code st = field_index(eb, &slot, field); st != 0) return st;
  std::uint32_t dba = 0;
  if (Code st = find_key(eb, found, slot, &value, &dba); st != 0) return trace(eb, st, "dep.search_key_val");
  if (*found) {
    if (Code st = read_record(eb, buf, dba); st != 0) return trace(eb, st, "dep.search_key_val");
  }
  return 0;
}

// Compares a member's field with its owner's, as text or as a number. The kind is taken from the
// member's field alone, so both fields must be of the same kind. With report false an inequality
// is an answer, not an error, and nothing is printed outside debug level 2.
Code comp_common(Eb& eb, bool* equal, const Record& mem, std::int32_t mf, const Record& owner, std::int32_t of,
                 bool report, bool as_xid) {
  const char* place = as_xid ? "dep.comp_xid_flds" : "dep.comp_flds";
  if (is_text(eb, mf)) {
    std::string a, b;
    if (Code st = get_text(eb, &a, mem, mf); st != 0) return trace(eb, st, place);
    if (Code st = get_text(eb, &b, owner, of); st != 0) return trace(eb, st, place);
    if (eb.params.debug == 2)
      print_msg(&eb, 0, "%s.%s:%s  %s.%s:%s", dba_str(mem.dba).c_str(), fname(eb, mf), a.c_str(),
                dba_str(owner.dba).c_str(), fname(eb, of), b.c_str());
    *equal = a == b;
    if (*equal || !report) return 0;
    return report_rec(eb, ERR_DEPENDENCY, mem.dba, place, "%s = \"%s\" but should equal %s.%s:\"%s\".",
                      fname(eb, mf), a.c_str(), dba_str(owner.dba).c_str(), fname(eb, of), b.c_str());
  }
  std::uint32_t a = 0, b = 0;
  if (Code st = get_uid(eb, &a, mem, mf); st != 0) return trace(eb, st, place);
  if (Code st = get_uid(eb, &b, owner, of); st != 0) return trace(eb, st, place);
  if (eb.params.debug == 2) {
    if (as_xid)
      print_msg(&eb, 0, "%s.%s:%s  %s.%s:%s", dba_str(mem.dba).c_str(), fname(eb, mf), ni_str(a).c_str(),
                dba_str(owner.dba).c_str(), fname(eb, of), ni_str(b).c_str());
    else
      print_msg(&eb, 0, "%s.%s:%ld  %s.%s:%ld", dba_str(mem.dba).c_str(), fname(eb, mf), static_cast<long>(a),
                dba_str(owner.dba).c_str(), fname(eb, of), static_cast<long>(b));
  }
  *equal = a == b;
  if (*equal || !report) return 0;
  // The same word is shown as a node and item pair or as a plain number, as the caller asked; the
  // comparison itself was the same.
  if (as_xid)
    return report_rec(eb, ERR_DEPENDENCY, mem.dba, place, "%s = %s but should equal %s.%s:%s.", fname(eb, mf),
                      ni_str(a).c_str(), dba_str(owner.dba).c_str(), fname(eb, of), ni_str(b).c_str());
  return report_rec(eb, ERR_DEPENDENCY, mem.dba, place, "%s = %ld but should equal %s.%s:%ld.", fname(eb, mf),
                    static_cast<long>(a), dba_str(owner.dba).c_str(), fname(eb, of), static_cast<long>(b));
}

Code set_field(Eb& eb, Record& rec, std::int32_t field, std::uint32_t value) {
  return fix_data(eb, rec, field, &value, true);
}

// ------------------------------------------------------------ unique records

bool dur_applies(const Eb& eb, const DurDesc& d) { return d.foreign == 0 || eb.params.foreign_scan; }

// "  name = value" for each identifying entry.
Code dur_ident_text(Eb& eb, const DurDesc& d, std::string* out) {
  // Starts from an empty string, so the text can be reused. Each entry is cut at the size of the
  // buffer, which limits a long text in a message but not in dur_matches, where the full text is
  // compared.
  out->clear();
  for (int i = 0; i < d.ident_count; ++i) {
    const DurEntry& e = eb.dur_src[static_cast<std::size_t>(d.first_ident + i)];
    char buf[160];
    if (e.text != nullptr) std::snprintf(buf, sizeof buf, "  %s = \"%s\"", fname(eb, e.field), e.text);
    else std::snprintf(buf, sizeof buf, "  %s = %ld", fname(eb, e.field), static_cast<long>(e.value));
    *out += buf;
  }
  return 0;
}

// All identifying entries must agree, and the loop stops at the first that does not. A descriptor
// without identifying entries would match every record of its type.
Code dur_matches(Eb& eb, bool* match, const DurDesc& d, const Record& rec) {
  *match = true;
  for (int i = 0; i < d.ident_count && *match; ++i) {
    const DurEntry& e = eb.dur_src[static_cast<std::size_t>(d.first_ident + i)];
    if (e.text != nullptr) {
      std::string t;
      if (Code st = get_text(eb, &t, rec, e.field); st != 0) return st;
      *match = t == e.text;
    } else {
      std::uint32_t v = 0;
      if (Code st = get_uid(eb, &v, rec, e.field); st != 0) return st;
      *match = v == e.value;
    }
  }
  return 0;
}

// Sets a field to a descriptor entry's value (a text padded with zeros).
Code dur_set(Eb& eb, Record& rec, const DurEntry& e, bool report) {
  if (e.text == nullptr) return fix_data(eb, rec, e.field, &e.value, report);
  const FieldEnt* f = field_ent(eb, e.field);
  if (f == nullptr) return report_plain(eb, REF_FIELD, "dep.scan_for_unique_rec", "%d", e.field);
  std::string padded(f->length, '\0');
  // At most the field length less one byte is copied, so the value written always ends in a zero:
  // for a field of 8 bytes and a text of 10 characters, 7 characters and one zero. The rest of the
  // buffer is already zero, so no bytes of an old, longer text remain.
  std::memcpy(padded.data(), e.text, std::min(padded.size() - 1, std::strlen(e.text)));
  return fix_data(eb, rec, e.field, padded.data(), report);
}

// Holds the record against the descriptors of records that must exist exactly once. The first
// descriptor whose identifying entries match decides, and later ones are not tried. The found mark
// set here is what scan_unique_rec_found reads afterwards to see which records are missing.
Code scan_for_unique_rec(Eb& eb, Record& rec, bool* remove) {
  const char* place = "dep.scan_for_unique_rec";
  const std::uint16_t type = id_type(rec.id);
  for (DurDesc& d : eb.dur_tab) {
    if (d.rec_type != type || !dur_applies(eb, d)) continue;
    bool match = false;
    if (Code st = dur_matches(eb, &match, d, rec); st != 0) return trace(eb, st, place);
    if (!match) continue;
    std::string text;
    dur_ident_text(eb, d, &text);
    // An earlier record has taken this descriptor, so the one at hand is the surplus one. It is
    // only marked here; scan_rec_dep does the deleting.
    if (d.found != 0) {
      *remove = true;
      return report_rec(eb, ERR_DEPENDENCY, rec.dba, place, "Duplicate record found: %s. Should be unique.\n",
                        text.c_str());
    }
    // The identifying entries say which record this is; the verify entries say what else it must
    // hold. A wrong one is reported and set right in place, so the record is kept.
    for (int i = 0; i < d.verify_count; ++i) {
      const DurEntry& e = eb.dur_src[static_cast<std::size_t>(d.first_verify + i)];
      Code st = 0;
      if (e.text != nullptr) {
        std::string t;
        if ((st = get_text(eb, &t, rec, e.field)) != 0) return trace(eb, st, place);
        if (t == e.text) continue;
        st = report_rec(eb, ERR_DEPENDENCY, rec.dba, place, "Field %s is invalid: \"%s\" should be \"%s\".",
                        fname(eb, e.field), t.c_str(), e.text);
      } else {
        std::uint32_t v = 0;
        if ((st = get_uid(eb, &v, rec, e.field)) != 0) return trace(eb, st, place);
        if (v == e.value) continue;
        st = report_rec(eb, ERR_DEPENDENCY, rec.dba, place, "Field %s is invalid: %d should be %d.",
                        fname(eb, e.field), static_cast<int>(v), static_cast<int>(e.value));
      }
      if (st != 0) return st;
      if ((st = dur_set(eb, rec, e, true)) != 0) return trace(eb, st, place);
    }
    // Set after the verify entries are dealt with. From here on a second match counts as a
    // duplicate.
    d.found = 1;
    return 0;
  }
  return 0;
}

// ------------------------------------------------------------ record rules

Code scan_stream_pointer(Eb& eb, Record& rec, std::int32_t a, std::int32_t k) {
  const char* place = "dep.scan_stream_pointer";
  std::uint32_t id = 0;
  if (Code st = get_uid(eb, &id, rec, a); st != 0) return trace(eb, st, place);
  // Null means the record has no such stream, which is allowed.
  if (id == 0) return 0;
  Record& stream = *dep(eb).other;
  bool found = false;
  if (Code st = search_key_fld(eb, &found, stream, kStreamIdField, rec, a, true); st != 0)
    return trace(eb, st, place);
  // The pointer names a stream that does not exist. Only the pointer is cleared, and the record
  // itself stays.
  if (!found) return trace(eb, set_field(eb, rec, a, 0), place);
  bool same = false;
  if (Code st = comp_xid_flds(eb, &same, stream, kStreamOwnerKey, rec, k, false); st != 0)
    return trace(eb, st, place);
  std::uint32_t key = 0, owner = 0;
  if (Code st = get_uid(eb, &key, stream, kStreamOwnerKey); st != 0) return trace(eb, st, place);
  if (Code st = get_uid(eb, &owner, rec, k); st != 0) return trace(eb, st, place);
  // A stream may belong to the same owner as the record naming it, or to the stream operator of
  // this host. On node 1 the latter key is 65539, item 3 in the low half.
  const std::uint32_t op = xid(kStreamOpItem, eb.host_node_id);
  if (same || key == op) return 0;
  if (Code st = report_rec(eb, ERR_DEPENDENCY, rec.dba, place,
                           "%s.STREAMOWNERKEY:%s is unequal to either %s.%s:%s or the Stream Op %s.",
                           dba_str(stream.dba).c_str(), ni_str(key).c_str(), dba_str(rec.dba).c_str(),
                           fname(eb, k), ni_str(owner).c_str(), ni_str(op).c_str());
      st != 0)
    return st;
  // A stream with some other owner is handed to the stream operator and the record lets go of it.
  // Both sides change together, so neither goes on claiming the other.
  if (Code st = set_field(eb, stream, kStreamOwnerItem, kStreamOpItem); st != 0) return trace(eb, st, place);
  if (Code st = set_field(eb, stream, kStreamOwnerNode, eb.host_node_id); st != 0) return trace(eb, st, place);
  return trace(eb, set_field(eb, rec, a, 0), place);
}

// Field numbers that let one function serve two record types: the owner's key, id and node, the
// two stream pointers, and the field holding the record's own id. Events and tasks have the same
// layout of rule but different numbers.
struct OwnedRule {
  std::uint16_t type;
  std::int32_t name, id, node, stream_a, stream_b, xid;
};
constexpr OwnedRule kOwned[] = {
    {kEventType, 3, 4, 5, 28, 9, 0},
    {kTaskType, 1003, 1004, 1005, 1037, 1042, 1000},
};

// The owning item is looked up first. Without it the record is to be removed, so its streams are
// left alone and its id is not entered in the duplicate index, where it would stand in the way of
// a record worth keeping.
Code scan_owned(Eb& eb, Record& rec, const OwnedRule& r, bool* remove) {
  const char* place = "dep.scan_rec_dep";
  bool found = false;
  if (Code st = search_key_xid(eb, &found, *dep(eb).found, kItemXidField, rec, r.name, r.id, r.node, true);
      st != 0)
    return trace(eb, st, place);
  if (!found) {
    *remove = true;
    return 0;
  }
  if (Code st = scan_stream_pointer(eb, rec, r.stream_a, r.name); st != 0) return trace(eb, st, place);
  if (Code st = scan_stream_pointer(eb, rec, r.stream_b, r.name); st != 0) return trace(eb, st, place);
  bool unique = false;
  return trace(eb, check_dup_xid(eb, &unique, rec, r.xid), place);
}

// Builds the index over all security records once, keyed by grantor, grantee and type. Later
// records made by scan_item_sec_ggr are added there one by one, because this walk is not repeated.
Code security_index(Eb& eb, int* slot) {
  const char* place = "dep.scan_item_sec_ggr";
  DepEnv& d = dep(eb);
  if (d.security >= 0) {
    *slot = d.security;
    return 0;
  }
  if (eb.params.debug == 2)
    print_msg(&eb, 0, "* Creating index for record %d (%s) by fields: GRANTOR,GRANTEE,SECURITYTYPE.",
              kSecurityType, eb.rec_tab[kSecurityType].name.c_str());
  if (Code st = make_index(eb, &d.security, "GRANTORSECURITY", 3 * kXidLen, "I4I4I4"); st != 0)
    return trace(eb, st, place);
  *slot = d.security;
  return each_live(eb, kSecurityType, place, [&](Record& rec) {
    std::uint32_t v[5] = {};
    const std::int32_t fields[5] = {kSecGrantorItem, kSecGrantorNode, kSecGranteeItem, kSecGranteeNode, kSecType};
    for (int i = 0; i < 5; ++i) {
      if (Code st = get_uid(eb, &v[i], rec, fields[i]); st != 0) return trace(eb, st, place);
    }
    // Each id and node pair becomes one word, which makes the key three words, as the "I4I4I4"
    // format says. Item 5 on node 1 granting type 2 to nobody in particular gives {65541, 0, 2}.
    const std::uint32_t key[3] = {xid(v[0], v[1]), xid(v[2], v[3]), v[4]};
    if (eb.params.debug == 2)
      print_msg(&eb, 0, "%s:(%s,%s,%d)", dba_str(rec.dba).c_str(), ni_str(key[0]).c_str(), ni_str(key[1]).c_str(),
                static_cast<int>(key[2]));
    const std::uint32_t dba = rec.dba;
    bool added = false;
    // A second record with the same three values is not entered and not reported: for the question
    // whether a grant exists, one is enough.
    return add_index_unique(eb, &added, d.security, key, &dba);
  });
}

// Makes sure one grant exists. Presence alone counts: a record found with other rights is left as
// it is. A missing one is reported, and in fix mode created with the rights passed in.
Code scan_item_sec_ggr(Eb& eb, std::uint32_t grantor, std::uint32_t grantee, std::uint32_t type,
                       std::uint32_t rights, std::uint32_t item_dba) {
  const char* place = "dep.scan_item_sec_ggr";
  int slot = -1;
  if (Code st = security_index(eb, &slot); st != 0) return st;
  const std::uint32_t key[3] = {grantor, grantee, type};
  if (eb.params.debug == 2)
    print_msg(&eb, 0, "Looking for security [%s,%s,%d]", ni_str(grantor).c_str(), ni_str(grantee).c_str(),
              static_cast<int>(type));
  bool found = false;
  std::uint32_t dba = 0;
  if (Code st = find_key(eb, &found, slot, key, &dba); st != 0) return trace(eb, st, place);
  if (found) return 0;
  if (Code st =
          report_file(eb, ERR_DEPENDENCY, kSecurityFile, place,
                      "Could not find a record in file %d with {Grantor,Grantee,Type} = {%s.xItemId=%s,%s,%d}.",
                      kSecurityFile, dba_str(item_dba).c_str(), ni_str(grantor).c_str(), ni_str(grantee).c_str(),
                      static_cast<int>(type));
      st != 0)
    return st;
  if (!eb.params.fix) return 0;
  Record& rec = *dep(eb).other;
  if (Code st = make_new_rec(eb, rec, kSecurityFile, false); st != 0) return trace(eb, st, place);
  // The packed words are taken apart again into id and node, in the order of fields 17000 to
  // 17005. The loop below writes these six and puts zero into 17006 to 17008, so that a new record
  // holds no undefined rights.
  const std::uint32_t values[] = {grantor & 0xFFFF, grantor >> 16, grantee & 0xFFFF, grantee >> 16, type, rights};
  for (std::int32_t f = kSecGrantorItem; f <= kSecRightsLast; ++f) {
    const std::uint32_t v = f <= kSecRights0 ? values[f - kSecGrantorItem] : 0;
    if (Code st = fix_data(eb, rec, f, &v, false); st != 0) return trace(eb, st, place);
  }
  const std::uint32_t at = rec.dba;
  // Without this entry the next search for the same grant would miss the new record and create it
  // again.
  if (Code st = add_index(eb, slot, key, &at); st != 0) return trace(eb, st, place);
  return report_rec(eb, FIX_DEPENDENCY, rec.dba, place,
                    "Created Security record with [Grantor,Grantee,Type] = [%s,%s,%d].", ni_str(grantor).c_str(),
                    ni_str(grantee).c_str(), static_cast<int>(type));
}

// Checks the grants an item must give. For item 5 on the host's node these are types 1 to 6 to
// grantee 0, where type 1 carries rights 193 and the others 0, and then type 2 to the host's item
// 1 with rights 1: seven searches in all.
Code scan_item_security(Eb& eb, const Record& item) {
  const char* place = "dep.scan_item_security";
  std::uint32_t x = 0;
  if (Code st = get_uid(eb, &x, item, kItemXidField); st != 0) return trace(eb, st, place);
  if (eb.params.debug == 2)
    print_msg(&eb, 0, "\n* Scanning security for item %s: %s.\n", dba_str(item.dba).c_str(), ni_str(x).c_str());
  const std::uint32_t id = x & 0xFFFF, node = x >> 16;
  // Item 1 of any node needs a single grant and none of the general ones, hence the return.
  if (id == kSysopItem) return trace(eb, scan_item_sec_ggr(eb, x, 0, kSysopType, kSysopRights, item.dba), place);
  if (id == kZwsopItem || id == kStreamOpItem) return 0;
  for (std::uint32_t t = 1; t <= kSecurityTypes; ++t) {
    if (Code st = scan_item_sec_ggr(eb, x, 0, t, t == 1 ? kReadRights : 0, item.dba); st != 0)
      return trace(eb, st, place);
  }
  // The grant to item 1 is asked only of items on this host. It does not collide with the type 2
  // grant above, since the grantee is part of the key.
  if (node != eb.host_node_id) return 0;
  return trace(eb,
               scan_item_sec_ggr(eb, x, xid(kSysopItem, eb.host_node_id), kDesignateType, kDesignateRights,
                                 item.dba),
               place);
}

// An item must live on this host, on a foreign node or on a node that has a remote node record;
// otherwise it is marked for removal. Security is checked only after that, so no grants are
// created for an item about to go.
Code scan_dep_item_rec(Eb& eb, Record& item, bool* remove) {
  const char* place = "dep.scan_dep_item_rec";
  std::uint32_t node = 0;
  if (Code st = get_uid(eb, &node, item, kItemNode); st != 0) return trace(eb, st, place);
  // Foreign items belong to no remote node: they are never deleted for want
  // of one, with or without the scan of the foreign structures.
  if (node != eb.host_node_id && !is_foreign(node)) {
    bool found = false;
    if (Code st = search_key_fld(eb, &found, *dep(eb).found, kRemoteNodeIdField, item, kItemNode, true); st != 0)
      return trace(eb, st, place);
    if (!found) {
      *remove = true;
      return 0;
    }
  }
  return trace(eb, scan_item_security(eb, item), place);
}

// A security record is worth keeping only while the items it speaks of exist. The grantor is
// always required, and the grantee when there is one.
Code scan_dep_security_rec(Eb& eb, Record& sec, bool* remove) {
  const char* place = "dep.scan_rec_dep";
  Record& buf = *dep(eb).found;
  bool found = false;
  if (Code st = search_key_xid(eb, &found, buf, kItemXidField, sec, -1, kSecGrantorItem, kSecGrantorNode, true);
      st != 0)
    return trace(eb, st, place);
  if (!found) {
    *remove = true;
    return 0;
  }
  std::uint32_t gi = 0, gn = 0;
  if (Code st = get_uid(eb, &gi, sec, kSecGranteeItem); st != 0) return trace(eb, st, place);
  if (Code st = get_uid(eb, &gn, sec, kSecGranteeNode); st != 0) return trace(eb, st, place);
  // Grantee 0 on node 0 stands for no particular item, the form scan_item_security itself creates,
  // so there is nothing to look up.
  if (gi == 0 && gn == 0) return 0;
  if (Code st = search_key_xid(eb, &found, buf, kItemXidField, sec, -1, kSecGranteeItem, kSecGranteeNode, true);
      st != 0)
    return trace(eb, st, place);
  if (!found) *remove = true;
  return 0;
}

// The block chain indexes, made on first use (an empty pair when the node
// has no block at all).
Code block_indexes(Eb& eb) {
  DepEnv& d = dep(eb);
  if (Code st = make_index(eb, &d.first_ptr, "FIRSTPTR", kXidLen, "I4"); st != 0) return st;
  return make_index(eb, &d.next_ptr, "NEXT0PTR", kXidLen, "I4");
}

// Enters a block in both chain indexes and cuts a link that cannot be right: one leading out of
// the block files, or one to a block that another block already points to. The first block scanned
// keeps a contested link. The stream rule later walks the chains from these indexes without
// reading a block.
Code scan_dep_block_rec(Eb& eb, Record& block) {
  const char* place = "dep.scan_dep_block_rec";
  if (Code st = block_indexes(eb); st != 0) return trace(eb, st, place);
  DepEnv& d = dep(eb);
  // The link is field 0 of every block type, so for a block of type 18 this is field 18000.
  const std::int32_t next_field = id_type(block.id) * kFieldsPerRecord;
  std::uint32_t next = 0;
  if (Code st = get_uid(eb, &next, block, next_field); st != 0) return trace(eb, st, place);
  if (next != 0) {
    bool bad = false;
    const int f = static_cast<int>(dba_file(next));
    if (!is_block_file(f)) {
      if (Code st = report_rec(eb, ERR_FILE_NO, block.dba, place, "%s: %d not one of {%d,%d,%d,%d,%d}.",
                               dba_str(next).c_str(), f, kBlockFiles[0], kBlockFiles[1], kBlockFiles[2],
                               kBlockFiles[3], kBlockFiles[4]);
          st != 0)
        return st;
      bad = true;
    } else if (f < eb.n_files && dba_slot(next) < eb.filedata_tab[static_cast<std::size_t>(f)].nextslot) {
      bool found = false;
      std::uint32_t other = 0;
      if (Code st = find_key(eb, &found, d.next_ptr, &next, &other); st != 0) return trace(eb, st, place);
      if (found) {
        if (Code st = report_rec(eb, ERR_DBA, block.dba, place,
                                 "Next block %s is pointed to by another block: %s.\n", dba_str(next).c_str(),
                                 dba_str(other).c_str());
            st != 0)
          return st;
        bad = true;
      } else {
        if (eb.params.debug == 2)
          print_msg(&eb, 0, "adding block %s.next:%s to next_dba\n", dba_str(block.dba).c_str(),
                    dba_str(next).c_str());
        const std::uint32_t at = block.dba;
        if (Code st = add_index(eb, d.next_ptr, &next, &at); st != 0) return trace(eb, st, place);
      }
    }
    // The local value is cleared along with the field, so that the index entry below describes the
    // chain as mended. A stream ending in a cut link is then seen as ending here.
    if (bad) {
      next = 0;
      if (Code st = set_field(eb, block, next_field, 0); st != 0) return trace(eb, st, place);
    }
  }
  if (eb.params.debug == 2)
    print_msg(&eb, 0, "adding block %s.next:%s\n", dba_str(block.dba).c_str(), dba_str(next).c_str());
  const std::uint32_t at = block.dba;
  // Each block gets an entry, also the last of a chain, whose next is 0. The stream rule relies on
  // that to tell the end of a chain from a block that is missing.
  return trace(eb, add_index(eb, d.first_ptr, &at, &next), place);
}

// The data size of the blocks of a block file.
std::uint32_t block_size(const Eb& eb, int file) {
  // All blocks of one file have the same size, so it can be read from the dictionary: the length
  // of field 1 of the file's first record type. An unknown file or an empty type list counts as
  // size 0.
  if (file < 0 || file >= eb.n_files || eb.file_tab[static_cast<std::size_t>(file)].rec_types.empty()) return 0;
  const std::uint16_t type = eb.file_tab[static_cast<std::size_t>(file)].rec_types[0];
  const FieldEnt* f = field_ent(eb, type * kFieldsPerRecord + 1);
  return f == nullptr ? 0 : f->length;
}

// Checks a stream in three steps: its first block, then the chain with the sizes that follow from
// it, then the owning item. A bad first block or a missing owner marks the stream for removal,
// while wrong totals are mended from what the chain shows.
Code scan_dep_stream_rec(Eb& eb, Record& stream, bool* remove) {
  const char* place = "dep.scan_dep_stream_rec";
  if (Code st = block_indexes(eb); st != 0) return trace(eb, st, place);
  DepEnv& d = dep(eb);
  std::uint32_t first = 0, last = 0, length = 0, lastlen = 0, numblock = 0;
  const std::pair<std::int32_t, std::uint32_t*> reads[] = {{kStreamFirst, &first},
                                                           {kStreamLast, &last},
                                                           {kStreamLength, &length},
                                                           {kStreamLastLen, &lastlen},
                                                           {kStreamNumBlock, &numblock}};
  for (const auto& [field, out] : reads) {
    if (Code st = get_uid(eb, out, stream, field); st != 0) return trace(eb, st, place);
  }
  // A stream written empty has no block: a null FIRSTPTR is its chain.
  if (first != 0) {
    const int f = static_cast<int>(dba_file(first));
    const bool usable = f < eb.n_files && eb.file_tab[static_cast<std::size_t>(f)].is_data &&
                        dba_slot(first) < eb.filedata_tab[static_cast<std::size_t>(f)].nextslot;
    bool ok = usable;
    if (usable && is_block_file(f)) {
      bool found = false;
      // Only live blocks that passed scan_dep_block_rec are in this index, so a miss means the
      // slot holds no such block.
      if (Code st = find_key(eb, &found, d.first_ptr, &first, nullptr); st != 0) return trace(eb, st, place);
      if (!found) {
        if (Code st =
                report_rec(eb, ERR_STREAM_BLOCK_DELETED, stream.dba, place, "%s\n", dba_str(stream.dba).c_str());
            st != 0)
          return st;
        ok = false;
      }
    } else if (usable) {
      if (Code st =
              report_rec(eb, ERR_DBA, stream.dba, place, "Field FIRSTPTR is invalid: %s", dba_str(first).c_str());
          st != 0)
        return st;
      ok = false;
    }
    if (ok) {
      bool found = false;
      std::uint32_t other = 0;
      // A first block that is the next of another block lies in the middle of a chain. Starting
      // there would let two chains share their tail.
      if (Code st = find_key(eb, &found, d.next_ptr, &first, &other); st != 0) return trace(eb, st, place);
      if (found) {
        if (Code st = report_rec(eb, ERR_DBA, stream.dba, place,
                                 "First block pointed to by other block or stream record: %s",
                                 dba_str(other).c_str());
            st != 0)
          return st;
        ok = false;
      }
    }
    // With no usable start the sizes say nothing, so the function ends before comparing them.
    if (!ok) {
      *remove = true;
      return 0;
    }
  }
  std::uint32_t count = 0, total = 0, last_size = 0, last_block = 0;
  std::uint32_t cur = first;
  while (cur != 0) {
    const int f = static_cast<int>(dba_file(cur));
    if (!is_block_file(f) && f < eb.n_files && dba_slot(cur) != 0 &&
        dba_slot(cur) < eb.filedata_tab[static_cast<std::size_t>(f)].nextslot)
      break;
    ++count;
    last_size = block_size(eb, f);
    total += last_size;
    bool found = false;
    std::uint32_t next = 0;
    if (Code st = find_key(eb, &found, d.first_ptr, &cur, &next); st != 0) return trace(eb, st, place);
    // A chain cannot have more blocks than the database has records, so a higher count means the
    // links run in a circle. Without this bound the walk would never end.
    if (!found || count > eb.total_records) {
      if (Code st = report_rec(eb, ERR_STREAM_BLOCK_DELETED, stream.dba, place, "%s\n", dba_str(cur).c_str());
          st != 0)
        return st;
      if (Code st = set_field(eb, stream, kStreamFirst, 0); st != 0) return trace(eb, st, place);
      break;
    }
    last_block = cur;
    cur = next;
  }
  // The chain as walked is taken as the truth, and LASTPTR, then NUMBLOCK, are set to match it.
  // For a stream without blocks both must be 0.
  if (last != last_block) {
    if (Code st = report_rec(eb, ERR_DBA, stream.dba, place, "LASTPTR = %s but should equal %s.",
                             dba_str(last).c_str(), dba_str(last_block).c_str());
        st != 0)
      return st;
    if (Code st = set_field(eb, stream, kStreamLast, last_block); st != 0) return trace(eb, st, place);
  }
  if (numblock != count) {
    if (Code st = report_rec(eb, ERR_DEPENDENCY, stream.dba, place, "NUMBLOCK = %ld but should equal %ld",
                             static_cast<long>(numblock), static_cast<long>(count));
        st != 0)
      return st;
    if (Code st = set_field(eb, stream, kStreamNumBlock, count); st != 0) return trace(eb, st, place);
  }
  // The engine reads NUMBLOCK blocks, the last one LASTLEN bytes long, and
  // takes LENGTH as their sum. A mended size therefore mends both, so that
  // the chain is read as whole blocks: a LENGTH set to the chain's total
  // beside a LASTLEN that spoke of a last block the chain no longer ends in
  // is a stream the engine refuses as corrupt.
  const bool bad_last = lastlen > last_size;
  // LENGTH must end inside the last block. With blocks of 100, 100 and 50 bytes the total is 250,
  // and anything from 200 to 250 is accepted; less would leave the last block unneeded, more would
  // not fit.
  const bool bad_length = length > total || length < total - last_size;
  if (bad_last) {
    if (Code st = report_rec(eb, ERR_DEPENDENCY, stream.dba, place, "LASTLEN = %ld but should be %s %ld.",
                             static_cast<long>(lastlen),
                             last_size == 0 ? "equal to" : "<=", static_cast<long>(last_size));
        st != 0)
      return st;
    if (Code st = set_field(eb, stream, kStreamLastLen, last_size); st != 0) return trace(eb, st, place);
  }
  if (bad_length) {
    if (Code st = report_rec(eb, ERR_DEPENDENCY, stream.dba, place, "LENGTH = %ld but should be equal to %ld.",
                             static_cast<long>(length), static_cast<long>(total));
        st != 0)
      return st;
    if (Code st = set_field(eb, stream, kStreamLength, total); st != 0) return trace(eb, st, place);
    // In the example, LENGTH 300 with LASTLEN 30 becomes 250 with 50. Had LASTLEN been too large,
    // it would already have been set above.
    if (!bad_last && lastlen != last_size) {
      if (Code st = set_field(eb, stream, kStreamLastLen, last_size); st != 0) return trace(eb, st, place);
    }
  } else if (bad_last && length != total) {
    // LENGTH was within range but no longer agrees with the LASTLEN just set. In the example,
    // LASTLEN 60 with LENGTH 230 ends as 50 and 250.
    if (Code st = set_field(eb, stream, kStreamLength, total); st != 0) return trace(eb, st, place);
  }
  bool found = false;
  // The owner comes last, so a stream that is going to be removed for want of one may have had its
  // totals mended before.
  if (Code st = search_key_xid(eb, &found, *d.found, kItemXidField, stream, kStreamOwnerKey, kStreamOwnerItem,
                               kStreamOwnerNode, true);
      st != 0)
    return trace(eb, st, place);
  if (!found) *remove = true;
  return 0;
}

}  // namespace

// Prepares a run: fills in the host's node where descriptors ask for it, forgets which unique
// records were seen, and starts with no indexes. It must come before any record is scanned and
// after the host's node id is known.
Code init_dep(Eb& eb) {
  for (DurEntry& e : eb.dur_src) {
    // The descriptor table cannot know the node beforehand. An entry left unfilled would be
    // compared with the wrong number in dur_matches.
    if (e.value_kind == 3) e.value = eb.host_node_id;
  }
  for (DurDesc& d : eb.dur_tab) d.found = 0;
  eb.dep.reset(new (std::nothrow) DepEnv);
  if (!eb.dep) return report_plain(eb, REF_ALLOC, "dep.init_dep", "%s", "dep_indexes");
  // Called for its effect: it sizes the two field tables, with every slot at -1.
  dep(eb);
  return 0;
}

// Gives each data file once: the fixed list first, then the rest by rising number. With 30 files,
// all of them data files, that is 1, 27, 4, 14 to 10, 7, 21, then 0, 2, 3, 5 and so on. Files that
// do not exist or hold no data are left out.
std::vector<int> make_file_list(const Eb& eb) {
  std::vector<int> order;
  std::vector<bool> taken(eb.n_files, false);
  for (int f : kFirstFiles) {
    if (f < eb.n_files && eb.file_tab[static_cast<std::size_t>(f)].is_data) {
      order.push_back(f);
      taken[static_cast<std::size_t>(f)] = true;
    }
  }
  for (int f = 0; f < eb.n_files; ++f) {
    if (!taken[static_cast<std::size_t>(f)] && eb.file_tab[static_cast<std::size_t>(f)].is_data)
      order.push_back(f);
  }
  return order;
}

// Checks each field that holds a record address. A valid one names an existing file and a slot
// from 1 to the last one in use; null is allowed. Anything else is reported and set to null.
// Whether the record at the address is live, or of a fitting type, is left to the other rules.
Code scan_dba_fields(Eb& eb, Record& rec) {
  const char* place = "dep.scan_dba_fields";
  const std::uint16_t type = id_type(rec.id);
  if (type == kSystemType || type >= eb.rec_tab.size()) return 0;
  const RecEnt& r = eb.rec_tab[type];
  for (std::uint16_t k = 0; k < r.field_count; ++k) {
    const std::size_t i = static_cast<std::size_t>(r.first_field) + k;
    if (i >= eb.field_tab.size()) break;
    const FieldEnt& fe = eb.field_tab[i];
    // Only single addresses are looked at; a field of this type with another length cannot be read
    // as one word.
    if (fe.type_code != kDbaType || fe.length != sizeof(std::uint32_t)) continue;
    const std::int32_t field = type * kFieldsPerRecord + k;
    std::uint32_t v = 0;
    if (Code st = get_uid(eb, &v, rec, field); st != 0) return trace(eb, st, place);
    if (v == 0) continue;
    const std::uint32_t f = dba_file(v), s = dba_slot(v);
    if (f < eb.n_files && s != 0 && s < eb.filedata_tab[f].nextslot) continue;
    if (Code st = report_rec(eb, ERR_DBA, rec.dba, place, "Field %s:%s", fe.name.c_str(), dba_str(v).c_str());
        st != 0)
      return st;
    const std::uint32_t zero = 0;
    if (Code st = fix_data(eb, rec, field, &zero, false); st != 0) return st;
  }
  return 0;
}

// For a value that comes from no record: the report can name only the file searched. The other two
// search functions report against the record that holds the value, so the message leads to the
// place of the bad reference.
Code search_key_val(Eb& eb, bool* found, Record& buf, std::int32_t field, std::uint32_t value, bool as_xid,
                    bool report) {
  const char* place = "dep.search_key_val";
  *found = false;
  if (Code st = lookup(eb, found, buf, field, value); st != 0) return trace(eb, st, place);
  if (*found || !report) return 0;
  const int file = file_of_type(eb, static_cast<std::uint16_t>(field / kFieldsPerRecord));
  const std::string v = as_xid ? ni_str(value) : std::to_string(value);
  return report_file(eb, ERR_DEPENDENCY, file, place, "Could not find a record in file %d with %s = %s.", file,
                     fname(eb, field), v.c_str());
}

// The value is read from src before the lookup, and a miss is reported against src. Zero is looked
// up like any other value, so callers for whom null means "none" must test for it first, as
// scan_stream_pointer does.
Code search_key_fld(Eb& eb, bool* found, Record& buf, std::int32_t field, const Record& src,
                    std::int32_t src_field, bool report) {
  const char* place = "dep.search_key_fld";
  *found = false;
  std::uint32_t v = 0;
  if (Code st = get_uid(eb, &v, src, src_field); st != 0) return trace(eb, st, place);
  if (Code st = lookup(eb, found, buf, field, v); st != 0) return trace(eb, st, place);
  if (*found || !report) return 0;
  return report_rec(eb, ERR_DEPENDENCY, src.dba, place, "Could not find a record in file %d with %s = %s:%ld.",
                    file_of_type(eb, static_cast<std::uint16_t>(field / kFieldsPerRecord)), fname(eb, field),
                    fname(eb, src_field), static_cast<long>(v));
}

// As search_key_fld, but for a reference kept as separate id and node fields, which are packed
// into one word to fit the index. A negative name_field means the pair has no name of its own and
// only leaves a gap in the message.
Code search_key_xid(Eb& eb, bool* found, Record& buf, std::int32_t field, const Record& src,
                    std::int32_t name_field, std::int32_t id_field, std::int32_t node_field, bool report) {
  const char* place = "dep.search_key_xid";
  *found = false;
  std::uint32_t id = 0, node = 0;
  if (Code st = get_uid(eb, &id, src, id_field); st != 0) return trace(eb, st, place);
  if (Code st = get_uid(eb, &node, src, node_field); st != 0) return trace(eb, st, place);
  if (Code st = lookup(eb, found, buf, field, xid(id, node)); st != 0) return trace(eb, st, place);
  if (*found || !report) return 0;
  return report_rec(eb, ERR_DEPENDENCY, src.dba, place,
                    "Could not find a record in file %d with %s = %s{%s,%s}:{%d,%d}.",
                    file_of_type(eb, static_cast<std::uint16_t>(field / kFieldsPerRecord)), fname(eb, field),
                    name_field < 0 ? "" : fname(eb, name_field), fname(eb, id_field), fname(eb, node_field),
                    static_cast<int>(id), static_cast<int>(node));
}

// Enters the record's own id in an index and deletes the record if another already has that id.
// Unlike the value indexes, this one is not filled by a walk but by the calls themselves, so each
// record must come through once only: a second call would meet the record's own entry and take it
// for a duplicate.
Code check_dup_xid(Eb& eb, bool* unique, Record& rec, std::int32_t field) {
  const char* place = "dep.check_dup_xid";
  *unique = true;
  std::size_t pos = 0;
  const FieldEnt* f = field_ent(eb, field, &pos);
  if (f == nullptr) return report_plain(eb, REF_FIELD, place, "%d", field);
  DepEnv& d = dep(eb);
  // Ids of events, tasks, groups and classes run past 16 bits: the key
  // holds the whole id (24 bits) beside the node id, so that ids 65536
  // apart are not taken for the same one.
  const bool wide = f->length > kXidLen;
  // Kept apart from the value index of the same field, in both slot table and name, because the
  // keys may differ in length and the value index already holds every record.
  if (d.xid_index[pos] < 0) {
    int ix = -1;
    if (Code st =
            make_index(eb, &ix, "x" + f->name + std::to_string(field), wide ? 6 : kXidLen, wide ? "I4I2" : "I2I2");
        st != 0)
      return trace(eb, st, place);
    d.xid_index[pos] = ix;
  }
  const int slot = d.xid_index[pos];
  std::uint8_t raw[MAX_DATA_SIZE];
  if (Code st = get_data(eb, raw, sizeof raw, rec, field); st != 0) return trace(eb, st, place);
  std::uint32_t id = 0, node = 0;
  std::uint8_t key[6] = {};
  if (wide) {
    std::uint32_t w0 = 0, w1 = 0;
    std::memcpy(&w0, raw, 4);
    // Copies only what the field has beyond its first word: 2 bytes for a field of 6, 4 for one of
    // 8. The rest of w1 stays zero, so no stray bytes reach the key.
    std::memcpy(&w1, raw + 4, std::min<std::size_t>(4, f->length - 4u));
    id = w0 & RNO_MASK;
    node = w1 & 0xFFFF;
    // Id and node are placed byte by byte into 6 bytes to match "I4I2". A struct of the two could
    // carry padding, which would become part of the key.
    std::memcpy(key, &id, 4);
    const std::uint16_t n16 = static_cast<std::uint16_t>(node);
    std::memcpy(key + 4, &n16, 2);
  } else {
    std::uint32_t w = 0;
    std::memcpy(&w, raw, 4);
    id = w & 0xFFFF;
    node = w >> 16;
    std::memcpy(key, &w, 4);
  }
  if (eb.params.debug == 2)
    print_msg(&eb, 0, "Adding %s.[%s]:{%ld,%d} to index", dba_str(rec.dba).c_str(), f->name.c_str(),
              static_cast<long>(id), static_cast<int>(node));
  const std::uint32_t dba = rec.dba;
  bool added = false;
  if (Code st = add_index_unique(eb, &added, slot, key, &dba); st != 0) return trace(eb, st, place);
  if (added) return 0;
  *unique = false;
  std::uint32_t other = 0;
  bool found = false;
  // Fetches the holder of the id, so that the message names both records. The earlier one stays
  // and the one at hand goes.
  if (Code st = find_key(eb, &found, slot, key, &other); st != 0) return trace(eb, st, place);
  if (Code st = report_rec(eb, ERR_DUPLICATE_ID, rec.dba, place, "[%s] = %s.[%s] = {%ld,%d}", f->name.c_str(),
                           dba_str(other).c_str(), f->name.c_str(), static_cast<long>(id), static_cast<int>(node));
      st != 0)
    return st;
  return delete_rec(eb, rec, true);
}

// Compares a field with a number worked out by the caller. It only reports; setting the field
// right is up to the caller.
Code comp_fld_num(Eb& eb, bool* equal, const Record& rec, std::int32_t field, std::uint32_t expected,
                  bool report) {
  const char* place = "dep.comp_fld_num";
  std::uint32_t v = 0;
  if (Code st = get_uid(eb, &v, rec, field); st != 0) return trace(eb, st, place);
  *equal = v == expected;
  if (*equal || !report) return 0;
  return report_rec(eb, ERR_DEPENDENCY, rec.dba, place, "%s = %ld but should equal %ld.", fname(eb, field),
                    static_cast<long>(v), static_cast<long>(expected));
}

Code comp_flds(Eb& eb, bool* equal, const Record& mem, std::int32_t mem_field, const Record& owner,
               std::int32_t owner_field, bool report) {
  return comp_common(eb, equal, mem, mem_field, owner, owner_field, report, false);
}

Code comp_xid_flds(Eb& eb, bool* equal, const Record& mem, std::int32_t mem_field, const Record& owner,
                   std::int32_t owner_field, bool report) {
  return comp_common(eb, equal, mem, mem_field, owner, owner_field, report, true);
}

// Runs all rules for one record in a fixed order: addresses, uniqueness, then the rule of its
// type. The rules mark a record through remove and the deletion comes last, so a rule still sees
// the whole record. The deleted flag tells the caller that a rule condemned the record.
Code scan_rec_dep(Eb& eb, Record& rec, bool* deleted) {
  const char* place = "dep.scan_rec_dep";
  *deleted = false;
  bool remove = false;
  // First, because the later rules follow these addresses. A null is simpler for them than an
  // address past the end of a file.
  if (Code st = scan_dba_fields(eb, rec); st != 0) return trace(eb, st, place);
  if (Code st = scan_for_unique_rec(eb, rec, &remove); st != 0) return trace(eb, st, place);
  const std::uint16_t type = id_type(rec.id);
  Code st = 0;
  bool unique = false;
  switch (type) {
    case kEventType: st = scan_owned(eb, rec, kOwned[0], &remove); break;
    case kTaskType: st = scan_owned(eb, rec, kOwned[1], &remove); break;
    case kItemType:
      // Skipped for an item already condemned: the rule could otherwise create security records
      // for an item that is deleted a moment later.
      if (!remove) st = scan_dep_item_rec(eb, rec, &remove);
      break;
    case kAttendeeType: {
      bool found = false;
      st = search_key_xid(eb, &found, *dep(eb).found, kItemXidField, rec, -1, 4005, 4006, true);
      if (st == 0 && !found) remove = true;
      break;
    }
    case kStreamType: st = scan_dep_stream_rec(eb, rec, &remove); break;
    case kGroupType: st = check_dup_xid(eb, &unique, rec, 6002); break;
    case kClassType: st = check_dup_xid(eb, &unique, rec, 8000); break;
    case kSecurityType: st = scan_dep_security_rec(eb, rec, &remove); break;
    default:
      // Block types are consecutive, so one range test covers them. Types without a rule of their
      // own fall through with the general checks done.
      if (type >= kFirstBlockType && type <= kLastBlockType) st = scan_dep_block_rec(eb, rec);
      break;
  }
  if (st != 0) return trace(eb, st, place);
  if (!remove) return 0;
  *deleted = true;
  // check_dup_xid deletes a duplicate on its own, so a record that an earlier rule had marked as
  // well may already be gone. It must not be deleted a second time.
  if (id_deleted(rec.id)) return 0;
  return trace(eb, delete_rec(eb, rec, true), place);
}

// Finds streams and blocks that nothing leads to. The order of the walks is essential: all names
// are collected before a stream is judged, and all chains are followed before a block is. A name
// missing from the first set would cost a stream that is still in use.
Code scan_unreached(Eb& eb) {
  const char* place = "dep.scan_unreached";
  DepEnv& d = dep(eb);
  // The streams the events and tasks name.
  std::unordered_set<std::uint32_t> named;
  for (const OwnedRule& r : kOwned) {
    if (Code st = each_live(eb, r.type, place,
                            [&](Record& rec) {
                              for (const std::int32_t field : {r.stream_a, r.stream_b}) {
                                std::uint32_t id = 0;
                                if (Code st = get_uid(eb, &id, rec, field); st != 0) return trace(eb, st, place);
                                if (id != 0) named.insert(id);
                              }
                              return Code{0};
                            });
        st != 0)
      return st;
  }
  // A queued mail keeps its body, and the end of a foreign copy its item
  // list, in a stream of the request's until the daemon has carried it.
  if (Code st = each_live(eb, kRequestType, place,
                          [&](Record& rec) {
                            std::uint32_t code = 0, id = 0;
                            if (Code st = get_uid(eb, &code, rec, kRequestTrCode); st != 0)
                              return trace(eb, st, place);
                            // Which field holds the stream depends on the kind of request. Zero
                            // here means a kind that has none; it is not looked up as a field
                            // number.
                            const std::int32_t field = code == kMailMessagePost    ? kRequestData1
                                                       : code == kForeignerDeleted ? kRequestData3
                                                                                   : 0;
                            if (field == 0) return Code{0};
                            if (Code st = get_uid(eb, &id, rec, field); st != 0) return trace(eb, st, place);
                            if (id != 0) named.insert(id);
                            return Code{0};
                          });
      st != 0)
    return st;
  // A stream nothing names is reported, and in fix mode deleted; the blocks
  // of every stream kept are reached through its chain. The stream
  // operator's streams are the engine's own scratch, which it clears itself.
  const std::uint32_t op = xid(kStreamOpItem, eb.host_node_id);
  std::unordered_set<std::uint32_t> reached;
  if (Code st = each_live(eb, kStreamType, place,
                          [&](Record& stream) {
                            std::uint32_t id = 0, item = 0, node = 0, cur = 0;
                            for (const auto& [field, out] :
                                 {std::pair{kStreamIdField, &id}, std::pair{kStreamOwnerItem, &item},
                                  std::pair{kStreamOwnerNode, &node}, std::pair{kStreamFirst, &cur}}) {
                              if (Code st = get_uid(eb, out, stream, field); st != 0) return trace(eb, st, place);
                            }
                            if (xid(item, node) != op && named.count(id) == 0) {
                              if (Code st = report_rec(eb, ERR_DEPENDENCY, stream.dba, place,
                                                       "Stream %lu is named by no event or task.",
                                                       static_cast<unsigned long>(id));
                                  st != 0)
                                return st;
                              // Returning here leaves the chain unwalked, so its blocks are not
                              // marked as reached and the last walk deletes them. Without fix mode
                              // the walk goes on, and the blocks of the reported stream are not
                              // reported again one by one.
                              if (eb.params.fix) return trace(eb, delete_rec(eb, stream, true), place);
                            }
                            Record& block = *d.other;
                            // Stops at the end of the chain and at a block seen before, so a
                            // circular chain or two streams sharing a tail cannot keep the loop
                            // going. The links are read from the records themselves, not from the
                            // block indexes.
                            while (cur != 0 && reached.count(cur) == 0) {
                              const int f = static_cast<int>(dba_file(cur));
                              if (!is_block_file(f) || f >= eb.n_files || dba_slot(cur) == 0 ||
                                  dba_slot(cur) >= eb.filedata_tab[static_cast<std::size_t>(f)].nextslot)
                                break;
                              if (Code st = read_record(eb, block, cur); st != 0) return trace(eb, st, place);
                              const std::uint16_t type = id_type(block.id);
                              // The type comes from the block itself, so live_of_type here tests
                              // only that the record lies at its own address and is not deleted.
                              // The range test then makes sure that field 0 of that type is a
                              // link.
                              if (!live_of_type(block, type) || type < kFirstBlockType || type > kLastBlockType)
                                break;
                              reached.insert(cur);
                              if (Code st = get_uid(eb, &cur, block, type * kFieldsPerRecord); st != 0)
                                return trace(eb, st, place);
                            }
                            return Code{0};
                          });
      st != 0)
    return st;
  // A block no kept stream reaches (a chain cut behind it, its stream gone)
  // would stay allocated for ever.
  for (std::uint16_t type = kFirstBlockType; type <= kLastBlockType; ++type) {
    if (file_of_type(eb, type) < 0) continue;
    if (Code st = each_live(eb, type, place,
                            [&](Record& block) {
                              // Each block met on a chain was entered by its address, so one
                              // search settles it. The blocks behind a bad link were never entered
                              // and are dealt with here.
                              if (reached.count(block.dba) != 0) return Code{0};
                              if (Code st = report_rec(eb, ERR_DEPENDENCY, block.dba, place,
                                                       "Block %s is reached by no stream.",
                                                       dba_str(block.dba).c_str());
                                  st != 0)
                                return st;
                              return trace(eb, delete_rec(eb, block, true), place);
                            });
        st != 0)
      return st;
  }
  return 0;
}

// Compares a member record with the owners it is linked to. Identifying fields that are stored in
// both must agree; if they do not, the member hangs on the wrong owner and is marked. The deletion
// is left to the caller.
Code scan_mem_dep(Eb& eb, Record& mem, bool* remove) {
  const char* place = "dep.scan_mem_dep";
  *remove = false;
  const std::uint16_t type = id_type(mem.id);
  if (type >= eb.rec_tab.size()) return 0;
  const RecEnt& r = eb.rec_tab[type];
  Record& owner = *dep(eb).owner;
  // The second bound protects the fixed array of links in the record, should the dictionary list
  // more sets than a record can hold.
  for (std::size_t m = 0; m < r.members.size() && m < static_cast<std::size_t>(kMaxMembersPerRecord); ++m) {
    const MemEnt& me = eb.mem_tab[r.members[m]];
    const std::uint32_t ptr = mem.mems[m].owner;
    const std::uint32_t f = dba_file(ptr);
    // Pointers the structure checks have not accepted are theirs to mend.
    if (ptr == 0 || f >= eb.n_files || dba_slot(ptr) == 0 || dba_slot(ptr) >= eb.filedata_tab[f].nextslot)
      continue;
    std::span<const FieldPair> rule;
    if (me.set == kEventInstanceSet) rule = kEventInstance;
    else if (me.set == kInstanceAttendeeSet) rule = kInstanceAttendee;
    else if (me.set == kGroupMemberSet) rule = kGroupMember;
    else continue;
    if (Code st = read_record(eb, owner, ptr); st != 0) return trace(eb, st, place);
    // An owner that is deleted or of another type says nothing about the member's fields, so
    // comparing them would condemn the member for a fault of the link.
    if (id_deleted(owner.id) || id_type(owner.id) != me.owner) continue;
    bool equal = true;
    for (const FieldPair& p : rule) {
      if (Code st = comp_flds(eb, &equal, mem, p.mem, owner, p.owner, true); st != 0) return trace(eb, st, place);
      if (!equal) break;
    }
    if (!equal) {
      *remove = true;
      // Goes on to the next set, so that mismatches with other owners are reported in the same
      // pass.
      continue;
    }
    if (me.set != kEventInstanceSet) continue;
    // The instance counts its attendees; a wrong count is set right.
    const std::size_t pos = eb.set_tab[kEventInstanceSet].owner_pos;
    if (pos >= mem.sets.size()) continue;
    const std::uint32_t count = mem.sets[pos].count;
    if (Code st = comp_fld_num(eb, &equal, mem, kInstAttendeeCount, count, true); st != 0)
      return trace(eb, st, place);
    if (!equal) {
      if (Code st = set_field(eb, mem, kInstAttendeeCount, count); st != 0) return trace(eb, st, place);
    }
  }
  return 0;
}

// Reports the unique records of one file that no scanned record matched, and in fix mode creates
// them. It has to run after the records of that file went through scan_for_unique_rec, or records
// that exist would count as missing.
Code scan_unique_rec_found(Eb& eb, int file) {
  const char* place = "dep.scan_unique_rec_found";
  for (DurDesc& d : eb.dur_tab) {
    // Descriptors for foreign structures count only when those are scanned, the same test as in
    // the search. Otherwise they would never be marked as found and would be created here each
    // time.
    if (file_of_type(eb, d.rec_type) != file || !dur_applies(eb, d) || d.found != 0) continue;
    std::string text;
    dur_ident_text(eb, d, &text);
    if (Code st = report_file(eb, ERR_DEPENDENCY, file, place, "Unique record was not found: %s.", text.c_str());
        st != 0)
      return st;
    if (!eb.params.fix) continue;
    Record& rec = *dep(eb).other;
    if (Code st = make_new_rec(eb, rec, file, false); st != 0) return trace(eb, st, place);
    for (int i = 0; i < d.ident_count + d.verify_count; ++i) {
      // Runs through both entry lists with one counter. With 2 identifying and 3 verify entries, i
      // = 3 is the second verify entry. Setting both makes the new record pass the very check that
      // it was missing from.
      const int at = i < d.ident_count ? d.first_ident + i : d.first_verify + (i - d.ident_count);
      if (Code st = dur_set(eb, rec, eb.dur_src[static_cast<std::size_t>(at)], false); st != 0)
        return trace(eb, st, place);
    }
    if (Code st = write_back(eb, rec); st != 0) return trace(eb, st, place);
    // Marks the descriptor as met, so another call for the same file does not create the record
    // twice.
    d.found = 1;
    if (Code st = report_rec(eb, FIX_DEPENDENCY, rec.dba, place, "Created unique record with %s.", text.c_str());
        st != 0)
      return st;
  }
  return 0;
}

}  // namespace dbfix
