// Layout of a parsed schema into dictionary entries: record slots, the field
// table, keys, sets and the geometry of every file.
#include <algorithm>
#include <cstring>
#include <map>

#include "recorddb/schema.h"
#include "schema_model.h"

namespace rdb {

namespace schema {
namespace {

// Turns a parsed schema into dictionary tables: byte offsets within record slots, key and set
// entries, and the page geometry of each file. Names are first mapped to indexes, then the passes
// run in a fixed order. The record pass leaves pointer offsets, slot lengths and the longest key
// per key file in maps that the set and file passes read. The first fault fills the caller's error
// and ends the run. The image grows in a local object and is moved out on success, so a refused
// schema leaves the caller's image alone. The entry points at the end chain parser, layout and
// encoder.
constexpr long kMax16 = 32767;

// The default of 4 covers int, long, float and dbaddr ('i', 'l', 'f', 'd'). shape_of uses the
// result as the alignment too, so a type whose size and alignment differ cannot simply be added
// here. Groups must not reach this function; their size comes from their members.
int element_size(char type) {
  switch (type) {
    case 'c': return 1;
    case 's': return 2;
    case 'F': return 8;
    default: return 4;
  }
}

// Dimensions are filled from the front, so the first 0 ends the list: {3, 4, 0} gives 12, and a
// scalar's {0, 0, 0} gives 1.
long elements(const Field& f) {
  long n = 1;
  for (int d : f.dims) {
    if (d == 0) break;
    n *= d;
  }
  return n;
}

// Size and alignment of a field as a C structure member would have them.
struct Shape {
  long size = 0;
  long align = 1;
};

// Rounds up to a multiple of a, which must be above zero: align_up(5, 4) is (5 + 3) / 4 * 4 = 8,
// while align_up(8, 4) stays 8.
long align_up(long v, long a) { return (v + a - 1) / a * a; }

// Keeps references to the schema, the image and the error, so these must outlive the object. Use
// one object per run: run() resets the image, but not the maps or the key counter.
class Layout {
 public:
  Layout(const Schema& s, std::string_view source, DictImage& out, SchemaError& err)
      : s_(s), source_(source), d_(out), err_(err) {}

  bool run() {
    d_ = DictImage{};
    d_.page_size = static_cast<std::int16_t>(s_.page);
    for (std::size_t i = 0; i < s_.files.size(); ++i) file_index_[s_.files[i].name] = static_cast<int>(i);
    for (std::size_t i = 0; i < s_.records.size(); ++i) record_index_[s_.records[i].name] = static_cast<int>(i);
    // The file at the limit's own index is the first one too many, so the message points at its
    // line.
    if (s_.files.size() > static_cast<std::size_t>(kMaxFilesPerDatabase))
      return fail(s_.files[kMaxFilesPerDatabase].line, "more than 255 files");
    // The order is fixed: check_sets() vouches for names that later passes look up with at(),
    // records() supplies offsets and lengths to sets() and files(), and the last two judge the
    // finished tables. The && chain stops at the first failure, which keeps its message.
    return check_sets() && records() && sets() && files() && count_limits() && final_check();
  }

 private:
  bool fail(int line, const std::string& msg) {
    err_.source = std::string(source_);
    err_.line = line;
    err_.message = msg;
    return false;
  }

