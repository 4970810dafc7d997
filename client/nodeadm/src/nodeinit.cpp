// Node creation and the check of the nodes already described.
#include "nodeadm/nodeinit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/ntsys.h"
#include "base/profile.h"
#include "base/tz_checksum.h"
#include "client/signon.h"
#include "nodeadm/maintenance.h"
#include "nodeadm/services.h"
#include "pl/fs.h"
#include "pl/process.h"
#include "schema/nodeinit.h"

namespace {

// The version that write_section puts in a section, and the one value init_db takes for
// "dbversion".
constexpr char kVersion[] = "A.02.50";
// Still accepted for a described node, so that an older node does not stop the creation of another
// one.
constexpr char kOldVersion[] = "A.01.02";
// The order in which name letters are used up: N first, then A to M, then O to Z. The position in
// this string is the letter's rank.
constexpr char kSequence[] = "NABCDEFGHIJKLMOPQRSTUVWXYZ";
constexpr char kIndent[] = "\n                 ";
// 15 of these: about 88 bits, and the item's password field holds them.
constexpr char kPassWordLetters[] = "ABCDEFGHIJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
constexpr std::size_t kPassWordLength = 15;

// Logs and hands the same status back, so that a failing path can report and return in one
// statement.
MV_Status fail(MV_Status st, const std::string& text) {
  WriteErrLog(ADM_LOG, st, text.c_str());
  return st;
}

// Orders names by letter position, then digit: "N9" is 0 * 10 + 9 = 9, "A1" is 11, "O1" is 141.
// The name must begin with a capital letter, because the result of strchr is used without a check.
int sequence_rank(const std::string& name) {
  const char* p = std::strchr(kSequence, name[0]);
  return static_cast<int>(p - kSequence) * 10 + (name[1] - '0');
}

// True for a capital letter and a digit from 1 to 9, as in "N1". The tests run left to right, so a
// shorter text stops at its NUL. Other names, such as "AB" or "N0", take no part in choosing the
// next name.
bool library_name(const char* name) {
  return name[0] >= 'A' && name[0] <= 'Z' && name[1] >= '1' && name[1] <= '9' && name[2] == '\0';
}

// One node that "kalvor.ini" describes.
struct NodeEntry {
  std::uint16_t id = 0;
  std::string name;
  std::string version;
  // The section text as read, kept because MV_UpdateProfileStr needs it to write the version back.
  std::string section;
  bool has_database = false;
};

// A string key of "kalvor.ini"; a missing section or key gives the default.
MV_Status read_str(const char* section, const char* key, std::string* out, std::uint32_t size, const char* def,
                   const char* what) {
  // The size counts characters without the NUL, hence the extra byte.
  std::vector<char> buf(size + 1);
  MV_Status st = MV_GetProfileStr(kKalvorIni, section, key, buf.data(), size + 1, def);
  // A status other than 0 need not be a failure: one that merely says the key was not found goes
  // on with what is in the buffer.
  if (st != 0 && ProfileStatusIsFailure(st)) return fail(st, what);
  *out = buf.data();
  return 0;
}

// Like read_str, but any status other than 0 that is no failure sets the default here, whatever is
// in v.
MV_Status read_int(const char* section, const char* key, std::int32_t* out, std::int32_t def, const char* what) {
  int v = 0;
  MV_Status st = MV_GetProfileInt(kKalvorIni, section, key, &v, def);
  if (st != 0 && ProfileStatusIsFailure(st)) return fail(st, what);
  *out = st == 0 ? v : def;
  return 0;
}

// Moves a node directory out of the way under a name no node can have, so
// that a replaced node is kept rather than lost.
MV_Status move_aside(const std::string& dir, std::string* aside) {
  // Takes the first free number: with ".replaced1" present the directory becomes ".replaced2". A
  // failed rename ends the search at once. *aside is set only on success, so an empty string means
  // that nothing was moved, and move_back relies on that.
  for (int n = 1; n < 1000; ++n) {
    const std::string candidate = dir + ".replaced" + std::to_string(n);
    pl::DirEntry e;
    if (pl::stat_path(candidate, e)) continue;
    if (!pl::rename_file(dir, candidate)) break;
    *aside = candidate;
    WriteErrLogFormat(ADM_LOG, "InitDB: node directory \"%s\" moved aside to \"%s\"", dir.c_str(),
                      candidate.c_str());
    return 0;
  }
  return fail(ADM_DIRECTORY_EXISTS, "InitDB: unable to move the existing node \"" + dir + "\" aside");
}

// Undoes move_aside. The new directory has to be gone from dir first, or the rename has no free
// target. A failure is only logged, because the callers are already returning the error that
// brought them here.
void move_back(const std::string& dir, const std::string& aside) {
  if (aside.empty()) return;
  if (pl::rename_file(aside, dir))
    WriteErrLogFormat(ADM_LOG, "InitDB: node directory \"%s\" moved back to \"%s\"", aside.c_str(), dir.c_str());
  else
    WriteErrLogFormat(ADM_LOG, "InitDB: node directory \"%s\" could not be moved back to \"%s\"", aside.c_str(),
                      dir.c_str());
}

bool exists(const std::string& path) {
  pl::DirEntry e;
  return pl::stat_path(path, e);
}

// The sections of "kalvor.ini" that describe nodes, checked as they are read.
MV_Status read_nodes(std::uint16_t node_id, int replace, char* name, std::vector<NodeEntry>* nodes) {
  MV_ListHandle sections = nullptr;
  if (MV_Status st = MV_GetProfileNumericSections(kKalvorIni, &sections); st != 0) {
    if (st == PROFILE_SECTION_EXISTS)
      return fail(st, std::string("InitDB: duplicate sections in \"") + kKalvorIni + "\"");
    return fail(st, "InitDB: MV_GetProfileSections");
  }
  std::vector<std::string> names;
  char section[256];
  MV_Status st = MV_ListGetFirst(sections, section, nullptr);
  for (; st == 0; st = MV_ListGetNext(sections, section, nullptr)) {
    NodeEntry e;
    e.section = section;
    if (st = StrToNodeId(section, &e.id); st != 0) break;
    std::string n;
    char buf[129];
    // Any status other than 0 ends the walk, a missing key included: a node without a name has no
    // directory to check.
    st = MV_GetProfileStr(kKalvorIni, section, "name", buf, sizeof buf, "");
    if (st != 0) {
      WriteErrLogFormat(ADM_LOG, "InitDB: keyword \"name\" is missing in node section [%s]%sini-file \"%s\"",
                        section, kIndent, kKalvorIni);
      break;
    }
    n = buf;
    // A section dropped here does not get into *nodes, so init_db treats its id as not described.
    if (n.size() > 2) {
      WriteErrLogFormat(ADM_LOG,
                        "InitDB: length of \"%s\" for keyword \"name\" exceeds 2 character maximum%snode section "
                        "[%s] in ini-file \"%s\"",
                        buf, kIndent, section, kKalvorIni);
      continue;
    }
    // The name becomes a directory name: only letters and digits, so that no
    // name can reach outside the node's own directory.
    if (!NodeNameIsPlain(buf)) {
      WriteErrLogFormat(ADM_LOG,
                        "InitDB: \"%s\" for keyword \"name\" is not letters and digits%snode section [%s] in "
                        "ini-file \"%s\"",
                        buf, kIndent, section, kKalvorIni);
      // A bad name is fatal for the node being created or replaced. Another node's section is just
      // left out.
      if (e.id == node_id) {
        st = ADM_BAD_NODE_NAME;
        break;
      }
      continue;
    }
    e.name = n;
    st = MV_GetProfileStr(kKalvorIni, section, "version", buf, 31, "");
    if (st != 0) {
      WriteErrLogFormat(ADM_LOG, "InitDB: keyword \"version\" is missing in node section [%s]%sini-file \"%s\"",
                        section, kIndent, kKalvorIni);
      break;
    }
    e.version = buf;
    // Both versions pass here. When a node with the old one is replaced, init_db brings its
    // section up to date afterwards.
    if (e.version != kVersion && e.version != kOldVersion) {
      st = ADM_VERSION_MISMATCH;
      WriteErrLogFormat(ADM_LOG,
                        "InitDB: \"%s\" is invalid for keyword \"version\"%snode section [%s] in ini-file \"%s\"",
                        buf, kIndent, section, kKalvorIni);
      break;
    }
    bool duplicate = false;
    // Two nodes with one name would share the directory made from it. The comparison is exact, so
    // names that differ in case are different names.
    for (const std::string& other : names) duplicate = duplicate || other == n;
    if (duplicate) {
      st = MV_LIST_DUPLICATE;
      WriteErrLogFormat(ADM_LOG, "InitDB: duplicates of \"name = %s\" in node sections%sini-file \"%s\"", buf,
                        kIndent, kKalvorIni);
      break;
    }
    names.push_back(n);
    // The name has passed the length check, so at most 3 bytes are written with the NUL. The
    // caller's buffer must hold that many.
    if (e.id == node_id && replace != 0) {
      e.has_database = true;
      std::memcpy(name, n.c_str(), n.size() + 1);
    }
    // Ids are compared as numbers, not as section texts. The flag is still false at this point, so
    // it can be used again.
    for (const NodeEntry& other : *nodes) duplicate = duplicate || other.id == e.id;
    if (duplicate) {
      st = MV_LIST_DUPLICATE;
      WriteErrLogFormat(ADM_LOG, "InitDB: duplicates of node section [%s]%sini-file \"%s\"", section, kIndent,
                        kKalvorIni);
      break;
    }
    nodes->push_back(e);
  }
  (void)MV_ListDestroy(&sections);
  // The end of the list is the normal way out and becomes 0. Any other status comes from a list
  // call or from a break above.
  return st == MV_LIST_END ? MV_Status{0} : st;
}

}  // namespace

