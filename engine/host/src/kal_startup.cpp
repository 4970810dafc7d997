// The common start of the server programs, and the version getters.
#include "host/kal_startup.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/logdir.h"
#include "base/mv_list.h"
#include "base/ntsys.h"
#include "base/profile.h"
#include "pl/append_file.h"

namespace {

using VersionGetter = void (*)(char*);

// The two argument fields are indexes into argv: 1, 2 means the section comes first and the file
// second, and 2, 1 the reverse.
struct ProgramRow {
  const char* name;
  VersionGetter version;
  const char* section;
  const char* logKey;
  const char* logFile;
  // Where the section and the initialisation file are on the command line
  // (0: always the default).
  int sectionArg;
  int iniArg;
};

// Indexed by program type - 1.
constexpr ProgramRow kPrograms[9] = {
    {"kalengd", EngineVersionGet, "ENG", "log_master", "eng.log", 1, 2},
    {"kallckd", EngineVersionGet, "LCK", "lck_log", "lck.log", 2, 1},
    {"kaldbi", UtilityVersionGet, "DBI", "dbi_log", "dbi.log", 0, 0},  // own rule below
    {"kalses", UtilityVersionGet, "UTL", "log_master", "utl.log", 2, 1},
    {"tabmorph", UtilityVersionGet, "TABMORPH", "log_master", "tabmorph.log", 0, 0},
    {"kalzwsd", EngineVersionGet, "ZWS", "log_master", "zws.log", 2, 1},
    {"prunex", UtilityVersionGet, "UTL", "log_master", "utl.log", 4, 5},
    {"kalsncd", EngineVersionGet, "SNC", "log_master", "snc.log", 1, 2},
    {"kaldird", DirVersionGet, "DIR", "log_master", "dir.log", 1, 2},
};

// The version texts have seven characters and fill the 8 bytes with their terminator, so a
// caller's buffer needs at least 8 and a longer version text wouldn't fit.
void CopyVersion(char* text, const char* version) {
  if (text != nullptr) MV_StrCopy(text, version, 8);
}

// Index 0, an index past the end and a null entry all give nullptr, which KalStartUpArgs takes as
// "not given" and replaces with the default.
const char* Arg(int argc, const char* const* argv, int n) {
  return n > 0 && n < argc && argv[n] != nullptr ? argv[n] : nullptr;
}

// The version line: name, " version: " and the version text; a comment after
// a blank is set off with " ->".
void BuildVersionLine(char* line, const char* name, const char* version) {
  std::string text = std::string(name) + " version: ";
  std::string v = version;
  const std::size_t blank = v.find(' ');
  // The blank stays at the head of the second part: "A.02.58 test" becomes "A.02.58 -> test",
  // while "A.02.58" is added as it is.
  if (blank == std::string::npos) text += v;
  else text += v.substr(0, blank) + " ->" + v.substr(blank);
  MV_StrCopy(line, text.c_str(), 158);
}

// Before logging is enabled a failure can only go to standard error.
MV_Status FailEarly(const KalProgramInfo* info, std::uint32_t* failed, const char* format, const char* arg) {
  WriteLogMessage("%s", info->versionLine);
  WriteLogMessage(format, arg);
  *failed = 1;
  // The result is a plain 1. It is *failed that tells KalDaemonStartUp the message is already out,
  // so that it doesn't write to a log that was never started.
  return 1;
}

MV_Status FailEarlyStatus(const KalProgramInfo* info, std::uint32_t* failed, MV_Status st, const char* text) {
  WriteLogMessage("%s", info->versionLine);
  WriteErrLogStderr(st, text);
  *failed = 1;
  // The status itself goes only into the message; the caller gets 1 here too.
  return 1;
}

}  // namespace

