// The engine's configuration: the keys of "kalvor.ini" in the order the
// engine reads them, and its node sections.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "base/log.h"
#include "base/mv_list.h"
#include "base/profile.h"
#include "pl/error.h"
#include "pl/fs.h"
#include "host/kal_engine.h"
#include "host/kal_startup.h"

namespace {

// Continuation lines of the configuration messages line up under the text.
#define KAL_CONT "\n         "

// A session whose request, once begun, is not in whole within this many
// seconds is ended, so that a client that stalls half-way or trickles cannot
// hold its thread for ever.
constexpr std::uint16_t kRecvTimeout = 300;
// A connection that has not sent its first request, or not signed on, this
// long after its handshake is ended; so is a signed-on session idle this long.
constexpr std::uint32_t kFirstRequestSeconds = 20;
constexpr std::uint32_t kSignOnSeconds = 90;
constexpr std::uint32_t kIdleSeconds = 3600;
// Sessions of one client address that have not signed on. Sessions that do
// sign on do not count, so this bounds only connections that stall or
// flood; it leaves room for many clients behind one address signing on at
// the same moment.
constexpr std::uint16_t kMaxAddrConnects = 64;
// All sessions that have not signed on: half of the lock manager's 254
// users, so that however many addresses flood it, signed-on sessions and
// new sign-ons still find the node databases open to them.
constexpr std::uint16_t kMaxConnects = 128;

// Orders node ids as unsigned numbers, so 9 sorts before 10 and 40000 after 300. The ids arrive as
// untyped pointers; copying the two bytes out avoids assuming that they are aligned.
int CompareU16(const void* a, const void* b, std::uint32_t) {
  std::uint16_t x, y;
  std::memcpy(&x, a, 2);
  std::memcpy(&y, b, 2);
  return x < y ? -1 : x > y ? 1 : 0;
}

// The reads of one configuration: each stores its default on any failure; a
// failure that is not "missing" is logged once with the function and key,
// and stops the reading.
class Reader {
 public:
  // Keeps the two pointers and copies nothing, so both texts must outlive the reader.
  Reader(const char* ini, const char* own) : ini_(ini), own_(own) {}

  const char* ini() const { return ini_; }
  const char* own() const { return own_; }
  // The first failure met, be it a failed read or a refused value; 0 while the reading goes well.
  MV_Status status() const { return status_; }
  bool ok() const { return status_ == 0; }

  // Stops the reading with a message already logged.
  void refuse(MV_Status st) { status_ = st; }

  // True means buf can be used, whether it holds the configured text or the default for a missing
  // key. The profile call runs before Check looks at the earlier status, so after a failure the
  // read is still made and just its result is false.
  bool Str(const char* section, const char* key, char* buf, std::uint32_t size, const char* def) {
    return Check(MV_GetProfileStr(ini_, section, key, buf, size, def), "MV_GetProfileStr", key);
  }
  bool Bool(const char* section, const char* key, int* value, int def) {
    return Check(MV_GetProfileBool(ini_, section, key, value, def), "MV_GetProfileBool", key);
  }
  bool U16(const char* section, const char* key, std::uint16_t* value, std::uint16_t def) {
    return Check(MV_GetProfileU16(ini_, section, key, value, def), "MV_GetProfileU16", key);
  }
  bool S16(const char* section, const char* key, std::int16_t* value, std::int16_t def) {
    return Check(MV_GetProfileS16(ini_, section, key, value, def), "MV_GetProfileS16", key);
  }
  bool U32(const char* section, const char* key, std::uint32_t* value, std::uint32_t def) {
    return Check(MV_GetProfileU32(ini_, section, key, value, def), "MV_GetProfileU32", key);
  }
  bool Int(const char* section, const char* key, std::int32_t* value, std::int32_t def) {
    // The profile function fills a plain int, so the value passes through a local one. It is
    // handed on even when the read fails, which gives the caller the default.
    int v = 0;
    bool r = Check(MV_GetProfileInt(ini_, section, key, &v, def), "MV_GetProfileInt", key);
    *value = v;
    return r;
  }
  // Whether the key is there at all (a read that found neither file, section
  // nor key reports missing).
  bool U16Present(const char* section, const char* key, std::uint16_t* value, bool* present) {
    // The result and *present answer different questions: a missing key gives true with *present
    // false, a real read error gives false. A caller that wants to know whether the key was set
    // has to test both.
    MV_Status st = MV_GetProfileU16(ini_, section, key, value, 0);
    *present = st == 0;
    return Check(st, "MV_GetProfileU16", key);
  }

