// Node maintenance and the file and path hooks.
#include "nodeadm/maintenance.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/logdir.h"
#include "base/profile.h"
#include "nodeadm/admtable.h"
#include "nodeadm/services.h"
#include "pl/append_file.h"
#include "pl/clock.h"
#include "pl/fs.h"

namespace {

// Serves both as the default handed to the profile read and as the value compared in
// CheckNodeVersions. The mismatch message there spells the version out again, so the two must
// change together.
constexpr char kVersion[] = "A.02.50";
constexpr char kNodes[] = "/users/kalvor/db/nodes";

// Copies a part of a split path when it fits with its NUL.
bool put_part(std::string_view part, char* out, std::uint32_t size) {
  // A null buffer means the caller does not want this part, which counts as fitting whatever its
  // size.
  if (out == nullptr) return true;
  if (part.size() + 1 > size) return false;
  // An empty part may come from a default string_view whose data() is null, and memcpy must not be
  // given a null pointer even for zero bytes.
  if (!part.empty()) std::memcpy(out, part.data(), part.size());
  out[part.size()] = '\0';
  return true;
}

// Walks the numeric sections of "kalvor.ini"; fn returns non-zero to stop.
template <typename Fn>
MV_Status each_node_section(const char* caller, Fn fn) {
  // The handle is destroyed after the loop on both ways out, so fn must stop the walk by returning
  // a status and must not destroy the list itself.
  MV_ListHandle list = nullptr;
  if (MV_Status st = MV_GetProfileNumericSections(kKalvorIni, &list); st != 0) {
    WriteErrLog(ADM_LOG, st, (std::string(caller) + ": MV_GetProfileNumericSections").c_str());
    return st;
  }
  char section[256];
  MV_Status st = MV_ListGetFirst(list, section, nullptr);
  while (st == 0) {
    // Leaving before MV_ListGetNext keeps fn's status; the next step would overwrite it.
    if (MV_Status stop = fn(section); stop != 0) {
      st = stop;
      break;
    }
    st = MV_ListGetNext(list, section, nullptr);
  }
  (void)MV_ListDestroy(&list);
  // MV_LIST_END is how a full walk finishes, so it becomes 0. Any other status, from the list or
  // from fn, goes to the caller.
  return st == MV_LIST_END ? MV_Status{0} : st;
}

}  // namespace