// The cast makes the argument match %ld, since a 32-bit integer is not a long on every platform.
void WriteDbErrLog(std::uint32_t log, std::int32_t db_status, const char* text) {
  WriteErrLogFormat(log, "db_ORVIA ERROR %ld -> %s", static_cast<long>(db_status), text);
}

// Gives the successor of the highest-ranked name, so gaps are not filled: N1 and N3 give N4, not
// N2. Without names the answer is N1. *next is left alone when no name remains.
MV_Status AdmNextNodeName(const std::string* names, std::size_t count, std::string* next) {
  const std::string* greatest = nullptr;
  for (std::size_t i = 0; i < count; ++i)
    if (greatest == nullptr || sequence_rank(names[i]) > sequence_rank(*greatest)) greatest = &names[i];
  if (greatest == nullptr) {
    *next = "N1";
    return 0;
  }
  const std::size_t letter = static_cast<std::size_t>(std::strchr(kSequence, (*greatest)[0]) - kSequence);
  // Position 23 is X, so X9 is the last name handed out. A greatest name with Y or Z is past the
  // end as well.
  if (letter > 23 || (letter == 23 && (*greatest)[1] == '9')) return ADM_NO_NAME_LEFT;
  // The digit goes up first, N3 to N4. After 9 comes the next letter of kSequence with digit 1: N9
  // gives A1, and M9 gives O1 because N was used at the start.
  if ((*greatest)[1] < '9') *next = std::string{(*greatest)[0], static_cast<char>((*greatest)[1] + 1)};
  else *next = std::string{kSequence[letter + 1], '1'};
  return 0;
}