void EngineVersionGet(char* text) { CopyVersion(text, "A.02.58"); }
void DirVersionGet(char* text) { CopyVersion(text, "A.02.50"); }
void UtilityVersionGet(char* text) { CopyVersion(text, "A.02.53"); }
void TrVersionGet(char* text) { CopyVersion(text, "A.01.01"); }

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// High 0x01234567 and low 0x89ABCDEF give 0x0123456789ABCDEF.
std::uint64_t FileTimeToU64(KalFileTime t) { return (std::uint64_t{t.high} << 32) | t.low; }

// The results are pointers into argv or to constant texts, not copies, so they last only as long
// as argv does. A type outside 1 to 9 gives an empty section unless it has a rule of its own.
void KalStartUpArgs(int argc, const char* const* argv, std::uint16_t type, const char** iniFile,
                    const char** section, bool* sectionGiven) {
  const char* ini = nullptr;
  const char* sec = nullptr;
  const ProgramRow* row = type >= 1 && type <= 9 ? &kPrograms[type - 1] : nullptr;
  if (type == KAL_PROG_DBI) {
    if (argc == 4) {
      ini = Arg(argc, argv, 3);
      sec = Arg(argc, argv, 3);
    } else if (argc == 3 && std::strcmp(argv[2], "-r") != 0) {
      // With "-r" as the only other argument, argv[2] is an option and not a file, so the default
      // file stays.
      ini = Arg(argc, argv, 2);
    }
  } else if (row != nullptr) {
    sec = Arg(argc, argv, row->sectionArg);
    ini = Arg(argc, argv, row->iniArg);
  }
  *iniFile = ini != nullptr ? ini : kKalDefaultIniFile;
  *sectionGiven = sec != nullptr;
  *section = sec != nullptr ? sec : row != nullptr ? row->section : "";
}