  // Also covers the records' own file names. Owners and members are checked here because records()
  // matches them by plain comparison and would pass over an unknown name in silence.
  bool check_sets() {
    int systems = 0;
    for (const Record& r : s_.records) {
      auto f = file_index_.find(r.file);
      if (f == file_index_.end()) return fail(r.line, "file \"" + r.file + "\" is not declared");
      if (s_.files[f->second].type != 'd') return fail(r.line, "file \"" + r.file + "\" is not a data file");
      // && skips the increment for ordinary records, so the count rises for system records alone.
      if (r.system && ++systems > 1) return fail(r.line, "a second system record");
    }
    for (const Set& s : s_.sets) {
      if (!record_index_.count(s.owner)) return fail(s.line, "owner \"" + s.owner + "\" is not a record");
      if (s.members.empty()) return fail(s.line, "set \"" + s.name + "\" has no member");
      for (const Member& m : s.members) {
        auto r = record_index_.find(m.record);
        if (r == record_index_.end()) return fail(m.line, "member \"" + m.record + "\" is not a record");
        // The system record may own sets but not belong to one.
        if (s_.records[r->second].system) return fail(m.line, "the system record cannot be a member");
        // Looks at the members before this one, so the second mention is the one reported.
        for (const Member* other = s.members.data(); other != &m; ++other)
          if (other->record == m.record) return fail(m.line, "\"" + m.record + "\" is a member twice");
        // Order and sort fields must agree both ways: each member of an ascending or descending
        // set brings its own sort fields, and a member of a first, last or next set brings none.
        const bool sorted = s.order == 'a' || s.order == 'd';
        if (sorted && m.sort.empty()) return fail(m.line, "a sorted set needs sort fields for each member");
        if (!sorted && !m.sort.empty()) return fail(m.line, "sort fields given for a set that is not sorted");
      }
    }
    return true;
  }

  // Lays out fields at natural alignment from `base` (relative to the data
  // area); returns the shape of the whole run.
  bool shape_of(const Field& f, Shape& out) {
    if (f.type != 'g') {
      const long size = element_size(f.type);
      out = {size * elements(f), size};
      return true;
    }
    Shape inner;
    std::vector<long> unused;
    if (!place(f.members, inner, unused)) return false;
    // Pads one group element to the group's alignment so that the following array elements stay
    // aligned too. A group of an int and a char has size 5 and alignment 4, so an element takes 8
    // bytes and a group[3] takes 24.
    const long element = align_up(inner.size, inner.align);
    out = {element * elements(f), inner.align};
    return true;
  }

  // Appends one offset per field, relative to the start of this run, and sets total to the
  // unpadded end and the strictest alignment. A char followed by an int gives offsets 0 and 4,
  // size 8 and alignment 4. Callers add the base and any tail padding.
  bool place(const std::vector<Field>& fields, Shape& total, std::vector<long>& offsets) {
    long off = 0;
    long align = 1;
    for (const Field& f : fields) {
      Shape sh;
      if (!shape_of(f, sh)) return false;
      off = align_up(off, sh.align);
      // An explicit offset may leave a gap but never move backwards or break alignment. After one
      // char, an int has its next free offset at 4: "at 2" is refused as an overlap, "at 6" as
      // unaligned, and "at 8" is taken.
      if (f.at >= 0) {
        if (f.at < off)
          return fail(f.line, "field \"" + f.name + "\" at " + std::to_string(f.at) +
                                  " overlaps what comes before it (the next free offset is " +
                                  std::to_string(off) + ")");
        if (f.at % sh.align != 0)
          return fail(f.line, "field \"" + f.name + "\" at " + std::to_string(f.at) + " is not aligned to " +
                                  std::to_string(sh.align) + " bytes");
        off = f.at;
      }
      offsets.push_back(off);
      off += sh.size;
      align = std::max(align, sh.align);
      // Checked after each field, so the run's size is known to fit 16 bits before it is used in
      // the layout of an enclosing group.
      if (off > kMax16) return fail(f.line, "record data longer than 32767 bytes");
    }
    total = {off, align};
    return true;
  }

  // One future field table entry. It points into the parsed schema, which stays unchanged during
  // layout.
  struct Pending {
    const Field* f;
    int record;
    long offset;  // in the slot
    bool member;
  };

  // Flattens fields, group members after their group, with slot offsets.
  bool flatten(const std::vector<Field>& fields, long base, int record, bool member, std::vector<Pending>& out) {
    Shape total;
    std::vector<long> offsets;
    // Offsets are computed per nesting level, and the recursion below passes the group's own slot
    // offset as the new base. For a group array, the members thus get the offsets they have in the
    // first element.
    if (!place(fields, total, offsets)) return false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      out.push_back({&fields[i], record, base + offsets[i], member});
      if (fields[i].type == 'g' && !flatten(fields[i].members, base + offsets[i], record, true, out)) return false;
    }
    return true;
  }