// One file per operator and node: "sysop" and node 7 give "/users/kalvor/misc/sysop-password.7".
std::string OperatorPassWordFile(const char* op, std::uint16_t node_id) {
  return std::string("/users/kalvor/misc/") + op + "-password." + std::to_string(node_id);
}

namespace {

std::string new_password() {
  std::random_device random;
  // Both bounds are inclusive and sizeof counts the NUL, so the last usable index is sizeof - 2.
  // With sizeof - 1 a NUL could get into the password.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kPassWordLetters - 2);
  std::string text;
  // Each character is drawn straight from random_device, with no seeded generator between.
  for (std::size_t i = 0; i < kPassWordLength; ++i) text.push_back(kPassWordLetters[pick(random)]);
  return text;
}

// The new node's operator passwords, each alone in a file only the
// installation's user may read: without them nobody but that user on the
// local pipe could sign on as the operators.
MV_Status save_passwords(const KalNodeDb& db) {
  const std::pair<const char*, const std::string*> files[] = {{"sysop", &db.sysop_password},
                                                              {"zwsop", &db.zwsop_password}};
  for (const auto& [op, password] : files) {
    const std::string path = OperatorPassWordFile(op, db.node_id);
    // The newline ends the line in the file and is not part of the password.
    if (!pl::replace_file(path, *password + "\n", pl::kModePrivate)) {
      WriteErrLogFormat(ADM_LOG, "InitDB: the %s password cannot be written to %s", op, path.c_str());
      return ADM_CREATE_FILE_FAILED;
    }
  }
  return 0;
}

// InitDB; *aside names where a replaced node's directory was moved, so that a
// later failure of the caller can move it back.
MV_Status init_db(std::uint16_t node_id, char* name, const char* version, int replace, std::string* dir_out,
                  std::string* aside_out) {
  // This also catches a node text without leading digits, which strtoul in ansi_InitNode turns
  // into 0.
  if (node_id == 0) return fail(ADM_BAD_ARGUMENT, "InitDB: node id is out of range");
  KalNodeDb db;
  std::string db_dir;
  if (MV_Status st =
          read_str("SYS", "db_dir", &db_dir, 260, "/users/kalvor/db", "InitDB: MV_GetProfileStr(db_dir)");
      st != 0)
    return st;
  db.db_dir = db_dir;
  if (MV_Status st = read_int("DB", "db_files", &db.db_files, 35, "InitDB: MV_GetProfileInt(db_files)"); st != 0)
    return st;
  if (MV_Status st = read_int("DB", "db_pages", &db.db_pages, 8, "InitDB: MV_GetProfileInt(db_pages)"); st != 0)
    return st;
  if (MV_Status st =
          read_int("DB", "db_indexpages", &db.db_index_pages, 4, "InitDB: MV_GetProfileInt(db_indexpages)");
      st != 0)
    return st;

  std::vector<NodeEntry> nodes;
  // When a described node is replaced, this may change name to the one in the file.
  if (MV_Status st = read_nodes(node_id, replace, name, &nodes); st != 0) return st;

  std::string dbversion;
  if (MV_Status st = read_str("DB", "db_name", &db.db_name, 128, "kalvor", "InitDB: MV_GetProfileStr(db_name)");
      st != 0)
    return st;
  if (MV_Status st = read_str("DB", "dbversion", &dbversion, 30, kVersion, "InitDB: MV_GetProfileStr(dbversion)");
      st != 0)
    return st;
  // Stricter than the check of the node sections: a new database is made in the current version
  // only.
  if (dbversion != kVersion) {
    WriteErrLogFormat(ADM_LOG,
                      "InitDB: \"%s\" is invalid for keyword \"dbversion\"%ssection [%s] in ini-file \"%s\"",
                      dbversion.c_str(), kIndent, "DB", kKalvorIni);
    return ADM_VERSION_MISMATCH;
  }
  bool known = false;
  for (const NodeEntry& e : nodes) known = known || e.id == node_id;
  // Without replace, an id already described is an error. With replace, a described node keeps its
  // entry, and one that is not described is added like a new node. The addition is in memory only;
  // ansi_InitNode writes the section once the database exists.
  if (replace == 0 || !known) {
    if (known) return fail(MV_LIST_DUPLICATE, "InitDB: MV_ListAddTo");
    NodeEntry e;
    e.id = node_id;
    e.name = name;
    e.version = version;
    e.section = std::to_string(node_id);
    nodes.push_back(e);
  }

  // Every described node against its database, the newest first.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    // A copy, so that the names of the checked nodes do not end up in the settings for the new
    // database.
    KalNodeDb check = db;
    check.name = it->name;
    // A node without a directory has nothing to compare. That is the usual case for the entry just
    // added.
    if (!NodeNameIsPlain(it->name.c_str()) || !exists(db.db_dir + "/nodes/" + it->name)) continue;
    bool found = false;
    std::uint16_t id = 0;
    std::string found_version;
    KalNodeDbFailure failure;
    if (MV_Status st = kal_read_node_host(check, &found, &id, &found_version, &failure); st != 0) return st;
    if (!found) continue;
    // The node about to be replaced goes through this too while its directory is still in place,
    // so a mismatch ends the call before anything is moved.
    if (id != it->id) {
      WriteErrLogFormat(ADM_LOG, "InitDB: database and ini-file node-ids <%u,%u> do not match%sini-file \"%s\"",
                        id, it->id, kIndent, kKalvorIni);
      return ADM_NODE_ID_MISMATCH;
    }
    // Compared with the entry's own version, not with kVersion: an old node passes when file and
    // database both say "A.01.02".
    if (found_version != it->version) {
      WriteErrLogFormat(ADM_LOG,
                        "InitDB: database and ini-file versions <\"%s\",\"%s\"> do not match%snode-id [%u] in "
                        "ini-file \"%s\"",
                        found_version.c_str(), it->version.c_str(), kIndent, it->id, kKalvorIni);
      return ADM_VERSION_MISMATCH;
    }
    it->has_database = true;
  }