// Returns 0 when the program may go on, KAL_STARTUP_VERSION_ASKED for "-v", or an error. After an
// error, *failed set to 1 means it was reported on standard error before logging began. *failed at
// 0 means it was reported with WriteErrLog; *loggingStarted is then 1, and the caller still has to
// end logging.
MV_Status KalStartUp(int argc, const char* const* argv, KalProgramInfo* info, const char** iniFile,
                     const char** section, char* logDir, char* logFile, char* owner, std::uint8_t* loggingStarted,
                     std::uint32_t* failed) {
  // The file creation mask is the administrator's: it is kept.
  *loggingStarted = 0;
  *failed = 0;
  if (info->type < 1 || info->type > 9) return FailEarlyStatus(info, failed, 1, "KalStartUp: bad program type");
  const ProgramRow& row = kPrograms[info->type - 1];
  MV_StrCopy(info->programName, row.name, sizeof info->programName);
  row.version(info->version);

  // This comes before any file is read, so "-v" works without a configuration. *iniFile and
  // *section are left untouched on this path.
  if (argc > 1 && argv[1] != nullptr && std::strcmp(argv[1], "-v") == 0) {
    MV_StrCopy(info->versionLine, info->version, sizeof info->versionLine);
    return KAL_STARTUP_VERSION_ASKED;
  }
  BuildVersionLine(info->versionLine, row.name, info->version);

  bool sectionGiven = false;
  KalStartUpArgs(argc, argv, info->type, iniFile, section, &sectionGiven);

  MV_Status st = MV_LogDirGet(*iniFile, logDir, 260);
  // Only a status that IsProfileError accepts stops the start. A file without log_dir also gives a
  // status to let pass, and logDir then holds the default directory.
  if (st != 0 && IsProfileError(st))
    return FailEarlyStatus(info, failed, st, "KalStartUp: MV_GetProfileStr(log_dir)");
  // Start-up is the one moment the process may change its directory: no
  // session thread exists yet, and every later path is absolute.
  if (nt_sys_chdir(logDir) != 0)
    return FailEarly(info, failed, "KalStartUp: chdir to logging directory \"%s\" failed", logDir);

  char logName[261];
  st = MV_GetProfileStr(*iniFile, *section, row.logKey, logName, sizeof logName, row.logFile);
  if (st != 0 && IsProfileError(st))
    return FailEarlyStatus(info, failed, st, "KalStartUp: MV_GetProfileStr(log_file)");
  std::string path = std::string(logDir) + "/" + logName;
  // logFile has 261 bytes: 260 characters and the terminator.
  if (path.size() > 260) path.resize(260);
  MV_StrCopy(logFile, path.c_str(), 261);
  {
    // Trying the file before EnableLogging means that a log that can't be opened is still reported
    // on standard error. The block ends the probe's life before logging starts.
    pl::AppendFile probe;
    if (!probe.open(logFile))
      return FailEarly(info, failed, "KalStartUp: unable to open log file \"%s\"", logFile);
  }

  if ((st = EnableLogging(KalLogTableGet)) != 0)
    return FailEarlyStatus(info, failed, st, "KalStartUp: EnableLogging");
  *loggingStarted = 1;
  KalLoggingEndsWithThread();
  const char* step = nullptr;
  // SetLogLevel runs only if SetLog succeeded, and step names the call that failed.
  if ((st = SetLog(MASTER_LOG, 1, logFile)) != 0) step = "KalStartUp: SetLog";
  else if ((st = SetLogLevel(4)) != 0) step = "KalStartUp: SetLogLevel";
  if (step != nullptr) {
    WriteErrLog(MASTER_LOG, st, step);
    return st;
  }
  if (info->type != KAL_PROG_SES) WriteErrLogFormat(MASTER_LOG, "%s", info->versionLine);

  std::uint8_t kerberos = 0;
  // Only the engine asks for Kerberos; for the other types the flag stays 0 and the owner comes
  // from sys_owner, or is "kalvor" if that key is absent.
  if (info->type == KAL_PROG_ENGINE) {
    if ((st = IsKerberosEnabled(*iniFile, &kerberos)) != 0) {
      WriteErrLog(MASTER_LOG, st, "KalStartUp: IsKerberosEnabled");
      return st;
    }
  }
  if (kerberos) {
    MV_StrCopy(owner, "root", 65);
  } else if ((st = MV_GetProfileStr(*iniFile, "SYS", "sys_owner", owner, 65, "kalvor")) != 0 &&
             IsProfileError(st)) {
    WriteErrLog(MASTER_LOG, st, "KalStartUp: MV_GetProfileStr(sys_owner)");
    return st;
  }
  return 0;
}

// Returns the exit code when the program should end, 0 after printing the version and 1 after a
// failure, or -1 when it should go on. The caller has to test for -1 and not for zero.
int KalDaemonStartUp(int argc, char** argv, std::uint16_t type, const char* who, KalDaemonStart* start) {
  start->info.type = type;
  std::uint32_t failed = 0;
  MV_Status st = KalStartUp(argc, argv, &start->info, &start->ini, &start->section, start->logDir, start->logFile,
                            start->owner, &start->logging, &failed);
  if (st == KAL_STARTUP_VERSION_ASKED) {
    std::printf("%s\n", start->info.versionLine);
    std::fflush(stdout);
    return 0;
  }
  if (st != 0) {
    // A failure with failed set has been reported on standard error already; only a later one gets
    // this second line, which names the program.
    if (failed == 0) WriteErrLog(MASTER_LOG, st, (std::string(who) + ": KalStartUp").c_str());
    return 1;
  }
  return -1;
}

// Does nothing if KalStartUp never got as far as logging, so it can be called after a failed start
// as well.
MV_Status KalDaemonLoggingEnd(const KalDaemonStart& start, const char* who) {
  if (start.logging == 0) return 0;
  MV_Status st = DisableLogging();
  // Logging that has already ended counts as success. Other failures go to standard error, since
  // the log can't be relied on at this point.
  if (st == 0 || st == LOG_NOT_ENABLED) return 0;
  WriteErrLogStderr(st, (std::string(who) + ": DisableLogging").c_str());
  return st;
}