  // Writes *ok on failure only, so the caller must set it to true beforehand.
  int key_file_of(const std::string& name, int line, bool* ok) {
    auto f = file_index_.find(name);
    if (f == file_index_.end()) {
      *ok = fail(line, "key file \"" + name + "\" is not declared");
      return -1;
    }
    if (s_.files[f->second].type != 'k') {
      *ok = fail(line, "file \"" + name + "\" is not a key file");
      return -1;
    }
    return f->second;
  }

  // Descends into groups because their members can carry optional keys too. The total has to be
  // known before any offset is fixed, since the bitmap lies ahead of the data.
  static int count_optional(const std::vector<Field>& fields) {
    int n = 0;
    for (const Field& f : fields) n += (f.optional ? 1 : 0) + count_optional(f.members);
    return n;
  }

  // Fills the key part of an entry and numbers keys across the whole schema in the order they are
  // met. The length limit is tested first, so a refused key takes no number.
  bool add_key(FIELD_ENTRY& e, char key_type, const std::string& file, long length, int line,
               const std::string& name) {
    bool ok = true;
    const int kf = key_file_of(file, line, &ok);
    if (!ok) return false;
    if (length > kMaxKeyLength)
      return fail(line, "key \"" + name + "\" of " + std::to_string(length) + " bytes is longer than the " +
                            std::to_string(kMaxKeyLength) + " bytes a key slot holds");
    e.key_type = key_type;
    e.key_file = static_cast<std::int16_t>(kf);
    e.key_number = static_cast<std::int16_t>(key_number_++);
    // Remembers the longest key per key file, and its name for error messages, because files()
    // sizes the key slot from it. On equal lengths the first key stays the named one.
    if (!key_owner_.count(kf) || length > longest_key_[kf]) {
      longest_key_[kf] = length;
      key_owner_[kf] = name;
    }
    return true;
  }