  NodeEntry* entry = nullptr;
  // One entry must match, because the id was either known or added above. The pointer stays good
  // because nothing is added to the vector after this.
  for (NodeEntry& e : nodes)
    if (e.id == node_id) entry = &e;
  if (MV_Status st =
          read_str("DB", "dbi_name", &db.template_name, 128, "Zezeri", "InitDB: MV_GetProfileStr(dbi_name)");
      st != 0)
    return st;
  if (MV_Status st =
          read_str("DB", "db_tmpname", &db.tmp_name, 128, "kaltmp", "InitDB: MV_GetProfileStr(db_tmpname)");
      st != 0)
    return st;
  db.node_id = node_id;
  db.name = entry->name;
  db.version = dbversion;
  // The check loop passes over an unusable name without an error, so it is refused here, before it
  // becomes part of a path that is renamed or removed.
  if (!NodeNameIsPlain(db.name.c_str())) return fail(ADM_BAD_NODE_NAME, "InitDB: node name is not usable");

  const std::string dir = db.db_dir + "/nodes/" + db.name;
  std::string& aside = *aside_out;
  *dir_out = dir;
  // Done after all checks and settings reads, so that a failure in those leaves the old directory
  // where it was.
  if (replace != 0 && exists(dir)) {
    if (MV_Status st = move_aside(dir, &aside); st != 0) return st;
  }
  db.sysop_password = new_password();
  db.zwsop_password = new_password();
  KalNodeDbFailure failure;
  MV_Status made = kal_init_node_db(db, &failure);
  // Turns the database layer's status into the one this module's callers know.
  if (made == KAL_NODEDB_DB_FAILED) made = ADM_DB_FAILED;
  // The removal must come before move_back below, which needs the directory's name to be free.
  if (made == 0 && (made = save_passwords(db)) != 0) (void)nt_sys_rm(dir.c_str(), 1);
  // The passwords have had their last use in save_passwords. Overwriting them ahead of the error
  // return covers success and failure alike.
  std::fill(db.sysop_password.begin(), db.sysop_password.end(), '\0');
  std::fill(db.zwsop_password.begin(), db.zwsop_password.end(), '\0');
  if (made != 0) {
    move_back(dir, aside);
    // Empty again, so that the caller does not try to move the same directory back a second time.
    aside.clear();
    return made;
  }
  // A replaced node may come from a section that still says "A.01.02", while its new database is
  // "A.02.50". Left so, the next check would report a version mismatch.
  if (entry->version != dbversion && replace != 0 && known) {
    if (MV_Status st = MV_UpdateProfileStr(kKalvorIni, entry->section.c_str(), "version", dbversion.c_str());
        st != 0) {
      WriteErrLog(ADM_LOG, st, "InitDB: MV_UpdateProfileStr");
      WriteErrLogFormat(
          ADM_LOG, "InitDB: unable to update keyword \"version\" to \"%s\"%snode section [%s] in ini-file \"%s\"",
          dbversion.c_str(), kIndent, entry->section.c_str(), kKalvorIni);
      (void)nt_sys_rm(dir.c_str(), 1);
      // With the new directory removed, the old one returns and again fits the version that the
      // section still has.
      move_back(dir, aside);
      aside.clear();
      return st;
    }
  }
  return 0;
}