// The length test comes first, so the loop can index both views with one counter. The casts matter
// because tolower is undefined for negative char values.
bool AdmSameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Accepts one or two alphanumeric characters, so "a1" passes while "", "abc", ".." and anything
// holding a slash or colon fail. The name must not be null.
bool NodeNameIsPlain(const char* name) {
  const std::size_t n = std::strlen(name);
  if (n == 0 || n > 2) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// Only a missing section or key counts as no failure. A status of 0 also yields 1 here, so callers
// test st != 0 first.
int ProfileStatusIsFailure(MV_Status status) {
  return status == PROFILE_NO_SECTION || status == PROFILE_NO_KEY ? 0 : 1;
}

MV_Status CheckNodeVersions() {
  return each_node_section("CheckNodeVersions", [](const char* section) -> MV_Status {
    char version[138];
    MV_Status st = MV_GetProfileStr(kKalvorIni, section, "version", version, sizeof version, kVersion);
    // A missing key is not logged as a read error; it goes on to the comparison, with kVersion
    // having been passed as the default.
    if (st != 0 && ProfileStatusIsFailure(st)) {
      WriteErrLogFormat(ADM_LOG,
                        "MORVISK ERRCODE 0x%x ->\nCheckNodeVersions: MV_GetProfileStr(version) on node %s", st,
                        section);
    } else if (std::strcmp(version, kVersion) != 0) {
      WriteErrLogFormat(ADM_LOG,
                        "MORVISK ERRCODE 0x%x -> \nCheckNodeVersions: database for node %s has not been "
                        "converted to \"A.02.50\"",
                        ADM_VERSION_MISMATCH, section);
    }
    // Returning 0 whatever was found keeps the walk going, so one outdated node does not hide the
    // others; mismatches show up only in the log.
    return 0;
  });
}

// Copies three files from the Zezeri directory into each node's own directory. The first bad name
// or failed copy ends the walk, and nodes handled before it keep their new files.
MV_Status CleanNodes() {
  return each_node_section("CleanNodes", [](const char* section) -> MV_Status {
    // Nodes live in the directories their "name" keys give; a name that is
    // not a plain directory name is never joined to a path.
    char name[128];
    MV_Status st = MV_GetProfileStr(kKalvorIni, section, "name", name, sizeof name, "");
    if (st != 0 || !NodeNameIsPlain(name)) {
      // A failed read keeps its own status; a name that was read but is not plain gets
      // ADM_BAD_NODE_NAME.
      st = st != 0 ? st : MV_Status{ADM_BAD_NODE_NAME};
      WriteErrLogFormat(ADM_LOG, "CleanNodes: no usable directory for node %s (0x%x)", section, st);
      return st;
    }
    const std::string from = std::string(kNodes) + "\\Zezeri\\";
    const std::string to = std::string(kNodes) + "\\" + name + "\\";
    for (const char* file : {"session.key", "session.dat", "user.key"}) {
      if (MV_Status c = adm_functions.adm_copyfile((from + file).c_str(), (to + file).c_str()); c != 0) return c;
    }
    return 0;
  });
}

// Sets flag from the daemon's "enable" key. A service not in the table, or one whose section or
// key is missing, gives flag 0 and status 0. On an error return flag is left unwritten.
MV_Status GetDefaultStartupParams(const char* service, int* flag) {
  struct Daemon {
    const char* name;
    const char* section;
    const char* exe;
    MV_Status missing;
    const char* text;
  };
  static constexpr Daemon kDaemons[] = {
      {"kalzwsd", "ZWS", "/users/kalvor/bin/kalzwsd.exe", ADM_NO_ZWS_PROGRAM,
       "GetDefaultStartupParams: cannot find kalzwsd"},
      {"kalsncd", "SNC", "/users/kalvor/bin/kalsncd.exe", ADM_NO_SNC_PROGRAM,
       "GetDefaultStartupParams: cannot find kalsncd"},
  };
  for (const Daemon& d : kDaemons) {
    if (!AdmSameName(service, d.name)) continue;
    int enabled = 0;
    MV_Status st = MV_GetProfileBool(kKalvorIni, d.section, "enable", &enabled, 0);
    if (st != 0 && !ProfileStatusIsFailure(st)) {
      *flag = 0;
      return 0;
    }
    if (st != 0) {
      WriteErrLog(ADM_LOG, st, "GetDefaultStartupParams: MV_GetProfileBool");
      return st;
    }
    // The program is looked for even when the key says disabled, so a missing executable is
    // reported in either case.
    if (ansi_Doesfileexist(d.exe) != 0) {
      WriteErrLog(ADM_LOG, d.missing, d.text);
      return d.missing;
    }
    *flag = enabled;
    return 0;
  }
  *flag = 0;
  return 0;
}

// Each switch acts only on the exact value 1, and "all" does not cover zws.log or snc.log, which
// have their own switches. The first failure returns at once and leaves the remaining logs as they
// were.
MV_Status CleanLogs(int all, int zws, int snc) {
  if (all == 1) {
    for (const char* f : {"/users/kalvor/log/eng.log", "/users/kalvor/log/lck.log"}) {
      if (MV_Status st = adm_functions.CreateLogFile(f); st != 0) {
        WriteErrLog(ADM_LOG, st, "CleanLogs: CreateLogFile");
        return st;
      }
    }
    for (const char* f : {"/users/kalvor/log/dbv.log", "/users/kalvor/log/act.log", "/users/kalvor/log/utl.log",
                          "/users/kalvor/log/notify.log", "/users/kalvor/log/utility.log"}) {
      if (MV_Status st = adm_functions.ansi_Removefile(f); st != 0) {
        WriteErrLog(ADM_LOG, st, "CleanLogs: DeleteLogFile");
        return st;
      }
    }
  }
  if (zws == 1) {
    if (MV_Status st = adm_functions.CreateLogFile("/users/kalvor/log/zws.log"); st != 0) {
      WriteErrLog(ADM_LOG, st, "CleanLogs: CreateLogFile(zws.log)");
      return st;
    }
  }
  if (snc == 1) {
    if (MV_Status st = adm_functions.CreateLogFile("/users/kalvor/log/snc.log"); st != 0) {
      WriteErrLog(ADM_LOG, st, "CleanLogs: CreateLogFile(snc.log)");
      return st;
    }
  }
  return 0;
}

// Returns 0 for yes. The test is opening for reading, so a file that is there but cannot be read
// also gives ADM_FILE_NOT_FOUND.
MV_Status ansi_Doesfileexist(const char* path) {
  std::FILE* f = pl::fopen_native(path, "r");
  if (f == nullptr) return ADM_FILE_NOT_FOUND;
  if (std::fclose(f) != 0) {
    WriteErrLogFormat(ADM_LOG, "MORVISK ERRCODE 0x%x -> ansi_Doesfileexist: could not close file %s",
                      ADM_CLOSE_FILE_FAILED, path);
    return ADM_CLOSE_FILE_FAILED;
  }
  return 0;
}

MV_Status ansi_Removefile(const char* path) {
  if (pl::remove_file(path)) return 0;
  WriteErrLogFormat(ADM_LOG, "MORVISK ERRCODE 0x%x -> ansi_Removefile: could not remove file %s",
                    ADM_REMOVE_FILE_FAILED, path);
  return ADM_REMOVE_FILE_FAILED;
}

MV_Status CreateLogFile(const char* path) {
  // Mode "w+" cuts an existing file to zero length, which is how CleanLogs empties a log while
  // keeping it in place.
  std::FILE* f = pl::fopen_native(path, "w+");
  if (f == nullptr) {
    WriteErrLogFormat(ADM_LOG, "MORVISK ERRCODE 0x%x -> CreateLogFile: could not create file %s",
                      ADM_CREATE_FILE_FAILED, path);
    return ADM_CREATE_FILE_FAILED;
  }
  if (std::fclose(f) != 0) {
    WriteErrLogFormat(ADM_LOG, "MORVISK ERRCODE 0x%x -> CreateLogFile: could not close file %s",
                      ADM_CLOSE_FILE_FAILED, path);
    return ADM_CLOSE_FILE_FAILED;
  }
  return 0;
}

MV_Status adm_copyfile(const char* from, const char* to) {
  if (pl::copy_file(from, to)) return 0;
  WriteErrLogFormat(ADM_LOG, "adm_copyfile: failed to copy %s\nto %s", from, to);
  return ADM_COPY_FAILED;
}

MV_Status adm_sleep(std::uint32_t seconds) {
  pl::sleep_ms(seconds * 1000);
  return 0;
}

// Only the first character of drive is used, and separators are added where absent: "c", "\tmp",
// "a", "txt" give "c:\tmp\a.txt". That is 12 characters, so size must be at least 13; when it is
// too small, out is left untouched.
MV_Status adm_makepath(char* out, std::uint32_t size, const char* drive, const char* dir, const char* name,
                       const char* ext) {
  if (out == nullptr) return ADM_PATH_NULL_BUFFER;
  std::string p;
  if (drive != nullptr && drive[0] != '\0') {
    p += drive[0];
    p += ':';
  }
  if (dir != nullptr && dir[0] != '\0') {
    p += dir;
    if (p.back() != '/' && p.back() != '\\') p += '\\';
  }
  if (name != nullptr) p += name;
  if (ext != nullptr && ext[0] != '\0') {
    if (ext[0] != '.') p += '.';
    p += ext;
  }
  if (p.size() + 1 > size) return ADM_PATH_TOO_LONG;
  std::memcpy(out, p.c_str(), p.size() + 1);
  return 0;
}

// "C:\db\a.b.txt" splits into "C:", "\db\", "a.b" and ".txt". The separators stay with their
// parts, and a null path gives four empty ones.
MV_Status adm_splitpath(const char* path, char* drive, std::uint32_t drive_size, char* dir, std::uint32_t dir_size,
                        char* name, std::uint32_t name_size, char* ext, std::uint32_t ext_size) {
  std::string_view p = path == nullptr ? std::string_view{} : std::string_view{path};
  std::string_view d;
  if (p.size() >= 2 && p[1] == ':') {
    d = p.substr(0, 2);
    p.remove_prefix(2);
  }
  const std::size_t slash = p.find_last_of("/\\");
  const std::string_view directory = slash == std::string_view::npos ? std::string_view{} : p.substr(0, slash + 1);
  const std::string_view file = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // The dot is searched for only after the last slash, so a dot in a directory name is never taken
  // for an extension. A file named ".cfg" has an empty stem.
  const std::size_t dot = file.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? file : file.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : file.substr(dot);
  bool fits = put_part(d, drive, drive_size);
  // put_part stands left of && so that it runs even after an earlier part failed; every part that
  // fits is written, though the result is ADM_PATH_TOO_LONG.
  fits = put_part(directory, dir, dir_size) && fits;
  fits = put_part(stem, name, name_size) && fits;
  fits = put_part(extension, ext, ext_size) && fits;
  return fits ? MV_Status{0} : MV_Status{ADM_PATH_TOO_LONG};
}

MV_Status ansi_StartLog(const char* file) {
  int on = 1;
  MV_Status st = MV_GetProfileBool(kKalvorIni, "UTL", "errlog", &on, 1);
  // A missing section or key is let through with a default of 1, so logging is on unless the
  // profile turns it off.
  if (st != 0 && ProfileStatusIsFailure(st)) return st;
  if (on == 0) return 0;
  if (MV_Status e = EnableLogging(nullptr); e != 0) return e;
  return SetLog(ADM_LOG, 1, file);
}

MV_Status ansi_StopLog() { return DisableLogging(); }

// An empty path with status 0 means logging is switched off. With ADM_CREATE_FILE_FAILED the path
// is filled in, so the caller can name the file that would not open.
MV_Status AdmStartProgramLog(const char* file, std::string* path) {
  path->clear();
  char dir[261];
  MV_Status st = MV_LogDirGet(kKalvorIni, dir, sizeof dir);
  if (st != 0 && ProfileStatusIsFailure(st)) return st;
  int on = 1;
  st = MV_GetProfileBool(kKalvorIni, "UTL", "errlog", &on, 1);
  if (st != 0 && ProfileStatusIsFailure(st)) return st;
  if (on == 0) return 0;
  *path = MV_LogPath(dir, file);
  // The logging system would fall back to another file for every record;
  // a program tells its user once instead.
  if (pl::AppendFile probe; !probe.open(*path)) return ADM_CREATE_FILE_FAILED;
  return ansi_StartLog(path->c_str());
}