  bool records() {
    for (std::size_t ri = 0; ri < s_.records.size(); ++ri) {
      const Record& r = s_.records[ri];
      const int rec = static_cast<int>(ri);
      const int optionals =
          count_optional(r.fields) + static_cast<int>(std::count_if(r.compounds.begin(), r.compounds.end(),
                                                                    [](const Compound& c) { return c.optional; }));
      if (optionals > kMaxOptionalKey) return fail(r.line, "more than 63 optional keys");
      // Record header, optional-key bitmap, set pointers, member pointers, data.
      long off = (r.timestamped ? 14 : 6) + (optionals + 7) / 8;
      // Pointer areas go in set declaration order, the owned sets first and the memberships after
      // them. A plain record without optional keys that owns one plain set and belongs to another
      // has set pointers at 6, member pointers at 18 and data at 30.
      for (std::size_t si = 0; si < s_.sets.size(); ++si) {
        if (s_.sets[si].owner != r.name) continue;
        set_ptr_[si] = off;
        off += s_.sets[si].timestamped ? 16 : 12;
      }
      for (std::size_t si = 0; si < s_.sets.size(); ++si)
        for (std::size_t mi = 0; mi < s_.sets[si].members.size(); ++mi) {
          if (s_.sets[si].members[mi].record != r.name) continue;
          member_ptr_[{si, mi}] = off;
          off += 12;
        }
      const long data_offset = off;
      std::vector<Pending> flat;
      if (!flatten(r.fields, data_offset, rec, false, flat)) return false;
      // flatten() yields offsets but not the total size, so the top level is placed once more to
      // get it.
      Shape total;
      std::vector<long> unused;
      if (!place(r.fields, total, unused)) return false;
      // Alignment counts from the start of the data area, not of the slot; data_offset itself is
      // not rounded. A char and an int in a plain record that takes part in no set give 6 + 8 =
      // 14.
      const long slot_length = data_offset + align_up(total.size, total.align);
      // The pointer offsets stored above lie below slot_length, so this test also covers their
      // later narrowing to 16 bits.
      if (slot_length > kMax16) return fail(r.line, "slot of record \"" + r.name + "\" longer than 32767 bytes");
      slot_length_[rec] = slot_length;

      RECORD_ENTRY re{};
      re.file = static_cast<std::int16_t>(file_index_.at(r.file));
      re.slot_length = static_cast<std::int16_t>(slot_length);
      re.data_offset = static_cast<std::int16_t>(data_offset);
      // Table indexes are narrowed before the table sizes are checked; count_limits() refuses the
      // image afterwards if a table grew past 32767 entries.
      re.first_field = static_cast<std::int16_t>(d_.fields.size());
      // Counts group members but not compound keys, whose entries follow the record's fields in
      // the table. The system record is marked by -1.
      re.field_count = r.system ? -1 : static_cast<std::int16_t>(flat.size());
      re.flags = (r.timestamped ? REC_TIMESTAMPED : 0) | (r.compounds.empty() ? 0 : REC_COMPOUND_KEYS);
      d_.records.push_back(re);
      d_.record_names.push_back(r.name);

      std::map<std::string, int>& names = field_index_[rec];
      // Numbers start at 1 because of the pre-increment, which leaves 0 for "not optional". Fields
      // are numbered first and compound keys carry on from there.
      int optional_number = 0;
      for (const Pending& p : flat) {
        const Field& f = *p.f;
        Shape sh;
        // The result can be ignored: flatten() has already placed this field and its members
        // without a fault.
        shape_of(f, sh);
        FIELD_ENTRY fe{};
        fe.key_type = 'n';
        fe.type = f.type;
        fe.length = static_cast<std::int16_t>(sh.size);
        for (int k = 0; k < 3; ++k) fe.dims[k] = static_cast<std::int16_t>(f.dims[k]);
        fe.offset = static_cast<std::int16_t>(p.offset);
        fe.record = static_cast<std::int16_t>(rec);
        fe.flags = (p.member ? FLD_GROUP_MEMBER : 0) | (f.is_unsigned ? FLD_UNSIGNED : 0);
        if (f.key_type != 'n') {
          if (!add_key(fe, f.key_type, f.key_file, sh.size, f.line, f.name)) return false;
          if (f.optional) fe.flags |= static_cast<std::uint16_t>(++optional_number << kOptKeyShift);
        }
        // Names are unique within a record, group members included, because the parser refuses
        // repeats; otherwise a later field would replace an earlier one here. Compound keys are
        // not entered, so they cannot serve as components.
        names[f.name] = static_cast<int>(d_.fields.size());
        d_.fields.push_back(fe);
        d_.field_names.push_back(f.name);
      }
      for (const Compound& c : r.compounds) {
        if (c.components.empty()) return fail(c.line, "compound key \"" + c.name + "\" has no component");
        FIELD_ENTRY fe{};
        fe.type = 'k';
        // For a compound key, offset is not a byte position but the index of its first component
        // in the key table.
        fe.offset = static_cast<std::int16_t>(d_.keys.size());
        fe.record = static_cast<std::int16_t>(rec);
        // The index this compound will get when it is pushed below. No field may be added in
        // between, or its components would refer to the wrong entry.
        const int index = static_cast<int>(d_.fields.size());
        long position = 0;
        for (const Component& comp : c.components) {
          auto it = names.find(comp.field);
          if (it == names.end())
            return fail(comp.line, "\"" + comp.field + "\" is not a field of record \"" + r.name + "\"");
          for (const KEY_ENTRY& k : d_.keys)
            if (k.compound == index && k.component == it->second)
              return fail(comp.line, "\"" + comp.field + "\" is a component twice");
          KEY_ENTRY ke{};
          ke.compound = static_cast<std::int16_t>(index);
          ke.component = static_cast<std::int16_t>(it->second);
          // Position is the component's byte offset in the assembled key: components of 4 and 20
          // bytes sit at 0 and 4 and make a key of 24. The clamp keeps an oversized sum within 16
          // bits until add_key refuses it.
          ke.position = static_cast<std::int16_t>(std::min(position, kMax16));
          ke.order = static_cast<std::int16_t>(static_cast<unsigned char>(comp.order));
          d_.keys.push_back(ke);
          position += d_.fields[it->second].length;
          if (position > kMaxKeyLength) break;  // refused by add_key below
        }
        fe.length = static_cast<std::int16_t>(std::min(position, kMax16));
        // Gets the unclamped sum, so the length test sees the real excess.
        if (!add_key(fe, c.key_type, c.key_file, position, c.line, c.name)) return false;
        if (c.optional) fe.flags |= static_cast<std::uint16_t>(++optional_number << kOptKeyShift);
        d_.fields.push_back(fe);
        d_.field_names.push_back(c.name);
      }
    }
    return true;
  }