// The whole of "kalvor.ini", to put back when a creation fails after the
// file was changed.
struct IniSnapshot {
  // True only when the whole file was read and its mode is known. Otherwise restore does nothing,
  // so a partial copy cannot replace the file.
  bool taken = false;
  std::string bytes;
  unsigned mode = 0;

  // Meant to be called once per object, since the bytes are appended. A file that cannot be opened
  // leaves taken false.
  void take() {
    std::FILE* f = pl::fopen_native(kKalvorIni, "rb");
    if (f == nullptr) return;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and
    // has to be asked before the file is closed.
    taken = std::ferror(f) == 0 && pl::file_mode(kKalvorIni, &mode);
    std::fclose(f);
  }
  // Writes the content back with the mode it had. A failure is logged and not returned, as the
  // caller already has an error to report.
  void restore() const {
    if (taken && !pl::replace_file(kKalvorIni, bytes, mode))
      WriteErrLogFormat(ADM_LOG, "ansi_InitNode: \"%s\" could not be restored", kKalvorIni);
  }
};

// Writes the keys one by one, so a failure can leave a partly written section. ansi_InitNode then
// puts the whole file back from its snapshot.
MV_Status write_section(const char* node, const char* aliases, const char* time_zone, const char* name,
                        int replace) {
  MV_Status st = MV_AddProfileSection(kKalvorIni, node);
  // When a node is replaced its section is expected to be there, and its keys are overwritten in
  // place.
  if (st == PROFILE_SECTION_EXISTS && replace != 0) st = 0;
  if (st != 0) return fail(st, "ansi_InitNode: MV_AddProfileSection");
  const char* keys[][2] = {{"timezone", time_zone}, {"version", kVersion}, {"aliases", aliases}, {"name", name}};
  for (const auto& kv : keys) {
    // An empty zone is left out, so that the node follows the installation's
    // default zone rather than naming none.
    if (kv[1] == time_zone && time_zone[0] == '\0') continue;
    if ((st = MV_WriteProfileStr(kKalvorIni, node, kv[0], kv[1])) != 0)
      return fail(st, std::string("ansi_InitNode: MV_WriteProfileStr(") + kv[0] + ")");
  }
  return 0;
}

