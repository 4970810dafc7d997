// The host node and remote node pass: the host node record against a
// suggested id and version, and the remote node records exported to,
// compared with, or imported from "remotenode.ini".
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/profile.h"
#include "dbfix/check.h"
#include "dbfix/dbio.h"
#include "dbfix/err.h"
#include "dbfix/fix.h"
#include "dbfix/frame.h"
#include "dbfix/genio.h"
#include "dbfix/lib.h"
#include "dbfix/msg.h"
#include "dbfix/passes.h"
#include "pl/fs.h"

namespace dbfix {
namespace {

constexpr const char* kIniPath = "remotenode.ini";
constexpr int kHostFile = 1;
constexpr int kRemoteFile = 27;
constexpr std::uint16_t kRemoteType = 11;
constexpr std::int32_t kHostIdField = 16000;
constexpr std::int32_t kHostVersionField = 16001;
// Field numbers are the record type times kFieldsPerRecord plus the field's position, so type 11
// starts at 11000 and its field 16 is 11016.
constexpr std::int32_t kRemoteIdField = 11000;
constexpr std::int32_t kAccessField = 11016;
constexpr std::int32_t kEngineField = 11019;
constexpr std::uint32_t kAccessMethod = 2;
constexpr const char* kEngineText = "kaleng";
constexpr std::uint32_t kProfileText = 1024;
constexpr int kFieldsPerRecord = 1000;
// Type code 0 covers both texts and single bytes, told apart by length; codes 1 to kLastIntType
// are integers.
constexpr std::uint8_t kCharType = 0;
constexpr std::uint8_t kLastIntType = 3;

// What the command line asked for. The parser fills it and the scans only read it. host_id and
// host_version mean something only when host is set.
struct NodePass {
  bool host = false, compare = false, do_export = false, do_import = false;
  std::uint32_t host_id = 0;
  std::string host_version;
};

std::string syntax_text(const std::string& p) {
  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "%s -h\n%s -v\n%s [-vb#] [-d[#]] [-f] -host <host id> <version>\n%s [-vb#] [-d[#]] -crn\n%s "
                "[-vb#] [-d[#]] -ern\n%s [-vb#] [-d[#]] -f -irn\n",
                p.c_str(), p.c_str(), p.c_str(), p.c_str(), p.c_str(), p.c_str());
  return buf;
}

std::string usage_text() {
  char buf[2048];
  std::snprintf(
      buf, sizeof buf,
      "Hostnode record checking utility\n\n  -h        Help:  output this table.\n\n  -v        Version.\n\n "
      " -vb#      Verbosity (#:%d..%d)\n\n  -d[#]     Debug: Turn on debug mode (with optional levels "
      "%d..%d.\n\n  -f        Attempt to fix all files or those specified.\n\n  -host     Suggest a Host "
      "Node Id and Version for verification or fixing.\n\n  -crn      Compare remote node ini file to "
      "remote node data file.\n\n  -ern      Export all Remote Node info to an ini file (check mode "
      "only).\n\n  -irn      Import remote node ini file to the Remote Node record file,\n            "
      "overwriting existing Remote Node info (fix mode only).\n\n",
      0, 2, 1, 2);
  return buf;
}

// Rejects null and empty words as well, so a sign, a space or a prefix never reaches the number
// parser.
bool all_digits(const char* s) {
  if (s == nullptr || *s == '\0') return false;
  for (; *s != '\0'; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Turns the arguments into a NodePass. Export is refused in fix mode and import outside it, so the
// two can never be set together, while compare may go with either. Plain words are errors, because
// this pass takes no file names.
Code parse_args_chknode(Eb& eb, NodePass& np) {
  const char* place = "chknode.parse_args_chknode";
  Params& p = eb.params;
  for (int i = 1; i < p.argc; ++i) {
    const char* a = p.argv[i];
    if (a == nullptr || a[0] == '\0') continue;
    const std::string w = a;
    if (w == "-host") {
      // Both the id and the version must follow, so two more words are needed after this one.
      if (i + 2 >= p.argc || p.argv[i + 1] == nullptr || p.argv[i + 2] == nullptr)
        return report_plain(eb, CMD_TOO_FEW, place, "%s", "");
      if (!all_digits(p.argv[i + 1])) return report_plain(eb, CMD_BAD_VALUE, place, "%s", p.argv[i + 1]);
      std::uint32_t id = 0;
      if (parse_uint(&id, p.argv[i + 1], "") == nullptr)
        return report_plain(eb, CMD_BAD_VALUE, place, "%s", p.argv[i + 1]);
      np.host = true;
      np.host_id = id;
      np.host_version = p.argv[i + 2];
      // Steps over the two words just used; the loop's own increment then moves to the next
      // option.
      i += 2;
    } else if (w.rfind("-c", 0) == 0) {
      if (w == "-crn") np.compare = true;
    } else if (w == "-ern") {
      if (p.fix) return report_plain(eb, CMD_BAD_ARGUMENT, place, "%s", a);
      np.do_export = true;
    } else if (w == "-irn") {
      if (!p.fix) return report_plain(eb, CMD_BAD_ARGUMENT, place, "%s", a);
      np.do_import = true;
    } else if (a[0] == '-') {
      return report_plain(eb, CMD_BAD_ARGUMENT, place, "%s", a);
    } else {
      return report_plain(eb, CMD_BAD_VALUE, place, "%s", a);
    }
  }
  return 0;
}

// Reads a field as text, and gives "" when the read fails. The buffer is zeroed and one byte
// longer than the read, and strnlen stops at length, so a text that fills its field without a
// terminator still ends correctly.
std::string field_text(Eb& eb, const Record& rec, std::int32_t field, std::size_t length) {
  std::vector<char> buf(MAX_DATA_SIZE + 1, '\0');
  if (get_data(eb, buf.data(), MAX_DATA_SIZE, rec, field) != 0) return "";
  return std::string(buf.data(), strnlen(buf.data(), length));
}

// Prints the host node's current id and version on any run. With -host it also checks the shape of
// the file, applies the fix if asked, and compares the record with the given values.
Code scan_hostnode(Eb& eb, const NodePass& np) {
  const char* place = "chknode.scan_hostnode";
  auto rec = std::make_unique<Record>();
  // The host node is always slot 1 of its file, and it is read before the sizes are looked at.
  if (Code st = read_record(eb, *rec, make_dba(kHostFile, 1)); st != 0) return trace(eb, st, place);
  const FileData& fd = eb.filedata_tab[kHostFile];
  Code st = 0;
  if (np.host) {
    print_msg(&eb, 1, "%s\nScanning Hostnode Record (File #%d %s)\n", dash_line().c_str(), kHostFile,
              eb.file_tab[kHostFile].name.c_str());
    // nextslot is one past the last record and the page count includes page zero, so one is taken
    // off both. Being signed, the results may become -1 for an empty file, which the next test
    // catches.
    const long used = static_cast<long>(fd.nextslot) - 1, pages = static_cast<long>(fd.pages) - 1;
    // Neither an empty file nor one with several records can be handled here, so the finding is
    // followed by a stop code.
    if (used < 1 || pages < 1) {
      if ((st = report_file(eb, ERR_HOSTNODE_EMPTY, kHostFile, place, "%s", "")) != 0) return st;
      return report_plain(eb, STOP_NEXTSLOT, place, "%s", "");
    }
    if (used > 1) {
      if ((st = report_file(eb, ERR_HOSTNODE_MORE, kHostFile, place, "%s", "")) != 0) return st;
      return report_plain(eb, STOP_NEXTSLOT, place, "%s", "");
    }
    // A deleted record is reported like an empty file, but the pass goes on if report_file returns
    // 0, so that a fix can still be made.
    if (id_deleted(rec->id)) {
      if ((st = report_file(eb, ERR_HOSTNODE_EMPTY, kHostFile, place, "%s", "")) != 0) return st;
    }
    if (eb.params.fix) {
      if ((st = fix_hostnode(eb, np.host_id, np.host_version.c_str())) != 0) return st;
      // The buffer holds the record as it was before the fix. It is read again so that the
      // comparison below sees the stored result.
      if ((st = read_record(eb, *rec, make_dba(kHostFile, 1))) != 0) return trace(eb, st, place);
    }
  }
  std::uint32_t id = 0;
  if ((st = get_uid(eb, &id, *rec, kHostIdField)) != 0) return trace(eb, st, place);
  // The id is taken from the low 16 bits; whatever else the 32-bit value carries would spoil the
  // comparison.
  id &= 0xFFFF;
  const std::string version = field_text(eb, *rec, kHostVersionField, MAX_DATA_SIZE);
  print_msg(&eb, 1, "* Current Hostnode Id:      %ld", static_cast<long>(id));
  print_msg(&eb, 1, "* Current Hostnode Version: %s", version.c_str());
  if (np.host) {
    if (id == np.host_id) {
      print_msg(&eb, 1, "* Hostnode id is equal to the given id.");
    } else if ((st = report_rec(eb, ERR_HOSTNODE_ID, rec->dba, place, "%ld", static_cast<long>(np.host_id))) !=
               0) {
      return st;
    }
    if (version == np.host_version) {
      print_msg(&eb, 1, "* Hostnode version is equal to the given version.");
    } else if (version.empty()) {
      if ((st = report_rec(eb, ERR_HOSTNODE_VERSION, rec->dba, place, "%s", np.host_version.c_str())) != 0)
        return st;
    }
  }
  ++eb.count.files;
  return 0;
}

// The fields of a remote node record other than its id, in field order.
std::vector<const FieldEnt*> remote_fields(const Eb& eb, std::vector<std::int32_t>* numbers) {
  // out and numbers grow in step, so the same index gives a field and its number. The pointers
  // lead into eb.field_tab and hold only as long as that table is not resized.
  std::vector<const FieldEnt*> out;
  if (kRemoteType >= eb.rec_tab.size()) return out;
  const RecEnt& r = eb.rec_tab[kRemoteType];
  // Starts at 1 to pass over the id, which callers handle separately as the section name.
  for (std::uint16_t k = 1; k < r.field_count; ++k) {
    const std::size_t i = static_cast<std::size_t>(r.first_field) + k;
    // Guards against a record entry that claims more fields than the table has.
    if (i >= eb.field_tab.size()) break;
    out.push_back(&eb.field_tab[i]);
    numbers->push_back(kRemoteType * kFieldsPerRecord + k);
  }
  return out;
}

// These three tests do not overlap. A field that matches none of them is left out by the export,
// the comparison and the import alike.
bool is_text(const FieldEnt& f) { return f.type_code == kCharType && f.length >= 2; }
bool is_byte(const FieldEnt& f) { return f.type_code == kCharType && f.length == 1; }
bool is_int(const FieldEnt& f) { return f.type_code >= 1 && f.type_code <= kLastIntType; }

// A text as the profile reader reads it back inside quotes.
std::string quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The backslash needs escaping as well as the quote, since otherwise a backslash in the data
    // would read back as the start of an escape.
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

// Writes one section per live remote node record, named by its id, with one line per field that is
// not empty or zero. The text is built in memory and the file opened last, so a record that cannot
// be read leaves an existing ini file as it was.
Code export_remote_node(Eb& eb, const char* path) {
  const char* place = "chknode.export_remote_node";
  print_msg(&eb, 1, "* Exporting %s to %s.\n", eb.file_tab[kRemoteFile].name.c_str(), path);
  std::vector<std::int32_t> nums;
  const std::vector<const FieldEnt*> fields = remote_fields(eb, &nums);
  std::string out;
  auto rec = std::make_unique<Record>();
  const std::uint32_t next = eb.filedata_tab[kRemoteFile].nextslot;
  char line[kProfileText * 2 + 256];
  for (std::uint32_t s = 1; s < next && s <= RNO_MASK; ++s) {
    if (Code st = read_record(eb, *rec, make_dba(kRemoteFile, s)); st != 0) return trace(eb, st, place);
    bool null = false;
    if (Code st = record_is_null(eb, &null, *rec); st != 0) return st;
    // Null and deleted slots are passed over, as are records of another type.
    if (null || id_deleted(rec->id) || id_type(rec->id) != kRemoteType) continue;
    std::uint32_t id = 0;
    if (Code st = get_uid(eb, &id, *rec, kRemoteIdField); st != 0) return trace(eb, st, place);
    std::snprintf(line, sizeof line, "[%d]\n", static_cast<int>(id));
    out += line;
    for (std::size_t k = 0; k < fields.size(); ++k) {
      const FieldEnt& f = *fields[k];
      if (is_text(f)) {
        const std::string t = field_text(eb, *rec, nums[k], f.length);
        // Empty texts and zero numbers are left out. read_value gives "" or 0 for a missing key,
        // so reading the file back yields the same value.
        if (t.empty()) continue;
        out += f.name + " = \"" + quoted(t) + "\"\n";
      } else if (is_byte(f)) {
        std::uint32_t v = 0;
        if (Code st = get_uid(eb, &v, *rec, nums[k]); st != 0) return trace(eb, st, place);
        if ((v & 0xFF) == 0) continue;
        // A byte is written as a signed number, so 0xFF appears as -1.
        std::snprintf(line, sizeof line, "%s = %d\n", f.name.c_str(),
                      static_cast<int>(static_cast<std::int8_t>(v)));
        out += line;
      } else if (is_int(f)) {
        std::uint32_t v = 0;
        if (Code st = get_uid(eb, &v, *rec, nums[k]); st != 0) return trace(eb, st, place);
        // Keeps just the bits that belong to a short field: 8 for a length of 1, otherwise 16.
        // Without this, a neighbour's bytes in the 32-bit value could show up in the number.
        if (f.length < 4) v &= f.length == 1 ? 0xFFu : 0xFFFFu;
        if (v == 0) continue;
        std::snprintf(line, sizeof line, "%s = %ld\n", f.name.c_str(), static_cast<long>(v));
        out += line;
      }
    }
    out += "\n";
  }
  pl::File file;
  // kCreateAlways replaces the old contents. A failed open and a failed write are reported with
  // the same code.
  if (!file.open(path, pl::kReadWrite, pl::kShareAll, pl::Disposition::kCreateAlways) ||
      !file.write(std::as_bytes(std::span<const char>(out.data(), out.size()))))
    return report_plain(eb, IO_OPEN_FILE, place, "%s.  errno==%s.", path, sys_error_text().c_str());
  return 0;
}

// Reads one field's value from the section; a missing key gives 0 or "".
Code read_value(Eb& eb, const char* path, const std::string& section, const FieldEnt& f, std::uint32_t* num,
                std::string* text, const char* place, const char* form) {
  // Only one output is set: *text for a text field, *num for the others. form must take three
  // strings, in the order section, key and error text.
  MV_Status st = 0;
  if (is_text(f)) {
    std::vector<char> buf(kProfileText, '\0');
    st = MV_GetProfileStr(path, section.c_str(), f.name.c_str(), buf.data(), kProfileText, "");
    // A key or section that does not exist is not an error, as the default then stands.
    if (st != 0 && st != PROFILE_NO_KEY && st != PROFILE_NO_SECTION) {
      return report_plain(eb, IO_PROFILE_STR, place, form, section.c_str(), f.name.c_str(),
                          profile_error_text(st, path, section.c_str()).c_str());
    }
    *text = std::string(buf.data(), strnlen(buf.data(), kProfileText));
    return 0;
  }
  st = MV_GetProfileU32(path, section.c_str(), f.name.c_str(), num, 0);
  if (st != 0 && st != PROFILE_NO_KEY && st != PROFILE_NO_SECTION) {
    *num = 0;
    return report_plain(eb, IO_PROFILE_U32, place, form, section.c_str(), f.name.c_str(),
                        profile_error_text(st, path, section.c_str()).c_str());
  }
  return 0;
}

// Compares the ini file and the remote node file in both directions. The first loop takes the
// records and looks for their sections, then compares field by field. The second reports sections
// that no record claimed. Nothing is written to either file.
Code check_remote_node(Eb& eb, const char* path) {
  const char* place = "chknode.check_remote_node";
  // Having no ini file is a normal case: the comparison is skipped and the pass succeeds.
  if (check_file_exists(path) == 0) {
    print_msg(&eb, 1, "* Remote node ini file not found.  Skipping ini comparison check");
    return 0;
  }
  std::vector<std::uint32_t> nodes;
  std::uint16_t count = 0;
  if (Code st = make_nlist(eb, &nodes, &count, path); st != 0) return st;
  // Runs parallel to nodes and marks the sections that a record has matched.
  std::vector<bool> found(count, false);
  std::vector<std::int32_t> nums;
  const std::vector<const FieldEnt*> fields = remote_fields(eb, &nums);
  auto rec = std::make_unique<Record>();
  const std::uint32_t next = eb.filedata_tab[kRemoteFile].nextslot;
  for (std::uint32_t s = 1; s < next && s <= RNO_MASK; ++s) {
    if (Code st = read_record(eb, *rec, make_dba(kRemoteFile, s)); st != 0) return trace(eb, st, place);
    bool null = false;
    if (Code st = record_is_null(eb, &null, *rec); st != 0) return st;
    if (null || id_deleted(rec->id) || id_type(rec->id) != kRemoteType) continue;
    std::uint32_t id = 0;
    if (Code st = get_uid(eb, &id, *rec, kRemoteIdField); st != 0) return trace(eb, st, place);
    print_msg(&eb, 1, "* Checking node [%d]\n", static_cast<int>(id));
    // A remote node may not carry the id of the host node itself. After the report the record is
    // still compared as usual.
    if (id == eb.host_node_id) {
      if (Code st = report_rec(eb, ERR_REMOTE_NODE_FILE, rec->dba, place, "Remotenode == Hostnode ID:%ld",
                               static_cast<long>(id));
          st != 0)
        return st;
    }
    // count is one past the last index, so it serves as the mark for "not found".
    std::size_t at = count;
    for (std::size_t i = 0; i < count; ++i)
      if (nodes[i] == id) at = i;
    if (at == count) {
      if (Code st = report_rec(eb, ERR_REMOTE_NODE_FILE, rec->dba, place, "Node ID: %d not found in ini file.\n",
                               static_cast<int>(id));
          st != 0)
        return st;
      // Without a section there is nothing to compare, and reading the fields would only give
      // defaults.
      continue;
    }
    found[at] = true;
    const std::string section = std::to_string(id);
    for (std::size_t k = 0; k < fields.size(); ++k) {
      const FieldEnt& f = *fields[k];
      if (!is_text(f) && !is_byte(f) && !is_int(f)) continue;
      std::uint32_t num = 0;
      std::string text;
      if (Code st = read_value(eb, path, section, f, &num, &text, place, "Node:[%s]  Keyword:%s  %s"); st != 0)
        return st;
      Code st = 0;
      if (is_text(f)) {
        const std::string stored = field_text(eb, *rec, nums[k], f.length);
        // The stored text is limited to its field's length but the ini text is not, so an ini
        // value too long for the field shows up as a difference.
        if (stored != text)
          st = report_rec(eb, ERR_REMOTE_NODE_FILE, rec->dba, place, "Node:[%s]  %s:\"%s\"   Expected val:\"%s\".",
                          section.c_str(), f.name.c_str(), stored.c_str(), text.c_str());
      } else {
        std::uint32_t v = 0;
        if (Code c = get_uid(eb, &v, *rec, nums[k]); c != 0) return trace(eb, c, place);
        if (is_byte(f)) {
          // Both sides are narrowed to signed 8 bits, so 255 and -1 count as the same value.
          const int a = static_cast<std::int8_t>(v), b = static_cast<std::int8_t>(num);
          if (a != b)
            st = report_rec(eb, ERR_REMOTE_NODE_FILE, rec->dba, place, "Node:[%s]  %s:%d   Expected val:%d.",
                            section.c_str(), f.name.c_str(), a, b);
        } else {
          // The record side is cut to the field's width before the comparison, as in the export;
          // the ini value is not, so 65537 for a two-byte field is reported rather than taken as
          // 1.
          if (f.length < 4) v &= f.length == 1 ? 0xFFu : 0xFFFFu;
          if (v != num)
            st = report_rec(eb, ERR_REMOTE_NODE_FILE, rec->dba, place, "Node:[%s]  %s:%d   Expected val:%d.",
                            section.c_str(), f.name.c_str(), static_cast<int>(v), static_cast<int>(num));
        }
      }
      if (st != 0) return st;
    }
  }
  // What is left unmarked exists in the ini file but has no live record.
  for (std::size_t i = 0; i < count; ++i) {
    if (found[i]) continue;
    if (Code st = report_file(eb, ERR_REMOTE_NODE_FILE, kRemoteFile, place,
                              "Node not found in file.  Expected Node:%d\n", static_cast<int>(nodes[i]));
        st != 0)
      return st;
  }
  ++eb.count.files;
  return 0;
}

// One section's values, read and checked before any record is written.
struct Section {
  std::uint32_t id = 0;
  // Both vectors have one entry per field, in the order of remote_fields. A text field uses texts
  // and the others use nums; the unused entry keeps its default.
  std::vector<std::uint32_t> nums;
  std::vector<std::string> texts;
};

// Fills one Section from the ini file without touching any record. The first unreadable or refused
// value ends it with an error code, which lets the import stop before it writes.
Code read_section(Eb& eb, const char* path, std::uint32_t id, const std::vector<const FieldEnt*>& fields,
                  const std::vector<std::int32_t>& numbers, Section* s) {
  const char* place = "fix.import_remote_node";
  s->id = id;
  const std::string section = std::to_string(id);
  // Sized up front so that a skipped field still has an entry and the indexes stay in line with
  // fields.
  s->nums.assign(fields.size(), 0);
  s->texts.assign(fields.size(), "");
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const FieldEnt& f = *fields[k];
    if (!is_text(f) && !is_byte(f) && !is_int(f)) continue;
    if (Code st =
            read_value(eb, path, section, f, &s->nums[k], &s->texts[k], place, "Section:[%s]  Keyword:%s  %s");
        st != 0)
      return st;
    // The access method must be kAccessMethod. A section without the key reads as 0 and is refused
    // too, so the key is in effect required.
    if (numbers[k] == kAccessField && s->nums[k] != kAccessMethod)
      return report_plain(eb, IO_INI_VALUE, place, "Node:[%s],  RN_ACCESSMETHOD = %ld -- should be %d.",
                          section.c_str(), static_cast<long>(s->nums[k]), static_cast<int>(kAccessMethod));
    // The same goes for the engine text: a missing key reads as "" and does not match.
    if (numbers[k] == kEngineField && s->texts[k] != kEngineText)
      return report_plain(eb, IO_INI_VALUE, place, "Node:[%s]  RN_ACCESSMETHOD = \"%s\" -- should be \"%s\".",
                          section.c_str(), s->texts[k].c_str(), kEngineText);
  }
  return 0;
}

// Replaces the contents of the remote node file with the ini file's sections. The order matters:
// check the sections, set the number of records, write the slots, then put the delete chain right.
// Section 0 goes to slot 1, section 1 to slot 2, and so on, whatever was stored there before.
Code import_remote_node(Eb& eb, const char* path) {
  const char* place = "fix.import_remote_node";
  std::vector<std::uint32_t> nodes;
  std::uint16_t count = 0;
  if (Code st = make_nlist(eb, &nodes, &count, path); st != 0) return st;
  std::vector<std::int32_t> nums;
  const std::vector<const FieldEnt*> fields = remote_fields(eb, &nums);
  // Every section is read and checked first: a bad value anywhere leaves
  // the remote node file as it was.
  std::vector<Section> sections(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (Code st = read_section(eb, path, nodes[i], fields, nums, &sections[i]); st != 0) return st;
  }
  if (!eb.params.fix) return 0;
  // Comes before the loop, since the loop reads and rewrites slots 1 to count and the file has to
  // be sized for them.
  if (Code st = fix_num_recs(eb, kRemoteFile, count, false); st != 0) return st;
  auto rec = std::make_unique<Record>();
  for (std::size_t i = 0; i < count; ++i) {
    const Section& s = sections[i];
    print_msg(&eb, 1, "* Creating remote node: [%d]", static_cast<int>(s.id));
    const std::uint32_t dba = make_dba(kRemoteFile, static_cast<std::uint32_t>(i + 1));
    if (Code st = read_record(eb, *rec, dba); st != 0) return trace(eb, st, place);
    // The slot may have held a deleted record or none, so its type and its own address are set
    // before the fields are filled in.
    change_id(*rec, kRemoteType);
    change_dba(*rec, dba);
    if (Code st = fix_data(eb, *rec, kRemoteIdField, &s.id, false); st != 0) return st;
    for (std::size_t k = 0; k < fields.size(); ++k) {
      const FieldEnt& f = *fields[k];
      Code st = 0;
      if (is_text(f)) {
        // The zeroed buffer is as long as the field and at most length - 1 bytes are copied, so
        // the text stays terminated. A field of 8 keeps the first 7 characters. is_text guarantees
        // a length of at least 2, so the subtraction cannot wrap.
        std::vector<char> v(f.length, '\0');
        std::memcpy(v.data(), s.texts[k].data(), std::min<std::size_t>(s.texts[k].size(), f.length - 1u));
        st = fix_data(eb, *rec, nums[k], v.data(), false);
      } else if (is_byte(f)) {
        const char b = static_cast<char>(s.nums[k] & 0xFF);
        st = fix_data(eb, *rec, nums[k], &b, false);
      } else if (is_int(f)) {
        st = fix_data(eb, *rec, nums[k], &s.nums[k], false);
      }
      if (st != 0) return st;
    }
    // A slot that already held these same values needs no write.
    if (rec->changed) {
      if (Code st = write_back(eb, *rec); st != 0) return trace(eb, st, place);
    }
  }
  // The slots rewritten may have been on the delete chain: a head that
  // names one of them, or lies past the end, would hand out a live record.
  if (eb.filedata_tab[kRemoteFile].dchain != 0) {
    // Runs after the last write, so that the chain is built from the slots as they now stand.
    if (Code st = rebuild_dchain(eb, kRemoteFile); st != 0) return st;
  }
  return report_file(eb, FIX_IMPORTED, kRemoteFile, place, "%s", path);
}

// Runs the requested remote node work, and returns without output when none was asked for. Import
// or export goes first, so a comparison in the same run sees its result.
Code scan_remotenodes(Eb& eb, const NodePass& np, const char* path) {
  if (!(np.do_import && eb.params.fix) && !np.do_export && !np.compare) return 0;
  print_msg(&eb, 1, "%s\nScanning Remote Node Records (File #%d %s)\n", dash_line().c_str(), kRemoteFile,
            eb.file_tab[kRemoteFile].name.c_str());
  if (eb.params.fix && np.do_import) {
    if (Code st = import_remote_node(eb, path); st != 0) return st;
    ++eb.count.files;
  } else if (np.do_export) {
    if (Code st = export_remote_node(eb, path); st != 0) return st;
    ++eb.count.files;
  }
  if (np.compare) return check_remote_node(eb, path);
  return 0;
}

}  // namespace

// Runs the host node scan and then the remote node scan; an error in the first keeps the second
// from starting.
int main_chknode(int argc, char** argv) {
  std::unique_ptr<Eb> eb;
  const std::string prog = argc > 0 && argv[0] != nullptr ? base_name(argv[0]) : "chknode";
  const std::string syntax = syntax_text(prog), usage = usage_text();
  InitOptions options;
  // This pass addresses its two files by fixed number and does not go through the scan table, so
  // it does not ask for a scan of all files.
  options.scan_all = false;
  Code st = init(&eb, argc, argv, syntax.c_str(), usage.c_str(), options);
  NodePass np;
  if (st == 0) st = parse_args_chknode(*eb, np);
  if (st == 0) st = init_open(*eb);
  if (st == 0) {
    print_msg(eb.get(), 0, "** SCANNING HOSTNODE AND/OR REMOTENODES.");
    st = check_freespace(*eb);
    // Called even without -host, because it also prints the current id and version.
    if (st == 0) st = scan_hostnode(*eb, np);
    if (st == 0) st = scan_remotenodes(*eb, np, kIniPath);
  }
  return end_prog(std::move(eb), st);
}

}  // namespace dbfix