  // Needs records() to have run, since pointer offsets and field indexes come from its maps.
  // Members and sort fields are appended set by set, so a first index and a count describe each
  // run.
  bool sets() {
    for (std::size_t si = 0; si < s_.sets.size(); ++si) {
      const Set& s = s_.sets[si];
      SET_ENTRY se{};
      se.order = static_cast<std::int16_t>(static_cast<unsigned char>(s.order));
      se.owner = static_cast<std::int16_t>(record_index_.at(s.owner));
      se.pointer_offset = static_cast<std::int16_t>(set_ptr_.at(si));
      se.first_member = static_cast<std::int16_t>(d_.members.size());
      se.member_count = static_cast<std::int16_t>(s.members.size());
      se.flags = s.timestamped ? SET_TIMESTAMPED : 0;
      d_.sets.push_back(se);
      d_.set_names.push_back(s.name);
      for (std::size_t mi = 0; mi < s.members.size(); ++mi) {
        const Member& m = s.members[mi];
        const int rec = record_index_.at(m.record);
        MEMBER_ENTRY me{};
        me.record = static_cast<std::int16_t>(rec);
        me.pointer_offset = static_cast<std::int16_t>(member_ptr_.at({si, mi}));
        me.first_sort = static_cast<std::int16_t>(d_.sorts.size());
        me.sort_count = static_cast<std::int16_t>(m.sort.size());
        d_.members.push_back(me);
        for (const std::string& name : m.sort) {
          auto it = field_index_[rec].find(name);
          if (it == field_index_[rec].end())
            return fail(m.line, "sort field \"" + name + "\" is not a field of record \"" + m.record + "\"");
          if (d_.fields[it->second].type == 'k')
            return fail(m.line, "sort field \"" + name + "\" is a compound key");
          // Marks the field entry that records() already stored, so the flag can be set more than
          // once when several sets sort by the same field.
          d_.fields[it->second].flags |= FLD_SORT;
          d_.sorts.push_back({static_cast<std::int16_t>(it->second), static_cast<std::int16_t>(si)});
        }
      }
    }
    return true;
  }

  bool files() {
    for (std::size_t fi = 0; fi < s_.files.size(); ++fi) {
      const File& f = s_.files[fi];
      FILE_ENTRY fe{};
      // Relies on the parser having limited the name to less than kFileNameSize; the zeroed entry
      // supplies the terminator.
      std::memcpy(fe.name, f.name.data(), f.name.size());
      fe.handle = -1;
      fe.status = 'c';
      fe.type = f.type;
      fe.flags = f.is_static ? FILE_STATIC : 0;
      // A file may have smaller pages than the schema's page size, but not larger ones.
      const long page = f.page ? f.page : s_.page;
      if (page > s_.page)
        return fail(f.line, "page size " + std::to_string(page) + " is larger than the schema's page size " +
                                std::to_string(s_.page));
      if (page < kPageZeroSize) return fail(f.line, "page size below 12 bytes");
      const bool data = f.type == 'd';
      const long overhead = data ? kDataPageOverhead : kKeyPageOverhead;
      // The slot must hold the largest record of a data file, or the longest key plus the slot
      // overhead of a key file. It stays 0 when nothing is stored there, and then an explicit
      // slotsize is required.
      long needed = 0;
      std::string why;
      if (data) {
        for (std::size_t r = 0; r < s_.records.size(); ++r)
          if (s_.records[r].file == f.name && slot_length_[static_cast<int>(r)] > needed) {
            needed = slot_length_[static_cast<int>(r)];
            why = "record \"" + s_.records[r].name + "\"";
          }
      } else if (longest_key_.count(static_cast<int>(fi))) {
        needed = kKeySlotOverhead + longest_key_[static_cast<int>(fi)];
        why = "key \"" + key_owner_[static_cast<int>(fi)] + "\"";
      }
      if (needed == 0 && f.slot_size == 0)
        return fail(f.line,
                    std::string(data ? "no record type is stored in data file" : "no key is stored in key file") +
                        " \"" + f.name + "\" and no slotsize is given");
      const long slot = f.slot_size ? f.slot_size : needed;
      if (slot < needed)
        return fail(f.line, "slotsize " + std::to_string(slot) + " is smaller than the " + std::to_string(needed) +
                                " bytes " + why + " needs");
      if (data && slot < 6) return fail(f.line, "a data slot needs at least 6 bytes");
      if (!data && (slot <= kKeySlotOverhead || slot > kMaxKeySlot))
        return fail(f.line, "a key slot holds 11 to 256 bytes, not " + std::to_string(slot));
      // Integer division drops the unusable tail: 1000 usable bytes and slots of 300 give 3 slots,
      // with 100 bytes left over.
      const long fit = (page - overhead) / slot;
      const long minimum = data ? 1 : kMinKeySlotsPerPage;
      if (fit < minimum)
        return fail(f.line, "a page of " + std::to_string(page) + " bytes holds " + std::to_string(fit) +
                                " slots of " + std::to_string(slot) + " bytes" +
                                (why.empty() ? std::string() : " (" + why + ")") + "; at least " +
                                std::to_string(minimum) + " needed");
      // An explicit count may use less of the page than fits, but not fall below the minimum; 0
      // means it was not given.
      if (f.slots != 0 && (f.slots > fit || f.slots < minimum))
        return fail(f.line, "slots " + std::to_string(f.slots) + " outside " + std::to_string(minimum) + " .. " +
                                std::to_string(fit) + " for this page and slot size");
      fe.page_size = static_cast<std::int16_t>(page);
      fe.slot_size = static_cast<std::int16_t>(slot);
      fe.slots_per_page = static_cast<std::int16_t>(f.slots ? f.slots : fit);
      d_.files.push_back(fe);
    }
    return true;
  }