// The engine gives a client the time-zone rules only while [TIMEZONE]
// checksum matches the rules file, so an installation whose rules file is
// there gets the checksum the engine computes when it has none or another.
// A rules file that cannot be read is left for the engine to report.
MV_Status write_zone_checksum() {
  char rules[260];
  MV_Status st = TimeZoneRulesFileName(kKalvorIni, rules, sizeof rules);
  if (st != 0 && ProfileStatusIsFailure(st)) return fail(st, "ansi_InitNode: MV_GetProfileStr(rules)");
  // Remembered because the section must be added before a key can be written to it, and st is used
  // again below.
  const bool has_section = st != PROFILE_NO_SECTION;
  std::uint16_t crc = 0;
  if (TimeZoneRulesChecksum(rules, &crc) != 0) return 0;
  std::uint16_t written = 0;
  // Both tests are needed: a missing key reads as 0, which could also be the computed checksum.
  if (MV_GetProfileU16(kKalvorIni, "TIMEZONE", "checksum", &written, 0) == 0 && written == crc) return 0;
  if (!has_section && (st = MV_AddProfileSection(kKalvorIni, "TIMEZONE")) != 0)
    return fail(st, "ansi_InitNode: MV_AddProfileSection(TIMEZONE)");
  if ((st = MV_WriteProfileStr(kKalvorIni, "TIMEZONE", "checksum", std::to_string(crc).c_str())) != 0)
    return fail(st, "ansi_InitNode: MV_WriteProfileStr(checksum)");
  return 0;
}

}  // namespace

namespace {

constexpr char kKeyBuildTarget[] = "/users/kalvor/bin/keybuild";
constexpr unsigned kModeProgram = 0750;

// kaldbfix starts the key rebuild program from the drive's bin directory;
// node creation puts it there from beside the running program (an
// installation) or from where the build made it. A node is usable without
// it, so its absence is logged, not a failure.
void PlaceKeyBuild() {
  std::vector<std::string> from;
  // Swaps the last path part: "/a/b/tool" gives "/a/b/keybuild". Without a slash, npos + 1 wraps
  // to 0 and the plain file name is left.
  if (const std::string self = pl::own_executable(); !self.empty())
    from.push_back(self.substr(0, self.find_last_of('/') + 1) + "keybuild");
#ifdef KAL_KEYBUILD_BUILT
  from.emplace_back(KAL_KEYBUILD_BUILT);
#endif
  std::string program;
  for (const std::string& path : from) {
    if (pl::read_native_file(path, program)) break;
    // An empty program stands for none found, so what a failed read may have left must go. An
    // empty file counts as none for the same reason.
    program.clear();
  }
  if (program.empty()) {
    WriteErrLogFormat(ADM_LOG, "adm_InitNode: no key rebuild program to put in %s: kaldbfix -k needs it there",
                      kKeyBuildTarget);
    return;
  }
  // The result can be ignored: without the directory the write below fails and is logged.
  if (!exists("/users/kalvor/bin")) (void)pl::make_dir("/users/kalvor/bin");
  if (!pl::replace_file(kKeyBuildTarget, program, kModeProgram))
    WriteErrLogFormat(ADM_LOG, "adm_InitNode: the key rebuild program cannot be written to %s", kKeyBuildTarget);
}

}  // namespace