 private:
  // Makes the first failure stick: from then on each read gives false and logs nothing more. That
  // is why callers can string many reads together and test ok() once at the end of a group.
  bool Check(MV_Status st, const char* fn, const char* key) {
    if (status_ != 0) return false;
    // A missing file, section or key counts as success here, since the default has been stored;
    // code that needs a key to exist has to look at the raw profile status itself.
    if (st == 0 || !IsProfileError(st)) return true;
    const std::string text = std::string("kalengd: ") + fn + "(" + key + ")";
    WriteErrLog(MASTER_LOG, st, text.c_str());
    status_ = st;
    return false;
  }

  const char* ini_;
  const char* own_;
  MV_Status status_ = 0;
};

// A misconfiguration: reported once, then the start stops.
constexpr MV_Status kMisconfigured = 1;

// Joins directory, separator and name into a field of size bytes; a result
// that does not fit is a misconfiguration rather than a silently cut path.
bool Join(Reader& r, char* out, std::uint32_t size, const char* dir, const char* sep, const char* name) {
  const std::string joined = std::string(dir) + sep + name;
  // The comparison keeps a byte for the terminator: a field of 261 bytes takes 260 characters, the
  // figure the message prints.
  if (joined.size() >= size) {
    WriteErrLogFormat(MASTER_LOG, "kalengd: path \"%s\" exceeds %u character maximum" KAL_CONT "ini-file \"%s\"",
                      joined.c_str(), size - 1, r.ini());
    r.refuse(kMisconfigured);
    return false;
  }
  MV_StrCopy(out, joined.c_str(), size);
  return true;
}

// Takes a leading slash, a leading backslash or a colon in second place ("c:\x") as absolute. The
// test for an empty text comes before p[1] is looked at, so nothing past the terminator is read.
bool IsAbsolute(const char* p) { return p[0] == '/' || p[0] == '\\' || (p[0] != 0 && p[1] == ':'); }

// The synchronising requests' secret: none leaves them refused; a short one
// is refused here rather than left to be found by trying, and a long one
// rather than cut to a secret its clients do not know.
void ReadSynchGuard(Reader& r, KALOPTS* o) {
  // One byte more than the field, so that a secret one character too long can be told from one
  // that just fits: the field takes 64 characters, this buffer 65.
  char text[sizeof o->synchGuard + 1];
  if (!r.Str(r.own(), "synch_guard", text, sizeof text, "")) return;
  const std::size_t length = std::strlen(text);
  const std::size_t longest = sizeof o->synchGuard - 1;
  // Accepts an empty text or 16 to 64 characters. Copying length + 1 bytes brings the terminator
  // along.
  if (length == 0 || (length >= kSynchGuardMinLength && length <= longest)) {
    std::memcpy(o->synchGuard, text, length + 1);
  } else {
    // A text beyond the limit may have been cut to the buffer, so its true length is not known and
    // the message says "more than 64" instead of a number.
    const std::string has = length > longest ? "more than " + std::to_string(longest) : std::to_string(length);
    // The message gives the length and the limits but not the text, because the secret must stay
    // out of the log.
    WriteErrLogFormat(MASTER_LOG,
                      "kalengd: keyword \"synch_guard\" has %s characters, %u to %u are needed" KAL_CONT
                      "section [%s] in ini-file \"%s\"",
                      has.c_str(), static_cast<unsigned>(kSynchGuardMinLength), static_cast<unsigned>(longest),
                      r.own(), r.ini());
    r.refuse(kMisconfigured);
  }
  std::fill(std::begin(text), std::end(text), '\0');
}

void ReadActivity(Reader& r, KALOPTS* o) {
  char value[129];
  // A missing keyword reads as "FALSE", which the table below turns into both flags off.
  if (!r.Str(r.own(), "activity", value, sizeof value, "FALSE")) return;
  struct Word {
    const char* text;
    std::uint8_t user, other;
  };
  // The words are matched exactly, case included, so "true" is refused while "TRUE" is taken. TRUE
  // and ALL mean the same, as do FALSE and NONE; USER and OTHER switch on one flag each.
  static const Word kWords[] = {{"TRUE", 1, 1}, {"ALL", 1, 1},  {"FALSE", 0, 0},
                                {"NONE", 0, 0}, {"USER", 1, 0}, {"OTHER", 0, 1}};
  for (const Word& w : kWords) {
    if (std::strcmp(value, w.text) == 0) {
      o->userActivity = w.user;
      o->otherActivity = w.other;
      return;
    }
  }
  // Reached when no word matched; the flags are left as they were and the start is stopped.
  WriteErrLogFormat(MASTER_LOG,
                    "kalengd: invalid value \"%s\" for keyword \"activity\"" KAL_CONT
                    "section [%s] in ini-file \"%s\"",
                    value, r.own(), r.ini());
  r.refuse(kMisconfigured);
}

void ReadLockType(Reader& r, KALOPTS* o) {
  char value[129];
  // Without the keyword the transport is KAL_LMC_NETBIOS, found through the same table as a
  // configured word.
  if (!r.Str("DB", "db_lcktype", value, sizeof value, "LMC_NETBIOS")) return;
  struct Word {
    const char* text;
    std::int32_t code;
  };
  static const Word kWords[] = {
      {"LMC_IP", KAL_LMC_IP},       {"LMC_TCP", KAL_LMC_TCP},         {"LMC_SEMAPHORE", KAL_LMC_SEMAPHORE},
      {"LMC_NPIPE", KAL_LMC_NPIPE}, {"LMC_NETBIOS", KAL_LMC_NETBIOS}, {"LMC_GENERAL", KAL_LMC_GENERAL}};
  for (const Word& w : kWords) {
    if (std::strcmp(value, w.text) == 0) {
      o->lockTransport = w.code;
      return;
    }
  }
  WriteErrLogFormat(MASTER_LOG,
                    "kalengd: invalid value \"%s\" for keyword \"db_lcktype\"" KAL_CONT
                    "section [%s] in ini-file \"%s\"",
                    value, "DB", r.ini());
  r.refuse(kMisconfigured);
}

// One numeric section: its node record, added to the node list.
void ReadNode(Reader& r, const KALOPTS* o, const char* section, std::uint16_t id, MV_ListHandle nodes,
              MV_ListHandle names) {
  // Starts from zeros: sparePath and engine are not filled here, and kerberos stays 0 unless the
  // authentication keys below set it.
  KalNode node{};
  node.nodeId = id;
  // Far larger than the two characters allowed, so that a name which is too long is seen as such
  // and can be shown in the message.
  char name[130] = {};
  // Read directly first, because the reader treats a missing key as success and this one is
  // mandatory. The second read below goes through the reader, so that other errors are logged and
  // stop the start.
  MV_Status st = MV_GetProfileStr(r.ini(), section, "name", name, sizeof name, "");
  if (st == PROFILE_NO_KEY || st == PROFILE_NO_SECTION) {
    WriteErrLogFormat(MASTER_LOG,
                      "kalengd: keyword \"name\" is missing in node section [%s]" KAL_CONT "ini-file \"%s\"",
                      section, r.ini());
    r.refuse(kMisconfigured);
    return;
  }
  if (!r.Str(section, "name", name, sizeof name, "")) return;
  // Two characters and a terminator are what the name list's 3-byte ids can hold.
  if (std::strlen(name) > 2) {
    WriteErrLogFormat(MASTER_LOG,
                      "kalengd: length of \"%s\" for keyword \"name\" exceeds 2 character maximum" KAL_CONT
                      "node section [%s] in ini-file \"%s\"",
                      name, section, r.ini());
    r.refuse(kMisconfigured);
    return;
  }
  char version[64] = {};
  // Mandatory like the name, and read twice for the same reason.
  st = MV_GetProfileStr(r.ini(), section, "version", version, sizeof version, "");
  if (st == PROFILE_NO_KEY || st == PROFILE_NO_SECTION) {
    WriteErrLogFormat(MASTER_LOG,
                      "kalengd: keyword \"version\" is missing in node section [%s]" KAL_CONT "ini-file \"%s\"",
                      section, r.ini());
    r.refuse(kMisconfigured);
    return;
  }
  if (!r.Str(section, "version", version, sizeof version, "")) return;
  // The record's version field has 31 bytes, one of them for the terminator.
  if (std::strlen(version) > 30) {
    WriteErrLogFormat(MASTER_LOG,
                      "kalengd: length of \"%s\" for keyword \"version\" exceeds 30 character maximum" KAL_CONT
                      "node section [%s] in ini-file \"%s\"",
                      version, section, r.ini());
    r.refuse(kMisconfigured);
    return;
  }
  char nameId[3] = {};
  MV_StrCopy(nameId, name, sizeof nameId);
  // The list spans the node sections and serves to find names used twice. The name becomes part of
  // the node's directory, so two nodes sharing one would share their files.
  st = MV_ListAddTo(names, nameId, nullptr);
  if (st == MV_LIST_DUPLICATE) {
    WriteErrLogFormat(MASTER_LOG,
                      "kalengd: duplicates of \"name = %s\" in node sections" KAL_CONT "ini-file \"%s\"", name,
                      r.ini());
    r.refuse(kMisconfigured);
    return;
  }
  if (st != 0) {
    WriteErrLog(MASTER_LOG, st, "kalengd: MV_ListAddTo(name_list)");
    r.refuse(st);
    return;
  }
  MV_StrCopy(node.name, name, sizeof node.name);
  MV_StrCopy(node.version, version, sizeof node.version);
  // With the default db_dir and the name "n1" this gives "/users/kalvor/db/nodes/n1"; tmpDir and
  // permDir are built below it.
  if (!Join(r, node.nodeDir, sizeof node.nodeDir, o->dbDir, "/nodes/", name)) return;
  pl::DirEntry entry;
  if (!pl::stat_path(node.nodeDir, entry)) {
    const std::uint32_t e = pl::last_error();
    // A directory that is not there is a configuration mistake with its own message; another error
    // is logged with the system's code, which also becomes the status returned.
    if (e == pl::kErrFileNotFound || e == pl::kErrPathNotFound) {
      WriteErrLogFormat(MASTER_LOG,
                        "kalengd: directory for node-id [%s] is missing" KAL_CONT "missing directory is \"%s\"",
                        section, node.nodeDir);
      r.refuse(kMisconfigured);
    } else {
      WriteErrLog(MASTER_LOG, e, "kalengd: stat");
      r.refuse(e);
    }
    return;
  }
  if (!Join(r, node.tmpDir, sizeof node.tmpDir, node.nodeDir, "/", "tmp")) return;
  if (!Join(r, node.permDir, sizeof node.permDir, node.nodeDir, "/", "perm")) return;
  // Unlike nodeDir this path does not begin with db_dir, and the database name follows a
  // backslash: node "n1" with the default db_name gives "nodes/n1/perm\kalvor".
  const std::string dbPath = std::string("nodes/") + name + "/perm";
  if (!Join(r, node.dbPath, sizeof node.dbPath, dbPath.c_str(), "\\", o->dbName)) return;

  int authent = 0;
  if (!r.Bool(section, "authent", &authent, 0)) return;
  node.authent = authent ? 1 : 0;
  // The type is looked at only when authentication is on, so a wrong authentype in a section
  // without it does no harm. With authent set and no authentype, the default makes it Kerberos.
  if (authent) {
    char type[33];
    if (!r.Str(section, "authentype", type, sizeof type, "kerberos")) return;
    if (std::strcmp(type, "kerberos") != 0) {
      WriteErrLogFormat(MASTER_LOG,
                        "kalengd: invalid value \"%s\" for keyword \"authentype\"" KAL_CONT
                        "node section [%s] in ini-file \"%s\"",
                        type, section, r.ini());
      r.refuse(kMisconfigured);
      return;
    }
    node.kerberos = 1;
  }
  // The node's own zone comes first, then the default of [TIMEZONE]; with neither the start stops.
  // The raw status picks the source, and the repeated read through the reader reports errors other
  // than a missing key.
  st = MV_GetProfileStr(r.ini(), section, "timezone", node.timeZone, sizeof node.timeZone, "");
  if (st == PROFILE_NO_KEY || st == PROFILE_NO_SECTION) {
    st = MV_GetProfileStr(r.ini(), "TIMEZONE", "default", node.timeZone, sizeof node.timeZone, "");
    if (st == PROFILE_NO_KEY || st == PROFILE_NO_SECTION) {
      WriteErrLogFormat(MASTER_LOG, "kalengd: timezone for node-id [%s] is missing", section);
      r.refuse(kMisconfigured);
      return;
    }
    if (!r.Str("TIMEZONE", "default", node.timeZone, sizeof node.timeZone, "")) return;
  } else if (!r.Str(section, "timezone", node.timeZone, sizeof node.timeZone, "")) {
    return;
  }
  st = MV_ListAddTo(nodes, &node.nodeId, &node);
  // Section names that differ as text can still give one id, as "7" and "07" do, so this check is
  // needed beside the one for duplicate sections.
  if (st == MV_LIST_DUPLICATE) {
    WriteErrLogFormat(MASTER_LOG, "kalengd: duplicates of node section [%s]" KAL_CONT "ini-file \"%s\"", section,
                      r.ini());
    r.refuse(kMisconfigured);
    return;
  }
  if (st != 0) {
    WriteErrLog(MASTER_LOG, st, "kalengd: MV_ListAddTo(node_list)");
    r.refuse(st);
  }
}

// Fills the section and node lists of p and counts the nodes. p has to arrive zeroed, as the count
// is raised from what it holds. After a failure the lists made so far stay in p, for KalFreeParms
// to destroy.
void ReadNodes(Reader& r, const KALOPTS* o, KALPARMS* p) {
  MV_Status st = MV_GetProfileSections(r.ini(), &p->sectionList);
  if (st == PROFILE_SECTION_EXISTS) {
    WriteErrLogFormat(MASTER_LOG, "kalengd: duplicate sections in \"%s\"", r.ini());
    r.refuse(st);
    return;
  }
  if (st != 0) {
    WriteErrLog(MASTER_LOG, st, "kalengd: MV_GetProfileSections");
    r.refuse(st);
    return;
  }
  // Ids of 2 bytes, sorted by CompareU16, so the nodes are walked in numeric order whatever their
  // order in the file.
  if ((st = MV_ListCreate(&p->nodeList, 2, sizeof(KalNode), MV_LIST_SORTED | MV_LIST_UNIQUE, CompareU16,
                          nullptr)) != 0) {
    WriteErrLog(MASTER_LOG, st, "kalengd: MV_ListCreate(node_list)");
    r.refuse(st);
    return;
  }
  MV_ListHandle names = nullptr;
  // A working list of names without data; it is destroyed before this function's end and not
  // handed over.
  if ((st = MV_ListCreate(&names, 3, 0, MV_LIST_NODATA | MV_LIST_UNIQUE | MV_LIST_STRING_ID, MV_ListCompareStr,
                          nullptr)) != 0) {
    WriteErrLog(MASTER_LOG, st, "kalengd: MV_ListCreate(name_list)");
    r.refuse(st);
    return;
  }
  char section[KAL_SECTION_NAME_SIZE];
  // Ends at the end of the list or at the first section that was refused.
  for (MV_Status g = MV_ListGetFirst(p->sectionList, section, nullptr); g == 0 && r.ok();
       g = MV_ListGetNext(p->sectionList, section, nullptr)) {
    std::uint16_t id;
    if (!NodeIdParse(section, &id)) {
      // Tells a number out of range from an ordinary section: [70000] consists of digits and stops
      // the start, while [SYS] is simply passed over.
      if (section[0] != 0 && std::strspn(section, "0123456789") == std::strlen(section)) {
        WriteErrLogFormat(MASTER_LOG, "kalengd: node-id [%s] exceeds maximum of 65535" KAL_CONT "ini-file \"%s\"",
                          section, r.ini());
        r.refuse(kMisconfigured);
      }
      continue;
    }
    ReadNode(r, o, section, id, p->nodeList, names);
    // Counted after the record was added without failure, which keeps the count in step with the
    // list.
    if (r.ok()) ++p->nodeCount;
  }
  // The list is destroyed after a refused section too, but a failure to do so is reported only
  // when nothing failed earlier, so that the first cause remains the status.
  if (MV_Status d = MV_ListDestroy(&names); d != 0 && r.ok()) {
    WriteErrLog(MASTER_LOG, d, "kalengd: MV_ListDestroy(name_list)");
    r.refuse(d);
  }
  if (r.ok() && p->nodeCount == 0) {
    WriteErrLogFormat(MASTER_LOG, "kalengd: no node sections in ini-file \"%s\"", r.ini());
    r.refuse(kMisconfigured);
  }
}

// Reads the rnc_ keys from the fixed section [ENG], not from the section the engine was started
// with. miscDir and tmpDir must have been read before, as paths are built on them.
void ReadRemoteNodeKeys(Reader& r, KALOPTS* o) {
  char value[261];
  // The raw status is 0 just when the key is present, which separates a configured name from the
  // default: "rnc.ini" becomes "/users/kalvor/misc/rnc.ini" with the default misc_dir.
  MV_Status st = MV_GetProfileStr(r.ini(), "ENG", "rnc_inifile", value, sizeof value, kKalDefaultIniFile);
  if (st == 0 && !IsAbsolute(value)) {
    // A configured name lives in the misc directory; an absolute path, or the
    // default, stands as it is.
    if (!Join(r, o->rncIniFile, sizeof o->rncIniFile, o->miscDir, "/", value)) return;
  } else if (r.Str("ENG", "rnc_inifile", value, sizeof value, kKalDefaultIniFile)) {
    MV_StrCopy(o->rncIniFile, value, sizeof o->rncIniFile);
  }
  r.Str("ENG", "rnc_secname", o->rncSection, sizeof o->rncSection, "RNC");
  r.Str("ENG", "rnc_service", o->rncService, sizeof o->rncService, "kalsnc");
  char name[129];
  if (r.Str("ENG", "rnc_socketfile", name, sizeof name, "kalsnc.sck"))
    Join(r, o->rncSocketFile, sizeof o->rncSocketFile, o->tmpDir, "/", name);
  r.Int("ENG", "rnc_port_default", &o->rncPortDefault, 5731);
  char lifetime[129];
  if (!r.Str("ENG", "rnc_lifetime", lifetime, sizeof lifetime, "default")) return;
  if (std::strcmp(lifetime, "persistent") == 0) {
    o->rncLifetime = 1;
  } else {
    // "default", "ondemand" and unknown words all end up as on demand; an unknown word is logged
    // but does not stop the start, unlike a wrong activity or db_lcktype.
    o->rncLifetime = 2;
    if (std::strcmp(lifetime, "default") != 0 && std::strcmp(lifetime, "ondemand") != 0)
      WriteErrLogFormat(MASTER_LOG,
                        "kalengd: invalid value \"%s\" for keyword \"rnc_lifetime\"" KAL_CONT
                        "section [%s] in ini-file \"%s\"" KAL_CONT "using default value",
                        lifetime, "ENG", r.ini());
  }
}

}  // namespace