  bool count_limits() {
    if (d_.fields.size() > kMax16 || d_.records.size() > kMax16 || d_.sets.size() > kMax16 ||
        d_.members.size() > kMax16 || d_.sorts.size() > kMax16 || d_.keys.size() > kMax16)
      return fail(0, "more than 32767 entries in a table");
    return true;
  }

  bool final_check() {
    std::string detail;
    if (dict_check(d_, &detail) != 0) return fail(0, "the dictionary fails its own check: " + detail);
    return true;
  }

  const Schema& s_;
  std::string_view source_;
  DictImage& d_;
  SchemaError& err_;
  std::map<std::string, int> file_index_;
  std::map<std::string, int> record_index_;
  std::map<int, std::map<std::string, int>> field_index_;  // per record: name -> field table index
  std::map<std::size_t, long> set_ptr_;
  // Keyed by set index and member index, because a record can belong to several sets and needs a
  // separate pointer area in each.
  std::map<std::pair<std::size_t, std::size_t>, long> member_ptr_;
  std::map<int, long> slot_length_;
  std::map<int, long> longest_key_;
  std::map<int, std::string> key_owner_;
  int key_number_ = 0;
};

}  // namespace

// The schema must come from parse(): name lengths and unique names are taken for granted here.
bool layout(const Schema& schema, std::string_view source, DictImage& out, SchemaError& err) {
  DictImage image;
  Layout l(schema, source, image, err);
  if (!l.run()) return false;
  out = std::move(image);
  return true;
}

}  // namespace schema

std::string SchemaError::text() const {
  return line > 0 ? source + ":" + std::to_string(line) + ": " + message : source + ": " + message;
}

bool schema_compile(std::string_view text, std::string_view source, DictImage& out, SchemaError& err) {
  schema::Schema s;
  return schema::parse(text, source, s, err) && schema::layout(s, source, out, err);
}

}  // namespace rdb

// On failure only the error text is written and the dictionary keeps its contents; on success the
// error text is not touched.
bool db_compile_schema(std::string_view text, std::string_view source, std::vector<std::byte>& dictionary,
                       std::string& error) {
  rdb::DictImage image;
  rdb::SchemaError err;
  if (!rdb::schema_compile(text, source, image, err)) {
    error = err.text();
    return false;
  }
  dictionary = rdb::dict_encode(image);
  return true;
}