// For callers that do not need to undo a success: the name of the directory moved aside is
// dropped, and that directory stays there. The time zone is not used.
MV_Status InitDB(std::uint16_t node_id, const char* /*time_zone*/, char* name, const char* version, int replace) {
  std::string dir, aside;
  return init_db(node_id, name, version, replace, &dir, &aside);
}

// Runs only while the services are down. It settles the node's name, clears the way for its
// directory, creates the database and then describes the node in the file. Until the section and
// checksum are written, a failure takes back the steps already done.
MV_Status ansi_InitNode(const char* node, const char* aliases, const char* time_zone, int replace) {
  if (node == nullptr || aliases == nullptr || time_zone == nullptr)
    return fail(ADM_BAD_ARGUMENT, "ansi_InitNode");
  int down = 0;
  if (MV_Status st = CheckStatus(&down); st != 0) return fail(st, "ansi_InitNode: CheckStatus");
  if (down == 0) return fail(ADM_SERVICES_UP, "ansi_InitNode: Cannot initialize node when services are up");
  int section_exists = 0;
  // A missing section is the normal case for a new node, not an error.
  if (MV_Status st = MV_ProfileSectionExists(kKalvorIni, node, &section_exists);
      st != 0 && st != PROFILE_NO_SECTION)
    return fail(st, "ansi_InitNode: MV_ProfileSectionExists");
  // From here on, an existing section implies that replace is set.
  if (section_exists != 0 && replace == 0) return fail(ADM_NODE_EXISTS, "");

  std::vector<std::string> names;
  MV_ListHandle sections = nullptr;
  if (MV_Status st = MV_GetProfileNumericSections(kKalvorIni, &sections); st != 0)
    return fail(st, "ansi_InitNode: MV_GetProfileNumericSections");
  char section[256];
  MV_Status st = MV_ListGetFirst(sections, section, nullptr);
  for (; st == 0; st = MV_ListGetNext(sections, section, nullptr)) {
    char n[4];
    if ((st = MV_GetProfileStr(kKalvorIni, section, "name", n, sizeof n, "")) != 0 && ProfileStatusIsFailure(st))
      break;
    st = 0;
    // Names outside the letter and digit pattern do not count towards the next free name, and
    // sequence_rank could not rank them.
    if (library_name(n)) names.push_back(n);
  }
  (void)MV_ListDestroy(&sections);
  if (st != MV_LIST_END) return fail(st, "ansi_InitNode: MV_ListGetNext(nodesList)");

  char name[4] = {};
  // A replaced node keeps the name in its section and so its directory. A new one gets the name
  // after the greatest in use.
  if (section_exists != 0) {
    char buf[129];
    if ((st = MV_GetProfileStr(kKalvorIni, node, "name", buf, sizeof buf, "")) != 0 || !NodeNameIsPlain(buf)) {
      st = st != 0 ? st : MV_Status{ADM_BAD_NODE_NAME};
      WriteErrLogFormat(ADM_LOG, "adm_InitNode: no directory associated with node %s", node);
      return st;
    }
    std::memcpy(name, buf, std::strlen(buf) + 1);
  } else {
    std::string next;
    if ((st = AdmNextNodeName(names.data(), names.size(), &next)) != 0) return fail(st, "");
    std::memcpy(name, next.c_str(), next.size() + 1);
  }

  const std::string nodes = "/users/kalvor/db/nodes/";
  std::string dir = nodes + name, aside;
  int init_replace = replace;
  // A directory that no section accounts for is in the way of the new name. With replace it is
  // moved aside here, and init_db then runs without replace because to it the node is new: N4
  // becomes N4.replaced1, and N4 is created afresh.
  if (section_exists == 0 && exists(dir)) {
    if (replace == 0) return fail(ADM_DIRECTORY_EXISTS, "");
    if ((st = move_aside(dir, &aside)) != 0) return st;
    init_replace = 0;
  }
  pl::DirEntry t;
  // Checked after the move above, so this failure also has to put the moved directory back.
  if (!pl::stat_path(nodes + "Zezeri", t) || (t.attributes & pl::kAttrDirectory) == 0) {
    move_back(dir, aside);
    return fail(ADM_CHDIR_FAILED, "ansi_InitNode: chdir(1)");
  }

  IniSnapshot ini;
  // Must come before init_db, which may already change a version in the file.
  ini.take();
  std::string made_dir, db_aside;
  char* end = nullptr;
  const unsigned long id = std::strtoul(node, &end, 10);
  // The range is tested before the cast, which would otherwise turn 65543 into node 7.
  st = id > 0xFFFF ? MV_Status{ADM_BAD_ARGUMENT}
                   : init_db(static_cast<std::uint16_t>(id), name, kVersion, init_replace, &made_dir, &db_aside);
  if (st != 0) {
    // init_db has already put back what it moved itself, so only the move made here is left to
    // undo.
    move_back(dir, aside);
    return fail(st, "ansi_InitNode: InitDB");
  }
  // The section is written after the database exists, so that the file does not describe a node
  // that could not be created.
  if ((st = write_section(node, aliases, time_zone, name, replace)) != 0 || (st = write_zone_checksum()) != 0) {
    // The node is not described as it must be: take back what this call made.
    (void)nt_sys_rm(made_dir.c_str(), 1);
    // At most one of the two moves took place: a move made above turns replace off for init_db.
    // The other call gets an empty name and does nothing.
    move_back(made_dir, db_aside);
    move_back(dir, aside);
    ini.restore();
    return st;
  }
  PlaceKeyBuild();
  return 0;
}