// Reads in groups, testing the reader's status before each step that acts on the values: opening
// the logs, then reading the nodes. The order matters within a group too, since a directory key
// must precede the paths joined to it. o->logDir must be set on entry. On failure p may already
// hold lists, which the caller still has to free.
MV_Status KalReadConfig(const char* iniFile, const char* section, KALOPTS* o, KALPARMS* p, TrParams* tp,
                        TrnSockOpts* so) {
  Reader r(iniFile, section);
  const char* own = section;
  char name[129];

  // The pointers are stored as they are, so both texts must live as long as o is used.
  o->iniFile = iniFile;
  o->section = section;
  if (r.Str(own, "log_dbverr", name, sizeof name, "dbv.log"))
    Join(r, o->dbvLogFile, sizeof o->dbvLogFile, o->logDir, "/", name);
  if (r.Str(own, "log_activity", name, sizeof name, "act.log"))
    Join(r, o->activityLogFile, sizeof o->activityLogFile, o->logDir, "/", name);
  ReadActivity(r, o);
  // Stops here because the log paths may be incomplete after a failure, and SetLog is about to use
  // them.
  if (!r.ok()) return r.status();
  if (MV_Status st = SetLog(DBVERR_LOG, 1, o->dbvLogFile); st != 0) {
    WriteErrLog(MASTER_LOG, st, "kalengd: SetLog(DBVERR_LOG)");
    return st;
  }
  // The activity log is set up only if at least one kind of activity is to be recorded.
  if (o->userActivity || o->otherActivity) {
    if (MV_Status st = SetLog(ACTIVITY_LOG, 1, o->activityLogFile); st != 0) {
      WriteErrLog(MASTER_LOG, st, "kalengd: SetLog(ACTIVITY_LOG)");
      return st;
    }
  }
  int flag = 0;
  if (r.Bool(own, "errfilter", &flag, 1)) {
    std::int32_t v = flag ? 1 : 0;
    ThreadValueAccess(0, &v);
  }
  r.Str(own, "net_service", o->service, sizeof o->service, "kaleng");
  r.Str(own, "net_address", o->listenAddress, sizeof o->listenAddress, "");
  // Must come before net_socket, which is joined to it: the defaults give
  // "/users/kalvor/tmp/kaleng.sck".
  r.Str("SYS", "tmp_dir", o->tmpDir, sizeof o->tmpDir, "/users/kalvor/tmp");
  r.Str("SYS", "misc_dir", o->miscDir, sizeof o->miscDir, "/users/kalvor/misc");
  if (r.Str(own, "net_socket", name, sizeof name, "kaleng.sck"))
    Join(r, o->socketFile, sizeof o->socketFile, o->tmpDir, "/", name);
  r.Str("SYS", "bin_dir", o->binDir, sizeof o->binDir, "/users/kalvor/bin");
  if (r.Bool(own, "notify", &flag, 1)) o->notify = flag ? 1 : 0;
  if (r.Bool(own, "setlastime", &flag, 0)) o->setLastTime = flag ? 1 : 0;
  ReadSynchGuard(r, o);
  r.Str("MESG", "filename", o->messageFile, sizeof o->messageFile, "/users/kalvor/misc/message.ini");
  // Needed by db_taf below, by default "/users/kalvor/db/tmp/orvia.taf", and by the node
  // directories in ReadNodes.
  r.Str("SYS", "db_dir", o->dbDir, sizeof o->dbDir, "/users/kalvor/db");
  if (r.Bool("DB", "qlo_monitor", &flag, 1)) o->monitor = flag ? 1 : 0;
  r.S16("DB", "taf_max_retry", &o->tafMaxRetry, 100);
  r.Str("DB", "db_name", o->dbName, sizeof o->dbName, "kalvor");
  r.Str("DB", "db_tmpname", o->dbTmpName, sizeof o->dbTmpName, "kaltmp");
  r.Str("DB", "db_lockmgr", o->lockMgrName, sizeof o->lockMgrName, "kalvorlckm");
  ReadLockType(r, o);
  r.Int("DB", "db_pages", &o->pages, 8);
  r.Int("DB", "db_files", &o->files, 35);
  r.Int("DB", "db_indexpages", &o->indexPages, 4);
  r.Int("DB", "db_lockwait", &o->lockWait, -1);
  r.U16("DB", "db_openrepeat", &o->openRepeat, 5);
  r.U32("DB", "db_opensleep", &o->openSleep, 2);
  if (r.Str("DB", "db_taf", name, sizeof name, "orvia.taf"))
    Join(r, o->tafFile, sizeof o->tafFile, o->dbDir, "/tmp/", name);
  r.Str("DB", "db_log", o->dbLog, sizeof o->dbLog, "orvia.log");
  // ReadNodes builds its paths from dbDir and dbName, so it must not run on a failed read.
  if (!r.ok()) return r.status();

  ReadNodes(r, o, p);
  if (!r.ok()) return r.status();

  r.U16(own, "max_userlogons", &o->maxUserLogons, 0);
  r.U16(own, "max_addrlogons", &o->maxAddrLogons, 0);
  r.U16(own, "max_addrconnects", &o->maxAddrConnects, kMaxAddrConnects);
  r.U16(own, "max_connects", &o->maxConnects, kMaxConnects);
  r.U32(own, "tr_first_timeout", &o->firstRequestSeconds, kFirstRequestSeconds);
  r.U32(own, "signon_timeout", &o->signOnSeconds, kSignOnSeconds);
  r.U32(own, "idle_timeout", &o->idleSeconds, kIdleSeconds);
  *so = TrnSockOpts{};
  so->maxbuf = 32767;
  so->minbuf = 512;
  if (r.Bool(own, "so_keepalive", &flag, 1)) so->so_keepalive = flag ? 1 : 0;
  if (r.Bool(own, "so_linger", &flag, 0)) so->so_linger = flag ? 1 : 0;
  if (r.Bool(own, "so_reuseaddr", &flag, 0)) so->so_reuseaddr = flag ? 1 : 0;
  if (r.Bool(own, "so_force_af_inet", &flag, 0)) so->so_force_af_inet = flag ? 1 : 0;
  std::int32_t buf = 0;
  if (r.Int(own, "so_sndbuf", &buf, 0)) so->so_sndbuf = static_cast<std::uint32_t>(buf);
  if (r.Int(own, "so_rcvbuf", &buf, 0)) so->so_rcvbuf = static_cast<std::uint32_t>(buf);
  so->listen_tcp = 1;
  so->listen_pipe = 1;

  *tp = TrParams{};
  r.U32(own, "tr_block", &tp->blocksiz, 0);
  bool present = false;
  std::uint16_t timeout = 0;
  // tr_timeout, when present, sets both directions and the two separate keys are not read: 60
  // gives 60 for each, and an explicit 0 counts as present. Without it receiving defaults to 300
  // seconds and sending to 0.
  if (r.U16Present(own, "tr_timeout", &timeout, &present) && present) {
    tp->send_timeout = timeout;
    tp->recv_timeout = timeout;
  } else {
    r.U16(own, "tr_recv_timeout", &tp->recv_timeout, kRecvTimeout);
    r.U16(own, "tr_send_timeout", &tp->send_timeout, 0);
  }
  // Fixed here and not configurable; the default block size of 16384 lies between the two limits.
  tp->min_blocksiz = 1024;
  tp->max_blocksiz = 32768;
  tp->def_blocksiz = 16384;
  tp->static_cache = 10;
  tp->dynamic_cache = 5;

  r.U32(own, "securitycache_size", &o->securityCacheSize, 128);
  r.U32(own, "securitycache_refresh", &o->securityCacheRefresh, 0);
  r.U32(own, "signon_free_failures", &o->signOnFreeFailures, 3);
  r.U32(own, "signon_delay", &o->signOnDelayMs, 1000);
  r.U32(own, "signon_delay_max", &o->signOnDelayMaxMs, 30000);
  r.U32(own, "signon_forget", &o->signOnForgetSeconds, 900);
  char value[129];
  if (r.Str("ENG", "passwords", value, sizeof value, "case")) {
    if (std::strcmp(value, "case") == 0) {
      o->passwordCompare = 1;
    } else if (std::strcmp(value, "ignorecase") == 0) {
      o->passwordCompare = 2;
    } else {
      // An unknown word is logged without stopping the start, and passwordCompare keeps the value
      // it had on entry.
      WriteErrLogFormat(MASTER_LOG,
                        "kalengd: invalid value \"%s\" for keyword \"passwords\"" KAL_CONT
                        "section [%s] in ini-file \"%s\"",
                        value, "ENG", r.ini());
    }
  }
  ReadRemoteNodeKeys(r, o);
  // Set at the very end, so after an early return o does not yet point to p.
  o->parameters = p;
  // Carries a failure from the reads since the node sections, which were not tested one by one.
  return r.status();
}

// Works on a partly filled record as well: lists that were not made are null and passed over.
// Clearing the handles and the count afterwards makes a second call harmless.
void KalFreeParms(KALPARMS* p) {
  if (p->nodeList != nullptr && MV_ListDestroy(&p->nodeList) != 0)
    WriteErrLog(MASTER_LOG, 0, "kalengd: MV_ListDestroy(node_list)");
  if (p->sectionList != nullptr && MV_ListDestroy(&p->sectionList) != 0)
    WriteErrLog(MASTER_LOG, 0, "kalengd: MV_ListDestroy(sec_list)");
  p->nodeList = nullptr;
  p->sectionList = nullptr;
  p->nodeCount = 0;
}