// Gives one item per node section, with the section as its id. On success the caller owns the
// list; on failure a list already created is destroyed here.
MV_Status ansi_GetNodeAliases(MV_ListHandle* list) {
  MV_ListHandle sections = nullptr;
  if (MV_Status st = MV_GetProfileNumericSections(kKalvorIni, &sections); st != 0)
    return fail(st, "ansi_GetNodeAliases: MV_GetProfileNumericSections");
  MV_Status st = MV_ListCreate(list, kAdmSectionSize, kAdmAliasDataSize, MV_LIST_UNIQUE | MV_LIST_STRING_ID,
                               nullptr, nullptr);
  char section[256];
  if (st == 0) st = MV_ListGetFirst(sections, section, nullptr);
  for (; st == 0; st = MV_ListGetNext(sections, section, nullptr)) {
    // Zeroed, so that the unused rest of these fixed-size items holds no stray bytes and a cut id
    // still ends in a NUL.
    char id[kAdmSectionSize] = {};
    char data[kAdmAliasDataSize] = {};
    std::memcpy(id, section, std::min(std::strlen(section), sizeof id - 1));
    MV_Status r = MV_GetProfileStr(kKalvorIni, section, "aliases", data, kAdmAliasesSize, "");
    if (r != 0 && ProfileStatusIsFailure(r)) {
      st = r;
      break;
    }
    // The data is two fixed fields in a row: the aliases, then the time zone at offset
    // kAdmAliasesSize.
    char* tz = data + kAdmAliasesSize;
    r = MV_GetProfileStr(kKalvorIni, section, "timezone", tz, kAdmTimeZoneSize, "");
    if (r != 0 && ProfileStatusIsFailure(r)) {
      st = r;
      break;
    }
    // A node without its own zone, as write_section leaves it for an empty one, takes the default
    // from [TIMEZONE]. With neither, the whole call fails.
    if (r != 0 && MV_GetProfileStr(kKalvorIni, "TIMEZONE", "default", tz, kAdmTimeZoneSize, "") != 0) {
      st = ADM_NO_TIME_ZONE;
      break;
    }
    if ((st = MV_ListAddTo(*list, id, data)) != 0) break;
  }
  (void)MV_ListDestroy(&sections);
  if (st == MV_LIST_END) return 0;
  if (*list != nullptr) (void)MV_ListDestroy(list);
  return fail(st, "ansi_GetNodeAliases");
}
